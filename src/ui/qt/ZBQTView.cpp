/*
 * Implements a frameless panel that passes its life cycle, size and left-button input to a sink
 * and paints its own background. The sink gets the view's pointer in the constructor, before
 * Create, and loses it in the destructor, so it has to outlive the view. Colours, image and border
 * are stored by setters and used at the next paint; the corner radius is used at the next resize.
 * Child widgets are placed once, when they are added.
 */
#include "ui/qt/ZBQTView.h"

#include <QBitmap>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/ZBCustomEvent.h"
#include "ui/ZBSkinValue.h"

CZBQTView::CZBQTView(IZBViewEvent* pEvent)
    : QWidget(nullptr), CZBView(pEvent), m_nControlId(-1), m_bgColor(92, 101, 118), m_bBorder(0),
      m_borderColor(128, 128, 128), m_nCornerRadius(0), m_nVerticalOffset(0)
{
    if (m_pEvent)
        m_pEvent->SetUIWnd(this);
    setWindowFlags(Qt::FramelessWindowHint);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
}

CZBQTView::~CZBQTView()
{
    // OnDestroy comes first, while the sink still holds the view's pointer.
    if (m_pEvent) {
        m_pEvent->OnDestroy();
        m_pEvent->SetUIWnd(nullptr);
    }
}

int CZBQTView::Create(const wchar_t*, const wchar_t* lpszWindowName, unsigned long dwStyle,
                      const RECT& rect, void* pParentWnd, unsigned int nID)
{
    setParent(static_cast<QWidget*>(pParentWnd));
    setWindowTitle(WideToQString(lpszWindowName));
    setGeometry(rect.left, rect.top, rect.right - rect.left + 1, rect.bottom - rect.top + 1);
    m_nControlId = static_cast<int>(nID);
    // Changing the parent hides a widget, so visibility is set after it. Showing can deliver the
    // pending resize, so OnSize may reach the sink before OnCreate.
    setVisible((dwStyle & WS_VISIBLE) != 0);
    if (m_pEvent)
        m_pEvent->OnCreate();
    return 1;
}

void CZBQTView::ShowWindow(int nShow)
{
    setVisible(nShow != 0);
}

void CZBQTView::SetBackground(const wchar_t* szImage)
{
    QPixmap image;
    if (szImage)
        image.load(SkinImagePath(szImage));
    m_bgImage = image; // a file that does not load leaves no image: the colour is used
}

void CZBQTView::MoveWindow(RECT* lpRect)
{
    if (!lpRect)
        return;
    MoveWindow(lpRect->left, lpRect->top, lpRect->right - lpRect->left + 1,
               lpRect->bottom - lpRect->top + 1);
}

void CZBQTView::MoveWindow(int x, int y, int nWidth, int nHeight)
{
    // The test keeps a hidden view hidden: an unconditional show() would reveal it.
    if (isVisible()) {
        hide();
        setGeometry(x, y, nWidth, nHeight);
        show();
    } else {
        setGeometry(x, y, nWidth, nHeight);
    }
}

void CZBQTView::GetViewClientRect(RECT* lpRect)
{
    if (!lpRect)
        return;
    *lpRect = RECT{0, 0, width() - 1, height() - 1};
}

void CZBQTView::GetViewWindowRect(RECT* lpRect)
{
    if (!lpRect)
        return;
    // Both corners are inclusive: a view 200 wide at screen x 50 gives 50 and 249.
    QPoint topLeft = mapToGlobal(QPoint(0, 0));
    QPoint bottomRight = mapToGlobal(QPoint(width() - 1, height() - 1));
    *lpRect = RECT{topLeft.x(), topLeft.y(), bottomRight.x(), bottomRight.y()};
}

void CZBQTView::Screen2Client(POINT* lpPoint)
{
    if (!lpPoint)
        return;
    QPoint p = mapFromGlobal(QPoint(lpPoint->x, lpPoint->y));
    lpPoint->x = p.x();
    lpPoint->y = p.y();
}

void CZBQTView::Screen2Client(RECT* lpRect)
{
    if (!lpRect)
        return;
    QPoint topLeft = mapFromGlobal(QPoint(lpRect->left, lpRect->top));
    QPoint bottomRight = mapFromGlobal(QPoint(lpRect->right, lpRect->bottom));
    *lpRect = RECT{topLeft.x(), topLeft.y(), bottomRight.x(), bottomRight.y()};
}

int CZBQTView::isShow()
{
    return isVisible() ? 1 : 0;
}

int CZBQTView::isWindow()
{
    // Qualified, because the plain name would call this method again. Qt answers true for a
    // top-level widget, so a view inside a parent gives 0.
    return QWidget::isWindow() ? 1 : 0;
}

int CZBQTView::SubclassWindow()
{
    return 1;
}

void* CZBQTView::UnsubclassWindow()
{
    return nullptr;
}

