// The focus-value curve and the animated picture.
#include "ui/video/CZBQTVideoInFocus.h"

#include <QImage>
#include <QMovie>

#include <gtest/gtest.h>

#include "common/TestMedia.h"
#include "UiTestApp.h"
#include "ui/ZBSkinValue.h"
#include "ui/ZBUI.h"
#include "ui/video/CZBQTPictureEx.h"

namespace {

// Counts exact matches only, so a pixel blended with its neighbour is not counted. Zero means that
// nothing was painted in the pure colour.
int CountPixels(const QImage& image, const QColor& color)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == color)
                ++n;
    return n;
}

TEST(VideoInFocusTest, LiveModeKeepsChangesAndCapsThePoints)
{
    KavroTest::uiTestApp();
    CZBQTVideoInFocus curve;
    curve.SetMode(1);
    // The second 5 is accepted with 1 but not stored, as it repeats the last point: 5, 5, 7 leaves
    // {5, 7}, with the peak 7 at index 1.
    for (int v : {5, 5, 7})
        EXPECT_EQ(curve.AddPointY(v), 1);
    EXPECT_EQ(curve.Points(), (std::vector<int>{5, 7}));
    EXPECT_EQ(curve.Largest(), 7);
    EXPECT_EQ(curve.LargestIndex(), 1);
    // The values must alternate. A constant would be dropped as a repeat, the size would stop
    // growing and the loop would not end.
    for (int i = 0; curve.Points().size() < 1001; ++i)
        curve.AddPointY(i % 2 ? 3 : 4);
    // 100 differs from the last point, so only the cap of 1001 points can be what refuses it.
    EXPECT_EQ(curve.AddPointY(100), 0);
    EXPECT_EQ(curve.Points().size(), 1001u);

    curve.SetMode(2);
    EXPECT_EQ(curve.AddPointY(6), 1); // only the red line moves
    EXPECT_EQ(curve.CurrentValue(), 6);
    EXPECT_EQ(curve.Points().size(), 1001u);
    // Mode 0 resets the peak value but keeps the points. Clearing then drops the points and leaves
    // the peak's index at 1.
    curve.SetMode(0);
    EXPECT_EQ(curve.Largest(), 0);
    EXPECT_EQ(curve.Points().size(), 1001u);
    curve.ClearPointY();
    EXPECT_TRUE(curve.Points().empty());
    EXPECT_EQ(curve.LargestIndex(), 1);

    curve.SetString(L"caption", 0);
    curve.SetString(L"message", 1);
    EXPECT_EQ(curve.Caption(), "caption");
    EXPECT_EQ(curve.Message(), "message");
}

TEST(VideoInFocusTest, CurveStaysInsideAndNeedsAPositivePeak)
{
    KavroTest::uiTestApp();
    CZBQTVideoInFocus curve;
    // Create takes the right and bottom edges as inclusive, so 199 and 149 give 200 x 150. The
    // widget stays hidden, which is why the drawing is checked through grab().
    curve.Create(L"focus", 0, RECT{0, 0, 199, 149}, nullptr, 0);
    EXPECT_EQ(curve.size(), QSize(200, 150));
    EXPECT_FALSE(curve.isVisible());
    curve.SetMode(1);
    for (int v : {0, -3, -1})
        curve.AddPointY(v);
    EXPECT_EQ(CountPixels(curve.grab().toImage(), Qt::green), 0);
    curve.SetMode(2);
    EXPECT_EQ(CountPixels(curve.grab().toImage(), Qt::red), 0);

    curve.ClearPointY();
    curve.SetMode(1);
    // Alternating values keep all 150 points, with a peak of 100.
    for (int i = 0; i < 150; ++i)
        curve.AddPointY(i % 2 ? 100 : 20);
    const QImage live = curve.grab().toImage();
    EXPECT_GT(CountPixels(live, Qt::green), 0);
    // The peak reaches the top of the curve area: 50 px below the widget's top.
    for (int y = 0; y < 49; ++y)
        for (int x = 0; x < live.width(); ++x)
            ASSERT_NE(live.pixelColor(x, y), QColor(Qt::green)) << x << "," << y;
    curve.SetMode(2);
    curve.AddPointY(50);
    const QImage review = curve.grab().toImage();
    EXPECT_EQ(review.pixelColor(100, 10), QColor(Qt::darkGray));
    // With a peak of 100, the value 50 lies halfway up the 100 px curve area: row 149 - 50 = 99.
    EXPECT_EQ(review.pixelColor(0, 149 - 50 * 100 / 100), QColor(Qt::red));
}

TEST(PictureExTest, PlaysAGifFromTheSkinFolder)
{
    KavroTest::uiTestApp();
    const std::string path = KavroTest::makeMedia(
        "focus_anim.gif",
        {"-f", "lavfi", "-i", "testsrc=size=32x24:rate=10:duration=1", "-f", "gif"});
    ASSERT_FALSE(path.empty());
    // The skin folder outlives the test, so the old one is put back at the end.
    const QString oldSkin = GetSkinDirectory();
    SetSkinDirectory(QStringToWide(QString::fromStdString(KavroTest::mediaDir()) + "/").c_str());

    CZBQTPictureEx picture(nullptr);
    picture.Create(L"", 0, RECT{0, 0, 39, 29}, nullptr, 0);
    EXPECT_EQ(picture.geometry(), QRect(0, 0, 40, 30));
    picture.MoveWindow(5, 5, 10, 10); // not offered: unchanged
    EXPECT_EQ(picture.geometry(), QRect(0, 0, 40, 30));
    EXPECT_EQ(picture.Load(L"focus_anim.gif", 0), 1);
    QMovie* pMovie = picture.Movie();
    EXPECT_EQ(pMovie->fileName(), QString::fromStdString(path));
    EXPECT_TRUE(pMovie->isValid());
    EXPECT_EQ(pMovie->frameCount(), 10);
    // The movie must get past frame 0 first, otherwise the check for frame 0 after hiding and
    // showing would not prove a restart.
    EXPECT_TRUE(KavroTest::waitFor([&] { return pMovie->currentFrameNumber() > 0; }));
    picture.ShowWindow(0);
    EXPECT_EQ(pMovie->state(), QMovie::NotRunning);
    picture.ShowWindow(1);
    EXPECT_EQ(pMovie->state(), QMovie::Running);
    EXPECT_EQ(pMovie->currentFrameNumber(), 0);
    // Unlike in Create, right and bottom are exclusive here: 41 - 1 = 40 wide and 32 - 2 = 30
    // high.
    RECT rc{1, 2, 41, 32};
    picture.MoveWindow(&rc);
    EXPECT_EQ(picture.geometry(), QRect(1, 2, 40, 30));
    SetSkinDirectory(QStringToWide(oldSkin).c_str());
}

TEST(VideoInFocusTest, FactoriesMakeTheWidgets)
{
    KavroTest::uiTestApp();
    CZBVideoInFocus* pCurve = CreateZBVideoInFocus();
    ASSERT_NE(pCurve, nullptr);
    EXPECT_EQ(pCurve->SetSkin(nullptr), 1);
    DestroyZBVideoInFocus(pCurve);
    CZBPictureEx* pPicture = CreateZBPictureEx(nullptr);
    ASSERT_NE(pPicture, nullptr);
    EXPECT_EQ(pPicture->SetSkin(), 0);
    DestroyZBPictureEx(pPicture);
}

} // namespace
