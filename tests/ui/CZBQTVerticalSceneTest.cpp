// The vertical scenes: the model's derived values and reports, where the
// layout puts every item, the knobs keeping the view angle while they move
// the camera, the zone and the upper edge, the range spin boxes, degenerate
// sizes and inputs, the skin and the diagram as painted; then the variant
// driven by a fixed angle.
#include "ui/video/CZBQTVerticalScene.h"

#include <climits>
#include <cmath>
#include <memory>
#include <vector>

#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsTextItem>
#include <QGraphicsView>
#include <QImage>
#include <QSpinBox>

#include <gtest/gtest.h>

#include "SkinFixture.h"
#include "UiTestApp.h"

namespace {

// Ten decimals are enough here: the error is about 9e-11, far below the 1e-6 degrees the angle
// checks allow.
constexpr double kPi = 3.1415926535;

// One report of any of the four kinds. Distance holds which end in a and the value in b, Tilt
// fills a and b, Angle only a, Ratio all four. The rest stay 0, so a test for finite numbers can
// run over all fields.
struct Call {
    enum Kind { Distance, Ratio, Tilt, Angle } kind;
    double a, b, c, d;
};

// Implements the event interfaces of both scene variants with one set of methods, and keeps all
// reports in one list so that their order can be checked too. A fixture shares one sink among its
// scenes, so tests clear the list before the step they look at.
class Sink : public IZBVerticalSceneEvent, public IZBVerticalSceneCEvent {
public:
    void OnDistanceChanged(int which, double v) override
    {
        calls.push_back({Call::Distance, double(which), v, 0, 0});
    }
    void OnRatioChanged(double a, double b, double c, double d) override
    {
        calls.push_back({Call::Ratio, a, b, c, d});
    }
    void OnTiltChanged(double t, double h) override { calls.push_back({Call::Tilt, t, h, 0, 0}); }
    void OnAngleChanged(double a) override { calls.push_back({Call::Angle, a, 0, 0, 0}); }
    // Returns copies in the order of arrival, so back() is the latest report of a kind and the
    // result stays valid while new ones come in.
    std::vector<Call> Of(Call::Kind kind) const
    {
        std::vector<Call> out;
        for (const Call& c : calls)
            if (c.kind == kind)
                out.push_back(c);
        return out;
    }
    std::vector<Call> calls;
};

// Angle between the lower edge (camera to (near, 0)) and the upper edge
// (camera to (far, top)), in degrees.
double ViewAngle(double H, double near, double far, double top)
{
    // Both angles are measured at the camera from straight down. atan2 also handles an upper edge
    // that rises above the camera, where H - top is negative. Start model: atan2(15, 5) is 71.57
    // degrees, atan2(22.5, -3.65) is 99.22, and the difference is 27.65.
    const double lower = std::atan2(near, H);
    const double upper = std::atan2(far, H - top);
    return (upper - lower) / kPi * 180;
}

// Compares the end points in order, so a line drawn from its other end fails.
void ExpectLine(const QGraphicsLineItem* item, QLineF expected, const char* name)
{
    const QLineF line = item->line();
    EXPECT_NEAR(line.x1(), expected.x1(), 1e-9) << name;
    EXPECT_NEAR(line.y1(), expected.y1(), 1e-9) << name;
    EXPECT_NEAR(line.x2(), expected.x2(), 1e-9) << name;
    EXPECT_NEAR(line.y2(), expected.y2(), 1e-9) << name;
}

// Checks the item's pos(), its origin and not its centre; expected values therefore include the
// half size of a centred picture.
void ExpectPos(const QGraphicsItem* item, QPointF expected, const char* name)
{
    EXPECT_NEAR(item->pos().x(), expected.x(), 1e-9) << name;
    EXPECT_NEAR(item->pos().y(), expected.y(), 1e-9) << name;
}

// Sends press and move straight to the item, without the view's mapping from pixels. There is no
// release, so the item is left as if still held.
void DragItem(QGraphicsScene* scene, QGraphicsItem* item, QPointF to)
{
    QGraphicsSceneMouseEvent press(QEvent::GraphicsSceneMousePress);
    press.setScenePos(item->scenePos());
    press.setButton(Qt::LeftButton);
    press.setButtons(Qt::LeftButton);
    scene->sendEvent(item, &press);
    QGraphicsSceneMouseEvent move(QEvent::GraphicsSceneMouseMove);
    // As in Qt's own move events, only the set of held buttons is filled in, not the button that
    // caused the event.
    move.setScenePos(to);
    move.setButtons(Qt::LeftButton);
    scene->sendEvent(item, &move);
}

// Entries 0 to 2 are the vertical knob's normal, focused and pressed pictures, 3 to 5 the same for
// the horizontal one. Then come near figure, far figure and camera, and last three label texts
// that are not files.
ImageVericalStyle Skin()
{
    ImageVericalStyle style;
    const wchar_t* names[12] = {L"kv.png",   L"kv_f.png", L"kv_p.png", L"kh.png",
                                L"kh_f.png", L"kh_p.png", L"near.png", L"far.png",
                                L"cam.png",  L"Height",   L"Distance", L"Side view"};
    for (int i = 0; i < 12; ++i)
        style.strImage[i] = names[i];
    return style;
}

// Prepares the skin pictures and the sink for both scene variants. Scenes are locals of the tests,
// so they are gone before the sink and the skin folder.
class SceneFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        KavroTest::uiTestApp();
        // Each picture has its own colour or size, so a swapped skin entry shows in a pixel or a
        // size check.
        m_skin.Plain("kv.png", 18, 45, Qt::white);
        m_skin.Plain("kv_f.png", 18, 45, Qt::yellow);
        m_skin.Plain("kv_p.png", 18, 45, Qt::red);
        m_skin.Plain("kh.png", 45, 18, Qt::white);
        m_skin.Plain("kh_f.png", 45, 18, Qt::yellow);
        m_skin.Plain("kh_p.png", 45, 18, Qt::red);
        m_skin.Plain("near.png", 40, 238, Qt::darkCyan);
        m_skin.Plain("far.png", 40, 238, Qt::darkMagenta);
        m_skin.Plain("cam.png", 70, 16, Qt::green);
    }
    // Shows the widget at 610 x 410 (a scene of 600 x 400) and waits for its layout.
    template <class Scene>
    void Show(Scene& scene, int w = 610, int h = 410)
    {
        scene.resize(w, h);
        scene.show();
        // The scene follows the widget with 10 px less in width, and its layout comes with the
        // resize. Waiting for that width makes sure the coordinates are settled. A failed wait
        // leaves only this helper, not the calling test.
        ASSERT_TRUE(KavroTest::waitFor([&] { return scene.SceneRect().width() == w - 10; }));
    }
    KavroTest::SkinFolder m_skin;
    Sink m_sink;
};

