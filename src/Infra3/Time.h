// Calendar time (year to second, 1970 to 2038) with its own calendar arithmetic,
// pattern-driven text conversion, and the library's monotonic and wall clocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Infra3/FlexString.h"
#include "Infra3/Function.h"

namespace Kavro {
namespace Infra {

// Local time as the platform reports it, with weekday and milliseconds.
struct SystemTime {
    int year;
    int month;
    int day;
    int wday; // 0 Sunday to 6 Saturday
    int hour;
    int minute;
    int second;
    int millisecond;
    int reserved[4]; // always 0
};
static_assert(sizeof(SystemTime) == 48, "SystemTime is twelve ints");

class CTime;

// The procedures that set the clock: a time and a tolerance in seconds.
typedef TFunction2<void, const CTime&, int> SetTimeProc;
typedef TFunction2<void, const SystemTime&, int> SetSystemTimeProc;
// Told the new time after the clock was set.
typedef TFunction1<void, CTime> TimeChangeProc;

class CTime {
public:
    // Flags of format().
    enum {
        fmtKeepSeparator = 1,  // write '-', '.' and '/' as given, not the separator setting
        fmtPatternOrder = 2,   // date order from the pattern, not the date-order setting
        fmtPatternHourMode = 4 // 12-hour mode when the pattern has 'h', not the setting
    };

    int year;
    int month; // 1 to 12
    int day;   // 1 to 31
    int wday;  // 0 Sunday to 6 Saturday
    int hour;  // 0 to 23
    int minute;
    int second;
    int reserved;

    CTime() : year(0), month(0), day(0), wday(0), hour(0), minute(0), second(0), reserved(0) {}
    // Stores the fields and normalizes them.
    CTime(int year, int month, int day, int hour, int minute, int second);
    // The local time of the given UTC seconds since 1970.
    explicit CTime(uint64_t utcSeconds);

    static const CTime minTime; // 2000-01-01 00:00:00, the earliest settable time
    static const CTime maxTime; // 2038-01-01 00:00:00, the latest settable time

    // Clocks.
    static CTime currentLocalTime();
    static void currentSystemTime(SystemTime& out);
    static uint64_t currentUtcSeconds();
    static uint64_t currentUtcMilliseconds();
    // Monotonic clocks starting near 0 at program start; the millisecond clock
    // never returns less than it returned before.
    static uint64_t monotonicMicroseconds();
    static uint64_t monotonicMilliseconds();

    // Seconds since 1970-01-01 00:00:00 of the fields, without time zone; the
    // fields are clamped on a copy.
    uint64_t toSeconds() const;
    void fromSeconds(uint64_t seconds);
    // The same taking the fields as local time: UTC = local + bias.
    uint64_t toUtcSeconds() const;
    void fromUtcSeconds(uint64_t seconds);

    // Clamps the date and the time and computes the weekday.
    void normalize();
    void clampDate();
    void clampTime();

    static bool isLeapYear(int year);
    // Calendar helpers; dates outside 1970 to 2038 are clamped first.
    static int daysFrom1970(int year, int month, int day);
    static int dayOfWeek(int year, int month, int day);
    static void dateFromDays(uint64_t days, int& year, int& month, int& day);
    // Seconds to add to local time to get UTC (standard time, no daylight saving);
    // 0 once ignoreTimeZone was called.
    static int timeZoneBias();
    static int ignoreTimeZone();

    CTime operator+(int64_t seconds) const;
    CTime operator-(int64_t seconds) const;
    CTime& operator+=(int64_t seconds);
    CTime& operator-=(int64_t seconds);
    int64_t operator-(const CTime& other) const;
    bool operator==(const CTime& other) const;
    bool operator!=(const CTime& other) const;
    bool operator<(const CTime& other) const;
    bool operator>(const CTime& other) const;
    bool operator<=(const CTime& other) const;
    bool operator>=(const CTime& other) const;

    // Writes the time as text by the pattern letters (y M d H h m s t) into buf
    // of size bytes, truncated and always terminated. A null pattern means the
    // format string setting.
    void format(char* buf, size_t size, const char* pattern, int flags) const;
    // Reads six numbers (date in the pattern's order, then hour, minute, second);
    // false with the six fields 0 when the text does not give a full time.
    bool parse(const char* text, const char* pattern, int flags = 0);

    static void setFormatString(const char* pattern);
    static void setFormatString(const flex_string& pattern);
    static flex_string getFormatString();
    static int getDateOrder(); // 0 year-month-day, 1 month-day-year, 2 day-month-year
    static bool getHourMode(); // true: 12-hour
    static char getSeparator();

    // Sets the local clock (clamped to minTime..maxTime) unless it is already
    // within the tolerance, then tells the time-change callbacks. A refused
    // change leaves 0x1000000E as the last error.
    static void setCurrentTime(const CTime& time, int toleranceSeconds);
    static void setCurrentTime(const SystemTime& time, int toleranceSeconds);
    // Replace the procedures that changeTime/adjustTime and adjustSystemTime
    // call; each returns the previous procedure.
    static SetTimeProc setTimeSetter(SetTimeProc proc);
    static SetSystemTimeProc setSystemTimeSetter(SetSystemTimeProc proc);
    // Calls the time-setting procedure with a normalized copy; returns 0 (the
    // procedures report nothing).
    static int changeTime(const CTime& time, int tolerance);
    // As changeTime; false when the procedure left a time-setting error.
    static bool adjustTime(const CTime& time, int tolerance);
    static bool adjustSystemTime(const SystemTime& time, int tolerance);
    static bool attachTimeChangeProc(TimeChangeProc proc);
};
static_assert(sizeof(CTime) == 32, "CTime is eight ints");

} // namespace Infra
} // namespace Kavro
