// CG711RateFinder: the sample rate of G.711 whose stream tables give none,
// read from the bytes between stamped packets (one byte is one sample).
#pragma once

#include <cstdint>
#include <vector>

#include "StreamAnalzyer/FrameInfo.h"
#include "StreamAnalzyer/MPEG-2/HeldAudioPacket.h"

namespace Kavro {
namespace StreamParser {

// The packets are held until the rate is known: it is known once
// kAgreeing intervals between neighbouring stamped packets show the same
// plausible rate; intervals that show no plausible rate (a gap, a stamp out
// of step) are passed over. When the hold is full or the data ends first, the
// rate is the one most intervals showed, else 8 kHz.
class CG711RateFinder {
public:
    enum {
        kDefaultRate = 8000,
        kAgreeing = 3,
        kMaxHeldPackets = 16,
        kMaxHeldBytes = 256 * 1024,
    };

    using HeldPacket = HeldAudioPacket;

    // 0 while the rate is not known.
    int GetRate() const { return m_nRate; }
    // Takes a copy of one packet while the rate is not known; the rate may be
    // known afterwards. False when the copy cannot be made (the rate is then
    // decided from what was seen).
    bool Hold(const FrameInfo& stFrame, bool bHasPts, int64_t nPts);
    // Ends the measuring (end of data): the rate from what was seen.
    void Decide();
    // The held packets in their order, given up by the caller once the rate
    // is known.
    std::vector<HeldPacket> TakeHeld();

    // The plausible G.711 rate nearest to nBytes over nTicks of 90 kHz (within
    // 3 %), 0 when none is.
    static int PlausibleRate(int64_t nBytes, int64_t nTicks);

private:
    void CountInterval(int nRate);

    int m_nRate = 0;
    std::vector<HeldPacket> m_held;
    int64_t m_nHeldBytes = 0;
    // The last stamped packet and the bytes from it to the packet now.
    bool m_bStamped = false;
    int64_t m_nLastPts = 0;
    int64_t m_nBytesSince = 0;
    // Intervals seen per candidate rate, in the order of kRates.
    int m_anVotes[5] = {0, 0, 0, 0, 0};
};

} // namespace StreamParser
} // namespace Kavro
