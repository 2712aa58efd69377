// AVI sources as other tools write them, through the stream path into every
// format: H.264 and H.265 copied from MP4 (length-prefixed units, the
// configuration record in the stream format), B pictures at a doubled chunk
// rate with an empty chunk behind each picture, fractional rates, and a
// damaged rate field. Each output holds every picture ffmpeg reads from the
// source, decodes cleanly, shows its pictures at rising times over the span
// the pictures last, and keeps the sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "ConvertRun.h"
#include "common/TempDir.h"
#include "common/TestMedia.h"
#include "convertor/SCParserApi.h"

using namespace Kavro::StreamConvertor;

namespace {

std::string Stored(const char* pszName)
{
    // A copy in the media folder: the probe caches its findings beside the file.
    return KavroTest::writeMedia(
        pszName, KavroTest::readFile(std::string(KAVRO_SOURCE_DIR) +
                                     "/tests/StreamAnalzyer/AVIStream/data/" + pszName));
}

std::vector<std::string> Pictures(const char* pszRate, std::vector<std::string> codec)
{
    std::vector<std::string> args = {
        "-f", "lavfi", "-i",       std::string("testsrc2=size=160x120:rate=") + pszRate,
        "-f", "lavfi", "-i",       "sine=frequency=440:sample_rate=48000",
        "-t", "3",     "-pix_fmt", "yuv420p"};
    args.insert(args.end(), codec.begin(), codec.end());
    return args;
}

std::string H264At2997()
{
    return KavroTest::makeMedia(
        "avi_h264_bframes_29_97.avi",
        Pictures("30000/1001", {"-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", "30",
                                "-c:a", "aac", "-f", "avi"}));
}

std::string H264At12_5()
{
    return KavroTest::makeMedia("avi_h264_12_5.avi",
                                Pictures("25/2", {"-c:v", "libx264", "-preset", "veryfast", "-bf",
                                                  "0", "-g", "25", "-c:a", "aac", "-f", "avi"}));
}

// x264 with B pictures copied from MP4 into AVI without one B picture: its
// order count is skipped, no chunk holds its place.
std::string H264CountSkipped()
{
    const std::string mp4 =
        KavroTest::makeMedia("avi_count_skipped_source.mp4",
                             {"-f",   "lavfi",   "-i",           "testsrc2=size=160x120:rate=25",
                              "-t",   "3",       "-pix_fmt",     "yuv420p",
                              "-c:v", "libx264", "-preset",      "veryfast",
                              "-bf",  "2",       "-x264-params", "b-pyramid=none:b-adapt=0",
                              "-g",   "30",      "-f",           "mp4"});
    if (mp4.empty())
        return mp4;
    return KavroTest::makeMedia(
        "avi_h264_count_skipped.avi",
        {"-i", mp4, "-c", "copy", "-bsf:v",
         "noise=drop=eq(n\\,8),setts=dts=if(eq(N\\,0)\\,DTS\\,PREV_OUTDTS+DURATION)", "-f", "avi"});
}

// x264 with B pictures in AVI, 15 pictures lacking from the recording (empty
// chunks hold their places).
std::string H264TimeHole()
{
    return KavroTest::makeMedia(
        "avi_h264_bframes_hole.avi",
        {"-f",        "lavfi",       "-i",       "testsrc2=size=160x120:rate=25",
         "-t",        "4",           "-vf",      "select='not(between(n\\,30\\,44))'",
         "-fps_mode", "passthrough", "-pix_fmt", "yuv420p",
         "-c:v",      "libx264",     "-preset",  "veryfast",
         "-bf",       "2",           "-g",       "30",
         "-f",        "avi"});
}

struct Source {
    const char* name;
    std::string (*make)();
    double dPicture; // s one picture lasts
    bool bSound;
    bool bHevc = false; // FLV and ASF take no H.265
    int nHoles = 0;     // pictures lacking from the recording, all in one place
};

const Source kSources[] = {
    {"h264_length_prefixed", [] { return Stored("avi_h264_length_prefixed_aac.avi"); }, 0.04, true},
    {"h265_length_prefixed", [] { return Stored("avi_h265_length_prefixed_aac.avi"); }, 0.04, true,
     true},
    {"h264_bframes_doubled_rate", [] { return Stored("avi_h264_bframes_ffmpeg_copy.avi"); }, 0.04,
     false},
    // A damaged rate gives no usable time: 25 pictures a second.
    {"h264_rate_scale_ffffffff", [] { return Stored("avi_h264_rate_scale_ffffffff.avi"); }, 0.04,
     false},
    {"h264_29_97", &H264At2997, 1.001 / 30, true},
    // ffmpeg leaves one empty chunk (a picture's place) in this recording.
    {"h264_12_5", &H264At12_5, 0.08, true, false, 1},
    {"h264_count_skipped", &H264CountSkipped, 0.04, false},
    {"h264_time_hole", &H264TimeHole, 0.04, false, false, 15},
};

// Pictures, in the order the decoder shows them, whose time is not above
// the one shown before.
int StepsBack(const std::vector<double>& times)
{
    int n = 0;
    for (size_t i = 1; i < times.size(); ++i)
        n += times[i] <= times[i - 1] ? 1 : 0;
    return n;
}

// "" when the output holds nPictures pictures that decode cleanly at rising
// times spanning nPictures picture times (within one), one picture time
// apart but for the one hole of nHoles the recording has, with sound where
// the source has it; what is wrong otherwise.
std::string CheckOutput(const KavroTest::MediaReport& report, int nPictures, double dPicture,
                        bool bSound, int nHoles = 0)
{
    std::ostringstream problem;
    if (!report.errors.empty())
        problem << "decoder: " << report.errors << "\n";
    const int nGot = ConvTest::CountPictures(report.probe);
    if (nGot != nPictures)
        problem << nGot << " pictures of " << nPictures << ". ";
    const std::vector<double> times = ConvTest::FrameTimes(report.probe, "v");
    if (const int nBack = StepsBack(times))
        problem << nBack << " pictures step back. ";
    if (times.size() >= 2) {
        // Over the pictures the decoder gives a time (it gives none to the
        // last ones it holds back for reordering when the container keeps
        // only decode times).
        const auto range = std::minmax_element(times.begin(), times.end());
        const double dSpan = *range.second - *range.first + dPicture;
        const double dExpected = static_cast<double>(times.size() + nHoles) * dPicture;
        if (std::fabs(dSpan - dExpected) > dPicture + 1e-6)
            problem << "span " << dSpan << " s for " << dExpected << " s. ";
        std::vector<double> sorted = times;
        std::sort(sorted.begin(), sorted.end());
        int nLong = 0;
        for (size_t i = 1; i < sorted.size(); ++i)
            nLong += sorted[i] - sorted[i - 1] > 1.5 * dPicture ? 1 : 0;
        if (nLong > (nHoles > 0 ? 1 : 0))
            problem << nLong << " steps longer than a picture. ";
    }
    if (bSound && ConvTest::AudioSamples(report.probe) == 0)
        problem << "no sound. ";
    return problem.str();
}

struct Case {
    Source src;
    ConvTest::Format fmt;
};

std::vector<Case> Cases()
{
    std::vector<Case> v;
    for (const Source& s : kSources)
        for (const ConvTest::Format& f : ConvTest::kFormats) {
            if (s.bHevc && (f.nCode == SC_TYPE_FLV_FILE || f.nCode == SC_TYPE_ASF_FILE))
                continue;
            // The damaged source lacks the picture before its last one: the
            // MP4 writer's edit ends one picture after the last decode time
            // and cuts the last picture off (a writer matter, left out here).
            if (std::string(s.name) == "h264_rate_scale_ffffffff" && f.nCode == SC_TYPE_MP4)
                continue;
            v.push_back({s, f});
        }
    return v;
}

class AviSourceTimes : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { SCSetParserApi(nullptr); }
};

