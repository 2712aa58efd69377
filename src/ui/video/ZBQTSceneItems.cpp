/*
 * Shows skin pictures in a graphics scene and turns mouse drags on them into slider values. A drag
 * takes the scene coordinate on the item's axis, holds it to the range, centres the picture there
 * and hands the same coordinate to the event sink, so the reported value is a scene coordinate and
 * not a fraction. SetRange switches dragging on; before it a drag neither moves nor reports. For
 * the stretched picture, SetImage and SetBaseOffset have to come before SetHeight, which works
 * from both.
 */
#include "ui/video/ZBQTSceneItems.h"

#include <algorithm>
#include <cmath>

#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QPainter>

#include "ui/ZBSkinValue.h"

namespace {
// A stretched figure is at most this high, whatever the model asks for.
constexpr double kMaxStretch = 8192;

QPixmap LoadSkinPicture(const QString& name)
{
    QPixmap picture;
    picture.load(GetSkinDirectory() + name);
    return picture;
}

// An item that is not in a scene yet has no scene to update, so pictures and heights can be set
// before it is added.
void UpdateScene(QGraphicsItem* item)
{
    if (QGraphicsScene* scene = item->scene())
        scene->update();
}
} // namespace

CZBQTPixmapItem::CZBQTPixmapItem(int nId, bool bVertical) : m_nId(nId), m_bVertical(bVertical)
{
    setAcceptHoverEvents(true);
    setTransformationMode(Qt::SmoothTransformation);
}

CZBQTPixmapItem::~CZBQTPixmapItem() = default;

void CZBQTPixmapItem::RepaintScene()
{
    UpdateScene(this);
}

void CZBQTPixmapItem::SetImage(const QString& name)
{
    // The unscaled picture is kept apart from the one on show, so SetHeight can scale from the
    // source each time without adding up losses.
    m_picture = LoadSkinPicture(name);
    prepareGeometryChange();
    setPixmap(m_picture);
    RepaintScene();
}

void CZBQTPixmapItem::SetRange(double dMin, double dMax)
{
    m_range = {true, dMin, dMax};
}

void CZBQTPixmapItem::SetBaseOffset(double x, double y)
{
    setPos(x, y);
    // The base is stored separately because SetHeight moves y() away from it.
    m_dBaseY = y;
}

void CZBQTPixmapItem::SetCenterX(double x)
{
    // The halving is in whole pixels: a picture 25 wide centred on 100 gets its left edge at 88.
    setPos(x - m_picture.width() / 2, y());
}

void CZBQTPixmapItem::SetHeight(double dHeight)
{
    // A height the model cannot give a picture for (negative, not a number,
    // beyond any screen) is held to what can be drawn.
    const double h = std::isfinite(dHeight) ? std::clamp(dHeight, 0.0, kMaxStretch)
                     : dHeight > 0          ? kMaxStretch
                                            : 0.0;
    const int nHeight = static_cast<int>(h);
    // The bottom edge stays put while the top moves: with base 100 and a picture 40 high, a height
    // of 10 puts the top at 130 and the bottom still at 140.
    setPos(x(), m_dBaseY + m_picture.height() - h);
    if (m_picture.isNull() || nHeight == 0)
        setPixmap(QPixmap());
    else
        setPixmap(m_picture.scaled(m_picture.width(), nHeight, Qt::IgnoreAspectRatio,
                                   Qt::FastTransformation));
    RepaintScene();
}

void CZBQTPixmapItem::focusInEvent(QFocusEvent*)
{
    RepaintScene();
}

void CZBQTPixmapItem::focusOutEvent(QFocusEvent*)
{
    RepaintScene();
}

void CZBQTPixmapItem::mousePressEvent(QGraphicsSceneMouseEvent* e)
{
    // Accepting the press makes this item the mouse grabber; without that the scene would not send
    // it the moves of the drag.
    e->accept();
}

void CZBQTPixmapItem::mouseMoveEvent(QGraphicsSceneMouseEvent* e)
{
    const double v = m_bVertical ? e->scenePos().y() : e->scenePos().x();
    // A position outside the range is dropped, not clamped: with 50 to 200, a move to 210 leaves
    // the item where it last stood.
    if (m_range.bSet && v >= m_range.dMin && v <= m_range.dMax) {
        if (m_bVertical)
            setPos(x(), v - m_picture.height() / 2);
        else
            setPos(v - m_picture.width() / 2, y());
        if (m_pEvent)
            m_pEvent->OnSliderValueChanged(m_nId, v);
    }
    QGraphicsPixmapItem::mouseMoveEvent(e);
}

void CZBQTPixmapItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* e)
{
    QGraphicsPixmapItem::mouseReleaseEvent(e);
}

CZBQTVSliderItem::CZBQTVSliderItem(int nId, bool bVertical) : m_nId(nId), m_bVertical(bVertical)
{
    // Without this flag Qt gives the item no focus, and the focused picture would not come up.
    setFlags(QGraphicsItem::ItemIsFocusable);
    setAcceptHoverEvents(true);
}

CZBQTVSliderItem::~CZBQTVSliderItem() = default;

void CZBQTVSliderItem::Show(const QPixmap& picture)
{
    prepareGeometryChange();
    setPixmap(picture);
    UpdateScene(this);
}

void CZBQTVSliderItem::SetImage(int nKind, const QString& name)
{
    if (nKind == kFocused)
        m_focused = LoadSkinPicture(name);
    else if (nKind == kPressed)
        m_pressed = LoadSkinPicture(name);
    else if (nKind == kNormal)
        m_normal = LoadSkinPicture(name);
    Show(m_normal);
}

void CZBQTVSliderItem::SetRange(double dMin, double dMax)
{
    m_range = {true, dMin, dMax};
}

void CZBQTVSliderItem::focusInEvent(QFocusEvent*)
{
    Show(m_focused);
}

void CZBQTVSliderItem::focusOutEvent(QFocusEvent*)
{
    Show(m_normal);
}

void CZBQTVSliderItem::mousePressEvent(QGraphicsSceneMouseEvent* e)
{
    Show(m_pressed);
    e->accept();
}

void CZBQTVSliderItem::mouseMoveEvent(QGraphicsSceneMouseEvent* e)
{
    if (m_range.bSet) {
        // Here the value is clamped, so with 50 to 200 a move to 230 reports 200. The inner max
        // keeps the upper bound from falling below the lower one, which std::clamp does not allow;
        // a range of 200 to 50 pins the knob at 200.
        const double v = std::clamp(m_bVertical ? e->scenePos().y() : e->scenePos().x(),
                                    m_range.dMin, std::max(m_range.dMin, m_range.dMax));
        // Centring uses the focused picture's size whichever picture is on show.
        if (m_bVertical)
            setPos(x(), v - m_focused.height() / 2);
        else
            setPos(v - m_focused.width() / 2, y());
        if (m_pEvent)
            m_pEvent->OnSliderValueChanged(m_nId, v);
    }
    QGraphicsPixmapItem::mouseMoveEvent(e);
}

void CZBQTVSliderItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* e)
{
    Show(m_normal);
    QGraphicsPixmapItem::mouseReleaseEvent(e);
}

CZBQTGraphicsLineItem::~CZBQTGraphicsLineItem() = default;

void CZBQTGraphicsLineItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option,
                                  QWidget* widget)
{
    painter->setRenderHint(QPainter::Antialiasing, true);
    QGraphicsLineItem::paint(painter, option, widget);
}
