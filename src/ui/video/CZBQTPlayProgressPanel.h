// The play-progress panel control: owns the channels, the model and the
// drawing widget, the row-scroll and zoom buttons, the zoomer and the scroll
// bar, applies the layout and skin records and forwards events to the sink.
#pragma once
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include "ui/ZBPlayback.h"
#include "ui/qt/ZBQTSliderCtrl.h"
#include "ui/video/CPlayProgressModel.h"

// Forward declarations are enough here because the panel only stores and returns pointers to these
// types; code that calls through the accessors must include their full headers.
class CZBQTButton;
class QScrollBar;
class QTimer;
class ZBQtPlayProgressPanel;

// QWidget has to stay the first base: Qt's meta-object compiler expects the QObject-derived class
// at the head of the list. The second base supplies the interface behind the overrides.
class CZBQTPlayProgressPanel : public QWidget, public CZBPlayProgressPanel {
    Q_OBJECT

public:
    explicit CZBQTPlayProgressPanel(IPlayProgressEvent* pEvent);
    ~CZBQTPlayProgressPanel() override;

    void AddChannel(const PlayProgressChannel* pChannel) override;
    void RemoveAllChannels() override;
    void RemoveChannel(int nChannelId) override;
    const PlayProgressChannel* GetChannel(int nChannelId) override;
    void SetBackground(const wchar_t* szImage) override;
    void SetZoomLevel(int nLevel) override;
    void SetRecordTypeFilter(int nFilter) override;
    int Create(const wchar_t* szText, unsigned long dwStyle, unsigned long dwExtra,
               const RECT* pRect, QWidget* pParent, int nId) override;
    void ShowWindow(int nShow) override;
    void MoveWindow(RECT* pRect) override;
    // Takes a corner and a size, while the RECT overload takes edges, so the numbers of one cannot
    // be passed to the other unchanged.
    void MoveWindow(int x, int y, int w, int h) override;
    void SetPosition(int nChannelId, int nTime) override;
    int GetPosition(int nChannelId) override;
    void SetPositionOffset(int nChannelId, int nSeconds) override;
    void SetHighlightChannel(int nChannelId) override;
    void SetSingleChannelMode(int nChannelId, int bOn) override;
    void ScrollRowsDown() override;
    void ScrollRowsUp() override;
    void SetLayoutStyle(const PlayProgressLayoutStyle* pStyle, int nReserved) override;
    void SetSkin(const ImagePlayProgressStyle* pStyle) override;
    void ShowCommonPosition(int bShow) override;
    void SetCutMode(int bOn) override;
    void ScrollToTime(int nTime) override;
    void SetCutPoint(int nIndex, double dSeconds) override;

    const QRect& GetHeaderRect() const { return m_rcHeader; }
    int GetControlId() const { return m_nControlId; }
    // Hands out the live model for writing. The accessor itself does nothing more, so a change
    // made through it does not ask the panel to repaint.
    CPlayProgressModel& Model() { return m_model; }
    ZBQtPlayProgressPanel* DrawingWidget() const { return m_pDrawing; }
    QScrollBar* ScrollBar() const { return m_pScrollBar; }
    CZBQTSliderCtrl* Zoomer() const { return m_pZoomer; }
    CZBQTButton* ZoomInButton() const { return m_pZoomIn; }
    CZBQTButton* ZoomOutButton() const { return m_pZoomOut; }
    CZBQTButton* RowsUpButton() const { return m_pRowsUp; }
    CZBQTButton* RowsDownButton() const { return m_pRowsDown; }
    bool IsDragging() const { return m_bDrag; }

public slots:
    // String-based connections find slots by name and parameter list at run time, so after
    // renaming one or changing its parameters such a connection fails without a build error.
    void OnSBDown();
    void OnSBUp();
    void OnBtnZoomIn();
    void OnBtnZoomOut();
    void OnHorizontalBarValueChanged(int nVal);
    void OnPropertyChanged();
    void OnTimer();
    void OnZoomerValueChanged(int nValue);
    void OnHighlightChannelChanged(int nChannel);
    void OnMousePress(int nChannelId);
    void OnMouseRelease(int nChannelId);
    void OnMouseOver(int nChannelId, QPoint ptGlobal, int nTime);
    void OnPositionChanged(int nChannelId, int nRecordID, int nPos, bool bCutLeft, bool bMove);

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    void SyncScrollControls();
    void ConnectScrollControls(bool bConnect);
    void Repaint();

    // The raw pointers in this class have no initialiser, so the constructor must set each of them
    // before an accessor, slot or event handler reads it.
    CZBQTButton* m_pRowsDown;
    CZBQTButton* m_pRowsUp;
    QScrollBar* m_pScrollBar;
    CZBQTSliderCtrl* m_pZoomer;
    CZBQTButton* m_pZoomIn;
    CZBQTButton* m_pZoomOut;
    QPixmap m_background;
    QPixmap m_header;
    QRect m_rcHeader;
    // GetControlId returns -1 until another value is stored here.
    int m_nControlId = -1;
    QTimer* m_pTimer;
    int m_nZoomerValue = 1;
    bool m_bDrag = false;
    int m_nDragChannel = -1;
    // Held by value, so it is destroyed before the QWidget base deletes the remaining child
    // widgets; a child's destructor must therefore not reach back into it.
    CPlayProgressModel m_model;
    ZBQtPlayProgressPanel* m_pDrawing;
};
