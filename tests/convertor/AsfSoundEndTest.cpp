// ASF output whose sound outlasts its pictures: the file's play duration
// reaches the end of the sound, so that a reader which stops there (GStreamer)
// plays the sound whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConvertRun.h"
#include "common/GstCheck.h"
#include "common/TempDir.h"

namespace {

struct SoundEndRow {
    const char* name;
    std::vector<std::string> codecs; // ffmpeg's coding and container
    const char* ext;
    double dSound; // seconds ffmpeg decodes: AAC adds its priming and fills its last frame
};

// 25 pictures (1 s) and 1.5 s of sound, both from 0.
std::string SoundEndSource(const SoundEndRow& row)
{
    std::vector<std::string> args = {
        "-f",  "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=1",
        "-f",  "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=1.5",
        "-ac", "1"};
    args.insert(args.end(), row.codecs.begin(), row.codecs.end());
    return KavroTest::makeMedia(std::string("asf_sound_end_") + row.name + "." + row.ext, args);
}

const ConvTest::Format& Asf()
{
    for (const ConvTest::Format& f : ConvTest::kFormats)
        if (std::string(f.name) == "asf")
            return f;
    return ConvTest::kFormats[0];
}

class AsfSoundEnd : public ::testing::TestWithParam<SoundEndRow> {};

} // namespace

TEST_P(AsfSoundEnd, PlaysTheSoundThatOutlastsThePictures)
{
    ASSERT_TRUE(KavroTest::haveGstreamer()) << "GStreamer (gst-launch-1.0) is not installed";
    const std::string src = SoundEndSource(GetParam());
    ASSERT_FALSE(src.empty());
    KavroTest::TempDir dir("asfsoundend");
    const std::string out = dir.file("out.asf");
    ASSERT_EQ(0, ConvTest::Convert(Asf(), src, out));

    // ffmpeg: every picture and the sound whole.
    const KavroTest::MediaReport r = KavroTest::examineMedia(out);
    EXPECT_EQ(25u, ConvTest::FrameTimes(r.probe, "v").size());
    const KavroTest::ProbedStream* a = r.probe.first("audio");
    ASSERT_NE(a, nullptr);
    ASSERT_GT(a->nSampleRate, 0);
    const double dSound = double(r.sound.size()) / a->nSampleRate;
    EXPECT_NEAR(GetParam().dSound, dSound, 0.03);

    // GStreamer: the same pictures, and as much sound as ffmpeg decodes.
    const KavroTest::GstPlayback gst = KavroTest::gstPlay(out, true);
    EXPECT_TRUE(gst.bFinished) << gst.problems;
    EXPECT_EQ(25u, gst.video.size());
    EXPECT_NEAR(dSound, gst.dAudioSeconds, 0.05);
}

// PCM kept as it is, and AAC kept as it is.
INSTANTIATE_TEST_SUITE_P(
    Sources, AsfSoundEnd,
    ::testing::Values(
        SoundEndRow{"mpeg4_pcm", {"-c:v", "mpeg4", "-c:a", "pcm_s16le", "-f", "avi"}, "avi", 1.5},
        SoundEndRow{"h264_aac",
                    {"-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-pix_fmt", "yuv420p",
                     "-c:a", "aac", "-f", "mpegts"},
                    "ts",
                    13 * 0.128}),
    [](const ::testing::TestParamInfo<SoundEndRow>& info) { return std::string(info.param.name); });
