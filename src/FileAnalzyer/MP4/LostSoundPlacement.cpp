#include "FileAnalzyer/MP4/LostSoundPlacement.h"

#include <algorithm>
#include <cmath>

namespace Kavro {
namespace StreamParser {

CLostSoundPlacement::CLostSoundPlacement(int nRate, int64_t nStart)
    : m_nRate(nRate > 0 ? nRate : 8000), m_nStart(nStart)
{
    std::fill(std::begin(m_anLeads), std::end(m_anLeads), int64_t(0));
}

int64_t CLostSoundPlacement::SamplesToTime(int64_t nSamples) const
{
    return m_nStart + nSamples * 90000 / m_nRate;
}

void CLostSoundPlacement::OnLoss(uint64_t nResume)
{
    // Until a key picture from there on is timed, the clock's decode times
    // lag behind the lost pictures (the earliest loss not yet closed counts).
    if (!m_bLoss || m_bKeyAfterLoss) {
        m_nResume = nResume;
        m_bKeyAfterLoss = false;
    }
    m_bLoss = true;
    m_nLastResume = nResume;
    // Another loss before any picture after sound is the same loss.
    if (!m_waiting.empty() && m_waiting.back().nRuns == 0)
        return;
    if (!m_waiting.empty())
        m_waiting.back().bClosed = true;
    if (m_waiting.size() >= kMaxWaiting)
        return;
    Waiting waiting;
    waiting.nGeneration = ++m_nGeneration;
    m_waiting.push_back(waiting);
}

void CLostSoundPlacement::OnSoundThenPicture(uint64_t nOffset, int64_t nSamples, int nFrameSamples)
{
    const Boundary boundary = {nOffset, nSamples, nFrameSamples, m_nGeneration};
    if (!m_waiting.empty() && m_waiting.back().nGeneration == m_nGeneration &&
        !m_waiting.back().bClosed) {
        Waiting& w = m_waiting.back();
        w.aRuns[w.nRuns++].boundary = boundary;
        w.bClosed = w.nRuns >= kPlaceRuns;
    }
    if (m_boundaries.size() >= kMaxBoundaries)
        m_boundaries.pop_front();
    m_boundaries.push_back(boundary);
}

void CLostSoundPlacement::OnTimedPicture(uint64_t nOffset, bool bKey, int64_t nPts, int64_t nDts)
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
    for (Waiting& w : m_waiting) {
        // The window under way takes this picture in (up to a key picture).
        if (w.bWindow && !w.bWindowDone) {
            if (bKey) {
                w.bWindowDone = true;
            } else {
                w.nMinSpan = std::min(w.nMinSpan, nSpan);
                w.bWindowDone = ++w.nSeen >= kWindow;
            }
        }
        if (w.bWindow && bKey)
            w.bKeySince = true;
        for (int i = 0; i < w.nRuns; ++i) {
            Run& run = w.aRuns[i];
            if (run.bTimed || run.boundary.nOffset > nOffset)
                continue;
            run.bTimed = true;
            // A picture never timed (not whole) places nothing.
            run.nDts = run.boundary.nOffset == nOffset ? nDts : INT64_MIN;
            if (run.nDts == INT64_MIN)
                continue;
            run.bOwnTime = w.bKeySince;
            if (!w.bWindow) {
                w.bWindow = true;
                w.nMinSpan = nSpan;
                w.nSeen = 1;
                w.bKey = bKey;
                w.bWindowDone = bKey || w.nSeen >= kWindow;
            }
        }
    }
    while (!m_boundaries.empty() && m_boundaries.front().nOffset < nOffset)
        m_boundaries.pop_front();
    if (!m_boundaries.empty() && m_boundaries.front().nOffset == nOffset) {
        const Boundary boundary = m_boundaries.front();
        m_boundaries.pop_front();
        int64_t nShift = 0;
        if (!bLagging && m_waiting.empty() && Shift(boundary.nGeneration, &nShift)) {
            m_anLeads[m_nLeadPos] = SamplesToTime(boundary.nSamples + nShift) - nDts;
            m_nLeadPos = (m_nLeadPos + 1) % kLeads;
            m_nLeads = std::min<int>(m_nLeads + 1, kLeads);
        }
    }
    Resolve();
}

void CLostSoundPlacement::Place(int nGeneration, int64_t nShift)
{
    m_nSettled = nGeneration;
    m_nSettledShift = nShift;
    ++m_nPlacements;
    if (m_placed.size() >= 2 * kMaxWaiting)
        m_placed.pop_front();
    m_placed.push_back({nGeneration, nShift});
}

bool CLostSoundPlacement::Ready(const Waiting& w) const
{
    if (!w.bClosed || (w.bWindow && !w.bWindowDone))
        return false;
    for (int i = 0; i < w.nRuns; ++i)
        if (!w.aRuns[i].bTimed)
            return false;
    return true;
}

void CLostSoundPlacement::Resolve()
{
    while (!m_waiting.empty() && Ready(m_waiting.front())) {
        const Waiting w = m_waiting.front();
        m_waiting.pop_front();
        int64_t nShift = m_nSettledShift;
        if (m_nLeads > 0 && w.bWindow) {
            int64_t nSum = 0, nLow = m_anLeads[0], nHigh = m_anLeads[0];
            for (int i = 0; i < m_nLeads; ++i) {
                nSum += m_anLeads[i];
                nLow = std::min(nLow, m_anLeads[i]);
                nHigh = std::max(nHigh, m_anLeads[i]);
            }
            const double dMean = static_cast<double>(nSum) / m_nLeads;
            // The pictures' own decode times: the clock's, on by the time
            // the least decode-to-display distance grew (pictures it never
            // saw). From a key picture on they stand (the clock starts
            // afresh there).
            const int64_t nLag = w.bKey ? 0 : std::max<int64_t>(0, w.nMinSpan - m_nMinSpan);
            // Each run's end moved on by whole frames to lie among the leads
            // learnt (a little slack for their spread); the frames all runs
            // agree on, the nearest to what their mean lead gives.
            int64_t nFirst = INT64_MIN, nLast = INT64_MAX;
            double dEstimate = 0;
            int nUsed = 0;
            for (int i = 0; i < w.nRuns; ++i) {
                const Run& run = w.aRuns[i];
                if (run.nDts == INT64_MIN || run.boundary.nFrameSamples <= 0)
                    continue;
                const double dFrame = 90000.0 * run.boundary.nFrameSamples / m_nRate;
                const double dNeed = static_cast<double>(
                    run.nDts + (run.bOwnTime ? 0 : nLag) -
                    SamplesToTime(run.boundary.nSamples + m_nSettledShift));
                nFirst = std::max(nFirst, static_cast<int64_t>(std::ceil(
                                              (dNeed + static_cast<double>(nLow - kSlack)) / dFrame)));
                nLast = std::min(nLast, static_cast<int64_t>(std::floor(
                                            (dNeed + static_cast<double>(nHigh + kSlack)) / dFrame)));
                dEstimate += (dNeed + dMean) / dFrame;
                ++nUsed;
            }
            if (nUsed > 0) {
                int64_t nFrames = std::llround(dEstimate / nUsed);
                if (nFirst <= nLast)
                    nFrames = std::min(std::max(nFrames, nFirst), nLast);
                // Never earlier than it runs on.
                if (nFrames > 0)
                    nShift += nFrames * w.aRuns[0].boundary.nFrameSamples;
            }
        }
        Place(w.nGeneration, nShift);
    }
}

void CLostSoundPlacement::Settle()
{
    // What was read places what it can; the rest runs on.
    for (Waiting& w : m_waiting) {
        w.bClosed = true;
        w.bWindowDone = true;
        for (int i = 0; i < w.nRuns; ++i) {
            if (!w.aRuns[i].bTimed) {
                w.aRuns[i].bTimed = true;
                w.aRuns[i].nDts = INT64_MIN;
            }
        }
    }
    Resolve();
}

bool CLostSoundPlacement::Shift(int nGeneration, int64_t* pnShift) const
{
    if (nGeneration > m_nSettled)
        return false;
    *pnShift = 0;
    for (auto it = m_placed.rbegin(); it != m_placed.rend(); ++it) {
        if (it->nGeneration <= nGeneration) {
            *pnShift = it->nShift;
            break;
        }
    }
    return true;
}

int64_t CLostSoundPlacement::TimeOf(int nGeneration, int64_t nSamples) const
{
    int64_t nShift = 0;
    if (!Shift(nGeneration, &nShift))
        nShift = m_nSettledShift;
    return SamplesToTime(nSamples + nShift);
}

bool CLostSoundPlacement::Admits(const Picture* pPictures, size_t nPictures, int64_t nMove,
                                 bool bNoneLost, int* pnRuns) const
{
    *pnRuns = 0;
    // (A few runs learnt show too little of the cycle.)
    if (m_nLeads < kLeads / 4 || nPictures == 0)
        return false;
    int64_t nLow = m_anLeads[0], nHigh = m_anLeads[0];
    for (int i = 1; i < m_nLeads; ++i) {
        nLow = std::min(nLow, m_anLeads[i]);
        nHigh = std::max(nHigh, m_anLeads[i]);
    }
    // The frames lost that put every run's end among the leads.
    int64_t nFirst = 0, nLast = bNoneLost ? 0 : INT64_MAX;
    int nGeneration = -1;
    size_t nAt = 0;
    for (const Boundary& b : m_boundaries) {
        if (b.nOffset < pPictures[0].nOffset)
            continue;
        // Only the runs of the loss the first follows.
        if (nGeneration < 0)
            nGeneration = b.nGeneration;
        if (b.nGeneration != nGeneration)
            break;
        while (nAt < nPictures && pPictures[nAt].nOffset < b.nOffset)
            ++nAt;
        if (nAt == nPictures)
            break;
        if (pPictures[nAt].nOffset != b.nOffset || b.nFrameSamples <= 0)
            continue;
        const double dFrame = 90000.0 * b.nFrameSamples / m_nRate;
        const double dEnd = static_cast<double>(SamplesToTime(b.nSamples + m_nSettledShift) -
                                                pPictures[nAt].nDts - nMove);
        nFirst = std::max(nFirst, static_cast<int64_t>(std::ceil(
                                      (static_cast<double>(nLow - kSlack) - dEnd) / dFrame)));
        nLast = std::min(nLast, static_cast<int64_t>(std::floor(
                                    (static_cast<double>(nHigh + kSlack) - dEnd) / dFrame)));
        ++*pnRuns;
    }
    return *pnRuns > 0 && nFirst <= nLast;
}

} // namespace StreamParser
} // namespace Kavro
