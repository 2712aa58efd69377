/*
 * Draws a camera's horizontal fan of view with a draggable marker, and converts the marker's pixel
 * position into a covered width and a ground distance. Distances come in along the ground but are
 * stored as slants from the camera, and UpdateWidths derives the near and far widths from slants
 * and angle. Painting does more than draw: it sets the drag limits and recomputes the marker's
 * width and slant, so those values date from the last paint. Moving the window works the other way
 * round, turning the last painted width back into a pixel position.
 */
#include "ui/video/CZBQTHorizontalScene.h"

#include <cmath>

#include <QMouseEvent>
#include <QPainter>

#include "ui/ZBSkinValue.h"

namespace {
constexpr double kPi = 3.1415926535;
// The fan is always drawn at this half angle; the numbers carry the real one.
constexpr double kDrawnHalfAngle = 12.5;
// Half extents in pixels of the area where a press grabs the marker; the half width also centres
// the handle image on the marker line.
constexpr double kHandleHalfWidth = 22.5;
constexpr double kHandleHalfHeight = 9;
constexpr int kTextCapacity = 200;

double Radians(double dDegrees)
{
    return dDegrees * kPi / 180;
}

int Trunc(double v)
{
    // Coordinates outside what a painter can take are held at its limits.
    if (!(v == v))
        return 0;
    // Converting a double outside the range of int is undefined behaviour, hence the limits before
    // the cast.
    if (v > 1e6)
        return 1000000;
    if (v < -1e6)
        return -1000000;
    return static_cast<int>(v);
}

QString Format(const char* format, double v)
{
    return QString::asprintf(format, v).left(kTextCapacity - 1);
}

// The ground distance under a slant distance; a slant shorter than the height has none.
double Ground(double dSlant, double dHeight)
{
    // The clamp to 0 keeps a negative value out of the square root, which would give NaN.
    return std::sqrt(std::max(0.0, dSlant * dSlant - dHeight * dHeight));
}
} // namespace

// Leaves 40 pixels free on each side. A 400 by 300 widget gives a span of 320, the apex at (40,
// 150), the near line at x = 200 and the far edge at x = 360, where the fan's sides lie about 71
// pixels from the axis.
CZBQTHorizontalScene::Geometry CZBQTHorizontalScene::GeometryFor(int nWidth, int nHeight)
{
    Geometry g;
    g.dSpan = nWidth - 80;
    g.dCameraX = 40;
    g.dCameraY = nHeight / 2;
    g.dSlope = std::tan(Radians(kDrawnHalfAngle));
    g.dHalfSpan = g.dSpan / 2;
    g.dMiddleX = g.dCameraX + g.dHalfSpan;
    g.dFarX = g.dCameraX + g.dSpan;
    return g;
}

CZBQTHorizontalScene::CZBQTHorizontalScene() : QWidget(nullptr), m_dHeight(7.0), m_dAngle(23.149)
{
    // The slants are still 0 here, so the height step inside sees ground distances of 0; the near
    // and far arguments then set the real slants, about 9.90 and 15.12.
    ChangeDis(m_dAngle, 7.0, 13.4, m_dHeight, 0);
}

CZBQTHorizontalScene::~CZBQTHorizontalScene() = default;

int CZBQTHorizontalScene::Create(const wchar_t* szTitle, unsigned long dwStyle, const RECT& rect,
                                 void* pParent, unsigned int)
{
    setParent(static_cast<QWidget*>(pParent));
    setWindowTitle(WideToQString(szTitle));
    setGeometry(rect.left, rect.top, rect.right - rect.left + 1, rect.bottom - rect.top + 1);
    // Must follow setParent, which hides the widget.
    setVisible((dwStyle & WS_VISIBLE) != 0);
    return 1;
}

int CZBQTHorizontalScene::SetSkin(ImageHorizontalStyle* pStyle)
{
    if (!pStyle)
        return 0;
    for (int i = 0; i < 3; ++i) {
        m_images[i] = QPixmap();
        // A failed load leaves an empty pixmap, which paints nothing, and the result is still 1.
        m_images[i].load(SkinImagePath(pStyle->strImage[i].c_str()));
    }
    update();
    return 1;
}

