// The stream parser's diagnostic line: printLogThrottled with module and
// version "Unknown" and a message that repeats the source file's name, the
// line and the thread id. Floods of one message (damaged input) are counted.
// The file is named without the build machine's folders, in the prefix too.
#pragma once

#include "Infra3/Print.h"
#include "platform/Platform.h"

// Levels the parser uses.
#define SP_LOG_ERROR 2
#define SP_LOG_WARN 3
#define SP_LOG_INFO 4
#define SP_LOG_DEBUG 6

// The source file's name without the build machine's folders.
#ifdef __FILE_NAME__
#define SP_LOG_FILE_NAME __FILE_NAME__
#else
#define SP_LOG_FILE_NAME __FILE__
#endif

// SP_LOG(SP_LOG_WARN, "bad header at %d\n", nPos);
#define SP_LOG(level, fmt, ...)                                                                    \
    ::Kavro::Infra::printLogThrottled((level), "Unknown", SP_LOG_FILE_NAME, __PRETTY_FUNCTION__,   \
                                      __LINE__, "Unknown", "[%s:%d] tid:%d, " fmt,                 \
                                      SP_LOG_FILE_NAME, __LINE__,                                  \
                                      ::Kavro::Platform::currentThreadId(), ##__VA_ARGS__)
