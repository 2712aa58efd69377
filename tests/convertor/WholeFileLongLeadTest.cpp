// A whole-file source (MP4) whose sound leads its pictures by more than an
// output keeps ahead of them (300 s): the file path hands each track out by
// its own clock, the pictures first, and the writer keeps the last 300 s of
// the lead in step with the pictures, not coding the sound before.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ConvertRun.h"
#include "WholeFileRun.h"
#include "common/GstCheck.h"
#include "common/TempDir.h"

namespace {

// Sound at 24 kHz from 0 s (MPEG audio layer II, else AAC), 100 pictures (4 s
// at 25 a second) from nLeadS.
std::string LeadSource(int nLeadS, bool bAac)
{
    const std::string lead = std::to_string(nLeadS);
    return KavroTest::makeMedia(
        std::string("whole_") + (bAac ? "aac" : "mp2") + "_24k_" + lead +
            "s_before_100_pictures.mp4",
        {"-f",        "lavfi",
         "-i",        "testsrc2=size=64x48:rate=25:duration=4",
         "-f",        "lavfi",
         "-i",        "sine=frequency=440:sample_rate=24000:duration=" + std::to_string(nLeadS + 4),
         "-vf",       "setpts=PTS+" + lead + "/TB",
         "-fps_mode", "passthrough",
         "-c:v",      "libx264",
         "-preset",   "veryfast",
         "-bf",       "0",
         "-g",        "25",
         "-pix_fmt",  "yuv420p",
         "-c:a",      bAac ? "aac" : "mp2",
         "-b:a",      bAac ? "16k" : "8k",
         "-ac",       "1",
         "-f",        "mp4"});
}

struct LeadRow {
    const char* name; // the file component's name of the format
    const char* ext;
    int nLeadS;   // the source's lead
    bool bAac;    // its sound is AAC (else MPEG audio layer II)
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
    const std::string src = LeadSource(row.nLeadS, row.bAac);
    ASSERT_FALSE(src.empty());
    KavroTest::TempDir dir("wholelonglead");
    const std::string out = dir.file(std::string("out.") + row.ext);
    const WholeFileRun::WholeRun run = WholeFileRun::ConvertWhole(row.name, src, out);
    ASSERT_TRUE(run.bCompleted);
    ASSERT_TRUE(run.bStopped) << "error " << run.nError;
    // The sound the run reports written is the sound kept.
    EXPECT_NEAR(row.dKept + 4, run.nAudioMs / 1000.0, 0.5) << "sound reported";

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

// Each keeps the last 300 s of the lead, the sound before it never coded.
INSTANTIATE_TEST_SUITE_P(
    Outputs, WholeFileLongLead,
    ::testing::Values(LeadRow{"asf", "asf", 320, false, 300, false},
                      LeadRow{"flv", "flv", 320, false, 300, true},
                      LeadRow{"avi", "avi", 320, false, 300, true},
                      LeadRow{"asf", "asf", 1500, false, 300, false},
                      LeadRow{"flv", "flv", 1500, false, 300, true},
                      LeadRow{"avi", "avi", 1500, false, 300, true},
                      LeadRow{"flv", "flv", 1500, true, 300, true},
                      LeadRow{"avi", "avi", 1500, true, 300, true}),
    [](const ::testing::TestParamInfo<LeadRow>& info) {
        return std::string(info.param.ext) + "_" + std::to_string(info.param.nLeadS) + "s" +
               (info.param.bAac ? "_aac" : "");
    });
