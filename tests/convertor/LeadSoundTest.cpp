// CLeadSound::KeepFrom: at the first picture, the held lead that ends before
// the lead the output keeps goes before it is coded; what may still sound in
// the kept lead stays.
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "convertor/LeadSound.h"

using Kavro::StreamConvertor::CLeadSound;
using Kavro::StreamParser::FrameInfo;

namespace {

const int64_t kLeadJitter = CLeadSound::kJitterTicks;

// A held frame: its stamp (none when negative) and its body's length; the
// frames' lengths in ticks are their body lengths times 90 (a ms a byte),
// read from the body handed to the length function.
struct LeadHeldSpec {
    int64_t nPts;
    int nBytes;
};

struct LeadKeepCase {
    const char* name;
    std::vector<LeadHeldSpec> held;
    int64_t nFrom;
    size_t nKept; // the newest frames that stay
};

int64_t LeadTicksOfBody(const FrameInfo& frame)
{
    return frame.pFrameBody ? int64_t(frame.nFrameBodyLen) * 90 : -1;
}

const LeadKeepCase kLeadKeepCases[] = {
    {"own stamps: what ends before the start goes",
     {{0, 100}, {9000, 100}, {18000, 100}, {27000, 100}},
     18000 + kLeadJitter,
     2},
    {"a frame ending just after the bound stays",
     {{0, 100}, {9000, 100}, {18000, 100}},
     18000 + kLeadJitter - 1,
     2},
    {"frames sharing a stamp end one after another",
     {{0, 100}, {0, 100}, {0, 100}, {0, 100}},
     18000 + kLeadJitter,
     2},
    {"a later stamp moves the end on",
     {{0, 100}, {90000, 100}, {90000, 100}},
     99000 + kLeadJitter,
     1},
    {"every frame ends before", {{0, 100}, {9000, 100}}, 90000000, 0},
    {"a frame of unknown length ends the walk",
     {{0, 100}, {9000, 0}, {18000, 100}},
     90000000,
     2},
    {"no clock on the picture keeps everything", {{0, 100}, {9000, 100}}, INT64_MIN, 2},
    {"an empty hold stays empty", {}, 90000000, 0},
};

class LeadSoundKeepFrom : public ::testing::TestWithParam<LeadKeepCase> {};

TEST_P(LeadSoundKeepFrom, DropsOnlyWhatEndsBeforeTheKeptLead)
{
    const LeadKeepCase& c = GetParam();
    CLeadSound lead;
    size_t nKeptBytes = 0;
    for (size_t i = 0; i < c.held.size(); ++i) {
        std::vector<uint8_t> body(size_t(c.held[i].nBytes), uint8_t(i));
        FrameInfo frame{};
        frame.nFrameType = Kavro::StreamParser::FRAME_TYPE_AUDIO;
        frame.nTimeFlags = Kavro::StreamParser::FRAME_TIME_PTS;
        frame.nPts = c.held[i].nPts;
        frame.pFrameBody = body.empty() ? nullptr : body.data();
        frame.nFrameBodyLen = int(body.size());
        lead.Put(frame, false);
        if (i >= c.held.size() - c.nKept)
            nKeptBytes += body.size();
    }
    lead.KeepFrom(c.nFrom, LeadTicksOfBody);
    EXPECT_EQ(c.nKept, lead.Count());
    EXPECT_EQ(nKeptBytes, lead.Bytes());
    // The newest frames stay, in order, their bodies whole.
    size_t nIndex = c.held.size() - c.nKept;
    for (const CLeadSound::Held& h : lead.Take()) {
        EXPECT_EQ(c.held[nIndex].nPts, h.frame.nPts);
        ASSERT_EQ(size_t(c.held[nIndex].nBytes), h.body.size());
        if (!h.body.empty()) {
            EXPECT_EQ(h.frame.pFrameBody, h.body.data());
            EXPECT_EQ(uint8_t(nIndex), h.body.front());
        }
        ++nIndex;
    }
    EXPECT_EQ(c.held.size(), nIndex);
}

INSTANTIATE_TEST_SUITE_P(Shapes, LeadSoundKeepFrom, ::testing::ValuesIn(kLeadKeepCases),
                         [](const ::testing::TestParamInfo<LeadKeepCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += (isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                             return name;
                         });

} // namespace
