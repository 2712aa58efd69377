/*
 * Merges pictures and sound into one time-ordered run of writes, holding a unit back while the
 * other kind may still bring an earlier one. Push updates the times and stall counts, writes or
 * queues the unit, then lets Release drain what that made ready. Flush drains the rest, so it
 * belongs after the last Push.
 */
#include "package/TimeInterleave.h"

#include <limits>
#include <new>

namespace Kavro {
namespace StreamPackage {

void CTimeInterleave::Expect(int nKind)
{
    if (nKind < 0 || nKind >= kKinds || m_bSeen[nKind])
        return;
    m_bSeen[nKind] = true;
    // The lowest possible time makes the other kind wait in MayGo, and keeps Push from raising
    // this kind's first real time.
    m_nLast[nKind] = std::numeric_limits<int64_t>::min();
    m_nSince[nKind] = 0;
}

bool CTimeInterleave::MayGo(int nKind, int64_t nMs) const
{
    const int nOther = 1 - nKind;
    if (!m_held[nOther].empty())
        return nMs < m_held[nOther].front().nMs; // equal: the one that came first
    // With sound at 70000 ms and the last picture at 40 ms, the sound waits for a picture at 70000
    // or later, for the stall count of sound units, or for sound newer than 370000 ms.
    return !m_bSeen[nOther] || m_nLast[nOther] >= nMs || m_nSince[nOther] >= m_nStallUnits ||
           m_nLast[nKind] - nMs > kMaxSpanMs;
}

bool CTimeInterleave::Push(int nKind, int64_t nMs, const uint8_t* pData, size_t nLen, int64_t nTag,
                           const Writer& write)
{
    if (nKind < 0 || nKind >= kKinds)
        return false;
    // Keeps each queue sorted, so its front is its earliest: 90 after 100 counts as 100.
    if (m_bSeen[nKind] && nMs < m_nLast[nKind])
        nMs = m_nLast[nKind];
    m_bSeen[nKind] = true;
    m_nLast[nKind] = nMs;
    m_nSince[nKind] = 0;
    ++m_nSince[1 - nKind];
    ++m_nPushes;
    // Nothing held of its kind and nothing of the other can come before it:
    // it goes at once, uncopied.
    if (m_held[nKind].empty() && MayGo(nKind, nMs)) {
        if (!write(nKind, pData, nLen, nTag))
            return false;
        return Release(write, false);
    }
    try {
        Unit unit;
        unit.nMs = nMs;
        unit.nOrder = m_nPushes;
        unit.nTag = nTag;
        unit.data.assign(pData, pData + nLen);
        m_held[nKind].push_back(std::move(unit));
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_nHeldBytes += nLen;
    return Release(write, false);
}

bool CTimeInterleave::Flush(const Writer& write)
{
    return Release(write, true);
}

bool CTimeInterleave::Release(const Writer& write, bool bAll)
{
    for (;;) {
        int nKind;
        if (m_held[kVideo].empty() && m_held[kAudio].empty())
            return true;
        if (m_held[kVideo].empty())
            nKind = kAudio;
        else if (m_held[kAudio].empty())
            nKind = kVideo;
        else {
            const Unit& v = m_held[kVideo].front();
            const Unit& a = m_held[kAudio].front();
            nKind = a.nMs < v.nMs || (a.nMs == v.nMs && a.nOrder < v.nOrder) ? kAudio : kVideo;
        }
        const Unit& front = m_held[nKind].front();
        const bool bOver = int64_t(m_nHeldBytes) > kMaxHeldBytes;
        // With both kinds held the earlier front goes: nothing can come before it.
        if (!bAll && !bOver && m_held[1 - nKind].empty() && !MayGo(nKind, front.nMs))
            return true;
        // Off the queue before the write, so a unit whose writer fails is not offered again.
        Unit unit = std::move(m_held[nKind].front());
        m_held[nKind].pop_front();
        m_nHeldBytes -= unit.data.size();
        if (!write(nKind, unit.data.data(), unit.data.size(), unit.nTag))
            return false;
    }
}

} // namespace StreamPackage
} // namespace Kavro