using VerticalSceneTest = SceneFixture;

// The vertical angle is three quarters of the horizontal one, 36.87 * 0.75 = 27.65. The top is the
// height at which the upper edge passes the far end: 5 + 22.5 * tan(9.22 degrees) = 8.65.
TEST_F(VerticalSceneTest, StartModelAndItsReports)
{
    CZBQTVerticalScene scene(&m_sink);
    const auto& m = scene.GetModel();
    EXPECT_NEAR(m.dHorizontalAngle, 36.87, 0.01);
    EXPECT_NEAR(m.dVerticalAngle, 27.65, 0.01);
    EXPECT_NEAR(m.dTop, 8.65, 0.01);
    EXPECT_NEAR(ViewAngle(m.dCameraHeight, m.dNear, m.dNear + m.dZone, m.dTop), m.dVerticalAngle,
                1e-6);
    EXPECT_TRUE(m_sink.calls.empty()); // the layout and its reports come with the first resize
    Show(scene);
    // The share of the view's height that the object of 4 fills. At 15 the view reaches from 0 to
    // 7.43, and 4 / 7.43 is 0.538. At 22.5 it reaches from -2.5 to 8.65, and 4 / 11.15 is 0.359.
    EXPECT_NEAR(m.dNearRatio, 0.538, 0.001);
    EXPECT_NEAR(m.dFarRatio, 0.359, 0.001);
    // Middle of the two edges against the horizontal: (9.22 - 18.43) / 2 is -4.61, so a negative
    // tilt looks down.
    EXPECT_NEAR(m.dTilt, -4.61, 0.01);
    const auto ratios = m_sink.Of(Call::Ratio);
    ASSERT_FALSE(ratios.empty());
    EXPECT_NEAR(ratios.back().a, 0.776, 0.001);
    EXPECT_DOUBLE_EQ(ratios.back().b, m.dNearRatio);
    EXPECT_DOUBLE_EQ(ratios.back().c, m.dFarRatio);
    EXPECT_DOUBLE_EQ(ratios.back().d, ratios.back().a);
    const auto tilts = m_sink.Of(Call::Tilt);
    ASSERT_FALSE(tilts.empty());
    EXPECT_DOUBLE_EQ(tilts.back().a, m.dTilt);
    // The second value of the report is the camera height.
    EXPECT_DOUBLE_EQ(tilts.back().b, 5);
}

