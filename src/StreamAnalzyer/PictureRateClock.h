// CPictureRateClock: the decode clock of pictures stored one after another
// without times (raw elementary streams), at the rate the stream states.
#pragma once

#include <cstdint>

#include "StreamAnalzyer/FrameInfo.h"
#include "Utils/RateFraction.h"

namespace Kavro {
namespace StreamParser {

// Picture n after the last change of rate starts at the time that change
// happened plus n pictures of the rate, computed whole each time so that no
// rounding adds up (an hour at 7.5 pictures a second is an hour long).
class CPictureRateClock {
public:
    // The rate of a frame: its fraction when it has a usable one, else its
    // whole rate, else 25 a second.
    static RateFraction RateOf(const FrameInfo& frame);

    // Decode time of the next picture at the rate; *pnDuration (optional)
    // is its length in 90 kHz ticks (at least 1).
    int64_t Next(const RateFraction& rate, int64_t* pnDuration);

private:
    RateFraction m_rate;
    int64_t m_nBase = 0;  // time of the first picture at m_rate
    int64_t m_nCount = 0; // pictures given at m_rate
};

} // namespace StreamParser
} // namespace Kavro
