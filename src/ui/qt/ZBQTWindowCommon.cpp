/*
 * Turns Win32-style calls and Qt events into work on a widget, its CZBSkinFrame and an
 * IZBDialogEvent sink, all passed in, so nothing is kept here between calls. Rectangles measured
 * here have inclusive right and bottom edges. On a resize, ResizeFrame refreshes the frame and the
 * mask, while NotifySize separately tells the sink. A null sink is allowed and simply hears
 * nothing.
 */
#include "ui/qt/ZBQTWindowCommon.h"

#include <QBitmap>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QResizeEvent>
#include <QUrl>
#include <QWidget>

#include "ui/ZBCustomEvent.h"
#include "ui/ZBDialog.h"
#include "ui/ZBSkinValue.h"
#include "ui/qt/ZBSkinFrame.h"

namespace ZBQTWindow {

void ScreenToClient(const QWidget* pWnd, POINT* lpPoint)
{
    if (!lpPoint)
        return;
    const QPoint p = pWnd->mapFromGlobal(QPoint(lpPoint->x, lpPoint->y));
    *lpPoint = POINT{p.x(), p.y()};
}

void ScreenToClient(const QWidget* pWnd, RECT* lpRect)
{
    if (!lpRect)
        return;
    const QPoint tl = pWnd->mapFromGlobal(QPoint(lpRect->left, lpRect->top));
    const QPoint br = pWnd->mapFromGlobal(QPoint(lpRect->right, lpRect->bottom));
    *lpRect = RECT{tl.x(), tl.y(), br.x(), br.y()};
}

void ClientRect(const QWidget* pWnd, RECT* lpRect)
{
    if (lpRect)
        *lpRect = RECT{0, 0, pWnd->width() - 1, pWnd->height() - 1};
}

void WindowRect(const QWidget* pWnd, RECT* lpRect)
{
    if (!lpRect)
        return;
    const QPoint tl = pWnd->mapToGlobal(QPoint(0, 0));
    // The last pixel, not one past it: a window 300 wide at x 100 gives a right edge of 399.
    const QPoint br = pWnd->mapToGlobal(QPoint(pWnd->width() - 1, pWnd->height() - 1));
    *lpRect = RECT{tl.x(), tl.y(), br.x(), br.y()};
}

int SetWindowPos(QWidget* pWnd, int x, int y, int cx, int cy, unsigned int nFlags)
{
    const QRect g = pWnd->geometry();
    // Ignored arguments are replaced from the current geometry, so flags 3 leave the rectangle
    // alone and only ask for a repaint.
    if (nFlags & 2) {
        x = g.x();
        y = g.y();
    }
    if (nFlags & 1) {
        cx = g.width();
        cy = g.height();
    }
    pWnd->setGeometry(x, y, cx, cy);
    pWnd->update();
    return 1;
}

void ApplySkin(CZBDialog* pDlg, CZBSkinFrame& frame, const DialogStyle& style, bool bDialogFields)
{
    if (!style.strWindowSize.empty()) {
        // Has to be set before frame.ApplySkin, which takes m_windowSize as the minimum size when
        // the skin has no frame image.
        frame.m_windowSize = TextToQSize(style.strWindowSize.c_str());
        pDlg->SetDlgWindowPos(nullptr, 0, 0, frame.m_windowSize.width(),
                              frame.m_windowSize.height(), 2);
        pDlg->CenterWindow(nullptr);
    }
    frame.ApplySkin(style, bDialogFields);
}

bool ResizeFrame(QWidget* pWnd, CZBSkinFrame& frame, const QResizeEvent* e)
{
    if (!frame.HasFrame())
        return false;
    const int W = e->size().width(), H = e->size().height();
    frame.Layout(W, H, e->oldSize().width());
    const QBitmap mask = CZBSkinFrame::CornerMask(QSize(W, H), frame.m_cornerRadii);
    // A null mask means square corners; an earlier mask must be cleared then, or it would go on
    // clipping the window.
    if (mask.isNull())
        pWnd->clearMask();
    else
        pWnd->setMask(mask);
    return true;
}

void NotifySize(IZBDialogEvent* pEvent, const QResizeEvent* e)
{
    if (!pEvent)
        return;
    int w = e->size().width(), h = e->size().height();
    pEvent->OnDlgSize(0, w, h);
}

void AcceptUrlDrag(QDragEnterEvent* e)
{
    if (e->mimeData() && e->mimeData()->hasUrls())
        e->acceptProposedAction();
}

void DropFirstFile(IZBDialogEvent* pEvent, QDropEvent* e)
{
    const QList<QUrl> urls = e->mimeData() ? e->mimeData()->urls() : QList<QUrl>();
    if (urls.isEmpty())
        return;
    // Empty for an address that is not a local file; later files of the drop are not tried.
    const QString path = urls.first().toLocalFile();
    if (path.isEmpty())
        return;
    if (pEvent)
        pEvent->OnDlgFileDrop(QStringToWide(path).c_str());
}

unsigned int DispatchCustomEvent(QWidget* pWnd, IZBDialogEvent* pEvent, QEvent* e)
{
    if (e->type() != CZBCustomEvent::EventType() || !pEvent)
        return 0;
    const CZBCustomEvent* ev = static_cast<const CZBCustomEvent*>(e);
    // Read before the dispatch, because a handler may destroy the window; self is null afterwards
    // in that case.
    const uint32_t msg = ev->m_nMessage, code = ev->m_nCode, id = ev->m_nID;
    QPointer<QWidget> self(pWnd);
    DispatchZBCustomEvent(pEvent, ev);
    if (!self || msg != WM_COMMAND || code != 0)
        return 0;
    return id == IDOK || id == IDCANCEL ? id : 0;
}

} // namespace ZBQTWindow