// Pins the mapping of the 600 x 400 scene: margins of 40 px at the sides and 20 px above and below
// leave a chart of 520 x 360. A distance d is at x = 40 + d / 30 * 520, a height h at y = 380 - h
// / 10 * 360.
TEST_F(VerticalSceneTest, LayoutPlacesEveryItem)
{
    CZBQTVerticalScene scene(&m_sink);
    ImageVericalStyle style = Skin();
    scene.SetSkin(&style);
    Show(scene);
    const auto& m = scene.GetModel();
    EXPECT_DOUBLE_EQ(m.dBaseline, 380);
    EXPECT_DOUBLE_EQ(m.dChartWidth, 520);
    EXPECT_DOUBLE_EQ(m.dChartHeight, 360);
    // Camera at height 5 of 10: (40, 200); near end at 15 of 30: x 300; far end x 430.
    const double yg = 380 - m.dTop / 10 * 360, yh = 380 - 4.0 / 10 * 360;
    EXPECT_DOUBLE_EQ(scene.YOf(m.dTop), yg);
    EXPECT_DOUBLE_EQ(scene.XOf(15), 300);
    using S = CZBQTVerticalScene;
    const struct {
        int line;
        QLineF expected;
        const char* name;
    } lines[] = {
        {S::kPoleAbove, {40, 20, 40, 200}, "pole above"},
        {S::kPoleBelow, {40, 200, 40, 380}, "pole below"},
        {S::kGroundBefore, {40, 380, 300, 380}, "ground before"},
        {S::kGroundZone, {300, 380, 430, 380}, "zone"},
        {S::kGroundAfter, {430, 380, 560, 380}, "ground after"},
        {S::kObjectLine, {430, yh, 430, yg}, "object line"},
        {S::kUpperLine, {430, yg, 430, 20}, "upper line"},
        {S::kFarRay, {430, yg, 40, 200}, "far ray"},
        {S::kNearRay, {40, 200, 300, 380}, "near ray"},
    };
    for (const auto& l : lines)
        ExpectLine(scene.LineItem(l.line), l.expected, l.name);
    EXPECT_EQ(scene.LineItem(S::kGroundZone)->pen().color(), QColor(121, 166, 92));
    EXPECT_EQ(scene.LineItem(S::kNearRay)->pen().color(), QColor(252, 232, 59));

    // Pictures are centred on their points by half their size. Knob 1 is 18 x 45, so the point
    // (40, 200) puts it at (31, 177.5); the 70 x 16 camera goes to (5, 192). Figures are centred
    // in x only, with their top at the head line.
    const struct {
        const QGraphicsItem* item;
        QPointF pos;
        const char* name;
    } items[] = {
        {scene.Knob(1), {31, 177.5}, "knob 1"},
        {scene.Knob(2), {277.5, 371}, "knob 2"},
        {scene.Knob(3), {407.5, 371}, "knob 3"},
        {scene.Knob(4), {421, yh - 22.5}, "knob 4"},
        {scene.Knob(5), {421, yg - 22.5}, "knob 5"},
        {scene.Camera(), {5, 192}, "camera"},
        {scene.NearFigure(), {280, yh}, "near figure"},
        {scene.FarFigure(), {410, yh}, "far figure"},
        {scene.TextItem(S::kTextHeight), {15, 290}, "height text"},
        {scene.TextItem(S::kTextAngle), {50, 195}, "angle text"},
        {scene.TextItem(S::kTextNear), {170, 383}, "near text"},
        {scene.TextItem(S::kTextZone), {365, 383}, "zone text"},
        {scene.TextItem(S::kTextObject), {455, 308}, "object text"},
        {scene.TextItem(S::kTextTop), {455, 15}, "top text"},
    };
    for (const auto& i : items)
        ExpectPos(i.item, i.pos, i.name);
    // The 238 px picture is brought to the object's height: 4 / 10 * 360 = 144.
    EXPECT_EQ(scene.NearFigure()->pixmap().height(), 144);

    // Each knob is bounded by its neighbours, which keeps the model in order. Near end and far end
    // limit each other, object height and upper edge do the same, and only the camera has the
    // whole chart height.
    const struct {
        int id;
        double lo, hi;
    } ranges[] = {{1, 20, 380}, {2, 40, 430}, {3, 300, 560}, {4, yg, 380}, {5, 20, yh}};
    for (const auto& r : ranges) {
        EXPECT_TRUE(scene.Knob(r.id)->Range().bSet) << r.id;
        EXPECT_NEAR(scene.Knob(r.id)->Range().dMin, r.lo, 1e-9) << r.id;
        EXPECT_NEAR(scene.Knob(r.id)->Range().dMax, r.hi, 1e-9) << r.id;
    }
    EXPECT_EQ(scene.TextItem(S::kTextHeight)->toPlainText(), "5.0");
    EXPECT_EQ(scene.TextItem(S::kTextAngle)->toPlainText(), "27.7");
    EXPECT_EQ(scene.TextItem(S::kTextZone)->toPlainText(), "7.5");
    EXPECT_TRUE(scene.TextItem(S::kTextSpare)->toPlainText().isEmpty());

    const QPainterPath path = scene.ViewPolygon()->path();
    // At least four, because closing the path may add an element.
    ASSERT_GE(path.elementCount(), 4);
    const QPointF corners[4] = {{40, 200}, {300, 380}, {430, 380}, {430, yg}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(path.elementAt(i).x, corners[i].x(), 1e-9) << i;
        EXPECT_NEAR(path.elementAt(i).y, corners[i].y(), 1e-9) << i;
    }

    // Range controls as the layout places them.
    EXPECT_EQ(scene.HeightRangeBox()->geometry(), QRect(95, 5, 40, 20));
    EXPECT_EQ(scene.DistanceRangeBox()->geometry(), QRect(610 - 140 + 95, 410 - 25, 40, 20));
    ExpectPos(scene.Label(0), {0, 0}, "label A");
    ExpectPos(scene.Label(1), {470, 380}, "label B");
    ExpectPos(scene.Label(2), {510, 0}, "label C");
}

