/*
 * Shows the pictures of one video cell and handles two separate kinds of zoom. RenderFrame copies
 * a buffer into a pixmap, and paintEvent stretches the part given by m_viewRect over the whole
 * widget. The geometry zoom (ZoomAtPoint, ZoomToRect) enlarges the widget beyond m_frameRect, the
 * fitted picture area, while the view zoom (ZoomView and dragging) changes m_viewRect in frame
 * pixels. Both kinds share the flag m_bZoomed. Create has to run after construction, because it
 * sets the parent through which Owner finds the video window's zoom limit, drag mode and
 * background image.
 */
#include "ui/video/ZBQTVideoWindowPlayWnd.h"

#include <climits>

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "ui/ZBSkinValue.h"
#include "ui/video/ZBQTVideoWindow.h"
#include "ui/ZBLog.h"

// The frame size taken from the widget is only a placeholder: m_bFrameSeen is 0, so the first
// frame replaces it together with the view.
CZBQTVideoWindowPlayWnd::CZBQTVideoWindowPlayWnd(const QRect& area, const QSize& proportion)
    : QWidget(nullptr), m_areaRect(area), m_proportion(proportion), m_backColor(92, 101, 118),
      m_bHasVideo(0), m_bZoomed(0), m_bLeftPressed(0), m_frameRect(area), m_nShowFrame(0),
      m_nFrameWidth(width()), m_nFrameHeight(height()), m_bFrameSeen(0), m_viewRect(rect()),
      m_nTag(0), m_bUpdatesFlag(0)
{
    // Without tracking, Qt delivers moves only while a button is held. mouseMoveEvent passes the
    // others to the base class, which lets them travel on to the parent.
    setMouseTracking(true);
}

CZBQTVideoWindowPlayWnd::~CZBQTVideoWindowPlayWnd() {}

// Counts whole proportion units that fit, then centres the result. For 16:9 in a 200 x 50 area, k
// is 12 and needs 108 rows, so the height decides: 50 / 9 gives 5 units and w = 80, from left 60
// to right 140. As QRect's right edge is inclusive, width() then reports 81. A zero or negative
// proportion returns the area unchanged.
QRect CZBQTVideoWindowPlayWnd::FitToProportion(const QRect& area, const QSize& proportion)
{
    const int pw = proportion.width(), ph = proportion.height();
    if (pw <= 0 || ph <= 0)
        return area;
    QRect r = area;
    const int k = area.width() / pw;
    if (area.height() < k * ph) {
        const int w = (area.height() / ph) * pw;
        r.setLeft(area.left() + (area.width() - w) / 2);
        r.setRight(r.left() + w);
    } else {
        const int h = (area.width() / pw) * ph;
        r.setTop(area.top() + (area.height() - h) / 2);
        r.setBottom(r.top() + h);
    }
    return r;
}

// The parent is set before the geometry because setParent moves a widget to the parent's origin.
// It also hides the widget, so the caller has to show it afterwards.
int CZBQTVideoWindowPlayWnd::Create(const wchar_t* title, QWidget* parent, int tag)
{
    m_frameRect = FitToProportion(m_areaRect, m_proportion);
    setWindowTitle(WideToQString(title));
    setParent(parent);
    setGeometry(m_frameRect);
    m_nTag = tag;
    return 1;
}

// Shifts a rectangle, without resizing it, until it leaves no gap inside m_frameRect. This needs a
// rectangle at least as large as the frame; a narrower one ends up aligned to the right edge,
// because that check comes last.
QRect CZBQTVideoWindowPlayWnd::CoverFrame(QRect r) const
{
    if (r.left() > m_frameRect.left())
        r.moveLeft(m_frameRect.left());
    if (r.right() < m_frameRect.right())
        r.moveRight(m_frameRect.right());
    if (r.top() > m_frameRect.top())
        r.moveTop(m_frameRect.top());
    if (r.bottom() < m_frameRect.bottom())
        r.moveBottom(m_frameRect.bottom());
    return r;
}

