/*
 * Ties a frameless Qt dialog to an event sink, which may be absent. Facade calls set Qt state or
 * the shared m_frame, which holds the skin, the title settings and the drag state. Qt events run
 * the other way: the handlers pass mouse input through m_frame and report to the sink. MFCOK,
 * MFCCancel, WM_CLOSE and custom commands meet in accept and reject, which tell the sink before
 * the dialog ends. The title label appears with the first title and is measured again after a new
 * skin or size.
 */
#include "ui/qt/ZBQTDialog.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QUrl>

#include "ui/ZBCustomEvent.h"
#include "ui/qt/ZBQTWindowCommon.h"
#include "ui/ZBSkinValue.h"

CZBQTDialog::CZBQTDialog(IZBDialogEvent* pEvent, QWidget* pParent, int nFlags)
    : QDialog(pParent, Qt::WindowFlags(nFlags)), CZBDialog(pEvent), m_bNcLBtnDown(true)
{
    if (m_pEvent)
        m_pEvent->SetUIWnd(this);
    setAcceptDrops(true);
    // Without tracking, Qt sends moves only while a button is held, and the hover test in
    // mouseMoveEvent would not run.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Replaces the flags that nFlags gave the base constructor instead of adding to them.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
    ZBQTWindow::ConnectStateSignals(this);
}

CZBQTDialog::~CZBQTDialog()
{
    m_timers.KillAll(this);
    delete m_pTitleLabel.data();
    if (m_pEvent) {
        // The sink is given a null window before Dlg_Destroy, the last call it gets from here.
        m_pEvent->SetUIWnd(nullptr);
        m_pEvent->Dlg_Destroy();
    }
}

int CZBQTDialog::CreateDlg(void*)
{
    return 1;
}

int CZBQTDialog::DoModalDlg()
{
    setWindowModality(Qt::ApplicationModal);
    setModal(true);
    // Has to come before exec, which returns only when the dialog has ended. The argument 0 marks
    // a modal run; Create passes 1.
    if (m_pEvent)
        m_pEvent->OnInitDialog(0);
    QWidget::setFocus();
    const int result = exec();
    // exec gives 0 for a rejected dialog, which the caller gets as 2, the value of IDCANCEL; an
    // accepted one stays 1.
    return result == 0 ? 2 : result;
}

int CZBQTDialog::Create(const wchar_t* szTitle, void* pParent)
{
    // A new parent makes Qt hide the dialog and drop its window type, so it becomes a child widget
    // inside that parent.
    if (pParent)
        setParent(static_cast<QWidget*>(pParent));
    UpdateTitleLabel(WideToQString(szTitle));
    if (m_pEvent)
        m_pEvent->OnInitDialog(1);
    return 1;
}

void CZBQTDialog::ShowWindow(int nShow)
{
    // Lifts the application modality a DoModalDlg run leaves behind. It is set before showing
    // because Qt does not change the modality of a visible window.
    setWindowModality(Qt::NonModal);
    setVisible(nShow != 0);
}

void CZBQTDialog::MoveWindow(RECT* lpRect)
{
    if (!lpRect)
        return;
    // Both edges count as inside the rectangle: left 10 and right 109 give a width of 100.
    MoveWindow(lpRect->left, lpRect->top, lpRect->right - lpRect->left + 1,
               lpRect->bottom - lpRect->top + 1);
}

void CZBQTDialog::MoveWindow(int x, int y, int nWidth, int nHeight)
{
    setGeometry(x, y, nWidth, nHeight);
    // This is the requested size, even where Qt holds the real one to a minimum or maximum.
    m_frame.m_windowSize = QSize(nWidth, nHeight);
}

void CZBQTDialog::MFCOK()
{
    accept();
}
void CZBQTDialog::MFCCancel()
{
    reject();
}

void CZBQTDialog::CenterWindow(void**)
{
    // The centre is that of the screen's free area, without task bars; the argument, a parent, is
    // ignored.
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s)
        return;
    move(m_frame.CenterPosition(s->availableGeometry(), size()));
}

