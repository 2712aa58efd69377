// The presentation clock from picture order counts, alone: POC sequences in
// decode order give times that rise in display order, never before the
// decode time and never twice.
#include "StreamAnalzyer/PictureOrderClock.h"

#include <gtest/gtest.h>

#include "ESParse/H264TestStreams.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using namespace Kavro::StreamParser;

namespace {

const int64_t kFrame = 3600;

// One picture in decode order: its POC (-1: not known), whether the count
// restarts there, its own stamp (-1: none), on a restart the count of the
// picture shown next to it as read ahead (-1: not known), without a stamp
// the time its reader gave it (-1: none), whether decoders skip it (a RASL
// picture of the restart) and, on a restart, how many such follow it and how
// many leading pictures that decoders show (RADL).
struct Pic {
    int64_t nPoc;
    bool bRestart;
    int64_t nStamp;
    int64_t nNext = -1;
    int64_t nGiven = -1;
    bool bUnshown = false;
    int nUnshownLeading = 0;
    int nShownLeading = 0;
    // Pictures before it were lost (a reader passed over data it could not
    // read); on a restart: some among those read after it.
    bool bAfterLoss = false;
    bool bLossFollows = false;
};

struct ClockCase {
    const char* name;
    int nDepth;
    int nStepHint;
    std::vector<Pic> pictures;
    // Presentation times in frames after the first decode time, in decode order.
    std::vector<int64_t> expected;
};

Pic I(int64_t nPoc)
{
    return {nPoc, true, -1};
}
Pic I(int64_t nPoc, int64_t nNext)
{
    return {nPoc, true, -1, nNext};
}
Pic P(int64_t nPoc)
{
    return {nPoc, false, -1};
}
Pic S(int64_t nPoc, int64_t nStampFrames)
{
    return {nPoc, false, nStampFrames * kFrame};
}
Pic U()
{
    return {-1, false, -1};
}
Pic U(int64_t nGivenFrames)
{
    return {-1, false, -1, -1, nGivenFrames * kFrame};
}
Pic SU(int64_t nStampFrames)
{
    return {-1, false, nStampFrames * kFrame};
}
Pic IR(int64_t nPoc, int nUnshownLeading)
{
    return {nPoc, true, -1, -1, -1, false, nUnshownLeading};
}
Pic IL(int64_t nPoc, int nShownLeading)
{
    return {nPoc, true, -1, -1, -1, false, 0, nShownLeading};
}
Pic R(int64_t nPoc)
{
    return {nPoc, false, -1, -1, -1, true};
}
// A restart some of whose pictures after it were lost, the lowest count
// read after it nNext.
Pic IA(int64_t nPoc, int64_t nNext)
{
    return {nPoc, true, -1, nNext, -1, false, 0, 0, false, true};
}
// The first picture read after a loss.
Pic PL(int64_t nPoc)
{
    return {nPoc, false, -1, -1, -1, false, 0, 0, true};
}

const ClockCase kCases[] = {
    // I P B B with frame counts stepping by 2 (H.264).
    {"IPBB", 1, 2, {I(0), P(6), P(2), P(4), P(12), P(8), P(10)}, {1, 4, 2, 3, 7, 5, 6}},
    // A pyramid: I P B b b, the middle B a reference.
    {"Pyramid",
     2,
     1,
     {I(0), P(4), P(2), P(1), P(3), P(8), P(6), P(5), P(7)},
     {2, 6, 4, 3, 5, 10, 8, 7, 9}},
    // POC type 0 lsb wrap: the reader unwraps it, the clock sees rising counts.
    {"PastTheWrap",
     1,
     2,
     {I(0), P(6), P(2), P(4), P(12), P(8), P(10), P(18), P(14), P(16)},
     {1, 4, 2, 3, 7, 5, 6, 10, 8, 9}},
    // An IDR mid-stream restarts the count at 0; it is shown after the last
    // picture before it.
    {"IdrMidStream", 1, 2, {I(0), P(4), P(2), I(0), P(4), P(2)}, {1, 3, 2, 4, 6, 5}},
    // H.265 with an open GOP: the CRA keeps counting, its leading pictures
    // are shown before it.
    {"CraLeading",
     2,
     1,
     {I(0), P(4), P(2), P(1), P(3), P(8), P(6), P(5), P(7)},
     {2, 6, 4, 3, 5, 10, 8, 7, 9}},
    // Decode order shown as is (no reordering).
    {"NoReorder", 0, 2, {I(0), P(2), P(4), P(6)}, {0, 1, 2, 3}},
    // Stamps on some pictures: they keep theirs and place the others.
    {"PartlyStamped",
     2,
     2,
     {S(0, 2), P(6), S(2, 3), P(4), S(12, 8), P(8), P(10)},
     {2, 5, 3, 4, 8, 6, 7}},
    // A count finer than the codec's usual step: pictures already given keep
    // their times, the later ones follow the latest shown; none goes before
    // its decode time or repeats a time.
    {"FinerStep", 1, 2, {I(0), P(2), P(1), P(4), P(3)}, {1, 2, 2, 4, 4}},
    // Unknown counts fall back to the decode time.
    {"Unknown", 1, 2, {U(), U(), U()}, {0, 1, 2}},
    // Unknown counts behind a stamp two pictures after its decode time keep
    // the times their reader moved on with it, not the decode times the
    // stamp already took.
    {"UnknownKeepsTheReadersTime", 1, 2, {SU(2), U(3), U(4), U(5)}, {2, 3, 4, 5}},
    // A time before the decode time is not kept.
    {"UnknownGivenBeforeDecode", 1, 2, {U(0), U(0), U(1)}, {0, 1, 2}},
    // A stream opening at a CRA: its leading picture is shown before it, so
    // the pictures after them move on by one frame and none is placed
    // before its decode time.
    {"LeadingAfterRestart", 2, 1, {I(25), P(24), P(28), P(27), P(26), P(29)}, {2, 1, 6, 5, 4, 7}},
    // A stream opening at a CRA whose three leading pictures decoders skip:
    // they take decode times, so the CRA waits for them; they move no
    // picture on, and the CRA and the pictures after it follow one another.
    {"UnshownLeadingAfterRestart",
     2,
     1,
     {IR(25, 3), R(23), R(22), R(24), P(27), P(26), P(32), P(30), P(28), P(29), P(31)},
     {5, 3, 2, 4, 7, 6, 12, 10, 8, 9, 11}},
    // An IDR whose two leading pictures decoders show (counts below the
    // IDR's, here all moved up by 10): they follow the pictures before the
    // IDR and precede it, a frame apart.
    {"ShownLeadingAfterIdr",
     2,
     1,
     {I(0), P(4), P(2), P(1), P(3), IL(10, 2), P(9), P(8), P(13), P(12), P(11), I(0)},
     {2, 6, 4, 3, 5, 9, 8, 7, 12, 11, 10, 13}},
    // The pictures after each IDR count from 100: the first is taken to end
    // a full run of B pictures (a P after the reorder depth).
    {"CountOffset",
     2,
     2,
     {I(0), P(108), P(104), P(102), P(106), P(116), P(112), P(110), P(114), I(0), P(108), P(104),
      P(102), P(106)},
     {2, 6, 4, 3, 5, 10, 8, 7, 9, 11, 15, 13, 12, 14}},
    // The first picture after the IDR ends a shorter run: the sequence is
    // shown a frame late, still rising, and the next IDR after its latest
    // picture.
    {"CountOffsetShortRun",
     2,
     1,
     {I(0), P(103), P(102), P(101), P(105), P(104), I(0), P(103), P(102), P(101)},
     {2, 6, 5, 4, 8, 7, 9, 13, 12, 11}},
    // The same with the picture shown next to each IDR read ahead: exact,
    // whether the first picture after it ends a run of B pictures or not.
    {"CountOffsetReadAhead",
     2,
     2,
     {I(0, 102), P(108), P(104), P(102), P(106), P(116), P(112), P(110), P(114), I(0, 102), P(106),
      P(104), P(102), P(110), P(108)},
     {2, 6, 4, 3, 5, 10, 8, 7, 9, 11, 14, 13, 12, 16, 15}},
    {"CountOffsetReadAheadShortRun",
     2,
     1,
     {I(0, 101), P(103), P(102), P(101), P(105), P(104), I(0, 101), P(103), P(102), P(101)},
     {2, 5, 4, 3, 7, 6, 8, 11, 10, 9}},
    // Without reordering the first picture after the IDR is the next shown.
    {"CountOffsetNoReorder",
     0,
     2,
     {I(0), P(16), P(18), P(20), I(0), P(16), P(18)},
     {0, 1, 2, 3, 4, 5, 6}},
    // Pictures lost right after an IDR (P6, B2, B4): the counts read after
    // it keep their distance from it, the gap is no offset.
    {"LossAfterRestart",
     1,
     2,
     {IA(0, 8), PL(12), P(8), P(10), P(18), P(14), P(16)},
     {1, 7, 5, 6, 10, 8, 9}},
    {"LossAfterRestartNoReorder", 0, 2, {I(0), PL(8), P(10), P(12)}, {0, 4, 5, 6}},
    // Counts whose distance times the frame length would leave 64 bits are
    // not placed: decode order.
    {"CountTooLarge", 0, 2, {I(0), P(int64_t(1) << 60)}, {0, 1}},
    {"CountFarFromStamp", 0, 2, {S(int64_t(1) << 60, 0), P(0)}, {0, 1}},
};

class PictureOrderClockTable : public ::testing::TestWithParam<ClockCase> {};

TEST_P(PictureOrderClockTable, TimesFromOrderCounts)
{
    const ClockCase& c = GetParam();
    CPictureOrderClock clock;
    std::vector<int64_t> pts;
    for (size_t i = 0; i < c.pictures.size(); ++i) {
        const Pic& p = c.pictures[i];
        PictureOrder order;
        order.bKnown = p.nPoc >= 0;
        order.bNewSequence = p.bRestart;
        order.nPoc = p.nPoc;
        order.nDepth = c.nDepth;
        order.nStepHint = c.nStepHint;
        order.bNextKnown = p.nNext >= 0;
        order.nNextPoc = p.nNext;
        order.bUnshown = p.bUnshown;
        order.nUnshownLeading = p.nUnshownLeading;
        order.nShownLeading = p.nShownLeading;
        order.bAfterLoss = p.bAfterLoss;
        order.bLossFollows = p.bLossFollows;
        const int64_t nDts = int64_t(i) * kFrame;
        const int64_t n =
            clock.Next(order, nDts, kFrame, p.nStamp >= 0, p.nStamp >= 0 ? p.nStamp : p.nGiven);
        EXPECT_GE(n, nDts) << "picture " << i;
        pts.push_back(n);
    }
    std::vector<int64_t> expected;
    for (int64_t f : c.expected)
        expected.push_back(f * kFrame);
    if (std::string(c.name) == "FinerStep") {
        // The guard moves a repeated time on by a tick.
        expected[2] += 1;
        expected[4] += 1;
    }
    EXPECT_EQ(expected, pts);
    EXPECT_EQ(pts.size(), std::set<int64_t>(pts.begin(), pts.end()).size()) << "a time repeats";
}

INSTANTIATE_TEST_SUITE_P(Cases, PictureOrderClockTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ClockCase>& info) {
                             return std::string(info.param.name);
                         });

