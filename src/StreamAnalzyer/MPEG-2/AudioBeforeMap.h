// CAudioBeforeMap: audio packets a program stream gives before its first
// stream map whose coding nothing in them tells (G.711 has no header): held
// until a map names their coding, instead of going out as of no known codec.
#pragma once

#include <cstdint>
#include <vector>

#include "StreamAnalzyer/FrameInfo.h"
#include "StreamAnalzyer/MPEG-2/HeldAudioPacket.h"

namespace Kavro {
namespace StreamParser {

// Bounded by packets and bytes: a stream whose map never comes loses
// nothing by the wait, its packets go out as they would have.
class CAudioBeforeMap {
public:
    enum {
        kMaxHeldPackets = 1024,
        kMaxHeldBytes = 256 * 1024,
    };

    using HeldPacket = HeldAudioPacket; // nCode: its 0x100 | stream_id

    // Whether packets are still taken: until Stop.
    bool IsHolding() const { return m_bHolding; }
    // Takes a copy of one packet while holding. False when it is not taken
    // (no longer holding, the bounds reached or no memory): holding then
    // stops, and the caller hands the packets held on with this one.
    bool Hold(const FrameInfo& stFrame, uint32_t nCode, bool bHasPts, int64_t nPts);
    // No more packets are taken (a map came, the pictures began or the data
    // ended); the held ones are given up in their order.
    std::vector<HeldPacket> Stop();

private:
    bool m_bHolding = true;
    std::vector<HeldPacket> m_held;
    int64_t m_nHeldBytes = 0;
};

} // namespace StreamParser
} // namespace Kavro
