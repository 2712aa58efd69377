/*
 * Works out how far to move on the sound that follows a loss, judging by the pictures stored after
 * it. OnLoss queues an entry, OnSoundThenPicture ties it to a picture's offset, and OnTimedPicture
 * finds that offset again once the picture has its times and gathers the distances Resolve needs.
 * Resolve and Settle both end in Place, which records the shift that Shift and TimeOf look up.
 * Entries leave the queue from its front, so generations are placed in rising order.
 */
#include "FileAnalzyer/MP4/SoundPlacement.h"

#include <algorithm>
#include <cmath>

namespace Kavro {
namespace StreamParser {

// A rate of zero or less becomes 8000, because SamplesToTime divides by it.
CSoundPlacement::CSoundPlacement(int nRate, int64_t nStart)
    : m_nRate(nRate > 0 ? nRate : 8000), m_nStart(nStart)
{
    std::fill(std::begin(m_anLeads), std::end(m_anLeads), int64_t(0));
}

int64_t CSoundPlacement::SamplesToTime(int64_t nSamples) const
{
    // Multiplying first keeps fractions of a second: 4000 samples at 8000 a second give 45000
    // ticks, where dividing first would give 0.
    return m_nStart + nSamples * 90000 / m_nRate;
}

void CSoundPlacement::OnLoss(uint64_t nResume)
{
    // Until a key picture from there on is timed, the clock's decode times
    // lag behind the lost pictures (the earliest loss not yet closed counts).
    if (!m_bLoss || m_bKeyAfterLoss) {
        m_nResume = nResume;
        m_bKeyAfterLoss = false;
    }
    m_bLoss = true;
    m_nLastResume = nResume;
    // Another loss before any picture placed the last one is the same loss.
    if (!m_waiting.empty() && !m_waiting.back().bBoundary)
        return;
    // With the queue full the generation is not raised either, so the sound after this loss shares
    // the shift of the last one queued.
    if (m_waiting.size() >= kMaxWaiting)
        return;
    Waiting waiting;
    waiting.nGeneration = ++m_nGeneration;
    m_waiting.push_back(waiting);
}

void CSoundPlacement::OnSoundThenPicture(uint64_t nOffset, int64_t nSamples, int nFrameSamples)
{
    const Boundary boundary = {nOffset, nSamples, nFrameSamples, m_nGeneration};
    if (!m_waiting.empty() && !m_waiting.back().bBoundary &&
        m_waiting.back().nGeneration == m_nGeneration) {
        m_waiting.back().bBoundary = true;
        m_waiting.back().boundary = boundary;
    }
    if (m_boundaries.size() >= kMaxBoundaries)
        m_boundaries.pop_front();
    m_boundaries.push_back(boundary);
}

void CSoundPlacement::OnTimedPicture(uint64_t nOffset, bool bKey, int64_t nPts, int64_t nDts)
{
    const int64_t nSpan = nPts - nDts;
    if (!m_bAnySpan || nSpan < m_nMinSpan)
        m_nMinSpan = nSpan;
    m_bAnySpan = true;
    const bool bAfterLoss = m_bLoss && !m_bKeyAfterLoss && nOffset >= m_nResume;
    if (bAfterLoss && bKey) {
        // The key picture starts the clock afresh; a later loss still lags.
        if (m_nLastResume > nOffset)
            m_nResume = m_nLastResume;
        else
            m_bKeyAfterLoss = true;
    }
    const bool bLagging = bAfterLoss && !bKey;
    // The windows under way take this picture in (up to a key picture).
    for (Waiting& w : m_waiting) {
        // An entry that this same picture starts further down is not timed yet here, so the
        // picture is counted once, by nSeen = 1.
        if (!w.bTimed || w.bDone)
            continue;
        if (bKey) {
            w.bDone = true;
            continue;
        }
        w.nMinSpan = std::min(w.nMinSpan, nSpan);
        w.bDone = ++w.nSeen >= kWindow;
    }
    // Boundaries stored before this picture are given up, so a picture is matched only if it comes
    // in before any with a higher offset.
    while (!m_boundaries.empty() && m_boundaries.front().nOffset < nOffset)
        m_boundaries.pop_front();
    if (!m_boundaries.empty() && m_boundaries.front().nOffset == nOffset) {
        const Boundary boundary = m_boundaries.front();
        m_boundaries.pop_front();
        int64_t nShift = 0;
        // A lead is learnt only with no loss waiting, since the sample count would otherwise be
        // off by an unknown shift. At 8000 samples a second from time 0, unshifted, 8000 samples
        // end at 90000; a decode time of 81000 gives a lead of 9000.
        if (!bLagging && Shift(boundary.nGeneration, &nShift) && m_waiting.empty()) {
            const int64_t nLead = SamplesToTime(boundary.nSamples + nShift) - nDts;
            m_anLeads[m_nLeadPos] = nLead;
            m_nLeadPos = (m_nLeadPos + 1) % kLeads;
            m_nLeads = std::min<int>(m_nLeads + 1, kLeads);
        }
        for (Waiting& w : m_waiting) {
            if (w.bBoundary && !w.bTimed && w.boundary.nOffset == nOffset) {
                w.bTimed = true;
                w.nDts = nDts;
                w.nMinSpan = nSpan;
                w.nSeen = 1;
                w.bKey = bKey;
                w.bDone = bKey || w.nSeen >= kWindow;
            }
        }
    }
    Resolve();
}

void CSoundPlacement::Place(int nGeneration, int64_t nShift)
{
    m_nSettled = nGeneration;
    m_nSettledShift = nShift;
    ++m_nPlacements;
    if (m_placed.size() >= 2 * kMaxWaiting)
        m_placed.pop_front();
    m_placed.push_back({nGeneration, nShift});
}

void CSoundPlacement::Resolve()
{
    while (!m_waiting.empty() && m_waiting.front().bDone) {
        const Waiting w = m_waiting.front();
        m_waiting.pop_front();
        // The picture's own decode time: the clock's, on by the time its
        // least decode-to-display distance grew (pictures it never saw).
        // A key picture's stands (the clock starts afresh there).
        const int64_t nLag = w.bKey ? 0 : std::max<int64_t>(0, w.nMinSpan - m_nMinSpan);
        // A least span of 12000 in the window against 3000 overall puts the decode time on by
        // 9000.
        const int64_t nDts = w.nDts + nLag;
        int64_t nShift = m_nSettledShift;
        if (m_nLeads > 0 && w.boundary.nFrameSamples > 0) {
            int64_t nLead = 0;
            for (int i = 0; i < m_nLeads; ++i)
                nLead += m_anLeads[i];
            nLead /= m_nLeads;
            const int64_t nRunOn = SamplesToTime(w.boundary.nSamples + m_nSettledShift);
            // The gap in frames: 9600 ticks at 48000 samples a second are 5120 samples, or 5
            // frames of 1024, so the shift grows by 5120.
            const double dFrames = static_cast<double>(nDts + nLead - nRunOn) * m_nRate /
                                   90000.0 / w.boundary.nFrameSamples;
            const int64_t nFrames = std::llround(dFrames);
            // Never earlier than it runs on.
            if (nFrames > 0)
                nShift += nFrames * w.boundary.nFrameSamples;
        }
        Place(w.nGeneration, nShift);
    }
}

void CSoundPlacement::Settle()
{
    while (!m_waiting.empty()) {
        Place(m_waiting.front().nGeneration, m_nSettledShift);
        m_waiting.pop_front();
    }
}

bool CSoundPlacement::Shift(int nGeneration, int64_t* pnShift) const
{
    if (nGeneration > m_nSettled)
        return false;
    *pnShift = 0;
    // Newest first, so a generation takes the last shift placed at or before it; where none is
    // found the shift stays 0.
    for (auto it = m_placed.rbegin(); it != m_placed.rend(); ++it) {
        if (it->nGeneration <= nGeneration) {
            *pnShift = it->nShift;
            break;
        }
    }
    return true;
}

int64_t CSoundPlacement::TimeOf(int nGeneration, int64_t nSamples) const
{
    int64_t nShift = 0;
    if (!Shift(nGeneration, &nShift))
        nShift = m_nSettledShift;
    return SamplesToTime(nSamples + nShift);
}

} // namespace StreamParser
} // namespace Kavro
