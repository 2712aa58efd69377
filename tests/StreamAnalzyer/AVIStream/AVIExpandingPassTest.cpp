// A pass whose frames are far larger than its input: the AVI reader puts the
// configuration record's sets in front of every IDR. With a drain set, the
// analyser hands the queued frames over within the pass whenever they grow
// past its bound, and the reader reuses the copies of frames taken; every
// frame must still arrive whole and in order, as it does without a drain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "StreamAnalzyer/StreamAnalyzer.h"
#include "StreamAnalzyer/StreamParser.h"
#include "convertor/PaddedSetsAvi.h"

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

TEST(AVIExpandingPass, FramesHandedOverWithinThePassArriveWholeAndInOrder)
{
    const int kPictures = 2000;
    const int kPadPairs = 2000; // a 4 KB SPS: some 8 MB of frames from 80 KB
    const PaddedSets::Bytes source = PaddedSets::Avi(kPictures, kPadPairs);
    // The picture as a decoder wants it: the sets, then the slice.
    PaddedSets::Bytes expected = {0, 0, 0, 1};
    PaddedSets::Put(&expected, PaddedSets::PaddedSps(kPadPairs));
    PaddedSets::Put(&expected, {0, 0, 0, 1});
    PaddedSets::Put(&expected, PaddedSets::kPps);
    PaddedSets::Put(&expected, {0, 0, 0, 1});
    PaddedSets::Put(&expected, PaddedSets::kIdr);
    const int kFramesPerDrain = CStreamAnalyzer::kDrainBytes / int(expected.size()) + 1;

    for (bool bDrain : {true, false}) {
        SCOPED_TRACE(bDrain ? "drained within the pass" : "fetched after it");
        Fetched fetched;
        fetched.hParser = ParserCreateStream(1 << 20);
        ASSERT_NE(0, fetched.hParser);
        if (bDrain)
            ASSERT_EQ(PARSER_OK, ParserSetDrain(fetched.hParser, &OnDrain, &fetched));
        PaddedSets::Bytes input = source; // the parser takes a writable block
        ASSERT_EQ(PARSER_OK, ParserInputData(fetched.hParser, input.data(), int(input.size())));
        FetchAll(&fetched);
        ASSERT_EQ(PARSER_OK, ParserFlushStream(fetched.hParser));
        FetchAll(&fetched);
        ParserDestroy(fetched.hParser);

        if (bDrain) {
            EXPECT_GE(fetched.drains.size(), 1u);
            for (int n : fetched.drains)
                EXPECT_LE(n, kFramesPerDrain);
        } else {
            EXPECT_TRUE(fetched.drains.empty());
        }
        ASSERT_EQ(size_t(kPictures), fetched.sequences.size());
        for (int i = 0; i < kPictures; ++i) {
            ASSERT_EQ(fetched.sequences[0] + i, fetched.sequences[size_t(i)]) << i;
            ASSERT_EQ(expected, fetched.bodies[size_t(i)]) << "picture " << i;
        }
    }
}

} // namespace
