// Search for the 00 00 01 start codes of MPEG video elementary streams. Every
// byte of every video frame passes here, often twice (framing, then the
// elementary stream parse), so it is the hottest loop of the demultiplexers.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// The AVX2 search is built for x86 whatever the compiler's target, and
// chosen at run time.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define KAVRO_START_CODE_AVX2 1
#include <immintrin.h>
#else
#define KAVRO_START_CODE_AVX2 0
#endif

namespace Kavro {
namespace StreamParser {

// The byte walk from i on (the tail the vector loops leave, or all of it
// without them): the 01 byte first, it is the rarer one in zero runs.
inline int FindStartCode3Tail(const uint8_t* pData, int i, int nLimit)
{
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

// The search on any processor (SSE2 where the compiler targets it).
// Two zero bytes in a row are rare in coded video (emulation prevention puts
// a 03 behind every such pair inside a unit), so 64 bytes at a time are
// searched for such pairs and only the pairs found are looked at.
inline int FindStartCode3Plain(const uint8_t* pData, int nFrom, int nLimit)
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
    return FindStartCode3Tail(pData, i, nLimit);
}

#if KAVRO_START_CODE_AVX2
__attribute__((target("avx2"))) inline __m256i LoadAvx2(const uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Bit k set where a 00 00 01 code begins at q + k, for k in 0 .. 63; reads
// q[0] .. q[65]. Bit k of the masks tells whether byte k is 00 (or 01): a
// code begins where zeros k and k + 1 and one k + 2 are set; bytes 64 and
// 65, the last ones of a code at the block's end, are read on their own.
__attribute__((target("avx2"))) inline uint64_t StartCodesAvx2(const uint8_t* q)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi8(1);
    const __m256i a = LoadAvx2(q);
    const __m256i b = LoadAvx2(q + 32);
    const uint64_t zeros = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, zero))) |
                           static_cast<uint64_t>(static_cast<uint32_t>(
                               _mm256_movemask_epi8(_mm256_cmpeq_epi8(b, zero))))
                               << 32;
    const uint64_t pairs = zeros & (zeros >> 1 | static_cast<uint64_t>(q[64] == 0) << 63);
    if (pairs == 0)
        return 0;
    const uint64_t ones = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, one))) |
                          static_cast<uint64_t>(static_cast<uint32_t>(
                              _mm256_movemask_epi8(_mm256_cmpeq_epi8(b, one))))
                              << 32;
    return pairs & (ones >> 2 | static_cast<uint64_t>(q[64] == 1) << 62 |
                    static_cast<uint64_t>(q[65] == 1) << 63);
}

// The same search 32 bytes to a load. 128 bytes without two zero bytes in a
// row (most of coded video) are passed over with one test; a block that has
// such a pair is matched exactly, so only true codes leave the loop however
// many zero pairs the data holds.
__attribute__((target("avx2"))) inline int FindStartCode3Avx2(const uint8_t* pData, int nFrom,
                                                              int nLimit)
{
    int i = nFrom > 0 ? nFrom : 0;
    const __m256i zero = _mm256_setzero_si256();
    while (i + 130 <= nLimit) {
        const uint8_t* q = pData + i;
        // Lane k of pN is 0 where bytes k and k + 1 of part N are both 00;
        // the least of the four is 0 where any part has a pair.
        const __m256i p0 = _mm256_or_si256(LoadAvx2(q), LoadAvx2(q + 1));
        const __m256i p1 = _mm256_or_si256(LoadAvx2(q + 32), LoadAvx2(q + 33));
        const __m256i p2 = _mm256_or_si256(LoadAvx2(q + 64), LoadAvx2(q + 65));
        const __m256i p3 = _mm256_or_si256(LoadAvx2(q + 96), LoadAvx2(q + 97));
        const __m256i least = _mm256_min_epu8(_mm256_min_epu8(p0, p1), _mm256_min_epu8(p2, p3));
        const __m256i found = _mm256_cmpeq_epi8(least, zero);
        if (!_mm256_testz_si256(found, found)) {
            if (const uint64_t codes = StartCodesAvx2(q))
                return i + __builtin_ctzll(codes);
            if (const uint64_t codes = StartCodesAvx2(q + 64))
                return i + 64 + __builtin_ctzll(codes);
        }
        i += 128;
    }
    while (i + 66 <= nLimit) {
        if (const uint64_t codes = StartCodesAvx2(pData + i))
            return i + __builtin_ctzll(codes);
        i += 64;
    }
    return FindStartCode3Tail(pData, i, nLimit);
}

// Whether this processor runs FindStartCode3Avx2; asked once.
inline bool StartCodeScanHasAvx2()
{
    static const bool bHas = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return bHas;
}
#endif

// First i in [nFrom, nLimit - 3] where 00 00 01 begins; -1 when none. The
// AVX2 search where the processor has it, else the plain one: both find
// the same codes.
inline int FindStartCode3(const uint8_t* pData, int nFrom, int nLimit)
{
#if KAVRO_START_CODE_AVX2
    if (StartCodeScanHasAvx2())
        return FindStartCode3Avx2(pData, nFrom, nLimit);
#endif
    return FindStartCode3Plain(pData, nFrom, nLimit);
}

} // namespace StreamParser
} // namespace Kavro
