// Recordings with B frames through JQV and back: ffmpeg-made H.264 and H.265
// with sound (in TS, and H.264 in FLV) converted to JQV, which stores one
// millisecond stamp per picture in decode order, then to TS and MP4; ffprobe
// and ffmpeg read the result against the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "ConvertRun.h"
#include "common/TempDir.h"
#include "common/TestMedia.h"

using namespace ConvTest;

namespace {

const double kFrame = 0.04; // s, the sources' 25 pictures a second

// 10 s of pictures and a tone; codec and container arguments follow.
std::vector<std::string> Source(const std::vector<std::string>& more)
{
    std::vector<std::string> args = {
        "-f",   "lavfi", "-i",       "testsrc2=size=320x240:rate=25",
        "-f",   "lavfi", "-i",       "sine=frequency=440:sample_rate=48000",
        "-t",   "10",    "-pix_fmt", "yuv420p",
        "-c:a", "aac"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

const std::vector<std::string> kH264 = {"-c:v", "libx264", "-preset", "veryfast",
                                        "-bf",  "2",       "-g",      "25"};
const std::vector<std::string> kH265 = {"-c:v",         "libx265",
                                        "-preset",      "veryfast",
                                        "-x265-params", "bframes=4:keyint=25:log-level=error"};

using KavroTest::With;

const Format kTs = {"ts", SC_TYPE_TS, true};
const Format kMp4 = {"mp4", SC_TYPE_MP4, false};

struct Row {
    const char* source; // file name in the media folder
    std::vector<std::string> args;
    Format output;
};
// TS stamps are presentation times; an FLV tag's time is the decode time,
// which the JQV writer must not store for a picture.
const Row kRows[] = {
    {"jqv_bframes_h264.ts", With(kH264, {"-f", "mpegts"}), kTs},
    {"jqv_bframes_h264.ts", With(kH264, {"-f", "mpegts"}), kMp4},
    {"jqv_bframes_h265.ts", With(kH265, {"-f", "mpegts"}), kTs},
    {"jqv_bframes_h265.ts", With(kH265, {"-f", "mpegts"}), kMp4},
    {"jqv_bframes_h264.flv", With(kH264, {"-f", "flv"}), kTs},
};

// Presentation and decode times of the first picture stream's packets in
// file order.
struct PictureTimes {
    std::vector<double> pts, dts;
};
PictureTimes Pictures(const KavroTest::MediaProbe& probe)
{
    PictureTimes t;
    const KavroTest::ProbedStream* s = probe.first("video");
    for (const KavroTest::ProbedPacket& p : probe.packets) {
        if (!s || p.nStream != s->nIndex)
            continue;
        t.pts.push_back(p.dPts);
        t.dts.push_back(p.dDts);
    }
    return t;
}

// The times in presentation order, from the earliest.
std::vector<double> Shown(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    for (size_t i = v.size(); i-- > 0;)
        v[i] -= v[0];
    return v;
}

class JqvReadBack : public ::testing::TestWithParam<size_t> {};

// Every picture is shown at the source's time, decode times increase, the
// pictures last as long as the source's (not their decode order's sum of
// steps), and ffmpeg decodes the result without a word.
TEST_P(JqvReadBack, BFramesKeepTheirTimes)
{
    const Row& row = kRows[GetParam()];
    const Format& f = row.output;
    const std::string src = KavroTest::makeMedia(row.source, Source(row.args));
    ASSERT_FALSE(src.empty());
    const PictureTimes source = Pictures(KavroTest::examineFixture(src).probe);
    ASSERT_GT(source.pts.size(), 240u);
    const std::vector<double> sourceShown = Shown(source.pts);
    ASSERT_FALSE(std::is_sorted(source.pts.begin(), source.pts.end()))
        << "the source has no pictures out of order";

    KavroTest::TempDir dir("jqvreadback");
    const std::string jqv = dir.file("out.jqv");
    const Format kJqv = {"jqv", SC_TYPE_JQV_FILE, false};
    ASSERT_EQ(0, Convert(kJqv, src, jqv));
    const std::string out = dir.file(std::string("back.") + f.name);
    ASSERT_EQ(0, Convert(f, jqv, out));

    const KavroTest::MediaReport report = KavroTest::examineMedia(out);
    EXPECT_EQ("", report.errors);
    const PictureTimes t = Pictures(report.probe);
    ASSERT_EQ(source.pts.size(), t.pts.size());
    const std::vector<double> shown = Shown(t.pts);
    EXPECT_NEAR(sourceShown.back(), shown.back(), kFrame) << "span of the pictures";
    for (size_t i = 0; i < shown.size(); ++i)
        ASSERT_NEAR(sourceShown[i], shown[i], 0.0015) << "picture " << i;
    for (size_t i = 0; i < t.dts.size(); ++i) {
        ASSERT_FALSE(std::isnan(t.dts[i])) << "packet " << i;
        ASSERT_LE(t.dts[i], t.pts[i] + 1e-6) << "packet " << i;
        if (i > 0) {
            ASSERT_GT(t.dts[i], t.dts[i - 1]) << "packet " << i;
        }
    }
    // The sound ends with the pictures, as in the source.
    const Timing timing = Measure(report);
    EXPECT_NEAR(10.0, timing.dAudio, 0.1);
    EXPECT_NEAR(10.0, timing.dVideo, kFrame + 0.001);
}

INSTANTIATE_TEST_SUITE_P(BFrames, JqvReadBack, ::testing::Range<size_t>(0, std::size(kRows)),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string name = kRows[info.param].source;
                             for (char& ch : name)
                                 if (ch == '.')
                                     ch = '_';
                             return name + "_to_" + kRows[info.param].output.name;
                         });

} // namespace