void CZBQTVideoWindowPlayWnd::SetAreaRect(int left, int top, int right, int bottom)
{
    QRect area;
    area.setCoords(left, top, right, bottom);
    QRect r = FitToProportion(area, m_proportion);
    m_frameRect = r;
    // The flag alone does not prove a geometry zoom, since ZoomView sets it too, so the widget
    // must also be wider than the newly fitted frame. Otherwise the widget takes the new frame and
    // the flag is cleared.
    if (m_bZoomed && m_frameRect.width() < geometry().width())
        r = geometry(); // the geometry zoom survives the new area
    else
        m_bZoomed = 0;
    if (r.left() > m_frameRect.left())
        ZB_LOG_DEBUG("setleft");
    if (r.right() < m_frameRect.right())
        ZB_LOG_DEBUG("setright");
    setGeometry(CoverFrame(r));
    m_areaRect = area;
}

void CZBQTVideoWindowPlayWnd::SetProportion(int width, int height)
{
    m_proportion = QSize(width, height);
    m_frameRect = FitToProportion(m_areaRect, m_proportion);
    setGeometry(m_frameRect);
}

void CZBQTVideoWindowPlayWnd::GetProportion(int& width, int& height) const
{
    width = m_proportion.width();
    height = m_proportion.height();
}

void CZBQTVideoWindowPlayWnd::SetVideo(int hasVideo)
{
    m_bHasVideo = hasVideo;
    if (!hasVideo) {
        m_viewRect = rect();
        m_nShowFrame = 0;
    } else {
        m_nShowFrame = 1;
    }
    // Makes the next frame reset the view to the full picture even if its size is the same as
    // before.
    m_bFrameSeen = 0;
    update();
}

// Keeps m_bUpdatesFlag in step with Qt's own state; ZoomAtPoint applies the flag again before it
// changes the geometry.
void CZBQTVideoWindowPlayWnd::SetUpdatesFlag(bool enabled)
{
    setUpdatesEnabled(enabled);
    m_bUpdatesFlag = enabled ? 1 : 0;
}

// The caller must provide height rows of width x 4 readable bytes, and only for the duration of
// the call. Returns 0 for a null buffer or an unusable size and leaves the previous frame in
// place.
int CZBQTVideoWindowPlayWnd::RenderFrame(unsigned char* data, int type, int width, int height)
{
    if (!data)
        return 0;
    // A size that cannot describe a buffer would make the image read past it.
    if (width <= 0 || height <= 0 || width > INT_MAX / 4)
        return 0;
    // A view zoom survives from frame to frame as long as the size stays the same. With a new size
    // the old view could lie outside the picture, so it starts again at the full frame.
    if (!m_bFrameSeen || width != m_nFrameWidth || height != m_nFrameHeight) {
        m_viewRect = QRect(0, 0, width, height);
        m_bFrameSeen = 1;
    }
    m_nShowFrame = type;
    m_nFrameWidth = width;
    m_nFrameHeight = height;
    QImage image(data, width, height, width * 4, QImage::Format_RGB32);
    m_frame = QPixmap::fromImage(image, Qt::AutoColor);
    // Type 2 stores the pixmap without asking for a repaint, and paintEvent draws the frame only
    // while m_nShowFrame is 1.
    if (type != 2)
        update();
    return 1;
}

// The chain is play window, cell, video window. Gives null before Create has set a parent or when
// the grandparent is of another class, so callers check the result.
CZBQTVideoWindow* CZBQTVideoWindowPlayWnd::Owner() const
{
    QWidget* sub = parentWidget();
    return sub ? qobject_cast<CZBQTVideoWindow*>(sub->parentWidget()) : nullptr;
}

QSize CZBQTVideoWindowPlayWnd::MaxZoomSize() const
{
    CZBQTVideoWindow* owner = Owner();
    return owner ? owner->GetMaxZoomSize()
                 : QSize(CZBQTVideoWindow::kDefaultMaxZoom, CZBQTVideoWindow::kDefaultMaxZoom);
}

QSize CZBQTVideoWindowPlayWnd::ReferenceAspect() const
{
    if (m_proportion.width() > 0 && m_proportion.height() > 0)
        return m_proportion;
    return m_areaRect.size();
}

void CZBQTVideoWindowPlayWnd::ResetZoom()
{
    m_bZoomed = 0;
    setGeometry(m_frameRect);
}

