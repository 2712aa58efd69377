/*
 * Keeps copies of audio packets up to a packet and byte limit and hands them all back in one go.
 * Once Hold has refused a packet, every later one is refused too, so order survives.
 */
#include "StreamAnalzyer/MPEG-2/AudioBeforeMap.h"

#include <new>

namespace Kavro {
namespace StreamParser {

bool CAudioBeforeMap::Hold(const FrameInfo& stFrame, uint32_t nCode, bool bHasPts, int64_t nPts)
{
    if (!m_bHolding)
        return false;
    const int nLen =
        stFrame.pFrameBody != nullptr && stFrame.nFrameBodyLen > 0 ? stFrame.nFrameBodyLen : 0;
    // The packets already held stay in m_held here; the caller still has to fetch them with Stop.
    if (m_held.size() >= kMaxHeldPackets || m_nHeldBytes + nLen > kMaxHeldBytes) {
        m_bHolding = false;
        return false;
    }
    try {
        m_held.push_back(HeldAudioPacket::Of(stFrame, bHasPts, nPts));
        m_held.back().nCode = nCode;
    } catch (const std::bad_alloc&) {
        m_bHolding = false;
        return false;
    }
    m_nHeldBytes += nLen;
    return true;
}

std::vector<CAudioBeforeMap::HeldPacket> CAudioBeforeMap::Stop()
{
    m_bHolding = false;
    std::vector<HeldPacket> held;
    held.swap(m_held);
    m_nHeldBytes = 0;
    return held;
}

} // namespace StreamParser
} // namespace Kavro