// Feeds knob positions in scene pixels and checks that the vertical angle stays while another
// value gives way. Camera, far end and upper edge make the near end follow; moving the near end
// makes the upper edge follow. Knob 4 is absent because it changes only the object.
TEST_F(VerticalSceneTest, KnobsKeepTheViewAngle)
{
    struct Case {
        int id;
        double value;
        const char* name;
    };
    const Case cases[] = {
        {1, 150, "camera up"},           {1, 260, "camera down"}, {2, 200, "near end"},
        {2, 40, "near end at the pole"}, {3, 500, "far end"},     {5, 100, "top lower"},
        {5, 30, "top higher"},
    };
    for (const Case& c : cases) {
        CZBQTVerticalScene scene(&m_sink);
        Show(scene);
        // A copy of the start values, while m below is a reference that follows the model.
        const auto before = scene.GetModel();
        const auto& m = scene.GetModel();
        // Drops the reports of the first layout, so the indexes below count from the knob's move.
        m_sink.calls.clear();
        scene.OnSliderValueChanged(c.id, c.value);
        EXPECT_NEAR(ViewAngle(m.dCameraHeight, m.dNear, m.dNear + m.dZone, m.dTop),
                    before.dVerticalAngle, 1e-6)
            << c.name;
        EXPECT_DOUBLE_EQ(m.dVerticalAngle, before.dVerticalAngle) << c.name;
        const auto distances = m_sink.Of(Call::Distance);
        ASSERT_FALSE(distances.empty()) << c.name;
        // End 1 is the near end, and its report comes last for each of these knobs.
        EXPECT_EQ(distances.back().a, 1) << c.name;
        EXPECT_DOUBLE_EQ(distances.back().b, m.dNear) << c.name;
        switch (c.id) {
        case 1:
            EXPECT_NEAR(m.dCameraHeight, (380 - c.value) / 36, 1e-9) << c.name;
            EXPECT_DOUBLE_EQ(m.dTop, before.dTop) << c.name;
            EXPECT_NEAR(m.dNear + m.dZone, 22.5, 1e-9) << c.name;
            // y grows downwards, so a value under 200 lifts the camera above its start height of
            // 5. With far end and top held, a higher camera pushes the near end out and a lower
            // one draws it in.
            EXPECT_EQ(m.dNear > before.dNear, c.value < 200) << c.name;
            break;
        case 2:
            EXPECT_NEAR(m.dNear, (c.value - 40) / 520 * 30, 1e-9) << c.name;
            EXPECT_NEAR(m.dNear + m.dZone, 22.5, 1e-9) << c.name;
            EXPECT_NEAR(scene.NearFigure()->pos().x(), c.value, 1e-9)
                << c.name; // no picture: width 0
            break;
        case 3:
            EXPECT_NEAR(m.dNear + m.dZone, (c.value - 40) / 520 * 30, 1e-9) << c.name;
            EXPECT_DOUBLE_EQ(m.dTop, before.dTop) << c.name;
            ASSERT_GE(distances.size(), 2u);
            // End 0 is the far end, reported here as its distance from the pole and not as the
            // length of the zone.
            EXPECT_EQ(distances[0].a, 0);
            EXPECT_NEAR(distances[0].b, m.dNear + m.dZone, 1e-9) << c.name;
            break;
        case 5:
            EXPECT_NEAR(m.dTop, (380 - c.value) / 36, 1e-9) << c.name;
            EXPECT_NEAR(m.dNear + m.dZone, 22.5, 1e-9) << c.name;
            break;
        }
        // Matters most for the near end at the pole, where a distance of 0 enters a division.
        EXPECT_TRUE(std::isfinite(m.dNearRatio) && std::isfinite(m.dFarRatio)) << c.name;
        EXPECT_TRUE(std::isfinite(m_sink.Of(Call::Ratio).back().a)) << c.name;
    }
}

// Goes the whole way from mouse event through the knob to the model. Knob 2 moves only sideways,
// so the y of the target has no effect: (196 - 40) / 520 * 30 gives 9.
TEST_F(VerticalSceneTest, DraggingAKnobMovesTheModel)
{
    CZBQTVerticalScene scene(&m_sink);
    ImageVericalStyle style = Skin();
    scene.SetSkin(&style);
    Show(scene);
    DragItem(scene.Scene(), scene.Knob(2), {196, 300});
    EXPECT_NEAR(scene.GetModel().dNear, 9, 1e-9);
    EXPECT_NEAR(scene.Knob(2)->pos().x(), 196 - 22.5, 1e-9); // placed again by the layout
    // Beyond the far end the knob stops there.
    DragItem(scene.Scene(), scene.Knob(2), {555, 300});
    EXPECT_NEAR(scene.GetModel().dNear, 22.5, 1e-9);
    EXPECT_NEAR(scene.GetModel().dZone, 0, 1e-9);
}

TEST_F(VerticalSceneTest, ObjectKnobDownToTheGroundLeavesNoFigure)
{
    CZBQTVerticalScene scene(&m_sink);
    ImageVericalStyle style = Skin();
    scene.SetSkin(&style);
    Show(scene);
    // 380 is the ground line and 395 lies below it, where the plain formula would give a negative
    // height; both must end at 0.
    for (double value : {380.0, 395.0}) {
        scene.OnSliderValueChanged(4, value);
        EXPECT_DOUBLE_EQ(scene.GetModel().dObjectHeight, 0);
        EXPECT_TRUE(scene.NearFigure()->pixmap().isNull());
        EXPECT_TRUE(scene.FarFigure()->pixmap().isNull());
        EXPECT_DOUBLE_EQ(scene.GetModel().dFarRatio, 0);
    }
    // The figures come back from the pictures loaded with the skin, which the scaling to nothing
    // left intact: (380 - 200) / 36 = 5, and 5 / 10 * 360 = 180 px.
    scene.OnSliderValueChanged(4, 200);
    EXPECT_DOUBLE_EQ(scene.GetModel().dObjectHeight, 5);
    EXPECT_EQ(scene.FarFigure()->pixmap().height(), 180);
    EXPECT_DOUBLE_EQ(scene.FarFigure()->pos().y(), 200);
}

