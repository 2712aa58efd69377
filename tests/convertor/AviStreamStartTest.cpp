// AVI sources whose sound stream header states a start (dwStart): a writer's
// sound delay, or the reorder delay of B pictures that a writer puts there
// so that the sound meets the first picture shown. Every format keeps the
// tone where ffmpeg places it against the first picture of the source.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ConvertRun.h"
#include "common/TempDir.h"

namespace {

struct StartCase {
    const char* name;
    std::vector<std::string> video; // ffmpeg's video coding options
    bool bH264;                     // else MPEG-4, which FLV does not carry
    uint32_t nStart;                // the sound header's start, in samples of 1/8000 s
};

const StartCase kCases[] = {
    {"mpeg4_half_second", {"-c:v", "mpeg4", "-bf", "0"}, false, 4000},
    // Two B pictures at 25 a second: the first picture is shown 80 ms after
    // its chunk, and the sound starts there.
    {"h264_bframes_reorder_delay",
     {"-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-x264-params", "b-pyramid=normal"},
     true,
     640},
    // No start stated: the sound from the first chunk, as before.
    {"mpeg4_no_start", {"-c:v", "mpeg4", "-bf", "0"}, false, 0},
};

uint32_t ReadLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Pictures at 25 a second and 8 kHz PCM sound, silent up to a tone from
// 0.5 s; the sound stream header then states nStart.
std::string Source(const StartCase& c)
{
    std::vector<std::string> args = {
        "-f",       "lavfi",  "-i", "testsrc=size=160x120:rate=25:duration=2",
        "-f",       "lavfi",  "-i", ConvTest::ToneFromHalfSecond(8000),
        "-pix_fmt", "yuv420p"};
    args.insert(args.end(), c.video.begin(), c.video.end());
    args.insert(args.end(), {"-g", "25", "-c:a", "pcm_s16le", "-ac", "1", "-f", "avi"});
    const std::string made =
        KavroTest::makeMedia(std::string("avi_start_") + c.name + "_made.avi", args);
    if (made.empty())
        return made;
    std::vector<uint8_t> bytes = KavroTest::readFile(made);
    // dwStart of the "auds" stream header.
    for (size_t i = 0; i + 8 + 32 <= bytes.size(); ++i) {
        if (std::memcmp(&bytes[i], "strh", 4) != 0 || std::memcmp(&bytes[i + 8], "auds", 4) != 0)
            continue;
        if (ReadLE32(&bytes[i + 8 + 20]) != 1 || ReadLE32(&bytes[i + 8 + 24]) != 8000)
            return std::string(); // the start is counted in samples here
        for (int k = 0; k < 4; ++k)
            bytes[i + 8 + 28 + k] = uint8_t(c.nStart >> (8 * k));
        return KavroTest::writeMedia(std::string("avi_start_") + c.name + ".avi", bytes);
    }
    return std::string();
}

class AviStreamStart : public ::testing::TestWithParam<StartCase> {};

} // namespace

TEST_P(AviStreamStart, ToneKeepsItsPlaceAgainstThePictures)
{
    const StartCase& c = GetParam();
    const std::string source = Source(c);
    ASSERT_FALSE(source.empty());
    const ConvTest::Timing src = ConvTest::Measure(KavroTest::examineFixture(source));
    // ffmpeg honours the start: the tone half a second after the first
    // picture shown, later by the start less the pictures' own delay.
    const double dDelay = c.nStart == 640 ? 0.08 : 0.0;
    ASSERT_NEAR(src.dOnset, 0.5 + c.nStart / 8000.0 - dDelay, 0.01);
    KavroTest::TempDir dir("avistart");
    for (const ConvTest::Format& f : ConvTest::kFormats) {
        if (!c.bH264 && std::strcmp(f.name, "flv") == 0)
            continue;
        SCOPED_TRACE(f.name);
        const std::string out = dir.file(std::string("out.") + f.name);
        ASSERT_EQ(ConvTest::Convert(f, source, out), 0);
        const KavroTest::MediaReport report = KavroTest::examineMedia(out);
        EXPECT_EQ(report.errors, "");
        const ConvTest::Timing got = ConvTest::Measure(report);
        EXPECT_EQ(got.nPictures, src.nPictures);
        // Within half a picture time.
        EXPECT_NEAR(got.dOnset, src.dOnset, 0.02) << "the tone against the first picture";
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, AviStreamStart, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StartCase>& i) {
                             return std::string(i.param.name);
                         });
