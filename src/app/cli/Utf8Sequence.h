// Where UTF-8 text is valid, byte by byte: shared by the screen and the
// JSON output, which both show bytes that are not text in escaped form.
#pragma once
#include <cstddef>

// Length of the valid UTF-8 sequence at p (of n bytes left), 0 when invalid.
size_t Utf8Length(const unsigned char* p, size_t n);
