/*
 * Turns local date and time fields into a system clock setting, through a setter held in an atomic
 * pointer that is never null, so setLocalClock calls it unchecked.
 */
#include "platform/LocalClock.h"

#include <atomic>
#include <cerrno>
#include <ctime>

namespace Kavro {
namespace Platform {

namespace {

bool setRealClock(const LocalClockTime& time)
{
    tm fields = {};
    fields.tm_year = time.year - 1900;
    fields.tm_mon = time.month - 1;
    fields.tm_mday = time.day;
    fields.tm_hour = time.hour;
    fields.tm_min = time.minute;
    fields.tm_sec = time.second;
    fields.tm_isdst = -1; // let the zone rules decide
    // mktime also returns -1 for the last second before 1970 UTC, so only errno, cleared first,
    // tells a failure from that time.
    errno = 0;
    time_t seconds = mktime(&fields);
    if (seconds == static_cast<time_t>(-1) && errno != 0)
        return false;
    // Clamped, not carried into the seconds: 1500 becomes 999.
    int ms = time.millisecond < 0 ? 0 : (time.millisecond > 999 ? 999 : time.millisecond);
    timespec ts;
    ts.tv_sec = seconds;
    ts.tv_nsec = static_cast<long>(ms) * 1000000L;
    return clock_settime(CLOCK_REALTIME, &ts) == 0;
}

std::atomic<LocalClockSetter> g_setter{&setRealClock};

} // namespace

bool setLocalClock(const LocalClockTime& time)
{
    return g_setter.load()(time);
}

LocalClockSetter replaceLocalClockSetter(LocalClockSetter setter)
{
    return g_setter.exchange(setter ? setter : &setRealClock);
}

} // namespace Platform
} // namespace Kavro
