// Static text and picture controls: growth to fit the text, alignment flags,
// the text getter's capacity, sizes and the picture drawn under its text.
#include "ui/qt/ZBQTStatic.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "SkinFixture.h"
#include "UiTestApp.h"
#include "ui/ZBUI.h"

namespace {

using namespace KavroTest;

// The parent is a member, and googletest runs SetUp only after the members are built, so starting
// the application there would be too late. The comma expression does it inside the initialiser.
class ZBQTStaticTest : public ::testing::Test {
protected:
    // The application must exist before the parent widget is constructed.
    QWidget parent{(uiTestApp(), static_cast<QWidget*>(nullptr))};
};

// The first text fits, so the control keeps the 50 x 20 size that RECT gives as right less left
// and bottom less top. A longer text widens it, and a shorter one afterwards leaves the larger
// size and the top left corner as they are.
TEST_F(ZBQTStaticTest, GrowsToFitItsTextAndNeverShrinks)
{
    CZBStatic* label = CreateZBStatic(nullptr);
    ASSERT_NE(label, nullptr);
    auto* widget = dynamic_cast<CZBQTStatic*>(label);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(label->Create(L"ab", WS_VISIBLE, RECT{10, 10, 60, 30}, &parent, 4), 1);
    EXPECT_EQ(widget->geometry(), QRect(10, 10, 50, 20));

    label->SetStaticText(L"a much longer text than fifty pixels can hold on one line");
    EXPECT_GT(widget->width(), 50);
    const QSize grown = widget->size();
    label->SetStaticText(L"x");
    EXPECT_EQ(widget->size(), grown);
    EXPECT_EQ(widget->pos(), QPoint(10, 10));

    // Create must fit the text as well, not only a later SetStaticText.
    CZBQTStatic wide(nullptr);
    wide.Create(L"a much longer text than fifty pixels can hold on one line", 0,
                RECT{10, 10, 60, 30}, &parent, 5);
    EXPECT_GT(wide.width(), 50);
}

// Input and result use different bit sets. 0x1 gives 0x4 and 0x2 gives 0x2; with both set (0x3)
// the 0x2 wins. Adding 0x20 to 0x5 adds 0x100 to the result, and in 0x30 the 0x1000 that 0x10
// brings alone is gone. One label serves all cases, so each call must replace the earlier flags.
TEST_F(ZBQTStaticTest, AlignmentFromTextFormatBits)
{
    struct Case {
        unsigned int format;
        unsigned int flags;
    };
    const Case cases[] = {{0x0, 0x1},  {0x1, 0x4},    {0x2, 0x2},     {0x3, 0x2},
                          {0x5, 0x84}, {0x25, 0x184}, {0x10, 0x1201}, {0x30, 0x301}};
    CZBQTStatic label(nullptr);
    EXPECT_EQ(label.GetTextAlignFlag(), 0x181u);
    for (const Case& c : cases) {
        label.SetTextAlignFlag(c.format);
        EXPECT_EQ(label.GetTextAlignFlag(), c.flags) << std::hex << c.format;
    }
}

TEST_F(ZBQTStaticTest, TextGetterSizesAndPositions)
{
    CZBQTStatic label(nullptr);
    label.Create(L"abcde", 0, RECT{0, 0, 200, 20}, &parent, 1);
    wchar_t buffer[8];
    // The filler has no terminator, so reading the buffer as a string below works only because the
    // getter writes one. Capacity 4 leaves room for three characters and the zero; capacity 0 must
    // write nothing.
    std::fill(std::begin(buffer), std::end(buffer), L'#');
    EXPECT_EQ(label.GetStaticText(buffer, 4), 0);
    EXPECT_EQ(std::wstring(buffer), L"abc");
    EXPECT_EQ(label.GetStaticText(buffer, 0), 0);
    EXPECT_EQ(std::wstring(buffer), L"abc");

    RECT r{0, 0, 10, 10};
    label.MoveWindow(&r);
    int w = 0, h = 0;
    label.GetTextSize(w, h);
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, 10);
    RECT pos{};
    label.GetStaticCtrolPos(pos);
    // The right edge is inclusive here: a control 10 pixels wide at 0 ends at 9.
    EXPECT_EQ(pos.right, 9);

    CZBQTPictureCtrl picture(nullptr);
    picture.MoveWindow(&r);
    // The picture control's MoveWindow counts the right and bottom edges as part of the rectangle,
    // so the RECT that made the label 10 x 10 makes this one 11 x 11.
    EXPECT_EQ(picture.size(), QSize(11, 11));
    // The cast to QWidget comes first because a base class's address can differ from the object's
    // once it has several bases.
    EXPECT_EQ(picture.GetHWnd(), static_cast<void*>(static_cast<QWidget*>(&picture)));
}

TEST_F(ZBQTStaticTest, TextColourAndSizeShowWhenPainted)
{
    CZBQTStatic label(nullptr);
    // Full block characters fill their cells, which gives large areas of plain text colour to
    // count whatever the font's letter shapes are.
    label.Create(L"\u2588\u2588\u2588\u2588", 0, RECT{0, 0, 120, 40}, nullptr, 1);
    // The lowest byte is red, so 0xC8 means red 200. The thresholds in the count below leave room
    // for smoothed edges.
    label.SetTextColor(0x000000C8); // red
    label.SetTextSize(30);
    // Sizes of zero and below are ignored, so the font stays at 30 pixels.
    label.SetTextSize(0);
    label.SetTextSize(-3);
    label.SetTextAlignFlag(0x5);
    label.SetBgColor(0x0000FF00, 0);
    const QImage img = label.grab().toImage();
    int red = 0, green = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.red() > 150 && c.green() < 60)
                ++red;
            if (c.green() > 200 && c.red() < 60)
                ++green;
        }
    EXPECT_GT(red, 100);
    EXPECT_EQ(green, 0); // the background colour is not drawn
    EXPECT_EQ(label.font().pixelSize(), 30);
}

// A square 4 x 4 picture must reach both opposite corners of a 40 x 30 control, so it is stretched
// without keeping its proportion.
TEST_F(ZBQTStaticTest, PictureIsScaledToTheControl)
{
    SkinFolder skin;
    skin.Plain("pic.png", 4, 4, QColor(0, 0, 200));
    CZBPictureCtrl* facade = CreateZBPictureCtrl(nullptr);
    ASSERT_NE(facade, nullptr);
    auto* picture = dynamic_cast<CZBQTPictureCtrl*>(facade);
    facade->Create(L"", 0, RECT{0, 0, 40, 30}, nullptr, 2);
    EXPECT_EQ(picture->size(), QSize(40, 30));
    facade->SetImage(L"pic.png");
    const QImage img = picture->grab().toImage();
    EXPECT_EQ(img.pixelColor(0, 0), QColor(0, 0, 200));
    EXPECT_EQ(img.pixelColor(39, 29), QColor(0, 0, 200));
    // A file that cannot be found must also take the old picture away, not leave it standing.
    facade->SetImage(L"missing.png");
    EXPECT_NE(picture->grab().toImage().pixelColor(20, 15), QColor(0, 0, 200));
    delete facade;
}

} // namespace
