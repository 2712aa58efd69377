/*
 * Runs a frameless top-level window whose behaviour is decided by an event sink, m_pEvent, which
 * may be null. Qt events come in at the handlers, are translated into sink calls or passed to
 * m_frame, and m_frame handles caption presses, dragging and skin painting. The sink is bound in
 * the constructor, told to initialise in Create, and unbound before it hears of a cancel or the
 * destruction. Since there is no native caption, the title is a child label that is laid out again
 * after text changes and resizes.
 */
#include "ui/qt/ZBQTMainWindow.h"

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
#include "ui/ZBLog.h"

CZBQTMainWindow::CZBQTMainWindow(IZBDialogEvent* pEvent, QWidget* pParent)
    : QMainWindow(pParent), CZBDialog(pEvent), m_bNcLBtnDown(true), m_savedGeometry(geometry()),
      m_bMaximized(false)
{
    // Unlike the dialog, every skin value starts empty.
    m_frame.m_windowSize = QSize(0, 0);
    m_frame.m_minSize = QSize(0, 0);
    m_frame.m_cornerRadii = QSize(0, 0);
    if (m_pEvent)
        m_pEvent->SetUIWnd(this);
    setAcceptDrops(true);
    // Without tracking, Qt sends move events only while a button is held, and mouseMoveEvent could
    // not report hovering to the sink.
    setMouseTracking(true);
    // Lets the window take focus by click and by Tab, which the key and focus handlers depend on.
    setFocusPolicy(Qt::StrongFocus);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowSystemMenuHint);
    ZBQTWindow::ConnectStateSignals(this);
}

CZBQTMainWindow::~CZBQTMainWindow()
{
    // Timers stop first, while the window is still a valid target for their events.
    m_timers.KillAll(this);
    delete m_pTitleLabel.data();
    // The sink no longer names a window that is gone.
    if (m_pEvent) {
        m_pEvent->SetUIWnd(nullptr);
        m_pEvent->Dlg_Destroy();
    }
}

int CZBQTMainWindow::CreateDlg(void*)
{
    return 1;
}

// The main window is never run modally.
int CZBQTMainWindow::DoModalDlg()
{
    return -1;
}

// Sets the title before OnInitDialog, so the sink's handler already finds the label in place and
// may replace its text. A null parent keeps the one given to the constructor.
int CZBQTMainWindow::Create(const wchar_t* szTitle, void* pParent)
{
    if (pParent)
        setParent(static_cast<QWidget*>(pParent));
    UpdateTitleLabel(WideToQString(szTitle));
    if (m_pEvent)
        m_pEvent->OnInitDialog(1);
    return 1;
}

// Any nonzero value simply shows the window: a Win32 code such as SW_MINIMIZE (6) does not
// minimise it. Modality is set first because Qt applies a change of it only when a window is next
// shown.
void CZBQTMainWindow::ShowWindow(int nShow)
{
    setWindowModality(Qt::NonModal);
    setVisible(nShow != 0);
}

// Right and bottom count as inside the rectangle, hence the added 1: left 0 and right 99 give a
// width of 100.
void CZBQTMainWindow::MoveWindow(RECT* lpRect)
{
    if (!lpRect)
        return;
    MoveWindow(lpRect->left, lpRect->top, lpRect->right - lpRect->left + 1,
               lpRect->bottom - lpRect->top + 1);
}

void CZBQTMainWindow::MoveWindow(int x, int y, int nWidth, int nHeight)
{
    setGeometry(x, y, nWidth, nHeight);
    // The frame keeps its own copy of the size, so it has to follow each move made through here.
    m_frame.m_windowSize = QSize(nWidth, nHeight);
}

void CZBQTMainWindow::MFCOK()
{
    OnOK();
}
void CZBQTMainWindow::MFCCancel()
{
    OnCancel();
}

