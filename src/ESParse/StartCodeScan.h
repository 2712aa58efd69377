// Search for the 00 00 01 start codes of MPEG video elementary streams. Every
// byte of every video frame passes here, often twice (framing, then the
// elementary stream parse), so it is the hottest loop of the demultiplexers.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Kavro {
namespace StreamParser {

// First i in [nFrom, nLimit - 3] where 00 00 01 begins; -1 when none.
// Two zero bytes in a row are rare in coded video (emulation prevention puts
// a 03 behind every such pair inside a unit), so 64 bytes at a time are
// searched for such pairs and only the pairs found are looked at.
inline int FindStartCode3(const uint8_t* pData, int nFrom, int nLimit)
{
    int i = nFrom > 0 ? nFrom : 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // Bytes i .. i + 64 are read: one beyond the block for the pair's second byte.
    while (i + 65 <= nLimit) {
        const uint8_t* q = pData + i;
        const auto load = [q](int k) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + k));
        };
        // Lane k of zN: bytes k and k + 1 of the 16-byte part N are both zero.
        const __m128i z0 = _mm_cmpeq_epi8(_mm_or_si128(load(0), load(1)), zero);
        const __m128i z1 = _mm_cmpeq_epi8(_mm_or_si128(load(16), load(17)), zero);
        const __m128i z2 = _mm_cmpeq_epi8(_mm_or_si128(load(32), load(33)), zero);
        const __m128i z3 = _mm_cmpeq_epi8(_mm_or_si128(load(48), load(49)), zero);
        const __m128i any = _mm_or_si128(_mm_or_si128(z0, z1), _mm_or_si128(z2, z3));
        if (_mm_movemask_epi8(any) != 0) {
            uint64_t pairs = static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(z0))) |
                             static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(z1)))
                                 << 16 |
                             static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(z2)))
                                 << 32 |
                             static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(z3)))
                                 << 48;
            while (pairs != 0) {
                const int j = i + __builtin_ctzll(pairs);
                if (j + 2 < nLimit && pData[j + 2] == 1)
                    return j;
                pairs &= pairs - 1;
            }
        }
        i += 64;
    }
#endif
    // The tail (or all of it without SSE2): the 01 byte first, it is the
    // rarer one in zero runs.
    for (; i + 2 < nLimit; ++i) {
        if (pData[i + 2] > 1) {
            i += 2; // no code can start at i, i + 1 or i + 2
            continue;
        }
        if (pData[i] == 0 && pData[i + 1] == 0 && pData[i + 2] == 1)
            return i;
    }
    return -1;
}

} // namespace StreamParser
} // namespace Kavro
