#include "ui/qt/ZBQTWindowCommon.h"

#include <QBitmap>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QResizeEvent>
#include <QUrl>
#include <QWidget>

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
    const QPoint br = pWnd->mapToGlobal(QPoint(pWnd->width() - 1, pWnd->height() - 1));
    *lpRect = RECT{tl.x(), tl.y(), br.x(), br.y()};
}

int SetWindowPos(QWidget* pWnd, int x, int y, int cx, int cy, unsigned int nFlags)
{
    const QRect g = pWnd->geometry();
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

bool ResizeFrame(QWidget* pWnd, CZBSkinFrame& frame, const QResizeEvent* e)
{
    if (!frame.HasFrame())
        return false;
    const int W = e->size().width(), H = e->size().height();
    frame.Layout(W, H, e->oldSize().width());
    const QBitmap mask = CZBSkinFrame::CornerMask(QSize(W, H), frame.m_cornerRadii);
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
    const QString path = urls.first().toLocalFile();
    if (path.isEmpty())
        return;
    if (pEvent)
        pEvent->OnDlgFileDrop(QStringToWide(path).c_str());
}

} // namespace ZBQTWindow
