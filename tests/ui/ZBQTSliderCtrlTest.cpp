// The image slider: presses map to values, when the sink hears of them in
// each response mode, tooltip texts, the skin's pieces and the painted groove.
#include "ui/qt/ZBQTSliderCtrl.h"

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include <QTest>

#include <gtest/gtest.h>

#include "SkinFixture.h"
#include "UiTestApp.h"
#include "ui/ZBUI.h"

namespace {

using namespace KavroTest;

// Writes each report as "id:pos", so one comparison of the log checks the control's id, the
// values, their order and the absence of extra calls. Tests that build the slider as a local
// declare the sink first, because locals are destroyed in reverse order and the slider has been
// given the sink's address.
class SliderSink : public IZBSliderCtrlEvent {
public:
    void ZB_OnSliderPos(int id, int pos) override
    {
        log.push_back(std::to_string(id) + ":" + std::to_string(pos));
    }
    std::vector<std::string> log;
};

const QColor kDone(0, 180, 0), kRest(180, 0, 0), kHandle(0, 0, 200);

// SetUp draws one picture with a separate flat colour for each part, so a single painted pixel
// tells which part was drawn there. The application comes first because Qt widgets need one, and
// the picture must be saved before a test calls SetSkin with Style().
class ZBQTSliderCtrlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        uiTestApp();
        skin = std::make_unique<SkinFolder>();
        // Row 0: played groove; row 10: remaining groove; row 20: four handle pictures.
        QImage img(200, 40, QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.fillRect(0, 0, 200, 10, kDone);
        p.fillRect(0, 10, 200, 10, kRest);
        p.fillRect(0, 20, 80, 20, kHandle);
        // Painting ends before the image is read for saving; a QImage should not be used elsewhere
        // while a painter is still active on it.
        p.end();
        img.save(skin->Path("slider.png"), "PNG");
    }
    // Each rectangle is left, top, width less one, height less one. "20,20,19,19" therefore starts
    // at (20, 20) and covers 20 x 20 pixels; read as right and bottom edges it would be empty.
    static ImageSliderStyle Style()
    {
        ImageSliderStyle s;
        s.strSliderImage = L"slider.png";
        s.strSliderDoneRect = L"0,0,199,9";
        s.strSliderRestRect = L"0,10,199,9";
        s.strHandleNormalRect = L"0,20,19,19";
        s.strHandleHoverRect = L"20,20,19,19";
        s.strHandlePressedRect = L"40,20,19,19";
        s.strHandleDisabledRect = L"60,20,19,19";
        return s;
    }
    std::unique_ptr<SkinFolder> skin;
};

// The handle is 20 pixels wide and centred on the press, so in a 200-pixel control its left edge
// travels over 180 pixels. The value is (x - 10) * 100 / 180, rounded and held inside the range: x
// = 60 gives 50 * 100 / 180 = 27.8, so 28, while x = 5 and x = 195 fall off the ends and give 0
// and 100.
TEST_F(ZBQTSliderCtrlTest, PressesMapToValuesAndReportInChangeMode)
{
    SliderSink sink;
    CZBSliderCtrl* facade = CreateZBSliderCtrl(&sink);
    ASSERT_NE(facade, nullptr);
    auto* slider = dynamic_cast<CZBQTSliderCtrl*>(facade);
    ASSERT_EQ(
        facade->Create(WS_VISIBLE, RECT{0, 0, 200, 20}, nullptr, 6, SLIDER_RESPONSE_ON_CHANGE), 1);
    ImageSliderStyle style = Style();
    EXPECT_EQ(facade->SetSkin(nullptr), 0);
    EXPECT_EQ(facade->SetSkin(&style), 1);
    EXPECT_EQ(slider->Piece(2).size(), QSize(20, 20));
    facade->SetRange(0, 100, 0);
    struct Case {
        int x;
        int value;
    };
    for (const Case& c :
         {Case{100, 50}, Case{5, 0}, Case{195, 100}, Case{199, 100}, Case{60, 28}}) {
        QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(c.x, 10));
        EXPECT_EQ(facade->GetPos(), c.value) << c.x;
    }
    // Five clicks leave four entries: the press at 199 gives 100 again after the one at 195, and
    // an unchanged value is not reported.
    EXPECT_EQ(sink.log, (std::vector<std::string>{"6:50", "6:0", "6:100", "6:28"}));

    sink.log.clear();
    // A value set by the program moves the slider but must not come back through the sink as if
    // the user had chosen it.
    facade->SetPos(40);
    EXPECT_EQ(facade->GetPos(), 40);
    EXPECT_TRUE(sink.log.empty());
    delete facade;
}

