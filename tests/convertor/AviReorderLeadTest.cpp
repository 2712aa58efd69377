// Sources with B pictures whose sound starts within the pictures' reorder
// delay (from the first picture's decode time up to its showing), into AVI:
// the pictures keep the times ffmpeg's own remux into AVI gives them, in
// ffmpeg and in GStreamer (no empty chunks in front), and the tone sounds
// with the flash in both as it does in the source. The rows without B
// pictures, or with sound copied as it is, are the shapes that always held.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ConvertRun.h"
#include "common/GstCheck.h"
#include "common/TempDir.h"

namespace {

struct LeadCase {
    const char* name;
    const char* container; // ffmpeg's muxer of the source
    const char* ext;
    std::vector<std::string> codecs;
    int nSoundRate;
};

const std::vector<std::string> kLeadH264B = {"-c:v", "libx264", "-preset", "veryfast",
                                         "-bf",  "2",       "-g",      "25"};
const std::vector<std::string> kLeadH264 = {"-c:v", "libx264", "-preset", "veryfast",
                                        "-bf",  "0",       "-g",      "25"};

std::vector<std::string> WithArgs(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const LeadCase kLeadCases[] = {
    // An AVI with B pictures whose sound starts with the first chunk: into
    // AVI again it keeps that layout (no chunks in front of the pictures).
    {"avi_h264b_alaw", "avi", "avi", WithArgs(kLeadH264B, {"-c:a", "pcm_alaw", "-ac", "1"}), 8000},
    {"avi_h264_alaw", "avi", "avi", WithArgs(kLeadH264, {"-c:a", "pcm_alaw", "-ac", "1"}), 8000},
    // MP3 ahead of the first picture shown by less than the reorder delay,
    // coded anew into AAC: its priming starts within the delay.
    {"ts_h264b_mp3", "mpegts", "ts", WithArgs(kLeadH264B, {"-c:a", "libmp3lame", "-b:a", "128k"}), 48000},
    {"ts_h264b_mp2", "mpegts", "ts", WithArgs(kLeadH264B, {"-c:a", "mp2", "-b:a", "128k"}), 48000},
    {"ts_h264b_aac", "mpegts", "ts", WithArgs(kLeadH264B, {"-c:a", "aac"}), 48000},
};

// 3 s at 25 a second, white from 1 s with a 1 kHz tone from 1 s.
std::string LeadSource(const LeadCase& c)
{
    const std::string rate = std::to_string(c.nSoundRate);
    std::vector<std::string> args = {
        "-f",
        "lavfi",
        "-i",
        "testsrc2=size=160x120:rate=25:duration=3,drawbox=c=white:t=fill:enable='gte(t,1)'",
        "-f",
        "lavfi",
        "-i",
        "aevalsrc=if(gte(t\\,1)\\,0.5*sin(2*PI*1000*t)\\,0):d=3:s=" + rate,
        "-pix_fmt",
        "yuv420p"};
    args = WithArgs(args, c.codecs);
    args = WithArgs(args, {"-f", c.container});
    return KavroTest::makeMedia(std::string("reorder_lead_") + c.name + "." + c.ext, args);
}

std::vector<double> SortedTimes(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

class AviReorderLead : public ::testing::TestWithParam<LeadCase> {};

TEST_P(AviReorderLead, PicturesAtTheRemuxTimesAndToneWithFlashInBothPlayers)
{
    const LeadCase& c = GetParam();
    ASSERT_TRUE(KavroTest::haveGstreamer()) << "GStreamer (gst-launch-1.0) is not installed";
    const std::string src = LeadSource(c);
    ASSERT_FALSE(src.empty());
    const std::string remux = KavroTest::makeMedia(std::string("reorder_lead_") + c.name +
                                                       "_remux.avi",
                                                   {"-i", src, "-c", "copy", "-f", "avi"});
    ASSERT_FALSE(remux.empty());
    KavroTest::TempDir dir("avireorderlead");
    const std::string out = dir.file("out.avi");
    ASSERT_EQ(0, ConvTest::Convert(ConvTest::kFormats[5] /* avi */, src, out));

    // ffmpeg: every picture at the time it has in ffmpeg's own remux.
    const KavroTest::MediaReport ffOut = KavroTest::examineMedia(out);
    EXPECT_EQ("", ConvTest::WithoutOrderNotes(ffOut.errors));
    const std::vector<double> want = SortedTimes(ConvTest::FrameTimes(KavroTest::probeMedia(remux), "v"));
    const std::vector<double> got = SortedTimes(ConvTest::FrameTimes(ffOut.probe, "v"));
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(want[i], got[i], 0.001) << "ffmpeg, picture " << i;

    // GStreamer: the same.
    const KavroTest::GstPlayback gstRemux = KavroTest::gstPlay(remux, false);
    ASSERT_TRUE(gstRemux.bFinished) << gstRemux.problems;
    const KavroTest::GstContent gstOut = KavroTest::gstPlayContent(out, dir.path());
    EXPECT_TRUE(gstOut.bFinished) << gstOut.problems;
    ASSERT_EQ(gstRemux.video.size(), gstOut.video.size());
    for (size_t i = 0; i < gstOut.video.size(); ++i)
        ASSERT_NEAR(gstRemux.video[i], gstOut.video[i], 0.001) << "GStreamer, picture " << i;

    // The tone with the flash as in the source, within an AAC frame, in
    // each player.
    const double dFrame = 1024.0 / c.nSoundRate + 0.001;
    KavroTest::TempDir srcDir("avireorderleadsrc");
    const KavroTest::GstContent gstIn = KavroTest::gstPlayContent(src, srcDir.path());
    ASSERT_TRUE(gstIn.bFinished) << gstIn.problems;
    const KavroTest::MediaReport ffIn = KavroTest::examineFixture(src);
    ASSERT_NO_FATAL_FAILURE(ConvTest::ExpectToneWithFlashAsInSource(
        src, ffIn, gstIn, out, ffOut, gstOut, dir.path(), dFrame));
}

INSTANTIATE_TEST_SUITE_P(Sources, AviReorderLead, ::testing::ValuesIn(kLeadCases),
                         [](const ::testing::TestParamInfo<LeadCase>& i) {
                             return std::string(i.param.name);
                         });

} // namespace
