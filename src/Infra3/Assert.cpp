#include "Infra3/Assert.h"

#include <cstdio>
#include <cstdlib>

#include "Infra3/Print.h"

namespace Kavro {
namespace Infra {

void assertionFailed(const char* expression, const char* function, const char* file, int line)
{
    std::fprintf(stderr, "***** Internal Program Error - assertion (%s) failed in %s: %s(%ld)\n",
                 expression, function, file, static_cast<long>(line));
    std::perror(expression);
    custom_abort();
}

void assertionFailedMsg(const char* expression, const char* message, const char* function,
                        const char* file, int line)
{
    std::fprintf(stderr,
                 "***** Internal Program Error - assertion (%s) failed in %s: %s(%ld): %s\n",
                 expression, function, file, static_cast<long>(line), message);
    std::perror(expression);
    custom_abort();
}

void custom_abort()
{
    printInfo("custom_abort, line : %d\n", 31);
    std::abort();
}

} // namespace Infra
} // namespace Kavro
