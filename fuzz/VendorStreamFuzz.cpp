// Stream-mode fuzz target of the other makers' formats: the small recorder
// formats (129 to 143), IFV, Hik, Star, Liyuan, Kaer and SSAV.
namespace {
const int kStreamTypes[] = {129, 130, 131, 132, 133, 134, 135, 137, 138, 139,
                            140, 142, 143, 144, 145, 146, 147, 148, 149};
} // namespace

#include "StreamFuzzHarness.h"