void CZBQTMainWindow::CenterWindow(void**)
{
    QRect area;
    if (QWidget* parent = parentWidget()) {
        area = parent->rect();
        // Every Qt window type contains the Qt::Window bit, so this picks out real windows, which
        // are moved in screen coordinates. A plain child moves in its parent's coordinates and
        // keeps the area at (0, 0).
        if (windowFlags() & Qt::WindowType_Mask & 3)
            area.moveTopLeft(parent->mapToGlobal(QPoint(0, 0)));
    } else {
        // Prefers the screen the window is on; with no screen at all the window stays where it is.
        QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
        if (!s)
            return;
        area = s->availableGeometry();
    }
    move(m_frame.CenterPosition(area, size()));
}

void CZBQTMainWindow::SetSkin(DialogStyle* pStyle)
{
    if (!pStyle)
        return;
    ZBQTWindow::ApplySkin(this, m_frame, *pStyle, false);
}

void CZBQTMainWindow::Screen2Client(POINT* lpPoint)
{
    ZBQTWindow::ScreenToClient(this, lpPoint);
}

void CZBQTMainWindow::Screen2Client(RECT* lpRect)
{
    ZBQTWindow::ScreenToClient(this, lpRect);
}

void CZBQTMainWindow::GetDlgClientRect(RECT* lpRect)
{
    ZBQTWindow::ClientRect(this, lpRect);
}

void CZBQTMainWindow::GetDlgWindowRect(RECT* lpRect)
{
    ZBQTWindow::WindowRect(this, lpRect);
}

// Only WM_CLOSE has an effect, and it runs the cancel path before returning. Other messages and
// both parameters are dropped.
void CZBQTMainWindow::SendDlgMessage(unsigned int nMsg, WPARAM, LPARAM)
{
    if (nMsg == WM_CLOSE)
        OnCancel();
}

int CZBQTMainWindow::IsDlgZoomed()
{
    return m_bMaximized ? 1 : 0;
}

int CZBQTMainWindow::DlgIsWindow()
{
    return isWindow() ? 1 : 0;
}

int CZBQTMainWindow::SetDlgWindowPos(void*, int x, int y, int cx, int cy, unsigned int nFlags)
{
    return ZBQTWindow::SetWindowPos(this, x, y, cx, cy, nFlags);
}

int CZBQTMainWindow::ModifyDlgStyleEx(unsigned long, unsigned long, unsigned int)
{
    return 1;
}

void CZBQTMainWindow::SetWindowTextW(const wchar_t* szText)
{
    UpdateTitleLabel(WideToQString(szText));
    update();
}

void CZBQTMainWindow::SetDlgIcon(const wchar_t* szPath)
{
    const QIcon icon(SkinImagePath(szPath));
    setWindowIcon(icon);
    // The icon also becomes the application's default, so windows without an icon of their own
    // show it too.
    QApplication::setWindowIcon(icon);
}

int CZBQTMainWindow::IsDlgVisible()
{
    return isVisible() ? 1 : 0;
}

void CZBQTMainWindow::EnableNcLBtnDown(int bEnable)
{
    m_bNcLBtnDown = bEnable != 0;
}

// The sink works with its own timer ids, and m_timers pairs them with Qt's; timerEvent translates
// back before it reports.
unsigned int CZBQTMainWindow::SetDlgTimer(unsigned int nID, unsigned int nElapse)
{
    return m_timers.Set(this, nID, nElapse);
}

int CZBQTMainWindow::KillDlgTimer(unsigned int nID)
{
    return m_timers.Kill(this, nID);
}

void CZBQTMainWindow::SetSizeRoundCorner(const wchar_t* szText)
{
    m_frame.m_cornerRadii = TextToQSize(WideToQString(szText));
}

