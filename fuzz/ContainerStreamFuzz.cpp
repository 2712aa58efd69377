// Stream-mode fuzz target of the containers read in stream mode and RTP.
namespace {
const int kStreamTypes[] = {14, 17, 18, 20, 30};
} // namespace

#include "StreamFuzzHarness.h"
