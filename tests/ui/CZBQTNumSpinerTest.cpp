// The number spinner: clamping, wrapping, events with the control id, skin sheet.
#include "ui/video/CZBQTNumSpiner.h"

#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "UiTestApp.h"
#include "ui/ZBSkinValue.h"
#include "ui/ZBUI.h"

namespace {

// Records id and value in order of arrival, so the tests can check both the content and the number
// of notifications.
class SpinSink : public IZBNumSpinerEvent {
public:
    void OnCurrentNumChanged(unsigned int nId, int nValue) override
    {
        events.emplace_back(nId, nValue);
    }
    std::vector<std::pair<unsigned int, int>> events;
};

TEST(NumSpinerTest, ClampsWrapsAndReportsEveryChange)
{
    KavroTest::uiTestApp();
    SpinSink sink;
    CZBQTNumSpiner spin(&sink);
    spin.SetRange(0, 10);
    spin.SetCurrentNum(3);
    ASSERT_EQ(sink.events.size(), 1u);
    // Until Create assigns a control id, events carry -1 converted to unsigned.
    EXPECT_EQ(sink.events[0].first, static_cast<unsigned int>(-1)); // before Create
    RECT rc{5, 6, 105, 36};
    // Create treats the right and bottom edges as exclusive, 105 - 5 = 100, whereas MoveWindow
    // counts them in and gives 101 from the same rectangle.
    EXPECT_EQ(spin.Create(L"", rc, nullptr, 9), 1);
    EXPECT_EQ(spin.geometry(), QRect(5, 6, 100, 30));
    spin.MoveWindow(&rc);
    EXPECT_EQ(spin.geometry(), QRect(5, 6, 101, 31));

    struct Case {
        int nSet;
        int nExpected;
    };
    // Values run 3, 10, 0, 7, so each row is a real change and raises one event. The event carries
    // the clamped value, not the requested one.
    for (const Case& c : {Case{25, 10}, Case{-4, 0}, Case{7, 7}}) {
        sink.events.clear();
        spin.SetCurrentNum(c.nSet);
        EXPECT_EQ(spin.GetCurrentNum(), c.nExpected);
        ASSERT_EQ(sink.events.size(), 1u) << c.nSet;
        EXPECT_EQ(sink.events[0], std::make_pair(9u, c.nExpected));
    }
    sink.events.clear();
    spin.SetCurrentNum(7); // unchanged: no event
    EXPECT_TRUE(sink.events.empty());

    spin.SetStep(3);
    EXPECT_EQ(spin.GetStep(), 3);
    spin.SetCurrentNum(10);
    spin.StepUp();
    EXPECT_EQ(spin.GetCurrentNum(), 10); // no wrapping: stays at the end
    // With circular stepping, going up from 10 lands on 0 and going down from 0 returns to 10. The
    // jump counts as a single change.
    spin.SetCircleStep(1);
    spin.SetStep(1);
    sink.events.clear();
    spin.StepUp();
    EXPECT_EQ(spin.GetCurrentNum(), 0);
    EXPECT_EQ(sink.events.size(), 1u);
    spin.StepDown();
    EXPECT_EQ(spin.GetCurrentNum(), 10);
    int nMin = -1, nMax = -1;
    spin.GetRange(nMin, nMax);
    EXPECT_EQ(std::make_pair(nMin, nMax), std::make_pair(0, 10));
    spin.SetCircleStep(0);
    sink.events.clear();
    // The value is 10 at this point, so the smaller range forces it to 5 without any call to set
    // the number.
    spin.SetRange(0, 5); // clamps the value: reported
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].second, 5);
}

TEST(NumSpinerTest, SkinSheetUnlessOriginStyle)
{
    KavroTest::uiTestApp();
    CZBQTNumSpiner spin(nullptr);
    ImageNumSpinerStyle style;
    // Slot 0 is the background, 8 the hovered up button and 3 the pressed down button, as the
    // generated rules below confirm.
    style.strImage[0] = L"bg.png";
    style.strImage[8] = L"up.png";
    style.strImage[3] = L"downp.png";
    // With the origin style on, SetSkin returns 0 and leaves the style sheet empty; switching it
    // off lets the same style through.
    spin.SetOriginStyle(1);
    EXPECT_EQ(spin.SetSkin(&style), 0);
    EXPECT_TRUE(spin.styleSheet().isEmpty());
    spin.SetOriginStyle(0);
    EXPECT_EQ(spin.SetSkin(&style), 1);
    const QString sheet = spin.styleSheet();
    EXPECT_TRUE(sheet.startsWith("QSpinBox { padding: 0 8px; border-image: url(" +
                                 GetSkinDirectory() + "bg.png);}"));
    EXPECT_TRUE(sheet.contains("QSpinBox::up-button:hover {border-image: url(" +
                               GetSkinDirectory() + "up.png);}"));
    EXPECT_TRUE(sheet.contains("QSpinBox::down-button:pressed {border-image: url(" +
                               GetSkinDirectory() + "downp.png);}"));
    spin.SetCurrentNum(1); // no sink: nothing to call
}

TEST(NumSpinerTest, FactoryMakesTheSpinner)
{
    KavroTest::uiTestApp();
    // Outlives the spinner, which is destroyed at the end of the test while its sink still exists.
    SpinSink sink;
    CZBNumSpiner* pSpin = CreateZBNumSpiner(&sink);
    ASSERT_NE(pSpin, nullptr);
    pSpin->SetRange(1, 3);
    pSpin->SetCurrentNum(2);
    EXPECT_EQ(pSpin->GetCurrentNum(), 2);
    DestroyZBNumSpiner(pSpin);
}

} // namespace