// Passing false calls showNormal, as MacShowMinimize does, so either call also ends the state set
// by the other.
void CZBQTMainWindow::MacShowFullScreen(bool bShow)
{
    bShow ? showFullScreen() : showNormal();
}
void CZBQTMainWindow::MacShowMinimize(bool bShow)
{
    bShow ? showMinimized() : showNormal();
}
// Fills the work area and back without Qt's maximised state, which the
// caption drag and IsDlgZoomed follow instead.
void CZBQTMainWindow::MacShowMaximize(bool bShow)
{
    if (bShow && !m_bMaximized) {
        QScreen* s = QGuiApplication::primaryScreen();
        if (!s)
            return;
        // Taken before MoveWindow, which overwrites geometry(); the way back needs the old
        // rectangle.
        m_savedGeometry = geometry();
        RECT r = QRectToRect(s->availableGeometry());
        MoveWindow(&r);
        m_bMaximized = true;
    } else {
        RECT r = QRectToRect(m_savedGeometry);
        MoveWindow(&r);
        m_bMaximized = false;
    }
}

// Only informs the sink. Unlike OnCancel it neither unbinds the window nor emits sgnClose, so the
// window stays open unless the sink acts.
void CZBQTMainWindow::OnOK()
{
    if (m_pEvent)
        m_pEvent->Dlg_OnOK();
}

void CZBQTMainWindow::OnCancel()
{
    // The sink may destroy this window; then nothing more is done here.
    QPointer<CZBQTMainWindow> self(this);
    if (m_pEvent) {
        // Only the sink's link to the window is cut. m_pEvent stays set, so a later closeEvent can
        // still ask the sink.
        m_pEvent->SetUIWnd(nullptr);
        m_pEvent->Dlg_OnCancel();
    }
    if (self)
        emit sgnClose();
}

bool CZBQTMainWindow::event(QEvent* e)
{
    return QMainWindow::event(e);
}

void CZBQTMainWindow::timerEvent(QTimerEvent* e)
{
    if (m_pEvent)
        m_pEvent->OnDlgTimer(m_timers.ControlId(e->timerId()));
    QMainWindow::timerEvent(e);
}

void CZBQTMainWindow::customEvent(QEvent* e)
{
    // Nothing more is done when a handler destroyed this window.
    const unsigned int nCommand = ZBQTWindow::DispatchCustomEvent(this, m_pEvent, e);
    if (nCommand == IDOK)
        OnOK();
    else if (nCommand == IDCANCEL)
        OnCancel();
}

void CZBQTMainWindow::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        m_frame.Press(this, e->position().toPoint(), e->globalPosition().toPoint(), m_bMaximized);
    QWidget::mousePressEvent(e);
}

// Caption actions happen on release, not on press: the frame works out the action from where the
// button came up, and RunCaptionAction carries it out.
void CZBQTMainWindow::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    ZBQTWindow::RunCaptionAction(this,
                                 m_frame.Release(this, e->position().toPoint(),
                                                 e->globalPosition().toPoint(), windowState()));
}

void CZBQTMainWindow::mouseMoveEvent(QMouseEvent* e)
{
    // No hover highlighting without a held button.
    if (e->buttons() == Qt::LeftButton) {
        m_frame.DragMove(this, e->globalPosition().toPoint(), m_bMaximized);
        m_frame.HoverTest(this, e->position().toPoint(), false);
    }
    if (m_pEvent)
        m_pEvent->OnDlgMouseHover();
}

// The base handler is not called, so the event stays accepted and the key does not travel on to a
// parent widget.
void CZBQTMainWindow::keyPressEvent(QKeyEvent* e)
{
    if (m_pEvent)
        m_pEvent->OnDlgKeyDown(ZBKeyModifiers(e->modifiers()), ZBMainWindowKey(e->key()));
}

void CZBQTMainWindow::keyReleaseEvent(QKeyEvent* e)
{
    if (m_pEvent)
        m_pEvent->OnDlgKeyUp(ZBKeyModifiers(e->modifiers()), ZBMainWindowKey(e->key()));
}

