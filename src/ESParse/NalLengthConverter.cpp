/*
 * Rewrites length-prefixed H.264 and H.265 access units as start-code units in two stages.
 * SetConfig must come first: it takes the length size and the parameter sets from the
 * configuration record, and Convert gives up with kCut until a length size is known. The sets are
 * stored already behind start codes, so Convert inserts them as one block. m_bFirst, set by
 * SetConfig and cleared by Convert, makes the first converted unit carry them.
 */
#include "ESParse/NalLengthConverter.h"

namespace Kavro {
namespace StreamParser {

namespace {

const uint8_t kStartCode[4] = {0, 0, 0, 1};

// Big-endian: 01 2C is 300. The sizes used, at most 4, fit the 32 bits.
uint32_t ReadLength(const uint8_t* p, int nSize)
{
    uint32_t n = 0;
    for (int i = 0; i < nSize; ++i)
        n = (n << 8) | p[i];
    return n;
}

bool StartsWithStartCode(const uint8_t* p, int nLen)
{
    return (nLen >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1) ||
           (nLen >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1);
}

} // namespace

bool CNalLengthConverter::IsConfigRecord(const uint8_t* pRecord, int nLen)
{
    return pRecord != nullptr && nLen >= 5 && pRecord[0] == 1;
}

bool CNalLengthConverter::SetConfig(const uint8_t* pRecord, int nLen, bool bHevc)
{
    // All state is reset before the record is checked, so a refused one leaves the converter
    // inactive instead of keeping the previous length size.
    m_bHevc = bHevc;
    m_nLengthSize = 0;
    m_bFirst = true;
    m_sets.clear();
    if (!IsConfigRecord(pRecord, nLen))
        return false;
    return bHevc ? ReadHevcSets(pRecord, nLen) : ReadAvcSets(pRecord, nLen);
}

void CNalLengthConverter::AddSet(const uint8_t* p, int nLen)
{
    m_sets.insert(m_sets.end(), kStartCode, kStartCode + 4);
    m_sets.insert(m_sets.end(), p, p + nLen);
}

bool CNalLengthConverter::ReadAvcSets(const uint8_t* p, int nLen)
{
    // version, profile, compatibility, level, lengthSizeMinusOne, then the
    // sequence sets (count in 5 bits) and the picture sets (count in 8).
    const int nSize = (p[4] & 3) + 1;
    if (nSize == 3)
        return false;
    // Stored before the sets are walked: a record cut short further on still lets Convert run.
    m_nLengthSize = nSize;
    int nPos = 5;
    for (int nList = 0; nList < 2; ++nList) {
        if (nPos >= nLen)
            return false;
        // A byte E1 in front of the sequence sets means one set; its upper three bits are not part
        // of the count.
        const int nCount = nList == 0 ? (p[nPos] & 0x1F) : p[nPos];
        ++nPos;
        for (int i = 0; i < nCount; ++i) {
            if (nLen - nPos < 2)
                return false;
            const int nSet = (p[nPos] << 8) | p[nPos + 1];
            nPos += 2;
            if (nSet > nLen - nPos)
                return false;
            if (nSet > 0)
                AddSet(p + nPos, nSet);
            nPos += nSet;
        }
    }
    return true;
}

bool CNalLengthConverter::ReadHevcSets(const uint8_t* p, int nLen)
{
    // 21 bytes of profile and format fields, lengthSizeMinusOne in byte 21,
    // then arrays of units (type byte, count, each unit with its length).
    if (nLen < 23)
        return false;
    const int nSize = (p[21] & 3) + 1;
    if (nSize == 3)
        return false;
    m_nLengthSize = nSize;
    const int nArrays = p[22];
    int nPos = 23;
    for (int a = 0; a < nArrays; ++a) {
        if (nLen - nPos < 3)
            return false;
        const int nCount = (p[nPos + 1] << 8) | p[nPos + 2];
        nPos += 3;
        for (int i = 0; i < nCount; ++i) {
            if (nLen - nPos < 2)
                return false;
            const int nUnit = (p[nPos] << 8) | p[nPos + 1];
            nPos += 2;
            if (nUnit > nLen - nPos)
                return false;
            if (nUnit > 0)
                AddSet(p + nPos, nUnit);
            nPos += nUnit;
        }
    }
    return true;
}

bool CNalLengthConverter::IsStartPicture(const uint8_t* pNal) const
{
    if (m_bHevc) {
        // The type sits in bits 1 to 6: a first byte of 26 hex gives 19, inside the range.
        const int nType = (pNal[0] >> 1) & 0x3F;
        return nType >= 16 && nType <= 23;
    }
    return (pNal[0] & 0x1F) == 5;
}

bool CNalLengthConverter::IsSequenceSet(const uint8_t* pNal) const
{
    return m_bHevc ? ((pNal[0] >> 1) & 0x3F) == 33 : (pNal[0] & 0x1F) == 7;
}

CNalLengthConverter::Result CNalLengthConverter::Convert(const uint8_t* pData, int nLen,
                                                         std::vector<uint8_t>* pOut)
{
    if (pData == nullptr || nLen <= 0 || m_nLengthSize == 0)
        return kCut;
    // First the lengths: where the units end and what they are.
    bool bStart = false;
    bool bOwnSets = false;
    int nEnd = 0; // end of the last whole unit
    bool bCut = false;
    // This pass writes nothing: whether the sets are needed depends on all units, and they must go
    // out before the first one.
    while (nEnd < nLen) {
        if (nLen - nEnd < m_nLengthSize) {
            bCut = true;
            break;
        }
        const uint32_t nUnit = ReadLength(pData + nEnd, m_nLengthSize);
        // Compared unsigned, so a 4-byte length above INT32_MAX also counts as cut and the cast to
        // int below cannot overflow.
        if (nUnit > static_cast<uint32_t>(nLen - nEnd - m_nLengthSize)) {
            bCut = true;
            break;
        }
        if (nUnit > 0) {
            const uint8_t* pNal = pData + nEnd + m_nLengthSize;
            bStart = bStart || IsStartPicture(pNal);
            bOwnSets = bOwnSets || IsSequenceSet(pNal);
        }
        nEnd += m_nLengthSize + static_cast<int>(nUnit);
    }
    // Tested only after the lengths failed, since 00 00 00 01 is also a valid 4-byte length of 1.
    // m_bFirst stays as it was, so sets still due go out with a later unit.
    if (bCut && StartsWithStartCode(pData, nLen)) {
        pOut->insert(pOut->end(), pData, pData + nLen);
        return kNotPrefixed;
    }
    if ((bStart || m_bFirst) && !bOwnSets)
        pOut->insert(pOut->end(), m_sets.begin(), m_sets.end());
    m_bFirst = false;
    // The first pass checked each length up to nEnd, so none is checked again. With 2-byte
    // lengths, 00 02 09 10 becomes 00 00 00 01 09 10.
    for (int nPos = 0; nPos < nEnd;) {
        const int nUnit = static_cast<int>(ReadLength(pData + nPos, m_nLengthSize));
        nPos += m_nLengthSize;
        if (nUnit > 0) {
            pOut->insert(pOut->end(), kStartCode, kStartCode + 4);
            pOut->insert(pOut->end(), pData + nPos, pData + nPos + nUnit);
        }
        nPos += nUnit;
    }
    return bCut ? kCut : kConverted;
}

} // namespace StreamParser
} // namespace Kavro
