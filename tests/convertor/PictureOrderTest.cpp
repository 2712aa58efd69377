// Presentation times of B pictures from sources that store none (AVI, raw
// H.264 and H.265) or store them on some pictures only (a program stream):
// each source through the stream path into MP4, TS and PS, read back by
// ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConvTestSupport.h"
#include "ConvertRun.h"
#include "common/TempDir.h"

using ConvTest::Convert;
using ConvTest::Format;
using ConvTest::kFormats;

namespace {

std::vector<std::string> Pictures(std::vector<std::string> codec)
{
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25",
                                     "-t", "3",     "-pix_fmt", "yuv420p"};
    args.insert(args.end(), codec.begin(), codec.end());
    return args;
}

struct Source {
    const char* name;
    std::string (*make)();
};

// x264's pyramid of three B pictures, an IDR every second.
std::string AviH264()
{
    return KavroTest::makeMedia(
        "order_h264_bframes.avi",
        Pictures({"-c:v", "libx264", "-preset", "veryfast", "-bf", "3", "-g", "25"}));
}

std::string RawH264()
{
    return KavroTest::makeMedia(
        "order_h264_bframes.h264",
        Pictures({"-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", "25", "-f", "h264"}));
}

// x265's defaults (B pictures, open GOPs): a CRA with leading pictures
// every 30 pictures.
std::string RawH265()
{
    return KavroTest::makeMedia("order_h265_bframes.hevc",
                                Pictures({"-c:v", "libx265", "-x265-params",
                                          "keyint=30:log-level=error", "-f", "hevc"}));
}

// H.264 in an MPEG-1 system stream with stamps on some pictures only.
std::string PartlyStamped()
{
    // A copy in the media folder: the probe caches its findings beside the file.
    return KavroTest::writeMedia(
        "ps_mpeg1_h264_bframes.mpg",
        KavroTest::readFile(std::string(KAVRO_SOURCE_DIR) +
                            "/tests/convertor/data/ps_mpeg1_h264_bframes.mpg"));
}

const Source kSources[] = {{"avi_h264", &AviH264},
                           {"raw_h264", &RawH264},
                           {"raw_h265", &RawH265},
                           {"ps_partly_stamped", &PartlyStamped}};

// The stream formats and MP4.
const Format kOutputs[] = {kFormats[0], kFormats[1], kFormats[2]};

// Pictures, in the order the decoder shows them, whose time is not above
// the one shown before.
int StepsBack(const std::vector<double>& times)
{
    int n = 0;
    for (size_t i = 1; i < times.size(); ++i)
        n += times[i] <= times[i - 1] ? 1 : 0;
    return n;
}

class PictureOrderTimes : public ::testing::TestWithParam<Source> {};

// Every picture is shown after the one before it, none is lost, and no
// decoder complains.
TEST_P(PictureOrderTimes, PicturesRiseInDisplayOrder)
{
    const Source& s = GetParam();
    const std::string src = s.make();
    ASSERT_FALSE(src.empty());
    const int nSource = ConvTest::CountPictures(KavroTest::examineFixture(src).probe);
    ASSERT_GT(nSource, 20);
    KavroTest::TempDir dir("pictureorder");
    for (const Format& f : kOutputs) {
        SCOPED_TRACE(std::string(s.name) + " to " + f.name);
        const std::string out = dir.path() + "/" + s.name + "." + f.name;
        EXPECT_EQ(0, Convert(f, src, out));
        const KavroTest::MediaReport report = KavroTest::examineMedia(out);
        EXPECT_EQ("", report.errors);
        const std::vector<double> times = ConvTest::FrameTimes(report.probe, "v");
        EXPECT_EQ(nSource, ConvTest::CountPictures(report.probe));
        EXPECT_EQ(nSource, static_cast<int>(times.size()));
        EXPECT_EQ(0, StepsBack(times));
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, PictureOrderTimes, ::testing::ValuesIn(kSources),
                         [](const ::testing::TestParamInfo<Source>& info) {
                             return std::string(info.param.name);
                         });

// The check above can fail: pictures in decode order step back.
TEST(PictureOrderTimesCheck, DecodeOrderStepsBack)
{
    EXPECT_EQ(2, StepsBack({0.0, 0.12, 0.04, 0.08, 0.24, 0.16}));
}

} // namespace
