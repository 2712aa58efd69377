// Date-time record conversions, checked against date(1).
#include "soft_base/ZBTime.h"

#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "common/TestProcess.h"

using namespace ZB_SOFT_BASE;

namespace {

// Expected seconds come from date, which reads the text in the machine's local zone. A non-zero
// exit yields -12345, so the comparison fails with a visible number instead of std::stoll throwing
// on empty output.
int64_t dateSeconds(const std::string& text)
{
    auto r = KavroTest::runProcess({"date", "-d", text, "+%s"});
    return r.exitCode == 0 ? std::stoll(r.out) : -12345;
}

} // namespace

TEST(ZBTime, MakeTimeRangesAndClamp)
{
    // Each row breaks one field and leaves the others acceptable, so a 0 result points at that
    // field alone.
    struct Case {
        int y, mo, d, h, mi, s;
        bool valid;
    } cases[] = {
        {1899, 6, 1, 0, 0, 0, false},  {3001, 1, 1, 0, 0, 0, false},  {2020, 0, 1, 0, 0, 0, false},
        {2020, 13, 1, 0, 0, 0, false}, {2020, 1, -1, 0, 0, 0, false}, {2020, 1, 1, -1, 0, 0, false},
        {2020, 1, 1, 0, -1, 0, false}, {2020, 1, 1, 0, 0, -1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CZBTime::MakeTime(c.y, c.mo, c.d, c.h, c.mi, c.s), 0) << c.y << "-" << c.mo;

    EXPECT_EQ(CZBTime::MakeTime(2024, 2, 29, 13, 45, 30), dateSeconds("2024-02-29 13:45:30"));
    // The year is pulled back to 2037 while month, day and time stay: 2050-01-01 00:00:00 gives
    // the seconds of 2037-01-01 00:00:00.
    EXPECT_EQ(CZBTime::MakeTime(2050, 1, 1, 0, 0, 0), dateSeconds("2037-01-01 00:00:00"));
    EXPECT_EQ(CZBTime(2050, 1, 1, 0, 0, 0).ToTime64(), dateSeconds("2037-01-01 00:00:00"));
    EXPECT_EQ(CZBTime(2010, 7, 15, 8, 0, 1).ToTime64(), dateSeconds("2010-07-15 08:00:01"));
    // Before 1970 the record gives 0; MakeTime hands back what the runtime says.
    EXPECT_EQ(CZBTime(1960, 1, 1, 0, 0, 0).ToTime64(), 0);
    EXPECT_EQ(CZBTime::MakeTime(1960, 1, 1, 0, 0, 0), dateSeconds("1960-01-01 00:00:00"));
}

TEST(ZBTime, FieldsFromSecondsAndNow)
{
    CZBTime empty;
    EXPECT_EQ(empty.GetYear(), 0);
    EXPECT_EQ(empty.GetSecond(), 0);

    const time_t value = 1700000000;
    // Both date and CZBTime split the seconds in local time, so the fields agree whatever zone the
    // machine uses.
    auto r = KavroTest::runProcess({"date", "-d", "@1700000000", "+%Y %m %d %H %M %S"});
    ASSERT_EQ(r.exitCode, 0);
    int y, mo, d, h, mi, s;
    ASSERT_EQ(sscanf(r.out.c_str(), "%d %d %d %d %d %d", &y, &mo, &d, &h, &mi, &s), 6);
    CZBTime t(value);
    EXPECT_EQ(t.GetYear(), y);
    EXPECT_EQ(t.GetMonth(), mo);
    EXPECT_EQ(t.GetDay(), d);
    EXPECT_EQ(t.GetHour(), h);
    EXPECT_EQ(t.GetMinute(), mi);
    EXPECT_EQ(t.GetSecond(), s);
    EXPECT_EQ(t.ToTime64(), value);

    CZBTime later;
    later.SetTime(value + 3600);
    EXPECT_EQ(later.ToTime64(), value + 3600);

    // Two clock readings bracket Now(), so the check still holds if the second ticks over in
    // between.
    time_t before = time(nullptr);
    CZBTime now = CZBTime::Now();
    time_t after = time(nullptr);
    EXPECT_GE(now.ToTime64(), static_cast<int64_t>(before));
    EXPECT_LE(now.ToTime64(), static_cast<int64_t>(after));
}
