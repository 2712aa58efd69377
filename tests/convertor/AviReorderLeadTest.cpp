// Sources with B pictures whose sound starts within the pictures' reorder
// delay (from the first picture's decode time up to its showing), into AVI:
// the pictures keep the times ffmpeg's own remux into AVI gives them, in
// ffmpeg and in GStreamer (no empty chunks in front), and the tone sounds
// with the flash in both as it does in the source. The rows without B
// pictures, or with sound copied as it is, are the shapes that always held.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ConvertRun.h"
#include "WholeFileRun.h"
#include "common/GstCheck.h"
#include "common/TempDir.h"
#include "common/TestMedia.h"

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

using KavroTest::With;

const LeadCase kLeadCases[] = {
    // An AVI with B pictures whose sound starts with the first chunk: into
    // AVI again it keeps that layout (no chunks in front of the pictures).
    {"avi_h264b_alaw", "avi", "avi", With(kLeadH264B, {"-c:a", "pcm_alaw", "-ac", "1"}), 8000},
    {"avi_h264_alaw", "avi", "avi", With(kLeadH264, {"-c:a", "pcm_alaw", "-ac", "1"}), 8000},
    // MP3 ahead of the first picture shown by less than the reorder delay,
    // coded anew into AAC: its priming starts within the delay.
    {"ts_h264b_mp3", "mpegts", "ts", With(kLeadH264B, {"-c:a", "libmp3lame", "-b:a", "128k"}),
     48000},
    {"ts_h264b_mp2", "mpegts", "ts", With(kLeadH264B, {"-c:a", "mp2", "-b:a", "128k"}), 48000},
    {"ts_h264b_aac", "mpegts", "ts", With(kLeadH264B, {"-c:a", "aac"}), 48000},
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
    args = With(args, c.codecs);
    args = With(args, {"-f", c.container});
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

// Sources with B pictures and long AAC frames (128 ms at 8 kHz): the sound
// stream's start, which one player honours, counts in whole frames, and the
// empty chunks in front, which the other plays the sound after, in whole
// pictures. The tone sounds with the flash within 33 ms in both players (the
// nearest the two grids allow), never a picture further off than in
// ffmpeg's own remux into AVI. The row without B pictures is the shape that
// always held.
const std::vector<std::string> kLeadH264B3 = {"-c:v", "libx264", "-preset", "veryfast",   "-bf",
                                              "3",    "-g",      "25",      "-b-pyramid", "none"};
const std::vector<std::string> kLeadH265B = {
    "-c:v", "libx265", "-preset",      "veryfast",
    "-g",   "25",      "-x265-params", "bframes=3:log-level=error"};

const LeadCase kLongFrameCases[] = {
    {"mp4_h264b_aac8k", "mp4", "mp4", With(kLeadH264B, {"-c:a", "aac", "-ac", "1"}), 8000},
    {"mkv_h264b_aac8k", "matroska", "mkv", With(kLeadH264B, {"-c:a", "aac", "-ac", "1"}), 8000},
    // 64 ms frames: the priming within the pictures' reorder delay took no
    // chunk in front, and sounded 64 ms late where the chunks place it.
    {"mkv_h264b_aac16k", "matroska", "mkv", With(kLeadH264B, {"-c:a", "aac", "-ac", "1"}), 16000},
    {"flv_h264b3_aac8k", "flv", "flv", With(kLeadH264B3, {"-c:a", "aac", "-ac", "1"}), 8000},
    {"mp4_h265b_aac8k", "mp4", "mp4", With(kLeadH265B, {"-c:a", "aac", "-ac", "1"}), 8000},
    // MP3 coded anew into AAC at 8 kHz.
    {"mkv_h264b_mp3_8k", "matroska", "mkv", With(kLeadH264B, {"-c:a", "libmp3lame", "-ac", "1"}),
     8000},
    {"mp4_h264_aac8k", "mp4", "mp4", With(kLeadH264, {"-c:a", "aac", "-ac", "1"}), 8000},
};

// The tone's time less the flash's in each player (s); a large value where
// either is missing (bGst: GStreamer is asked too, and must play the file
// to its end).
struct ToneAfterFlash {
    double dFfmpeg = 1e9;
    double dGst = 1e9;
};

ToneAfterFlash MeasureToneAfterFlash(const std::string& path, const KavroTest::MediaReport& ff,
                                     const std::string& dir, bool bGst = true)
{
    ToneAfterFlash r;
    if (bGst) {
        const KavroTest::GstContent gst = KavroTest::gstPlayContent(path, dir);
        EXPECT_TRUE(gst.bFinished) << path << ": " << gst.problems;
        const double dFlash = gst.firstPictureAbove(128), dTone = gst.firstSoundAbove(4000);
        if (dFlash >= 0 && dTone >= 0)
            r.dGst = dTone - dFlash;
    }
    const ConvTest::FlashAndTone f =
        ConvTest::FindFlashAndTone(ff, ConvTest::PictureLuma(path, dir + "/luma.gray"));
    if (f.dFlash >= 0 && f.dTone >= 0)
        r.dFfmpeg = f.dTone - f.dFlash;
    return r;
}

class AviLongSoundFrames : public ::testing::TestWithParam<LeadCase> {};

TEST_P(AviLongSoundFrames, ToneWithFlashInBothPlayersNoFurtherThanTheRemux)
{
    const LeadCase& c = GetParam();
    ASSERT_TRUE(KavroTest::haveGstreamer()) << "GStreamer (gst-launch-1.0) is not installed";
    const std::string src = LeadSource(c);
    ASSERT_FALSE(src.empty());
    // ffmpeg's AVI muxer takes H.264 and H.265 with start codes only.
    const bool bH265 = std::find(c.codecs.begin(), c.codecs.end(), "libx265") != c.codecs.end();
    std::vector<std::string> remuxArgs = {"-i", src, "-c", "copy"};
    if (std::string(c.ext) != "ts")
        remuxArgs = With(remuxArgs, {"-bsf:v", bH265 ? "hevc_mp4toannexb" : "h264_mp4toannexb"});
    const std::string remux = KavroTest::makeMedia(
        std::string("long_frames_") + c.name + "_remux.avi", With(remuxArgs, {"-f", "avi"}));
    ASSERT_FALSE(remux.empty());
    KavroTest::TempDir dir("avilongframes");
    const std::string out = dir.file("out.avi");
    // As the application converts a whole file.
    const WholeFileRun::WholeRun run = WholeFileRun::ConvertWhole("avi", src, out);
    ASSERT_TRUE(run.bStopped) << run.nError;
    const KavroTest::MediaReport ffOut = KavroTest::examineMedia(out);
    EXPECT_EQ("", ConvTest::WithoutOrderNotes(ffOut.errors));

    KavroTest::TempDir srcDir("avilongframessrc"), remuxDir("avilongframesremux");
    const ToneAfterFlash in =
        MeasureToneAfterFlash(src, KavroTest::examineFixture(src), srcDir.path());
    const ToneAfterFlash now = MeasureToneAfterFlash(out, ffOut, dir.path());
    ASSERT_LT(in.dFfmpeg, 1e8);
    ASSERT_LT(in.dGst, 1e8);
    EXPECT_NEAR(in.dFfmpeg, now.dFfmpeg, 0.033) << "ffmpeg";
    EXPECT_NEAR(in.dGst, now.dGst, 0.033) << "GStreamer";
    // GStreamer plays no H.265 from ffmpeg's remux (it stalls): that player
    // has no reference then.
    const ToneAfterFlash ref =
        MeasureToneAfterFlash(remux, KavroTest::examineFixture(remux), remuxDir.path(), !bH265);
    const double dPicture = 0.04 + 0.001;
    if (ref.dFfmpeg < 1e8)
        EXPECT_LE(std::abs(now.dFfmpeg - in.dFfmpeg), std::abs(ref.dFfmpeg - in.dFfmpeg) + dPicture)
            << "ffmpeg, against the remux";
    if (ref.dGst < 1e8)
        EXPECT_LE(std::abs(now.dGst - in.dGst), std::abs(ref.dGst - in.dGst) + dPicture)
            << "GStreamer, against the remux";
}

INSTANTIATE_TEST_SUITE_P(Sources, AviLongSoundFrames, ::testing::ValuesIn(kLongFrameCases),
                         [](const ::testing::TestParamInfo<LeadCase>& i) {
                             return std::string(i.param.name);
                         });

} // namespace
