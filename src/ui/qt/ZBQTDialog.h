// The library's frameless skinned dialog behind the CZBDialog facade: draws its
// frame from the skin, drags by its caption strip, runs caption buttons, timers,
// drops, keys and modal runs, and dispatches custom events through the sink's map.
#pragma once
#include <QDialog>
#include <QLabel>
#include <QPointer>

#include "ui/ZBDialog.h"
#include "ui/qt/ZBSkinFrame.h"

// Joins two bases: QDialog supplies the window and its events, CZBDialog the calls made by the
// program and the sink m_pEvent. Public overrides change the window from outside, while the
// protected handlers carry Qt's events to the sink. Both sides share m_frame, so a skin set
// through the facade decides what paintEvent draws and how the title is placed. The modal run and
// the modeless one start differently, with DoModalDlg or with Create and ShowWindow, but end
// through the same accept and reject.
class CZBQTDialog : public QDialog, public CZBDialog {
    Q_OBJECT

public:
    CZBQTDialog(IZBDialogEvent* pEvent, QWidget* pParent, int nFlags);
    ~CZBQTDialog() override;

    int CreateDlg(void* pParent) override;
    int DoModalDlg() override;
    int Create(const wchar_t* szTitle, void* pParent) override;
    void ShowWindow(int nShow) override;
    void MoveWindow(RECT* lpRect) override;
    void MoveWindow(int x, int y, int nWidth, int nHeight) override;
    void MFCOK() override;
    void MFCCancel() override;
    void CenterWindow(void** pParent) override;
    void SetSkin(DialogStyle* pStyle) override;
    void Screen2Client(POINT* lpPoint) override;
    void Screen2Client(RECT* lpRect) override;
    void GetDlgClientRect(RECT* lpRect) override;
    void GetDlgWindowRect(RECT* lpRect) override;
    void SendDlgMessage(unsigned int nMsg, WPARAM wParam, LPARAM lParam) override;
    int IsDlgZoomed() override;
    int DlgIsWindow() override;
    int SetDlgWindowPos(void* pInsertAfter, int x, int y, int cx, int cy,
                        unsigned int nFlags) override;
    // Both masks hold Qt::WindowFlags bits, not Windows style values; nFlags is ignored.
    int ModifyDlgStyleEx(unsigned long dwRemove, unsigned long dwAdd, unsigned int nFlags) override;
    void SetWindowTextW(const wchar_t* szText) override;
    void SetDlgIcon(const wchar_t* szPath) override;
    int IsDlgVisible() override;
    void EnableNcLBtnDown(int bEnable) override;
    unsigned int SetDlgTimer(unsigned int nID, unsigned int nElapse) override;
    int KillDlgTimer(unsigned int nID) override;
    void SetSizeRoundCorner(const wchar_t* szText) override;
    void MacShowFullScreen(bool bShow) override;
    void MacShowMinimize(bool bShow) override;
    void MacShowMaximize(bool bShow) override;
    int HasFocus() override;
    void SetFocus() override;
    int IsActiveWindow() override;
    void ActiveWindow() override;

    // The skin state, for inspection.
    const CZBSkinFrame& SkinFrame() const { return m_frame; }
    // Null until Create or SetWindowTextW has given the dialog its first title.
    QLabel* TitleLabel() const { return m_pTitleLabel; }

public slots:
    // Overridden so that the sink hears of the end however it was asked for, also when Qt itself
    // calls the slot.
    void accept() override;
    void reject() override;
    void OnSwitchSize() {}

signals:
    void sgnClose();
    void sgnMaximized();
    void sgnMinimized();
    void sgnNormal();

protected:
    bool event(QEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    void customEvent(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    // Creates the label on first use, then sets, measures and places it. Call it again whenever
    // the text, the font or the width changes.
    void UpdateTitleLabel(const QString& text);
    // The skin's title colour and weight on the label.
    void ApplyTitleLook();

    CZBSkinFrame m_frame;
    // Links the caller's timer numbers to Qt's timer ids; the destructor stops what is still
    // running.
    CZBDlgTimers m_timers;
    // The label is a child of the dialog; the guarded pointer turns null if the label is deleted
    // elsewhere.
    QPointer<QLabel> m_pTitleLabel;
    bool m_bNcLBtnDown;
};
