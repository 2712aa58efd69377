// Version record of a module (name, version numbers, source revision, build
// date) and the process-wide application build date.
#pragma once

#include <cstdint>

namespace Kavro {
namespace Infra {

class CModuleVersion {
public:
    // revisionText: digits, or a keyword such as "$Rev: 123 $"; dateText: the
    // form of the compiler's __DATE__ ("Mmm dd yyyy").
    CModuleVersion(const char* name, int major, int minor, int patch, const char* revisionText,
                   const char* dateText);

    // Prints "[*] name major.minor.patch.revision Built in year/month/day [*]" at info level.
    int print() const;

    // Sets the year, month and day of the application build date.
    static void setBuildDate(const char* dateText);

    // The application build date (2000-01-01 until set).
    struct BuildDate {
        int32_t nYear;
        int32_t nMonth;
        int32_t nDay;
    };
    static BuildDate buildDate();

    char szName[32];
    int32_t nMajor;
    int32_t nMinor;
    int32_t nPatch;
    int32_t nRevision;
    int32_t nYear;
    int32_t nMonth; // 1..12; 13 when the month text is not recognised
    int32_t nDay;
    int32_t nReserved[5];
};

static_assert(sizeof(CModuleVersion) == 80, "CModuleVersion keeps its record size");

} // namespace Infra
} // namespace Kavro