// Inverse of the width interpolation in paintEvent, so the marker keeps its reading when the
// window width changes. With widths 4 and 6, a reading of 5 and a window 400 wide, the half span
// is 160, the offset 80 and the marker lands at x = 280. A width of 0, as before the first paint,
// leaves the marker where it is.
void CZBQTHorizontalScene::PlaceMarker(int nWidth)
{
    if (m_dMarkerWidth == 0)
        return;
    m_dHalfSpan = (nWidth - 80) * 0.5;
    // Equal widths at both ends read the same everywhere: the marker goes to the near line.
    const double dSpread = m_dFarWidth - m_dNearWidth;
    const double dAlong =
        dSpread != 0 ? (m_dMarkerWidth - m_dNearWidth) * m_dHalfSpan / dSpread : 0;
    m_dMarkerX = dAlong + m_dHalfSpan + 40;
}

void CZBQTHorizontalScene::MoveWindow(RECT* pRect)
{
    if (!pRect)
        return;
    // The right and bottom edges count as inside: left 0 and right 399 give a width of 400.
    MoveWindow(pRect->left, pRect->top, pRect->right - pRect->left + 1,
               pRect->bottom - pRect->top + 1);
}

void CZBQTHorizontalScene::MoveWindow(int x, int y, int w, int h)
{
    PlaceMarker(w);
    setGeometry(x, y, w, h);
}

void CZBQTHorizontalScene::UpdateWidths()
{
    // The width covered at a slant s is 2 * s * tan(angle / 2). At 23.149 degrees the factor is
    // about 0.41, so a slant of 9.90 covers about 4.06.
    const double dFactor = 2 * std::tan(Radians(m_dAngle) / 2);
    m_dNearWidth = dFactor * m_dNearSlant;
    m_dFarWidth = dFactor * m_dFarSlant;
}

void CZBQTHorizontalScene::ChangeAngle(double dAngle)
{
    m_dAngle = dAngle;
    UpdateWidths();
    update();
}

// An argument of -1 leaves that value unchanged. Near and far are ground distances.
void CZBQTHorizontalScene::ChangeDis(double dAngle, double dNear, double dFar, double dHeight,
                                     int bRepaint)
{
    if (dAngle != -1)
        m_dAngle = dAngle;
    // The height goes first because the near and far steps below build their slants from the new
    // m_dHeight.
    if (dHeight != -1) {
        // A new camera height keeps both ground distances.
        const double dNearGround = Ground(m_dNearSlant, m_dHeight);
        const double dFarGround = Ground(m_dFarSlant, m_dHeight);
        m_dHeight = dHeight;
        m_dNearSlant = std::sqrt(dNearGround * dNearGround + m_dHeight * m_dHeight);
        m_dFarSlant = std::sqrt(dFarGround * dFarGround + m_dHeight * m_dHeight);
    }
    if (dNear != -1)
        m_dNearSlant = std::sqrt(dNear * dNear + m_dHeight * m_dHeight);
    if (dFar != -1)
        m_dFarSlant = std::sqrt(dFar * dFar + m_dHeight * m_dHeight);
    UpdateWidths();
    if (bRepaint)
        update();
}

double CZBQTHorizontalScene::MarkerGroundDistance() const
{
    return Ground(m_dMarkerSlant, m_dHeight);
}

