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
    if (m_held.size() >= kMaxHeldPackets || m_nHeldBytes + nLen > kMaxHeldBytes) {
        m_bHolding = false;
        return false;
    }
    try {
        HeldPacket stHeld;
        stHeld.stFrame = stFrame;
        stHeld.stFrame.pFrame = stHeld.stFrame.pFrameBody = nullptr;
        stHeld.nCode = nCode;
        stHeld.bHasPts = bHasPts;
        stHeld.nPts = nPts;
        stHeld.abyBody.assign(stFrame.pFrameBody, stFrame.pFrameBody + nLen);
        m_held.push_back(std::move(stHeld));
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
