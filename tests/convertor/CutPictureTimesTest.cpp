// MPEG-2 in a transport stream written ten pictures to a PES, only the first
// of each stamped, while the sequence header states 25 pictures a second and
// the stamps run at 30 (or agree with the header): each picture in every
// output at the time it has when each picture is stamped, and the tone with
// the flash, in ffmpeg and in GStreamer.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ConvTestSupport.h"
#include "ConvertRun.h"
#include "TsReshape.h"
#include "common/GstCheck.h"
#include "common/TempDir.h"

using ConvTest::Convert;
using ConvTest::Format;
using ConvTest::kFormats;

namespace {

const double kPicture = 1.0 / 30;

// 30 pictures a second, white from 3 s on as a 1 kHz tone starts; each
// picture in a PES of its own with its stamps.
std::string Source()
{
    return KavroTest::makeMedia(
        "cut_mpeg2_30_flash_at_3s.ts",
        {"-f", "lavfi", "-i",
         "testsrc2=size=160x120:rate=30:duration=4,drawbox=c=white:t=fill:enable='gte(t,3)'",
         "-f", "lavfi", "-i", "aevalsrc=if(gte(t\\,3)\\,0.5*sin(2*PI*1000*t)\\,0):d=4:s=48000",
         "-c:v", "mpeg2video", "-b:v", "300k", "-bf", "0", "-g", "12", "-c:a", "mp2", "-f",
         "mpegts"});
}

struct Row {
    const char* name;
    int nRateCode; // the sequence headers' frame_rate_code: 3 is 25, 5 is 30
};

const Row kRows[] = {{"stated_25", 3}, {"stated_as_stamped", 5}};

using ConvTest::FromFirst;

// The largest distance of a picture from where the reference shows it, in
// the order both show them (the number of pictures must agree).
double Farthest(const std::vector<double>& got, const std::vector<double>& want)
{
    if (got.size() != want.size())
        return 1e9;
    double d = 0;
    for (size_t i = 0; i < got.size(); ++i)
        d = std::max(d, std::fabs(got[i] - want[i]));
    return d;
}

class CutPictureTimes : public ::testing::TestWithParam<Row> {};

TEST_P(CutPictureTimes, EveryPictureAtItsStampedTimeWithTheTone)
{
    const Row& row = GetParam();
    const std::string made = Source();
    ASSERT_FALSE(made.empty());
    const std::string src = KavroTest::writeMedia(
        std::string("cut_mpeg2_ten_a_pes_") + row.name + ".ts",
        TsReshape::Written(TsReshape::PicturesPerPes(
            TsReshape::Read(KavroTest::readFile(made)), 10, false, row.nRateCode)));
    // The pictures as stamped one to a PES: the truth.
    const KavroTest::MediaReport truth = KavroTest::examineFixture(made);
    const std::vector<double> want = FromFirst(ConvTest::FrameTimes(truth.probe, "v"));
    ASSERT_GT(want.size(), 100u);
    KavroTest::TempDir dir("cutpictures");
    const ConvTest::FlashAndTone in =
        ConvTest::FindFlashAndTone(truth, ConvTest::PictureLuma(made, dir.file("in.gray")));
    ASSERT_GE(in.dFlash, 0);
    ASSERT_GE(in.dTone, 0);
    const double dFrame = 1152.0 / 48000;
    int nWritten = 0;
    for (const Format& f : kFormats) {
        SCOPED_TRACE(std::string(row.name) + " to " + f.name);
        const std::string out = dir.file(std::string("out.") + f.name);
        const int nResult = Convert(f, src, out);
        if (nResult == 16)
            continue; // the format does not take MPEG-2
        ASSERT_EQ(0, nResult);
        ++nWritten;
        const KavroTest::MediaReport report = KavroTest::examineMedia(out);
        EXPECT_EQ("", report.errors);
        EXPECT_LE(Farthest(FromFirst(ConvTest::FrameTimes(report.probe, "v")), want),
                  kPicture / 2)
            << "ffmpeg";
        const ConvTest::FlashAndTone got =
            ConvTest::FindFlashAndTone(report, ConvTest::PictureLuma(out, dir.file("out.gray")));
        ASSERT_GE(got.dFlash, 0);
        ASSERT_GE(got.dTone, 0);
        EXPECT_NEAR(in.dTone - in.dFlash, got.dTone - got.dFlash, dFrame + 0.001) << "ffmpeg";

        const KavroTest::GstContent gst = KavroTest::gstPlayContent(out, dir.path());
        EXPECT_TRUE(gst.bFinished) << gst.problems;
        EXPECT_LE(Farthest(FromFirst(gst.video), want), kPicture / 2) << "GStreamer";
        const double dFlash = gst.firstPictureAbove(128), dTone = gst.firstSoundAbove(4000);
        ASSERT_GE(dFlash, 0);
        ASSERT_GE(dTone, 0);
        EXPECT_NEAR(in.dTone - in.dFlash, dTone - dFlash, dFrame + 0.001) << "GStreamer";
    }
    EXPECT_GE(nWritten, 2);
}

INSTANTIATE_TEST_SUITE_P(Rows, CutPictureTimes, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

// The check can fail: a picture half a picture off, or one missing.
TEST(CutPictureTimesCheck, FarthestSeesAPictureOffOrMissing)
{
    const std::vector<double> want = {0, kPicture, 2 * kPicture};
    EXPECT_NEAR(0, Farthest(want, want), 1e-12);
    EXPECT_GT(Farthest({0, kPicture, 2.6 * kPicture}, want), kPicture / 2);
    EXPECT_GT(Farthest({0, kPicture}, want), kPicture / 2);
}

} // namespace
