/*
 * Measures the sample rate from payload bytes against elapsed stamp time. Hold queues packets
 * while each stamped interval votes for a candidate rate; enough votes, a full queue or a failed
 * copy settles it, as does a direct call to Decide. Once settled, the rate stays fixed and Hold
 * takes nothing more, while queued packets wait for TakeHeld.
 */
#include "StreamAnalzyer/MPEG-2/G711RateFinder.h"

#include <new>

namespace Kavro {
namespace StreamParser {

namespace {

const int kRates[5] = {8000, 16000, 32000, 44100, 48000};

} // namespace

int CG711RateFinder::PlausibleRate(int64_t nBytes, int64_t nTicks)
{
    // Only an interval of up to a second: longer is a gap, not a rate.
    if (nBytes <= 0 || nTicks <= 0 || nTicks > 90000 || nBytes > 1000000)
        return 0;
    for (const int nRate : kRates) {
        // |bytes * 90000 - rate * ticks| <= 3 % of rate * ticks
        const int64_t nMeasured = nBytes * 90000;
        const int64_t nExpected = static_cast<int64_t>(nRate) * nTicks;
        const int64_t nDiff = nMeasured > nExpected ? nMeasured - nExpected : nExpected - nMeasured;
        // 1570 bytes in 18000 ticks give 141300000 against 144000000 for 8000 Hz: 1.9 % off, so
        // 8000 is returned.
        if (nDiff * 100 <= nExpected * 3)
            return nRate;
    }
    return 0;
}

void CG711RateFinder::CountInterval(int nRate)
{
    // Rate 0, an implausible interval, matches no entry and casts no vote.
    for (int i = 0; i < 5; ++i) {
        if (kRates[i] != nRate)
            continue;
        if (++m_anVotes[i] >= kAgreeing)
            m_nRate = nRate;
        return;
    }
}

bool CG711RateFinder::Hold(const FrameInfo& stFrame, bool bHasPts, int64_t nPts)
{
    if (m_nRate != 0)
        return false;
    if (bHasPts) {
        if (m_bStamped)
            CountInterval(PlausibleRate(m_nBytesSince, nPts - m_nLastPts));
        m_bStamped = true;
        m_nLastPts = nPts;
        m_nBytesSince = 0;
    }
    const int nLen =
        stFrame.pFrameBody != nullptr && stFrame.nFrameBodyLen > 0 ? stFrame.nFrameBodyLen : 0;
    // Added after the reset above, since a stamped packet's own bytes belong to the interval it
    // opens.
    m_nBytesSince += nLen;
    try {
        m_held.push_back(HeldAudioPacket::Of(stFrame, bHasPts, nPts));
    } catch (const std::bad_alloc&) {
        Decide();
        return false;
    }
    m_nHeldBytes += nLen;
    if (m_held.size() >= kMaxHeldPackets || m_nHeldBytes >= kMaxHeldBytes)
        Decide();
    return true;
}

void CG711RateFinder::Decide()
{
    if (m_nRate != 0)
        return;
    int nBest = -1;
    // The strict comparison lets the lower rate win a tie.
    for (int i = 0; i < 5; ++i)
        if (m_anVotes[i] > 0 && (nBest < 0 || m_anVotes[i] > m_anVotes[nBest]))
            nBest = i;
    m_nRate = nBest >= 0 ? kRates[nBest] : int(kDefaultRate);
}

std::vector<CG711RateFinder::HeldPacket> CG711RateFinder::TakeHeld()
{
    std::vector<HeldPacket> held;
    held.swap(m_held);
    m_nHeldBytes = 0;
    return held;
}

} // namespace StreamParser
} // namespace Kavro
