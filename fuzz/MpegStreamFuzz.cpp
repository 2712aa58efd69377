// Stream-mode fuzz target of the MPEG system streams: PS, TS, VOB and the maker's PS.
namespace {
const int kStreamTypes[] = {7, 12, 28, 31};
} // namespace

#include "StreamFuzzHarness.h"
