#include "StreamAnalzyer/MpegStampSpans.h"

#include <utility>

namespace Kavro {
namespace StreamParser {

namespace {

bool BothTimes(const FrameInfo& frame)
{
    return (frame.nTimeFlags & (FRAME_TIME_PTS | FRAME_TIME_DTS)) ==
           (FRAME_TIME_PTS | FRAME_TIME_DTS);
}

// a + n * nSpan / nParts, the product in 128 bits.
int64_t Share(int64_t a, int64_t n, int64_t nSpan, int64_t nParts)
{
    return a + static_cast<int64_t>(static_cast<__int128>(n) * nSpan / nParts);
}

} // namespace

int CMpegStampSpans::Put(FrameInfo* pFrame, const uint8_t* pData, int nLen, int64_t nDuration,
                         bool bOwnPts, const Deliver& fn)
{
    if (!BothTimes(*pFrame)) {
        // Untimed frames are not read, as CMpegPictureTimes leaves them.
        const int nKept = HandOn(nullptr, fn);
        m_bKeeping = false;
        return nKept != 0 ? nKept : fn(pFrame, bOwnPts);
    }
    MpegPictureOrder order;
    const bool bPicture = m_times.Read(pData, nLen, &order);
    Place place;
    place.nDecode = m_nPictures;
    place.nDisplay = m_nPictures + order.nAhead;
    if (bPicture)
        ++m_nPictures;
    if (bOwnPts) {
        m_times.Time(pFrame, bPicture, order, nDuration, true);
        Stamped next;
        next.nPts = pFrame->nPts;
        next.nDts = pFrame->nDts;
        next.place = place;
        next.nDuration = nDuration;
        const int nKept = HandOn(bPicture ? &next : nullptr, fn);
        // A frame whose picture could not be read places nothing behind it.
        m_bLast = m_bKeeping = bPicture;
        m_last = next;
        return nKept != 0 ? nKept : fn(pFrame, true);
    }
    if (m_bKeeping && bPicture && Keep(*pFrame, place, nDuration))
        return 0;
    // Beyond the bounds the pictures go on without waiting for the stamp.
    const int nKept = HandOn(nullptr, fn);
    m_bKeeping = false;
    if (m_bLast && bPicture)
        TimeFromLast(pFrame, place, nDuration);
    else
        m_times.Time(pFrame, bPicture, order, nDuration, false);
    return nKept != 0 ? nKept : fn(pFrame, false);
}

int CMpegStampSpans::Drain(const Deliver& fn)
{
    m_bKeeping = false;
    return HandOn(nullptr, fn);
}

void CMpegStampSpans::TakeHanded(std::vector<std::vector<uint8_t>>* pTo)
{
    for (std::vector<uint8_t>& bytes : m_handed)
        pTo->push_back(std::move(bytes));
    m_handed.clear();
}

bool CMpegStampSpans::Keep(const FrameInfo& frame, const Place& place, int64_t nDuration)
{
    if (m_kept.size() >= static_cast<size_t>(kMaxKept))
        return false;
    Kept k;
    if (!k.Take(frame, kMaxKeptBytes - m_nKeptBytes))
        return false;
    k.place = place;
    k.nDuration = nDuration;
    m_nKeptBytes += k.Size();
    m_kept.push_back(std::move(k));
    return true;
}

void CMpegStampSpans::TimeFromLast(FrameInfo* pFrame, const Place& place, int64_t nDuration) const
{
    // The decode time the reader gave counts the pictures since the stamp
    // without rounding adding up; display order adds what lies between the
    // picture's place and the stamped picture's, relative to decode order.
    const int64_t nReorder =
        (place.nDisplay - place.nDecode) - (m_last.place.nDisplay - m_last.place.nDecode);
    pFrame->nPts = pFrame->nDts + (m_last.nPts - m_last.nDts) + nReorder * nDuration;
}

int CMpegStampSpans::HandOn(const Stamped* pNext, const Deliver& fn)
{
    if (m_kept.empty())
        return 0;
    std::vector<Kept> kept;
    kept.swap(m_kept);
    m_nKeptBytes = 0;
    // The next stamp dates the pictures between unless it is not ahead of
    // the last by at least a tick a picture (stamps standing still or
    // stepping back) or lies further than twice the step away (a gap).
    bool bSpread = false;
    bool bSpreadDts = false;
    int64_t nShown = 0;   // display places from the last stamped picture to the next
    int64_t nDecoded = 0; // decode places from one to the other
    if (pNext != nullptr && m_bLast) {
        nShown = pNext->place.nDisplay - m_last.place.nDisplay;
        nDecoded = pNext->place.nDecode - m_last.place.nDecode;
        const int64_t nPtsSpan = pNext->nPts - m_last.nPts;
        const int64_t nDtsSpan = pNext->nDts - m_last.nDts;
        const int64_t nStep = pNext->nDuration;
        bSpread = nShown > 0 && nPtsSpan >= nShown &&
                  (nStep <= 0 || static_cast<__int128>(nPtsSpan) <=
                                     static_cast<__int128>(2) * nStep * nShown);
        bSpreadDts = bSpread && nDecoded > 0 && nDtsSpan >= nDecoded;
    }
    int nResult = 0;
    for (Kept& k : kept) {
        FrameInfo* pFrame = k.Restore();
        if (bSpread) {
            pFrame->nPts = Share(m_last.nPts, k.place.nDisplay - m_last.place.nDisplay,
                                 pNext->nPts - m_last.nPts, nShown);
            if (bSpreadDts)
                pFrame->nDts = Share(m_last.nDts, k.place.nDecode - m_last.place.nDecode,
                                     pNext->nDts - m_last.nDts, nDecoded);
        } else {
            TimeFromLast(pFrame, k.place, k.nDuration);
        }
        if (nResult == 0)
            nResult = fn(pFrame, false);
        k.HandOver(m_handed);
    }
    return nResult;
}

} // namespace StreamParser
} // namespace Kavro