// Resizes the widget by one step around a global cursor position. The cursor's fractions fx and fy
// of the widget decide how the growth is shared between opposite edges.
void CZBQTVideoWindowPlayWnd::ZoomAtPoint(int zoomIn, int globalX, int globalY, int step)
{
    const QSize maxSize = MaxZoomSize();
    const QPoint p = mapFromGlobal(QPoint(globalX, globalY));
    const QPoint q = mapToParent(p);
    QRect g = geometry();
    const QSize aspect = ReferenceAspect();
    const float pw = aspect.width(), ph = aspect.height();
    if (pw <= 0 || ph <= 0 || g.width() <= 0 || g.height() <= 0)
        return;
    const float fx = static_cast<float>(p.x()) / g.width(),
                fy = static_cast<float>(p.y()) / g.height();
    // The smaller of the two growths is at least step. With step 20 and 16:9, dy would be 11, so
    // dy becomes 20 and dx 35.
    int dx = step, dy = static_cast<int>(step / pw * ph);
    if (dy < step) {
        dy = step;
        dx = static_cast<int>(step / ph * pw);
    }
    QRect n;
    if (zoomIn) {
        n.setCoords(static_cast<int>(g.left() - dx * fx), static_cast<int>(g.top() - dy * fy),
                    static_cast<int>(g.right() + (dx - dx * fx)),
                    static_cast<int>(g.bottom() + (dy - dy * fy)));
        m_bZoomed = 1;
        if (n.width() > maxSize.width() || n.height() > maxSize.height())
            return;
    } else {
        n.setCoords(static_cast<int>(g.left() + dx * fx), static_cast<int>(g.top() + dy * fy),
                    static_cast<int>(g.right() - (dx - dx * fx)),
                    static_cast<int>(g.bottom() - (dy - dy * fy)));
        // Zooming out ends at the fitted frame as soon as either side would no longer exceed it.
        if (!(n.width() > m_frameRect.width() && n.height() > m_frameRect.height())) {
            n = m_frameRect;
            m_bZoomed = 0;
        }
    }
    // Only the size of n is used from here on. The position is built again from the cursor in
    // parent coordinates, and CoverFrame then closes any gap; at frame size this puts the widget
    // exactly on the frame.
    g = n;
    g.moveTo(0, 0);
    const QPoint anchor(static_cast<int>(g.width() * fx + 0.5f),
                        static_cast<int>(g.height() * fy + 0.5f));
    g.translate(q.x() - anchor.x() + 15, q.y() - anchor.y() + 20);
    g = CoverFrame(g);
    setUpdatesEnabled(m_bUpdatesFlag != 0);
    setGeometry(g);
}

// Enlarges the widget so that the selection, given in the parent's coordinates, fills the frame.
// Selections under 10 pixels in either direction are ignored.
void CZBQTVideoWindowPlayWnd::ZoomToRect(const QRect& selection)
{
    if (selection.width() < 10 || selection.height() < 10)
        return;
    const QSize maxSize = MaxZoomSize();
    const QRect cur = rect();
    const QSize aspect = ReferenceAspect();
    const double pw = aspect.width(), ph = aspect.height();
    if (pw <= 0 || ph <= 0 || cur.width() <= 0 || cur.height() <= 0)
        return;
    QRect s(mapFromParent(selection.topLeft()), selection.size());
    const QPoint c = s.center();
    const float fx = static_cast<float>(c.x()) / cur.width(),
                fy = static_cast<float>(c.y()) / cur.height();
    // Extends the shorter side about the centre to match the aspect, so that the whole selection
    // stays visible. At 16:9 a 100 x 20 selection needs a height of 56.
    const int hs = static_cast<int>(s.width() * ph / pw);
    if (hs > s.height()) {
        const int top = c.y() - static_cast<int>(s.width() * ph / pw / 2);
        s.setTop(top);
        s.setBottom(top + hs);
    } else {
        const int ws = static_cast<int>(s.height() * pw / ph);
        const int left = c.x() - static_cast<int>(s.height() * pw / ph / 2);
        s.setLeft(left);
        s.setRight(left + ws);
    }
    // The widget grows by the ratio of its current size to the selection: with frame and widget
    // 320 wide, a selection of 160 gives 640. The product is formed in double, so it cannot
    // overflow an int.
    const int W =
        static_cast<int>(static_cast<double>(m_frameRect.width()) * cur.width() / s.width() + 0.5);
    const int H = static_cast<int>(
        static_cast<double>(m_frameRect.height()) * cur.height() / s.height() + 0.5);
    QRect n(0, 0, W, H);
    const int maxW = maxSize.width(), maxH = maxSize.height();
    if (W > maxW || H > maxH) {
        int lx, ly;
        // Finds which limit is reached first. With a limit of 4096 x 4096 and 16:9, the full
        // height would need a width of 7281, so the width decides and the result is about 4096 x
        // 2304.
        if (static_cast<int>(maxH * pw / ph) > maxW) {
            lx = (W - maxW) / 2;
            ly = static_cast<int>((H - maxW * ph / pw) / 2 + 0.5);
        } else {
            ly = (H - maxH) / 2;
            lx = static_cast<int>((W - maxH * pw / ph) / 2 + 0.5);
        }
        n.adjust(lx, ly, -lx, -ly);
    }
    n.moveTo(0, 0);
    // Puts the centre of the selection at the centre of the area, before CoverFrame shifts the
    // widget where a gap would show.
    n.translate(m_areaRect.center() -
                QPoint(static_cast<int>(n.width() * fx), static_cast<int>(n.height() * fy)));
    n = CoverFrame(n);
    m_bZoomed = 1;
    setGeometry(n);
}

