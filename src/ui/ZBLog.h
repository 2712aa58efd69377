// The UI library's debug lines: the base library's log at the debug level (6)
// for module "ui", with its burst limit, so that they print only when the
// print level is raised to debug and a flood of one line (pointer moves) is
// counted rather than printed.
#pragma once

#include "Infra3/Print.h"

#ifdef __FILE_NAME__
#define ZB_LOG_FILE_NAME __FILE_NAME__
#else
#define ZB_LOG_FILE_NAME __FILE__
#endif

// ZB_LOG_DEBUG("pos change %d", nPos);
#define ZB_LOG_DEBUG(fmt, ...)                                                                     \
    ::Kavro::Infra::printLogThrottled(6, "ui", ZB_LOG_FILE_NAME, __PRETTY_FUNCTION__, __LINE__,    \
                                      "Unknown", fmt "\n", ##__VA_ARGS__)