// The drag passes from x = 40 to x = 120 and the log must stay empty until the button is released.
// The one report then carries the value under the release point: (120 - 10) * 100 / 180 = 61.1, so
// 61.
TEST_F(ZBQTSliderCtrlTest, ReleaseModeReportsOnceWithTheFinalValue)
{
    SliderSink sink;
    CZBQTSliderCtrl slider(&sink);
    slider.Create(WS_VISIBLE, RECT{0, 0, 200, 20}, nullptr, 2, SLIDER_RESPONSE_ON_RELEASE);
    ImageSliderStyle style = Style();
    slider.SetSkin(&style);
    slider.SetRange(0, 100, 0);
    slider.SetTooltipEnable(0, 0);
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(40, 10));
    QTest::mouseMove(&slider, QPoint(120, 10));
    EXPECT_TRUE(sink.log.empty());
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(120, 10));
    EXPECT_EQ(sink.log, (std::vector<std::string>{"2:" + std::to_string(slider.GetPos())}));
    EXPECT_EQ(slider.GetPos(), 61);
}

// Both divisors of the mapping can become zero. With the control as wide as the handle the track
// has 200 - 180 = 20 less 20, that is 0 pixels, and with equal limits the range has no width; in
// both cases the minimum comes back.
TEST_F(ZBQTSliderCtrlTest, MappingNeverDividesByAnEmptyRangeOrTrack)
{
    CZBQTSliderCtrl slider(nullptr);
    ImageSliderStyle style = Style();
    slider.SetSkin(&style);
    slider.resize(20, 20); // no wider than the handle
    slider.SetRange(10, 30, 0);
    EXPECT_EQ(slider.ValueFromX(10), 10);
    slider.resize(200, 20);
    slider.SetRange(5, 5, 0);
    EXPECT_EQ(slider.ValueFromX(100), 5);
    // With a track and a range again, the minimum is added after scaling: 10 + 90 * 100 / 180 =
    // 60.
    slider.SetRange(10, 110, 0);
    EXPECT_EQ(slider.ValueFromX(100), 60);
}

// Kind 0 shows the share of the range measured from its minimum, so 150 in 100 to 200 reads (150 -
// 100) / 100 = 50%. Kind 1 shows the value itself. A range without width reads 0% instead of
// dividing by zero.
TEST_F(ZBQTSliderCtrlTest, TooltipTextHonoursTheMinimum)
{
    CZBQTSliderCtrl slider(nullptr);
    struct Case {
        int lo, hi, value, kind;
        const char* text;
    };
    const Case cases[] = {{0, 200, 50, 0, "25%"},
                          {0, 200, 50, 1, "50"},
                          {100, 200, 150, 0, "50%"},
                          {7, 7, 7, 0, "0%"}};
    for (const Case& c : cases) {
        slider.SetRange(c.lo, c.hi, 0);
        slider.SetPos(c.value);
        slider.SetTooltipEnable(1, c.kind);
        EXPECT_EQ(slider.TooltipText().toStdString(), c.text);
    }
}