void CZBQTHorizontalScene::paintEvent(QPaintEvent*)
{
    const int W = width(), Hw = height();
    QPainter p(this);
    p.fillRect(rect(), QColor(141, 149, 160));
    p.setRenderHint(QPainter::Antialiasing, true);
    const Geometry g = GeometryFor(W, Hw);
    const double X0 = g.dCameraX, Yc = g.dCameraY, L = g.dSpan, t = g.dSlope;
    p.drawPixmap(Trunc(X0 - 35), Trunc(Yc - 12), m_images[0]);

    p.setPen(Qt::black);
    p.drawLine(QPointF(X0, Yc), QPointF(X0 + L, Yc + t * L));
    p.drawLine(QPointF(X0, Yc), QPointF(X0 + L, Yc - t * L));
    // The drag limits follow the geometry just drawn: the marker moves only between the near line
    // and the far edge.
    m_dMarkerMax = g.dFarX;
    m_dHalfSpan = g.dHalfSpan;
    const double h2 = g.dHalfSpan, xm = g.dMiddleX;
    p.drawLine(QPointF(xm, Yc + t * h2), QPointF(xm, Yc - t * h2));
    m_dMarkerMin = xm;

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(127, 133, 143));
    p.drawPolygon(QPolygonF{{X0, Yc}, {xm, Yc + t * h2}, {xm, Yc - t * h2}});
    p.setBrush(QColor(75, 79, 87));
    p.drawPolygon(QPolygonF{
        {xm, Yc - t * h2}, {xm, Yc + t * h2}, {X0 + L, Yc + t * L}, {X0 + L, Yc - t * L}});
    p.setBrush(Qt::NoBrush);

    p.setPen(Qt::black);
    p.drawText(Trunc(X0 + 40), Trunc(Yc), Format("%0.2f", m_dAngle) + QChar(0xB0));
    p.drawText(Trunc(xm - 25), Trunc(Yc), Format("%0.2f", m_dNearWidth));
    p.drawText(Trunc(X0 + L + 10), Trunc(Yc), Format("%0.2f", m_dFarWidth));

    const QPen markerPen(m_bDragging ? Qt::red : Qt::white);
    p.setPen(markerPen);
    p.drawPixmap(Trunc(m_dMarkerX - kHandleHalfWidth), Hw - 25, m_images[m_bDragging ? 2 : 1]);
    p.drawLine(QPointF(m_dMarkerX, 20), QPointF(m_dMarkerX, Hw - 20));

    // A fan without length has one width and one distance everywhere: the near ones.
    const double dAlong = h2 != 0 ? (m_dMarkerX - xm) / h2 : 0;
    // dAlong is 0 at the near line and 1 at the far edge.
    m_dMarkerWidth = (m_dFarWidth - m_dNearWidth) * dAlong + m_dNearWidth;
    p.drawText(Trunc(m_dMarkerX + 10), Hw / 2, Format("%0.1f", m_dMarkerWidth));

    p.setPen(Qt::white);
    p.drawLine(QPointF(X0, Yc), QPointF(X0, Hw - 20));
    p.drawLine(QPointF(X0, Hw - 20), QPointF(m_dMarkerX, Hw - 20));
    // The slant is interpolated, not the ground distance. Halfway between ground distances 7 and
    // 13.4 at height 7, the slant is about 12.51 and the label reads 10.4 rather than the mean
    // 10.2.
    m_dMarkerSlant = dAlong * (m_dFarSlant - m_dNearSlant) + m_dNearSlant;
    p.drawText(Trunc((m_dMarkerX - X0) / 2), Hw - 25, Format("%0.1f", MarkerGroundDistance()));
}

void CZBQTHorizontalScene::mousePressEvent(QMouseEvent* e)
{
    m_bDragging = false;
    if (e->button() == Qt::RightButton)
        return;
    const QPointF pos = e->position();
    // Truncating the x difference admits offsets up to just under 23 pixels; the y difference is
    // compared as it is.
    if (std::abs(std::trunc(pos.x() - m_dMarkerX)) <= kHandleHalfWidth &&
        std::abs(pos.y() - (height() - 25)) <= kHandleHalfHeight) {
        m_bDragging = true;
        update();
    }
}

void CZBQTHorizontalScene::mouseMoveEvent(QMouseEvent* e)
{
    if (!m_bDragging)
        return;
    const double x = e->position().x();
    // A position beyond the limits is ignored, not clamped, so after a fast drag the marker stays
    // at the last accepted x.
    if (x > m_dMarkerMax || x < m_dMarkerMin)
        return;
    m_dMarkerX = x;
    update();
}

void CZBQTHorizontalScene::mouseReleaseEvent(QMouseEvent*)
{
    m_bDragging = false;
    update();
}
