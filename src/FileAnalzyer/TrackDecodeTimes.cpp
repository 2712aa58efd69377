#include "FileAnalzyer/TrackDecodeTimes.h"

#include <algorithm>
#include <cstdint>
#include <deque>

#include "StreamAnalzyer/QJAV/QJAVDecodeClock.h"

namespace Kavro {
namespace StreamParser {

namespace {

// A decode time further back than this is a new clock, as the converter's
// and the writers' clocks take it.
const int64_t kNewClock = 90000;
// Stamps beyond this (damaged input) are left to the converter; within it
// no sum or distance of stamps overflows.
const int64_t kMaxStamp = int64_t(1) << 60;
// Pictures after the one being timed that its first decode times look at: no
// picture further on can be shown before it within the depth limit.
const size_t kLookAhead = CQJAVDecodeClock::kMaxDepth + 1;

using Pick = std::function<bool(const IndexInfo&, const FrameInfo&)>;

struct Pending {
    int nEntry;
    int64_t nPts;
    int32_t nTimeStamp;
};

// Calls fn(entry, pts, time stamp) for each picture of the track in index
// order; stops at fn's first result other than 0 and returns it.
template <typename Fn>
int ForEachPicture(CIndexList* pIndex, const Pick& bPicture, Fn fn)
{
    const int nCount = pIndex->GetCount();
    for (int i = 0; i < nCount; ++i) {
        IndexInfo stIndex;
        FrameInfo stFrame;
        if (pIndex->GetIndex(i, &stIndex, &stFrame) != PARSER_OK ||
            (stFrame.nTimeFlags & FRAME_TIME_PTS) == 0 || !bPicture(stIndex, stFrame))
            continue;
        const int nResult = fn(i, stFrame.nPts, stFrame.nTimeStamp);
        if (nResult != PARSER_OK)
            return nResult;
    }
    return PARSER_OK;
}

// The derivation at depth nDepth: *pbHolds tells whether every time keeps
// the order; with bSet (after a run that held) the times go into the index.
int Derive(CIndexList* pIndex, const Pick& bPicture, int nDepth, bool bSet, bool* pbHolds)
{
    const int kBroken = -1; // ends the walk: the order broke
    CQJAVDecodeClock clock;
    clock.SetLeastDepth(nDepth);
    std::deque<Pending> ahead;
    bool bAny = false;
    int64_t nLast = 0;
    *pbHolds = true;
    const auto timeFront = [&]() {
        const Pending p = ahead.front();
        ahead.pop_front();
        int64_t nAhead = INT64_MAX;
        for (const Pending& q : ahead)
            nAhead = std::min(nAhead, q.nPts);
        const int64_t nDts = clock.Next(p.nPts, nAhead);
        if (nDts > p.nPts || (bAny && nDts <= nLast && nLast - nDts <= kNewClock))
            return kBroken;
        bAny = true;
        nLast = nDts;
        return bSet ? pIndex->SetClocks(p.nEntry, p.nTimeStamp, FRAME_TIME_PTS | FRAME_TIME_DTS,
                                        p.nPts, nDts)
                    : PARSER_OK;
    };
    int nResult = ForEachPicture(pIndex, bPicture, [&](int nEntry, int64_t nPts, int32_t nStamp) {
        if (nPts < -kMaxStamp || nPts > kMaxStamp)
            return kBroken;
        clock.Observe(nPts);
        ahead.push_back({nEntry, nPts, nStamp});
        return ahead.size() > kLookAhead ? timeFront() : PARSER_OK;
    });
    while (nResult == PARSER_OK && !ahead.empty())
        nResult = timeFront();
    if (nResult == kBroken) {
        *pbHolds = false;
        return PARSER_OK;
    }
    return nResult;
}

} // namespace

int DeriveTrackDecodeTimes(CIndexList* pIndex, const Pick& bPicture, int nStatedDepth)
{
    // The deepest reordering of the whole track.
    CQJAVDecodeClock learn;
    ForEachPicture(pIndex, bPicture, [&](int, int64_t nPts, int32_t) {
        if (nPts >= -kMaxStamp && nPts <= kMaxStamp)
            learn.Observe(nPts);
        return PARSER_OK;
    });
    const int nDepth = std::max(learn.GetDepth(), nStatedDepth);
    bool bHolds = false;
    const int nResult = Derive(pIndex, bPicture, nDepth, false, &bHolds);
    if (nResult != PARSER_OK || !bHolds)
        return nResult;
    return Derive(pIndex, bPicture, nDepth, true, &bHolds);
}

} // namespace StreamParser
} // namespace Kavro
