// The simulation scene: the figure scaled to a fraction of the height,
// bottom-aligned and centred on the sky-blue background, and fractions that
// give nothing to draw or far too much.
#include "ui/video/CZBQTSimulationScene.h"

#include <cmath>
#include <limits>
#include <memory>

#include <QImage>

#include <gtest/gtest.h>

#include "SkinFixture.h"
#include "UiTestApp.h"

namespace {

const QColor kSky(157, 194, 255);

// A scene of 200 x 300 with two pictures loaded, of which only the second, 40 x 80, is drawn. The
// odd colours tell them apart in a grab.
class SimulationSceneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KavroTest::uiTestApp();
        m_skin.Plain("kept.png", 10, 10, Qt::red);
        m_skin.Plain("figure.png", 40, 80, Qt::darkGreen);
        m_pScene = std::make_unique<CZBQTSimulationScene>();
        m_pScene->resize(200, 300);
        ImageSimulationlStyle style;
        style.strImage[0] = L"kept.png";
        style.strImage[1] = L"figure.png";
        // A fatal failure in SetUp makes the test body be skipped, so no test runs on a scene
        // without pictures.
        ASSERT_EQ(m_pScene->SetSkin(&style), 1);
    }
    KavroTest::SkinFolder m_skin;
    std::unique_ptr<CZBQTSimulationScene> m_pScene;
};

// The third fraction sizes the figure: 0.5 * 300 gives 150 px of height, the 40:80 picture a width
// of 75, and (200 - 75) / 2 a left edge of 62 after dropping the half. The samples stay a pixel or
// more off the edges.
TEST_F(SimulationSceneTest, FigureIsScaledBottomAlignedAndCentred)
{
    EXPECT_DOUBLE_EQ(m_pScene->Scale(2), 0.538);
    m_pScene->ChangeScale(1, 1, 0.5, 1);
    EXPECT_EQ(m_pScene->FigureRect(), QRect(62, 150, 75, 150));
    const QImage image = m_pScene->grab().toImage();
    EXPECT_EQ(image.pixelColor(100, 299), QColor(Qt::darkGreen));
    EXPECT_EQ(image.pixelColor(100, 151), QColor(Qt::darkGreen));
    EXPECT_EQ(image.pixelColor(100, 148), kSky);
    EXPECT_EQ(image.pixelColor(60, 299), kSky);
    EXPECT_EQ(image.pixelColor(139, 299), kSky);
    // The kept picture is not drawn.
    EXPECT_FALSE(m_pScene->Image(0).isNull());
    EXPECT_EQ(image.pixelColor(5, 5), kSky);
}

TEST_F(SimulationSceneTest, FractionsWithoutAPictureToDrawOrBeyondTheWidget)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        // Goes in as the third fraction; the others are 0 in this test.
        double c;
        int nHeight; // 0: nothing drawn
    };
    // A figure is held to four widget heights.
    const Case cases[] = {{0, 0},    {-1, 0},  {nan, 0},    {0.001, 0},
                          {0.1, 30}, {2, 600}, {1e9, 1200}, {inf, 1200}};
    for (const Case& c : cases) {
        m_pScene->ChangeScale(0, 0, c.c, 0);
        EXPECT_EQ(m_pScene->FigureRect().height(), c.nHeight) << c.c;
        if (c.nHeight) {
            // QRect::bottom() is top + height - 1, so 299 is the last row of 300. Figures taller
            // than the widget therefore run out at the top.
            EXPECT_EQ(m_pScene->FigureRect().bottom(), 299) << c.c;
        }
        const QImage image = m_pScene->grab().toImage();
        EXPECT_EQ(image.pixelColor(100, 299), c.nHeight ? QColor(Qt::darkGreen) : kSky) << c.c;
    }
}

TEST_F(SimulationSceneTest, SkinAndWindowOperations)
{
    // The cast passes through the interface before void*, because a base class may sit at another
    // address than the whole object.
    EXPECT_EQ(m_pScene->qt_metacast("CZBSimulationScene"),
              static_cast<void*>(static_cast<CZBSimulationScene*>(m_pScene.get())));
    EXPECT_EQ(m_pScene->SetSkin(nullptr), 0);
    // Empty names keep what was loaded.
    ImageSimulationlStyle empty;
    EXPECT_EQ(m_pScene->SetSkin(&empty), 1);
    EXPECT_EQ(m_pScene->Image(1).size(), QSize(40, 80));

    QWidget parent;
    // Right and bottom count as inside the rectangle, which makes it 100 x 50. The overload with
    // four numbers takes width and height as given.
    RECT rc{0, 0, 99, 49};
    EXPECT_EQ(m_pScene->Create(L"sim", WS_VISIBLE, rc, &parent, 1), 1);
    EXPECT_EQ(m_pScene->geometry(), QRect(0, 0, 100, 50));
    EXPECT_EQ(m_pScene->windowTitle(), QString("sim"));
    // isHidden() rather than isVisible(): the parent is not shown, so the scene could not be
    // visible yet.
    EXPECT_FALSE(m_pScene->isHidden());
    m_pScene->MoveWindow(1, 2, 30, 40);
    EXPECT_EQ(m_pScene->geometry(), QRect(1, 2, 30, 40));
    m_pScene->MoveWindow(&rc);
    EXPECT_EQ(m_pScene->geometry(), QRect(0, 0, 100, 50));
    // The parent is destroyed at the end of this body and would delete its child, which m_pScene
    // owns and deletes as well.
    m_pScene->setParent(nullptr);
}

} // namespace
