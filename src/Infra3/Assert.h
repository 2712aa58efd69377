// Internal assertions: a failed check prints one diagnostic line to standard
// error and ends the process. Checks are always compiled in.
#pragma once

namespace Kavro {
namespace Infra {

[[noreturn]] void assertionFailed(const char* expression, const char* function, const char* file,
                                  int line);
[[noreturn]] void assertionFailedMsg(const char* expression, const char* message,
                                     const char* function, const char* file, int line);
[[noreturn]] void custom_abort();

} // namespace Infra
} // namespace Kavro

#define KAVRO_ASSERT(expr)                                                                         \
    ((expr) ? static_cast<void>(0)                                                                 \
            : ::Kavro::Infra::assertionFailed(#expr, __PRETTY_FUNCTION__, __FILE__, __LINE__))

#define KAVRO_ASSERT_MSG(expr, message)                                                            \
    ((expr) ? static_cast<void>(0)                                                                 \
            : ::Kavro::Infra::assertionFailedMsg(#expr, (message), __PRETTY_FUNCTION__, __FILE__,  \
                                                 __LINE__))