// A new range multiplies the values on its axis by the same factor, so the diagram keeps its shape
// while the numbers change. Doubling 10 to 20 takes the camera from 5 to 10 and leaves its knob in
// place.
TEST_F(VerticalSceneTest, RangeSpinBoxesRescaleTheModel)
{
    CZBQTVerticalScene scene(&m_sink);
    ImageVericalStyle style = Skin();
    EXPECT_EQ(scene.SetSkin(nullptr), 0);
    // The boxes are made by a skin; a null style makes none, so callers must expect null here.
    EXPECT_EQ(scene.HeightRangeBox(), nullptr);
    EXPECT_EQ(scene.SetSkin(&style), 1);
    Show(scene);
    EXPECT_EQ(scene.HeightRangeBox()->value(), 10);
    EXPECT_EQ(scene.DistanceRangeBox()->maximum(), 999);
    const QPointF camera = scene.Knob(1)->pos();
    const double d = scene.XOf(scene.GetModel().dNear);
    scene.HeightRangeBox()->setValue(20);
    EXPECT_DOUBLE_EQ(scene.GetModel().dHeightRange, 20);
    EXPECT_DOUBLE_EQ(scene.GetModel().dCameraHeight, 10);
    EXPECT_EQ(scene.Knob(1)->pos(), camera);
    scene.DistanceRangeBox()->setValue(60);
    EXPECT_DOUBLE_EQ(scene.GetModel().dNear, 30);
    EXPECT_DOUBLE_EQ(scene.GetModel().dZone, 15);
    EXPECT_DOUBLE_EQ(scene.XOf(scene.GetModel().dNear), d);
    const auto& m = scene.GetModel();
    // The angle belongs to the numbers and not to the drawing, so after rescaling both axes it has
    // to match the model again.
    EXPECT_NEAR(ViewAngle(m.dCameraHeight, m.dNear, m.dNear + m.dZone, m.dTop), m.dVerticalAngle,
                1e-6);
    // Slot values outside the spin boxes' range change nothing.
    scene.OnClicked(0);
    scene.OnClicked1(-3);
    EXPECT_DOUBLE_EQ(m.dHeightRange, 20);
    EXPECT_DOUBLE_EQ(m.dDistanceRange, 60);
}

TEST_F(VerticalSceneTest, ObjectDistanceAndWidth)
{
    // Without a skin there is no spin box to carry the new distance range, and the model must come
    // out the same.
    for (bool bSkin : {true, false}) {
        CZBQTVerticalScene scene(&m_sink);
        ImageVericalStyle style = Skin();
        if (bSkin)
            scene.SetSkin(&style);
        Show(scene);
        m_sink.calls.clear();
        scene.SetObjectDW(20, 10);
        const auto& m = scene.GetModel();
        // The range becomes twice the distance, which puts the near end in the middle of the axis.
        EXPECT_DOUBLE_EQ(m.dDistanceRange, 40) << bSkin;
        EXPECT_DOUBLE_EQ(m.dNear, 20);
        EXPECT_DOUBLE_EQ(m.dZone, 10);
        const auto angles = m_sink.Of(Call::Angle);
        ASSERT_EQ(angles.size(), 1u);
        // The angle that takes in a width of 10 at a distance of 20: 2 * atan(5 / 20) = 28.07
        // degrees.
        EXPECT_NEAR(angles[0].a, 28.07, 0.01);
        const auto distances = m_sink.Of(Call::Distance);
        // Near end first, then the far end at 20 + 10 = 30: the reverse of the order after a move
        // of knob 3.
        ASSERT_EQ(distances.size(), 2u);
        EXPECT_EQ(distances[0].a, 1);
        EXPECT_DOUBLE_EQ(distances[0].b, 20);
        EXPECT_EQ(distances[1].a, 0);
        EXPECT_DOUBLE_EQ(distances[1].b, 30);
        // No resolution has been set, so the starting ratio of 3 to 4 applies.
        EXPECT_NEAR(m.dVerticalAngle, angles[0].a * 0.75, 1e-9);
    }
}

// The first number is the lines, the second the columns. The angle scales in proportion and not
// through the tangent: 36.87 * 1080 / 1920 = 20.74.
TEST_F(VerticalSceneTest, ResolutionGivesTheVerticalAngle)
{
    CZBQTVerticalScene scene(&m_sink);
    Show(scene);
    const auto& m = scene.GetModel();
    scene.SetRes(1080, 1920);
    EXPECT_NEAR(m.dVerticalAngle, m.dHorizontalAngle * 1080 / 1920, 1e-9);
    EXPECT_EQ(m_sink.Of(Call::Angle).size(), 1u);
    // A resolution without lines or columns is no resolution: nothing changes.
    for (auto ab : {std::pair<int, int>{960, 0}, {0, 1280}, {-5, 100}}) {
        scene.SetRes(ab.first, ab.second);
        EXPECT_NEAR(m.dVerticalAngle, m.dHorizontalAngle * 1080 / 1920, 1e-9);
        // The stored resolution has to survive as well, or a later angle would be computed from
        // the rejected one.
        EXPECT_DOUBLE_EQ(m.dResA, 1080);
    }
}

