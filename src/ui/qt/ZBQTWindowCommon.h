// Window geometry, resizing, file-drop, caption-button and custom-event
// handling shared by the skinned dialog and the skinned main window, which
// differ only in their Qt base class.
#pragma once
#include <Qt>

#include "ui/ZBWinTypes.h"
#include "ui/qt/ZBSkinFrame.h"

class QDragEnterEvent;
class QDropEvent;
class QEvent;
class QResizeEvent;
class QWidget;
class CZBDialog;
class IZBDialogEvent;

namespace ZBQTWindow {

void ScreenToClient(const QWidget* pWnd, POINT* lpPoint);
void ScreenToClient(const QWidget* pWnd, RECT* lpRect);
// Client rectangle with inclusive right and bottom, as the facade reports it.
void ClientRect(const QWidget* pWnd, RECT* lpRect);
void WindowRect(const QWidget* pWnd, RECT* lpRect);
// Flag 1 keeps the size, flag 2 keeps the position.
int SetWindowPos(QWidget* pWnd, int x, int y, int cx, int cy, unsigned int nFlags);

// Takes the skin's frame; a skin that names a window size sets that size and
// centres the window again.
void ApplySkin(CZBDialog* pDlg, CZBSkinFrame& frame, const DialogStyle& style, bool bDialogFields);
// Lays the skin frame out for the new size and masks the rounded corners;
// false when the window has no skin frame.
bool ResizeFrame(QWidget* pWnd, CZBSkinFrame& frame, const QResizeEvent* e);
// Tells the sink the new size; its changes to the values are not taken back.
void NotifySize(IZBDialogEvent* pEvent, const QResizeEvent* e);

// Accepts drags that carry file addresses.
void AcceptUrlDrag(QDragEnterEvent* e);
// Hands the first dropped local file to the sink.
void DropFirstFile(IZBDialogEvent* pEvent, QDropEvent* e);

// Runs one of the library's custom events through the sink's map. The
// dialog command the window itself still has to run for it (IDOK, IDCANCEL),
// or 0: none, or a handler destroyed the window.
unsigned int DispatchCustomEvent(QWidget* pWnd, IZBDialogEvent* pEvent, QEvent* e);

// The window's state signals run their changes queued, after the mouse or
// sink handler that asked for them has returned.
template <class Window>
void ConnectStateSignals(Window* pWnd)
{
    Window::connect(pWnd, &Window::sgnClose, pWnd, &Window::close, Qt::QueuedConnection);
    Window::connect(pWnd, &Window::sgnMaximized, pWnd, &Window::showMaximized,
                    Qt::QueuedConnection);
    Window::connect(pWnd, &Window::sgnMinimized, pWnd, &Window::showMinimized,
                    Qt::QueuedConnection);
    Window::connect(pWnd, &Window::sgnNormal, pWnd, &Window::showNormal, Qt::QueuedConnection);
}

// What a release on a caption button asks of the window.
template <class Window>
void RunCaptionAction(Window* pWnd, CZBSkinFrame::Action action)
{
    switch (action) {
    case CZBSkinFrame::ActClose:
        emit pWnd->sgnClose();
        break;
    case CZBSkinFrame::ActMaximize:
        emit pWnd->sgnMaximized();
        break;
    case CZBSkinFrame::ActNormal:
        emit pWnd->sgnNormal();
        break;
    case CZBSkinFrame::ActMinimize:
        emit pWnd->sgnMinimized();
        pWnd->setWindowState(Qt::WindowMinimized);
        break;
    case CZBSkinFrame::ActNone:
        break;
    }
}

} // namespace ZBQTWindow
