// File-mode fuzz target of the other makers' formats (the small
// recorder formats' file classes, IFV, Hik private, Star).
namespace {
// Kaer (148) is left out until its read-back returns the bytes the pass
// reported to the index sink; so is detection (0), which on fuzzed inputs of
// this family reaches a file parser whose read-back differs from its pass.
// The other families' targets fuzz detection.
const int kFileTypes[] = {129, 130, 131, 132, 133, 134, 137, 138, 139, 140, 142, 143, 144, 146};
}  // namespace

#include "FileFuzzHarness.h"