TEST_F(VerticalSceneTest, DegenerateSizesAndInputsStayFinite)
{
    {
        // A widget of 90 x 50 leaves a chart without width or height.
        CZBQTVerticalScene scene(&m_sink);
        // The scene is 80 x 40 here, and the margins of 2 * 40 and 2 * 20 use all of it.
        Show(scene, 90, 50);
        ASSERT_DOUBLE_EQ(scene.GetModel().dChartWidth, 0);
        ASSERT_DOUBLE_EQ(scene.GetModel().dChartHeight, 0);
        const auto before = scene.GetModel();
        m_sink.calls.clear();
        // Turning a pixel into a distance or height divides by the chart size. With a size of 0
        // the knobs must leave the model alone and report nothing.
        for (int id = 1; id <= 5; ++id)
            scene.OnSliderValueChanged(id, 30);
        EXPECT_TRUE(m_sink.calls.empty());
        EXPECT_DOUBLE_EQ(scene.GetModel().dCameraHeight, before.dCameraHeight);
        EXPECT_DOUBLE_EQ(scene.GetModel().dNear, before.dNear);
        EXPECT_DOUBLE_EQ(scene.GetModel().dObjectHeight, before.dObjectHeight);
    }
    {
        // Near end at the pole: the share of the picture divides by a small distance, not by 0.
        CZBQTVerticalScene scene(&m_sink);
        Show(scene);
        m_sink.calls.clear();
        scene.OnSliderValueChanged(2, 40);
        EXPECT_DOUBLE_EQ(scene.GetModel().dNear, 0);
        ASSERT_FALSE(m_sink.Of(Call::Ratio).empty());
        for (const Call& c : m_sink.Of(Call::Ratio))
            for (double v : {c.a, c.b, c.c, c.d})
                EXPECT_TRUE(std::isfinite(v)) << v;
    }
    {
        // Camera on the ground: it sees its own foot, and every report stays a number.
        CZBQTVerticalScene scene(&m_sink);
        Show(scene);
        m_sink.calls.clear();
        // y 380 is height 0. The lower edge then meets the ground at the camera itself, so the
        // near end goes to 0.
        scene.OnSliderValueChanged(1, 380);
        const auto& m = scene.GetModel();
        EXPECT_DOUBLE_EQ(m.dCameraHeight, 0);
        EXPECT_DOUBLE_EQ(m.dNear, 0);
        // A rescale computes the upper edge anew from this flat position, the case most likely to
        // yield something that is not a number.
        scene.OnClicked1(60);
        EXPECT_TRUE(std::isfinite(m.dTop));
        ASSERT_FALSE(m_sink.calls.empty());
        for (const Call& c : m_sink.calls)
            for (double v : {c.a, c.b, c.c, c.d})
                EXPECT_TRUE(std::isfinite(v)) << c.kind << " " << v;
    }
    // A zero distance and width give a finite angle; a huge distance a range the box takes.
    CZBQTVerticalScene scene(&m_sink);
    ImageVericalStyle style = Skin();
    scene.SetSkin(&style);
    Show(scene);
    const auto& m = scene.GetModel();
    // Twice a distance of 0 would be a range of 0, which nothing could be divided by; it is held
    // at the box's minimum of 1.
    scene.SetObjectDW(0, 0);
    EXPECT_EQ(scene.DistanceRangeBox()->value(), 1);
    EXPECT_DOUBLE_EQ(m.dNear, 0);
    EXPECT_DOUBLE_EQ(m.dHorizontalAngle, 0);
    EXPECT_TRUE(std::isfinite(m.dTop));
    // Doubling INT_MAX does not fit an int. The range stops at 999 while the distance itself is
    // kept, and a double holds it exactly.
    scene.SetObjectDW(INT_MAX, 10);
    EXPECT_EQ(scene.DistanceRangeBox()->value(), 999);
    EXPECT_DOUBLE_EQ(m.dNear, INT_MAX);
    EXPECT_TRUE(std::isfinite(m.dHorizontalAngle));
}

// These setters store their value without running a full layout. The height of 8 moves the two
// pole lines to 380 - 8 * 36 = 92, but knob 1 stays where the last layout put it.
TEST_F(VerticalSceneTest, HeightAndChartSizeWithoutALayout)
{
    CZBQTVerticalScene scene(&m_sink);
    Show(scene);
    const QPointF knob = scene.Knob(1)->pos();
    scene.SetVirtualHeight(8);
    EXPECT_DOUBLE_EQ(scene.GetModel().dCameraHeight, 8);
    ExpectLine(scene.LineItem(CZBQTVerticalScene::kPoleAbove), {40, 20, 40, 92}, "pole above");
    ExpectLine(scene.LineItem(CZBQTVerticalScene::kPoleBelow), {40, 92, 40, 380}, "pole below");
    EXPECT_EQ(scene.Knob(1)->pos(), knob);
    // A 0 leaves that dimension unchanged, so width and height can be set one at a time.
    scene.SetRealXY(0, 100);
    EXPECT_DOUBLE_EQ(scene.GetModel().dChartWidth, 520);
    EXPECT_DOUBLE_EQ(scene.GetModel().dChartHeight, 100);
    scene.SetRealXY(300, 0);
    EXPECT_DOUBLE_EQ(scene.GetModel().dChartWidth, 300);
    EXPECT_DOUBLE_EQ(scene.GetModel().dChartHeight, 100);
}

// Each point is picked where a single item covers it. (380, 360) lies in the view between the
// figures, which span x 280 to 320 and 410 to 450; (12, 200) is on the camera, left of the knob.
TEST_F(VerticalSceneTest, PaintedDiagram)
{
    CZBQTVerticalScene scene(&m_sink);
    ImageVericalStyle style = Skin();
    scene.SetSkin(&style);
    Show(scene);
    const QImage image = scene.View()->viewport()->grab().toImage();
    auto at = [&](QPointF scenePoint) {
        // Scene points go through the view's own mapping, so the samples do not depend on how the
        // scene sits in the viewport.
        return image.pixelColor(scene.View()->mapFromScene(scenePoint));
    };
    EXPECT_EQ(at({590, 30}), QColor(105, 113, 127));    // background
    EXPECT_EQ(at({380, 360}), QColor(75, 79, 87));      // view polygon
    EXPECT_EQ(at({300, 300}), QColor(Qt::darkCyan));    // near figure
    EXPECT_EQ(at({430, 300}), QColor(Qt::darkMagenta)); // far figure
    EXPECT_EQ(at({12, 200}), QColor(Qt::green));        // camera
    EXPECT_EQ(at({40, 177.5 + 5}), QColor(Qt::white));  // knob 1
}