void CZBQTView::SetRoundCornerRadius(unsigned int nRadius)
{
    m_nCornerRadius = nRadius;
}

void CZBQTView::SetBGClr(COLORREF clr)
{
    // A top byte of 0 gives an opaque colour; 0x40 gives an alpha of 255 - 64 = 191.
    m_bgColor =
        QColor(ZBGetRValue(clr), ZBGetGValue(clr), ZBGetBValue(clr), 255 - ((clr >> 24) & 0xFFu));
    update();
}

void CZBQTView::SetBorder(COLORREF clr, int bBorder)
{
    m_bBorder = bBorder;
    m_borderColor = ColorRefToQColor(clr);
    update();
}

void CZBQTView::AddToRow(QList<QPointer<QWidget>>& row, QWidget* pChild)
{
    if (!pChild)
        return;
    pChild->setParent(this);
    // A child deleted meanwhile no longer places the next one.
    QWidget* last = nullptr;
    // Searches backwards for the last child still alive; a QPointer turns null when its widget is
    // deleted, and such entries stay in the list.
    for (int i = row.size() - 1; i >= 0 && !last; --i)
        last = row[i].data();
    // A previous child at x 10 with width 50 ends at pixel 59, so the next one starts at 69.
    int x = last ? last->x() + last->width() - 1 + 10 : 10;
    pChild->setGeometry(x, m_nVerticalOffset, pChild->width(), pChild->height());
    row.append(pChild);
}

void CZBQTView::AddViewProgress(QWidget* pChild)
{
    AddToRow(m_progressRow, pChild);
}
void CZBQTView::AddViewCheck(QWidget* pChild)
{
    AddToRow(m_checkRow, pChild);
}
void CZBQTView::AddViewButton(QWidget* pChild)
{
    AddToRow(m_buttonRow, pChild);
}

void CZBQTView::customEvent(QEvent* event)
{
    // The type test is what makes the downcast below valid.
    if (event->type() == CZBCustomEvent::EventType())
        DispatchZBCustomEvent(m_pEvent, static_cast<CZBCustomEvent*>(event));
}

void CZBQTView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_pEvent) {
        // Given in the parent's coordinates: a press at (5, 5) in a view placed at (30, 20) is
        // reported as (35, 25). The double click uses the view's own.
        QPoint p = mapToParent(event->position().toPoint());
        m_pEvent->OnLButtonDown(0, POINT{p.x(), p.y()});
    }
    QWidget::mousePressEvent(event);
}

void CZBQTView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_pEvent) {
        QPoint p = event->position().toPoint();
        m_pEvent->OnLButtonDblClk(0, POINT{p.x(), p.y()});
    }
    // QWidget's default handler would call mousePressEvent and so send OnLButtonDown as well;
    // accepting the event here also keeps it from the parent.
    event->accept();
}

void CZBQTView::paintEvent(QPaintEvent* event)
{
    {
        QPainter painter(this);
        if (m_bgImage.isNull())
            painter.fillRect(rect(), m_bgColor);
        else
            painter.drawPixmap(rect(), m_bgImage);
        if (m_bBorder) {
            painter.setPen(m_borderColor);
            painter.setBrush(Qt::NoBrush);
            // A one-pixel outline reaches one pixel beyond the given size, so the 1 is subtracted
            // to keep the right and bottom edges visible.
            painter.drawRect(0, 0, width() - 1, height() - 1);
        }
    }
    QWidget::paintEvent(event);
}

void CZBQTView::resizeEvent(QResizeEvent* event)
{
    // Called before the mask is built, so a radius set by the sink in OnSize already counts in
    // this pass.
    if (m_pEvent)
        m_pEvent->OnSize(0, width(), height());
    if (m_nCornerRadius != 0) {
        const qreal r = m_nCornerRadius, w = width(), h = height(), d = 2 * r;
        QBitmap mask(size());
        mask.fill(Qt::color0);
        QPainterPath path;
        // Runs anticlockwise from the top edge, with arc angles counted from three o'clock. For r
        // = 10, w = 100, h = 50 it goes from (10, 0) round to (0, 10), down to (0, 40), round to
        // (10, 50), along to (90, 50), round to (100, 40), up to (100, 10), round to (90, 0) and
        // back.
        path.moveTo(r, 0);
        path.arcTo(QRectF(0, 0, d, d), 90, 90);
        path.lineTo(0, h - r);
        path.arcTo(QRectF(0, h - d, d, d), 180, 90);
        path.lineTo(w - r, h);
        path.arcTo(QRectF(w - d, h - d, d, d), 270, 90);
        path.lineTo(w, r);
        path.arcTo(QRectF(w - d, 0, d, d), 0, 90);
        path.lineTo(r, 0);
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::color1);
        painter.setBrush(Qt::color1);
        painter.drawPath(path);
        // The painter has to release the bitmap before it is handed on as the mask.
        painter.end();
        setMask(mask);
    }
    QWidget::resizeEvent(event);
}
