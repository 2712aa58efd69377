/*
 * Walks one bit position through a borrowed buffer, which must outlive the reader; an overrun
 * stays flagged until the next Init.
 */
#include "package/PackBitReader.h"

namespace Kavro {
namespace StreamPackage {

void CBitReader::Init(const uint8_t* pData, size_t nLen)
{
    m_pData = pData;
    m_nLen = pData ? nLen : 0;
    m_nBitPos = 0;
    m_bOverrun = false;
}

uint32_t CBitReader::ReadBits(int nBits)
{
    if (nBits < 1 || nBits > 32)
        return 0;
    uint32_t nValue = 0;
    for (int i = 0; i < nBits; ++i) {
        size_t nByte = m_nBitPos >> 3;
        uint32_t nBit = 0;
        if (nByte < m_nLen)
            nBit = (m_pData[nByte] >> (7 - (m_nBitPos & 7))) & 1u;
        else
            m_bOverrun = true;
        nValue = (nValue << 1) | nBit;
        ++m_nBitPos;
    }
    return nValue;
}

uint32_t CBitReader::ReadUE()
{
    int nZeros = 0;
    while (ReadBit() == 0) {
        if (++nZeros > 31 || m_bOverrun)
            return 0xFFFFFFFFu;
    }
    if (nZeros == 0)
        return 0;
    // The loop has already consumed the 1 that ends the zeros. Bits 00101 give two zeros, then 01,
    // so 4 - 1 + 1 = 4. With 31 zeros the largest result is 0xFFFFFFFE, distinct from the failure
    // value.
    return static_cast<uint32_t>((uint64_t(1) << nZeros) - 1 + ReadBits(nZeros));
}

void CBitReader::SkipBits(size_t nBits)
{
    m_nBitPos += nBits;
    if (m_nBitPos > m_nLen * 8)
        m_bOverrun = true;
}

} // namespace StreamPackage
} // namespace Kavro
