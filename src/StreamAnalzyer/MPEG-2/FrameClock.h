// CVideoClock and CAudioClock: the 64-bit presentation and decode times
// (90 kHz) the MPEG demultiplexers give their frames, from the PES stamps on a
// time line that is continuous across the 33-bit wrap.
#pragma once

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "StreamAnalzyer/FrameInfo.h"
#include "StreamAnalzyer/PictureOrderClock.h"
#include "Utils/RateFraction.h"

namespace Kavro {
namespace StreamParser {

// Video: a frame with its own PTS (and DTS; without one the DTS is the PTS)
// takes them; a frame without decodes one frame duration after the previous
// frame, so no two frames share a time. The duration is learnt from the
// stamps (the DTS step between stamped frames over the frames between them),
// else from the stream's rate: with the rate's fraction (30000/1001), frame n
// behind the last stamp is at that stamp plus n frames of it, computed whole,
// so no rounding adds up. Its presentation follows its decode by what
// stamped frames of its kind showed: B pictures as the last stamped B
// picture, others as the last stamped reference picture. A stream that
// stamps none of its frames starts at 0 once StartUnstamped was called.
class CVideoClock {
public:
    CVideoClock() { Reset(); }
    void Reset()
    {
        m_bHave = false;
        m_nLastDts = 0;
        m_bStamped = false;
        m_nStampDts = 0;
        m_nSince = 0;
        m_nStep = 0;
        m_nRefDelay = 0;
        m_nBDelay = 0;
        m_nLongStep = 0;
        m_bUnstamped = false;
        m_nUnstampedAt = 0;
        m_rate = RateFraction();
        m_nRateBase = 0;
        m_nRateCount = 0;
    }
    // Fills nTimeFlags, nPts and nDts of the frame (values already on the
    // continuous time line; its nFrameSubType already set); nRate is the
    // stream's frame rate or 0.
    void Stamp(FrameInfo* pFrame, bool bHasPts, int64_t nPts, bool bHasDts, int64_t nDts, int nRate)
    {
        StampAt(pFrame, bHasPts, nPts, bHasDts, nDts, RateFraction(), nRate);
    }
    // The same at the rate's fraction (0/0 when the stream states none).
    void Stamp(FrameInfo* pFrame, bool bHasPts, int64_t nPts, bool bHasDts, int64_t nDts,
               const RateFraction& rate)
    {
        StampAt(pFrame, bHasPts, nPts, bHasDts, nDts, rate, rate.Rounded());
    }

    // No stamp dates the frames seen so far: the next frame without one
    // decodes at nAt (0 where nothing else gives a time, as the first
    // picture of a raw stream does).
    void StartUnstamped(int64_t nAt)
    {
        m_bUnstamped = true;
        m_nUnstampedAt = nAt;
    }

    // One frame's length as Stamp steps unstamped frames on.
    int64_t Step(int nRate) const
    {
        return m_nStep > 0 ? m_nStep : (nRate > 0 ? 90000 / nRate : 3600);
    }
    int64_t Step(const RateFraction& rate) const
    {
        if (m_nStep > 0 || !rate.Known())
            return Step(rate.Rounded());
        return std::max<int64_t>(rate.TimeOf(1), 1);
    }

private:
    void StampAt(FrameInfo* pFrame, bool bHasPts, int64_t nPts, bool bHasDts, int64_t nDts,
                 const RateFraction& rate, int nRate)
    {
        const bool bB = pFrame->nFrameSubType == FRAME_SUBTYPE_B;
        if (bHasPts) {
            if (!bHasDts)
                nDts = nPts;
            (bB ? m_nBDelay : m_nRefDelay) = nPts - nDts;
            if (m_bStamped && m_nSince > 0 && nDts > m_nStampDts)
                LearnStep((nDts - m_nStampDts) / m_nSince, nRate);
            m_bStamped = true;
            m_nStampDts = nDts;
            m_nSince = 1;
            m_rate = RateFraction(); // the next unstamped frame counts from here
        } else if (m_bHave) {
            nDts = NextDts(rate, nRate);
            nPts = nDts + (bB ? m_nBDelay : m_nRefDelay);
            ++m_nSince;
        } else if (m_bUnstamped) {
            nDts = nPts = m_nUnstampedAt;
            m_rate = RateFraction();
        } else {
            return; // no time known yet
        }
        m_bHave = true;
        m_nLastDts = nDts;
        pFrame->nTimeFlags = FRAME_TIME_PTS | FRAME_TIME_DTS;
        pFrame->nPts = nPts;
        pFrame->nDts = nDts;
    }

    int64_t NextDts(const RateFraction& rate, int nRate)
    {
        if (m_nStep > 0 || !rate.Known())
            return m_nLastDts + Step(nRate);
        if (rate != m_rate) {
            m_rate = rate;
            m_nRateBase = m_nLastDts;
            m_nRateCount = 0;
        }
        ++m_nRateCount;
        return m_nRateBase + rate.TimeOf(m_nRateCount);
    }

    // A step far longer than the one in use (or the rate's) is a gap in the
    // recording, not the frame length, unless the next stamps repeat it.
    void LearnStep(int64_t nStep, int nRate)
    {
        const int64_t nUsual = m_nStep > 0 ? m_nStep : (nRate > 0 ? 90000 / nRate : 0);
        if (nUsual > 0 && nStep > 2 * nUsual) {
            const bool bAgain =
                m_nLongStep > 0 && nStep * 10 >= m_nLongStep * 9 && nStep * 9 <= m_nLongStep * 10;
            m_nLongStep = nStep;
            if (!bAgain)
                return;
        }
        m_nLongStep = 0;
        m_nStep = nStep;
    }

