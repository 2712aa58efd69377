// Recordings whose pictures change their rate early on (a camera that goes
// from 25 to 30 a second), with MPEG audio coded anew into AAC, into AVI,
// which holds one rate: a grid that both rates fall on keeps every picture
// at its time in ffmpeg and in GStreamer, and the tone with the flash as in
// the source. A steady rate is the shape that always held. A rate that
// changes after the grid was chosen (10 s in) moves the pictures before it,
// and the task's row says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ConvertRun.h"
#include "WholeFileRun.h"
#include "common/GstCheck.h"
#include "common/TempDir.h"

namespace {

struct RateCase {
    const char* name;
    const char* first;  // pictures a second for the first two seconds
    const char* second; // and for the four after
};

const RateCase kRateCases[] = {
    {"rate_25_then_30", "25", "30"},
    {"rate_30_then_25", "30", "25"},
    {"rate_25_steady", "25", "25"},
};

// H.264 at one rate for 2 s and another for 4 s, white from 4 s over a
// 1 kHz tone from 4 s in 48 kHz MP2, in a transport stream.
std::string RateSource(const RateCase& c)
{
    const std::string size = "size=160x120";
    return KavroTest::makeMedia(
        std::string("avi_") + c.name + "_mp2.ts",
        {"-f",
         "lavfi",
         "-i",
         "testsrc2=" + size + ":rate=" + c.first + ":duration=2",
         "-f",
         "lavfi",
         "-i",
         "testsrc2=" + size + ":rate=" + c.second + ":duration=4",
         "-f",
         "lavfi",
         "-i",
         "aevalsrc=if(gte(t\\,4)\\,0.5*sin(2*PI*1000*t)\\,0):d=6:s=48000",
         "-filter_complex",
         "[0:v]settb=1/90000[a];[1:v]settb=1/90000[b];[a][b]concat=n=2:v=1:a=0,"
         "drawbox=c=white:t=fill:enable='gte(t,4)'[v]",
         "-map",
         "[v]",
         "-map",
         "2:a",
         "-fps_mode",
         "passthrough",
         "-c:v",
         "libx264",
         "-preset",
         "veryfast",
         "-bf",
         "0",
         "-g",
         "25",
         "-pix_fmt",
         "yuv420p",
         "-c:a",
         "mp2",
         "-b:a",
         "128k",
         "-f",
         "mpegts"});
}

class AviRateChange : public ::testing::TestWithParam<RateCase> {};

TEST_P(AviRateChange, EveryPictureAtItsTimeAndToneWithFlash)
{
    const RateCase& c = GetParam();
    ASSERT_TRUE(KavroTest::haveGstreamer()) << "GStreamer (gst-launch-1.0) is not installed";
    const std::string src = RateSource(c);
    ASSERT_FALSE(src.empty());
    KavroTest::TempDir dir("avirate");
    const std::string out = dir.file("out.avi");
    int64_t nRateChanged = -1;
    ASSERT_EQ(0, ConvTest::Convert(ConvTest::kFormats[5] /* avi */, src, out, [&](int h) {
                  nRateChanged =
                      Kavro::StreamConvertor::CStreamConvManager::Instance().GetProperty(
                          h, "ratechanged");
              }));
    // Every picture stays at its time: no change of rate to tell.
    EXPECT_EQ(0, nRateChanged);
    // Half the shorter picture time.
    const double dHalf = 0.5 / std::max(std::stod(c.first), std::stod(c.second)) + 0.001;

    const KavroTest::MediaReport ffIn = KavroTest::examineFixture(src);
    const KavroTest::MediaReport ffOut = KavroTest::examineMedia(out);
    // (ffmpeg's null output at the 25 a second it guesses notes the 30 a
    // second pictures as out of order, as for its own remux into AVI.)
    EXPECT_EQ("", ConvTest::WithoutOrderNotes(ffOut.errors));
    const std::vector<double> want = ConvTest::FromFirst(ConvTest::FrameTimes(ffIn.probe, "v"));
    const std::vector<double> got = ConvTest::FromFirst(ConvTest::FrameTimes(ffOut.probe, "v"));
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(want[i], got[i], dHalf) << "ffmpeg, picture " << i;

    KavroTest::TempDir srcDir("avirate_src");
    const KavroTest::GstContent gstIn = KavroTest::gstPlayContent(src, srcDir.path());
    const KavroTest::GstContent gstOut = KavroTest::gstPlayContent(out, dir.path());
    ASSERT_TRUE(gstIn.bFinished) << gstIn.problems;
    EXPECT_TRUE(gstOut.bFinished) << gstOut.problems;
    ASSERT_EQ(gstIn.video.size(), gstOut.video.size());
    for (size_t i = 0; i < gstOut.video.size(); ++i)
        ASSERT_NEAR(gstIn.video[i] - gstIn.video[0], gstOut.video[i] - gstOut.video[0], dHalf)
            << "GStreamer, picture " << i;

    // The tone with the flash, within an AAC frame.
    const double dFrame = 1024.0 / 48000 + 0.001;
    ASSERT_NO_FATAL_FAILURE(ConvTest::ExpectToneWithFlashAsInSource(
        src, ffIn, gstIn, out, ffOut, gstOut, dir.path(), dFrame));
}

// 10 s at 25 a second, then 10 s at 30: the grid chosen from the first
// seconds is refitted, the pictures before the change move (up to some
// 0.9 s early), and the run says the rate changed; the task's own run (the
// file component) carries the note. The same change 2 s in, which the grid
// holds, says nothing (above).
TEST(AviLateRateChange, TheRunSaysTheRateChanged)
{
    const std::string src = KavroTest::makeMedia(
        "avi_rate_25_then_30_after_10s.ts",
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=10", "-f", "lavfi", "-i",
         "testsrc2=size=160x120:rate=30:duration=10", "-filter_complex",
         "[0:v]settb=1/90000[a];[1:v]settb=1/90000[b];[a][b]concat=n=2:v=1:a=0[v]", "-map", "[v]",
         "-fps_mode", "passthrough", "-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-g",
         "25", "-pix_fmt", "yuv420p", "-f", "mpegts"});
    ASSERT_FALSE(src.empty());
    KavroTest::TempDir dir("avilate");
    const std::string out = dir.file("out.avi");
    const WholeFileRun::WholeRun run = WholeFileRun::ConvertWhole("avi", src, out);
    ASSERT_TRUE(run.bStopped) << run.nError;
    EXPECT_EQ(1, run.nRateChanged);
    // The pictures are all there; those before the change are off their times.
    const std::vector<double> want =
        ConvTest::FromFirst(ConvTest::FrameTimes(KavroTest::examineFixture(src).probe, "v"));
    const std::vector<double> got =
        ConvTest::FromFirst(ConvTest::FrameTimes(KavroTest::examineMedia(out).probe, "v"));
    ASSERT_EQ(want.size(), got.size());
    double dWorst = 0;
    for (size_t i = 0; i < got.size(); ++i)
        dWorst = std::max(dWorst, std::fabs(want[i] - got[i]));
    EXPECT_GT(dWorst, 0.5 / 25);
}

