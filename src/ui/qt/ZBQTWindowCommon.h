// Window geometry, resizing and file-drop handling shared by the skinned dialog
// and the skinned main window, which differ only in their Qt base class.
#pragma once
#include "ui/ZBWinTypes.h"

class QDragEnterEvent;
class QDropEvent;
class QResizeEvent;
class QWidget;
class CZBSkinFrame;
class IZBDialogEvent;

namespace ZBQTWindow {

void ScreenToClient(const QWidget* pWnd, POINT* lpPoint);
void ScreenToClient(const QWidget* pWnd, RECT* lpRect);
// Client rectangle with inclusive right and bottom, as the facade reports it.
void ClientRect(const QWidget* pWnd, RECT* lpRect);
void WindowRect(const QWidget* pWnd, RECT* lpRect);
// Flag 1 keeps the size, flag 2 keeps the position.
int SetWindowPos(QWidget* pWnd, int x, int y, int cx, int cy, unsigned int nFlags);

// Lays the skin frame out for the new size and masks the rounded corners;
// false when the window has no skin frame.
bool ResizeFrame(QWidget* pWnd, CZBSkinFrame& frame, const QResizeEvent* e);
// Tells the sink the new size; its changes to the values are not taken back.
void NotifySize(IZBDialogEvent* pEvent, const QResizeEvent* e);

// Accepts drags that carry file addresses.
void AcceptUrlDrag(QDragEnterEvent* e);
// Hands the first dropped local file to the sink.
void DropFirstFile(IZBDialogEvent* pEvent, QDropEvent* e);

} // namespace ZBQTWindow
