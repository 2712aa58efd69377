/*
 * Lays out integers, time stamps and descriptor sizes byte by byte, reads bit fields, and settles
 * codec tags and frame rates for the packers. The writers return their byte count so that a caller
 * can advance its pointer by it, but they take no capacity, so the caller must provide the room.
 * Bit ranges and checksums are delegated to Utils. No state is kept between calls.
 */
#include "package/PackUtils.h"

#include <algorithm>
#include <cstring>

#include "Utils/Crc32.h"

namespace Kavro {
namespace StreamPackage {

int PutU8(uint8_t* pDst, uint32_t nValue)
{
    if (!pDst)
        return 0;
    // The cast keeps the low 8 bits; the wider writers likewise drop whatever exceeds their width.
    pDst[0] = static_cast<uint8_t>(nValue);
    return 1;
}

int PutBE16(uint8_t* pDst, uint32_t nValue)
{
    if (!pDst)
        return 0;
    pDst[0] = static_cast<uint8_t>(nValue >> 8);
    pDst[1] = static_cast<uint8_t>(nValue);
    return 2;
}

int PutBE24(uint8_t* pDst, uint32_t nValue)
{
    if (!pDst)
        return 0;
    pDst[0] = static_cast<uint8_t>(nValue >> 16);
    pDst[1] = static_cast<uint8_t>(nValue >> 8);
    pDst[2] = static_cast<uint8_t>(nValue);
    return 3;
}

int PutBE32(uint8_t* pDst, uint32_t nValue)
{
    if (!pDst)
        return 0;
    pDst[0] = static_cast<uint8_t>(nValue >> 24);
    pDst[1] = static_cast<uint8_t>(nValue >> 16);
    pDst[2] = static_cast<uint8_t>(nValue >> 8);
    pDst[3] = static_cast<uint8_t>(nValue);
    return 4;
}

// The low word comes first in the arguments although the high word is written first.
int PutBE64(uint8_t* pDst, uint32_t nLow, uint32_t nHigh)
{
    if (!pDst)
        return 0;
    PutBE32(pDst, nHigh);
    PutBE32(pDst + 4, nLow);
    return 8;
}

int PutLE16(uint8_t* pDst, uint32_t nValue)
{
    if (!pDst)
        return 0;
    pDst[0] = static_cast<uint8_t>(nValue);
    pDst[1] = static_cast<uint8_t>(nValue >> 8);
    return 2;
}

int PutLE32(uint8_t* pDst, uint32_t nValue)
{
    if (!pDst)
        return 0;
    pDst[0] = static_cast<uint8_t>(nValue);
    pDst[1] = static_cast<uint8_t>(nValue >> 8);
    pDst[2] = static_cast<uint8_t>(nValue >> 16);
    pDst[3] = static_cast<uint8_t>(nValue >> 24);
    return 4;
}

int PutLE64(uint8_t* pDst, uint32_t nLow, uint32_t nHigh)
{
    if (!pDst)
        return 0;
    PutLE32(pDst, nLow);
    PutLE32(pDst + 4, nHigh);
    return 8;
}

int PutGuid(uint8_t* pDst, uint32_t n1, uint32_t n2, uint32_t n3, uint32_t n4)
{
    if (!pDst)
        return 0;
    const uint32_t words[4] = {n1, n2, n3, n4};
    // The copy follows the host's byte order, so the four words must be given as a little-endian
    // host would load them from the GUID's bytes.
    memcpy(pDst, words, sizeof(words));
    return 16;
}

// Splits the 33 bits into groups of 3, 15 and 15, each followed by a marker bit of 1. Prefix 2
// with value 90000 gives 21 00 05 BF 21 in hex.
int PutPesTimeStamp(uint8_t* pDst, int nPrefix, uint64_t nValue)
{
    if (!pDst)
        return 0;
    pDst[0] = static_cast<uint8_t>(nPrefix << 4 | ((nValue >> 29) & 0x0E) | 1);
    pDst[1] = static_cast<uint8_t>(nValue >> 22);
    pDst[2] = static_cast<uint8_t>(((nValue >> 14) & 0xFE) | 1);
    pDst[3] = static_cast<uint8_t>(nValue >> 7);
    pDst[4] = static_cast<uint8_t>(((nValue << 1) & 0xFE) | 1);
    return 5;
}

// Size 300 needs two groups, 2 and 0x2C, and is written as 82 2C in hex. Four groups carry 28
// bits, so a size must stay below 268435456.
int PutDescriptorSize(uint8_t* pDst, uint32_t nValue)
{
    if (!pDst)
        return 0;
    int nBytes = nValue < 0x80 ? 1 : nValue < 0x4000 ? 2 : nValue < 0x200000 ? 3 : 4;
    for (int i = 0; i < nBytes; ++i) {
        uint8_t b = static_cast<uint8_t>((nValue >> (7 * (nBytes - 1 - i))) & 0x7F);
        pDst[i] = i + 1 < nBytes ? static_cast<uint8_t>(b | 0x80) : b;
    }
    return nBytes;
}

uint16_t Swap16(uint16_t nValue)
{
    return static_cast<uint16_t>((nValue >> 8) | (nValue << 8));
}

uint32_t Swap32(uint32_t nValue)
{
    return __builtin_bswap32(nValue);
}

// Needs two readable bytes; unlike the writers, it does not test for null.
uint16_t ReadBE16(const uint8_t* pSrc)
{
    return static_cast<uint16_t>(pSrc[0] << 8 | pSrc[1]);
}

uint32_t GetBits8(uint8_t nValue, int nFirst, int nEnd)
{
    return Utils::bitRange(nValue, 8, nFirst, nEnd);
}

// The swap restores the most-significant-first order that bitRange counts in. Bytes 47 11 load as
// 0x1147 on a little-endian host and swap to 0x4711, whose bits 3 to 15 are 0x711.
uint32_t GetBits16(uint16_t nValue, int nFirst, int nEnd)
{
    return Utils::bitRange(Swap16(nValue), 16, nFirst, nEnd);
}

uint32_t GetBits32(uint32_t nValue, int nFirst, int nEnd)
{
    return Utils::bitRange(Swap32(nValue), 32, nFirst, nEnd);
}

uint32_t Crc32(const uint8_t* pData, size_t nLen)
{
    return Utils::crc32(pData, nLen);
}

uint32_t SumLE32(const uint8_t* pData, size_t nLen)
{
    return Utils::wordSumLE32(pData, nLen);
}

uint8_t SumBytes(const uint8_t* pData, size_t nLen)
{
    return Utils::byteSum(pData, nLen);
}

uint8_t XorBytes(const uint8_t* pData, size_t nLen)
{
    return Utils::byteXor(pData, nLen);
}

uint32_t MpegCrc32(const uint8_t* pData, size_t nLen)
{
    return pData ? Utils::mpegCrc32(pData, nLen) : 0;
}

// Hands out the packer's own array rather than a copy, so the caller must not free it. On an error
// both outputs stay untouched.
int AnswerCodecList(int nKind, const PackageCodecEntry* pVideo, int nVideoCount,
                    const PackageCodecEntry* pAudio, int nAudioCount,
                    const PackageCodecEntry** ppList, int* pnCount)
{
    if (!ppList || !pnCount || (nKind != PACKAGE_CODEC_VIDEO && nKind != PACKAGE_CODEC_AUDIO))
        return PACKAGE_ERR_ARGUMENT;
    *ppList = nKind == PACKAGE_CODEC_VIDEO ? pVideo : pAudio;
    *pnCount = nKind == PACKAGE_CODEC_VIDEO ? nVideoCount : nAudioCount;
    return PACKAGE_OK;
}

int EncodeTypeToWaveFormat(int nEncodeType)
{
    static const int kTags[31] = {
        0, 0,  0, 0,  0, 0,     0,   0, 68, 0,    // 0-9
        7, 64, 0, 2,  6, 16897, 1,   0, 0,  0,    // 10-19: 14 A-law, 16 PCM
        0, 0,  7, 20, 0, 0,     255, 0, 0,  0, 0, // 20-30: 22 u-law, 26 AAC
    };
    // The bound must follow the table's size. A result of 0 covers numbers outside the table as
    // well as its empty places.
    if (nEncodeType < 0 || nEncodeType > 30)
        return 0;
    return kTags[nEncodeType];
}

int32_t UsableFrameRate(int64_t nRate, int32_t nMax)
{
    // The rate is compared in 64 bits, before narrowing, so a huge value cannot wrap into the
    // accepted range. An nMax above 1000 does not raise the limit.
    return nRate >= 1 && nRate <= nMax && nRate <= kMaxFrameRate ? static_cast<int32_t>(nRate) : 0;
}

RateFraction StatedFrameRate(const PackageFrame& frame, int32_t nMax)
{
    const uint32_t nLimit = static_cast<uint32_t>(std::min(nMax, kMaxFrameRate));
    // The fraction is tried first because a whole rate cannot express one such as 30000/1001.
    const RateFraction own = RateFraction::Of(frame.nFrameRateNum, frame.nFrameRateDen, nLimit);
    if (own.Known())
        return own;
    const int32_t nWhole = UsableFrameRate(frame.nFrameRate, nMax);
    // UsableFrameRate has already turned negative rates into 0, so the unsigned cast sees only
    // positive ones.
    return nWhole > 0 ? RateFraction::Of(uint64_t(nWhole), 1, nLimit) : RateFraction();
}

} // namespace StreamPackage
} // namespace Kavro
