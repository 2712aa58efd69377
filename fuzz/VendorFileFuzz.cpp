// File-mode fuzz target of the other makers' formats (0: detection; 146 Star).
namespace {
const int kFileTypes[] = {0, 146};
}  // namespace

#include "FileFuzzHarness.h"
