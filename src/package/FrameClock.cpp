#include "package/FrameClock.h"

#include <algorithm>

#include "package/PackUtils.h"

namespace Kavro {
namespace StreamPackage {

namespace {
const int64_t kTicks = 90000;
// Steps between stamps beyond this are gaps, not a frame's length.
const int64_t kMaxStep = 10 * kTicks;
// Steps back up to this are jitter, not a new clock.
const int64_t kMaxJitter = kTicks;
// A run of lost frames longer than this is taken as a sequence restart.
const int64_t kMaxSkippedFrames = 250;
// A picture whose own decode time does not rise is decoded this long after
// the one before it (a millisecond: the writers that count in ms keep the
// order), not after its presentation.
const int64_t kDecodeNudge = 90;
// Stamps are held within this, so that sums of stamps and offsets cannot
// overflow (about 400 years of 90 kHz ticks).
const int64_t kMaxStamp = int64_t(1) << 60;

int64_t Bounded(int64_t n)
{
    return n < -kMaxStamp ? -kMaxStamp : n > kMaxStamp ? kMaxStamp : n;
}
} // namespace

int64_t CFrameClock::SkippedFrames(const PackageFrame* pFrame, const Track& t)
{
    // Frames since the last one of the kind: more than one when the sequence
    // numbers say some were lost.
    int64_t nSeqStep = int64_t(pFrame->nFrameSeq) - int64_t(t.nLastSeq);
    if (pFrame->nFrameSeq != 0 && nSeqStep > 1 && nSeqStep <= kMaxSkippedFrames)
        return nSeqStep;
    return 1;
}

void CFrameClock::AddStep(Track& t, int64_t nStep)
{
    t.anSteps[t.nStepPos] = nStep;
    t.nStepPos = (t.nStepPos + 1) % Track::kSteps;
    if (t.nSteps < Track::kSteps)
        ++t.nSteps;
}

int64_t CFrameClock::TypicalStep(const Track& t)
{
    if (t.nSteps == 0)
        return 0;
    int64_t an[Track::kSteps];
    std::copy(t.anSteps, t.anSteps + t.nSteps, an);
    std::nth_element(an, an + t.nSteps / 2, an + t.nSteps);
    return an[t.nSteps / 2];
}

CFrameClock::Times CFrameClock::Next(const PackageFrame* pFrame, int64_t nDuration)
{
    Track& t = TrackOf(pFrame->nFrameType);
    nDuration = nDuration > kMaxStep ? kMaxStep : nDuration;
    const bool bVideo = pFrame->nFrameType != PACKAGE_FRAME_AUDIO;

    bool bOwn = false;
    int64_t nSrcPts = 0;
    int64_t nSrcDts = 0;
    if (pFrame->nTimeFlags & PACKAGE_TIME_PTS) {
        nSrcPts = Bounded(pFrame->nPts);
        nSrcDts = Bounded((pFrame->nTimeFlags & PACKAGE_TIME_DTS) ? pFrame->nDts : pFrame->nPts);
        bOwn = true;
    } else if (pFrame->nTimeStamp != 0 || (!t.bAny && !m_bAnchored)) {
        // 0 is "no stamp" except on the very first frame of the output.
        nSrcPts = nSrcDts = int64_t(pFrame->nTimeStamp) * 90;
        bOwn = true;
    }

    // Length of n frames of the kind: the previous frame's, as its payload or
    // the stamps measured it, else this one's.
    auto stepOn = [&](int64_t nFrames) -> int64_t {
        if (t.bMeasured && t.nStep > 0)
            return nFrames * t.nStep;
        if (nDuration > 0)
            return nFrames * nDuration;
        RateFraction rate = bVideo ? StatedFrameRate(*pFrame) : RateFraction();
        if (!rate.Known())
            rate = RateFraction::Of(25, 1);
        int64_t nTotal = nFrames * kTicks * rate.nDen + t.nRateCarry;
        t.nRateCarry = nTotal % rate.nNum;
        return nTotal / rate.nNum;
    };

    Times out;
    int64_t nOwnDts = 0; // the frame's own decode time on the output line
    bool bShownLater = false; // a picture with its own stamp shown after the last decode
    if (bOwn) {
        if (!m_bAnchored) {
            m_nOffset = (m_bStartGiven ? Bounded(m_nStart) : std::max(nSrcDts, m_nMinStart)) -
                        nSrcDts;
            m_bAnchored = true;
        }
        if (!t.bOffset) {
            t.nOffset = m_nOffset;
            t.bOffset = true;
        }
        if (t.bRealign) {
            t.nOffset = Bounded(t.nRealignAt) - nSrcDts;
            t.bRealign = false;
        }
        out.nDts = Bounded(nSrcDts + t.nOffset);
        out.nPts = Bounded(nSrcPts + t.nOffset);
        nOwnDts = out.nDts;
        const int64_t nTypical = TypicalStep(t);
        bShownLater = bVideo && t.bAny && out.nPts > t.nLastDts;
        if (bShownLater && out.nDts <= t.nLastDts && t.nLastDts - out.nDts <= kMaxJitter) {
            // A decode time that stands still or steps back a little (a
            // muxer's, B frames) while the picture is shown after the last
            // decode: it is decoded just after that one and shown at its own
            // time, and the pictures after it keep theirs.
            out.nDts = std::min(t.nLastDts + kDecodeNudge, out.nPts);
        } else if (t.bAny && out.nDts <= t.nLastDts) {
            // Repeated or backwards: go on after the last frame. A step back
            // of more than a second is a new clock (joined recordings) and
            // moves the kind's line for good; a smaller one is jitter, and
            // the frames after it keep their own times.
            int64_t nShift = t.nLastDts + stepOn(SkippedFrames(pFrame, t)) - out.nDts;
            if (t.nLastDts - out.nDts > kMaxJitter) {
                t.nOffset = Bounded(t.nOffset + nShift);
                nOwnDts += nShift;
            }
            out.nDts += nShift;
            out.nPts += nShift;
        } else if (t.bAny && nDuration <= 0) {
            // The step from the previous frame's own time, not from where it
            // was decoded.
            const int64_t nStep = out.nDts - t.nLastOwnDts;
            // (A picture whose own decode time lies before its presentation,
            // as in a stream of B frames, keeps that one: after lost pictures
            // it follows the picture over the gap, the stream's reorder delay
            // before it is shown, and lies past the last decode already.)
            if (bVideo && nTypical > 0 && nStep > nTypical + nTypical / 2 && nStep <= kMaxJitter &&
                out.nDts >= out.nPts) {
                // Later than usual: a late stamp or a few lost pictures. The
                // picture is shown at its own time but decoded one step on,
                // so that the pictures after it need not move.
                out.nDts = t.nLastDts + nTypical * SkippedFrames(pFrame, t);
                if (out.nDts > out.nPts)
                    out.nDts = out.nPts;
            }
            if (nStep > 0 && nStep <= kMaxStep) {
                AddStep(t, nStep);
                t.nStep = TypicalStep(t);
                t.bMeasured = true;
            }
        }
    } else if (t.bRealign) {
        out.nDts = out.nPts = t.nRealignAt;
        t.bRealign = false;
    } else if (t.bAny) {
        out.nDts = out.nPts = t.nLastDts + stepOn(SkippedFrames(pFrame, t));
    } else {
        // The kind's first frame without a stamp starts where the other one is.
        const Track& other = m_tracks[bVideo ? 1 : 0];
        int64_t nAt = other.bAny      ? other.nLastDts
                      : m_bStartGiven ? m_nStart
                                      : std::max<int64_t>(0, m_nMinStart);
        out.nDts = out.nPts = nAt;
    }
    if (out.nPts < out.nDts) {
        // A picture decoded past its presentation: decoded just after the
        // last decode instead where it is shown after that; else shown later.
        if (bShownLater)
            out.nDts = std::min(t.nLastDts + kDecodeNudge, out.nPts);
        else
            out.nPts = out.nDts;
    }
    if (nDuration > 0) {
        t.nStep = nDuration;
        t.bMeasured = true;
    }
    t.bAny = true;
    t.nLastOwnDts = bOwn ? nOwnDts : out.nDts;
    t.nLastDts = out.nDts;
    t.nLastPts = out.nPts;
    t.nLastSeq = pFrame->nFrameSeq;
    return out;
}

void CFrameClock::Realign(int nFrameType, int64_t nAt)
{
    Track& t = TrackOf(nFrameType);
    t.bRealign = true;
    t.nRealignAt = nAt;
}

int64_t CFrameClock::LastStep(int nFrameType) const
{
    const Track& t = TrackOf(nFrameType);
    return t.nStep;
}

bool CFrameClock::HasFrames(int nFrameType) const
{
    return TrackOf(nFrameType).bAny;
}

int64_t CFrameClock::LastDts(int nFrameType) const
{
    return TrackOf(nFrameType).nLastDts;
}

int64_t CFrameClock::LastPts(int nFrameType) const
{
    return TrackOf(nFrameType).nLastPts;
}

} // namespace StreamPackage
} // namespace Kavro
