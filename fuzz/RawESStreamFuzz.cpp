// Stream-mode fuzz target of the raw elementary streams.
namespace {
const int kStreamTypes[] = {21, 22, 23, 25, 26};
} // namespace

#include "StreamFuzzHarness.h"
