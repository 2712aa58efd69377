// The date-time field: formats per mode, one report per change, records read
// and written field by field, the skin switch and the rectangles.
#include "ui/qt/ZBQTDateTimeCtrl.h"

#include <string>
#include <vector>

#include <QLineEdit>

#include <gtest/gtest.h>

#include "SkinFixture.h"
#include "UiTestApp.h"
#include "ui/ZBUI.h"

namespace {

using namespace KavroTest;

// Writes one line per report without leading zeros: id 8 with 29 February 2024 gives "8 2024-2-29
// 0:0:0".
class DateSink : public IZBDateTimeCtrlEvent {
public:
    void DTN_DateTimeChange(int id, unsigned int, _ZB_SYSTEMTIME t) override
    {
        log.push_back(std::to_string(id) + " " + std::to_string(t.wYear) + "-" +
                      std::to_string(t.wMonth) + "-" + std::to_string(t.wDay) + " " +
                      std::to_string(t.wHour) + ":" + std::to_string(t.wMinute) + ":" +
                      std::to_string(t.wSecond));
    }
    std::vector<std::string> log;
};

TEST(ZBQTDateTimeCtrlTest, SetDateReportsOnceAndTheSameDateNothing)
{
    uiTestApp();
    DateSink sink;
    // The second argument picks the mode: with 1 the field shows a date, with 0 a time.
    CZBDateTimeCtrl* facade = CreateZBDateTimeCtrl(&sink, 1);
    ASSERT_NE(facade, nullptr);
    auto* edit = dynamic_cast<CZBQTDateTimeCtrl*>(facade);
    ASSERT_EQ(facade->Create(0, RECT{10, 0, 110, 24}, nullptr, 8), 1);
    // The day is the fourth field, after one that stays 0. 2024 is a leap year, so 29 February is
    // valid.
    _ZB_SYSTEMTIME t{2024, 2, 0, 29, 0, 0, 0, 0};
    EXPECT_EQ(facade->SetDate(&t), 1);
    EXPECT_EQ(sink.log, (std::vector<std::string>{"8 2024-2-29 0:0:0"}));
    EXPECT_EQ(facade->SetDate(&t), 1);
    EXPECT_EQ(sink.log.size(), 1u);
    EXPECT_EQ(edit->text(), QString("2024-02-29"));

    // An invalid date keeps the value and reports nothing.
    _ZB_SYSTEMTIME bad{2023, 2, 0, 30, 0, 0, 0, 0};
    // The result is 1 here too, so it does not tell the caller that the date was refused.
    EXPECT_EQ(facade->SetDate(&bad), 1);
    EXPECT_EQ(sink.log.size(), 1u);

    // The hour is preset to 7 to show that GetDate fills in the date fields and leaves the hour as
    // it was.
    _ZB_SYSTEMTIME out{0, 0, 0, 0, 7, 8, 9, 0};
    EXPECT_EQ(facade->GetDate(&out), 1);
    EXPECT_EQ(out.wYear, 2024);
    EXPECT_EQ(out.wMonth, 2);
    EXPECT_EQ(out.wDay, 29);
    EXPECT_EQ(out.wHour, 7);
    // The field was created without a parent, so the test deletes it.
    delete facade;
}

TEST(ZBQTDateTimeCtrlTest, TimeModeShowsTwentyFourHours)
{
    uiTestApp();
    DateSink sink;
    CZBQTDateTimeCtrl edit(&sink, 0);
    // The zero date fields form no valid date, yet the call succeeds because only the time is
    // taken from the record.
    _ZB_SYSTEMTIME t{0, 0, 0, 0, 23, 5, 6, 0};
    EXPECT_EQ(edit.SetTime(&t), 1);
    EXPECT_EQ(edit.text(), QString("23:05:06"));
    // The id is -1 because Create was never called, and the date is the one a Qt date-time field
    // starts with.
    EXPECT_EQ(sink.log, (std::vector<std::string>{"-1 2000-1-1 23:5:6"}));
    // The year is preset to show that GetTime leaves it alone.
    _ZB_SYSTEMTIME out{1999, 1, 0, 2, 0, 0, 0, 0};
    EXPECT_EQ(edit.GetTime(&out), 1);
    EXPECT_EQ(out.wYear, 1999);
    EXPECT_EQ(out.wHour, 23);
    EXPECT_EQ(out.wSecond, 6);

    CZBQTDateTimeCtrl quiet(nullptr, 0);
    quiet.SetTime(&t);
    EXPECT_EQ(quiet.text(), QString("23:05:06"));
}

TEST(ZBQTDateTimeCtrlTest, OriginStyleKeepsThePlatformLook)
{
    uiTestApp();
    SkinFolder skin;
    CZBQTDateTimeCtrl edit(nullptr, 1);
    ImageDateTimeStyle style;
    style.strDateTimeBack = L"back.png";
    style.strUpNormal = L"up.png";
    // With style 1 the skin is refused with 0 and no style sheet is set; after switching to 2 the
    // same record is accepted.
    edit.SetOriginStyle(1);
    EXPECT_EQ(edit.SetSkin(&style), 0);
    EXPECT_TRUE(edit.styleSheet().isEmpty());
    edit.SetOriginStyle(2);
    EXPECT_EQ(edit.SetSkin(&style), 1);
    // Only the beginning is compared, so the rest of the sheet may change without breaking this
    // test.
    EXPECT_TRUE(edit.styleSheet().startsWith("QDateTimeEdit { padding: 0 8px; border-image: url(" +
                                             skin.Path("back.png") +
                                             ");}QDateTimeEdit::up-button {width: 21px; "
                                             "border-image: url(" +
                                             skin.Path("up.png") + ");}"));
}

TEST(ZBQTDateTimeCtrlTest, Rectangles)
{
    uiTestApp();
    QWidget parent;
    // Declared after the parent, so it is destroyed first and leaves the parent's child list. In
    // the other order the parent would delete an object on the stack.
    CZBQTDateTimeCtrl edit(nullptr, 1);
    RECT r{10, 30, 110, 54};
    edit.Create(0, r, &parent, 1);
    EXPECT_EQ(edit.geometry(), QRect(10, 30, 100, 24));
    // The rectangle is in the field's own coordinates and names the last pixel inside: 100 - 1 =
    // 99 and 24 - 1 = 23.
    RECT own{};
    edit.GetWindowRect(&own);
    EXPECT_EQ(own.left, 0);
    EXPECT_EQ(own.right, 99);
    EXPECT_EQ(own.bottom, 23);
    // MoveWindow counts the right edge as inside, so the same record now gives 110 - 10 + 1 = 101.
    edit.MoveWindow(&r);
    EXPECT_EQ(edit.width(), 101);
}

} // namespace
