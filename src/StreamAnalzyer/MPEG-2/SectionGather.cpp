#include "StreamAnalzyer/MPEG-2/SectionGather.h"

#include <algorithm>

namespace Kavro {
namespace StreamParser {

namespace {

constexpr uint8_t kStuffing = 0xFF; // fills a packet behind its last section

int SectionLength(const uint8_t* pSection)
{
    return ((pSection[1] & 0x0F) << 8) | pSection[2];
}

} // namespace

CSectionGather::CSectionGather() : m_bUnderWay(false) {}

void CSectionGather::Drop()
{
    m_bUnderWay = false;
    // Few sections span packets: their memory goes with them.
    std::vector<uint8_t>().swap(m_vecSection);
}

int CSectionGather::Continue(const uint8_t* pData, int nLen, const OnSection& onSection)
{
    int nUsed = 0;
    // The three header bytes first: they say how long the section is.
    while (m_vecSection.size() < 3 && nUsed < nLen)
        m_vecSection.push_back(pData[nUsed++]);
    if (m_vecSection.size() < 3)
        return nUsed;
    const int nSectionLen = SectionLength(m_vecSection.data());
    if (nSectionLen > kMaxSectionLength) {
        Drop();
        return -1;
    }
    const int nWant = 3 + nSectionLen - static_cast<int>(m_vecSection.size());
    const int nTake = std::min(nWant, nLen - nUsed);
    m_vecSection.insert(m_vecSection.end(), pData + nUsed, pData + nUsed + nTake);
    nUsed += nTake;
    if (nTake == nWant) {
        onSection(m_vecSection.data(), static_cast<int>(m_vecSection.size()));
        Drop();
    }
    return nUsed;
}

void CSectionGather::Take(const uint8_t* pPayload, int nLen, bool bUnitStart,
                          const OnSection& onSection)
{
    if (pPayload == nullptr || nLen <= 0)
        return;
    if (!bUnitStart) {
        if (m_bUnderWay)
            Continue(pPayload, nLen, onSection);
        return;
    }
    // The bytes up to where pointer_field points end the section under way;
    // one that is not whole by then is lost.
    const int nPointer = pPayload[0];
    if (m_bUnderWay)
        Continue(pPayload + 1, std::min(nPointer, nLen - 1), onSection);
    Drop();
    // Sections one behind the other, until the stuffing.
    int nPos = 1 + nPointer;
    while (nPos < nLen && pPayload[nPos] != kStuffing) {
        // The usual case, a section whole in the packet, is read in place.
        if (nPos + 3 <= nLen) {
            const int nSectionLen = SectionLength(pPayload + nPos);
            if (nSectionLen > kMaxSectionLength)
                return; // a damaged length: nothing behind it can be placed
            if (3 + nSectionLen <= nLen - nPos) {
                onSection(pPayload + nPos, 3 + nSectionLen);
                nPos += 3 + nSectionLen;
                continue;
            }
        }
        // It runs on into the next packets.
        m_bUnderWay = true;
        Continue(pPayload + nPos, nLen - nPos, onSection);
        return;
    }
}

} // namespace StreamParser
} // namespace Kavro
