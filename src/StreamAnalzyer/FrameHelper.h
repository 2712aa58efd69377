// Carries the picture description of the last video key frame over to the
// frames that follow it; a member or base class of the stream parsers.
#pragma once
#include <cstdint>

#include "StreamAnalzyer/FrameInfo.h"

namespace Kavro {
namespace StreamParser {

class CFrameHelper {
public:
    CFrameHelper();
    virtual ~CFrameHelper();

    // A video I frame (rate 0 or less becomes 25) is kept whole; any other
    // frame takes codec, scan mode, size, codec subtype and rate (with its
    // fraction) from the kept
    // one (zeros before the first I frame).
    void FillVideoInfo(FrameInfo* pFrame);

    // Counters for the owner's numbering (raw-stream parsers: video, audio).
    int32_t m_nVideoCount;
    int32_t m_nAudioCount;
    int32_t m_nOtherCount;
    FrameInfo m_stLastIFrame;
};

} // namespace StreamParser
} // namespace Kavro
