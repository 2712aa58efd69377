#include "vendor/HikPrivateStream.h"

namespace Kavro {
namespace StreamParser {

namespace {

uint32_t ReadU32LE(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t ReadU16LE(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Picture sizes of the resolution codes 0x1001..0x1008; a height of 0 means
// the code has no size in that video standard.
struct HikResolution {
    int nWidth;
    int nHeight625;  // video standard 0x1001
    int nHeight525;  // video standard 0x1002
};
const HikResolution s_astResolutions[8] = {
    {352, 288, 240}, {176, 144, 128}, {704, 576, 480}, {704, 288, 240},
    {96, 80, 64},    {320, 0, 240},   {160, 0, 128},   {528, 384, 320},
};

// Width and height from a group header's resolution field (u32 at 20). A file
// header of version 0x20020302 supplies the field itself (its u32 at 28).
bool GetResolution(const uint8_t* pGroupHeader, int* pnWidth, int* pnHeight, const uint8_t* pFileHeader)
{
    uint32_t nCode = ReadU32LE(pGroupHeader + 20);
    if (pFileHeader != nullptr && ReadU32LE(pFileHeader + 8) == 0x20020302)
        nCode = ReadU32LE(pFileHeader + 28);

    int nWidth = 0;
    int nHeight = 0;
    if (nCode < 0x1001 || nCode > 0x1008) {
        nWidth = static_cast<int>(nCode & 0xFFFF);
        nHeight = static_cast<int>(nCode >> 16);
    } else {
        if (pFileHeader == nullptr)
            return false;
        const HikResolution& stRes = s_astResolutions[nCode - 0x1001];
        const uint16_t wStandard = ReadU16LE(pFileHeader + 18);
        if (wStandard == 0x1001)
            nHeight = stRes.nHeight625;
        else if (wStandard == 0x1002)
            nHeight = stRes.nHeight525;
        if (nHeight == 0)
            return false;
        nWidth = stRes.nWidth;
    }
    if (pnWidth != nullptr)
        *pnWidth = nWidth;
    if (pnHeight != nullptr)
        *pnHeight = nHeight;
    return true;
}

}  // namespace

bool CHikPrivateStream::CheckGroupHeader(const uint8_t* pGroupHeader, int* pnWidth, int* pnHeight,
                                         const uint8_t* pFileHeader)
{
    if (pGroupHeader == nullptr || ReadU32LE(pGroupHeader) != 1)
        return false;
    const uint32_t nKind = ReadU32LE(pGroupHeader + 12);
    if (nKind != 0x1000 && nKind != 0x1001)
        return false;
    const uint32_t nBlocks = ReadU32LE(pGroupHeader + 16) - 0x1000u;  // unsigned: below 0x1000 is huge
    if (nBlocks > (nKind == 0x1000 ? 3u : 6u))
        return false;
    const uint32_t nFirstType = ReadU32LE(pGroupHeader + 24);
    if (!((nFirstType >= 0x1001 && nFirstType <= 0x1007) || (nFirstType >= 0x2001 && nFirstType <= 0x3001)))
        return false;
    if (nKind == 0x1000)
        return GetResolution(pGroupHeader, pnWidth, pnHeight, pFileHeader);
    return true;
}

bool CHikPrivateStream::CheckBlockHeader(const uint8_t* pBlockHeader, unsigned int nWidth, unsigned int nHeight)
{
    if (pBlockHeader == nullptr)
        return false;
    const uint16_t wType = ReadU16LE(pBlockHeader);
    const uint64_t nLen = ReadU32LE(pBlockHeader + 16);
    if (wType >= 0x1003 && wType <= 0x1005)
        return nLen <= (static_cast<uint64_t>(nWidth) * nHeight * 3) / 2;
    if (wType == 0x1001 || wType == 0x1002)
        return nLen <= 1024;
    if ((wType >= 0x2001 && wType <= 0x2002) || (wType >= 0x3001 && wType <= 0x3003))
        return nLen <= 5120;
    return false;
}

}  // namespace StreamParser
}  // namespace Kavro
