#include "package/NalUnits.h"

namespace Kavro {
namespace StreamPackage {

CNalUnitReader::CNalUnitReader(const uint8_t* pData, size_t nLen)
    : m_pData(pData), m_nLen(pData ? nLen : 0), m_nNext(0), m_nNextCodeLen(0)
{
    m_nNext = FindStartCode(0, &m_nNextCodeLen);
}

size_t CNalUnitReader::FindStartCode(size_t nFrom, size_t* pnCodeLen) const
{
    // A start code needs at least one byte after it.
    for (size_t i = nFrom; i + 4 <= m_nLen; ++i) {
        if (m_pData[i + 2] > 1) {
            i += 2; // no start code can begin at i, i+1 or i+2
            continue;
        }
        if (m_pData[i] == 0 && m_pData[i + 1] == 0 && m_pData[i + 2] == 1) {
            if (i > nFrom && m_pData[i - 1] == 0) {
                *pnCodeLen = 4;
                return i - 1;
            }
            *pnCodeLen = 3;
            return i;
        }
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
