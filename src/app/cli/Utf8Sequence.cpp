/*
 * Decodes the one UTF-8 sequence at the start of a buffer, only to judge it, and gives its length
 * or 0.
 */
#include "app/cli/Utf8Sequence.h"

#include <cstdint>

size_t Utf8Length(const unsigned char* p, size_t n)
{
    // This byte is read before n is looked at, so n must be at least 1.
    if (p[0] < 0x80)
        return 1;
    size_t nLength;
    uint32_t nCode;
    if ((p[0] & 0xE0) == 0xC0) {
        nLength = 2;
        nCode = p[0] & 0x1F;
    } else if ((p[0] & 0xF0) == 0xE0) {
        nLength = 3;
        nCode = p[0] & 0x0F;
    } else if ((p[0] & 0xF8) == 0xF0) {
        nLength = 4;
        nCode = p[0] & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the buffer is invalid, and the loop never reads past n.
    if (nLength > n)
        return 0;
    for (size_t i = 1; i < nLength; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        nCode = (nCode << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and codes past U+10FFFF are not text.
    static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // The bytes C0 80 decode to 0, below the 0x80 a two-byte form must reach, so they give 0; E2
    // 82 AC gives 0x20AC and length 3.
    if (nCode < kLeast[nLength] || nCode > 0x10FFFF || (nCode >= 0xD800 && nCode <= 0xDFFF))
        return 0;
    return nLength;
}
