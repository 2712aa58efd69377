// File-mode fuzz target of the maker's older recordings (0: detection).
namespace {
const int kFileTypes[] = {0, 1, 194};
} // namespace

#include "FileFuzzHarness.h"
