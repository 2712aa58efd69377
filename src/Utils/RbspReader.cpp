/*
 * Copies a parameter set without its emulation prevention bytes, works out where its fields end
 * and reads Exp-Golomb values from the copy. The constructor settles the end position; InBits()
 * measures later reads against it, so a caller may read several fields and ask afterwards. A read
 * past the end does not set m_bBad, which keeps a set that runs out apart from one with a
 * forbidden value.
 */
#include "Utils/RbspReader.h"

#include <climits>

namespace Kavro {
namespace Utils {

namespace {

// Bit positions are ints in the bit reader; no parameter set comes near.
const size_t kMaxBytes = 1u << 20;

} // namespace

CRbspReader::CRbspReader(const uint8_t* pNal, size_t nLen, size_t nHeader, bool bWholeUnit)
    : m_bWholeUnit(bWholeUnit)
{
    if (!pNal)
        nLen = 0;
    if (nLen > kMaxBytes) {
        // A shortened unit has lost its real end, so no stop bit is looked for in it.
        nLen = kMaxBytes;
        m_bWholeUnit = false;
    }
    m_rbsp.reserve(nLen);
    int nZeros = 0;
    for (size_t i = 0; i < nLen; ++i) {
        const uint8_t b = pNal[i];
        // 00 00 03 01 becomes 00 00 01; zeros after the 03 are counted afresh.
        if (nZeros >= 2 && b == 0x03) {
            nZeros = 0;
            continue;
        }
        nZeros = b == 0 ? nZeros + 1 : 0;
        m_rbsp.push_back(b);
    }
    size_t n = m_rbsp.size();
    if (m_bWholeUnit) {
        // The stop bit is the last bit set; zero bytes may trail it.
        while (n > 0 && m_rbsp[n - 1] == 0)
            --n;
        if (n > nHeader) {
            int nBit = 0;
            while (!((m_rbsp[n - 1] >> nBit) & 1))
                ++nBit;
            // For n = 5 and a last byte of 0xA8 the lowest set bit is 3, which gives 4 * 8 + 4 =
            // 36.
            m_nStop = (n - 1) * 8 + size_t(7 - nBit);
            m_bStop = true;
        }
    } else {
        m_nStop = n * 8;
        m_bStop = n > nHeader;
    }
    m_nBytes = n;
    m_br.Init(m_rbsp.data(), int(n));
    Skip(nHeader * 8);
}

void CRbspReader::Skip(size_t nBits)
{
    // The bit reader skips an int's worth at a time.
    while (nBits > 0) {
        const size_t nStep = nBits > size_t(INT_MAX) ? size_t(INT_MAX) : nBits;
        m_br.SkipBits(int(nStep));
        nBits -= nStep;
    }
}

uint32_t CRbspReader::UE(uint32_t nMax)
{
    const uint32_t n = m_br.ReadUE();
    if (n > nMax && InBits())
        m_bBad = true;
    return n > nMax ? 0 : n;
}

int64_t CRbspReader::SE()
{
    const uint32_t n = m_br.ReadUE();
    if (m_br.HasError())
        return 0;
    // Codes 1, 2, 3, 4 give 1, -1, 2, -2.
    return n & 1 ? int64_t(n / 2) + 1 : -int64_t(n / 2);
}

int64_t CRbspReader::SE(int64_t nMin, int64_t nMax)
{
    const int64_t n = SE();
    if ((n < nMin || n > nMax) && InBits())
        m_bBad = true;
    return n < nMin || n > nMax ? 0 : n;
}

bool CRbspReader::InBits() const
{
    return m_bStop && !m_br.HasError() && Position() <= m_nStop;
}

void CRbspReader::Restore(const Mark& mark)
{
    m_br.Init(m_rbsp.data(), int(m_nBytes));
    Skip(mark.nPos);
    m_bBad = mark.bBad;
}

void SkipAvcScalingList(CRbspReader& r, int nSize)
{
    int64_t nLast = 8, nNext = 8;
    for (int j = 0; j < nSize && r.Ok(); ++j) {
        if (nNext != 0) {
            const int64_t nDelta = r.SE(-128, 127);
            // Wraps into 0 to 255. A result of 0 (8 with a delta of -8) ends the coded deltas: the
            // remaining rounds read nothing.
            nNext = ((nLast + nDelta) % 256 + 256) % 256;
        }
        if (nNext != 0)
            nLast = nNext;
    }
}

void SkipVuiOpening(CRbspReader& r)
{
    SkipVuiOpening(r, [](int) {});
}

} // namespace Utils
} // namespace Kavro
