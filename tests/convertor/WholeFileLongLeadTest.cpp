// A whole-file source (MP4) whose sound leads its pictures by more than an
// output keeps ahead of them (300 s): the file path hands the whole lead to
// the writer, which keeps its last part in step with the pictures, or all of
// it where the format has no bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ConvertRun.h"
#include "WholeFileRun.h"
#include "common/GstCheck.h"
#include "common/TempDir.h"

namespace {

const int kLeadS = 320;

// 24 kHz MPEG audio layer II from 0 s, 100 pictures (4 s at 25 a second)
// from kLeadS.
std::string LeadSource()
{
    const std::string lead = std::to_string(kLeadS);
    return KavroTest::makeMedia(
        "whole_mp2_24k_" + lead + "s_before_100_pictures.mp4",
        {"-f",        "lavfi",
         "-i",        "testsrc2=size=64x48:rate=25:duration=4",
         "-f",        "lavfi",
         "-i",        "sine=frequency=440:sample_rate=24000:duration=" + std::to_string(kLeadS + 4),
         "-vf",       "setpts=PTS+" + lead + "/TB",
         "-fps_mode", "passthrough",
         "-c:v",      "libx264",
         "-preset",   "veryfast",
         "-bf",       "0",
         "-g",        "25",
         "-pix_fmt",  "yuv420p",
         "-c:a",      "mp2",
         "-b:a",      "8k",
         "-ac",       "1",
         "-f",        "mp4"});
}

struct LeadRow {
    const char* name; // the file component's name of the format
    const char* ext;
    double dKept; // seconds of the lead the output keeps
    // GStreamer's ASF reader waits for every stream's first packet before it
    // plays: it stalls on sound this far ahead of the pictures, as it does on
    // the same lead from a stream source.
    bool bGst;
};

class WholeFileLongLead : public ::testing::TestWithParam<LeadRow> {};

} // namespace

TEST_P(WholeFileLongLead, KeepsTheLeadItCanInStep)
{
    const LeadRow& row = GetParam();
    const std::string src = LeadSource();
    ASSERT_FALSE(src.empty());
    KavroTest::TempDir dir("wholelonglead");
    const std::string out = dir.file(std::string("out.") + row.ext);
    const WholeFileRun::WholeRun run = WholeFileRun::ConvertWhole(row.name, src, out);
    ASSERT_TRUE(run.bCompleted);
    ASSERT_TRUE(run.bStopped) << "error " << run.nError;

    const KavroTest::MediaReport r = KavroTest::examineMedia(out);
    const std::vector<double> video = ConvTest::FrameTimes(r.probe, "v");
    const std::vector<double> audio = ConvTest::FrameTimes(r.probe, "a");
    ASSERT_EQ(100u, video.size()) << "every picture";
    ASSERT_FALSE(audio.empty());
    // In step: the first picture as far after the first sound as the lead
    // kept, within a frame of the sound and an AAC priming.
    const double dFrame = 1152.0 / 24000;
    EXPECT_NEAR(row.dKept, video.front() - audio.front(), 2 * dFrame + 0.002);
    // Whole: the sound from the lead kept to the end of the pictures.
    const KavroTest::ProbedStream* a = r.probe.first("audio");
    ASSERT_NE(a, nullptr);
    ASSERT_GT(a->nSampleRate, 0);
    EXPECT_NEAR(row.dKept + 4, double(r.sound.size()) / a->nSampleRate, 3 * dFrame)
        << "seconds of sound";

    if (!row.bGst)
        return;
    const KavroTest::GstPlayback gst = KavroTest::gstPlay(out, true);
    EXPECT_TRUE(gst.bFinished) << gst.problems;
    ASSERT_EQ(100u, gst.video.size());
    ASSERT_FALSE(gst.audio.empty());
    EXPECT_NEAR(row.dKept, gst.video.front() - gst.audio.front(), 2 * dFrame + 0.002);
    EXPECT_NEAR(row.dKept + 4, gst.dAudioSeconds, 3 * dFrame);
}

// ASF keeps the last 300 s of the lead; FLV keeps all of it.
INSTANTIATE_TEST_SUITE_P(Outputs, WholeFileLongLead,
                         ::testing::Values(LeadRow{"asf", "asf", 300, false},
                                           LeadRow{"flv", "flv", kLeadS, true}),
                         [](const ::testing::TestParamInfo<LeadRow>& info) {
                             return std::string(info.param.ext);
                         });