void CZBQTDialog::SetSkin(DialogStyle* pStyle)
{
    if (!pStyle)
        return;
    ZBQTWindow::ApplySkin(this, m_frame, *pStyle, true);
    if (m_pTitleLabel) {
        // The look comes first because a bold weight widens the text that UpdateTitleLabel then
        // measures. Without a label nothing is lost: the look is applied when it is created.
        ApplyTitleLook();
        UpdateTitleLabel(m_pTitleLabel->text());
    }
}

void CZBQTDialog::Screen2Client(POINT* lpPoint)
{
    ZBQTWindow::ScreenToClient(this, lpPoint);
}

void CZBQTDialog::Screen2Client(RECT* lpRect)
{
    ZBQTWindow::ScreenToClient(this, lpRect);
}

void CZBQTDialog::GetDlgClientRect(RECT* lpRect)
{
    ZBQTWindow::ClientRect(this, lpRect);
}

void CZBQTDialog::GetDlgWindowRect(RECT* lpRect)
{
    ZBQTWindow::WindowRect(this, lpRect);
}

void CZBQTDialog::SendDlgMessage(unsigned int nMsg, WPARAM, LPARAM)
{
    // Other messages are dropped. This path asks Dlg_OnCancel, not Dlg_Close, which belongs to
    // closeEvent.
    if (nMsg == WM_CLOSE)
        reject();
}

int CZBQTDialog::IsDlgZoomed()
{
    return isMaximized() ? 1 : 0;
}

int CZBQTDialog::DlgIsWindow()
{
    return isWindow() ? 1 : 0;
}

int CZBQTDialog::SetDlgWindowPos(void*, int x, int y, int cx, int cy, unsigned int nFlags)
{
    return ZBQTWindow::SetWindowPos(this, x, y, cx, cy, nFlags);
}

int CZBQTDialog::ModifyDlgStyleEx(unsigned long dwRemove, unsigned long dwAdd, unsigned int)
{
    const bool visible = isVisible();
    Qt::WindowFlags flags = windowFlags();
    // Bits are removed before others are added, so a bit in both masks ends up set.
    if (dwRemove)
        flags &= ~Qt::WindowFlags(static_cast<int>(dwRemove));
    if (dwAdd)
        flags |= Qt::WindowFlags(static_cast<int>(dwAdd));
    // Qt hides a window whose flags change, hence the visibility saved above and the show below.
    setWindowFlags(flags);
    if (visible)
        show();
    return 1;
}

void CZBQTDialog::SetWindowTextW(const wchar_t* szText)
{
    UpdateTitleLabel(WideToQString(szText));
}

void CZBQTDialog::SetDlgIcon(const wchar_t* szPath)
{
    const QIcon icon(WideToQString(szPath));
    setWindowIcon(icon);
    // The icon also becomes the application's default, for windows that set none of their own.
    QApplication::setWindowIcon(icon);
}

int CZBQTDialog::IsDlgVisible()
{
    return isVisible() ? 1 : 0;
}

void CZBQTDialog::EnableNcLBtnDown(int bEnable)
{
    m_bNcLBtnDown = bEnable != 0;
}

unsigned int CZBQTDialog::SetDlgTimer(unsigned int nID, unsigned int nElapse)
{
    return m_timers.Set(this, nID, nElapse);
}

int CZBQTDialog::KillDlgTimer(unsigned int nID)
{
    return m_timers.Kill(this, nID);
}

void CZBQTDialog::SetSizeRoundCorner(const wchar_t* szText)
{
    m_frame.m_cornerRadii = TextToQSize(WideToQString(szText));
}

void CZBQTDialog::MacShowFullScreen(bool bShow)
{
    bShow ? showFullScreen() : showNormal();
}
void CZBQTDialog::MacShowMinimize(bool bShow)
{
    bShow ? showMinimized() : showNormal();
}
void CZBQTDialog::MacShowMaximize(bool bShow)
{
    bShow ? showMaximized() : showNormal();
}

