/*
 * Checks CTime by holding its calendar, text and clock results against fixed tables, the C library
 * and GNU date. Most checks turn a time into one line of text and compare it whole, so any wrong
 * field shows. Much of what is tested is process-wide: the TZ variable, the format string, the
 * print level, the clock setter and the time-setting procedures. Scoped helpers or closing calls
 * put most of these back, since later tests rely on the defaults. Clock-setting tests first
 * install a recording replacement and then inspect what it was given.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Infra3/Error.h"
#include "Infra3/Print.h"
#include "Infra3/Time.h"
#include "common/TestProcess.h"
#include "platform/LocalClock.h"

using Kavro::Infra::CTime;
using Kavro::Infra::SystemTime;
namespace Infra = Kavro::Infra;
namespace Platform = Kavro::Platform;

namespace {

// 69 years of 365 days plus 17 leap days (1972 to 2036) make 25202 days; times 86400, less one
// second, gives this value. It lies above the signed 32-bit limit of 2147483647, so 64-bit types
// carry it.
const uint64_t kLastSecond = 2177452799ull; // 2038-12-31 23:59:59, the calendar's end

// The layout is shared: dateLines callers ask GNU date for the same shape, and ParseTexts cuts the
// weekday off by keeping the first 19 characters. A change here has to be made in those places
// too.
std::string fieldsOf(const CTime& t)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d w%d", t.year, t.month, t.day, t.hour,
             t.minute, t.second, t.wday);
    return buf;
}

// Relies on format ending the text with a zero byte within the given size. The pattern may be
// null, which makes format use the process-wide format string.
std::string formatted(const CTime& t, const char* pattern, int flags)
{
    char buf[128];
    t.format(buf, sizeof buf, pattern, flags);
    return buf;
}

// Runs GNU date once over many "@seconds" lines and returns its output lines.
std::vector<std::string> dateLines(const std::vector<uint64_t>& seconds, const std::string& tz,
                                   const std::string& outFormat)
{
    // mkstemp overwrites the X characters with the name it chose, so this must be a writable array
    // and not a pointer to a literal.
    char path[] = "/tmp/kavro_time_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return {};
    std::string input;
    for (uint64_t s : seconds)
        input += "@" + std::to_string(s) + "\n";
    // A short write empties input, which serves as the failure mark: the check after the run then
    // returns no lines, even if date itself ended with 0.
    if (write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        input.clear();
    close(fd);
    // The zone is handed to the child in its environment, so this function leaves the TZ of the
    // test process alone. LC_ALL=C keeps the output independent of the user's locale.
    KavroTest::ProcessResult r =
        KavroTest::runProcess({"date", "-f", path, "+" + outFormat}, {"TZ=" + tz, "LC_ALL=C"});
    unlink(path);
    std::vector<std::string> lines;
    // Failure is reported as an empty list. Callers notice it by asserting that there are as many
    // lines as seconds.
    if (r.exitCode != 0 || input.empty())
        return lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The corners are the edges of days, of leap days (68169600 is 1972-02-29, 951782400 is
// 2000-02-29), of the year 2001 and of signed 32-bit seconds. A fixed seed repeats the same
// samples on each run with the same library. A count below 15 still returns all 15 corners.
std::vector<uint64_t> sampleSeconds(unsigned seed, size_t count)
{
    // The calendar's corners, then random seconds across 1970 to 2038.
    std::vector<uint64_t> s = {0,         59,        86399,      86400,         68169599,
                               68169600,  951782399, 951782400,  951868799,     951868800,
                               978307199, 978307200, 2147483647, 2147483648ull, kLastSecond};
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<uint64_t> dist(0, kLastSecond);
    while (s.size() < count)
        s.push_back(dist(rng));
    return s;
}

// Switches the process's time zone for one test and puts the old one back.
class ScopedTimeZone {
public:
    // The old value is copied before setenv, because the pointer from getenv may not survive a
    // change of the variable. tzset then makes the C library read the new zone.
    explicit ScopedTimeZone(const char* tz)
    {
        const char* old = getenv("TZ");
        m_had = old != nullptr;
        if (old)
            m_old = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTimeZone()
    {
        // An unset TZ and an empty one mean different things to the C library, so a variable that
        // was absent is removed again and not set to an empty text.
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

} // namespace

// ---- calendar arithmetic ----

TEST(TimeCalendar, NormalizeClampsDateAndTime)
{
    // Date fields are clamped one by one, and the weekday is that of the clamped date. In the
    // time, an hour above 23 takes minute and second along: 25:10:10 becomes 23:59:59. A minute
    // above 59 does not: 10:75:-3 becomes 10:59:00.
    const struct {
        int in[6];
        const char* out;
    } cases[] = {
        {{2000, 2, 29, 0, 0, 0}, "2000-02-29 00:00:00 w2"},
        {{2001, 2, 29, 0, 0, 0}, "2001-02-28 00:00:00 w3"},
        {{2000, 2, 30, 0, 0, 0}, "2000-02-28 00:00:00 w1"}, // past the 29th falls back to the 28th
        {{1969, 12, 31, 0, 0, 0}, "1970-12-31 00:00:00 w4"},
        {{2040, 5, 5, 0, 0, 0}, "2038-05-05 00:00:00 w3"},
        {{2017, 0, 0, 0, 0, 0}, "2017-01-01 00:00:00 w0"},
        {{2017, 13, 40, 0, 0, 0}, "2017-12-31 00:00:00 w0"},
        {{2017, 4, 31, 0, 0, 0}, "2017-04-30 00:00:00 w0"},
        {{2017, 2, 22, 25, 10, 10}, "2017-02-22 23:59:59 w3"},
        {{2017, 2, 22, 10, 75, -3}, "2017-02-22 10:59:00 w3"},
        {{2017, 2, 22, -4, -1, 60}, "2017-02-22 00:00:59 w3"},
    };
    for (const auto& c : cases) {
        CTime t(c.in[0], c.in[1], c.in[2], c.in[3], c.in[4], c.in[5]);
        EXPECT_EQ(fieldsOf(t), c.out) << c.in[0] << "-" << c.in[1] << "-" << c.in[2];
    }
    EXPECT_TRUE(CTime::isLeapYear(2000));
    EXPECT_TRUE(CTime::isLeapYear(2024));
    // 1900 divides by 100 but not by 400. The function also answers for years outside the 1970 to
    // 2038 calendar, without clamping them.
    EXPECT_FALSE(CTime::isLeapYear(1900));
    EXPECT_FALSE(CTime::isLeapYear(2001));
}

TEST(TimeCalendar, SecondsOfKnownDates)
{
    EXPECT_EQ(CTime(1970, 1, 1, 0, 0, 0).toSeconds(), 0u);
    EXPECT_EQ(CTime(2000, 3, 1, 0, 0, 0).toSeconds(), 951868800u);
    EXPECT_EQ(CTime(2038, 12, 31, 23, 59, 59).toSeconds(), kLastSecond);
    EXPECT_EQ(CTime::daysFrom1970(1970, 1, 1), 0);
    // Weekdays count from Sunday as 0, so 4 is the Thursday on which 1970 began.
    EXPECT_EQ(CTime::dayOfWeek(1970, 1, 1), 4);

    CTime t;
    t.fromSeconds(951868800);
    EXPECT_EQ(fieldsOf(t), "2000-03-01 00:00:00 w3");
    t.fromSeconds(951782400);
    EXPECT_EQ(fieldsOf(t), "2000-02-29 00:00:00 w2");

    // toSeconds clamps a copy and leaves the object alone.
    CTime raw;
    // Writing the fields directly bypasses the clamping of the constructor. Minute and second need
    // no value: hour 30 forces the time to 23:59:59 whatever they hold.
    raw.year = 2017;
    raw.month = 2;
    raw.day = 30;
    raw.hour = 30;
    EXPECT_EQ(raw.toSeconds(), CTime(2017, 2, 28, 23, 59, 59).toSeconds());
    EXPECT_EQ(raw.day, 30);
    EXPECT_EQ(raw.hour, 30);

    // Beyond the calendar the year stays 2038; the unsigned value does not wrap.
    t.fromSeconds(~0ull);
    EXPECT_EQ(t.year, 2038);
    // 400 days past the end would fall in February 2040.
    t.fromSeconds(kLastSecond + 86400ull * 400);
    EXPECT_EQ(t.year, 2038);
}

TEST(TimeCalendar, EveryDayMatchesTheCLibrary)
{
    // Walks 25202 days, numbered 0 to 25201. The checks are ASSERTs so that one mistake in the
    // arithmetic stops at its first day and does not report thousands.
    for (int days = 0; days <= CTime::daysFrom1970(2038, 12, 31); ++days) {
        // 3723 seconds is 01:02:03, which puts the instant inside the day and not on its edge.
        time_t s = static_cast<time_t>(days) * 86400 + 3723;
        tm expect;
        // gmtime_r works in UTC, so the zone of the process has no influence on the expected date.
        gmtime_r(&s, &expect);
        int y = 0, m = 0, d = 0;
        CTime::dateFromDays(days, y, m, d);
        // tm_year counts from 1900 and tm_mon from 0, hence the additions here and on the month.
        ASSERT_EQ(y, expect.tm_year + 1900) << "day " << days;
        ASSERT_EQ(m, expect.tm_mon + 1) << "day " << days;
        ASSERT_EQ(d, expect.tm_mday) << "day " << days;
        ASSERT_EQ(CTime::daysFrom1970(y, m, d), days);
        ASSERT_EQ(CTime::dayOfWeek(y, m, d), expect.tm_wday) << "day " << days;
    }
}

TEST(TimeCalendar, SecondsAgreeWithGnuDate)
{
    if (!KavroTest::haveProgram("date"))
        GTEST_SKIP() << "date not installed";
    std::vector<uint64_t> seconds = sampleSeconds(20170222, 3000);
    // fromSeconds applies no time zone, so date has to run in UTC for the two to agree.
    std::vector<std::string> lines = dateLines(seconds, "UTC", "%Y-%m-%d %H:%M:%S w%w");
    // Must come before the loop, which indexes lines by the positions of seconds.
    ASSERT_EQ(lines.size(), seconds.size());
    for (size_t i = 0; i < seconds.size(); ++i) {
        CTime t;
        t.fromSeconds(seconds[i]);
        ASSERT_EQ(fieldsOf(t), lines[i]) << "@" << seconds[i];
        ASSERT_EQ(t.toSeconds(), seconds[i]) << lines[i];
    }
}

TEST(TimeCalendar, OperatorsAddSubtractAndCompare)
{
    CTime t(2000, 2, 28, 23, 59, 30);
    EXPECT_EQ(fieldsOf(t + 30), "2000-02-29 00:00:00 w2");
    EXPECT_EQ(fieldsOf(t + 86430), "2000-03-01 00:00:00 w3");
    EXPECT_EQ(fieldsOf(CTime(2000, 1, 1, 0, 0, 0) - 1), "1999-12-31 23:59:59 w5");
    EXPECT_EQ(fieldsOf(t), "2000-02-28 23:59:30 w1"); // + and - leave the operand alone

    CTime u = t;
    // The first 31 seconds reach 2000-02-29 00:00:01. The 365 days after that end on 2001-02-28,
    // one day short of March, because 2001 has no 29th.
    u += 31 + 365 * 86400;
    EXPECT_EQ(fieldsOf(u), "2001-02-28 00:00:01 w3");
    u -= 365 * 86400;
    EXPECT_EQ(fieldsOf(u), "2000-02-29 00:00:01 w2");
    // The difference of two times is signed seconds, so swapping the operands only changes the
    // sign.
    EXPECT_EQ(u - t, 31);
    EXPECT_EQ(t - u, -31);

    // Below 1970 the value stops at the calendar's start instead of wrapping.
    EXPECT_EQ(fieldsOf(CTime(1970, 1, 1, 0, 0, 5) - 10), "1970-01-01 00:00:00 w4");

    const CTime base(2017, 2, 22, 13, 5, 9);
    // Each entry is larger in one field and smaller or equal in the fields below it: 2018-01-01
    // beats 2017-02-22 although its month and day are lower. A comparison that looked past the
    // first differing field would fail here.
    const CTime later[] = {CTime(2018, 1, 1, 0, 0, 0),   CTime(2017, 3, 1, 0, 0, 0),
                           CTime(2017, 2, 23, 0, 0, 0),  CTime(2017, 2, 22, 14, 0, 0),
                           CTime(2017, 2, 22, 13, 6, 0), CTime(2017, 2, 22, 13, 5, 10)};
    for (const CTime& l : later) {
        EXPECT_TRUE(base < l && l > base && base <= l && l >= base && base != l) << fieldsOf(l);
        EXPECT_FALSE(l < base || base > l || l <= base || base >= l || base == l) << fieldsOf(l);
    }
    CTime sameButWeekday = base;
    // 2017-02-22 is a Wednesday, 3. The wrong weekday shows that comparisons leave this field out.
    sameButWeekday.wday = 6;
    EXPECT_TRUE(base == sameButWeekday);
    EXPECT_TRUE(base <= sameButWeekday && base >= sameButWeekday);
}

// ---- time zone and clocks ----

TEST(TimeZone, LocalConversionsAgreeWithGnuDate)
{
    if (!KavroTest::haveProgram("date"))
        GTEST_SKIP() << "date not installed";
    // The bias is what must be added to local time to get UTC, so zones east of Greenwich have a
    // negative one: 8 hours ahead gives -28800.
    const struct {
        const char* tz;
        int bias;
        const char* offset;
    } zones[] = {
        {"UTC", 0, "+0000"},
        {"Asia/Shanghai", -8 * 3600, "+0800"},
    };
    std::vector<uint64_t> seconds = sampleSeconds(8, 2000);
    for (const auto& zone : zones) {
        ScopedTimeZone scoped(zone.tz);
        EXPECT_EQ(CTime::timeZoneBias(), zone.bias) << zone.tz;
        std::vector<std::string> lines = dateLines(seconds, zone.tz, "%Y-%m-%d %H:%M:%S w%w %z");
        ASSERT_EQ(lines.size(), seconds.size()) << zone.tz;
        size_t compared = 0;
        for (size_t i = 0; i < seconds.size(); ++i) {
            // The fixed bias leaves out daylight saving (Shanghai kept it 1986 to 1991).
            std::string offset = lines[i].substr(lines[i].size() - 5);
            if (offset != zone.offset)
                continue;
            // Local times past the calendar's end are clamped (Shanghai is ahead of UTC).
            if (static_cast<int64_t>(seconds[i]) - zone.bias > static_cast<int64_t>(kLastSecond))
                continue;
            // Unlike fromSeconds, this constructor yields local time: it applies the bias, and
            // toUtcSeconds takes it out again.
            CTime t(seconds[i]);
            ASSERT_EQ(fieldsOf(t) + " " + offset, lines[i]) << zone.tz << " @" << seconds[i];
            ASSERT_EQ(t.toUtcSeconds(), seconds[i]) << zone.tz << " " << lines[i];
            ++compared;
        }
        // Guards the two skips above: if they dropped nearly everything, the loop would pass
        // without testing. Of 2000 samples more than 1800 must have been compared.
        EXPECT_GT(compared, seconds.size() * 9 / 10) << zone.tz;
    }
}

TEST(TimeZone, LocalTimesOutsideTheCalendarAreClamped)
{
    ScopedTimeZone scoped("Asia/Shanghai");
    // 1970-01-01 03:00 local lies before the UTC epoch.
    EXPECT_EQ(CTime(1970, 1, 1, 3, 0, 0).toUtcSeconds(), 0u);
    // The scopes nest: this one is destroyed first and puts Shanghai back, then the outer one
    // restores the original zone.
    ScopedTimeZone west("America/New_York");
    // New York was five hours behind UTC, so this is 1969-12-31 19:00:10 there. Clamping goes to
    // the very start of 1970 and does not keep the time of day.
    CTime t(10); // 1969 in New York
    EXPECT_EQ(fieldsOf(t), "1970-01-01 00:00:00 w4");
}

TEST(TimeZone, IgnoreTimeZoneSwitchesTheBiasOffForGood)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // other tests leave threads running
    ScopedTimeZone scoped("Asia/Shanghai");
    // With a bias of 0 to begin with, the child would prove nothing. Under Shanghai's bias 3600
    // seconds would read as hour 9, and without it as hour 1. Exit code 7 keeps the good outcome
    // apart from ordinary codes such as 0 and 1.
    ASSERT_NE(CTime::timeZoneBias(), 0);
    // The switch lasts for the process, so it is tried in a child.
    EXPECT_EXIT(
        {
            int rc = CTime::ignoreTimeZone();
            CTime t(3600);
            exit(rc == 0 && CTime::timeZoneBias() == 0 && t.hour == 1 ? 7 : 1);
        },
        ::testing::ExitedWithCode(7), "");
}

TEST(TimeClocks, WallClocksAgree)
{
    for (const char* tz : {"UTC", "Asia/Shanghai"}) {
        ScopedTimeZone scoped(tz);
        uint64_t utc = CTime::currentUtcSeconds();
        uint64_t utcMs = CTime::currentUtcMilliseconds();
        CTime local = CTime::currentLocalTime();
        SystemTime sys;
        // The filler makes any field that currentSystemTime fails to write visible, above all the
        // reserved ones, which are expected to be 0 below.
        memset(&sys, 0x55, sizeof sys);
        CTime::currentSystemTime(sys);
        time_t now = time(nullptr);

        // The readings are moments apart (a loaded machine may stall between
        // them); a time zone mistake is a quarter of an hour at least.
        const uint64_t slack = 60;
        // Both values are unsigned, so the smaller is taken from the larger; the other way round
        // the result would wrap to a huge number.
        EXPECT_LE(utc > static_cast<uint64_t>(now) ? utc - now : now - utc, slack) << tz;
        EXPECT_LE(utcMs / 1000 - utc, slack) << tz;
        int64_t localVsUtc = static_cast<int64_t>(local.toUtcSeconds()) - static_cast<int64_t>(utc);
        EXPECT_LE(std::llabs(localVsUtc), static_cast<long long>(slack)) << tz;

        CTime fromSys(sys.year, sys.month, sys.day, sys.hour, sys.minute, sys.second);
        EXPECT_LE(std::llabs(fromSys - local), static_cast<long long>(slack)) << tz;
        EXPECT_EQ(sys.wday, fromSys.wday);
        EXPECT_GE(sys.millisecond, 0);
        EXPECT_LE(sys.millisecond, 999);
        for (int spare : sys.reserved)
            EXPECT_EQ(spare, 0);
    }
}

TEST(TimeClocks, MonotonicClocksStartNearZeroAndNeverGoBack)
{
    uint64_t us = CTime::monotonicMicroseconds();
    EXPECT_LT(us, 600u * 1000000u); // measured from program start, not from boot
    uint64_t ms = CTime::monotonicMilliseconds();
    // The millisecond reading is taken after the microsecond one and may be later, so up to one
    // second of delay is allowed.
    EXPECT_LE(ms, us / 1000 + 1000);

    uint64_t last = CTime::monotonicMilliseconds();
    for (int i = 0; i < 20000; ++i) {
        uint64_t now = CTime::monotonicMilliseconds();
        ASSERT_GE(now, last);
        last = now;
    }
    uint64_t beforeUs = CTime::monotonicMicroseconds();
    uint64_t beforeMs = CTime::monotonicMilliseconds();
    usleep(30000);
    EXPECT_GE(CTime::monotonicMicroseconds() - beforeUs, 29000u);
    uint64_t afterMs = CTime::monotonicMilliseconds();
    // One millisecond is left for rounding. The upper limit below also catches a wrong unit: 30 ms
    // counted in microseconds would be at least 30000.
    EXPECT_GE(afterMs - beforeMs, 29u);
    EXPECT_LT(afterMs - beforeMs, 5000u);
}

// ---- text ----

TEST(TimeText, FormatPatterns)
{
    const CTime afternoon(2017, 2, 22, 13, 5, 9);
    const CTime early(2017, 2, 5, 0, 7, 3);
    const CTime noon(2009, 11, 30, 12, 30, 45);
    // Each flag bit makes format follow the pattern where the process-wide setting would decide: 1
    // for the date separator, 2 for the date order, 4 for 12 or 24 hours. So "yyyy/M/d" gives
    // 2017/2/5 with flag 1 but 2017-2-5 with 0. Rows without all bits need the setting to be
    // year-month-day with dashes and 24 hours.
    const struct {
        const CTime* t;
        const char* pattern;
        int flags;
        const char* out;
    } cases[] = {
        {&afternoon, "yyyy-MM-dd HH:mm:ss", 0, "2017-02-22 13:05:09"},
        {&afternoon, "MM/dd/yy hh:mm:ss tt", 6, "02-22-17 01:05:09 PM"},
        {&early, "yyyy/M/d", 1, "2017/2/5"},
        {&early, "yyyy/M/d", 0, "2017-2-5"},
        {&early, "MM/dd/yyyy h:m:s tt", 7, "02/05/2017 12:7:3 AM"},
        {&noon, "dd.MM.yyyy hh:mm tt", 7, "30.11.2009 12:30 PM"},
        {&noon, "M.d.yy H:m:s", 7, "11.30.09 12:30:45"},
        {&afternoon, "HH:mm:ss", 2, "13:05:09"}, // no date letters at all
        {&afternoon, "yyyy-MM-dd HH:mm tt", 4,
         "2017-02-22 13:05"},                              // t in 24-hour mode trims blanks
        {&afternoon, "MM-dd", 0, "02-22"},                 // the empty year text closes up
        {&afternoon, "yyyy-dd", 0, "2017-22"},             // the empty month text closes up
        {&afternoon, "dd/MM/yyyy", 0, "2017-02-22"},       // the date-order setting decides
        {&afternoon, "yyyy-MM-dd-yyyy", 1, "2017-02-22-"}, // no fourth date text
        {&afternoon, "[HhH] @ %", 0, "[13] @ %"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatted(*c.t, c.pattern, c.flags), c.out) << c.pattern << " flags " << c.flags;
    // A null pattern means the format string setting.
    EXPECT_EQ(formatted(afternoon, nullptr, 0), "2017-02-22 13:05:09");
}

TEST(TimeText, FormatTruncatesToTheBuffer)
{
    const CTime t(2017, 2, 22, 13, 5, 9);
    char buf[8];
    memset(buf, '#', sizeof buf);
    // The size counts the closing zero: 5 bytes hold "2017" and the terminator, and buf[5] must
    // stay untouched. A size of 1 leaves room for the terminator alone, and with 0 not even that
    // is written.
    t.format(buf, 5, "yyyy-MM-dd", 0);
    EXPECT_STREQ(buf, "2017");
    EXPECT_EQ(buf[5], '#');
    t.format(buf, 1, "yyyy", 0);
    EXPECT_STREQ(buf, "");
    buf[0] = '#';
    t.format(buf, 0, "yyyy", 0);
    EXPECT_EQ(buf[0], '#');
}

TEST(TimeText, UnplaceablePatternsAreInternalErrors)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // other tests leave threads running
    const CTime t(2017, 2, 22, 13, 5, 9);
    char buf[64];
    // Flag 2 is needed to reach the failure, since otherwise the pattern's own order is ignored.
    // Each statement dies in a child process, so the setFormatString calls below leave the setting
    // of this process unchanged.
    EXPECT_DEATH(t.format(buf, sizeof buf, "dd/yyyy/MM", 2), "assertion \\(0\\) failed");
    EXPECT_DEATH(t.format(nullptr, 10, "yyyy", 0), "assertion \\(buf\\) failed");
    EXPECT_DEATH(CTime::setFormatString("yyyyMMdd HH:mm"), "assertion \\(0\\) failed");
    EXPECT_DEATH(CTime::setFormatString("yyyy-dd-MM"), "assertion \\(0\\) failed");
}

TEST(TimeText, FormatStringSettings)
{
    // Date order 0 is year-month-day, 1 is month-day-year and 2 is day-month-year. A pattern
    // without date letters gets order 0.
    const struct {
        const char* pattern;
        char sep;
        int order;
        bool hour12;
    } cases[] = {
        {"MM/dd/yyyy hh:mm:ss tt", '/', 1, true},
        {"dd.MM.yyyy HH:mm:ss", '.', 2, false},
        {"yyyy/MM.dd HH", '.', 0, false}, // a full stop wins over a slash
        {"HH-mm", '-', 0, false},         // no date letters
        {"yyyy-MM-dd HH:mm:ss", '-', 0, false},
    };
    for (const auto& c : cases) {
        CTime::setFormatString(Infra::flex_string(c.pattern));
        EXPECT_STREQ(CTime::getFormatString().c_str(), c.pattern);
        EXPECT_EQ(CTime::getSeparator(), c.sep) << c.pattern;
        EXPECT_EQ(CTime::getDateOrder(), c.order) << c.pattern;
        EXPECT_EQ(CTime::getHourMode(), c.hour12) << c.pattern;
    }

    // The settings drive format without flags.
    const CTime t(2017, 2, 22, 13, 5, 9);
    // The setting supplies order, separator and hour mode, while the PM mark comes from the
    // pattern passed in. With a null pattern the setting itself is the pattern, and as it has no
    // tt, no mark appears.
    CTime::setFormatString("dd.MM.yyyy hh:mm:ss");
    EXPECT_EQ(formatted(t, "yyyy-MM-dd HH:mm:ss tt", 0), "22.02.2017 01:05:09 PM");
    EXPECT_EQ(formatted(t, nullptr, 0), "22.02.2017 01:05:09");
    // Puts back the setting that tests passing flags of 0 or a null pattern expect; it would
    // otherwise stay changed for the rest of the process.
    CTime::setFormatString("yyyy-MM-dd HH:mm:ss");
    EXPECT_EQ(formatted(t, "yyyy/MM/dd", 0), "2017-02-22");
}

namespace {
std::vector<std::string> g_printed;
void capturePrint(const char* text)
{
    g_printed.push_back(text);
}

// Looks at one printed text at a time, so a message split over several print calls would not be
// found.
bool printedContaining(const char* part)
{
    for (const auto& line : g_printed)
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

// Clears the shared list before attaching, so each scope sees its own texts only. The end sets
// level 3 outright and does not remember an earlier level, so scopes with different levels should
// not be nested.
class CapturedPrints {
public:
    explicit CapturedPrints(int level)
    {
        g_printed.clear();
        Infra::setPrintLevel(level);
        Infra::attachPrintProc(Infra::PrintProc(&capturePrint));
    }
    ~CapturedPrints()
    {
        Infra::detachPrintProc(Infra::PrintProc(&capturePrint));
        Infra::setPrintLevel(3);
    }
};
} // namespace

TEST(TimeText, ParseTexts)
{
    // A null message marks a row that must parse; otherwise it is part of the text that must be
    // printed. A failed parse zeroes date and time. Hour 12 becomes 0 with AM and stays 12 with
    // PM, and an hour too large for an int is clamped like any other, to 23:59:59.
    const struct {
        const char* text;
        const char* pattern;
        const char* fields;
        const char* message;
    } cases[] = {
        {"2017-02-22 13:05:09", "yyyy-MM-dd HH:mm:ss", "2017-02-22 13:05:09 w3", nullptr},
        {"22/02/2017 01:05:09 PM", "dd/MM/yyyy hh:mm:ss tt", "2017-02-22 13:05:09 w3", nullptr},
        {"02/22/2017 12:05:09 AM", "MM/dd/yyyy hh:mm:ss tt", "2017-02-22 00:05:09 w3", nullptr},
        {"02/22/2017 12:05:09 PM", "MM/dd/yyyy hh:mm:ss tt", "2017-02-22 12:05:09 w3", nullptr},
        {"2017.2.30 at 25:61:61", "yyyy.M.d H:m:s", "2017-02-28 23:59:59 w2", nullptr},
        {"2017-02-22 13:05", "yyyy-MM-dd HH:mm:ss", "0000-00-00 00:00:00",
         "information is not enough"},
        {"", "yyyy-MM-dd HH:mm:ss", "0000-00-00 00:00:00", "information is not enough"},
        {"2017-02-22 01:05:09", "yyyy-MM-dd hh:mm:ss", "0000-00-00 00:00:00",
         "time point is unclear"},
        {"2017-02-22 13:05:09 PM", "yyyy-MM-dd hh:mm:ss tt", "0000-00-00 00:00:00",
         "not accord with real value"},
        {"2017-02-22 99999999999999:05:09", "yyyy-MM-dd HH:mm:ss", "2017-02-22 23:59:59 w3",
         nullptr},
    };
    for (const auto& c : cases) {
        CapturedPrints prints(3);
        // Starts from a valid, unrelated time, so fields left over from before the parse would
        // show up in the comparison.
        CTime t(2001, 1, 1, 1, 1, 1);
        bool ok = t.parse(c.text, c.pattern);
        EXPECT_EQ(ok, c.message == nullptr) << c.text;
        std::string got = fieldsOf(t);
        // Drops the weekday, whose value after a failed parse is not checked.
        if (!ok)
            got = got.substr(0, 19);
        EXPECT_EQ(got, c.fields) << c.text;
        if (c.message) {
            EXPECT_TRUE(printedContaining(c.message)) << c.text;
        }
    }

    // Without a placeable date order the date stays as it was.
    CTime t(2017, 2, 22, 13, 5, 9);
    // The date numbers are still passed over: the time read is 04:05:06, not one built from 2001,
    // 02 and 03.
    EXPECT_TRUE(t.parse("2001-02-03 04:05:06", "HH:mm:ss"));
    EXPECT_EQ(fieldsOf(t), "2017-02-22 04:05:06 w3");
}

TEST(TimeText, SixFieldPatternsRoundTrip)
{
    // All patterns carry six fields, a four-digit year and, where the hour is in 12-hour form, the
    // tt mark. Without these the text would lose the century or the half of the day and could not
    // be read back.
    const char* patterns[] = {"yyyy-MM-dd HH:mm:ss",        "MM/dd/yyyy hh:mm:ss tt",
                              "dd.MM.yyyy HH:mm:ss",        "yyyy/M/d H:m:s",
                              "dd/MM/yyyy hh:mm:ss tt",     "M-d-yyyy h:m:s tt",
                              "yyyy年MM月dd日 HH时mm分ss秒"};
    std::vector<uint64_t> seconds = sampleSeconds(1, 400);
    for (const char* pattern : patterns) {
        for (uint64_t s : seconds) {
            CTime t;
            t.fromSeconds(s);
            // Flags 7 make the text follow the pattern in every respect; parse is given the same
            // pattern and has to find the same order.
            std::string text = formatted(t, pattern, 7);
            CTime back;
            ASSERT_TRUE(back.parse(text.c_str(), pattern)) << pattern << ": " << text;
            ASSERT_EQ(fieldsOf(back), fieldsOf(t)) << pattern << ": " << text;
        }
    }
}

// ---- setting the clock (through the replaceable setters, never the real clock) ----

namespace {
std::vector<Platform::LocalClockTime> g_clockSets;
// The answer recordClock gives: false plays a system that refuses the change. FakeClock sets it
// back to true for each test.
bool g_clockAccepts = true;
bool recordClock(const Platform::LocalClockTime& t)
{
    g_clockSets.push_back(t);
    return g_clockAccepts;
}

std::string clockText(const Platform::LocalClockTime& t)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour,
             t.minute, t.second, t.millisecond);
    return buf;
}

// Must be alive before the first call that sets the time, as it is what keeps such calls from
// reaching the real clock. It also resets the shared records, then restores the earlier setter at
// the end.
class FakeClock {
public:
    FakeClock()
    {
        g_clockSets.clear();
        g_clockAccepts = true;
        m_previous = Platform::replaceLocalClockSetter(&recordClock);
    }
    ~FakeClock() { Platform::replaceLocalClockSetter(m_previous); }

private:
    Platform::LocalClockSetter m_previous;
};

std::vector<std::string> g_changes;
void onTimeChangeA(CTime t)
{
    g_changes.push_back("A " + fieldsOf(t));
}
struct ChangeListener {
    void onChange(CTime t) { g_changes.push_back("B " + fieldsOf(t)); }
};
// Lives at namespace scope because a callback is bound to its address and the test does not detach
// it; a local object would be gone while still attached.
ChangeListener g_listener;
} // namespace

TEST(TimeSetting, SetCurrentTimeClampsHonoursToleranceAndTellsCallbacks)
{
    FakeClock fake;
    CTime now = CTime::currentLocalTime();
    {
        // Before any callback is attached the success is only printed.
        CapturedPrints prints(4);
        CTime::setCurrentTime(CTime(2010, 5, 6, 7, 8, 9), 0);
        EXPECT_TRUE(printedContaining("CTime::setCurrentTime() success without callback function"));
    }
    ASSERT_TRUE(CTime::attachTimeChangeProc(Infra::TimeChangeProc(&onTimeChangeA)));
    ASSERT_TRUE(
        CTime::attachTimeChangeProc(Infra::TimeChangeProc(&ChangeListener::onChange, &g_listener)));
    // Drops the change made in the block above, so the indexes below start with the 1999 call.
    g_clockSets.clear();
    g_changes.clear();

    CTime::setCurrentTime(CTime(1999, 6, 1, 10, 0, 0), 0);
    CTime::setCurrentTime(CTime(2038, 6, 1, 10, 0, 0), 0);
    // The weekday is given as 0 although this date is a Friday; the callbacks must still see 5.
    SystemTime sys = {2012, 12, 21, 0, 11, 12, 13, 456, {0, 0, 0, 0}};
    CTime::setCurrentTime(sys, 0);
    CTime::setCurrentTime(now + 3, 5);  // within the tolerance: nothing happens
    CTime::setCurrentTime(now + 60, 5); // outside it
    CTime::setCurrentTime(now - 60, 5);

    // Six calls, less the one within the tolerance. The years 1999 and 2038 go to the first
    // instant of 2000 and of 2038, a narrower range than the calendar itself has.
    ASSERT_EQ(g_clockSets.size(), 5u);
    EXPECT_EQ(clockText(g_clockSets[0]), "2000-01-01 00:00:00.000");
    EXPECT_EQ(clockText(g_clockSets[1]), "2038-01-01 00:00:00.000");
    EXPECT_EQ(clockText(g_clockSets[2]), "2012-12-21 11:12:13.456");
    EXPECT_EQ(g_clockSets[3].minute, (now + 60).minute);
    EXPECT_EQ(g_clockSets[4].minute, (now - 60).minute);
    // Five changes, each told to two callbacks in the order of attachment, so index 4 is the first
    // callback's record of the third change.
    ASSERT_EQ(g_changes.size(), 10u);
    EXPECT_EQ(g_changes[0], "A 2000-01-01 00:00:00 w6");
    EXPECT_EQ(g_changes[1], "B 2000-01-01 00:00:00 w6");
    EXPECT_EQ(g_changes[4], "A 2012-12-21 11:12:13 w5");

    // A refused change leaves the error and tells nobody.
    g_clockAccepts = false;
    g_changes.clear();
    // Cleared first, so the code read afterwards must come from this refused call.
    Infra::setLastError(0);
    CTime::setCurrentTime(CTime(2010, 1, 1, 0, 0, 0), 0);
    EXPECT_EQ(Infra::getLastError(), 0x1000000E);
    EXPECT_TRUE(g_changes.empty());

    // adjustTime through the default procedure reports the refusal.
    EXPECT_FALSE(CTime::adjustTime(CTime(2010, 1, 1, 0, 0, 0), 0));
    EXPECT_FALSE(CTime::adjustSystemTime(sys, 0));
    g_clockAccepts = true;
    EXPECT_TRUE(CTime::adjustTime(CTime(2010, 1, 1, 0, 0, 0), 0));
    EXPECT_TRUE(CTime::adjustSystemTime(sys, 0));
}

namespace {
std::vector<std::string> g_setterCalls;
// The setters return nothing, so the last error is how they report; adjustTime and
// adjustSystemTime derive their result from it.
int g_setterError = 0;
void recordTime(const CTime& t, int tolerance)
{
    g_setterCalls.push_back(fieldsOf(t) + " tol " + std::to_string(tolerance));
    Infra::setLastError(g_setterError);
}
void recordSystemTime(const SystemTime& t, int tolerance)
{
    char buf[96];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d w%d r%d%d%d%d tol %d", t.year,
             t.month, t.day, t.hour, t.minute, t.second, t.millisecond, t.wday, t.reserved[0],
             t.reserved[1], t.reserved[2], t.reserved[3], tolerance);
    g_setterCalls.push_back(buf);
    Infra::setLastError(g_setterError);
}
} // namespace

TEST(TimeSetting, AdjustCallsTheReplaceableProcedures)
{
    // setCurrentTime is overloaded, and the casts pick the version for each kind of time.
    Infra::SetTimeProc defaultSetter(
        static_cast<void (*)(const CTime&, int)>(&CTime::setCurrentTime));
    Infra::SetSystemTimeProc defaultSystemSetter(
        static_cast<void (*)(const SystemTime&, int)>(&CTime::setCurrentTime));
    Infra::SetTimeProc previous = CTime::setTimeSetter(Infra::SetTimeProc(&recordTime));
    Infra::SetSystemTimeProc previousSystem =
        CTime::setSystemTimeSetter(Infra::SetSystemTimeProc(&recordSystemTime));
    // Holds only if the defaults are still installed, so a test that replaces these procedures has
    // to put them back.
    EXPECT_TRUE(previous == defaultSetter);
    EXPECT_TRUE(previousSystem == defaultSystemSetter);
    g_setterCalls.clear();

    CTime raw;
    raw.year = 2001;
    raw.month = 2;
    raw.day = 29;
    raw.hour = 26;
    // changeTime clamps before it calls the setter: 2001-02-29 with hour 26 arrives as 2001-02-28
    // 23:59:59, as the first record shows.
    EXPECT_EQ(CTime::changeTime(raw, 3), 0);
    // Not every error counts as failure: 0x1000000E and 0x1000000F do, while 0x10000010 still
    // gives true.
    const struct {
        int error;
        bool result;
    } outcomes[] = {{0, true}, {0x1000000E, false}, {0x1000000F, false}, {0x10000010, true}};
    for (const auto& o : outcomes) {
        g_setterError = o.error;
        EXPECT_EQ(CTime::adjustTime(CTime(2017, 2, 22, 13, 5, 9), 7), o.result)
            << std::hex << o.error;
        // Weekday 0 and reserved values of 9 go in; the recorded call must show weekday 3 and
        // zeros, with the 250 milliseconds kept.
        SystemTime sys = {2017, 2, 22, 0, 13, 5, 9, 250, {9, 9, 9, 9}};
        EXPECT_EQ(CTime::adjustSystemTime(sys, 1), o.result) << std::hex << o.error;
    }
    // A stale error from an earlier call does not turn a later success into failure.
    g_setterError = 0;
    Infra::setLastError(0x1000000E);
    EXPECT_TRUE(CTime::adjustTime(CTime(2017, 2, 22, 13, 5, 9), 7));

    // One call from changeTime, two for each of the four outcomes and one after the stale error.
    ASSERT_EQ(g_setterCalls.size(), 10u);
    EXPECT_EQ(g_setterCalls[0], "2001-02-28 23:59:59 w3 tol 3");
    EXPECT_EQ(g_setterCalls[1], "2017-02-22 13:05:09 w3 tol 7");
    EXPECT_EQ(g_setterCalls[2], "2017-02-22 13:05:09.250 w3 r0000 tol 1");

    // Restores the defaults and, through the returned value, confirms that the recorders were in
    // place until now.
    EXPECT_TRUE(CTime::setTimeSetter(previous) == Infra::SetTimeProc(&recordTime));
    EXPECT_TRUE(CTime::setSystemTimeSetter(previousSystem) ==
                Infra::SetSystemTimeProc(&recordSystemTime));
}
