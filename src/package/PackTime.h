// Current time and the maker's packed 32-bit local date-time.
#pragma once
#include <cstdint>

namespace Kavro {
namespace StreamPackage {

// Seconds since 1970-01-01 00:00 UTC: now, or SOURCE_DATE_EPOCH when it
// holds a number.
int64_t GetTime1970();
// Seconds since 1904-01-01 00:00 UTC, low 32 bits (the MP4 epoch).
uint32_t GetTime1904();
// Packed local date-time of nSeconds since 1970 (0 = now): bits 0-5 second,
// 6-11 minute, 12-16 hour, 17-21 day, 22-25 month (1-12), 26-31 year - 2000
// (modulo 64).
uint32_t PackDateTime(int64_t nSeconds);

} // namespace StreamPackage
} // namespace Kavro