// An AVI that starts at a picture of an intra refresh stream (no IDR), then
// a 1 s hole, then 25 pictures a second: the reader's rate from the first
// picture's chunks is one a second, and the grid is the pictures' after the
// hole, which stays as empty chunks, every picture at its time.
TEST(AviHoleAfterFirstPicture, EveryPictureAtItsTime)
{
    ASSERT_TRUE(KavroTest::haveGstreamer()) << "GStreamer (gst-launch-1.0) is not installed";
    const std::string whole = KavroTest::makeMedia(
        "avi_hole_ir_whole.ts",
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=5", "-c:v", "libx264",
         "-preset", "veryfast", "-bf", "0", "-x264-params", "intra-refresh=1:keyint=25",
         "-pix_fmt", "yuv420p", "-f", "mpegts"});
    ASSERT_FALSE(whole.empty());
    const std::string src = KavroTest::makeMedia(
        "avi_hole_ir_after_first.avi", {"-ss", "1", "-i", whole, "-c", "copy", "-bsf:v",
                                        "setts=ts=if(N\\,TS+0.96/TB\\,TS)", "-f", "avi"});
    ASSERT_FALSE(src.empty());
    KavroTest::TempDir dir("avihole");
    const std::string out = dir.file("out.avi");
    ASSERT_EQ(0, ConvTest::Convert(ConvTest::kFormats[5] /* avi */, src, out));
    const double dHalf = 0.5 / 25 + 0.001;

    const KavroTest::MediaReport ffIn = KavroTest::examineFixture(src);
    const KavroTest::MediaReport ffOut = KavroTest::examineMedia(out);
    const std::vector<double> want = ConvTest::FrameTimes(ffIn.probe, "v");
    const std::vector<double> got = ConvTest::FrameTimes(ffOut.probe, "v");
    ASSERT_FALSE(got.empty());
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(want[i], got[i], dHalf) << "ffmpeg, picture " << i;

    const KavroTest::GstPlayback gstIn = KavroTest::gstPlayFixture(src, false);
    const KavroTest::GstPlayback gstOut = KavroTest::gstPlay(out, false);
    ASSERT_TRUE(gstIn.bFinished) << gstIn.problems;
    EXPECT_TRUE(gstOut.bFinished) << gstOut.problems;
    ASSERT_FALSE(gstOut.video.empty());
    ASSERT_EQ(gstIn.video.size(), gstOut.video.size());
    for (size_t i = 0; i < gstOut.video.size(); ++i)
        ASSERT_NEAR(gstIn.video[i], gstOut.video[i], dHalf) << "GStreamer, picture " << i;
}

INSTANTIATE_TEST_SUITE_P(Sources, AviRateChange, ::testing::ValuesIn(kRateCases),
                         [](const ::testing::TestParamInfo<RateCase>& i) {
                             return std::string(i.param.name);
                         });

} // namespace