    bool m_bHave;
    int64_t m_nLastDts;
    bool m_bStamped;        // a frame with its own stamp was seen
    int64_t m_nStampDts;    // its DTS
    int64_t m_nSince;       // frames from it up to the next stamped one
    int64_t m_nStep;        // learnt frame duration, 0 before
    int64_t m_nRefDelay;    // PTS - DTS of the last stamped I or P picture
    int64_t m_nBDelay;      // PTS - DTS of the last stamped B picture
    int64_t m_nLongStep;    // a step taken for a gap, 0: none
    bool m_bUnstamped;      // StartUnstamped was called
    int64_t m_nUnstampedAt; // where the first of them decodes
    // Unstamped frames at a stated fraction: the m_nRateCount-th after the
    // frame at m_nRateBase (0/0: counting starts afresh).
    RateFraction m_rate;
    int64_t m_nRateBase;
    int64_t m_nRateCount;
};

// Video pictures that come before any time stamp, kept (copied) until the
// first stamped picture dates them: at most kMaxPictures and kMaxBytes, and
// only before any picture went out.
class CHeldPictures {
public:
    enum { kMaxPictures = 16, kMaxBytes = 4 * 1024 * 1024 };

    bool Empty() const { return m_held.empty(); }
    // A picture went out: none is held from here on.
    void Stop() { m_bOver = true; }
    // Keeps a copy of the frame; false (nothing kept) when holding is over or
    // the bounds are reached.
    bool Hold(const FrameInfo& frame)
    {
        if (m_bOver || frame.pFrame == nullptr || frame.nFrameLen <= 0 ||
            m_held.size() >= static_cast<size_t>(kMaxPictures) ||
            frame.nFrameLen > kMaxBytes - m_nBytes)
            return false;
        Held h;
        h.frame = frame;
        h.data.assign(frame.pFrame, frame.pFrame + frame.nFrameLen);
        h.nBodyOffset = frame.pFrameBody - frame.pFrame;
        m_nBytes += frame.nFrameLen;
        m_held.push_back(std::move(h));
        return true;
    }
    // Hands the held pictures to fn(FrameInfo*, int64_t nBefore) in decode
    // order (nBefore: pictures from it up to the one that releases them) and
    // stops holding. fn returns its result; the first non-zero one ends it.
    // With pKeep the copies go there afterwards, for frames handed on that
    // are read later.
    template <class Fn>
    int Release(Fn fn, std::vector<std::vector<uint8_t>>* pKeep = nullptr)
    {
        std::vector<Held> held;
        held.swap(m_held);
        m_nBytes = 0;
        m_bOver = true;
        if (pKeep != nullptr) {
            try {
                pKeep->reserve(pKeep->size() + held.size());
            } catch (const std::bad_alloc&) {
                return PARSER_ERR_NO_MEMORY;
            }
        }
        int nResult = 0;
        const int64_t nCount = static_cast<int64_t>(held.size());
        for (int64_t i = 0; i < nCount && nResult == 0; ++i) {
            FrameInfo& f = held[i].frame;
            f.pFrame = held[i].data.data();
            f.pFrameBody = f.pFrame + held[i].nBodyOffset;
            nResult = fn(&f, nCount - i);
        }
        if (pKeep != nullptr)
            for (Held& h : held)
                pKeep->push_back(std::move(h.data));
        return nResult;
    }

    // Dates a released picture: with bDated, decoded nBefore frame steps
    // before the stamped picture's nDts (shown then, until the picture order
    // places it); otherwise it stays untimed.
    static void Date(FrameInfo* pFrame, bool bDated, int64_t nDts, int64_t nBefore, int64_t nStep)
    {
        if (!bDated)
            return;
        pFrame->nDts = nDts - nBefore * nStep;
        pFrame->nPts = pFrame->nDts;
        pFrame->nTimeFlags = FRAME_TIME_PTS | FRAME_TIME_DTS;
    }

private:
    struct Held {
        FrameInfo frame;
        std::vector<uint8_t> data;
        int64_t nBodyOffset = 0;
    };
    std::vector<Held> m_held;
    int64_t m_nBytes = 0;
    bool m_bOver = false;
};

// Audio: PTS only. The k-th codec frame cut from a PES is the PES's PTS plus
// the samples of the frames before it; a PES without a PTS follows the end
// of the audio before it.
class CAudioClock {
public:
    CAudioClock() : m_bHave(false), m_nEnd(0) {}
    void Reset()
    {
        m_bHave = false;
        m_nEnd = 0;
    }
    // A new PES: its PTS on the time line when it has one. False when no time
    // is known at all.
    bool BeginPes(bool bHasPts, int64_t nPts)
    {
        m_nSamples = 0;
        if (bHasPts) {
            m_nBase = nPts;
            m_bBase = true;
        } else {
            m_bBase = m_bHave;
            m_nBase = m_nEnd;
        }
        return m_bBase;
    }
    // The next frame of the PES lasting nSamples at nRate (0 when unknown:
    // the frame has no duration to add).
    void Stamp(FrameInfo* pFrame, int nSamples, int nRate)
    {
        if (!m_bBase)
            return;
        pFrame->nTimeFlags = FRAME_TIME_PTS;
        pFrame->nPts = nRate > 0 ? m_nBase + m_nSamples * 90000 / nRate : m_nBase;
        pFrame->nDts = pFrame->nPts;
        if (nRate > 0 && nSamples > 0)
            m_nSamples += nSamples;
        m_nEnd = nRate > 0 ? m_nBase + m_nSamples * 90000 / nRate : m_nBase;
        m_bHave = true;
    }

private:
    bool m_bHave;
    int64_t m_nEnd;
    bool m_bBase = false;
    int64_t m_nBase = 0;
    int64_t m_nSamples = 0;
};

} // namespace StreamParser
} // namespace Kavro