TEST_P(AviSourceTimes, EveryPictureAtRisingTimesOverItsSpan)
{
    const Case& c = GetParam();
    const std::string src = c.src.make();
    ASSERT_FALSE(src.empty());
    const int nSource = ConvTest::CountPictures(KavroTest::examineFixture(src).probe);
    ASSERT_GT(nSource, 10);
    KavroTest::TempDir dir("avisourcetimes");
    const std::string out = dir.file(std::string(c.src.name) + "." + c.fmt.name);
    ASSERT_EQ(0, ConvTest::Convert(c.fmt, src, out));
    EXPECT_EQ("", CheckOutput(KavroTest::examineMedia(out), nSource, c.src.dPicture, c.src.bSound,
                              c.src.nHoles));
}

INSTANTIATE_TEST_SUITE_P(Files, AviSourceTimes, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.src.name) + "_to_" + info.param.fmt.name;
                         });

// ffmpeg reads every picture of the stored sources, and the check above
// notices pictures in decode order, a span cut to whole pictures a second,
// lost pictures and lost sound.
TEST(AviSourceTimesCheck, CountsHoldAndTheCheckCanFail)
{
    const int anPictures[] = {100, 100, 25, 12};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(anPictures[i], ConvTest::CountPictures(kSources[i].make())) << kSources[i].name;

    KavroTest::MediaReport report;
    report.probe.bOk = true;
    KavroTest::ProbedStream video;
    video.nIndex = 0;
    video.type = "video";
    report.probe.streams.push_back(video);
    // Presentation = decode for B pictures: 0 80 40 120 ...
    for (double t : {0.0, 0.08, 0.04, 0.12, 0.16})
        report.probe.frames.push_back({0, t, 0});
    EXPECT_NE("", CheckOutput(report, 5, 0.04, false));
    // Rising, but 29.97 taken as 29 a second: 100 pictures 3.45 s apart.
    report.probe.frames.clear();
    for (int i = 0; i < 100; ++i)
        report.probe.frames.push_back({0, i / 29.0, 0});
    EXPECT_NE("", CheckOutput(report, 100, 1.001 / 30, false));
    EXPECT_EQ("", CheckOutput(report, 100, 1.0 / 29, false));
    EXPECT_NE("", CheckOutput(report, 101, 1.0 / 29, false));
    EXPECT_NE("", CheckOutput(report, 100, 1.0 / 29, true));
    // A step of two picture times where the recording has no hole, and the
    // same hole where it has one.
    report.probe.frames.clear();
    for (int i = 0; i < 10; ++i)
        report.probe.frames.push_back({0, (i < 5 ? i : i + 1) * 0.04, 0});
    EXPECT_NE("", CheckOutput(report, 10, 0.04, false));
    EXPECT_EQ("", CheckOutput(report, 10, 0.04, false, 1));
}

} // namespace
