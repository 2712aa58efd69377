// File-mode fuzz target of the other makers' formats (0: detection; the small
// recorder formats' file classes, IFV, Hik private, Star).
namespace {
// Kaer (148) is left out until its read-back returns the bytes the pass
// reported to the index sink.
const int kFileTypes[] = {0, 129, 130, 131, 132, 133, 134, 137, 138, 139, 140, 142, 143, 144, 146};
}  // namespace

#include "FileFuzzHarness.h"
