// The stream parser's diagnostic line: printLog with module and version
// "Unknown" and a message that repeats the source position and the thread id.
#pragma once

#include "Infra3/Print.h"
#include "platform/Platform.h"

// Levels the parser uses.
#define SP_LOG_ERROR 2
#define SP_LOG_WARN 3
#define SP_LOG_INFO 4
#define SP_LOG_DEBUG 6

// SP_LOG(SP_LOG_WARN, "bad header at %d\n", nPos);
#define SP_LOG(level, fmt, ...)                                                                        \
    ::Kavro::Infra::printLog((level), "Unknown", __FILE__, __PRETTY_FUNCTION__, __LINE__, "Unknown", \
                             "[%s:%d] tid:%d, " fmt, __FILE__, __LINE__,                               \
                             ::Kavro::Platform::currentThreadId(), ##__VA_ARGS__)
