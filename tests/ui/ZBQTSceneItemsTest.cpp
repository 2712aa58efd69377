// The scene diagrams' graphics items: knobs clamped to their range, pictures
// that move only inside theirs, stretching from a fixed bottom line, the
// knob's pictures per state and the antialiased line.
#include "ui/video/ZBQTSceneItems.h"

#include <cmath>
#include <limits>
#include <vector>

#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QImage>
#include <QPainter>
#include <QStyleOptionGraphicsItem>

#include <gtest/gtest.h>

#include "SkinFixture.h"
#include "UiTestApp.h"

namespace {

struct Report {
    int nId;
    double dValue;
};

// Keeps every report, so a test can check the count as well as the values.
class Sink : public IZBSliderEvent {
public:
    void OnSliderValueChanged(int nId, double dValue) override { reports.push_back({nId, dValue}); }
    std::vector<Report> reports;
};

// Hands the event straight to the item, without a view or a search for what lies under the
// pointer, so a move also arrives when the pointer is far from the item. The item must already be
// in the scene. Its local point is worked out from where it stands at this moment.
void SendMouse(QGraphicsScene& scene, QGraphicsItem* item, QEvent::Type type, QPointF pos)
{
    QGraphicsSceneMouseEvent e(type);
    e.setScenePos(pos);
    e.setPos(item->mapFromScene(pos));
    e.setButton(type == QEvent::GraphicsSceneMouseMove ? Qt::NoButton : Qt::LeftButton);
    e.setButtons(type == QEvent::GraphicsSceneMouseRelease ? Qt::NoButton : Qt::LeftButton);
    scene.sendEvent(item, &e);
}

class SceneItemsTest : public ::testing::Test {
protected:
    // The sizes matter for the numbers below: knobs are 45 long along their track, the figure is
    // 40 wide and 120 high.
    void SetUp() override
    {
        m_skin = std::make_unique<KavroTest::SkinFolder>();
        m_skin->Plain("knob_v.png", 18, 45, Qt::white);
        m_skin->Plain("knob_v_focus.png", 18, 45, Qt::yellow);
        m_skin->Plain("knob_v_press.png", 18, 45, Qt::red);
        m_skin->Plain("knob_h_focus.png", 45, 18, Qt::yellow);
        m_skin->Plain("figure.png", 40, 120, Qt::blue);
    }
    std::unique_ptr<KavroTest::SkinFolder> m_skin;
    // The application comes before the scene, also when a test runs alone.
    QApplication* m_pApp = KavroTest::uiTestApp();
    QGraphicsScene m_scene;
    Sink m_sink;
};

TEST_F(SceneItemsTest, KnobIsClampedToItsRangeAndReportsTheClampedValue)
{
    // Pointer coordinate along the track, the value the sink should hear and where the knob ends
    // up.
    struct Case {
        bool bVertical;
        double dPointer;
        double dReported;
        QPointF pos; // knob top-left afterwards (x or y unchanged from 5)
    };
    // The value is the knob's centre and the position its top left. Half of 45 counts as 22, so a
    // pointer at 300 is held at 220 and puts the knob at 198; a pointer at 10 is held at 20 and
    // puts it at -2.
    const Case cases[] = {
        {true, 300, 220, {5, 220 - 22}}, {true, 10, 20, {5, 20 - 22}},
        {true, 100, 100, {5, 100 - 22}}, {false, 300, 220, {220 - 22, 5}},
        {false, -4, 20, {20 - 22, 5}},
    };
    for (const Case& c : cases) {
        auto* knob = new CZBQTVSliderItem(7, c.bVertical);
        // Only the focused picture is loaded, and its size is enough to place the knob's centre.
        m_scene.addItem(knob);
        knob->SetImage(CZBQTVSliderItem::kFocused,
                       c.bVertical ? "knob_v_focus.png" : "knob_h_focus.png");
        knob->SetRange(20, 220);
        knob->SetSliderEvent(&m_sink);
        knob->setPos(5, 5);
        m_sink.reports.clear();
        const QPointF pointer = c.bVertical ? QPointF(5, c.dPointer) : QPointF(c.dPointer, 5);
        SendMouse(m_scene, knob, QEvent::GraphicsSceneMousePress, pointer);
        SendMouse(m_scene, knob, QEvent::GraphicsSceneMouseMove, pointer);
        // The press and the move to the same point give one report together.
        ASSERT_EQ(m_sink.reports.size(), 1u) << c.dPointer;
        EXPECT_EQ(m_sink.reports[0].nId, 7);
        EXPECT_DOUBLE_EQ(m_sink.reports[0].dValue, c.dReported);
        EXPECT_EQ(knob->pos(), c.pos) << c.bVertical << " " << c.dPointer;
        // Deleting an item also takes it out of the scene, so the next case starts with an empty
        // one.
        delete knob;
    }
}

TEST_F(SceneItemsTest, ItemsWithoutARangeNeitherMoveNorReport)
{
    CZBQTVSliderItem knob(1, true);
    CZBQTPixmapItem figure(0, true);
    // Both kinds of item are treated alike; the casts give the list one common type.
    for (QGraphicsItem* item :
         {static_cast<QGraphicsItem*>(&knob), static_cast<QGraphicsItem*>(&figure)}) {
        m_scene.addItem(item);
        item->setPos(3, 4);
    }
    knob.SetSliderEvent(&m_sink);
    figure.SetSliderEvent(&m_sink);
    for (QGraphicsItem* item :
         {static_cast<QGraphicsItem*>(&knob), static_cast<QGraphicsItem*>(&figure)}) {
        SendMouse(m_scene, item, QEvent::GraphicsSceneMousePress, {3, 60});
        SendMouse(m_scene, item, QEvent::GraphicsSceneMouseMove, {3, 60});
        EXPECT_EQ(item->pos(), QPointF(3, 4));
    }
    EXPECT_TRUE(m_sink.reports.empty());
    // A scene deletes the items it still holds, so those on the stack are taken out.
    for (QGraphicsItem* item :
         {static_cast<QGraphicsItem*>(&knob), static_cast<QGraphicsItem*>(&figure)})
        m_scene.removeItem(item);
}

TEST_F(SceneItemsTest, PixmapItemMovesOnlyInsideItsRange)
{
    CZBQTPixmapItem figure(9, false);
    m_scene.addItem(&figure);
    figure.SetImage("figure.png");
    figure.SetRange(50, 150);
    figure.SetSliderEvent(&m_sink);
    figure.SetBaseOffset(10, 30);
    // The press starts the drag. The move to 200 is beyond 150 and is ignored as a whole: unlike
    // the knob, the figure is not held at the end of its range.
    SendMouse(m_scene, &figure, QEvent::GraphicsSceneMousePress, {20, 40});
    SendMouse(m_scene, &figure, QEvent::GraphicsSceneMouseMove, {200, 40});
    EXPECT_EQ(figure.pos(), QPointF(10, 30));
    EXPECT_TRUE(m_sink.reports.empty());
    SendMouse(m_scene, &figure, QEvent::GraphicsSceneMouseMove, {100, 40});
    // The centre goes to the pointer: 100 less half of the width 40 is 80. The y of the base
    // offset stays, and the centre is what gets reported.
    EXPECT_EQ(figure.pos(), QPointF(100 - 20, 30));
    ASSERT_EQ(m_sink.reports.size(), 1u);
    EXPECT_EQ(m_sink.reports[0].nId, 9);
    EXPECT_DOUBLE_EQ(m_sink.reports[0].dValue, 100);
    figure.SetCenterX(60);
    EXPECT_EQ(figure.pos(), QPointF(40, 30));
    m_scene.removeItem(&figure);
}

TEST_F(SceneItemsTest, StretchingKeepsTheBottomLine)
{
    CZBQTPixmapItem figure(0, true);
    figure.SetImage("figure.png");
    // The bottom line follows from the offset and the loaded picture, 30 + 120 = 150. Each
    // expected top is 150 minus the height in use.
    figure.SetBaseOffset(7, 30);
    struct Case {
        double dHeight;
        int nShown;  // height of the picture shown
        double dTop; // y of the item
    };
    const double inf = std::numeric_limits<double>::infinity();
    // A fraction counts for the position but not for the picture: 50.9 shows 50 rows and puts the
    // top at 99.1. Negative values and NaN act as 0, and huge or infinite ones stop at 8192, which
    // keeps the picture to a size that can be made.
    const Case cases[] = {
        {50, 50, 100},
        {120, 120, 30},
        {50.9, 50, 150 - 50.9},
        {0, 0, 150},
        {-5, 0, 150},
        {std::nan(""), 0, 150},
        {1e12, 8192, 150.0 - 8192},
        {inf, 8192, 150.0 - 8192},
    };
    for (const Case& c : cases) {
        // The same item takes all rows in turn. The height 8192 follows rows that left no picture
        // and must still be 40 wide, so each stretch has to start from the loaded picture, not the
        // one shown.
        figure.SetHeight(c.dHeight);
        EXPECT_EQ(figure.pixmap().height(), c.nShown) << c.dHeight;
        // At height 0 there is no picture, so its width is not asked for.
        if (c.nShown) {
            EXPECT_EQ(figure.pixmap().width(), 40);
        }
        EXPECT_DOUBLE_EQ(figure.pos().y(), c.dTop) << c.dHeight;
        EXPECT_EQ(figure.pos().x(), 7);
    }
    // BaseY stays the offset that was set, whatever the current top.
    EXPECT_DOUBLE_EQ(figure.BaseY(), 30);
}

TEST_F(SceneItemsTest, KnobShowsThePictureOfItsState)
{
    auto* knob = new CZBQTVSliderItem(2, true);
    m_scene.addItem(knob);
    knob->SetImage(CZBQTVSliderItem::kNormal, "knob_v.png");
    knob->SetImage(CZBQTVSliderItem::kFocused, "knob_v_focus.png");
    knob->SetImage(CZBQTVSliderItem::kPressed, "knob_v_press.png");
    auto colour = [&] { return knob->pixmap().toImage().pixelColor(5, 5); };
    EXPECT_EQ(colour(), QColor(Qt::white));
    SendMouse(m_scene, knob, QEvent::GraphicsSceneMousePress, {5, 5});
    EXPECT_EQ(colour(), QColor(Qt::red));
    SendMouse(m_scene, knob, QEvent::GraphicsSceneMouseRelease, {5, 5});
    EXPECT_EQ(colour(), QColor(Qt::white));

    // An item gets the focus only in an active scene. No view is there to activate this one, so
    // the event is sent by hand.
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(&m_scene, &activate);
    knob->setFocus();
    EXPECT_EQ(colour(), QColor(Qt::yellow));
    knob->clearFocus();
    EXPECT_EQ(colour(), QColor(Qt::white));

    // Kinds 2 and 3 load nothing but show the normal picture again.
    for (int kind : {2, 3}) {
        // Pressed first so that red is showing; the white afterwards then comes from SetImage and
        // not from an earlier state.
        SendMouse(m_scene, knob, QEvent::GraphicsSceneMousePress, {5, 5});
        knob->SetImage(kind, "figure.png");
        EXPECT_EQ(colour(), QColor(Qt::white)) << kind;
    }
    // figure.png is 40 by 120, so a size of 18 by 45 shows that the focused picture was not
    // replaced.
    EXPECT_EQ(knob->FocusedPicture().size(), QSize(18, 45));
    // A name that does not load leaves a null picture.
    knob->SetImage(CZBQTVSliderItem::kNormal, "missing.png");
    EXPECT_TRUE(knob->pixmap().isNull());
    delete knob;
}

TEST(SceneLineItemTest, PaintsAntialiased)
{
    KavroTest::uiTestApp();
    CZBQTGraphicsLineItem line;
    line.setLine(0, 0, 20, 7);
    QImage image(24, 24, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // Switched off first, so that finding it on afterwards proves that paint set it. The hint is
    // still on when paint returns.
    painter.setRenderHint(QPainter::Antialiasing, false);
    QStyleOptionGraphicsItem option;
    line.paint(&painter, &option);
    EXPECT_TRUE(painter.testRenderHint(QPainter::Antialiasing));
    painter.end();
    // A sloped antialiased line leaves grey pixels beside it.
    bool bGrey = false;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            const QColor c = image.pixelColor(x, y);
            // The ground is 255, so values near either end do not count as a blend.
            bGrey = bGrey || (c.red() > 20 && c.red() < 235);
        }
    EXPECT_TRUE(bGrey);
}

} // namespace
