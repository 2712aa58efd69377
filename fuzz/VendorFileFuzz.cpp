// File-mode fuzz target of the other makers' formats (0: detection; the small
// recorder formats' file classes, IFV, Hik private, Star, Kaer).
namespace {
const int kFileTypes[] = {0,   129, 130, 131, 132, 133, 134, 137,
                          138, 139, 140, 142, 143, 144, 146, 148};
} // namespace

#include "FileFuzzHarness.h"
