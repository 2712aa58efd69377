// Sound that starts before the first picture, and that the reader gives
// ahead of it (an FLV source stores its tags in time order), keeps its place
// and its length in the outputs that place sound by its stamps.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ConvTestSupport.h"
#include "ConvertRun.h"
#include "common/GstCheck.h"
#include "common/TempDir.h"

namespace {

using ConvTest::Format;

// H.264 pictures from 0.4 s, AAC sound from 0.
const std::vector<std::string> kLeadSource = {
    "-f",       "lavfi",
    "-i",       "testsrc2=size=160x120:rate=20:duration=2",
    "-f",       "lavfi",
    "-i",       "sine=frequency=440:sample_rate=48000:duration=2.4",
    "-vf",      "setpts=PTS+0.4/TB",
    "-c:v",     "libx264",
    "-preset",  "veryfast",
    "-bf",      "0",
    "-g",       "20",
    "-pix_fmt", "yuv420p",
    "-c:a",     "aac",
    "-f",       "flv"};

class LeadingSound : public ::testing::TestWithParam<const char*> {};

TEST_P(LeadingSound, KeepsItsPlaceBeforeTheFirstPicture)
{
    const std::string src = KavroTest::makeMedia("lead_sound.flv", kLeadSource);
    ASSERT_FALSE(src.empty());
    const Format* pFormat = nullptr;
    for (const Format& f : ConvTest::kFormats)
        if (std::string(f.name) == GetParam())
            pFormat = &f;
    ASSERT_NE(pFormat, nullptr);
    KavroTest::TempDir dir("leadingsound");
    const std::string out = dir.file(std::string("out.") + GetParam());
    ASSERT_EQ(0, ConvTest::Convert(*pFormat, src, out));
    EXPECT_EQ("", ConvTest::DecodeErrors(out));

    const std::vector<double> srcVideo = ConvTest::FrameTimes(src, "v");
    const std::vector<double> srcAudio = ConvTest::FrameTimes(src, "a");
    const std::vector<double> video = ConvTest::FrameTimes(out, "v");
    const std::vector<double> audio = ConvTest::FrameTimes(out, "a");
    ASSERT_FALSE(srcVideo.empty());
    ASSERT_FALSE(srcAudio.empty());
    ASSERT_EQ(srcVideo.size(), video.size());
    ASSERT_FALSE(audio.empty());
    // Within one AAC frame: the source's first frame may be its encoder's
    // priming.
    const double kFrame = 1024.0 / 48000;
    EXPECT_NEAR(srcAudio.front() - srcVideo.front(), audio.front() - video.front(), kFrame + 0.002)
        << "sound against the first picture";
    EXPECT_NEAR(double(srcAudio.size()), double(audio.size()), 1.0) << "audio frames";
}

// MPEG audio at 16 kHz that starts 30 ms before the first picture; from
// 1.2 s the pictures are white and a tone sounds (made at the same instant:
// the players of the program stream leave its pictures without a time or out). A program stream cuts its
// frames across packets, whose stamps then date the first frame that starts
// in them; the transport stream holds whole frames per packet.
struct CutSource {
    const char* name;
    const char* container;
};
const CutSource kCutSources[] = {
    {"lead_mp2_16k_cut.vob", "vob"},
    {"lead_mp2_16k_whole.ts", "mpegts"},
};

std::vector<std::string> CutSourceArgs(const CutSource& c)
{
    return {"-f",         "lavfi",
            "-i",         "testsrc2=size=160x120:rate=25:duration=3",
            "-f",         "lavfi",
            "-i",         "aevalsrc=if(gte(t\\,1.2)\\,0.5*sin(2*PI*1000*t)\\,0):s=16000:d=3.2",
            "-vf",        "drawbox=c=white:t=fill:enable='gte(t,1.17)',setpts=PTS+0.03/TB",
            "-c:v",       "libx264",
            "-preset",    "veryfast",
            "-profile:v", "baseline",
            "-g",         "25",
            "-pix_fmt",   "yuv420p",
            "-c:a",       "mp2",
            "-ac",        "1",
            "-f",         c.container};
}

// Sound coded anew keeps its step to the pictures by content in both
// players, the whole way through, wherever the reader's packets cut the
// source's frames.
TEST_P(LeadingSound, KeepsTheToneWithTheFlashWhereFramesCrossPackets)
{
    ASSERT_TRUE(KavroTest::haveGstreamer()) << "GStreamer (gst-launch-1.0) is not installed";
    const Format* pFormat = nullptr;
    for (const Format& f : ConvTest::kFormats)
        if (std::string(f.name) == GetParam())
            pFormat = &f;
    ASSERT_NE(pFormat, nullptr);
    for (const CutSource& c : kCutSources) {
        SCOPED_TRACE(c.name);
        const std::string src = KavroTest::makeMedia(c.name, CutSourceArgs(c));
        ASSERT_FALSE(src.empty());
        KavroTest::TempDir dir("leadingcut");
        const std::string out = dir.file(std::string("out.") + GetParam());
        ASSERT_EQ(0, ConvTest::Convert(*pFormat, src, out));

        const KavroTest::MediaReport ffIn = KavroTest::examineFixture(src);
        const KavroTest::MediaReport ffOut = KavroTest::examineMedia(out);
        EXPECT_EQ("", ffOut.errors);
        const ConvTest::FlashAndTone got =
            ConvTest::FindFlashAndTone(ffOut, ConvTest::PictureLuma(out, dir.file("out.gray")));
        ASSERT_GE(got.dFlash, 0);
        ASSERT_GE(got.dTone, 0);
        EXPECT_NEAR(0, got.dTone - got.dFlash, 0.003) << "ffmpeg";

        const KavroTest::GstContent gst = KavroTest::gstPlayContent(out, dir.path());
        EXPECT_TRUE(gst.bFinished) << gst.problems;
        const double dFlash = gst.firstPictureAbove(128), dTone = gst.firstSoundAbove(4000);
        ASSERT_GE(dFlash, 0);
        ASSERT_GE(dTone, 0);
        EXPECT_NEAR(0, dTone - dFlash, 0.003) << "GStreamer";

        // The first packets: the source's lead, and sound coded anew starts
        // with its encoder's frame of priming, which both players sound.
        const std::vector<double> srcVideo = ConvTest::PacketTimes(ffIn.probe, "v");
        const std::vector<double> srcAudio = ConvTest::PacketTimes(ffIn.probe, "a");
        const std::vector<double> video = ConvTest::PacketTimes(ffOut.probe, "v");
        const std::vector<double> audio = ConvTest::PacketTimes(ffOut.probe, "a");
        ASSERT_FALSE(srcVideo.empty() || srcAudio.empty() || video.empty() || audio.empty());
        const double dLead = *std::min_element(video.begin(), video.end()) -
                             *std::min_element(audio.begin(), audio.end());
        const double dSrcLead = *std::min_element(srcVideo.begin(), srcVideo.end()) -
                                *std::min_element(srcAudio.begin(), srcAudio.end());
        const double dPriming =
            ConvTest::FirstStream(ffOut.probe, "a")->codec == "aac" ? 1024.0 / 16000 : 0;
        EXPECT_NEAR(dSrcLead + dPriming, dLead, 0.002) << "sound against the first picture";
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, LeadingSound, ::testing::Values("mp4", "flv"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

} // namespace
