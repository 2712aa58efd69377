// Program streams with two sound streams, as DVD authoring writes them (two
// MPEG audio ids, or LPCM in private stream 1 beside MPEG audio): the sound of
// the recording is the first stream in the file, carried whole and in step
// with the pictures; the other one is not mixed into it. A first stream of a
// packet or two is no sound beside one that streams on, and where the first
// stream stops, the sound goes on from the other.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "ConvertRun.h"
#include "common/TempDir.h"

namespace {

struct SecondSoundCase {
    const char* name;
    const char* pszFirst;              // the coding of the first sound stream in the file
    const char* pszSecond;             // and of the one behind it
    int nFirstPes;                     // the stream id of the file's first sound packet
    const char* pszFirstSeconds = "2"; // how long the first stream sounds
    // The output's sound: where the tone starts against the first picture,
    // its pitch there and where the sound ends.
    double dOnset = 0.5;
    int nHeadHz = 440;
    int nTailHz = 440;
};

const SecondSoundCase kCases[] = {
    {"two_mp2", "mp2", "mp2", 0xC0},
    {"lpcm_then_mp2", "pcm_dvd", "mp2", 0xBD},
    // The opposite order: MPEG audio is the sound, the LPCM beside it stays out.
    {"mp2_then_lpcm", "mp2", "pcm_dvd", 0xC0},
    // A stray first stream: the second one is the sound from its start.
    {"stray_mp2_then_mp2", "mp2", "mp2", 0xC0, "0.03", 0, 880, 880},
    {"stray_lpcm_then_mp2", "pcm_dvd", "mp2", 0xBD, "0.03", 0, 880, 880},
    // The first stream stops at 1.2 s: the second one's sound from there on.
    {"mp2_stops_then_mp2", "mp2", "mp2", 0xC0, "1.2", 0.5, 440, 880},
};

// MPEG-2 pictures, a first sound stream silent up to a 440 Hz tone from
// 0.5 s and a second one with an 880 Hz tone from the start: mixed in or
// taken instead, the second shows in the pitch and in where the tone starts.
std::string Source(const SecondSoundCase& c)
{
    const std::string first =
        "aevalsrc=if(gte(t\\,0.5)\\,0.5*sin(2*PI*440*t)\\,0):d=" + std::string(c.pszFirstSeconds) +
        ":s=48000:c=stereo";
    const std::string second = "aevalsrc=0.5*sin(2*PI*880*t):d=2:s=48000:c=stereo";
    return KavroTest::makeMedia(
        std::string("ps_second_sound_") + c.name + ".vob",
        {"-f",     "lavfi",     "-i",     "testsrc=size=176x144:rate=25:duration=2",
         "-f",     "lavfi",     "-i",     first,
         "-f",     "lavfi",     "-i",     second,
         "-map",   "0",         "-map",   "1",
         "-map",   "2",         "-c:v",   "mpeg2video",
         "-g",     "12",        "-c:a:0", c.pszFirst,
         "-c:a:1", c.pszSecond, "-f",     "vob"});
}

// The stream id of the first sound packet in the file (private stream 1
// for LPCM), 0 when there is none.
int FirstSoundPes(const std::vector<uint8_t>& d)
{
    for (size_t i = 0; i + 4 <= d.size(); ++i) {
        if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1)
            continue;
        const int id = d[i + 3];
        if (id == 0xBD || (id >= 0xC0 && id <= 0xDF))
            return id;
    }
    return 0;
}

class PsSecondSound : public ::testing::TestWithParam<SecondSoundCase> {};

} // namespace

TEST_P(PsSecondSound, FirstStreamIsTheSound)
{
    using Kavro::StreamConvertor::CStreamConvManager;
    const SecondSoundCase& c = GetParam();
    const std::string source = Source(c);
    ASSERT_FALSE(source.empty());
    ASSERT_EQ(FirstSoundPes(KavroTest::readFile(source)), c.nFirstPes);
    // ffmpeg lists the streams of a program stream as they come: its first
    // sound stream is the file's first.
    const KavroTest::MediaReport src = KavroTest::examineFixture(source);
    const ConvTest::Timing srcTiming = ConvTest::Measure(src);
    const bool bFirstWhole = std::string(c.pszFirstSeconds) == "2";
    if (bFirstWhole) {
        ASSERT_NEAR(srcTiming.dOnset, 0.5, 0.01);
        ASSERT_NEAR(ConvTest::ToneHz(src), 440, 10);
        ASSERT_NEAR(srcTiming.dAudio, 2.0, 0.05);
    }
    KavroTest::TempDir dir("pssecondsound");
    for (const ConvTest::Format& f : {ConvTest::kFormats[0], ConvTest::kFormats[1]}) {
        SCOPED_TRACE(f.name);
        const std::string out = dir.file(std::string("out.") + f.name);
        CStreamConvManager& m = CStreamConvManager::Instance();
        FILE* pStream = fopen(out.c_str(), "wb");
        ASSERT_NE(pStream, nullptr);
        int h = 0;
        ASSERT_EQ(m.CreateStreamHandleNoSource(f.nCode, &ConvTest::OnStream, pStream, &h), 0);
        EXPECT_EQ(ConvTest::Pump(h, source), 0);
        EXPECT_EQ(m.Flush(h), 0);
        // The recording's sound reached the output: nothing of a kind left out.
        EXPECT_EQ(m.GetProperty(h, "leftout"), 0);
        m.Destroy(h);
        fclose(pStream);
        const KavroTest::MediaReport report = KavroTest::examineMedia(out);
        EXPECT_EQ(report.errors.substr(0, 400), "");
        const ConvTest::Timing got = ConvTest::Measure(report);
        EXPECT_EQ(got.nPictures, srcTiming.nPictures);
        // Sound from the first picture to the end, whichever stream gives it.
        EXPECT_NEAR(got.dAudio, bFirstWhole ? srcTiming.dAudio : 2.0, 0.05)
            << "the first stream whole";
        EXPECT_NEAR(got.dOnset, c.dOnset, 0.03) << "the tone against the first picture";
        EXPECT_NEAR(ConvTest::ToneHz(report), c.nHeadHz, 10)
            << "the first stream's samples, nothing else";
        EXPECT_NEAR(ConvTest::TailToneHz(report), c.nTailHz, 10) << "the stream the sound ends on";
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, PsSecondSound, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SecondSoundCase>& i) {
                             return std::string(i.param.name);
                         });
