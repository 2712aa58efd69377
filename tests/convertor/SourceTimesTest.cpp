// Sources that store no times of their own (raw elementary streams, AVI),
// at the rate their headers state, with and without B pictures: each
// through the stream path into every format that takes its codec, read back
// by ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ConvTestSupport.h"
#include "ConvertRun.h"
#include "common/TempDir.h"

using ConvTest::Convert;
using ConvTest::Format;
using ConvTest::kFormats;

namespace {

struct Source {
    const char* name;
    std::string (*make)();
    double dPictureTime; // s, as the source's headers state it
};

std::vector<std::string> Pictures(const char* rate, const char* seconds,
                                  std::vector<std::string> codec)
{
    std::vector<std::string> args = {
        "-f", "lavfi", "-i",       std::string("testsrc2=size=160x120:rate=") + rate,
        "-t", seconds, "-pix_fmt", "yuv420p"};
    args.insert(args.end(), codec.begin(), codec.end());
    return args;
}

std::vector<std::string> X264(const char* format)
{
    return {"-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", "25", "-f", format};
}

std::string H264At2997()
{
    return KavroTest::makeMedia("rate_h264_30000_1001.h264",
                                Pictures("30000/1001", "3", X264("h264")));
}

std::string H264At12p5()
{
    return KavroTest::makeMedia("rate_h264_12_5.h264", Pictures("12.5", "4", X264("h264")));
}

std::string H264At7p5()
{
    return KavroTest::makeMedia("rate_h264_7_5.h264", Pictures("7.5", "6", X264("h264")));
}

// Without B pictures: AVI's readers place the last pictures of a reordered
// stream at no time.
std::string H265At12p5()
{
    return KavroTest::makeMedia("rate_h265_12_5.hevc",
                                Pictures("12.5", "4",
                                         {"-c:v", "libx265", "-x265-params",
                                          "bframes=0:keyint=25:log-level=error", "-f", "hevc"}));
}

std::string Mpeg2At2997()
{
    return KavroTest::makeMedia(
        "rate_mpeg2_30000_1001.m2v",
        Pictures("30000/1001", "3",
                 {"-c:v", "mpeg2video", "-bf", "2", "-g", "12", "-f", "mpeg2video"}));
}

std::string Mpeg4At7p5()
{
    return KavroTest::makeMedia(
        "rate_mpeg4_7_5.m4v",
        Pictures("7.5", "6", {"-c:v", "mpeg4", "-bf", "2", "-g", "12", "-f", "m4v"}));
}

// B pictures at 25 a second.
std::string Mpeg2BFrames()
{
    return KavroTest::makeMedia(
        "order_mpeg2_bframes.m2v",
        Pictures("25", "2", {"-c:v", "mpeg2video", "-bf", "2", "-g", "12", "-f", "mpeg2video"}));
}

std::string Mpeg4BFramesAvi()
{
    return KavroTest::makeMedia("order_mpeg4_bframes.avi",
                                Pictures("25", "2", {"-c:v", "mpeg4", "-bf", "2", "-g", "12"}));
}

std::string Mpeg4BFramesRaw()
{
    return KavroTest::makeMedia(
        "order_mpeg4_bframes.m4v",
        Pictures("25", "2", {"-c:v", "mpeg4", "-bf", "2", "-g", "12", "-f", "m4v"}));
}

// Pictures, in the order the decoder shows them, whose time is not above
// the one shown before.
int StepsBack(const std::vector<double>& times)
{
    int n = 0;
    for (size_t i = 1; i < times.size(); ++i)
        n += times[i] <= times[i - 1] ? 1 : 0;
    return n;
}

// How long nPictures pictures last by their decoded times: first to last
// known time, plus a picture time for the last and for each picture whose
// time the reader left unknown (AVI's last reordered pictures).
double Span(const std::vector<double>& times, int nPictures, double dPictureTime)
{
    if (times.empty())
        return 0;
    const auto range = std::minmax_element(times.begin(), times.end());
    const int nUnknown = std::max(nPictures - static_cast<int>(times.size()), 0);
    return *range.second - *range.first + dPictureTime * (1 + nUnknown);
}

// AVI's stated rate, dwRate / dwScale of the video stream header; 0 without one.
double AviStatedRate(const std::string& path)
{
    const std::vector<uint8_t> data = KavroTest::readFile(path);
    auto le32 = [&](size_t nAt) {
        return uint32_t(data[nAt]) | uint32_t(data[nAt + 1]) << 8 | uint32_t(data[nAt + 2]) << 16 |
               uint32_t(data[nAt + 3]) << 24;
    };
    // "strh", its size, then fccType "vids", handler, flags, priority and
    // language, initial frames, scale, rate.
    for (size_t i = 0; i + 40 <= data.size(); ++i) {
        if (std::memcmp(&data[i], "strh", 4) == 0 && std::memcmp(&data[i + 8], "vids", 4) == 0) {
            const uint32_t nScale = le32(i + 28), nRate = le32(i + 32);
            return nScale != 0 ? double(nRate) / nScale : 0;
        }
    }
    return 0;
}

class SourceTimes : public ::testing::TestWithParam<Source> {};

// Every picture comes out, shown after the one before it, the whole lasting
// the source's pictures at the rate the source states; no decoder complains.
TEST_P(SourceTimes, EveryPictureAtTheStatedRate)
{
    const Source& s = GetParam();
    const std::string src = s.make();
    ASSERT_FALSE(src.empty());
    const int nSource = ConvTest::CountPictures(KavroTest::examineFixture(src).probe);
    ASSERT_GT(nSource, 20);
    KavroTest::TempDir dir("sourcetimes");
    int nWritten = 0;
    for (const Format& f : kFormats) {
        SCOPED_TRACE(std::string(s.name) + " to " + f.name);
        const std::string out = dir.path() + "/" + s.name + "." + f.name;
        const int nResult = Convert(f, src, out);
        if (nResult == 16)
            continue; // the format does not take the codec
        EXPECT_EQ(0, nResult);
        ++nWritten;
        const KavroTest::MediaReport report = KavroTest::examineMedia(out);
        EXPECT_EQ("", report.errors);
        const int nPictures = ConvTest::CountPictures(report.probe);
        EXPECT_EQ(nSource, nPictures);
        const std::vector<double> times = ConvTest::FrameTimes(report.probe, "v");
        EXPECT_EQ(0, StepsBack(times));
        EXPECT_NEAR(nSource * s.dPictureTime, Span(times, nPictures, s.dPictureTime),
                    s.dPictureTime);
        if (std::strcmp(f.name, "avi") == 0)
            EXPECT_NEAR(1 / s.dPictureTime, AviStatedRate(out), 1e-6);
    }
    EXPECT_GE(nWritten, 2);
}

const Source kRateSources[] = {
    {"h264_30000_1001", &H264At2997, 1001.0 / 30000},
    {"h264_12_5", &H264At12p5, 1 / 12.5},
    {"h264_7_5", &H264At7p5, 1 / 7.5},
    {"h265_12_5", &H265At12p5, 1 / 12.5},
    {"mpeg2_30000_1001", &Mpeg2At2997, 1001.0 / 30000},
    {"mpeg4_7_5", &Mpeg4At7p5, 1 / 7.5},
};

const Source kBFrameSources[] = {
    {"mpeg2_raw", &Mpeg2BFrames, 0.04},
    {"mpeg4_avi", &Mpeg4BFramesAvi, 0.04},
    {"mpeg4_raw", &Mpeg4BFramesRaw, 0.04},
};

auto SourceName = [](const ::testing::TestParamInfo<Source>& info) {
    return std::string(info.param.name);
};

INSTANTIATE_TEST_SUITE_P(Rates, SourceTimes, ::testing::ValuesIn(kRateSources), SourceName);
INSTANTIATE_TEST_SUITE_P(BFrames, SourceTimes, ::testing::ValuesIn(kBFrameSources), SourceName);

// The checks above can fail: pictures in decode order step back, and
// pictures a step of 3103 ticks apart run long at 30000/1001.
TEST(SourceTimesCheck, ChecksSeeWrongTimes)
{
    EXPECT_EQ(2, StepsBack({0.0, 0.12, 0.04, 0.08, 0.24, 0.16}));
    std::vector<double> times;
    for (int i = 0; i < 100; ++i)
        times.push_back(i * 3103 / 90000.0);
    const double dPicture = 1001.0 / 30000;
    EXPECT_GT(std::fabs(Span(times, 100, dPicture) - 100 * dPicture), dPicture);
    times.resize(99); // one time unknown: still 100 pictures long
    for (double& t : times)
        t = t * 3003 / 3103;
    EXPECT_NEAR(100 * dPicture, Span(times, 100, dPicture), 1e-9);
}

} // namespace
