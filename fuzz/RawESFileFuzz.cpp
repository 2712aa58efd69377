// File-mode fuzz target of the raw elementary streams (0: detection).
namespace {
const int kFileTypes[] = {0, 21, 22, 23, 25, 26};
} // namespace

#include "FileFuzzHarness.h"
