// Setting the system's wall clock from local date and time fields. The setter
// can be replaced, so that tests never change the real clock.
#pragma once

namespace Kavro {
namespace Platform {

struct LocalClockTime {
    int year;
    int month; // 1 to 12
    int day;
    int hour;
    int minute;
    int second;
    int millisecond;
};

// True when the clock now shows the given local time. Fails (errno EPERM) when
// the process may not set the clock.
bool setLocalClock(const LocalClockTime& time);

typedef bool (*LocalClockSetter)(const LocalClockTime& time);
// Installs the setter used by setLocalClock (null restores the real one) and
// returns the previous one.
LocalClockSetter replaceLocalClockSetter(LocalClockSetter setter);

} // namespace Platform
} // namespace Kavro