// Activation is derived from this widget's own keyboard focus: gaining it reports 1, losing it
// reports 0.
void CZBQTMainWindow::focusInEvent(QFocusEvent* e)
{
    if (m_pEvent)
        m_pEvent->OnDlgNcActivate(1);
    QMainWindow::focusInEvent(e);
}

void CZBQTMainWindow::focusOutEvent(QFocusEvent* e)
{
    if (m_pEvent)
        m_pEvent->OnDlgNcActivate(0);
    QMainWindow::focusOutEvent(e);
}

void CZBQTMainWindow::enterEvent(QEnterEvent* e)
{
    if (m_pEvent)
        m_pEvent->OnDlgMouseHover();
    QMainWindow::enterEvent(e);
}

void CZBQTMainWindow::leaveEvent(QEvent* e)
{
    if (m_pEvent)
        m_pEvent->OnDlgMouseLeave();
    QMainWindow::leaveEvent(e);
}

void CZBQTMainWindow::paintEvent(QPaintEvent* e)
{
    // Without a cached frame picture there is no skin to draw, and Qt paints the plain window.
    if (m_frame.m_frameCache.isNull()) {
        QMainWindow::paintEvent(e);
        return;
    }
    QPainter painter(this);
    m_frame.Paint(painter, rect(), false);
}

void CZBQTMainWindow::resizeEvent(QResizeEvent* e)
{
    QMainWindow::resizeEvent(e);
    // When the frame declines the resize, neither the title is laid out nor the sink notified.
    // Otherwise the sink hears of the new size last, once frame and title match it.
    if (!ZBQTWindow::ResizeFrame(this, m_frame, e))
        return;
    if (m_pTitleLabel)
        UpdateTitleLabel(m_pTitleLabel->text());
    ZBQTWindow::NotifySize(m_pEvent, e);
}

void CZBQTMainWindow::closeEvent(QCloseEvent* e)
{
    ZB_LOG_DEBUG("closeEvent");
    if (!m_pEvent) {
        QMainWindow::closeEvent(e);
        return;
    }
    // A result of 1 vetoes the close; any other value lets it proceed.
    if (m_pEvent->Dlg_Close() == 1) {
        // Cancel unbound the sink before the veto was known: the window stays, so bind it again.
        m_pEvent->SetUIWnd(this);
        e->ignore();
    } else {
        e->accept();
    }
}

// Qt delivers a drop only after the drag was accepted here, so dropEvent depends on this handler.
void CZBQTMainWindow::dragEnterEvent(QDragEnterEvent* e)
{
    ZBQTWindow::AcceptUrlDrag(e);
}

void CZBQTMainWindow::dropEvent(QDropEvent* e)
{
    ZBQTWindow::DropFirstFile(m_pEvent, e);
    QMainWindow::dropEvent(e);
}

void CZBQTMainWindow::showEvent(QShowEvent* e)
{
    QMainWindow::showEvent(e);
    if (m_pEvent)
        m_pEvent->OnDlgShowWindow(1, 0);
}

// Creates the label on the first call and reuses it afterwards. Its size follows the text: an
// advance of 80 and a font height of 16 give w = 81 and h = 17, so the label covers 82 by 18
// pixels at (15, 8).
void CZBQTMainWindow::UpdateTitleLabel(const QString& text)
{
    setWindowTitle(text);
    const QFontMetrics fm(font());
    const int w = fm.horizontalAdvance(text) + 1, h = fm.height() + 1;
    const QRect r(15, 8, w + 1, h + 1);
    if (m_pTitleLabel) {
        m_pTitleLabel->setText(text);
        m_pTitleLabel->setGeometry(r);
        return;
    }
    m_pTitleLabel = new QLabel(text, this);
    m_pTitleLabel->setGeometry(r);
    QPalette pal = m_pTitleLabel->palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    m_pTitleLabel->setPalette(pal);
    m_pTitleLabel->setAutoFillBackground(false);
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    m_pTitleLabel->show();
}
