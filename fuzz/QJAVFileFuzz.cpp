// File-mode fuzz target of the maker's QJAV and WXAV recordings (0: detection).
namespace {
const int kFileTypes[] = {0, 8, 150};
} // namespace

#include "FileFuzzHarness.h"
