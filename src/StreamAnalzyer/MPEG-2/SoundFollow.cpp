/*
 * Follows several audio streams by time and hands on one of them as the sound. Put times each
 * packet on its stream, then passes it, keeps a copy or leaves it out. Choose picks the first
 * sound from the held copies, Take switches to a stream and delivers its copies, and Prune drops
 * those that the sound has overtaken. All of them work against m_nSoundEnd, the end of the sound
 * so far. Flush must come last, as it makes the final choice and empties the queues.
 */
#include "StreamAnalzyer/MPEG-2/SoundFollow.h"

#include <algorithm>
#include <new>

namespace Kavro {
namespace StreamParser {

namespace {

// A packet most of which sounds before nEnd is covered by the sound up to there.
bool CoveredBy(int64_t nStart, int64_t nEnd, int64_t nSoundEnd)
{
    // Compares the packet's middle: one from 1000 to 1040 is covered by sound up to 1021, but not
    // by sound up to 1020.
    return nStart + (nEnd - nStart) / 2 < nSoundEnd;
}

} // namespace

size_t CSoundFollow::GetHeldPackets() const
{
    size_t n = 0;
    for (const auto& stream : m_streams)
        n += stream.second.held.size();
    return n;
}

void CSoundFollow::Place(Stream& stream, const Packet& stPacket, int64_t* pnStart, int64_t* pnEnd)
{
    // An unstamped packet starts where its stream last ended, and a stream's first one at the
    // newest start seen on any stream.
    int64_t nStart;
    if (stPacket.bTimed)
        nStart = stPacket.nStartMs;
    else
        nStart = stream.bSeen ? stream.nLastEnd : (m_bAny ? m_nNewest : 0);
    // Must run before nLastStart is overwritten. Starts of 1000 and 1040 give a step of 40; a
    // repeated or backward stamp keeps the old step.
    if (stream.bSeen && nStart > stream.nLastStart)
        stream.nStep = nStart - stream.nLastStart;
    const int64_t nDuration = stPacket.nDurationMs > 0 ? stPacket.nDurationMs : stream.nStep;
    if (!stream.bSeen)
        stream.nFirstStart = nStart;
    stream.nLastStart = nStart;
    stream.nLastEnd = nStart + nDuration;
    stream.bSeen = true;
    ++stream.nPackets;
    if (!m_bAny || nStart > m_nNewest)
        m_nNewest = nStart;
    m_bAny = true;
    *pnStart = nStart;
    *pnEnd = stream.nLastEnd;
}

CSoundFollow::Verdict CSoundFollow::Put(const Packet& stPacket, bool bAlone, const Copy& pfnCopy,
                                        const Deliver& pfnDeliver)
{
    auto it = m_streams.find(stPacket.nStream);
    if (it == m_streams.end()) {
        if (m_streams.size() >= kMaxStreams)
            return kLeftOut;
        try {
            it = m_streams.emplace(stPacket.nStream, Stream()).first;
        } catch (const std::bad_alloc&) {
            return kLeftOut;
        }
        // The rank is fixed by the stream's first packet; later packets do not change it.
        it->second.nRank = stPacket.nRank;
    }
    Stream& stream = it->second;
    int64_t nStart = 0;
    int64_t nEnd = 0;
    Place(stream, stPacket, &nStart, &nEnd);

    if (m_nSound == stPacket.nStream) {
        m_nSoundEnd = nEnd;
        Prune();
        return kPass;
    }
    // With packets already held, a lone stream still goes through Choose, so that this packet does
    // not overtake them.
    if (m_nSound < 0 && bAlone && GetHeldPackets() == 0) {
        m_nSound = stPacket.nStream;
        m_nSoundEnd = nEnd;
        return kPass;
    }
    if (m_nSound >= 0 && CoveredBy(nStart, nEnd, m_nSoundEnd))
        return kLeftOut;
    try {
        stream.held.push_back({nStart, nEnd, pfnCopy()});
    } catch (const std::bad_alloc&) {
        return kLeftOut;
    }
    if (stream.held.size() > kMaxHeldPackets)
        stream.held.pop_front();

    if (m_nSound < 0) {
        const int32_t nChoice = Choose(WaitedEnough());
        if (nChoice >= 0)
            Take(nChoice, INT64_MIN, pfnDeliver);
        // This packet was queued above, so Take has already delivered its copy if its stream was
        // chosen; kPass would play it twice.
        return kHeld;
    }
    // The sound has been silent while this stream went on for a while past
    // its end: the sound goes on from this one, where the other ended.
    if (stream.held.back().nStart - stream.held.front().nStart >= kWaitMs)
        Take(stPacket.nStream, m_nSoundEnd, pfnDeliver);
    return kHeld;
}

void CSoundFollow::Flush(const Deliver& pfnDeliver)
{
    if (m_nSound < 0) {
        const int32_t nChoice = Choose(true);
        if (nChoice >= 0)
            Take(nChoice, INT64_MIN, pfnDeliver);
    }
    if (m_nSound >= 0) {
        // The stream that goes on furthest past the sound's end, if one does
        // by more than a ragged end; the preferred one of equals.
        int32_t nNext = -1;
        int64_t nFurthest = m_nSoundEnd + kTailMs;
        for (const auto& stream : m_streams) {
            if (stream.first == m_nSound || stream.second.held.empty())
                continue;
            const int64_t nEnd = stream.second.held.back().nEnd;
            // With the sound ending at 10000, a stream must end after 10200 to carry it on. On a
            // tie the lower stream key stays.
            if (nEnd > nFurthest) {
                nFurthest = nEnd;
                nNext = stream.first;
            }
        }
        if (nNext >= 0)
            Take(nNext, m_nSoundEnd, pfnDeliver);
    }
    for (auto& stream : m_streams)
        stream.second.held.clear();
}

int32_t CSoundFollow::Choose(bool bForce) const
{
    const Stream* pBest = nullptr;
    int32_t nBest = -1;
    for (const auto& stream : m_streams) {
        const Stream& s = stream.second;
        if (s.held.empty() || !Streams(s))
            continue;
        if (!pBest || s.nRank < pBest->nRank) {
            pBest = &s;
            nBest = stream.first;
        }
    }
    if (!pBest) {
        if (!bForce)
            return -1;
        // Nothing streamed: the preferred stream of those that sent anything.
        for (const auto& stream : m_streams)
            if (!stream.second.held.empty() && (!pBest || stream.second.nRank < pBest->nRank)) {
                pBest = &stream.second;
                nBest = stream.first;
            }
        return nBest;
    }
    if (bForce)
        return nBest;
    // A preferred stream may still prove itself, or a declared one come.
    bool bPreferredSeen = false;
    for (const auto& stream : m_streams) {
        const Stream& s = stream.second;
        if (s.nRank <= m_nExpectedRank && s.bSeen)
            bPreferredSeen = true;
        // A better ranked stream with held packets has not yet proved itself, so the choice waits
        // until bForce ends the waiting.
        if (!s.held.empty() && s.nRank < pBest->nRank)
            return -1;
    }
    // With rank 0 expected and the best at rank 1, this waits as long as no stream of rank 0 or
    // lower has sent a packet.
    if (m_nExpectedRank < pBest->nRank && !bPreferredSeen)
        return -1;
    return nBest;
}

void CSoundFollow::Take(int32_t nStream, int64_t nFrom, const Deliver& pfnDeliver)
{
    m_nSound = nStream;
    Stream& stream = m_streams[nStream];
    std::deque<Entry> held;
    // Empties the stream's queue before delivery; from now on Put passes its packets directly.
    held.swap(stream.held);
    bool bEnd = false;
    for (Entry& entry : held) {
        if (nFrom != INT64_MIN && CoveredBy(entry.nStart, entry.nEnd, nFrom))
            continue;
        m_nSoundEnd = entry.nEnd;
        bEnd = true;
        pfnDeliver(entry.packet);
    }
    if (!bEnd)
        m_nSoundEnd = std::max(nFrom, stream.nLastEnd);
    Prune();
}

void CSoundFollow::Prune()
{
    for (auto& stream : m_streams) {
        if (stream.first == m_nSound)
            continue;
        std::deque<Entry>& held = stream.second.held;
        // Stops at the first packet not covered, so later ones stay queued behind it in arrival
        // order.
        while (!held.empty() && CoveredBy(held.front().nStart, held.front().nEnd, m_nSoundEnd))
            held.pop_front();
    }
}

bool CSoundFollow::WaitedEnough() const
{
    for (const auto& stream : m_streams) {
        const std::deque<Entry>& held = stream.second.held;
        // Measured against the newest start on any stream: a packet held since 2000 ends the wait
        // once some stream reaches 3001.
        if (held.size() >= kMaxHeldPackets ||
            (!held.empty() && m_nNewest - held.front().nStart > kWaitMs))
            return true;
    }
    return false;
}

} // namespace StreamParser
} // namespace Kavro
