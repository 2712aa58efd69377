// CQJAVDecodeClock: decode times for pictures that are stored in decode order
// with one stamp each, their presentation time (as QJAV frames hold them).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Kavro {
namespace StreamParser {

// A picture stored ahead of pictures shown before it (B frames) must be
// decoded before its presentation time. The n-th picture in decode order is
// given the n-th presentation time in display order, taken d pictures back,
// where d, the reorder depth, is how many earlier pictures one picture is
// shown before at most. With d known this needs no look-ahead: the pictures
// after the n-th cannot take one of the first n - d places. The decode times
// then rise strictly and never pass a picture's presentation time, and
// without reordering (d = 0) they are the presentation times themselves.
//
// Observe learns d from the presentation times in decode order. Reordering
// recurs: a stamp that steps back once (one picture stamped late or early)
// leaves the depth alone, as the writers' clocks deal with such a stamp; two
// steps back among the recent pictures set it. Next gives a picture's decode
// time with the depth learned so far. A step of the stamps by more than a
// second (more at low picture rates) is a new clock: the order starts afresh
// there. A picture shown before more pictures than the depth allowed when
// its predecessors were timed cannot always be honoured: it gets the
// smallest time above the last decode time, or, when even that lies past its
// presentation time, its presentation time. Times are 90 kHz ticks; memory is
// bounded by kMaxDepth.
class CQJAVDecodeClock {
public:
    enum { kMaxDepth = 16 };

    // The next picture's presentation time, in decode order.
    void Observe(int64_t nPts);
    // Decode time of the next picture (observed already). nAhead: the lowest
    // presentation time of pictures observed after it, INT64_MAX for none.
    int64_t Next(int64_t nPts, int64_t nAhead);
    int GetDepth() const { return m_nDepth; }
    // The depth the stream states (its sequence header's reorder count, by
    // which decoders hold pictures back): the depth is at least that, so
    // that a picture decodes as far ahead of its presentation as a decoder
    // shows it later, even where the pictures seen reorder less.
    void SetLeastDepth(int nDepth);
    // The reorder count a sequence parameter set NAL unit (header included)
    // states: H.264's VUI max_num_reorder_frames, H.265's
    // sps_max_num_reorder_pics; -1 for another unit or an SPS that states
    // none (or one its own buffer size contradicts).
    static int StatedDepth(bool bHevc, const uint8_t* pNal, size_t nLen);

private:
    // Distance between pictures: the smallest gap between a recent picture
    // and its nearest neighbour among the ones before it (before the last
    // new clock when there is none since), 0 when unknown.
    int64_t Step() const;
    // A step between two stamps that no reordering explains.
    bool IsJump(int64_t nFrom, int64_t nTo) const;

    int m_nDepth = 0;
    // The last pictures observed: long enough to hold two steps back of the
    // deepest reordering.
    enum { kHistory = 2 * (kMaxDepth + 1) };
    struct Recent {
        int64_t nPts;
        int64_t nNearest; // distance to the nearest picture before it, 0: none
        int nShownLater;  // pictures before it shown after it
        bool bStepBack;   // stamped below the picture before it
    };
    Recent m_aRecent[kHistory] = {};
    int m_nRecent = 0;
    int m_nRecentPos = 0;
    int64_t m_nLastObserved = 0;
    int64_t m_nFormerStep = 0; // Step before the last new clock

    // Presentation times not yet handed out as decode times, ascending.
    int64_t m_anPending[kMaxDepth + 1] = {};
    int m_nPending = 0;
    bool m_bAny = false; // a decode time was given on the current clock
    int64_t m_nLastDts = 0;
    int64_t m_nLastPts = 0;
};

} // namespace StreamParser
} // namespace Kavro
