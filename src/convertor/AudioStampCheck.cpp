#include "convertor/AudioStampCheck.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <new>

#include "convertor/AudioDecode.h"

namespace Kavro {
namespace StreamConvertor {

namespace {
const int64_t kMinTolerance = 180; // 2 ms of 90 kHz ticks

// Moves the frame's clocks (those it has) by nTicks.
void Shift(FrameInfo* pFrame, int64_t nTicks)
{
    if (pFrame->nTimeFlags & StreamParser::FRAME_TIME_PTS)
        pFrame->nPts += nTicks;
    if (pFrame->nTimeFlags & StreamParser::FRAME_TIME_DTS)
        pFrame->nDts += nTicks;
    const int64_t nMs = int64_t(pFrame->nTimeStamp) + nTicks / 90;
    pFrame->nTimeStamp = int32_t(std::min<int64_t>(std::max<int64_t>(nMs, 0), INT32_MAX));
}
} // namespace

int64_t CAudioStampCheck::Tolerance(int64_t nFrameTicks)
{
    return std::max<int64_t>(nFrameTicks / 2, kMinTolerance);
}

bool CAudioStampCheck::Measure(const FrameInfo& frame, int64_t* pnStamp, int64_t* pnTicks) const
{
    if (frame.nFrameType != StreamParser::FRAME_TYPE_AUDIO || frame.nEncryptType != 0 ||
        frame.nSampleRate <= 0 || !frame.pFrameBody || frame.nFrameBodyLen <= 0)
        return false;
    const int nCoding = AudioCoding(frame);
    int64_t nSampleBytes;
    if (IsG711(nCoding) || nCoding == AUDIO_PCM8)
        nSampleBytes = 1;
    else if (nCoding == AUDIO_PCM16)
        nSampleBytes = 2;
    else
        return false;
    const int64_t nSamples = frame.nFrameBodyLen / (nSampleBytes * std::max(frame.nChannels, 1));
    if (nSamples <= 0)
        return false;
    if (frame.nTimeFlags & StreamParser::FRAME_TIME_PTS)
        *pnStamp = frame.nPts;
    else if (frame.nTimeStamp != 0 || !m_bLine)
        *pnStamp = int64_t(frame.nTimeStamp) * 90;
    else
        return false; // no stamp
    *pnTicks = nSamples * 90000 / frame.nSampleRate;
    return true;
}

bool CAudioStampCheck::SameFormat(const FrameInfo& frame) const
{
    return AudioCoding(frame) == m_nCoding && frame.nSampleRate == m_nRate &&
           frame.nChannels == m_nChannels;
}

void CAudioStampCheck::StartLine(const FrameInfo& frame, int64_t nStamp, int64_t nTicks)
{
    m_bLine = true;
    m_nCoding = AudioCoding(frame);
    m_nRate = frame.nSampleRate;
    m_nChannels = frame.nChannels;
    m_nNext = nStamp + nTicks;
    m_nLastStamp = nStamp;
}

bool CAudioStampCheck::Hold(const FrameInfo& frame, int64_t nTicks)
{
    const size_t nBytes = size_t(frame.nFrameBodyLen);
    if (!m_held.empty() &&
        (m_held.size() >= kMaxHeldFrames || m_nHeldBytes + nBytes > kMaxHeldBytes))
        return false;
    try {
        Held held;
        held.frame = frame;
        held.body.assign(frame.pFrameBody, frame.pFrameBody + frame.nFrameBodyLen);
        held.nTicks = nTicks;
        // Nothing of the reader's that is gone by the time the frame goes out.
        held.frame.pFrame = held.frame.pFrameBody = nullptr;
        held.frame.nFrameLen = held.frame.nFrameBodyLen;
        held.frame.pCodecData = nullptr;
        held.frame.nCodecDataLen = 0;
        held.frame.pExt9CData = held.frame.pExtB0Data = held.frame.pExtB1Data = nullptr;
        held.frame.wExt9CLen = 0;
        held.frame.byExtB0Len = held.frame.byExtB1Len = 0;
        m_held.push_back(std::move(held));
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_nHeldTicks += nTicks;
    m_nHeldBytes += nBytes;
    return true;
}

int CAudioStampCheck::Release(bool bConfirmed, const Sink& sink)
{
    if (m_held.empty())
        return 0;
    std::vector<Held> held;
    held.swap(m_held);
    int64_t nAt = bConfirmed ? m_nHeldStamp : m_nHeldAt;
    int nResult = 0;
    for (Held& h : held) {
        h.frame.pFrame = h.frame.pFrameBody = h.body.data();
        if (!bConfirmed)
            Shift(&h.frame, nAt - m_nHeldStamp);
        nAt += h.nTicks;
        // After a stop the rest go nowhere, as the reader's frames behind it.
        if (nResult == 0)
            nResult = sink(&h.frame);
    }
    m_nNext = (bConfirmed ? m_nHeldStamp : m_nHeldAt) + m_nHeldTicks;
    m_nLastStamp = m_nHeldStamp;
    m_nHeldTicks = 0;
    m_nHeldBytes = 0;
    return nResult;
}

int CAudioStampCheck::Input(const FrameInfo& frame, const Sink& sink)
{
    FrameInfo f = frame;
    if (frame.nFrameType != StreamParser::FRAME_TYPE_AUDIO)
        return sink(&f);
    int64_t nStamp = 0;
    int64_t nTicks = 0;
    if (!Measure(frame, &nStamp, &nTicks) || !m_bLine || !SameFormat(frame)) {
        // Nothing to check against: what is held is placed by the count.
        const int nResult = Release(false, sink);
        if (Measure(frame, &nStamp, &nTicks))
            StartLine(frame, nStamp, nTicks);
        else
            m_bLine = false;
        return nResult != 0 ? nResult : sink(&f);
    }
    if (!m_held.empty()) {
        int nResult;
        if (nStamp == m_nHeldStamp) {
            // Cut from the same packet: it waits with the others.
            if (Hold(frame, nTicks))
                return 0;
            nResult = Release(true, sink);
        } else {
            // The held stamp was odd only where this one follows the count
            // before it; otherwise (a gap, a step, a loss right after the
            // held frames) the held stamp stands.
            const int64_t nTolerance = Tolerance(std::max(nTicks, m_nHeldTicks));
            const bool bCount = std::llabs(nStamp - (m_nHeldAt + m_nHeldTicks)) <= nTolerance;
            nResult = Release(!bCount, sink);
        }
        if (nResult != 0)
            return nResult;
    }
    if (nStamp == m_nLastStamp) {
        // Shares the stamp of the frame before: it follows that one.
        m_nNext += nTicks;
        return sink(&f);
    }
    if (std::llabs(nStamp - m_nNext) <= Tolerance(nTicks)) {
        m_nNext = nStamp + nTicks;
        m_nLastStamp = nStamp;
        return sink(&f);
    }
    // Off the count: it waits for the next stamp to tell a gap from an odd
    // stamp. Without memory for the copy its stamp stands.
    m_nHeldStamp = nStamp;
    m_nHeldAt = m_nNext;
    m_nHeldTicks = 0;
    m_nHeldBytes = 0;
    m_nLastStamp = nStamp;
    if (Hold(frame, nTicks))
        return 0;
    m_nNext = nStamp + nTicks;
    return sink(&f);
}

int CAudioStampCheck::Flush(const Sink& sink)
{
    // No stamp after them says the count holds: theirs stands.
    const int nResult = Release(true, sink);
    m_bLine = false;
    return nResult;
}

} // namespace StreamConvertor
} // namespace Kavro
