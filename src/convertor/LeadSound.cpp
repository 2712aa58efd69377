#include "convertor/LeadSound.h"

#include <algorithm>
#include <climits>

namespace Kavro {
namespace StreamConvertor {

int64_t CLeadSound::TimeOf(const StreamParser::FrameInfo& frame)
{
    return (frame.nTimeFlags & StreamParser::FRAME_TIME_PTS) ? frame.nPts
                                                             : int64_t(frame.nTimeStamp) * 90;
}

void CLeadSound::Put(const StreamParser::FrameInfo& frame, bool bTrim)
{
    Held held;
    held.frame = frame;
    held.frame.pFrame = nullptr;
    held.frame.nFrameLen = 0;
    held.frame.pExt9CData = nullptr;
    held.frame.pExtB0Data = nullptr;
    held.frame.pExtB1Data = nullptr;
    held.frame.pCodecData = nullptr;
    held.frame.nCodecDataLen = 0;
    if (frame.pFrameBody && frame.nFrameBodyLen > 0)
        held.body.assign(frame.pFrameBody, frame.pFrameBody + frame.nFrameBodyLen);
    held.frame.pFrameBody = nullptr;
    m_nBytes += held.body.size();
    m_held.push_back(std::move(held));
    if (!bTrim)
        return;
    // Stamps only: a frame without one (or a stamp that stepped back) ends
    // nothing, as the hold after the coding would not either.
    const int64_t nNewest = TimeOf(m_held.back().frame);
    while (m_held.size() > 1 && nNewest - TimeOf(m_held.front().frame) > kMaxLeadTicks) {
        m_nBytes -= m_held.front().body.size();
        m_held.pop_front();
    }
}

void CLeadSound::KeepFrom(int64_t nFrom,
                          const std::function<int64_t(const StreamParser::FrameInfo&)>& pfnTicks)
{
    // Frames cut from one packet share its stamp: each starts where the one
    // before ended unless its own stamp is later, as they are placed after
    // the coding.
    int64_t nEnd = INT64_MIN;
    while (!m_held.empty()) {
        Held& front = m_held.front();
        front.frame.pFrameBody = front.body.empty() ? nullptr : front.body.data();
        const int64_t nTicks = pfnTicks(front.frame);
        front.frame.pFrameBody = nullptr;
        if (nTicks <= 0)
            return;
        nEnd = std::max(TimeOf(front.frame), nEnd) + nTicks;
        if (nEnd + kJitterTicks > nFrom)
            return;
        m_nBytes -= front.body.size();
        m_held.pop_front();
    }
}

std::deque<CLeadSound::Held> CLeadSound::Take()
{
    std::deque<Held> out;
    out.swap(m_held);
    m_nBytes = 0;
    for (Held& h : out)
        h.frame.pFrameBody = h.body.empty() ? nullptr : h.body.data();
    return out;
}

} // namespace StreamConvertor
} // namespace Kavro
