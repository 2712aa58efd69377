// MPEG-2 program streams with LPCM sound in private stream 1, as DVD
// authoring writes them: the TS and PS outputs carry the sound (as AAC, like
// other PCM), every sample of it, in step with the pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "ConvertRun.h"
#include "common/TempDir.h"

namespace {

struct LpcmCase {
    const char* name;
    int nRate;
    int nChannels;
    const char* pszSampleFormat; // s16: 16-bit samples, s32: 24-bit
};

const LpcmCase kCases[] = {
    {"mono_16bit_48k", 48000, 1, "s16"},
    {"stereo_24bit_48k", 48000, 2, "s32"},
    {"stereo_16bit_96k", 96000, 2, "s16"},
};

// MPEG-2 pictures at 25 a second and LPCM sound, silent up to a tone from 0.5 s.
std::string Source(const LpcmCase& c)
{
    const std::string tone =
        ConvTest::ToneFromHalfSecond(c.nRate) + ":c=" + (c.nChannels == 1 ? "mono" : "stereo");
    return KavroTest::makeMedia(std::string("ps_lpcm_") + c.name + ".mpg",
                                {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=25:duration=2",
                                 "-f", "lavfi", "-i", tone, "-c:v", "mpeg2video", "-g", "12",
                                 "-c:a", "pcm_dvd", "-sample_fmt", c.pszSampleFormat, "-f", "vob"});
}

class DvdLpcmSound : public ::testing::TestWithParam<LpcmCase> {};

} // namespace

TEST_P(DvdLpcmSound, CarriedInStepIntoTsAndPs)
{
    const LpcmCase& c = GetParam();
    const std::string source = Source(c);
    ASSERT_FALSE(source.empty());
    const KavroTest::MediaReport src = KavroTest::examineFixture(source);
    const ConvTest::Timing srcTiming = ConvTest::Measure(src);
    ASSERT_NEAR(srcTiming.dOnset, 0.5, 0.01);
    ASSERT_NEAR(ConvTest::ToneHz(src), 440, 10);
    const int64_t nSourceSamples = ConvTest::AudioSamples(src.probe);
    ASSERT_GT(nSourceSamples, c.nRate);
    KavroTest::TempDir dir("dvdlpcm");
    for (const ConvTest::Format& f : {ConvTest::kFormats[0], ConvTest::kFormats[1]}) {
        SCOPED_TRACE(f.name);
        const std::string out = dir.file(std::string("out.") + f.name);
        ASSERT_EQ(ConvTest::Convert(f, source, out), 0);
        const KavroTest::MediaReport report = KavroTest::examineMedia(out);
        EXPECT_EQ(report.errors, "");
        const ConvTest::Timing got = ConvTest::Measure(report);
        ASSERT_EQ(got.codec, "aac") << "the sound is carried";
        EXPECT_EQ(got.nPictures, srcTiming.nPictures);
        EXPECT_NEAR(got.dOnset, srcTiming.dOnset, 0.02) << "the tone against the first picture";
        EXPECT_NEAR(ConvTest::ToneHz(report), 440, 10) << "the samples as the source holds them";
        // Every sample, give or take the encoder's last frame.
        EXPECT_NEAR(double(ConvTest::AudioSamples(report.probe)) * 48000 /
                        report.probe.first("audio")->nSampleRate,
                    double(nSourceSamples) * 48000 / c.nRate, 2048);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, DvdLpcmSound, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LpcmCase>& i) {
                             return std::string(i.param.name);
                         });
