// The horizontal field-of-view scene: widths and distances from the angle and
// the distances, the drawn fan's geometry, the marker's reading, dragging it
// and keeping its reading across a new width, and the diagram as painted.
#include "ui/video/CZBQTHorizontalScene.h"

#include <cmath>
#include <memory>

#include <QImage>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include "SkinFixture.h"
#include "UiTestApp.h"

namespace {

constexpr double kPi = 3.1415926535;

// Width seen per unit of slant distance. For 23.149 degrees it is about 0.4096, so the near slant
// of 9.8995 gives a width of about 4.055.
double WidthFactor(double dAngle)
{
    return 2 * std::tan(dAngle * kPi / 180 / 2);
}

// Delivers the event synchronously, so the scene's state can be checked as soon as this returns. A
// move names no button as its cause, and a release reports none as still held.
void SendMouse(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButton button = Qt::LeftButton)
{
    // Moves carry the held button: without tracking, a move with no button never arrives.
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent e(type, pos, w->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : button,
                  held, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

// A one-pixel antialiased line at a whole coordinate shares two pixel columns.
bool Whitish(const QColor& c)
{
    return c.red() > 160 && c.green() > 160 && c.blue() > 165;
}

// Asks for red to lead by more than 40 rather than for an exact colour, since antialiasing blends
// the line with what lies behind it.
bool Reddish(const QColor& c)
{
    return c.red() > c.green() + 40 && c.red() > c.blue() + 40;
}

class HorizontalSceneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application object has to exist before the first widget, which is why the scene is
        // created here and not as a plain member.
        KavroTest::uiTestApp();
        m_pScene = std::make_unique<CZBQTHorizontalScene>();
        m_pScene->resize(480, 200);
    }
    // Painting computes the marker's reading and the drag limits.
    QImage Paint() { return m_pScene->grab().toImage(); }

    std::unique_ptr<CZBQTHorizontalScene> m_pScene;
};

TEST_F(HorizontalSceneTest, StartModel)
{
    EXPECT_DOUBLE_EQ(m_pScene->CameraHeight(), 7.0);
    EXPECT_DOUBLE_EQ(m_pScene->Angle(), 23.149);
    // Slants follow from the camera height of 7 and the ground distances 7 and 13.4: 49 + 49 = 98,
    // and 179.56 + 49 = 228.56.
    EXPECT_NEAR(m_pScene->NearSlant(), std::sqrt(98.0), 1e-9);
    EXPECT_NEAR(m_pScene->FarSlant(), std::sqrt(228.56), 1e-9);
    EXPECT_NEAR(m_pScene->NearWidth(), 4.0550, 1e-4);
    EXPECT_NEAR(m_pScene->FarWidth(), 6.1926, 1e-4);
    EXPECT_DOUBLE_EQ(m_pScene->MarkerX(), 300.0);
    // The reading stays 0 until the first paint computes it, although the marker already has a
    // place.
    EXPECT_DOUBLE_EQ(m_pScene->MarkerWidth(), 0);
}

TEST_F(HorizontalSceneTest, AngleAndDistanceChanges)
{
    struct Case {
        const char* name;
        double A, d1, d2, h;
        bool bAngleOnly;
        double angle, height, nearGround, farGround;
    };
    // In ChangeDis -1 means keep the current value, while 0 is a real distance, as the last row
    // shows. The last four columns are the state expected afterwards. Where bAngleOnly is set, the
    // distance and height columns are not passed on.
    const Case cases[] = {
        {"nothing", -1, -1, -1, -1, false, 23.149, 7, 7, 13.4},
        {"angle", 30, 0, 0, 0, true, 30, 7, 7, 13.4},
        {"angle by ChangeDis", 30, -1, -1, -1, false, 30, 7, 7, 13.4},
        {"near", -1, 5, -1, -1, false, 23.149, 7, 5, 13.4},
        {"far", -1, -1, 20, -1, false, 23.149, 7, 7, 20},
        // A new height keeps both ground distances.
        {"height", -1, -1, -1, 10, false, 23.149, 10, 7, 13.4},
        {"height then distances", 40, 3, 4, 2, false, 40, 2, 3, 4},
        {"ground level", -1, 0, 0, -1, false, 23.149, 7, 0, 0},
    };
    for (const Case& c : cases) {
        // A new scene for each row keeps one row's changes from leaking into the next.
        CZBQTHorizontalScene scene;
        if (c.bAngleOnly)
            scene.ChangeAngle(c.A);
        else
            scene.ChangeDis(c.A, c.d1, c.d2, c.h, 1);
        const double s1 = std::sqrt(c.nearGround * c.nearGround + c.height * c.height);
        const double s2 = std::sqrt(c.farGround * c.farGround + c.height * c.height);
        EXPECT_DOUBLE_EQ(scene.Angle(), c.angle) << c.name;
        EXPECT_DOUBLE_EQ(scene.CameraHeight(), c.height) << c.name;
        EXPECT_NEAR(scene.NearSlant(), s1, 1e-9) << c.name;
        EXPECT_NEAR(scene.FarSlant(), s2, 1e-9) << c.name;
        EXPECT_NEAR(scene.NearWidth(), WidthFactor(c.angle) * s1, 1e-9) << c.name;
        EXPECT_NEAR(scene.FarWidth(), WidthFactor(c.angle) * s2, 1e-9) << c.name;
    }
}

TEST_F(HorizontalSceneTest, FanGeometryFollowsTheWidgetSize)
{
    struct Case {
        int w, h;
        double cameraY, middleX, farX;
    };
    // The fan runs from 40 pixels inside the left edge to 40 inside the right, with the near line
    // halfway. For 481 x 201 that gives a far edge at 441 and a middle at 240.5, while the
    // camera's height is halved in whole pixels to 100. At width 80 the fan has no length left.
    const Case cases[] = {
        {480, 200, 100, 240, 440}, {481, 201, 100, 240.5, 441}, {80, 50, 25, 40, 40}};
    for (const Case& c : cases) {
        const auto g = CZBQTHorizontalScene::GeometryFor(c.w, c.h);
        EXPECT_DOUBLE_EQ(g.dCameraX, 40);
        EXPECT_DOUBLE_EQ(g.dCameraY, c.cameraY);
        EXPECT_DOUBLE_EQ(g.dMiddleX, c.middleX);
        EXPECT_DOUBLE_EQ(g.dFarX, c.farX);
        // The drawn slope is a fixed 12.5 degrees to each side and does not follow the scene's
        // view angle.
        EXPECT_NEAR(g.dSlope, std::tan(12.5 * kPi / 180), 1e-12);
    }
}

TEST_F(HorizontalSceneTest, PaintingDrawsTheFanAndReadsTheMarker)
{
    const QImage image = Paint();
    EXPECT_EQ(image.pixelColor(5, 5), QColor(141, 149, 160));
    // Both sample points lie well inside their shapes. At x = 180 the fan reaches about 31 pixels
    // from its axis at y = 100, and the sample is 12 away from it.
    EXPECT_EQ(image.pixelColor(180, 112), QColor(127, 133, 143)); // near triangle
    EXPECT_EQ(image.pixelColor(400, 130), QColor(75, 79, 87));    // far part
    EXPECT_TRUE(Whitish(image.pixelColor(300, 60)));              // marker line
    // The marker at 300 lies 60 of 200 pixels beyond the near line.
    const double dShare = 0.3;
    EXPECT_NEAR(m_pScene->MarkerWidth(),
                (m_pScene->FarWidth() - m_pScene->NearWidth()) * dShare + m_pScene->NearWidth(),
                1e-9);
    const double dSlant =
        (m_pScene->FarSlant() - m_pScene->NearSlant()) * dShare + m_pScene->NearSlant();
    EXPECT_NEAR(m_pScene->MarkerSlant(), dSlant, 1e-9);
    // The ground distance comes back from the slant by removing the camera height, 7 squared being
    // 49. A slant of about 11.465 gives roughly 9.08.
    EXPECT_NEAR(m_pScene->MarkerGroundDistance(), std::sqrt(dSlant * dSlant - 49), 1e-9);
    // Pixels from the near line at 240 to the far edge at 440.
    EXPECT_DOUBLE_EQ(m_pScene->HalfSpan(), 200);
}

TEST_F(HorizontalSceneTest, PressNearTheHandleStartsADrag)
{
    Paint();
    struct Case {
        double dx, dy;
        Qt::MouseButton button;
        bool bDrag;
    };
    // The handle's grab area is centred on x = 300, 25 pixels above the bottom edge. It reaches
    // less than 23 pixels sideways and less than 10 up or down, so the limits themselves miss.
    const Case cases[] = {{22, 0, Qt::LeftButton, true},   {-22.9, 0, Qt::LeftButton, true},
                          {23, 0, Qt::LeftButton, false},  {0, 9, Qt::LeftButton, true},
                          {0, -10, Qt::LeftButton, false}, {0, 0, Qt::RightButton, false}};
    for (const Case& c : cases) {
        SendMouse(m_pScene.get(), QEvent::MouseButtonPress, {300 + c.dx, 175 + c.dy}, c.button);
        EXPECT_EQ(m_pScene->IsDragging(), c.bDrag) << c.dx << "," << c.dy;
        // Releasing after each row ends the drag, so the next press starts from a clean state.
        SendMouse(m_pScene.get(), QEvent::MouseButtonRelease, {300 + c.dx, 175 + c.dy}, c.button);
        EXPECT_FALSE(m_pScene->IsDragging());
    }
}

TEST_F(HorizontalSceneTest, DragMovesTheMarkerBetweenTheNearLineAndTheFarEdge)
{
    Paint();
    SendMouse(m_pScene.get(), QEvent::MouseButtonPress, {300, 175});
    ASSERT_TRUE(m_pScene->IsDragging());
    // One pixel outside the range of 240 to 440 on either side. Such moves are dropped and not
    // clamped, so the marker stays at 300 instead of jumping to an end.
    for (double x : {441.0, 239.0})
        SendMouse(m_pScene.get(), QEvent::MouseMove, {x, 100});
    EXPECT_DOUBLE_EQ(m_pScene->MarkerX(), 300);
    SendMouse(m_pScene.get(), QEvent::MouseMove, {440, 100});
    EXPECT_DOUBLE_EQ(m_pScene->MarkerX(), 440);
    const QImage dragging = Paint();
    EXPECT_TRUE(Reddish(dragging.pixelColor(440, 60)));
    EXPECT_NEAR(m_pScene->MarkerWidth(), m_pScene->FarWidth(), 1e-9);
    SendMouse(m_pScene.get(), QEvent::MouseButtonRelease, {440, 100});
    // This move still carries a held left button, so it is the release that stops the marker from
    // following.
    SendMouse(m_pScene.get(), QEvent::MouseMove, {300, 100});
    EXPECT_DOUBLE_EQ(m_pScene->MarkerX(), 440);
}

TEST_F(HorizontalSceneTest, NoDragMovesTheMarkerBeforeTheFirstPaint)
{
    SendMouse(m_pScene.get(), QEvent::MouseButtonPress, {300, 175});
    // 320 would lie within the fan, but the drag limits are set by painting and nothing has been
    // painted yet.
    SendMouse(m_pScene.get(), QEvent::MouseMove, {320, 100});
    EXPECT_DOUBLE_EQ(m_pScene->MarkerX(), 300);
}

TEST_F(HorizontalSceneTest, NewWidthKeepsTheMarkersReading)
{
    m_pScene->MoveWindow(0, 0, 680, 200);
    EXPECT_DOUBLE_EQ(m_pScene->MarkerX(), 300); // nothing read yet
    m_pScene->MoveWindow(0, 0, 480, 200);
    // Painting produces the reading that the next width change must preserve: 0.3 of the way from
    // the near line to the far edge.
    Paint();
    const double dWidth = m_pScene->MarkerWidth();
    // Right and bottom are inclusive here: 689 - 10 + 1 = 680.
    RECT rc{10, 10, 689, 209}; // 680 x 200
    m_pScene->MoveWindow(&rc);
    EXPECT_EQ(m_pScene->geometry(), QRect(10, 10, 680, 200));
    // At width 680 the near line is at 40 + 300 = 340 and the far edge at 640, so a share of 0.3
    // puts the marker at 430.
    EXPECT_DOUBLE_EQ(m_pScene->MarkerX(), 40 + 300 + 0.3 * 300);
    Paint();
    EXPECT_NEAR(m_pScene->MarkerWidth(), dWidth, 1e-9);
}

TEST_F(HorizontalSceneTest, DegenerateInputsGiveFiniteReadings)
{
    // A fan without length: the marker reads the near values.
    m_pScene->resize(80, 200);
    // At this width the near line and the far edge both fall on 40, which leaves a span of zero to
    // divide the marker's distance by.
    Paint();
    EXPECT_DOUBLE_EQ(m_pScene->MarkerWidth(), m_pScene->NearWidth());
    EXPECT_DOUBLE_EQ(m_pScene->MarkerSlant(), m_pScene->NearSlant());

    // Equal widths at both ends: a new width puts the marker on the near line.
    m_pScene->resize(480, 200);
    // Equal ground distances give equal widths, so the marker's share can't be worked out from its
    // width any more.
    m_pScene->ChangeDis(-1, 10, 10, -1, 1);
    Paint();
    m_pScene->MoveWindow(0, 0, 680, 200);
    EXPECT_DOUBLE_EQ(m_pScene->MarkerX(), 340);
    Paint();
    EXPECT_TRUE(std::isfinite(m_pScene->MarkerWidth()));

    // Raising the camera over a zone at its foot keeps the ground distances at 0
    // (the slants grow with it), so the marker reads 0 and not a missing number.
    CZBQTHorizontalScene scene;
    scene.resize(480, 200);
    scene.ChangeDis(-1, 0, 0, -1, 1);
    scene.ChangeDis(-1, -1, -1, 9, 1);
    scene.grab();
    EXPECT_DOUBLE_EQ(scene.MarkerGroundDistance(), 0);
    EXPECT_DOUBLE_EQ(scene.NearWidth(), WidthFactor(23.149) * 9);
    EXPECT_DOUBLE_EQ(scene.FarWidth(), WidthFactor(23.149) * 9);
}

TEST_F(HorizontalSceneTest, CreateAndSkin)
{
    QWidget parent;
    RECT rc{5, 6, 104, 55};
    // The edges are inclusive, which makes the widget 100 x 50. Visibility follows WS_VISIBLE, so
    // the second call with style 0 hides the same widget.
    EXPECT_EQ(m_pScene->Create(L"Sc\u00e8ne", WS_VISIBLE, rc, &parent, 3), 1);
    EXPECT_EQ(m_pScene->parentWidget(), &parent);
    EXPECT_EQ(m_pScene->windowTitle(), QString::fromUtf8("Sc\u00e8ne"));
    EXPECT_EQ(m_pScene->geometry(), QRect(5, 6, 100, 50));
    EXPECT_FALSE(m_pScene->isHidden());
    m_pScene->Create(L"", 0, rc, &parent, 3);
    EXPECT_TRUE(m_pScene->isHidden());

    // Asking by the interface's name has to return the address of that base part, which may differ
    // from the widget's own; hence the cast before comparing as void pointers.
    EXPECT_EQ(m_pScene->qt_metacast("CZBHorizontalScene"),
              static_cast<void*>(static_cast<CZBHorizontalScene*>(m_pScene.get())));
    EXPECT_EQ(m_pScene->qt_metacast("CZBQTHorizontalScene"), static_cast<void*>(m_pScene.get()));

    EXPECT_EQ(m_pScene->SetSkin(nullptr), 0);
    KavroTest::SkinFolder skin;
    skin.Plain("cam.png", 70, 24, Qt::green);
    skin.Plain("handle.png", 45, 18, Qt::blue);
    skin.Plain("handle_drag.png", 45, 18, Qt::magenta);
    ImageHorizontalStyle style;
    // Slot 0 is the camera, 1 the handle at rest and 2 the handle while it is dragged.
    style.strImage[0] = L"cam.png";
    style.strImage[1] = L"handle.png";
    style.strImage[2] = L"handle_drag.png";
    EXPECT_EQ(m_pScene->SetSkin(&style), 1);
    // The scene must leave the local parent before the test ends. A QWidget deletes its children,
    // and the unique_ptr would then delete the scene a second time.
    m_pScene->setParent(nullptr);
    m_pScene->resize(480, 200);
    QImage image = Paint();
    // The 70 x 24 camera image is centred on (40, 100), so its corner is at (5, 88); the sample is
    // taken 2 pixels further in.
    EXPECT_EQ(image.pixelColor(40 - 35 + 2, 100 - 12 + 2), QColor(Qt::green));
    EXPECT_EQ(image.pixelColor(300 - 22 + 2, 200 - 25 + 2), QColor(Qt::blue));
    // The press at y = 180 is 5 pixels from the grab centre at 175, so it starts a drag and the
    // next paint uses the drag image.
    SendMouse(m_pScene.get(), QEvent::MouseButtonPress, {300, 180});
    image = Paint();
    EXPECT_EQ(image.pixelColor(300 - 22 + 2, 200 - 25 + 2), QColor(Qt::magenta));
}

} // namespace
