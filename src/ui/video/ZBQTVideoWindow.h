// The split-screen video control behind the CZBVideoWindow facade: a grid of
// video cells arranged by a layout, focus, exchange by dragging, zoom and pan
// of the focused cell, cell buttons, and a layout-editing mode that merges
// and splits cells with the mouse.
#pragma once
#include <map>

#include <QColor>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <QWidget>

#include "ui/ZBButton.h"
#include "ui/ZBRadioBox.h"
#include "ui/ZBVideoWindow.h"
#include "ui/video/QTVideoWindowLayout.h"
#include "ui/video/ZBVideoWindowStyle.h"

class CZBQTVideoWindowSubWnd;

class CZBQTVideoWindow : public QWidget, public CZBVideoWindow, public IZBRadioBoxEvent {
    Q_OBJECT

public:
    // Zoom limit until a skin gives one.
    static const int kDefaultMaxZoom = 4096;
    // Most cells a window creates: a layout has at most 256 x 256.
    static const int kMaxSubWindows = 256 * 256;

    CZBQTVideoWindow(int nMode, IZBVideoWindowEvent* pEvent, int nBoundA, int nBoundB);
    ~CZBQTVideoWindow() override;

    int Create(const wchar_t* title, RECT rect, void* parent, unsigned int id) override;
    int SetSkin(ImageVideoWindowStyle* style) override;
    void ShowWindow(int show) override;
    void MoveWindow(RECT* rect) override;
    void MoveWindow(int x, int y, int width, int height) override;
    void* GetLayoutOverView(int, int, unsigned long, unsigned long) override { return nullptr; }
    int GetLayoutOverView(void*, int, int, unsigned long, unsigned long) override { return 0; }
    VIDEOWINDOWMODE GetVideoWindowMode() override { return static_cast<VIDEOWINDOWMODE>(m_nMode); }
    int SetRows(int rows) override;
    int SetColumns(int columns) override;
    void SetSubWinProportion(int width, int height) override;
    int SetLayout(const char* layout) override;
    int GetLayout(char* buffer, int size) override;
    int SetDefaultLayout(DEFAULT_LAYOUT which) override;
    void* GetSubWinHandle(int index) override;
    int GetCurrentSubWinIndex() override;
    int GetSubWinID(int index) override;
    int GetSubWinIndexFromID(int id) override;
    int GetCurrentSubWinCount() override { return m_layout.GetWindowCount(); }
    void SetSubWinVideo(int index, int hasVideo) override;
    void SetSubWinVideoByID(int id, int hasVideo) override;
    void SetDragMode(int on) override { m_bDragMode = on; }
    void SetFrameZoomMode(int on) override { m_bFrameZoomMode = on; }
    int IsEnableFrameZoom() override { return m_bFrameZoomMode; }
    void SetDrawOSDHandle(int, void*) override {}
    void GetFrameOSDRect(RECT& rect) override;
    void SetDragSubWinCursor(unsigned int, unsigned int) override {}
    void SetSubWinCtrlsVisible(int on) override { m_bCtrlsVisible = on; }
    void SetSubWinRecordState(int id, int state) override;
    void EableSubWinExchange(int on) override { m_bExchangeEnabled = on; }
    void ResetSubWinSizeToMin(int index) override;
    void ResetSubWinSizeToMinByID(int id) override;
    int SetFocusSubWin(int id) override;
    void SetActiveCheckMode(int on) override;
    void SetUpdatesEnabled(int index, bool enabled) override;
    void SetFocus(int index) override;
    int RenderSubWin(int id, unsigned char* data, RENDER_DATA_TYPE type, int width,
                     int height) override;

    void RADIO_OnClicked(int checked, int, POINT) override;

    // 0 when the layout has more cells than the window has sub-windows.
    int ApplyLayout(const CQTVideoWindowLayout& layout);
    CQTVideoWindowLayout* GetLayoutObject() { return &m_layout; }

    // Read by the play windows of the cells.
    const QPixmap* GetBackgroundImage() const { return m_pBackImage; }
    QSize GetMaxZoomSize() const { return QSize(m_nMaxZoomWidth, m_nMaxZoomHeight); }
    int GetDragMode() const { return m_bDragMode; }
    CZBQTVideoWindowSubWnd* GetSubWnd(int index) const;

signals:
    void LayoutChanged();

public slots:
    void OnBnClickedVideoClose();
    void OnBnClickedVideoSnap();
    void OnBnClickedVideoProperty();
    void CastLayoutChangedEvent();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The cell under a point: its index and sub-window, or -1 and null.
    int HitTest(const QPoint& point, CZBQTVideoWindowSubWnd** sub = nullptr) const;
    int IdAt(int index) const;
    CZBQTVideoWindowSubWnd* FirstWithId(int id) const;
    // Cells of the layout get their sub-windows in index order, the rest are
    // hidden; a focus beyond the new count moves to cell 0 when asked.
    void PlaceSubWindows(int previousCount, bool bMoveFocus = true);
    void RestoreHoveredSubWnd();
    void ClickedButton(QWidget* button, void (IZBVideoWindowEvent::*report)(int, int));
    QRegion HoveredRegion() const;

    int m_nMode;
    std::map<int, CZBQTVideoWindowSubWnd*> m_mapSubWnds;
    CQTVideoWindowLayout m_layout;
    int m_nBoundA;
    int m_nBoundB;
    int m_nPressedIndex;
    int m_nFocusIndex;
    int m_nSolidWidth;
    int m_nDashedWidth;
    int m_nMaxZoomWidth;
    int m_nMaxZoomHeight;
    int m_nControlId;
    QPixmap* m_pBackImage;
    QColor m_colors[6];
    CZBButton* m_pCloseBtn;
    CZBButton* m_pSnapBtn;
    CZBButton* m_pPropertyBtn;
    CZBRadioBox* m_pRecordBox;
    ImageButtonStyle m_closeSkin;
    ImageButtonStyle m_snapSkin;
    ImageButtonStyle m_propertySkin;
    ImageRadioBox m_recordSkin;
    int m_bDragMode;
    int m_bPressed;
    int m_bExchangeEnabled;
    int m_bFrameZoomMode;
    int m_bActiveCheckMode;
    int m_bCtrlsVisible;
    QRegion m_hoveredRegion;
    QSize m_buttonSize;
    QPoint m_pressPoint;
    QPoint m_selectionAnchor;
    QRect m_selectionRect;
    std::map<int, int> m_mapRecord;
    CZBQTVideoWindowSubWnd* m_pHoveredSubWnd;
};
