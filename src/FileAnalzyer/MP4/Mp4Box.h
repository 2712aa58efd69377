// Box-level helpers of the MP4 reader: big-endian field reads, four-character
// codes and the header of one box checked against the bytes of its parent.
#pragma once

#include <cstdint>

namespace Kavro {
namespace StreamParser {

inline uint16_t ReadBE16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
inline uint32_t ReadBE32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}
inline uint64_t ReadBE64(const uint8_t* p)
{
    return static_cast<uint64_t>(ReadBE32(p)) << 32 | ReadBE32(p + 4);
}

// The four characters as a big-endian value, so 'moov' reads as in the file.
constexpr uint32_t Mp4Code(const char (&s)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[3]));
}

struct Mp4BoxHeader {
    uint32_t nType;
    uint32_t nHeaderLen; // 8, or 16 with a 64-bit size
    uint64_t nSize;      // whole box, header included
};

// Reads the box header at p with nAvail bytes left in its parent. Size 0 runs
// to the parent's end, size 1 takes the 64-bit size; a size below the header
// is damage (false); a box longer than its parent is cut to the parent.
inline bool ReadBoxHeader(const uint8_t* p, uint64_t nAvail, Mp4BoxHeader* pHeader)
{
    if (p == nullptr || nAvail < 8)
        return false;
    pHeader->nType = ReadBE32(p + 4);
    pHeader->nHeaderLen = 8;
    uint64_t nSize = ReadBE32(p);
    if (nSize == 1) {
        if (nAvail < 16)
            return false;
        nSize = ReadBE64(p + 8);
        pHeader->nHeaderLen = 16;
    } else if (nSize == 0) {
        nSize = nAvail;
    }
    if (nSize < pHeader->nHeaderLen)
        return false;
    pHeader->nSize = nSize < nAvail ? nSize : nAvail;
    return true;
}

// The first direct child of type nType among the boxes in [p, p + nLen):
// its offset from p, or -1. Stops at the first damaged header.
inline int64_t FindChildBox(const uint8_t* p, uint64_t nLen, uint32_t nType, Mp4BoxHeader* pHeader)
{
    uint64_t nPos = 0;
    Mp4BoxHeader h;
    while (nPos < nLen && ReadBoxHeader(p + nPos, nLen - nPos, &h)) {
        if (h.nType == nType) {
            if (pHeader != nullptr)
                *pHeader = h;
            return static_cast<int64_t>(nPos);
        }
        nPos += h.nSize;
    }
    return -1;
}

} // namespace StreamParser
} // namespace Kavro
