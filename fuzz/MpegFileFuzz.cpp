// File-mode fuzz target of the maker's PS files (0: detection).
namespace {
const int kFileTypes[] = {0, 31};
} // namespace

#include "FileFuzzHarness.h"
