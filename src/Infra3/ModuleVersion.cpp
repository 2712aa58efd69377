/*
 * Builds a module's version record from numbers and two texts, a revision and a build date, and
 * prints it as one line. Apart from the records there is one process-wide build date, set and read
 * under a lock and returned by value, so a reader gets a consistent copy.
 */
#include "Infra3/ModuleVersion.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Infra3/Print.h"

namespace Kavro {
namespace Infra {

namespace {

// Month, day and year of a date text in the compiler's date form; fields that
// cannot be read stay 0.
void parseDate(const char* text, int32_t& year, int32_t& month, int32_t& day)
{
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (!text)
        return;
    // 13 marks a month name that matches none of the twelve.
    month = 13;
    for (int i = 0; i < 12; ++i) {
        if (std::strncmp(text, kMonths[i], 3) == 0) {
            month = i + 1;
            break;
        }
    }
    // The length is checked before the three month letters are skipped. "Mar  5 2024" gives month
    // 3, then day 5 and year 2024.
    if (std::strlen(text) < 3)
        return;
    int d = 0;
    int y = 0;
    const int got = std::sscanf(text + 3, "%d %d", &d, &y);
    if (got >= 1)
        day = d;
    if (got >= 2)
        year = y;
}

std::mutex g_buildDateLock;
// This date holds until setBuildDate is called; a null text leaves it unchanged.
CModuleVersion::BuildDate g_buildDate = {2000, 1, 1};

} // namespace

CModuleVersion::CModuleVersion(const char* name, int major, int minor, int patch,
                               const char* revisionText, const char* dateText)
{
    std::memset(szName, 0, sizeof(szName));
    // The last byte stays 0 from the memset, so a longer name is cut but still terminated.
    if (name)
        std::strncpy(szName, name, sizeof(szName) - 1);
    nMajor = major;
    nMinor = minor;
    nPatch = patch;
    nRevision = 0;
    nYear = 0;
    nMonth = 0;
    nDay = 0;
    std::memset(nReserved, 0, sizeof(nReserved));

    if (revisionText) {
        if (std::isdigit(static_cast<unsigned char>(revisionText[0]))) {
            nRevision = std::atoi(revisionText);
        } else {
            int revision = 0;
            // Skips a keyword prefix: in "$Revision: 123 $" the set takes everything up to the
            // blank and %d reads 123. Without such a prefix or number the revision stays 0.
            if (std::sscanf(revisionText, "%*[$a-zA-Z:]%d", &revision) == 1)
                nRevision = revision;
        }
    }
    parseDate(dateText, nYear, nMonth, nDay);
}

int CModuleVersion::print() const
{
    return printInfo("[*] %s %d.%d.%d.%d Built in %d/%2d/%2d [*]\n", szName, nMajor, nMinor, nPatch,
                     nRevision, nYear, nMonth, nDay);
}

void CModuleVersion::setBuildDate(const char* dateText)
{
    std::lock_guard<std::mutex> guard(g_buildDateLock);
    parseDate(dateText, g_buildDate.nYear, g_buildDate.nMonth, g_buildDate.nDay);
}

CModuleVersion::BuildDate CModuleVersion::buildDate()
{
    std::lock_guard<std::mutex> guard(g_buildDateLock);
    return g_buildDate;
}

} // namespace Infra
} // namespace Kavro
