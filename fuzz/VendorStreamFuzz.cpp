// Stream-mode fuzz target of the other makers' Hik, Star, Liyuan and SSAV formats.
namespace {
const int kStreamTypes[] = {144, 145, 146, 147, 149};
}  // namespace

#include "StreamFuzzHarness.h"
