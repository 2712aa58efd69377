// CMpegPictureTimes and CPictureRateClock over hand-made MPEG-2 and MPEG-4
// Part 2 headers: decode times at the stated rate, presentation times in the
// order temporal_reference or the VOP times give, on raw streams and on
// frames whose container gives the decode time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ESParse/MpegTestSupport.h"
#include "StreamAnalzyer/MpegPictureOrder.h"
#include "StreamAnalzyer/PictureOrderClock.h"
#include "StreamAnalzyer/PictureRateClock.h"

using namespace Kavro::StreamParser;
using Kavro::RateFraction;
using MpegTest::Append;
using MpegTest::BitWriter;

namespace {

// MPEG-2 and MPEG-4 pictures go out at once, timed in place.
const CPictureTimes::Deliver kHandOnInPlace = [](FrameInfo*, bool) { return 0; };

FrameInfo VideoFrame(int nEncodeType, uint32_t nNum, uint32_t nDen)
{
    FrameInfo f;
    std::memset(&f, 0, sizeof(f));
    f.nFrameType = FRAME_TYPE_VIDEO;
    f.nEncodeType = nEncodeType;
    f.nFrameRateNum = nNum;
    f.nFrameRateDen = nDen;
    f.nFrameRate = nDen != 0 ? static_cast<int32_t>(nNum / nDen) : 25;
    return f;
}

// MPEG-2 -------------------------------------------------------------------

struct Mpeg2Picture {
    bool bGroup;   // a group of pictures header comes first
    int nTemporal; // temporal_reference
    char cKind;    // I, P or B
    int nDisplay;  // where it is shown, in pictures from the first
};

std::vector<uint8_t> Mpeg2AccessUnit(const Mpeg2Picture& p, bool bLowDelay)
{
    BitWriter w;
    if (bLowDelay) {
        // Sequence extension with low_delay set.
        w.u(32, 0x1B5).u(4, 1).u(8, 0x48).u(1, 1).u(2, 1).u(2, 0).u(2, 0);
        w.u(12, 0).u(1, 1).u(8, 0).u(1, 1).u(2, 0).u(5, 0).trailing();
    }
    if (p.bGroup)
        w.u(32, 0x1B8).u(25, 0).u(1, 1).u(1, 0).u(5, 0);
    const int nType = p.cKind == 'I' ? 1 : p.cKind == 'P' ? 2 : 3;
    w.u(32, 0x100).u(10, static_cast<uint64_t>(p.nTemporal)).u(3, uint64_t(nType)).u(16, 0xFFFF);
    w.trailing();
    std::vector<uint8_t> out = w.Bytes();
    Append(out, {0, 0, 1, 1, 0x12, 0x34, 0x56, 0x78});
    return out;
}

struct Mpeg2Case {
    const char* name;
    std::vector<Mpeg2Picture> pictures;
    bool bLowDelay;
};

const Mpeg2Case kMpeg2Cases[] = {
    {"closed then open group",
     {{true, 0, 'I', 0},
      {false, 3, 'P', 3},
      {false, 1, 'B', 1},
      {false, 2, 'B', 2},
      {false, 6, 'P', 6},
      {false, 4, 'B', 4},
      {false, 5, 'B', 5},
      {true, 2, 'I', 9},
      {false, 0, 'B', 7},
      {false, 1, 'B', 8},
      {false, 5, 'P', 12},
      {false, 3, 'B', 10},
      {false, 4, 'B', 11}},
     false},
    {"no group headers, temporal_reference wraps",
     {{false, 1022, 'I', 0}, {false, 1, 'P', 3}, {false, 1023, 'B', 1}, {false, 0, 'B', 2}},
     false},
};

// Raw MPEG-2 at 30000/1001: picture n decodes at n x 3003 ticks and is shown
// one picture after the place its temporal_reference gives.
TEST(MpegPictureOrder, Mpeg2ShownAsTemporalReferenceSays)
{
    for (const Mpeg2Case& c : kMpeg2Cases) {
        SCOPED_TRACE(c.name);
        CMpegPictureTimes times(false);
        for (size_t n = 0; n < c.pictures.size(); ++n) {
            SCOPED_TRACE(n);
            const std::vector<uint8_t> au = Mpeg2AccessUnit(c.pictures[n], c.bLowDelay);
            FrameInfo f = VideoFrame(ENCODE_VIDEO_MPEG2, 30000, 1001);
            times.StampInOrder(&f, au.data(), static_cast<int>(au.size()));
            EXPECT_EQ(FRAME_TIME_PTS | FRAME_TIME_DTS, f.nTimeFlags);
            EXPECT_EQ(int64_t(n) * 3003, f.nDts);
            EXPECT_EQ(int64_t(c.pictures[n].nDisplay + 1) * 3003, f.nPts);
        }
    }
}

// Without B pictures (low_delay) a picture is shown when it is decoded; a
// temporal_reference that cannot be right is not followed.
TEST(MpegPictureOrder, Mpeg2LowDelayAndDamagedOrder)
{
    {
        CMpegPictureTimes times(false);
        for (int n = 0; n < 4; ++n) {
            const std::vector<uint8_t> au =
                Mpeg2AccessUnit({n == 0, n, n == 0 ? 'I' : 'P', n}, true);
            FrameInfo f = VideoFrame(ENCODE_VIDEO_MPEG2, 25, 1);
            times.StampInOrder(&f, au.data(), static_cast<int>(au.size()));
            EXPECT_EQ(n * 3600, f.nDts);
            EXPECT_EQ(f.nDts, f.nPts);
        }
    }
    CMpegPictureTimes times(false);
    int64_t nLastPts = -1;
    for (int nTemporal : {0, 900, 1, 2}) {
        SCOPED_TRACE(nTemporal);
        const std::vector<uint8_t> au =
            Mpeg2AccessUnit({nTemporal == 0, nTemporal, nTemporal == 0 ? 'I' : 'P', 0}, false);
        FrameInfo f = VideoFrame(ENCODE_VIDEO_MPEG2, 25, 1);
        times.StampInOrder(&f, au.data(), static_cast<int>(au.size()));
        EXPECT_GE(f.nPts, f.nDts);
        EXPECT_LE(f.nPts - f.nDts, 3600);
        EXPECT_GT(f.nPts, nLastPts);
        nLastPts = f.nPts;
    }
}

// MPEG-4 Part 2 -------------------------------------------------------------

// Visual object sequence, visual object, video object and a rectangular
// layer of nResolution ticks a second without a fixed rate; nLowDelay 0 or
// 1 is stated in its control parameters, -1 leaves them out.
std::vector<uint8_t> Mpeg4Layer(uint32_t nResolution, int nLowDelay = -1)
{
    BitWriter w;
    w.u(32, 0x1B0).u(8, 0xF5);
    w.u(32, 0x1B5).u(1, 0).u(4, 1).u(1, 0).trailing();
    w.u(32, 0x100);
    w.u(32, 0x120).u(1, 0).u(8, 1).u(1, 0).u(4, 1);
    if (nLowDelay < 0)
        w.u(1, 0);
    else
        w.u(1, 1).u(2, 1).u(1, uint64_t(nLowDelay)).u(1, 0);
    w.u(2, 0);
    w.u(1, 1).u(16, nResolution).u(1, 1).u(1, 0);
    w.u(1, 1).u(13, 160).u(1, 1).u(13, 120).u(1, 1).u(1, 0).u(1, 1).trailing();
    return w.Bytes();
}

struct Vop {
    char cKind;
    int nModulo;    // modulo_time_base: seconds past the reference second
    int nIncrement; // vop_time_increment, of 25 a second
    int nTicks;     // its time in ticks of 25 a second, as a decoder counts it
};

std::vector<uint8_t> Mpeg4Vop(const Vop& v)
{
    BitWriter w;
    const int nType = v.cKind == 'I' ? 0 : v.cKind == 'P' ? 1 : 2;
    w.u(32, 0x1B6).u(2, uint64_t(nType));
    for (int i = 0; i < v.nModulo; ++i)
        w.u(1, 1);
    w.u(1, 0).u(1, 1).u(5, uint64_t(v.nIncrement)).u(1, 1).u(1, 1);
    w.bytes({0x12, 0x34, 0x56, 0x78});
    return w.Bytes();
}

// Decode order of I P B B P B B across a second: B VOPs count their second
// from the I or P VOP before the last one (the first two B VOPs from the I
// VOP's second, the next two from the first P VOP's).
const Vop kVops[] = {{'I', 0, 22, 22}, {'P', 1, 0, 25}, {'B', 0, 23, 23}, {'B', 0, 24, 24},
                     {'P', 0, 3, 28},  {'B', 0, 1, 26}, {'B', 0, 2, 27}};

// A container's decode clock (AVI), in pictures: each chunk one picture,
// an empty chunk (a dropped picture) one place on the clock.
struct ContainerVop {
    char cKind;
    int nModulo;    // modulo_time_base
    int nIncrement; // vop_time_increment
    int nDecode;    // decode time in pictures
    int nShown;     // wanted presentation time in pictures
};

struct ContainerCase {
    const char* name;
    uint32_t nResolution; // ticks a second, one picture a tick
    int nLowDelay;        // as the layer states it, -1 not stated
    std::vector<ContainerVop> vops;
};

const ContainerCase kContainerCases[] = {
    // B VOPs are shown when decoded, an I or P VOP the VOP-time distance
    // after the one before it, one picture after its decode time at least.
    {"B-VOPs, layer says so",
     25,
     0,
     {{'I', 0, 22, 0, 1},
      {'P', 1, 0, 1, 4},
      {'B', 0, 23, 2, 2},
      {'B', 0, 24, 3, 3},
      {'P', 0, 3, 4, 7},
      {'B', 0, 1, 5, 5},
      {'B', 0, 2, 6, 6}}},
    // Nothing stated: the first P VOP ahead of its decode time shows the B
    // VOPs to come; the I VOP before it is already out, one picture early.
    {"B-VOPs, layer silent",
     25,
     -1,
     {{'I', 0, 22, 0, 0},
      {'P', 1, 0, 1, 4},
      {'B', 0, 23, 2, 2},
      {'B', 0, 24, 3, 3},
      {'P', 0, 3, 4, 7},
      {'B', 0, 1, 5, 5},
      {'B', 0, 2, 6, 6}}},
    // Without B-VOPs presentation is decode, also across empty chunks whose
    // time is in the decode clock and in the VOP times alike.
    {"no B-VOPs, gap, layer says so",
     30,
     1,
     {{'I', 0, 0, 0, 0}, {'P', 0, 1, 1, 1}, {'P', 0, 22, 22, 22}, {'P', 0, 23, 23, 23}}},
    {"no B-VOPs, gap, layer silent",
     30,
     -1,
     {{'I', 0, 0, 0, 0}, {'P', 0, 1, 1, 1}, {'P', 0, 22, 22, 22}, {'P', 0, 23, 23, 23}}},
    // A gap in a stream with B-VOPs keeps the one picture of delay.
    {"B-VOPs, gap",
     30,
     0,
     {{'I', 0, 0, 0, 1},
      {'P', 0, 3, 1, 4},
      {'B', 0, 1, 2, 2},
      {'B', 0, 2, 3, 3},
      {'P', 0, 26, 24, 27},
      {'B', 0, 24, 25, 25},
      {'B', 0, 25, 26, 26}}},
};

TEST(MpegPictureOrder, Mpeg4WithContainerDecodeTimes)
{
    for (const ContainerCase& c : kContainerCases) {
        SCOPED_TRACE(c.name);
        const int64_t nDuration = 90000 / c.nResolution;
        CVideoPictureTimes times; // as the AVI, PS and TS readers call it
        for (size_t n = 0; n < c.vops.size(); ++n) {
            SCOPED_TRACE(n);
            const ContainerVop& v = c.vops[n];
            std::vector<uint8_t> au =
                n == 0 ? Mpeg4Layer(c.nResolution, c.nLowDelay) : std::vector<uint8_t>();
            Append(au, Mpeg4Vop({v.cKind, v.nModulo, v.nIncrement, 0}));
            FrameInfo f = VideoFrame(ENCODE_VIDEO_MPEG4, 0, 0);
            f.nTimeFlags = FRAME_TIME_PTS | FRAME_TIME_DTS;
            f.nDts = f.nPts = v.nDecode * nDuration;
            times.Put(&f, au.data(), static_cast<int>(au.size()), nDuration, false, nullptr,
                      kHandOnInPlace);
            EXPECT_EQ(v.nShown * nDuration, f.nPts);
            EXPECT_EQ(v.nDecode * nDuration, f.nDts);
        }
    }
}

// Raw MPEG-4: the VOP times are the presentation times; an I or P VOP
// decodes when the one before it is shown, a B VOP when it is shown.
TEST(MpegPictureOrder, Mpeg4RawKeepsVopTimes)
{
    CMpegPictureTimes times(true);
    for (size_t n = 0; n < sizeof(kVops) / sizeof(kVops[0]); ++n) {
        SCOPED_TRACE(n);
        FrameInfo f = VideoFrame(ENCODE_VIDEO_MPEG4, 25, 1);
        f.nFrameSubType = kVops[n].cKind == 'I' ? 0 : kVops[n].cKind == 'P' ? 1 : 2;
        times.StampVopTime(&f, kVops[n].nTicks, 25);
        EXPECT_EQ(int64_t(kVops[n].nTicks) * 3600, f.nPts);
        EXPECT_EQ(int64_t(21 + n) * 3600, f.nDts);
    }
}

// Own stamps are kept; other codecs are left alone. An MPEG-2 picture
// behind a stamped one waits for the next stamp; a frame of another codec
// hands it on first, shown its display distance from the stamp.
TEST(MpegPictureOrder, OwnStampsAndOtherCodecsKeepTheirTimes)
{
    CVideoPictureTimes times;
    std::vector<FrameInfo> out;
    const CPictureTimes::Deliver collect = [&](FrameInfo* pFrame, bool) {
        out.push_back(*pFrame);
        return 0;
    };
    const std::vector<uint8_t> au = Mpeg2AccessUnit({true, 2, 'I', 0}, false);
    FrameInfo f = VideoFrame(ENCODE_VIDEO_MPEG2, 25, 1);
    f.nTimeFlags = FRAME_TIME_PTS | FRAME_TIME_DTS;
    f.nDts = 100;
    f.nPts = 12345;
    times.Put(&f, au.data(), static_cast<int>(au.size()), 3600, true, nullptr, collect);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(12345, out[0].nPts);
    f.nDts = 100 + 3600;
    f.nPts = f.nDts;
    times.Put(&f, au.data(), static_cast<int>(au.size()), 3600, false, nullptr, collect);
    EXPECT_EQ(1u, out.size());
    FrameInfo g = VideoFrame(ENCODE_VIDEO_MJPEG, 25, 1);
    g.nTimeFlags = FRAME_TIME_PTS | FRAME_TIME_DTS;
    g.nPts = g.nDts = 7;
    times.Put(&g, au.data(), static_cast<int>(au.size()), 3600, false, nullptr, collect);
    ASSERT_EQ(3u, out.size());
    // temporal_reference 2 of the next group: one picture after the stamped one.
    EXPECT_EQ(12345 + 3600, out[1].nPts);
    EXPECT_EQ(100 + 3600, out[1].nDts);
    EXPECT_EQ(ENCODE_VIDEO_MJPEG, out[2].nEncodeType);
    EXPECT_EQ(7, out[2].nPts);
}

// The decode clock of raw streams --------------------------------------------

// Picture n at n pictures of the rate, whole, from the last change of rate;
// the frame's fraction before its whole rate, 25 without either.
TEST(PictureRateClock, ExactTimesAndRateChanges)
{
    CPictureRateClock clock;
    const RateFraction ntsc = RateFraction::Of(30000, 1001);
    int64_t nDuration = 0;
    for (int n = 0; n < 100; ++n)
        EXPECT_EQ(int64_t(n) * 3003, clock.Next(ntsc, &nDuration));
    EXPECT_EQ(3003, nDuration);
    EXPECT_EQ(300300, clock.Next(RateFraction::Of(25, 2), &nDuration));
    EXPECT_EQ(7200, nDuration);
    EXPECT_EQ(307500, clock.Next(RateFraction::Of(25, 2), nullptr));

    CPictureRateClock slow;
    for (int n = 0; n < 27000; ++n)
        slow.Next(RateFraction::Of(15, 2), nullptr);
    EXPECT_EQ(int64_t(3600) * 90000, slow.Next(RateFraction::Of(15, 2), nullptr)); // an hour

    const struct {
        int32_t nRate;
        uint32_t nNum, nDen;
        uint32_t nWantNum, nWantDen;
    } rates[] = {{29, 30000, 1001, 30000, 1001},
                 {12, 0, 0, 12, 1},
                 {0, 0, 0, 25, 1},
                 {5000, 0, 0, 25, 1},
                 {29, 30000, 0, 29, 1}};
    for (const auto& r : rates) {
        FrameInfo f = VideoFrame(ENCODE_VIDEO_H264, r.nNum, r.nDen);
        f.nFrameRate = r.nRate;
        const RateFraction got = CPictureRateClock::RateOf(f);
        EXPECT_EQ(r.nWantNum, got.nNum) << r.nRate;
        EXPECT_EQ(r.nWantDen, got.nDen) << r.nRate;
    }
}

} // namespace
