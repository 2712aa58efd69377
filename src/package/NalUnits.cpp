#include "package/NalUnits.h"

#include "ESParse/StartCodeScan.h"

namespace Kavro {
namespace StreamPackage {

CNalUnitReader::CNalUnitReader(const uint8_t* pData, size_t nLen)
    : m_pData(pData), m_nLen(pData ? nLen : 0), m_nNext(0), m_nNextCodeLen(0)
{
    m_nNext = FindStartCode(0, &m_nNextCodeLen);
}

size_t CNalUnitReader::FindStartCode(size_t nFrom, size_t* pnCodeLen) const
{
    // A start code needs at least one byte after it: codes begin at most at
    // m_nLen - 4. The shared search takes int offsets, so a (rare) unit
    // beyond 1 GiB is searched in windows overlapping by two bytes, which
    // no code can straddle unseen.
    const size_t kWindow = size_t(1) << 30;
    const size_t nEnd = m_nLen >= 1 ? m_nLen - 1 : 0; // last byte a code may use, + 1
    for (size_t nBase = nFrom; nBase + 3 <= nEnd;) {
        const size_t nSpan = nEnd - nBase < kWindow ? nEnd - nBase : kWindow;
        const int nAt = StreamParser::FindStartCode3(m_pData + nBase, 0, int(nSpan));
        if (nAt >= 0) {
            const size_t i = nBase + size_t(nAt);
            if (i > nFrom && m_pData[i - 1] == 0) {
                *pnCodeLen = 4;
                return i - 1;
            }
            *pnCodeLen = 3;
            return i;
        }
        if (nSpan < kWindow)
            break;
        nBase += nSpan - 2;
    }
    *pnCodeLen = 0;
    return m_nLen;
}

bool CNalUnitReader::Next(NalUnitSpan* pUnit)
{
    if (m_nNext >= m_nLen)
        return false;
    pUnit->nStart = m_nNext;
    pUnit->nPayload = m_nNext + m_nNextCodeLen;
    m_nNext = FindStartCode(pUnit->nPayload, &m_nNextCodeLen);
    pUnit->nEnd = m_nNext;
    return true;
}

} // namespace StreamPackage
} // namespace Kavro
