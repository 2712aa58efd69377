// Stream-mode fuzz target of the maker's QJAV and WXAV frame formats.
namespace {
const int kStreamTypes[] = {8, 13, 150};
} // namespace

#include "StreamFuzzHarness.h"
