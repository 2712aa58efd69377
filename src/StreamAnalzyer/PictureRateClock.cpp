/*
 * Turns a frame's stated rate into a running decode time: RateOf picks a usable rate, and Next
 * counts pictures from the moment that rate took effect.
 */
#include "StreamAnalzyer/PictureRateClock.h"

namespace Kavro {
namespace StreamParser {

RateFraction CPictureRateClock::RateOf(const FrameInfo& frame)
{
    const RateFraction stated = RateFraction::Of(frame.nFrameRateNum, frame.nFrameRateDen);
    if (stated.Known())
        return stated;
    const RateFraction whole =
        frame.nFrameRate >= 1 ? RateFraction::Of(uint64_t(frame.nFrameRate), 1) : RateFraction();
    return whole.Known() ? whole : RateFraction::Of(25, 1);
}

int64_t CPictureRateClock::Next(const RateFraction& rate, int64_t* pnDuration)
{
    const RateFraction use = rate.Known() ? rate : RateFraction::Of(25, 1);
    // The old rate's pictures go into the base before the count restarts, so time runs on without
    // a gap.
    if (use != m_rate) {
        m_nBase += m_rate.TimeOf(m_nCount);
        m_nCount = 0;
        m_rate = use;
    }
    const int64_t nAt = m_nBase + m_rate.TimeOf(m_nCount);
    ++m_nCount;
    const int64_t nNext = m_nBase + m_rate.TimeOf(m_nCount);
    if (pnDuration != nullptr)
        *pnDuration = nNext > nAt ? nNext - nAt : 1;
    return nAt;
}

} // namespace StreamParser
} // namespace Kavro
