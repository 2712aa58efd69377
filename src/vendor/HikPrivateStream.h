// Checks of the group and block headers of the Hik private stream, used to
// recognise the format (the stream parser itself is built around them).
#pragma once

#include <cstdint>

namespace Kavro {
namespace StreamParser {

class CHikPrivateStream {
public:
    // The 48 bytes at pGroupHeader are a group header: u32 at 0 is 1, the kind
    // (u32 at 12) is 0x1000 or 0x1001, the block count (u32 at 16 minus
    // 0x1000) is at most 3 (kind 0x1000) or 6 (kind 0x1001), and the first
    // block type (u32 at 24) lies in 0x1001..0x1007 or 0x2001..0x3001.
    // For kind 0x1000 the picture size also comes from the resolution field at
    // 20: codes 0x1001..0x1008 need the 40-byte file header (its video standard
    // picks the size; without one the call fails), any other value is two
    // u16, width then height. Width and height are written only on success of
    // that step; either output may be null. False for a null header.
    static bool CheckGroupHeader(const uint8_t* pGroupHeader, int* pnWidth, int* pnHeight,
                                 const uint8_t* pFileHeader);

    // The 20 bytes at pBlockHeader are a block header: the type (u16 at 0) lies
    // in 0x1001..0x1005, 0x2001..0x2002 or 0x3001..0x3003, and the data length
    // (u32 at 16) is at most width x height x 3 / 2 for pictures
    // (0x1003..0x1005), 1024 for audio (0x1001, 0x1002), 5120 for the rest.
    // False for a null header.
    static bool CheckBlockHeader(const uint8_t* pBlockHeader, unsigned int nWidth, unsigned int nHeight);
};

}  // namespace StreamParser
}  // namespace Kavro
