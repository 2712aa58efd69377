// A pass whose frames are far larger than its input: the AVI and FLV readers
// put the configuration record's sets in front of every IDR. With a drain
// set, the analyser hands the queued frames over within the pass whenever
// they grow past its bound, and the reader reuses the copies of frames
// taken; every frame must still arrive whole and in order, as it does
// without a drain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "StreamAnalzyer/StreamAnalyzer.h"
#include "StreamAnalzyer/StreamParser.h"
#include "convertor/PaddedSets.h"

using namespace Kavro::StreamParser;

namespace {

struct Fetched {
    int hParser = 0;
    std::vector<int> drains; // frames fetched at each call of the drain
    std::vector<int> sequences;
    std::vector<std::vector<uint8_t>> bodies;
};

void FetchAll(Fetched* p)
{
    FrameInfo frame;
    while (ParserGetOneFrame(p->hParser, &frame) == PARSER_OK) {
        if (frame.nFrameType != FRAME_TYPE_VIDEO)
            continue;
        p->sequences.push_back(frame.nSequence);
        p->bodies.emplace_back(frame.pFrameBody, frame.pFrameBody + frame.nFrameBodyLen);
    }
}

void OnDrain(void* pUser)
{
    Fetched* p = static_cast<Fetched*>(pUser);
    const size_t nBefore = p->sequences.size();
    FetchAll(p);
    p->drains.push_back(int(p->sequences.size() - nBefore));
}

Fetched Parse(PaddedSets::Bytes input, bool bDrain)
{
    Fetched fetched;
    fetched.hParser = ParserCreateStream(1 << 20);
    EXPECT_NE(0, fetched.hParser);
    if (bDrain)
        EXPECT_EQ(PARSER_OK, ParserSetDrain(fetched.hParser, &OnDrain, &fetched));
    EXPECT_EQ(PARSER_OK, ParserInputData(fetched.hParser, input.data(), int(input.size())));
    FetchAll(&fetched);
    EXPECT_EQ(PARSER_OK, ParserFlushStream(fetched.hParser));
    FetchAll(&fetched);
    ParserDestroy(fetched.hParser);
    return fetched;
}

TEST(ExpandingPass, FramesHandedOverWithinThePassArriveWholeAndInOrder)
{
    const int kPictures = 2000;
    const int kPadPairs = 2000; // a 4 KB SPS: some 8 MB of frames from under 100 KB
    const struct {
        const char* name;
        PaddedSets::Bytes source;
    } kSources[] = {{"avi", PaddedSets::Avi(kPictures, kPadPairs)},
                    {"flv", PaddedSets::Flv(kPictures, kPadPairs)}};
    const PaddedSets::Bytes sps = PaddedSets::PaddedSps(kPadPairs);
    for (const auto& s : kSources) {
        SCOPED_TRACE(s.name);
        const Fetched after = Parse(s.source, false);
        EXPECT_TRUE(after.drains.empty());
        ASSERT_EQ(size_t(kPictures), after.sequences.size());
        // Each picture as a decoder wants it: the sets, then the slice.
        const std::vector<uint8_t>& first = after.bodies[0];
        ASSERT_GT(first.size(), sps.size());
        EXPECT_NE(first.end(), std::search(first.begin(), first.end(), sps.begin(), sps.end()));
        EXPECT_TRUE(std::equal(PaddedSets::kIdr.rbegin(), PaddedSets::kIdr.rend(), first.rbegin()));

        const Fetched within = Parse(s.source, true);
        EXPECT_GE(within.drains.size(), 1u);
        const int kFramesPerDrain = CStreamAnalyzer::kDrainBytes / int(first.size()) + 1;
        for (int n : within.drains)
            EXPECT_LE(n, kFramesPerDrain);
        ASSERT_EQ(size_t(kPictures), within.sequences.size());
        for (size_t i = 0; i < size_t(kPictures); ++i) {
            ASSERT_EQ(after.sequences[0] + int(i), after.sequences[i]) << i;
            ASSERT_EQ(after.sequences[i], within.sequences[i]) << i;
            ASSERT_EQ(first, after.bodies[i]) << "picture " << i;
            ASSERT_EQ(first, within.bodies[i]) << "picture " << i;
        }
    }
}

} // namespace
