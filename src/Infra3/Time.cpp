/*
 * Converts calendar fields to seconds since 1970 and back, formats and parses text by letter
 * patterns, reads the wall and monotonic clocks and sets the local clock. Dates out of range are
 * clamped to the years 1970 to 2038 instead of being rejected. A change of the clock runs from
 * adjustTime through changeTime to the installed setter, by default setCurrentTime, then to the
 * platform and last to the attached procedures. A platform failure comes back through the
 * last-error code, not through return values. The format settings are shared by the whole process
 * and steer format whenever its flags do not override them.
 */
#include "Infra3/Time.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "Infra3/Assert.h"
#include "Infra3/Error.h"
#include "Infra3/Mutex.h"
#include "Infra3/Print.h"
#include "platform/LocalClock.h"
#include "platform/Platform.h"

namespace Kavro {
namespace Infra {

namespace {

// The source path the diagnostic lines name, with their fixed line numbers.
const char* const kSourceFile = ".\\Src\\Infra3\\Time.cpp";

const int kErrorSetTime = 0x1000000E;      // the platform refused the new time
const int kErrorSetTimeOther = 0x1000000F; // also reported by time-setting procedures

const int kMinYear = 1970;
const int kMaxYear = 2038;

// Index 0 is a filler so that month numbers index directly. February has its ordinary 28 days; the
// functions that use the tables add the leap day themselves.
const int kDaysPerMonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const int kDaysBefore[14] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

// The last three fields are derived from format by applyFormatString, and the defaults here agree
// with the default pattern.
struct Settings {
    flex_string format{"yyyy-MM-dd HH:mm:ss"};
    char separator = '-';
    int dateOrder = 0;
    bool hour12 = false;
};

Settings& settings()
{
    static Settings s;
    return s;
}

std::atomic<bool> g_useBias{true};

// The procedures and callbacks, copied under the lock and called outside it.
struct Hooks {
    CMutex lock;
    // The casts choose between the two overloads of setCurrentTime.
    SetTimeProc setter{static_cast<void (*)(const CTime&, int)>(&CTime::setCurrentTime)};
    SetSystemTimeProc systemSetter{
        static_cast<void (*)(const SystemTime&, int)>(&CTime::setCurrentTime)};
    std::vector<TimeChangeProc> changeProcs;
};

Hooks& hooks()
{
    static Hooks h;
    return h;
}

// Taken at program start so that both monotonic clocks begin near 0.
struct ClockBase {
    double ticksPerMicrosecond;
    double startMicroseconds;
    ClockBase()
    {
        // Kept as a double because the counter's frequency need not be a whole number of ticks per
        // microsecond.
        ticksPerMicrosecond = static_cast<double>(Platform::performanceFrequency()) / 1000000.0;
        startMicroseconds =
            static_cast<double>(Platform::performanceCounter()) / ticksPerMicrosecond;
    }
};

const ClockBase& clockBase()
{
    static const ClockBase base;
    return base;
}

// Forces the base to be taken during static start-up instead of at the first clock reading. A
// caller that runs even earlier gets it built through the function static.
const ClockBase& g_clockBaseAtStart = clockBase();
// Latest value returned by monotonicMilliseconds as a new reading.
std::atomic<uint64_t> g_lastMilliseconds{0};

int clampInt(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

void clampDateFields(int& y, int& m, int& d)
{
    // Year and month go first because the length of the month depends on both. The date 0-13-31
    // becomes 1970-12-31, and 2023-02-29 becomes 2023-02-28.
    y = clampInt(y, kMinYear, kMaxYear);
    m = clampInt(m, 1, 12);
    if (d <= 0)
        d = 1;
    int len = kDaysPerMonth[m];
    // February 29 stands in a leap year; any later February day becomes the 28th.
    if (d > len && !(m == 2 && d == 29 && CTime::isLeapYear(y)))
        d = len;
}

void clampTimeFields(int& h, int& mi, int& s)
{
    if (h < 0)
        h = 0;
    // An hour past the end moves to the last second of the day, so 25:10:00 becomes 23:59:59. A
    // negative hour becomes 0 and leaves minutes and seconds to their own limits.
    if (h > 23) {
        h = 23;
        mi = 59;
        s = 59;
    }
    mi = clampInt(mi, 0, 59);
    s = clampInt(s, 0, 59);
}

// Days and weekday of an already clamped date.
int daysOfClamped(int y, int m, int d)
{
    // (y - 1968) / 4 counts the leap days up to and including year y, so a January or February
    // date in a leap year must give one back. 1970-01-01 gives 719050 + 0 + 0 + 1 - 719051 = 0,
    // and 2000-03-01 gives 730000 + 59 + 8 + 1 - 719051 = 11017. Counting every fourth year is
    // right here because the clamped range holds no century year but 2000, which is a leap year.
    int days = y * 365 + kDaysBefore[m] + (y - 1968) / 4 + d - 719051;
    if (CTime::isLeapYear(y) && m <= 2)
        --days;
    return days;
}

int weekdayOfClamped(int y, int m, int d)
{
    // Each year moves the weekday by one, as 365 leaves 1 when divided by 7. The result 0 is
    // Sunday: 1970-01-01 gives 0 + 0 + 1970 + 1 - 1967 = 4, a Thursday.
    int w = kDaysBefore[m] + (y - 1968) / 4 + y + d - 1967;
    if (CTime::isLeapYear(y) && m <= 2)
        --w;
    return w % 7;
}

uint64_t secondsOf(int y, int m, int d, int h, int mi, int s)
{
    // The parameters are copies, so the clamping does not reach the caller's fields.
    clampDateFields(y, m, d);
    clampTimeFields(h, mi, s);
    return static_cast<uint64_t>(daysOfClamped(y, m, d)) * 86400u +
           static_cast<uint64_t>(h * 3600 + mi * 60 + s);
}

// Moments before 1970 have no unsigned value, so they become 0 instead of wrapping to a huge
// count.
uint64_t clampedSeconds(int64_t v)
{
    return v < 0 ? 0 : static_cast<uint64_t>(v);
}

// Reads the wall clock once, as local and as UTC fields.
timespec wallClock()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
}

// Positions of the first y, M and d in the pattern; a missing letter lies at the end.
struct LetterPositions {
    size_t y, M, d, end;
    explicit LetterPositions(const char* pattern)
    {
        const char* py = strchr(pattern, 'y');
        const char* pM = strchr(pattern, 'M');
        const char* pd = strchr(pattern, 'd');
        end = strlen(pattern);
        y = py ? static_cast<size_t>(py - pattern) : end;
        M = pM ? static_cast<size_t>(pM - pattern) : end;
        d = pd ? static_cast<size_t>(pd - pattern) : end;
    }
};

// Date order (0 y-M-d, 1 M-d-y, 2 d-M-y) from the letters' places, -1 when
// they fit none. Letters that are missing may stand in any order among
// themselves (they give no text) when allowMissingTies is set.
int dateOrderOf(const char* pattern, bool allowMissingTies)
{
    LetterPositions p(pattern);
    auto before = [&](size_t a, size_t b) {
        return a < b || (allowMissingTies && a == p.end && b == p.end);
    };
    // The search is case-sensitive, so minutes do not count as months. "MM/dd" has M at 0, d at 3
    // and the missing y at the end, 5, which gives order 1. "HH:mm" has none of the three letters:
    // it gives 0 when ties are allowed and -1 otherwise.
    if (before(p.y, p.M) && before(p.M, p.d))
        return 0;
    if (before(p.M, p.d) && before(p.d, p.y))
        return 1;
    if (before(p.d, p.M) && before(p.M, p.y))
        return 2;
    return -1;
}

// Appends into a caller's buffer, keeping room for the terminator.
class TextSink {
public:
    TextSink(char* buf, size_t size) : m_buf(buf), m_size(size), m_len(0)
    {
        if (m_size)
            m_buf[0] = '\0';
    }
    void put(char c)
    {
        // One byte stays reserved for the terminator, and characters that no longer fit are
        // dropped. The text is terminated after each character, and a size of 0 writes nothing at
        // all.
        if (m_len + 1 < m_size) {
            m_buf[m_len++] = c;
            m_buf[m_len] = '\0';
        }
    }
    void put(const char* s)
    {
        while (*s)
            put(*s++);
    }
    void number(int v, bool twoDigits)
    {
        char tmp[16];
        snprintf(tmp, sizeof tmp, twoDigits ? "%02d" : "%d", v);
        put(tmp);
    }
    void trimTrailingBlanks()
    {
        while (m_len > 0 && m_buf[m_len - 1] == ' ')
            m_buf[--m_len] = '\0';
    }

private:
    char* m_buf;
    size_t m_size;
    size_t m_len;
};

size_t runLength(const char* p, char a, char b)
{
    // Stops at the terminator too, since that matches neither letter.
    size_t n = 0;
    while (p[n] == a || p[n] == b)
        ++n;
    return n;
}

void applyFormatString(const char* pattern)
{
    Settings& s = settings();
    s.format = pattern;
    // A dot wins over a slash and a slash over a dash, wherever they stand. The pattern
    // "dd.MM.yyyy hh:mm tt" gives the separator '.', date order 2 and the 12-hour mode.
    if (strchr(pattern, '.'))
        s.separator = '.';
    else if (strchr(pattern, '/'))
        s.separator = '/';
    else if (strchr(pattern, '-'))
        s.separator = '-';
    else
        KAVRO_ASSERT(0);
    s.hour12 = strchr(pattern, 'h') != nullptr;
    int order = dateOrderOf(pattern, true);
    if (order < 0)
        KAVRO_ASSERT(0);
    s.dateOrder = order;
}

void runSetCurrentTime(CTime time, int tolerance, int millisecond)
{
    // The copy is brought into the calendar first and then into the narrower range from minTime to
    // maxTime, which limits what the clock can be set to.
    time.normalize();
    if (time < CTime::minTime)
        time = CTime::minTime;
    else if (CTime::maxTime < time)
        time = CTime::maxTime;

    // A tolerance of 0 sets the clock in any case. Otherwise a difference up to and including the
    // tolerance leaves the clock alone and calls no procedure.
    if (tolerance != 0) {
        CTime now = CTime::currentLocalTime();
        now.normalize();
        // The unsigned subtraction wraps when the new time is earlier, and the cast turns the
        // result into a negative number. Both times are clamped, so the difference fits in 32
        // bits.
        int32_t diff = static_cast<int32_t>(time.toSeconds() - now.toSeconds());
        int64_t distance = diff < 0 ? -static_cast<int64_t>(diff) : diff;
        if (distance <= tolerance)
            return;
    }

    Platform::LocalClockTime target = {time.year,   time.month,  time.day,   time.hour,
                                       time.minute, time.second, millisecond};
    if (!Platform::setLocalClock(target)) {
        // This code is how adjustTime and adjustSystemTime learn of the failure, as this function
        // returns nothing.
        setLastError(kErrorSetTime);
        return;
    }

    Hooks& h = hooks();
    h.lock.enter();
    // Working on a copy lets a procedure attach another one, which is then called from the next
    // change on.
    std::vector<TimeChangeProc> procs = h.changeProcs;
    h.lock.leave();
    if (procs.empty()) {
        printInfo("CTime::setCurrentTime() success without callback function\n");
        return;
    }
    // The procedures receive the clamped time that was set, which may differ from the one
    // requested.
    for (const TimeChangeProc& proc : procs)
        proc(time);
}

bool isTimeSettingError(int code)
{
    return code == kErrorSetTime || code == kErrorSetTimeOther;
}

} // namespace

const CTime CTime::minTime(2000, 1, 1, 0, 0, 0);
const CTime CTime::maxTime(2038, 1, 1, 0, 0, 0);

CTime::CTime(int y, int m, int d, int h, int mi, int s)
    : year(y), month(m), day(d), wday(0), hour(h), minute(mi), second(s), reserved(0)
{
    // Clamps the fields and works out wday, which the initialiser list only fills with 0.
    normalize();
}

CTime::CTime(uint64_t utcSeconds) : CTime()
{
    fromUtcSeconds(utcSeconds);
}

// ---- clocks ----

CTime CTime::currentLocalTime()
{
    timespec ts = wallClock();
    tm local;
    localtime_r(&ts.tv_sec, &local);
    // The platform counts years from 1900 and months from 0. Its leap second, 60, is clamped to 59
    // by the constructor.
    return CTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                 local.tm_sec);
}

void CTime::currentSystemTime(SystemTime& out)
{
    timespec ts = wallClock();
    tm local;
    localtime_r(&ts.tv_sec, &local);
    out.year = local.tm_year + 1900;
    out.month = local.tm_mon + 1;
    out.day = local.tm_mday;
    out.wday = local.tm_wday;
    out.hour = local.tm_hour;
    out.minute = local.tm_min;
    out.second = local.tm_sec;
    // Comes from the same clock reading as the fields, so the milliseconds belong to that second.
    out.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
    memset(out.reserved, 0, sizeof out.reserved);
}

static uint64_t utcSecondsOf(const timespec& ts)
{
    tm utc;
    gmtime_r(&ts.tv_sec, &utc);
    // Going through the calendar fields puts the result under the same clamping as the other
    // conversions.
    return secondsOf(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                     utc.tm_sec);
}

uint64_t CTime::currentUtcSeconds()
{
    return utcSecondsOf(wallClock());
}

uint64_t CTime::currentUtcMilliseconds()
{
    timespec ts = wallClock();
    return utcSecondsOf(ts) * 1000u + static_cast<uint64_t>(ts.tv_nsec / 1000000);
}

uint64_t CTime::monotonicMicroseconds()
{
    const ClockBase& base = clockBase();
    double now = static_cast<double>(Platform::performanceCounter()) / base.ticksPerMicrosecond;
    double elapsed = now - base.startMicroseconds;
    return elapsed > 0 ? static_cast<uint64_t>(elapsed) : 0;
}

uint64_t CTime::monotonicMilliseconds()
{
    uint64_t now = monotonicMicroseconds() / 1000u;
    uint64_t last = g_lastMilliseconds.load(std::memory_order_relaxed);
    // A reading that is not later than the stored one returns the stored one, so a thread that
    // read the counter early does not see time step back behind it.
    if (now <= last)
        return last;
    g_lastMilliseconds.store(now, std::memory_order_relaxed);
    return now;
}

// ---- conversions ----

uint64_t CTime::toSeconds() const
{
    // No time zone is applied: the fields 1970-01-02 01:00:00 give 86400 + 3600 = 90000 whatever
    // the zone is.
    return secondsOf(year, month, day, hour, minute, second);
}

void CTime::fromSeconds(uint64_t seconds)
{
    // For 90061 the day count is 1 and the rest 3661, which gives 1970-01-02 01:01:01.
    uint64_t r = seconds % 86400u;
    dateFromDays(seconds / 86400u, year, month, day);
    hour = static_cast<int>(r / 3600u);
    minute = static_cast<int>(r % 3600u / 60u);
    second = static_cast<int>(r % 60u);
    // Needed for wday, which dateFromDays does not set.
    normalize();
}

uint64_t CTime::toUtcSeconds() const
{
    // The bias is counted in seconds west of UTC, so a zone one hour east has -3600 and local
    // 01:00 becomes 00:00 UTC. The sum is signed, so a moment that falls before 1970 becomes 0.
    return clampedSeconds(static_cast<int64_t>(toSeconds()) + timeZoneBias());
}

void CTime::fromUtcSeconds(uint64_t seconds)
{
    // Seconds far beyond the calendar stay large instead of wrapping through int64.
    if (seconds > static_cast<uint64_t>(INT64_MAX)) {
        fromSeconds(seconds);
        return;
    }
    fromSeconds(clampedSeconds(static_cast<int64_t>(seconds) - timeZoneBias()));
}

void CTime::normalize()
{
    // The date must be clamped before the weekday is computed, because the month is used there as
    // a table index.
    clampDate();
    wday = weekdayOfClamped(year, month, day);
    clampTime();
}

void CTime::clampDate()
{
    clampDateFields(year, month, day);
}

void CTime::clampTime()
{
    clampTimeFields(hour, minute, second);
}

bool CTime::isLeapYear(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int CTime::daysFrom1970(int y, int m, int d)
{
    // Works on copies of the arguments, so an impossible date is counted as its clamped neighbour
    // and the caller's values stay as they are.
    clampDateFields(y, m, d);
    return daysOfClamped(y, m, d);
}

int CTime::dayOfWeek(int y, int m, int d)
{
    clampDateFields(y, m, d);
    return weekdayOfClamped(y, m, d);
}

void CTime::dateFromDays(uint64_t days, int& y, int& m, int& d)
{
    // Splits the count as if every year had 365 days, then takes off the leap days that earlier
    // years used up. For 11016, k is 30, c is 66 and leapDays is 7, so the year is 2000 and c
    // becomes 59, which is February 29.
    uint64_t k = days / 365u;
    int64_t c = static_cast<int64_t>(days % 365u);
    int64_t leapDays = static_cast<int64_t>((k + 1) / 4); // leap days of the years before
    uint64_t fullYear = 1970u + k;
    // Too few days are left to pay for the leap days, so the date lies in the year before. For
    // 11322, k is 31, c is 7 and leapDays is 8: the year becomes 2000 and c becomes 7 + 366 - 8 =
    // 365, the last day of that leap year.
    if (c < leapDays) {
        fullYear = 1969u + k;
        c += isLeapYear(static_cast<int>(fullYear % 400u)) ? 366 : 365;
    }
    c -= leapDays;
    // Years past the calendar's end are clamped below; the arithmetic here only
    // needs the year's remainder by 400 for leap years.
    y = fullYear > static_cast<uint64_t>(kMaxYear) ? kMaxYear : static_cast<int>(fullYear);
    bool leap = isLeapYear(static_cast<int>(fullYear % 400u));
    // Counted from 0, day 59 of a leap year is February 29, which the table of ordinary years
    // cannot express.
    if (leap && c == 59) {
        m = 2;
        d = 29;
        clampDateFields(y, m, d);
        return;
    }
    // Later days of a leap year move back by one to fit the table, so day 365 becomes 364 and is
    // found as December 31.
    if (leap && c > 59)
        --c;
    // For day counts far past the calendar leapDays can exceed a whole year, so c is forced into
    // the range the table covers.
    if (c < 0)
        c = 0;
    if (c > 364)
        c = 364;
    m = 1;
    // Finds the last month that begins on or before day c. The limit on m keeps the index within
    // the table.
    while (m < 12 && c >= kDaysBefore[m + 1])
        ++m;
    d = static_cast<int>(c) - kDaysBefore[m] + 1;
    clampDateFields(y, m, d);
}

int CTime::timeZoneBias()
{
    if (!g_useBias.load(std::memory_order_relaxed))
        return 0;
    // Fills the platform's timezone variable, which holds the offset of standard time from UTC in
    // seconds, positive to the west.
    tzset();
    return static_cast<int>(timezone);
}

int CTime::ignoreTimeZone()
{
    // Holds for the whole process and nothing sets it back. From then on toUtcSeconds and
    // fromUtcSeconds apply no offset, while currentUtcSeconds still reads real UTC.
    g_useBias.store(false);
    return 0;
}

// ---- operators ----

CTime CTime::operator+(int64_t seconds) const
{
    CTime t(*this);
    t += seconds;
    return t;
}

CTime CTime::operator-(int64_t seconds) const
{
    CTime t(*this);
    t -= seconds;
    return t;
}

CTime& CTime::operator+=(int64_t seconds)
{
    // Going back past 1970-01-01 00:00:00 stops there. The subtraction below works the same way.
    fromSeconds(clampedSeconds(static_cast<int64_t>(toSeconds()) + seconds));
    return *this;
}

CTime& CTime::operator-=(int64_t seconds)
{
    fromSeconds(clampedSeconds(static_cast<int64_t>(toSeconds()) - seconds));
    return *this;
}

int64_t CTime::operator-(const CTime& other) const
{
    // Signed, so an earlier time minus a later one is negative.
    return static_cast<int64_t>(toSeconds()) - static_cast<int64_t>(other.toSeconds());
}

bool CTime::operator==(const CTime& o) const
{
    // Compares the fields as they are stored, without clamping, and leaves out wday and reserved.
    return year == o.year && month == o.month && day == o.day && hour == o.hour &&
           minute == o.minute && second == o.second;
}

bool CTime::operator!=(const CTime& o) const
{
    return !(*this == o);
}

bool CTime::operator<(const CTime& o) const
{
    // Ordered from the year down to the second, so the first pair that differs decides. The other
    // three order operators are built on this one.
    const int a[6] = {year, month, day, hour, minute, second};
    const int b[6] = {o.year, o.month, o.day, o.hour, o.minute, o.second};
    for (int i = 0; i < 6; ++i)
        if (a[i] != b[i])
            return a[i] < b[i];
    return false;
}

bool CTime::operator>(const CTime& o) const
{
    return o < *this;
}
bool CTime::operator<=(const CTime& o) const
{
    return !(o < *this);
}
bool CTime::operator>=(const CTime& o) const
{
    return !(*this < o);
}

// ---- text ----

void CTime::format(char* buf, size_t size, const char* pattern, int flags) const
{
    KAVRO_ASSERT(buf);
    // Works in two steps: the three date texts are made and put in order first, then the pattern
    // is walked and each run of date letters takes the next text.
    TextSink out(buf, size);
    flex_string defaultPattern;
    if (!pattern) {
        defaultPattern = settings().format;
        pattern = defaultPattern.c_str();
    }

    // Letters are counted over the whole pattern, not per run. The counts set the width: three or
    // more y give four digits, and one M writes July as "7" where two write "07".
    int ys = 0, Ms = 0, ds = 0;
    for (const char* p = pattern; *p; ++p) {
        ys += *p == 'y';
        Ms += *p == 'M';
        ds += *p == 'd';
    }
    char yearText[16] = "", monthText[16] = "", dayText[16] = "";
    // The second remainder keeps a negative year from printing a sign.
    if (ys >= 3)
        snprintf(yearText, sizeof yearText, "%04d", ((year % 10000) + 10000) % 10000);
    else if (ys > 0)
        snprintf(yearText, sizeof yearText, "%02d", ((year % 100) + 100) % 100);
    if (Ms > 0)
        snprintf(monthText, sizeof monthText, (month >= 10 || Ms >= 2) ? "%02d" : "%d", month);
    if (ds > 0)
        snprintf(dayText, sizeof dayText, (day >= 10 || ds >= 2) ? "%02d" : "%d", day);

    // The order comes from the settings unless the flag asks for the pattern's own. With order 2,
    // the pattern "yyyy-MM-dd" and the separator '-', the last day of 2024 is written as
    // 31-12-2024.
    int order = settings().dateOrder;
    if (flags & fmtPatternOrder) {
        order = dateOrderOf(pattern, true);
        if (order < 0)
            KAVRO_ASSERT(0);
    }
    const char* texts[3];
    switch (order) {
    case 1:
        texts[0] = monthText;
        texts[1] = dayText;
        texts[2] = yearText;
        break;
    case 2:
        texts[0] = dayText;
        texts[1] = monthText;
        texts[2] = yearText;
        break;
    default:
        texts[0] = yearText;
        texts[1] = monthText;
        texts[2] = dayText;
        break;
    }
    // With one part missing, its empty text moves to the back so that it uses up no run: for
    // "MM-dd" in order 0 the texts become month, day and empty.
    if (!texts[0][0]) {
        texts[0] = texts[1];
        texts[1] = texts[2];
        texts[2] = "";
    } else if (!texts[1][0]) {
        texts[1] = texts[2];
        texts[2] = "";
    }

    bool hour12 =
        (flags & fmtPatternHourMode) ? strchr(pattern, 'h') != nullptr : settings().hour12;
    int shownHour = hour;
    if (hour12) {
        // On the 12-hour clock hour 0 shows as 12, 12 stays 12 and 13 shows as 1.
        if (hour == 0)
            shownHour = 12;
        else if (hour > 12)
            shownHour = hour - 12;
    }

    int nextDateText = 0;
    const char* p = pattern;
    while (*p) {
        char c = *p;
        size_t run = 1;
        switch (c) {
        case '-':
        case '.':
        case '/':
            // Any of the three separators in the pattern is replaced by the one from the settings,
            // unless the flag keeps it.
            out.put((flags & fmtKeepSeparator) ? c : settings().separator);
            break;
        case 'H':
        case 'h':
            run = runLength(p, 'H', 'h');
            out.number(shownHour, shownHour >= 10 || run > 1);
            break;
        case 'y':
        case 'M':
        case 'd':
            run = runLength(p, c, c);
            // Only three date texts exist; further runs write nothing.
            if (nextDateText < 3)
                out.put(texts[nextDateText++]);
            break;
        case 'm':
            run = runLength(p, 'm', 'm');
            out.number(minute, minute >= 10 || run > 1);
            break;
        case 's':
            run = runLength(p, 's', 's');
            out.number(second, second >= 10 || run > 1);
            break;
        case 't':
            if (hour12) {
                run = runLength(p, 't', 't');
                // Decided by the real hour, not the shown one, so midnight is AM and noon is PM.
                out.put(hour >= 12 ? "PM" : "AM");
            } else {
                // In 24-hour mode the mark is left out together with the blank before it, so
                // "HH:mm tt" ends after the minutes.
                out.trimTrailingBlanks();
            }
            break;
        default:
            out.put(c);
            break;
        }
        // Steps over a whole run of the same letter, or over one character.
        p += run;
    }
}

bool CTime::parse(const char* text, const char* pattern, int)
{
    if (!text)
        text = "";
    if (!pattern)
        pattern = "";

    // The numbers are taken from the text in sequence and whatever separates them is skipped. The
    // pattern only tells the date order and whether the hour is on the 12-hour clock. "03/04/2024
    // 11:05:09 PM" with "MM/dd/yyyy hh:mm:ss tt" fills 3, 4, 2024, 11, 5, 9 and becomes 2024-03-04
    // 23:05:09.
    int slots[6] = {0, 0, 0, 0, 0, 0};
    int n = 0;
    const char* p = text;
    while (*p && n < 6) {
        int value = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
            if (value < 100000000)
                value = value * 10 + (*p - '0'); // saturates long digit runs
        slots[n++] = value;
        while (*p && !(*p >= '0' && *p <= '9'))
            ++p;
    }

    // Missing letters may not tie here. A pattern that fits no order leaves the date fields as
    // they were before the call.
    switch (dateOrderOf(pattern, false)) {
    case 0:
        year = slots[0];
        month = slots[1];
        day = slots[2];
        break;
    case 1:
        month = slots[0];
        day = slots[1];
        year = slots[2];
        break;
    case 2:
        day = slots[0];
        month = slots[1];
        year = slots[2];
        break;
    default:
        break;
    }
    hour = slots[3];
    minute = slots[4];
    second = slots[5];

    bool ok = true;
    // All six numbers are required whatever the pattern asks for; text after the sixth is ignored
    // for the numbers.
    if (n != 6) {
        printError("[%s:%d] this:%p tid:%d, CTime parser input information is not enough.\n",
                   kSourceFile, 1368, static_cast<void*>(this), Platform::currentThreadId());
        ok = false;
    } else if (strchr(pattern, 'h')) {
        if (hour > 12) {
            printError("[%s:%d] this:%p tid:%d, CTime parser input hour format is not accord with "
                       "real value format.\n",
                       kSourceFile, 1374, static_cast<void*>(this), Platform::currentThreadId());
            ok = false;
        } else if (strstr(text, "PM")) {
            // 12 PM is already hour 12 and 12 AM becomes 0. The mark must be in capitals, and a
            // text without one is refused because the hour would be ambiguous.
            if (hour != 12)
                hour += 12;
        } else if (strstr(text, "AM")) {
            if (hour == 12)
                hour = 0;
        } else {
            printError("[%s:%d] this:%p tid:%d, 12 hours time point is unclear.\n", kSourceFile,
                       1395, static_cast<void*>(this), Platform::currentThreadId());
            ok = false;
        }
    }
    if (!ok) {
        // A failed parse leaves zeros, which are no valid date since month and day start at 1.
        year = month = day = hour = minute = second = 0;
        return false;
    }
    // Values out of range are clamped and still count as success: 2023-02-30 becomes 2023-02-28.
    normalize();
    return true;
}

void CTime::setFormatString(const char* pattern)
{
    applyFormatString(pattern ? pattern : "");
}

void CTime::setFormatString(const flex_string& pattern)
{
    applyFormatString(pattern.c_str());
}

flex_string CTime::getFormatString()
{
    return settings().format;
}

int CTime::getDateOrder()
{
    return settings().dateOrder;
}

bool CTime::getHourMode()
{
    return settings().hour12;
}

char CTime::getSeparator()
{
    return settings().separator;
}

// ---- setting the clock ----

void CTime::setCurrentTime(const CTime& time, int toleranceSeconds)
{
    // Goes straight to the platform clock without consulting the installed setter; changeTime is
    // the path that does.
    runSetCurrentTime(time, toleranceSeconds, 0);
}

void CTime::setCurrentTime(const SystemTime& time, int toleranceSeconds)
{
    // The given weekday is not used, as the constructor works it out from the date. The
    // milliseconds travel separately because CTime has no field for them.
    CTime t(time.year, time.month, time.day, time.hour, time.minute, time.second);
    runSetCurrentTime(t, toleranceSeconds, time.millisecond);
}

SetTimeProc CTime::setTimeSetter(SetTimeProc proc)
{
    Hooks& h = hooks();
    h.lock.enter();
    // Returned so that the caller can put the former setter back later. The new one must be
    // callable, since changeTime calls it without a test.
    SetTimeProc previous = h.setter;
    h.setter = proc;
    h.lock.leave();
    return previous;
}

SetSystemTimeProc CTime::setSystemTimeSetter(SetSystemTimeProc proc)
{
    Hooks& h = hooks();
    h.lock.enter();
    SetSystemTimeProc previous = h.systemSetter;
    h.systemSetter = proc;
    h.lock.leave();
    return previous;
}

int CTime::changeTime(const CTime& time, int tolerance)
{
    Hooks& h = hooks();
    h.lock.enter();
    SetTimeProc setter = h.setter;
    h.lock.leave();
    CTime t(time);
    t.normalize();
    // Called after the lock is released, so a setter may itself use setTimeSetter. The 0 returned
    // below says nothing about success, which is found in the last-error code.
    setter(t, tolerance);
    return 0;
}

bool CTime::adjustTime(const CTime& time, int tolerance)
{
    // Only this call's outcome counts, not an error left by an earlier one.
    setLastError(0);
    changeTime(time, tolerance);
    // Also true when the difference was within the tolerance and the clock was left alone.
    return !isTimeSettingError(getLastError());
}

bool CTime::adjustSystemTime(const SystemTime& time, int tolerance)
{
    SystemTime t;
    t.year = time.year;
    t.month = time.month;
    t.day = time.day;
    // Worked out from the date, so a wrong weekday from the caller does not reach the setter. The
    // other fields are passed on unclamped.
    t.wday = dayOfWeek(time.year, time.month, time.day);
    t.hour = time.hour;
    t.minute = time.minute;
    t.second = time.second;
    t.millisecond = time.millisecond;
    memset(t.reserved, 0, sizeof t.reserved);

    Hooks& h = hooks();
    h.lock.enter();
    SetSystemTimeProc setter = h.systemSetter;
    h.lock.leave();
    // Cleared right before the call, so that an older error is not taken for this one.
    setLastError(0);
    setter(t, tolerance);
    return !isTimeSettingError(getLastError());
}

bool CTime::attachTimeChangeProc(TimeChangeProc proc)
{
    Hooks& h = hooks();
    h.lock.enter();
    // There is no way to detach a procedure, and one that is attached twice is called twice for
    // each change.
    h.changeProcs.push_back(proc);
    h.lock.leave();
    return true;
}

} // namespace Infra
} // namespace Kavro