// Moves the view without resizing it, so the view must not be larger than the frame. The limit is
// tested with left + width because right() is one less.
void CZBQTVideoWindowPlayWnd::KeepViewInFrame(QRect& r) const
{
    if (r.left() < 0)
        r.moveLeft(0);
    if (r.left() + r.width() > m_nFrameWidth)
        r.moveLeft(m_nFrameWidth - r.width());
    if (r.top() < 0)
        r.moveTop(0);
    if (r.top() + r.height() > m_nFrameHeight)
        r.moveTop(m_nFrameHeight - r.height());
}

// Changes the visible part of the frame by 20 pixels in width, and in height according to the
// proportion or the frame's shape. Zooming out makes the view larger. Nothing happens without
// video or when the new view would fall below 10 pixels.
void CZBQTVideoWindowPlayWnd::ZoomView(int zoomOut, const QPoint& position)
{
    if (m_viewRect.width() < 10 || m_viewRect.height() < 10 || !m_bHasVideo)
        return;
    if (width() <= 0 || height() <= 0 || m_nFrameWidth <= 0 || m_nFrameHeight <= 0)
        return;
    QRect r = m_viewRect;
    const float vw = m_viewRect.width(), vh = m_viewRect.height();
    const float fx = position.x() * vw / width(), fy = position.y() * vh / height();
    const bool hasProportion = m_proportion.width() > 0 && m_proportion.height() > 0;
    const int sx = 20;
    const int sy = hasProportion
                       ? static_cast<int>(20.0 * m_proportion.height() / m_proportion.width())
                       : static_cast<int>(20.0 * m_nFrameHeight / m_nFrameWidth);
    // Splits the step by cursor position so that the pixel under the cursor stays nearly in place.
    // At a quarter of the width, the left edge moves by 5 and the right edge by 15.
    const int l = static_cast<int>(sx * fx / vw), rr = sx - l;
    const int t = static_cast<int>(sy * fy / vh), b = sy - t;
    if (zoomOut)
        r.adjust(-l, -t, rr, b);
    else
        r.adjust(l, t, -rr, -b);
    if (r.width() < 10 || r.height() < 10)
        return;
    if (r.width() > m_nFrameWidth || r.height() > m_nFrameHeight) {
        m_bZoomed = 0;
        m_viewRect = QRect(0, 0, m_nFrameWidth, m_nFrameHeight);
        update();
        return;
    }
    const double pw = hasProportion ? m_proportion.width() : vw;
    const double ph = hasProportion ? m_proportion.height() : vh;
    // Trims the side that is too long, since paintEvent would otherwise distort the picture.
    // Zooming a 640 x 480 frame in once at 16:9 gives 620 x 469; 348 rows are wanted, so 60 are
    // cut at top and bottom, leaving 349.
    const int hs = static_cast<int>(r.width() * ph / pw);
    if (hs > r.height()) {
        const int cut = static_cast<int>((r.width() - r.height() * pw / ph) / 2);
        r.adjust(cut, 0, -cut, 0);
    } else {
        const int cut = static_cast<int>((r.height() - r.width() * ph / pw) / 2);
        r.adjust(0, cut, 0, -cut);
    }
    KeepViewInFrame(r);
    m_bZoomed = 1;
    m_viewRect = r;
    update();
}