int CZBQTDialog::HasFocus()
{
    return hasFocus() ? 1 : 0;
}
void CZBQTDialog::SetFocus()
{
    activateWindow();
}
int CZBQTDialog::IsActiveWindow()
{
    return isActiveWindow() ? 1 : 0;
}

void CZBQTDialog::ActiveWindow()
{
    raise();
    activateWindow();
}

void CZBQTDialog::accept()
{
    // The sink may destroy this window; then nothing more is done here.
    QPointer<CZBQTDialog> self(this);
    // The sink runs before QDialog closes the dialog and has no return value to stop it with.
    if (m_pEvent)
        m_pEvent->Dlg_OnOK();
    if (self)
        QDialog::accept();
}

void CZBQTDialog::reject()
{
    QPointer<CZBQTDialog> self(this);
    if (m_pEvent)
        m_pEvent->Dlg_OnCancel();
    if (self)
        QDialog::reject();
}

bool CZBQTDialog::event(QEvent* e)
{
    return QWidget::event(e);
}

void CZBQTDialog::timerEvent(QTimerEvent* e)
{
    // The sink knows its own timer numbers, not Qt's, so the id is translated back first.
    if (m_pEvent)
        m_pEvent->OnDlgTimer(m_timers.ControlId(e->timerId()));
    QDialog::timerEvent(e);
}

void CZBQTDialog::customEvent(QEvent* e)
{
    // Nothing more is done when a handler destroyed this window.
    const unsigned int nCommand = ZBQTWindow::DispatchCustomEvent(this, m_pEvent, e);
    // The dispatcher's result is read as a command: IDOK and IDCANCEL end the dialog as its
    // buttons would, other values do nothing here.
    if (nCommand == IDOK)
        accept();
    else if (nCommand == IDCANCEL)
        reject();
}

void CZBQTDialog::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        m_frame.Press(this, e->position().toPoint(), e->globalPosition().toPoint(),
                      windowState() & Qt::WindowMaximized);
    QWidget::mousePressEvent(e);
}

void CZBQTDialog::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    // Release decides which caption action the click meant, from the place and the window state;
    // RunCaptionAction then carries it out.
    ZBQTWindow::RunCaptionAction(this,
                                 m_frame.Release(this, e->position().toPoint(),
                                                 e->globalPosition().toPoint(), windowState()));
}

void CZBQTDialog::mouseMoveEvent(QMouseEvent* e)
{
    // Compared as a whole set: with left and right held together the window neither drags nor
    // tests hover. The sink hears of the move in either case.
    if (e->buttons() == Qt::LeftButton) {
        m_frame.DragMove(this, e->globalPosition().toPoint(), windowState() & Qt::WindowMaximized);
        m_frame.HoverTest(this, e->position().toPoint(), false);
    } else if (e->buttons() == Qt::NoButton) {
        m_frame.HoverTest(this, e->position().toPoint(), true);
    }
    if (m_pEvent)
        m_pEvent->OnDlgMouseHover();
}

// Return does not press a default button either, since QDialog's own handler is not called.
void CZBQTDialog::keyPressEvent(QKeyEvent* e)
{
    // Not passed on: Escape does not close the dialog by itself.
    if (m_pEvent)
        m_pEvent->OnDlgKeyDown(ZBKeyModifiers(e->modifiers()), ZBDialogKey(e->key()));
}

void CZBQTDialog::focusInEvent(QFocusEvent* e)
{
    // Follows the keyboard focus of the dialog widget itself, not the window's activation: when
    // the focus moves to a child field, the sink gets 0.
    if (m_pEvent)
        m_pEvent->OnDlgNcActivate(1);
    QDialog::focusInEvent(e);
}

void CZBQTDialog::focusOutEvent(QFocusEvent* e)
{
    if (m_pEvent)
        m_pEvent->OnDlgNcActivate(0);
    QDialog::focusOutEvent(e);
}

void CZBQTDialog::enterEvent(QEnterEvent* e)
{
    if (m_pEvent)
        m_pEvent->OnDlgMouseHover();
    QDialog::enterEvent(e);
}

