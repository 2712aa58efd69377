// Stream-mode fuzz target of the maker's older block formats.
namespace {
const int kStreamTypes[] = {1, 3, 4, 5, 6, 194};
} // namespace

#include "StreamFuzzHarness.h"
