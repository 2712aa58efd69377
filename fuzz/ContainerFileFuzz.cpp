// File-mode fuzz target of the file containers (0: detection).
namespace {
const int kFileTypes[] = {0, 9, 14, 15, 17, 18, 19};
} // namespace

#include "FileFuzzHarness.h"
