#include "package/PackTime.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace Kavro {
namespace StreamPackage {

int64_t GetTime1970()
{
    // The dates written into outputs (creation dates, the maker's frame
    // times) follow SOURCE_DATE_EPOCH when it is set, as reproducible-output
    // tools expect: the same source then converts to the same bytes.
    if (const char* szEpoch = std::getenv("SOURCE_DATE_EPOCH")) {
        char* pEnd = nullptr;
        errno = 0;
        const long long nEpoch = std::strtoll(szEpoch, &pEnd, 10);
        if (errno == 0 && pEnd != szEpoch && *pEnd == '\0' && nEpoch >= 0)
            return static_cast<int64_t>(nEpoch);
    }
    return static_cast<int64_t>(time(nullptr));
}

uint32_t GetTime1904()
{
    return static_cast<uint32_t>(GetTime1970() + 2082844800LL);
}

uint32_t PackDateTime(int64_t nSeconds)
{
    time_t t = static_cast<time_t>(nSeconds != 0 ? nSeconds : GetTime1970());
    struct tm local = {};
    if (!localtime_r(&t, &local))
        return 0;
    uint32_t nYear = static_cast<uint32_t>(local.tm_year + 1900 - 2000) & 0x3F;
    return nYear << 26 | static_cast<uint32_t>(local.tm_mon + 1) << 22 |
           static_cast<uint32_t>(local.tm_mday) << 17 | static_cast<uint32_t>(local.tm_hour) << 12 |
           static_cast<uint32_t>(local.tm_min) << 6 | static_cast<uint32_t>(local.tm_sec & 0x3F);
}

} // namespace StreamPackage
} // namespace Kavro