void CZBQTDialog::leaveEvent(QEvent* e)
{
    m_frame.Leave(this);
    if (m_pEvent)
        m_pEvent->OnDlgMouseLeave();
    QDialog::leaveEvent(e);
}

void CZBQTDialog::paintEvent(QPaintEvent* e)
{
    // Until a frame picture exists the dialog paints as a plain QDialog.
    if (m_frame.m_frameCache.isNull()) {
        QDialog::paintEvent(e);
        return;
    }
    QPainter painter(this);
    m_frame.Paint(painter, rect(), true);
}

void CZBQTDialog::resizeEvent(QResizeEvent* e)
{
    QDialog::resizeEvent(e);
    // On false neither the title is placed again nor the sink told of the size.
    if (!ZBQTWindow::ResizeFrame(this, m_frame, e))
        return;
    // A centred or right-aligned title depends on the width, so it has to move with each new size.
    if (m_pTitleLabel)
        UpdateTitleLabel(m_pTitleLabel->text());
    ZBQTWindow::NotifySize(m_pEvent, e);
}

void CZBQTDialog::closeEvent(QCloseEvent* e)
{
    if (!m_pEvent) {
        QDialog::closeEvent(e);
        return;
    }
    // Only the answer 1 keeps the window open. With a sink, QDialog::closeEvent is skipped, and
    // with it the reject it would call, so Dlg_OnCancel does not run on this path.
    if (m_pEvent->Dlg_Close() == 1)
        e->ignore();
    else
        e->accept();
}

void CZBQTDialog::dragEnterEvent(QDragEnterEvent* e)
{
    // Qt delivers a drop only where the drag was accepted, so dropEvent depends on this.
    ZBQTWindow::AcceptUrlDrag(e);
}

void CZBQTDialog::dropEvent(QDropEvent* e)
{
    ZBQTWindow::DropFirstFile(m_pEvent, e);
    QDialog::dropEvent(e);
}

void CZBQTDialog::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    // Sent for showing only; hiding is not reported here.
    if (m_pEvent)
        m_pEvent->OnDlgShowWindow(1, 0);
}

void CZBQTDialog::UpdateTitleLabel(const QString& text)
{
    // The window manager's title too: an untitled window shows the program's name.
    setWindowTitle(text);
    if (!m_pTitleLabel) {
        m_pTitleLabel = new QLabel(text, this);
        ApplyTitleLook();
        m_pTitleLabel->setAutoFillBackground(false);
        m_pTitleLabel->show();
    }
    m_pTitleLabel->setText(text);
    // Measured in the label's own font, which the skin may make bold.
    m_pTitleLabel->ensurePolished();
    const QFontMetrics fm(m_pTitleLabel->font());
    // One spare pixel here and one more in setGeometry keep the last glyph from being cut. A
    // centred title with an advance of 100 in a dialog 400 wide gets w = 101 and x = (400 - 101) /
    // 2 = 149.
    const int w = fm.horizontalAdvance(text) + 1, h = fm.height() + 1;
    int x = 15;
    if (m_frame.m_nTitleAlign == 1)
        x = (width() - w) / 2;
    else if (m_frame.m_nTitleAlign == 2)
        x = width() - w;
    m_pTitleLabel->setGeometry(QRect(x, 8, w + 1, h + 1));
}

void CZBQTDialog::ApplyTitleLook()
{
    if (!m_pTitleLabel)
        return;
    QString sheet;
    if (m_frame.m_titleColor.isValid()) {
        QPalette pal = m_pTitleLabel->palette();
        pal.setColor(QPalette::WindowText, m_frame.m_titleColor);
        m_pTitleLabel->setPalette(pal);
        sheet += QString("color: %1;").arg(m_frame.m_titleColor.name());
    }
    if (m_frame.m_bTitleBold)
        sheet += QLatin1String("font-weight: bold;");
    // The label's own sheet: the program's style sheet gives every widget's
    // text one colour, which a palette alone does not override.
    m_pTitleLabel->setStyleSheet(sheet.isEmpty() ? QString() : "QLabel{" + sheet + "}");
}