TEST_F(VerticalSceneTest, CreateSetsTitleGeometryAndVisibility)
{
    QWidget parent;
    // Not deleted here: Create hands the scene to the parent, which deletes it at the end of the
    // test.
    auto* scene = new CZBQTVerticalScene(&m_sink);
    RECT rc{1, 2, 300, 200};
    EXPECT_EQ(scene->qt_metacast("CZBVerticalScene"),
              static_cast<void*>(static_cast<CZBVerticalScene*>(scene)));
    EXPECT_EQ(scene->Create(L"Side", WS_VISIBLE, rc, &parent, 4), 1);
    EXPECT_EQ(scene->parentWidget(), &parent);
    // Right and bottom are inclusive: 300 - 1 + 1 = 300 wide and 200 - 2 + 1 = 199 high.
    EXPECT_EQ(scene->geometry(), QRect(1, 2, 300, 199));
    EXPECT_EQ(scene->windowTitle(), QString("Side"));
    EXPECT_FALSE(scene->isHidden());
    scene->MoveWindow(&rc);
    EXPECT_EQ(scene->geometry(), QRect(1, 2, 300, 199));
    scene->MoveWindow(0, 0, 50, 50); // does nothing
    EXPECT_EQ(scene->geometry(), QRect(1, 2, 300, 199));
}

// ---------------------------------------------------------------------------

using VerticalSceneCTest = SceneFixture;

// In this variant the upper edge meets the ground at the far end, so its top is 0.
double ViewAngleC(const CZBQTVerticalSceneC::Model& m)
{
    return ViewAngle(m.dCameraHeight, m.dNear, m.dNear + m.dZone, 0);
}

// Both the near end and the camera height are 7, so the lower edge stands at 45 degrees. Adding
// 17.46 gives 7 * tan(62.46 degrees) = 13.42 for the far end, a zone of 6.42. Unlike the other
// scene, this one reports nothing on its first layout.
TEST_F(VerticalSceneCTest, StartModelAndOperationsItIgnores)
{
    CZBQTVerticalSceneC scene(&m_sink);
    const auto& m = scene.GetModel();
    EXPECT_NEAR(m.dZone, 6.42, 0.01);
    EXPECT_NEAR(ViewAngleC(m), 17.46, 1e-6);
    Show(scene);
    EXPECT_TRUE(m_sink.calls.empty());
    scene.SetObjectDW(20, 10);
    scene.SetRes(1, 2);
    EXPECT_TRUE(m_sink.calls.empty());
    EXPECT_DOUBLE_EQ(m.dNear, 7);
    EXPECT_NEAR(m.dZone, 6.42, 0.01);
}

// Uses the same chart mapping as the other scene: height 7 is y 380 - 252 = 128. The zone has no
// fixed far point, so its x is computed from the model.
TEST_F(VerticalSceneCTest, LayoutAndKnobRanges)
{
    CZBQTVerticalSceneC scene(&m_sink);
    Show(scene);
    const auto& m = scene.GetModel();
    using S = CZBQTVerticalSceneC;
    // Camera at 7 of 10: c = 108, point (40, 128); near end 7 of 30 -> x 161.33.
    const double d = 7.0 / 30 * 520, xf = 40 + (7 + m.dZone) / 30 * 520;
    const struct {
        int line;
        QLineF expected;
        const char* name;
    } lines[] = {
        {S::kPoleAbove, {40, 20, 40, 128}, "pole above"},
        {S::kPoleBelow, {40, 128, 40, 380}, "pole below"},
        {S::kGroundBefore, {40, 380, 40 + d, 380}, "ground before"},
        {S::kGroundAfter, {xf, 380, 560, 380}, "ground after"},
        {S::kAxisLine, {40 + 10.0 / 30 * 520, 380, 40, 128}, "axis"},
        {S::kFarRay, {xf, 380, 40, 128}, "far ray"},
        {S::kNearRay, {40, 128, 40 + d, 380}, "near ray"},
        {S::kLevelLine, {40, 128, 560, 128}, "level"},
    };
    for (const auto& l : lines)
        ExpectLine(scene.LineItem(l.line), l.expected, l.name);
    EXPECT_EQ(scene.LineItem(S::kLevelLine)->pen().style(), Qt::DashLine);
    EXPECT_EQ(scene.LineItem(S::kGroundZone)->pen().color(), QColor(Qt::white));
    ExpectPos(scene.TextItem(S::kTextAngle), {50, 133}, "angle text");
    EXPECT_EQ(scene.TextItem(S::kTextAngle)->toPlainText(), QString::fromUtf8("17.5\u00b0"));
    EXPECT_EQ(scene.TextItem(S::kTextAngle)->defaultTextColor(), QColor(218, 75, 7));

    // Knob 2 stops where the far end reaches the end of the axis, knob 3 where
    // the near end reaches the pole.
    scene.OnSliderValueChanged(2, scene.Knob(2)->Range().dMax);
    EXPECT_NEAR(m.dNear + m.dZone, 30, 1e-9);
    scene.OnSliderValueChanged(3, scene.Knob(3)->Range().dMin);
    EXPECT_NEAR(m.dNear, 0, 1e-9);
    EXPECT_DOUBLE_EQ(scene.Knob(2)->Range().dMin, 40);
    EXPECT_DOUBLE_EQ(scene.Knob(3)->Range().dMax, 560);
}

