// CFrameClock: the output time line of a writer's video and audio, 64-bit in
// 90 kHz ticks. A frame's own clocks (nPts/nDts when flagged, else the ms
// nTimeStamp) keep their distances; a frame without a stamp comes one frame
// duration after the previous one of its kind (the typical step between
// recent stamps, else the stated rate with its fraction of a tick carried).
// Decode times of a kind never repeat and never step back: a step back of
// more than a second moves that kind's line on for good. A picture whose own
// decode time stands still, steps back less than that or lies past its
// presentation is decoded just after the previous picture (a millisecond on)
// and shown at its own time where it is shown after that decode, so that a
// muxer's bent decode time moves no picture. A picture that
// comes less than a second after the previous one but later than its usual
// step keeps its presentation time and is decoded one step after the
// previous picture, so that a late stamp moves neither it nor its
// neighbours, and a short gap stays a gap; where its own decode time lies
// before its presentation (a stream with B frames), it keeps that one, so
// that after lost pictures it is decoded its reorder delay before it is
// shown, not right after the pictures before the gap.
#pragma once
#include <cstdint>

#include "Utils/RateFraction.h"
#include "package/StreamPackage.h"

namespace Kavro {
namespace StreamPackage {

class CFrameClock {
public:
    struct Times {
        int64_t nPts;
        int64_t nDts;
    };

    // The first frame's decode time becomes nStart; without this the
    // source's own times are kept.
    void SetStart(int64_t nStart)
    {
        m_bStartGiven = true;
        m_nStart = nStart;
    }
    // Without a start given, a line whose first frame comes before nMin
    // starts at nMin instead: room for sound stamped before the first
    // picture at 0 (an encoder's priming) on a clock that cannot go below 0.
    void SetMinStart(int64_t nMin) { m_nMinStart = nMin; }
    // Times of the next frame. nDuration: its length in ticks where the
    // payload tells it (audio), else 0: the step measured between stamped
    // frames, or the stated frame rate (25 without one).
    Times Next(const PackageFrame* pFrame, int64_t nDuration);
    // Length of the last frame of the kind (PACKAGE_FRAME_VIDEO/AUDIO).
    int64_t LastStep(int nFrameType) const;
    bool HasFrames(int nFrameType) const;
    int64_t LastDts(int nFrameType) const;
    int64_t LastPts(int nFrameType) const;
    // The next frame of the kind goes at nAt, and the kind's later frames
    // keep their distances to it.
    void Realign(int nFrameType, int64_t nAt);

private:
    struct Track {
        bool bAny = false;
        int64_t nLastDts = 0;
        int64_t nLastPts = 0;
        int64_t nLastOwnDts = 0; // before a late picture's decode time was moved
        int64_t nStep = 0;      // last frame's duration
        bool bMeasured = false; // nStep came from stamps or the payload
        // Recent forward steps between stamped frames, for the typical one.
        enum { kSteps = 9 };
        int64_t anSteps[kSteps] = {};
        int nSteps = 0;
        int nStepPos = 0;
        int64_t nRateCarry = 0; // fraction of a tick, numerator over the rate
        uint32_t nLastSeq = 0;
        bool bOffset = false;
        int64_t nOffset = 0; // output time minus source time
        bool bRealign = false;
        int64_t nRealignAt = 0;
    };
    static int64_t SkippedFrames(const PackageFrame* pFrame, const Track& t);
    static void AddStep(Track& t, int64_t nStep);
    // Median of the recent steps (0 without any): one odd stamp does not
    // change it.
    static int64_t TypicalStep(const Track& t);
    Track& TrackOf(int nFrameType) { return m_tracks[nFrameType == PACKAGE_FRAME_AUDIO ? 1 : 0]; }
    const Track& TrackOf(int nFrameType) const
    {
        return m_tracks[nFrameType == PACKAGE_FRAME_AUDIO ? 1 : 0];
    }

    bool m_bStartGiven = false;
    int64_t m_nStart = 0;
    int64_t m_nMinStart = INT64_MIN;
    bool m_bAnchored = false;
    int64_t m_nOffset = 0; // of the first stamped frame, where each kind starts
    Track m_tracks[2];
};

// A 64-bit clock as the 33 bits MPEG stamps hold (it wraps like the source's).
inline uint64_t MpegClock33(int64_t n)
{
    return static_cast<uint64_t>(n) & ((uint64_t(1) << 33) - 1);
}

} // namespace StreamPackage
} // namespace Kavro