// POC type 1 with the largest cycle offset and frame_num wrapping every other
// picture: the expected count grows by 2^16 cycles each wrap, and the product
// with the cycle's sum leaves 64 bits near picture 131,072. Such counts are
// not placed; reading them is defined behaviour.
TEST(PictureOrderReader, Type1CountsBeyondSixtyFourBitsAreNotPlaced)
{
    using namespace H264Test;
    Sps s;
    s.profile = 77;
    s.pocType = 1;
    s.pocCycle = 1;
    s.cycleOffset = 0x7FFFFFFF;
    s.log2MaxFrameNumMinus4 = 12;
    std::vector<uint8_t> first = sps(s);
    append(first, pps());
    Slice idr;
    idr.idr = true;
    idr.log2MaxFrameNumMinus4 = 12;
    append(first, slice(idr));
    Slice one;
    one.sliceType = 5; // P, a reference
    one.frameNum = 1;
    one.log2MaxFrameNumMinus4 = 12;
    Slice zero = one;
    zero.frameNum = 0;
    const std::vector<uint8_t> units[2] = {slice(one), slice(zero)};

    CPictureOrderReader reader(false);
    PictureOrder order;
    ASSERT_TRUE(reader.Read(first.data(), static_cast<int>(first.size()), &order));
    int nKnown = 0;
    for (int i = 0; i < 140000; ++i) {
        const std::vector<uint8_t>& au = units[i % 2];
        PictureOrder next;
        if (reader.Read(au.data(), static_cast<int>(au.size()), &next)) {
            ++nKnown;
            EXPECT_LE(next.nPoc, INT32_MAX) << i;
        }
    }
    EXPECT_LT(nKnown, 4); // only the first counts fit 32 bits
}

} // namespace
