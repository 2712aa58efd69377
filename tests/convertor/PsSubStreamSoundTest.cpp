// DVD-style program streams whose sound is in a private stream 1 sub-stream
// no converter decodes (AC-3, DTS): the pictures are converted and the sound
// is reported left out for its coding, never dropped in silence. A recording
// whose sound is MPEG audio keeps it, whatever else private stream 1 holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ConvertRun.h"
#include "common/TempDir.h"

namespace {

using Kavro::StreamConvertor::CStreamConvManager;

struct SubStreamCase {
    const char* name;
    std::vector<std::string> audioArgs; // the sound streams and their codings
    int64_t nLeftOut;                   // what the conversion reports
    bool bSoundCarried;
};

const SubStreamCase kCases[] = {
    {"ac3", {"-map", "0", "-map", "1", "-c:a", "ac3"}, 6, false},
    {"dts", {"-map", "0", "-map", "1", "-c:a", "dca", "-strict", "-2"}, 6, false},
    // MPEG audio first: it is the recording's sound, the AC-3 beside it a
    // second stream, as a second MPEG audio stream would be.
    {"mp2_then_ac3",
     {"-map", "0", "-map", "1", "-map", "2", "-c:a:0", "mp2", "-c:a:1", "ac3"},
     0,
     true},
    // AC-3 first in the file: MPEG audio that comes after it is still the
    // sound, and it is carried whole.
    {"ac3_then_mp2",
     {"-map", "0", "-map", "1", "-map", "2", "-c:a:0", "ac3", "-c:a:1", "mp2"},
     0,
     true},
};

std::string Source(const SubStreamCase& c)
{
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=25:duration=2",
                                     "-f", "lavfi", "-i", "sine=f=440:d=2:r=48000",
                                     "-f", "lavfi", "-i", "sine=f=880:d=2:r=48000"};
    args.insert(args.end(), c.audioArgs.begin(), c.audioArgs.end());
    for (const char* a : {"-c:v", "mpeg2video", "-g", "12", "-f", "vob"})
        args.push_back(a);
    return KavroTest::makeMedia(std::string("ps_substream_") + c.name + ".vob", args);
}

// The first sound packet's time less the first picture's, in seconds.
double SoundLead(const KavroTest::MediaProbe& probe)
{
    const std::vector<double> video = ConvTest::PacketTimes(probe, "v");
    const std::vector<double> audio = ConvTest::PacketTimes(probe, "a");
    if (video.empty() || audio.empty())
        return 1e9;
    return audio[0] - *std::min_element(video.begin(), video.end());
}

class PsSubStreamSound : public ::testing::TestWithParam<SubStreamCase> {};

} // namespace

TEST_P(PsSubStreamSound, LeftOutSoundIsReported)
{
    const SubStreamCase& c = GetParam();
    const std::string source = Source(c);
    ASSERT_FALSE(source.empty());
    const int nSourcePictures = ConvTest::CountPictures(source);
    ASSERT_GT(nSourcePictures, 0);
    // Where the sound starts against the first picture (every sound stream
    // of the source starts together).
    const double dSourceLead = SoundLead(KavroTest::probeMedia(source));
    KavroTest::TempDir dir("pssubstream");
    // The formats that carry MPEG-2 pictures.
    for (const ConvTest::Format& f : {ConvTest::kFormats[0], ConvTest::kFormats[1]}) {
        SCOPED_TRACE(f.name);
        const std::string out = dir.file(std::string("out.") + f.name);
        int nLeftOut = -1;
        ASSERT_EQ(ConvTest::Convert(f, source, out,
                                    [&](int h) {
                                        nLeftOut = CStreamConvManager::Instance().GetProperty(
                                            h, "leftout");
                                    }),
                  0);
        EXPECT_EQ(nLeftOut, c.nLeftOut);
        const KavroTest::MediaReport report = KavroTest::examineMedia(out);
        EXPECT_EQ(report.errors, "");
        EXPECT_EQ(ConvTest::CountPictures(report.probe), nSourcePictures);
        const KavroTest::ProbedStream* a = report.probe.first("audio");
        if (!c.bSoundCarried) {
            EXPECT_EQ(a, nullptr) << "no sound stream for sound that was left out";
        } else {
            ASSERT_NE(a, nullptr);
            // The first stream's 2 s, give or take the encoder's last frame.
            EXPECT_NEAR(double(ConvTest::AudioSamples(report.probe)) / a->nSampleRate, 2.0, 0.05);
            EXPECT_NEAR(SoundLead(report.probe), dSourceLead, 0.03);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, PsSubStreamSound, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SubStreamCase>& i) {
                             return std::string(i.param.name);
                         });
