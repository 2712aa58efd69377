// Whole-file recordings (MP4, MOV, Matroska), with and without B frames and at
// odd rates, converted into JQV by the file component and read back by our
// own parser (no other player reads JQV): every picture at the source's
// presentation time, in the JQV's millisecond steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "ConvertRun.h"
#include "WholeFileRun.h"
#include "common/TempDir.h"

namespace {

struct Row {
    const char* source; // file name in the media folder
    const char* rate;   // the pictures' rate
    const char* codec;  // x264 or x265
    int nBFrames;
    const char* container;
};

const Row kRows[] = {
    {"jqvwhole_h264_b2_25.mp4", "25", "x264", 2, "mp4"},
    {"jqvwhole_h264_b0_2997.mp4", "30000/1001", "x264", 0, "mp4"},
    {"jqvwhole_h264_b3_12_5.mov", "25/2", "x264", 3, "mov"},
    {"jqvwhole_h265_b4_24.mp4", "24", "x265", 4, "mp4"},
    {"jqvwhole_h264_b2_15.mkv", "15", "x264", 2, "matroska"},
};

std::vector<std::string> SourceArgs(const Row& row)
{
    std::vector<std::string> args = {
        "-f", "lavfi", "-i",       std::string("testsrc2=size=320x240:rate=") + row.rate,
        "-t", "4",     "-pix_fmt", "yuv420p"};
    const std::string b = std::to_string(row.nBFrames);
    if (std::string(row.codec) == "x265")
        args.insert(args.end(), {"-c:v", "libx265", "-preset", "veryfast", "-tag:v", "hvc1",
                                 "-x265-params", "bframes=" + b + ":keyint=25:log-level=error"});
    else
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-bf", b, "-g", "25"});
    args.insert(args.end(), {"-f", row.container});
    return args;
}

// The times in presentation order.
std::vector<double> Shown(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

class JqvWholeSources : public ::testing::TestWithParam<size_t> {};

TEST_P(JqvWholeSources, ReadBackAtTheSourcesTimes)
{
    const Row& row = kRows[GetParam()];
    const std::string src = KavroTest::makeMedia(row.source, SourceArgs(row));
    ASSERT_FALSE(src.empty());
    const std::vector<double> sourcePts =
        ConvTest::PacketTimes(KavroTest::examineFixture(src).probe, "v");
    ASSERT_GT(sourcePts.size(), 40u);
    EXPECT_EQ(row.nBFrames > 0, !std::is_sorted(sourcePts.begin(), sourcePts.end()))
        << "the source's pictures out of order";
    const std::vector<double> sourceShown = Shown(sourcePts);

    KavroTest::TempDir dir("jqvwhole");
    const std::string out = dir.file("out.jqv");
    const WholeFileRun::WholeRun run = WholeFileRun::ConvertWhole("jqv", src, out);
    ASSERT_TRUE(run.bOpened);
    ASSERT_TRUE(run.bStopped) << "error " << run.nError;
    EXPECT_EQ(0, run.nLeftOut);

    bool bAllStamped = false;
    const std::vector<double> read = WholeFileRun::ParsedPictureTimes(out, &bAllStamped);
    EXPECT_TRUE(bAllStamped);
    ASSERT_EQ(sourceShown.size(), read.size());
    // Stored in decode order: out of order exactly where the source's are.
    EXPECT_EQ(row.nBFrames > 0, !std::is_sorted(read.begin(), read.end()));
    const std::vector<double> shown = Shown(read);
    SCOPED_TRACE("expected " + ConvTest::TimesText(sourceShown) + "\ngot " +
                 ConvTest::TimesText(shown));
    for (size_t i = 0; i < shown.size(); ++i) {
        // The source's own times in whole milliseconds, each cut down on its
        // own (a stamp at 0, the format's "none", a millisecond later).
        EXPECT_NEAR(sourceShown[i], shown[i], 0.0015) << "picture " << i;
        if (i > 0)
            EXPECT_LT(shown[i - 1], shown[i]) << "picture " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, JqvWholeSources, ::testing::Range<size_t>(0, std::size(kRows)),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string name = kRows[info.param].source;
                             for (char& ch : name)
                                 if (ch == '.')
                                     ch = '_';
                             return name;
                         });

} // namespace
