#include "convertor/DecodeTimes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "StreamAnalzyer/FrameInfo.h"
#include "package/NalUnits.h"

namespace Kavro {
namespace StreamConvertor {

namespace {
// A decode time further back than this is a new clock (joined recordings),
// as the writers' clocks take it.
const int64_t kNewClock = 90000;
// A millisecond: what stamps in whole ms stray from the usual step.
const int64_t kMsSlack = 90;
// Stamps beyond this (damaged input) are left to the writers' clocks, which
// bound them; within it no sum or distance of stamps overflows.
const int64_t kMaxStamp = int64_t(1) << 60;

bool Bounded(int64_t n)
{
    return n >= -kMaxStamp && n <= kMaxStamp;
}

int64_t DecodeTimeOf(const PackageFrame& frame)
{
    return (frame.nTimeFlags & PACKAGE_TIME_DTS) ? frame.nDts : frame.nPts;
}

bool IsAvc(int nEncodeType)
{
    return nEncodeType == StreamParser::ENCODE_VIDEO_H264 ||
           nEncodeType == StreamParser::ENCODE_VIDEO_H264_ALT;
}
} // namespace

bool CDecodeTimes::IsPicture(const PackageFrame& frame)
{
    return frame.nFrameType == PACKAGE_FRAME_VIDEO && (frame.nTimeFlags & PACKAGE_TIME_PTS) &&
           Bounded(frame.nPts) && Bounded(DecodeTimeOf(frame));
}

void CDecodeTimes::NoteParamSet(bool bHevc, const uint8_t* pNal, size_t nLen)
{
    const int nDepth = StreamParser::CQJAVDecodeClock::StatedDepth(bHevc, pNal, nLen);
    if (nDepth >= 0)
        m_nStatedDepth = nDepth;
}

void CDecodeTimes::NoteParamSets(const PackageFrame& frame)
{
    const bool bHevc = frame.nEncodeType == StreamParser::ENCODE_VIDEO_H265;
    if ((!bHevc && !IsAvc(frame.nEncodeType)) || !frame.pData || frame.nDataLen == 0)
        return;
    // Sets come before the slices of their access unit.
    StreamPackage::CNalUnitReader reader(frame.pData, frame.nDataLen);
    StreamPackage::NalUnitSpan unit;
    while (reader.Next(&unit)) {
        if (unit.nPayload >= unit.nEnd)
            continue;
        const uint8_t* pNal = frame.pData + unit.nPayload;
        const int nType = bHevc ? (pNal[0] >> 1) & 0x3F : pNal[0] & 0x1F;
        if (bHevc ? nType < 32 : nType >= 1 && nType <= 5)
            break;
        NoteParamSet(bHevc, pNal, unit.nEnd - unit.nPayload);
    }
}

int CDecodeTimes::Put(const PackageFrame& frame, const StreamParser::FrameInfo* pSource,
                      const Deliver& fn)
{
    if (m_bKeepSource)
        return fn(frame, pSource);
    const bool bPicture = IsPicture(frame);
    if ((m_mode == kSource || m_mode == kDerived) && bPicture && m_bAnyOut &&
        frame.nPts < m_nLastOut) {
        // Shown before the last picture was decoded: the stamps stepped back
        // (a splice), and what was judged before says nothing of what follows.
        m_mode = kWaiting;
        m_clock = StreamParser::CQJAVDecodeClock();
        m_bAnyOut = false;
    }
    if (bPicture && m_mode != kSource)
        NoteParamSets(frame);
    switch (m_mode) {
    case kSource:
        if (bPicture)
            NoteOut(frame);
        return fn(frame, pSource);
    case kDerived: {
        if (!bPicture)
            return fn(frame, pSource);
        PackageFrame timed = frame;
        m_clock.Observe(timed.nPts);
        Derive(&timed, std::numeric_limits<int64_t>::max());
        NoteOut(timed);
        return fn(timed, pSource);
    }
    case kWaiting:
        if (!bPicture)
            return fn(frame, pSource); // nothing to keep in order with yet
        m_mode = kLearning;
        m_nWindowStart = frame.nPts;
        break;
    case kLearning:
        break;
    }
    // Pictures at a low rate are not waited for long: a live stream would stall.
    const bool bLong = bPicture && (frame.nPts - m_nWindowStart > kWindowSpan ||
                                    m_nWindowStart - frame.nPts > kWindowSpan);
    if (!bLong && Keep(frame, pSource)) {
        if (bPicture)
            ++m_nKeptPictures;
        return m_nKeptPictures < kWindowPictures ? PACKAGE_OK : Release(fn);
    }
    Release(fn);
    return Put(frame, pSource, fn);
}

void CDecodeTimes::Drain(const Deliver& fn)
{
    if (m_mode == kLearning)
        Release(fn);
}

bool CDecodeTimes::Keep(const PackageFrame& frame, const StreamParser::FrameInfo* pSource)
{
    const size_t nItems = frame.pTag99Items && frame.nTag99Rows > 0 && frame.nTag99Cols > 0
                              ? size_t(frame.nTag99Rows) * size_t(frame.nTag99Cols) * 16
                              : 0;
    const size_t nBytes = (frame.pData ? frame.nDataLen : 0) + nItems;
    if (m_kept.size() >= size_t(kWindowRecords) || nBytes > size_t(kWindowBytes) - m_nKeptBytes)
        return false;
    Record k;
    k.frame = frame;
    if (frame.pData && frame.nDataLen > 0)
        k.data = m_buffers.Copy(frame.pData, frame.nDataLen);
    if (nItems > 0)
        k.items.assign(frame.pTag99Items, frame.pTag99Items + nItems);
    k.frame.pData = nullptr;
    k.frame.pTag99Items = nullptr;
    if (pSource) {
        k.bSource = true;
        k.source = *pSource;
        k.source.pFrame = k.source.pFrameBody = nullptr;
    }
    m_nKeptBytes += nBytes;
    m_kept.push_back(std::move(k));
    return true;
}

void CDecodeTimes::NoteOut(const PackageFrame& frame)
{
    m_bAnyOut = true;
    m_nLastOut = DecodeTimeOf(frame);
}

bool CDecodeTimes::SourceTimesHold(const std::vector<Record>& kept, bool bSkipFirst)
{
    bool bAny = false;
    bool bFirst = true;
    int64_t nLast = 0;
    for (const Record& k : kept) {
        if (!IsPicture(k.frame))
            continue;
        if (bFirst) {
            bFirst = false;
            if (bSkipFirst)
                continue;
        }
        const int64_t nDts = DecodeTimeOf(k.frame);
        if (nDts > k.frame.nPts)
            return false;
        if (bAny && nDts <= nLast && nLast - nDts <= kNewClock)
            return false;
        bAny = true;
        nLast = nDts;
    }
    return true;
}

bool CDecodeTimes::PresentationSteady(const std::vector<Record>& kept)
{
    std::vector<int64_t> pts;
    for (const Record& k : kept)
        if (IsPicture(k.frame))
            pts.push_back(k.frame.nPts);
    if (pts.size() < 2)
        return true;
    std::sort(pts.begin(), pts.end());
    std::vector<int64_t> gaps;
    for (size_t i = 1; i < pts.size(); ++i)
        gaps.push_back(pts[i] - pts[i - 1]);
    std::vector<int64_t> sorted = gaps;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const int64_t nUsual = sorted[sorted.size() / 2];
    if (nUsual <= 0)
        return false;
    // Stamps in whole ms (FLV) stray by one from the usual step.
    const int64_t nSlack = std::max<int64_t>(kMsSlack, nUsual / 10);
    for (int64_t nGap : gaps) {
        const int64_t nSteps = (nGap + nUsual / 2) / nUsual;
        if (nSteps < 1 || std::abs(nGap - nSteps * nUsual) > nSlack * nSteps)
            return false;
    }
    return true;
}

bool CDecodeTimes::MendFirst(std::vector<Record>* pKept)
{
    // The first picture and the smallest step between the decode times of
    // the others.
    Record* pFirst = nullptr;
    const Record* pSecond = nullptr;
    bool bAny = false;
    int64_t nLast = 0;
    int64_t nStep = 0;
    for (Record& k : *pKept) {
        if (!IsPicture(k.frame))
            continue;
        if (!pFirst) {
            pFirst = &k;
            continue;
        }
        if (!pSecond)
            pSecond = &k;
        const int64_t nDts = DecodeTimeOf(k.frame);
        // Decode times that stand far from the presentation (clamped to 0)
        // are bent as well: more than the start is odd.
        if (k.frame.nPts - nDts > kNewClock)
            return false;
        if (bAny && nDts > nLast && (nStep == 0 || nDts - nLast < nStep))
            nStep = nDts - nLast;
        bAny = true;
        nLast = nDts;
    }
    if (!pFirst || !pSecond || nStep <= 0)
        return false;
    // A step before the second picture's, never after its own presentation.
    pFirst->frame.nDts = std::min(pFirst->frame.nPts, DecodeTimeOf(pSecond->frame) - nStep);
    pFirst->frame.nTimeFlags |= PACKAGE_TIME_DTS;
    return true;
}

void CDecodeTimes::Derive(PackageFrame* pFrame, int64_t nAhead)
{
    m_clock.SetLeastDepth(m_nStatedDepth);
    pFrame->nDts = m_clock.Next(pFrame->nPts, nAhead);
    pFrame->nTimeFlags |= PACKAGE_TIME_DTS;
}

int CDecodeTimes::Release(const Deliver& fn)
{
    std::vector<Record> kept;
    kept.swap(m_kept);
    m_nKeptBytes = 0;
    m_nKeptPictures = 0;
    // Decided before any frame goes on: fn may hand further frames in. One
    // odd decode time at the start (a first packet with its presentation
    // time only) does not outvote the others: it alone is mended, where the
    // presentation times could have been derived from.
    const bool bSteady = PresentationSteady(kept);
    const bool bHold = SourceTimesHold(kept, false) ||
                       (bSteady && SourceTimesHold(kept, true) && MendFirst(&kept));
    m_mode = bHold || !bSteady ? kSource : kDerived;
    if (m_mode == kDerived) {
        // The lowest presentation time of the pictures after each one.
        std::vector<int64_t> ahead(kept.size() + 1, std::numeric_limits<int64_t>::max());
        for (size_t i = kept.size(); i-- > 0;) {
            ahead[i] = ahead[i + 1];
            if (IsPicture(kept[i].frame))
                ahead[i] = std::min(ahead[i], kept[i].frame.nPts);
        }
        for (const Record& k : kept)
            if (IsPicture(k.frame))
                m_clock.Observe(k.frame.nPts);
        for (size_t i = 0; i < kept.size(); ++i)
            if (IsPicture(kept[i].frame))
                Derive(&kept[i].frame, ahead[i + 1]);
    }
    for (const Record& k : kept)
        if (IsPicture(k.frame))
            NoteOut(k.frame);
    int nResult = PACKAGE_OK;
    for (Record& k : kept) {
        k.frame.pData = k.data.empty() ? nullptr : k.data.data();
        k.frame.pTag99Items = k.items.empty() ? nullptr : k.items.data();
        nResult = fn(k.frame, k.bSource ? &k.source : nullptr);
    }
    for (Record& k : kept)
        m_buffers.Give(std::move(k.data));
    return nResult;
}

} // namespace StreamConvertor
} // namespace Kavro
