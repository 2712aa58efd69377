// The progress bar: placement, value and range, the skin's style sheet and
// what SetSkin answers.
#include "ui/qt/ZBQTProgressCtrl.h"

#include <gtest/gtest.h>

#include "SkinFixture.h"
#include "UiTestApp.h"
#include "ui/ZBUI.h"

namespace {

using namespace KavroTest;

TEST(ZBQTProgressCtrlTest, PlacementValueAndRange)
{
    uiTestApp();
    CZBProgressCtrl* facade = CreateZBProgressCtrl(nullptr);
    ASSERT_NE(facade, nullptr);
    // The factory returns the toolkit-free interface; the cast reaches the Qt widget behind it,
    // for what the interface does not offer.
    auto* bar = dynamic_cast<CZBQTProgressCtrl*>(facade);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(facade->Create(0, RECT{0, 0, 100, 16}, nullptr, 12), 1);
    EXPECT_EQ(bar->size(), QSize(100, 16));
    EXPECT_EQ(bar->GetControlId(), 12);
    // The same rectangle gives another size here. Create takes right minus left, 100 by 16, while
    // MoveWindow counts the last edge in: 100 - 0 + 1 = 101 by 17.
    RECT r{0, 0, 100, 16};
    facade->MoveWindow(&r);
    EXPECT_EQ(bar->size(), QSize(101, 17));

    facade->SetRange(10, 20);
    int lo = 0, hi = 0;
    facade->GetRange(lo, hi);
    EXPECT_EQ(lo, 10);
    EXPECT_EQ(hi, 20);
    facade->SetPos(15);
    EXPECT_EQ(facade->GetPos(), 15);
    // A step of 3 is set, yet StepIt leaves the position at 15. Callers move the bar with SetPos.
    facade->SetStep(3);
    facade->StepIt();
    EXPECT_EQ(facade->GetPos(), 15);
    facade->SetTextVisible(0);
    EXPECT_FALSE(bar->isTextVisible());
    EXPECT_EQ(bar->alignment(), Qt::AlignCenter);
    // Created without a parent, so the test has to delete it.
    delete facade;
}

TEST(ZBQTProgressCtrlTest, SkinBuildsTheStyleSheetAndReportsSuccess)
{
    uiTestApp();
    SkinFolder skin;
    CZBQTProgressCtrl bar(nullptr);
    // A null style is answered with 0 and not read.
    EXPECT_EQ(bar.SetSkin(nullptr), 0);
    ImageProgressCtrlStyle style;
    style.strProgressChunk = L"a.png";
    style.strProgressBack = L"b.png";
    EXPECT_EQ(bar.SetSkin(&style), 1);
    // Compared as a whole string, spaces included. File names from the style appear as full paths
    // in the skin folder, the back picture on the bar and the chunk picture on its filled part.
    EXPECT_EQ(bar.styleSheet(),
              "QProgressBar { border: 1px solid grey;border-radius: 5px;background-image: url(" +
                  skin.Path("b.png") + ");} QProgressBar::chunk {background-image: url(" +
                  skin.Path("a.png") + ");}");
}

TEST(ZBQTProgressCtrlTest, ChunkPictureCoversTheValue)
{
    uiTestApp();
    SkinFolder skin;
    skin.Plain("chunk.png", 8, 8, QColor(0, 180, 0));
    skin.Plain("back.png", 8, 8, QColor(180, 0, 0));
    CZBQTProgressCtrl bar(nullptr);
    bar.Create(0, RECT{0, 0, 100, 16}, nullptr, 1);
    ImageProgressCtrlStyle style;
    style.strProgressChunk = L"chunk.png";
    style.strProgressBack = L"back.png";
    bar.SetSkin(&style);
    // Without text no letter can colour a sampled pixel.
    bar.SetTextVisible(0);
    bar.SetRange(0, 100);
    // Half of the range on a bar 100 wide fills it to about x = 50, so 20 lies on the chunk and 80
    // on the back. The 8 by 8 pictures have to repeat to reach both points.
    bar.SetPos(50);
    const QImage img = bar.grab().toImage();
    EXPECT_EQ(img.pixelColor(20, 8), QColor(0, 180, 0));
    EXPECT_EQ(img.pixelColor(80, 8), QColor(180, 0, 0));
}

} // namespace
