// Sound that starts before the first picture, and that the reader gives
// ahead of it (an FLV source stores its tags in time order), keeps its place
// and its length in the outputs that place sound by its stamps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConvTestSupport.h"
#include "ConvertRun.h"
#include "common/TempDir.h"

namespace {

using ConvTest::Format;

// H.264 pictures from 0.4 s, AAC sound from 0.
const std::vector<std::string> kLeadSource = {
    "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=20:duration=2", "-f", "lavfi", "-i",
    "sine=frequency=440:sample_rate=48000:duration=2.4", "-vf", "setpts=PTS+0.4/TB", "-c:v",
    "libx264", "-preset", "veryfast", "-bf", "0", "-g", "20", "-pix_fmt", "yuv420p", "-c:a", "aac",
    "-f", "flv"};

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

INSTANTIATE_TEST_SUITE_P(Outputs, LeadingSound, ::testing::Values("mp4", "flv"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

} // namespace
