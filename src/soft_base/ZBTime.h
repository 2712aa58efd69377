// A local date and time of six fields, convertible to and from seconds since 1970.
#pragma once
#include <cstdint>
#include <ctime>

namespace ZB_SOFT_BASE {

class CZBTime {
public:
    CZBTime();
    // The local time of a count of seconds since 1970 (all fields 0 when the
    // value cannot be converted).
    explicit CZBTime(time_t timeValue);
    CZBTime(int year, int month, int day, int hour, int minute, int second);
    ~CZBTime();

    int GetYear() const { return m_nYear; }
    int GetMonth() const { return m_nMonth; }
    int GetDay() const { return m_nDay; }
    int GetHour() const { return m_nHour; }
    int GetMinute() const { return m_nMinute; }
    int GetSecond() const { return m_nSecond; }

    void SetTime(time_t timeValue);
    static CZBTime Now();

    // Seconds since 1970 of the fields as local time; years after 2037 count
    // as 2037 and a time before 1970 gives 0.
    int64_t ToTime64() const;
    // 0 unless 1900 <= year <= 3000, 1 <= month <= 12 and the other fields are
    // not negative; otherwise as ToTime64, its result returned as it is.
    static int64_t MakeTime(int year, int month, int day, int hour, int minute, int second);

private:
    int32_t m_nYear;
    int32_t m_nMonth;
    int32_t m_nDay;
    int32_t m_nHour;
    int32_t m_nMinute;
    int32_t m_nSecond;
};

static_assert(sizeof(CZBTime) == 24, "six int32 fields");

} // namespace ZB_SOFT_BASE
