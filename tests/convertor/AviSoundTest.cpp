// Sound into AVI. AAC taken from a source: every frame the source holds
// reaches the file, the last one too; sound that starts after the first
// picture's chunk (its decode time, B frames shown later) follows the
// writer's silence. MP3 made into AAC: its first sample sounds with its
// picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ConvertRun.h"
#include "common/TempDir.h"

namespace {

int AudioPackets(const std::string& path)
{
    const std::vector<std::string> lines =
        KavroTest::ffprobeLines(path, {"-count_packets", "-select_streams", "a:0", "-show_entries",
                                       "stream=nb_read_packets"});
    return lines.empty() ? -1 : atoi(lines[0].c_str());
}

// The audio packets after the leading ones of no more than 7 bytes: the
// silent frames the AVI writer puts before sound that starts late.
int AudioPacketsAfterSilence(const std::string& path)
{
    const std::vector<std::string> sizes =
        KavroTest::ffprobeLines(path, {"-select_streams", "a:0", "-show_entries", "packet=size"});
    size_t nSilent = 0;
    while (nSilent < sizes.size() && atoi(sizes[nSilent].c_str()) <= 7)
        ++nSilent;
    return int(sizes.size() - nSilent);
}

TEST(AviAacSource, KeepsEveryFrame)
{
    const std::vector<std::string> sources[] = {
        {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i",
         "sine=frequency=1000:sample_rate=44100:duration=2", "-c:v", "libx264", "-c:a", "aac", "-f",
         "mpegts"},
    };
    const char* names[] = {"avi_aac_h264.ts"};
    KavroTest::TempDir dir("aviaac");
    for (size_t i = 0; i < 1; ++i) {
        SCOPED_TRACE(names[i]);
        const std::string source = KavroTest::makeMedia(names[i], sources[i]);
        ASSERT_FALSE(source.empty());
        const std::string out = dir.file(std::string(names[i]) + ".avi");
        ASSERT_EQ(ConvTest::Convert(ConvTest::kFormats[5], source, out), 0);
        EXPECT_EQ(ConvTest::DecodeErrors(out), "");
        const int nSource = AudioPackets(source);
        EXPECT_GT(nSource, 0);
        EXPECT_EQ(AudioPacketsAfterSilence(out), nSource);
    }
}

} // namespace

namespace {

struct Mp3Case {
    const char* name;
    int nRate;
    bool bPictureGap; // the second and third pictures missing (empty chunks)
};

// H.264 pictures at 25 a second and MP3 sound, silent up to a tone from
// 0.5 s, both from 0.
std::string Mp3Source(const Mp3Case& c)
{
    const std::string tone = ConvTest::ToneFromHalfSecond(c.nRate);
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2",
                                     "-f", "lavfi", "-i", tone};
    if (c.bPictureGap)
        args.insert(args.end(),
                    {"-vf", "select=not(between(n\\,1\\,2))", "-fps_mode", "passthrough"});
    args.insert(args.end(), {"-c:v", "libx264", "-profile:v", "baseline", "-pix_fmt", "yuv420p",
                             "-c:a", "libmp3lame", "-ac", "1", "-b:a", "64k", "-f", "avi"});
    return KavroTest::makeMedia(std::string("avi_mp3_") + c.name + ".avi", args);
}

class AviMp3Sound : public ::testing::TestWithParam<Mp3Case> {};

} // namespace

// MPEG audio goes into AVI as AAC, and AVI times sound by its samples from
// the start: the pictures lead the encoder's frame of priming by whole
// picture times and silence makes up the rest, so the first sample sounds
// with its picture, as in the source, and the pictures keep their times.
TEST_P(AviMp3Sound, SoundsWithItsPicture)
{
    const Mp3Case& c = GetParam();
    const std::string source = Mp3Source(c);
    ASSERT_FALSE(source.empty());
    KavroTest::TempDir dir("avimp3");
    const std::string out = dir.file("out.avi");
    ASSERT_EQ(ConvTest::Convert(ConvTest::kFormats[5], source, out), 0);
    const ConvTest::Timing src = ConvTest::Measure(KavroTest::examineFixture(source));
    const KavroTest::MediaReport report = KavroTest::examineMedia(out);
    EXPECT_EQ(report.errors, "");
    const ConvTest::Timing got = ConvTest::Measure(report);
    ASSERT_EQ(got.codec, "aac");
    ASSERT_GT(src.dOnset, 0.4);
    EXPECT_NEAR(got.dOnset, src.dOnset, 0.003) << "the tone against the first picture";
    std::vector<double> srcPictures =
        ConvTest::FrameTimes(KavroTest::examineFixture(source).probe, "v");
    std::vector<double> pictures = ConvTest::FrameTimes(report.probe, "v");
    ASSERT_EQ(pictures.size(), srcPictures.size());
    for (size_t i = 1; i < pictures.size(); ++i)
        ASSERT_NEAR(pictures[i] - pictures[0], srcPictures[i] - srcPictures[0], 0.005)
            << "picture " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Rates, AviMp3Sound,
    ::testing::Values(Mp3Case{"16000", 16000, false}, Mp3Case{"22050", 22050, false},
                      Mp3Case{"24000", 24000, false}, Mp3Case{"48000", 48000, false},
                      Mp3Case{"16000_gap", 16000, true}),
    [](const ::testing::TestParamInfo<Mp3Case>& i) { return std::string("mp3_") + i.param.name; });
