// DeriveTrackDecodeTimes over indexes built in code: decode times from the
// whole track where reordering starts at once, midway or never, at the
// stated depth, across a new clock, and left alone for stamps that collide
// or step back once; other entries untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "FileAnalzyer/IndexList.h"
#include "FileAnalzyer/TrackDecodeTimes.h"

using namespace Kavro::StreamParser;

namespace {

const int64_t kStep = 3600; // 25 a second in 90 kHz ticks

// Adds pictures at pts[i] * nStep (+ nBase) in decode order, each followed
// by a sound frame that the derivation must not touch.
void AddPictures(CIndexList* pIndex, const std::vector<int64_t>& pts, int64_t nStep,
                 int64_t nBase = 0)
{
    for (size_t i = 0; i < pts.size(); ++i) {
        for (int nType : {FRAME_TYPE_VIDEO, FRAME_TYPE_AUDIO}) {
            IndexInfo stIndex;
            FrameInfo stFrame;
            memset(&stIndex, 0, sizeof(stIndex));
            memset(&stFrame, 0, sizeof(stFrame));
            stIndex.nFrameOffset = pIndex->GetCount() * 100 + 10;
            stFrame.nFrameType = nType;
            stFrame.nTimeFlags = FRAME_TIME_PTS;
            stFrame.nPts = nBase + pts[i] * nStep + (nType == FRAME_TYPE_AUDIO ? 7 : 0);
            stFrame.nTimeStamp = static_cast<int32_t>(stFrame.nPts / 90);
            ASSERT_EQ(PARSER_OK, pIndex->AddIndex(&stIndex, &stFrame));
        }
    }
}

bool IsVideo(const IndexInfo&, const FrameInfo& f)
{
    return f.nFrameType == FRAME_TYPE_VIDEO;
}

struct Times {
    std::vector<int64_t> pts, dts;
    std::vector<int32_t> flags, stamps;
    bool bSoundUntouched = true;
};

Times Read(CIndexList* pIndex)
{
    Times t;
    for (int i = 0; i < pIndex->GetCount(); ++i) {
        IndexInfo stIndex;
        FrameInfo stFrame;
        EXPECT_EQ(PARSER_OK, pIndex->GetIndex(i, &stIndex, &stFrame));
        if (stFrame.nFrameType != FRAME_TYPE_VIDEO) {
            t.bSoundUntouched = t.bSoundUntouched && stFrame.nTimeFlags == FRAME_TIME_PTS;
            continue;
        }
        t.pts.push_back(stFrame.nPts);
        t.dts.push_back(stFrame.nDts);
        t.flags.push_back(stFrame.nTimeFlags);
        t.stamps.push_back(stFrame.nTimeStamp);
    }
    return t;
}

} // namespace

// Each picture's decode time is the presentation time the reorder depth back
// in display order (depth 0: the presentation time itself); the first ones a
// step apart before the lowest presentation time.
TEST(TrackDecodeTimes, EachPictureDecodesTheDepthBackInDisplayOrder)
{
    struct Case {
        const char* pszName;
        std::vector<int64_t> pts; // in steps, decode order
        int nStated;
        std::vector<int64_t> dts; // in steps
        int64_t nStep = kStep;
    };
    const Case cases[] = {
        {"B-frames from the start",
         {0, 3, 1, 2, 6, 4, 5, 9, 7, 8},
         -1,
         {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
        // The learning from the first pictures alone kept decode time =
        // presentation time here, and had no place for the first B-frame.
        {"B-frames from the middle",
         {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
          14, 15, 16, 17, 18, 19, 20, 23, 21, 22, 26, 24, 25},
         -1,
         {-1, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
          13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25}},
        {"no B-frames", {0, 1, 2, 3, 4, 5}, -1, {0, 1, 2, 3, 4, 5}},
        {"no B-frames, no count stated", {0, 1, 2, 3, 4, 5}, 0, {0, 1, 2, 3, 4, 5}},
        // A decoder holds the pictures back by the stated count.
        {"the stated count deeper than the pictures", {0, 2, 1, 4, 3, 5}, 2, {-2, -1, 0, 1, 2, 3}},
        {"a B-pyramid", {0, 4, 2, 1, 3, 8, 6, 5, 7}, -1, {-2, -1, 0, 1, 2, 3, 4, 5, 6}},
        {"5 a second", {0, 3, 1, 2, 6, 4, 5}, 2, {-2, -1, 0, 1, 2, 3, 4}, 18000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CIndexList index;
        AddPictures(&index, c.pts, c.nStep, 90000);
        ASSERT_EQ(PARSER_OK, DeriveTrackDecodeTimes(&index, IsVideo, c.nStated));
        const Times t = Read(&index);
        ASSERT_EQ(c.dts.size(), t.dts.size());
        for (size_t i = 0; i < t.dts.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(FRAME_TIME_PTS | FRAME_TIME_DTS, t.flags[i]);
            EXPECT_EQ(90000 + c.pts[i] * c.nStep, t.pts[i]);
            EXPECT_EQ(90000 + c.dts[i] * c.nStep, t.dts[i]);
            EXPECT_EQ(static_cast<int32_t>(t.pts[i] / 90), t.stamps[i]);
        }
        EXPECT_TRUE(t.bSoundUntouched);
    }
}

// Joined recordings whose stamps start again: each clock is ordered on its
// own, its decode times rising from before its own first picture.
TEST(TrackDecodeTimes, ANewClockStartsTheOrderAfresh)
{
    CIndexList index;
    AddPictures(&index, {0, 3, 1, 2, 6, 4, 5}, kStep, 900000);
    AddPictures(&index, {0, 3, 1, 2, 6, 4, 5}, kStep, 90000);
    ASSERT_EQ(PARSER_OK, DeriveTrackDecodeTimes(&index, IsVideo, -1));
    const Times t = Read(&index);
    ASSERT_EQ(14u, t.dts.size());
    const int64_t expected[] = {-1, 0, 1, 2, 3, 4, 5};
    for (size_t i = 0; i < t.dts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ((i < 7 ? 900000 : 90000) + expected[i % 7] * kStep, t.dts[i]);
        EXPECT_LE(t.dts[i], t.pts[i]);
    }
}

// Stamps no reordering explains (two pictures at one time, one stamped
// early once) are left as they are, for the converter to judge; and only the
// track's entries are read.
TEST(TrackDecodeTimes, StampsThatBreakTheOrderAreLeftAsTheyAre)
{
    const std::vector<int64_t> cases[] = {
        {0, 1, 2, 2, 3, 4, 5},
        {0, 1, 2, 3, 4, 5, 6, 7, 6, 9, 10, 11, 12},
    };
    for (const std::vector<int64_t>& pts : cases) {
        CIndexList index;
        AddPictures(&index, pts, kStep);
        ASSERT_EQ(PARSER_OK, DeriveTrackDecodeTimes(&index, IsVideo, -1));
        const Times t = Read(&index);
        for (size_t i = 0; i < t.flags.size(); ++i)
            EXPECT_EQ(FRAME_TIME_PTS, t.flags[i]) << i;
    }
    // None of the entries picked: nothing changes.
    CIndexList index;
    AddPictures(&index, {0, 3, 1, 2}, kStep);
    ASSERT_EQ(PARSER_OK, DeriveTrackDecodeTimes(
                             &index, [](const IndexInfo&, const FrameInfo&) { return false; }, 2));
    for (int32_t nFlags : Read(&index).flags)
        EXPECT_EQ(FRAME_TIME_PTS, nFlags);
}
