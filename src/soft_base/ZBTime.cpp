/*
 * Converts between six local calendar fields and seconds since 1970 through localtime_r and
 * mktime, so results depend on the time zone in force. Fields given to the constructor are stored
 * unchecked. MakeTime tests ranges before converting, while ToTime64 leaves odd values to mktime.
 */
#include "soft_base/ZBTime.h"

#include <cstring>

namespace ZB_SOFT_BASE {

namespace {

int64_t localToSeconds(int year, int month, int day, int hour, int minute, int second)
{
    struct tm t;
    std::memset(&t, 0, sizeof(t));
    // Callers rely on years past 2037 being clamped to 2037.
    t.tm_year = (year > 2037 ? 2037 : year) - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // -1 lets mktime work out whether daylight saving applies at that local time.
    t.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&t));
}

} // namespace

CZBTime::CZBTime() : m_nYear(0), m_nMonth(0), m_nDay(0), m_nHour(0), m_nMinute(0), m_nSecond(0) {}

CZBTime::CZBTime(time_t timeValue) : CZBTime()
{
    SetTime(timeValue);
}

CZBTime::CZBTime(int year, int month, int day, int hour, int minute, int second)
    : m_nYear(year), m_nMonth(month), m_nDay(day), m_nHour(hour), m_nMinute(minute),
      m_nSecond(second)
{
}

CZBTime::~CZBTime() {}

void CZBTime::SetTime(time_t timeValue)
{
    struct tm t;
    if (!localtime_r(&timeValue, &t)) {
        *this = CZBTime();
        return;
    }
    m_nYear = t.tm_year + 1900;
    m_nMonth = t.tm_mon + 1;
    m_nDay = t.tm_mday;
    m_nHour = t.tm_hour;
    m_nMinute = t.tm_min;
    m_nSecond = t.tm_sec;
}

CZBTime CZBTime::Now()
{
    return CZBTime(time(nullptr));
}

int64_t CZBTime::ToTime64() const
{
    int64_t value = localToSeconds(m_nYear, m_nMonth, m_nDay, m_nHour, m_nMinute, m_nSecond);
    // A default object, with all fields 0, lies far before 1970 and so gives 0.
    return value < 0 ? 0 : value;
}

int64_t CZBTime::MakeTime(int year, int month, int day, int hour, int minute, int second)
{
    // Day 0 passes and mktime normalises it: 2024-03-00 becomes 29 February 2024.
    if (year < 1900 || year > 3000 || month < 1 || month > 12 || day < 0 || hour < 0 ||
        minute < 0 || second < 0)
        return 0;
    return localToSeconds(year, month, day, hour, minute, second);
}

} // namespace ZB_SOFT_BASE
