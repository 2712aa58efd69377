// CRC-32 of MPEG-2 PSI sections (polynomial 0x04C11DB7, MSB first, initial
// value 0xFFFFFFFF, no final XOR), the check of the PAT and PMT.
#pragma once

#include <cstdint>

namespace Kavro {
namespace StreamParser {

uint32_t CalcSectionCrc32(const uint8_t* pData, int nLen);

// True when the section (header, body and its CRC_32 field) checks: the CRC
// over all its bytes is 0.
inline bool IsSectionCrcValid(const uint8_t* pSection, int nLen)
{
    return nLen >= 4 && CalcSectionCrc32(pSection, nLen) == 0;
}

} // namespace StreamParser
} // namespace Kavro
