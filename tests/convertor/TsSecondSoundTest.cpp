// Transport streams whose program carries two sound tracks (as ffmpeg writes
// two audio streams into one program): the sound of the recording is the
// first track, carried whole and in step with the pictures in every format;
// the other one is not mixed into it. Where the first track stops, the sound
// goes on from the second. A single track, and two programs with one track
// each, come out as before.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "ConvertRun.h"
#include "common/TempDir.h"

namespace {

struct TsSoundCase {
    const char* name;
    const char* pszFirst;              // the coding of the first sound track
    const char* pszSecond;             // of the second, nullptr for none
    bool bTwoPrograms;                 // the second track in a program of its own
    const char* pszFirstSeconds = "2"; // how long the first track sounds
    int nTailHz = 440;                 // the tone the sound ends with
};

const TsSoundCase kCases[] = {
    {"two_mp2", "mp2", "mp2", false},
    {"aac_then_mp2", "aac", "mp2", false},
    {"mp2_then_aac", "mp2", "aac", false},
    // Where nothing is left out: the output is the same as before.
    {"one_mp2", "mp2", nullptr, false},
    {"two_programs", "mp2", "mp2", true},
    // The first track stops at 1.2 s: the second one's sound from there on.
    {"first_stops", "mp2", "mp2", false, "1.2", 880},
};

// H.264 pictures, a first sound track silent up to a 440 Hz tone from 0.5 s
// and a second one with an 880 Hz tone from the start: mixed in or taken
// instead, the second shows in the pitch, the length and where the tone starts.
std::string Source(const TsSoundCase& c)
{
    const std::string first =
        "aevalsrc=if(gte(t\\,0.5)\\,0.5*sin(2*PI*440*t)\\,0):d=" + std::string(c.pszFirstSeconds) +
        ":s=48000:c=stereo";
    const std::string second = "aevalsrc=0.5*sin(2*PI*880*t):d=2:s=48000:c=stereo";
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=25:duration=2",
                                     "-f", "lavfi", "-i", first};
    if (c.pszSecond)
        args.insert(args.end(), {"-f", "lavfi", "-i", second});
    args.insert(args.end(), {"-map", "0", "-map", "1"});
    if (c.pszSecond)
        args.insert(args.end(), {"-map", "2"});
    args.insert(args.end(), {"-c:v", "libx264", "-g", "12", "-bf", "0", "-pix_fmt", "yuv420p",
                             "-c:a:0", c.pszFirst});
    if (c.pszSecond)
        args.insert(args.end(), {"-c:a:1", c.pszSecond});
    if (c.bTwoPrograms)
        args.insert(args.end(),
                    {"-program", "program_num=1:st=0:st=1", "-program", "program_num=2:st=2"});
    args.insert(args.end(), {"-f", "mpegts"});
    return KavroTest::makeMedia(std::string("ts_second_sound_") + c.name + ".ts", args);
}

// Streams of a type the file declares (ffprobe lists a program's streams again
// under the program).
int CountStreams(const KavroTest::MediaProbe& probe, const char* pszType)
{
    std::set<int> indexes;
    for (const KavroTest::ProbedStream& s : probe.streams)
        if (s.type == pszType)
            indexes.insert(s.nIndex);
    return static_cast<int>(indexes.size());
}

class TsSecondSound : public ::testing::TestWithParam<TsSoundCase> {};

} // namespace

TEST_P(TsSecondSound, FirstTrackIsTheSound)
{
    const TsSoundCase& c = GetParam();
    const std::string source = Source(c);
    ASSERT_FALSE(source.empty());
    // ffmpeg's first audio stream of the first program is the first track.
    const KavroTest::MediaReport src = KavroTest::examineFixture(source);
    ASSERT_EQ(CountStreams(src.probe, "audio"), c.pszSecond ? 2 : 1);
    const ConvTest::Timing srcTiming = ConvTest::Measure(src);
    ASSERT_NEAR(srcTiming.dOnset, 0.5, 0.01);
    ASSERT_NEAR(ConvTest::ToneHz(src), 440, 10);
    const bool bFirstWhole = std::string(c.pszFirstSeconds) == "2";
    if (bFirstWhole)
        ASSERT_NEAR(srcTiming.dAudio, 2.0, 0.1);
    // Sound from the first picture to the end, whichever track gives it.
    const double dSound = bFirstWhole ? srcTiming.dAudio : 2.0;
    KavroTest::TempDir dir("tssecondsound");
    for (const ConvTest::Format& f : ConvTest::kFormats) {
        SCOPED_TRACE(f.name);
        const std::string out = dir.file(std::string("out.") + f.name);
        ASSERT_EQ(ConvTest::Convert(f, source, out), 0);
        const KavroTest::MediaReport report = KavroTest::examineMedia(out);
        EXPECT_EQ(report.errors.substr(0, 400), "");
        // One sound stream declared, beside the pictures.
        EXPECT_EQ(CountStreams(report.probe, "audio"), 1);
        EXPECT_EQ(CountStreams(report.probe, "video"), 1);
        const ConvTest::Timing got = ConvTest::Measure(report);
        EXPECT_EQ(got.nPictures, srcTiming.nPictures);
        // Re-coded sound may carry its encoder's priming frame.
        EXPECT_NEAR(got.dAudio, dSound, 0.1) << "the first track whole, then the second";
        EXPECT_NEAR(got.dOnset, srcTiming.dOnset, 0.03) << "the tone against the first picture";
        EXPECT_NEAR(ConvTest::ToneHz(report), 440, 10) << "the first track's samples, nothing else";
        EXPECT_NEAR(ConvTest::TailToneHz(report), c.nTailHz, 10) << "the track the sound ends on";
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, TsSecondSound, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TsSoundCase>& i) {
                             return std::string(i.param.name);
                         });