// The fixed angle has to hold after a move of camera, near end or far end. Here the far end,
// number 0, is the last distance reported, where the other scene ends with the near end.
TEST_F(VerticalSceneCTest, KnobsAndParametersKeepTheAngle)
{
    struct Case {
        int id;
        double value;
    };
    for (const Case& c : {Case{1, 100}, Case{1, 300}, Case{2, 100}, Case{3, 400}}) {
        CZBQTVerticalSceneC scene(&m_sink);
        Show(scene);
        m_sink.calls.clear();
        scene.OnSliderValueChanged(c.id, c.value);
        const auto& m = scene.GetModel();
        EXPECT_NEAR(ViewAngleC(m), 17.46, 1e-6) << c.id << " " << c.value;
        const auto distances = m_sink.Of(Call::Distance);
        ASSERT_FALSE(distances.empty());
        EXPECT_EQ(distances.back().a, 0);
        EXPECT_NEAR(distances.back().b, m.dNear + m.dZone, 1e-9);
        if (c.id == 1) {
            ASSERT_EQ(m_sink.Of(Call::Tilt).size(), 1u);
            // This variant sends -1 as the first value of the tilt report, so a receiver must not
            // read it as a computed tilt.
            EXPECT_EQ(m_sink.Of(Call::Tilt)[0].a, -1);
            EXPECT_NEAR(m.dCameraHeight, (380 - c.value) / 36, 1e-9);
        } else {
            ASSERT_EQ(distances.size(), 2u);
            EXPECT_DOUBLE_EQ(distances[0].b, m.dNear);
        }
        if (c.id == 3) {
            EXPECT_NEAR(m.dNear + m.dZone, (c.value - 40) / 520 * 30, 1e-9);
        }
    }
    CZBQTVerticalSceneC scene(&m_sink);
    Show(scene);
    // Arguments are the angle, the ground distance of the axis line and the camera height: 6 of 10
    // puts the camera at y 380 - 216 = 164, the same as 20 + 0.4 * 360.
    scene.SetParam(20, 5, 6);
    const auto& m = scene.GetModel();
    EXPECT_DOUBLE_EQ(m.dCameraHeight, 6);
    EXPECT_DOUBLE_EQ(m.dVerticalAngle, 20);
    EXPECT_NEAR(ViewAngleC(m), 20, 1e-6);
    ExpectLine(scene.LineItem(CZBQTVerticalSceneC::kAxisLine),
               {40 + 5.0 / 30 * 520, 380, 40, 20 + 0.4 * 360}, "axis");
    // The range boxes change the scale only.
    scene.OnClicked(20);
    EXPECT_DOUBLE_EQ(m.dCameraHeight, 6);
    EXPECT_DOUBLE_EQ(m.dHeightRange, 20);
    scene.OnClicked1(9000);
    EXPECT_DOUBLE_EQ(m.dDistanceRange, 9000);
    EXPECT_DOUBLE_EQ(m.dNear, 7);
}

TEST_F(VerticalSceneCTest, SkinAndPaintedDiagram)
{
    CZBQTVerticalSceneC scene(&m_sink);
    ImageVericalStyle style = Skin();
    EXPECT_EQ(scene.SetSkin(&style), 1);
    // A wider limit than the other scene's 999.
    EXPECT_EQ(scene.DistanceRangeBox()->maximum(), 9999);
    EXPECT_EQ(scene.Knob(1)->NormalPicture().size(), QSize(18, 45));
    EXPECT_EQ(scene.Knob(3)->PressedPicture().size(), QSize(45, 18));
    Show(scene);
    const QImage image = scene.View()->viewport()->grab().toImage();
    auto at = [&](QPointF p) { return image.pixelColor(scene.View()->mapFromScene(p)); };
    EXPECT_EQ(at({590, 30}), QColor(157, 164, 174));
    const double xNear = 40 + 7.0 / 30 * 520, xFar = 40 + (7 + scene.GetModel().dZone) / 30 * 520;
    // Halfway between the two ends and 5 px above the ground line, so the sample hits the filled
    // view and neither of its edge lines.
    EXPECT_EQ(at({(xNear + xFar) / 2, 375}), QColor(252, 236, 35));
}

// Knobs 1, 4 and 5 share the vertical pictures, 2 and 3 the horizontal ones. An empty name leaves
// just that one state without a picture. The scene is not shown, so the skin must load without a
// layout.
TEST_F(VerticalSceneTest, SkinLoadsKnobsFiguresAndCamera)
{
    CZBQTVerticalScene scene(&m_sink);
    ImageVericalStyle style = Skin();
    style.strImage[1].clear(); // no focused picture for the vertical knobs
    scene.SetSkin(&style);
    for (int id : {1, 4, 5}) {
        EXPECT_EQ(scene.Knob(id)->NormalPicture().size(), QSize(18, 45)) << id;
        EXPECT_EQ(scene.Knob(id)->PressedPicture().size(), QSize(18, 45)) << id;
        EXPECT_TRUE(scene.Knob(id)->FocusedPicture().isNull()) << id;
    }
    for (int id : {2, 3})
        EXPECT_EQ(scene.Knob(id)->FocusedPicture().size(), QSize(45, 18)) << id;
    // Picture() is the picture as loaded, 238 px high, and not the scaled one that pixmap() shows
    // after a layout.
    EXPECT_EQ(scene.NearFigure()->Picture().size(), QSize(40, 238));
    EXPECT_EQ(scene.Camera()->pixmap().size(), QSize(70, 16));
    EXPECT_EQ(scene.Label(0)->toPlainText(), "Height");
    EXPECT_EQ(scene.Label(2)->toPlainText(), "Side view");
}

} // namespace
