// Shared constants of the ZB_SOFT_BASE wrappers: wait results, the endless
// wait and the code pages the text holder understands.
#pragma once

namespace ZB_SOFT_BASE {

// Wait results of CZBThread::Wait and CZBEvent::Wait.
const int ZB_WAIT_OBJECT_0 = 0;    // the thread ended / the event was signalled
const int ZB_WAIT_TIMEOUT = 0x102; // the time ran out first
const int ZB_WAIT_FAILED = -1;     // nothing to wait on

// Pass as the milliseconds of a wait for no time limit (-1 converts to it).
const unsigned int ZB_INFINITE = 0xFFFFFFFFu;

// Code pages: the local code page and UTF-8 (both are UTF-8 here).
const unsigned int ZB_CP_ACP = 0;
const unsigned int ZB_CP_UTF8 = 65001;

} // namespace ZB_SOFT_BASE