TEST_F(ZBQTSliderCtrlTest, PaintsPlayedAndRemainingGroove)
{
    CZBQTSliderCtrl slider(nullptr);
    slider.Create(0, RECT{0, 0, 200, 20}, nullptr, 1, SLIDER_RESPONSE_ON_CHANGE);
    // Grabbed before SetSkin to show that painting works without a picture and that the played
    // colour seen later comes from the skin.
    const QImage bare = slider.grab().toImage();
    EXPECT_NE(bare.pixelColor(10, 2), kDone);
    ImageSliderStyle style = Style();
    slider.SetSkin(&style);
    slider.SetRange(0, 100, 0);
    // At 50 the handle's left edge is at 90, so it covers x = 90 to 109. The three probes below
    // then lie in the played groove, in the remaining groove and on the handle.
    slider.SetPos(50);
    const QImage img = slider.grab().toImage();
    EXPECT_EQ(img.pixelColor(10, 2), kDone);
    EXPECT_EQ(img.pixelColor(190, 2), kRest);
    EXPECT_EQ(img.pixelColor(100, 15), kHandle);
}

// A range as wide as int's: presses, the tooltip and painting work in 64 bits
// (in int the differences overflowed and the sanitizers aborted).
TEST_F(ZBQTSliderCtrlTest, WidestRangeMapsPaintsAndReads)
{
    SliderSink sink;
    CZBQTSliderCtrl slider(&sink);
    slider.Create(WS_VISIBLE, RECT{0, 0, 200, 20}, nullptr, 4, SLIDER_RESPONSE_ON_CHANGE);
    ImageSliderStyle style = Style();
    slider.SetSkin(&style);
    slider.SetRange(INT_MIN, INT_MAX, 0);
    struct Case {
        int x;
        int value;
        const char* tip;
    };
    // The range spans 4294967295 values. At x = 55 the share is 45 / 180, a quarter, or
    // 1073741823.75; rounded up and added to INT_MIN it gives exactly INT_MIN / 2. At x = 100 the
    // half, 2147483647.5, rounds up and lands on 0.
    for (const Case& c : {Case{100, 0, "50%"}, Case{5, INT_MIN, "0%"}, Case{195, INT_MAX, "100%"},
                          Case{55, INT_MIN / 2, "25%"}}) {
        QTest::mouseClick(&slider, Qt::LeftButton, {}, QPoint(c.x, 10));
        EXPECT_EQ(slider.GetPos(), c.value) << c.x;
        EXPECT_EQ(slider.TooltipText().toStdString(), c.tip) << c.x;
    }
    slider.SetPos(0);
    const QImage img = slider.grab().toImage();
    EXPECT_EQ(img.pixelColor(10, 2), kDone);
    EXPECT_EQ(img.pixelColor(190, 2), kRest);
    EXPECT_EQ(img.pixelColor(100, 15), kHandle);

    // Negative ranges round half up like positive ones.
    slider.SetRange(-110, -10, 0);
    EXPECT_EQ(slider.ValueFromX(100), -60);
    // One pixel is 100 / 180 = 0.56 of a step above the minimum, which rounds to 1 and gives -109.
    // The distance from the minimum is rounded, so the sign of the range does not matter.
    EXPECT_EQ(slider.ValueFromX(11), -109);
}

// The event is delivered directly with sendEvent, so it is fully handled before the checks.
// Starting at 50 leaves room in both directions: a wheel step taken by mistake would show
// whichever way it went.
TEST_F(ZBQTSliderCtrlTest, WheelOnlyInChangeMode)
{
    SliderSink sink;
    CZBQTSliderCtrl slider(&sink);
    slider.Create(WS_VISIBLE, RECT{0, 0, 200, 20}, nullptr, 3, SLIDER_RESPONSE_MODE(2));
    slider.SetRange(0, 100, 0);
    slider.SetPos(50);
    QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&slider, &wheel);
    EXPECT_EQ(slider.GetPos(), 50);
    EXPECT_TRUE(sink.log.empty());
}

} // namespace
