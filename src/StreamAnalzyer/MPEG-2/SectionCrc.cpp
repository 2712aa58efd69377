/*
 * Computes the checksum one byte at a time from a 256-entry table filled once, each entry being
 * what eight shift steps make of that value in the top byte.
 */
#include "StreamAnalzyer/MPEG-2/SectionCrc.h"

namespace Kavro {
namespace StreamParser {

namespace {

struct CrcTable {
    uint32_t a[256];
    CrcTable()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 24;
            for (int k = 0; k < 8; ++k)
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            a[i] = c;
        }
    }
};

const CrcTable kTable;

} // namespace

uint32_t CalcSectionCrc32(const uint8_t* pData, int nLen)
{
    // Null data or a length below 1 returns this start value, which is not 0 and so never counts
    // as valid.
    uint32_t nCrc = 0xFFFFFFFFu;
    if (pData == nullptr)
        return nCrc;
    for (int i = 0; i < nLen; ++i)
        nCrc = (nCrc << 8) ^ kTable.a[((nCrc >> 24) ^ pData[i]) & 0xFF];
    return nCrc;
}

} // namespace StreamParser
} // namespace Kavro