// Converts a widget position to a frame pixel through the current view; a widget without size
// counts as 1 to avoid dividing by zero.
QPoint CZBQTVideoWindowPlayWnd::ToFrame(const QPoint& position) const
{
    const double w = width() > 0 ? width() : 1, h = height() > 0 ? height() : 1;
    return QPoint(static_cast<int>(m_viewRect.left() + position.x() * m_viewRect.width() / w),
                  static_cast<int>(m_viewRect.top() + position.y() * m_viewRect.height() / h));
}

void CZBQTVideoWindowPlayWnd::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_bLeftPressed = 1;
        m_viewPressPoint = ToFrame(event->position().toPoint());
    } else if (event->button() == Qt::RightButton) {
        m_viewRect = QRect(0, 0, m_nFrameWidth, m_nFrameHeight);
        m_bZoomed = 0;
        update();
    }
    // Painting stays off after a press or release until SetUpdatesFlag(true) is called. The base
    // handler ignores the event, so Qt offers it to the parent cell as well.
    setUpdatesEnabled(false);
    m_bUpdatesFlag = 0;
    QWidget::mousePressEvent(event);
}

void CZBQTVideoWindowPlayWnd::mouseMoveEvent(QMouseEvent* event)
{
    CZBQTVideoWindow* owner = Owner();
    if ((event->buttons() & Qt::LeftButton) && m_bLeftPressed && owner &&
        owner->IsEnableFrameZoom() != 1 && owner->GetDragMode() == 1) {
        // After the shift the pixel grabbed at the press lies under the cursor again, so
        // m_viewPressPoint needs no update during the drag.
        const QPoint cur = ToFrame(event->position().toPoint());
        m_viewRect.translate(m_viewPressPoint - cur);
        KeepViewInFrame(m_viewRect);
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void CZBQTVideoWindowPlayWnd::mouseReleaseEvent(QMouseEvent* event)
{
    m_bLeftPressed = 0;
    setUpdatesEnabled(false);
    m_bUpdatesFlag = 0;
    QWidget::mouseReleaseEvent(event);
}

void CZBQTVideoWindowPlayWnd::wheelEvent(QWheelEvent* event)
{
    if (m_bHasVideo)
        ZoomView(event->angleDelta().y() <= 0 ? 1 : 0, event->position().toPoint());
    QWidget::wheelEvent(event);
}

void CZBQTVideoWindowPlayWnd::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!m_bHasVideo) {
        painter.fillRect(rect(), m_backColor);
        CZBQTVideoWindow* owner = Owner();
        const QPixmap* image = owner ? owner->GetBackgroundImage() : nullptr;
        if (image && !image->isNull())
            painter.drawPixmap((width() - image->width()) / 2, (height() - image->height()) / 2,
                               *image);
        return;
    }
    if (m_nShowFrame != 1 || m_frame.isNull() || m_nFrameWidth <= 0 || m_nFrameHeight <= 0)
        return;
    // The 64-bit type keeps the products below from overflowing for large frames.
    const long long pw = m_frame.width(), ph = m_frame.height();
    QRect source;
    source.setCoords(static_cast<int>(m_viewRect.left() * pw / m_nFrameWidth),
                     static_cast<int>(m_viewRect.top() * ph / m_nFrameHeight),
                     static_cast<int>(m_viewRect.right() * pw / m_nFrameWidth),
                     static_cast<int>(m_viewRect.bottom() * ph / m_nFrameHeight));
    painter.drawPixmap(rect(), m_frame, source);
}

// Nothing to adjust: the view is held in frame pixels, and paintEvent stretches it to whatever
// size the widget has.
void CZBQTVideoWindowPlayWnd::resizeEvent(QResizeEvent*) {}
