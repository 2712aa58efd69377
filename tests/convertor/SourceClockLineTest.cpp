// Transport streams whose clocks a recorder restarted or ran past 2^33: the
// stamps and clock references of an ffmpeg-made source rewritten in place so
// that the sound starts just below the wrap with the first picture at 0, or so
// that the second half starts three hours later (with or without the
// discontinuity_indicator on its first clock reference). Each output must
// come out as the output of the unedited source does, except where an
// unmarked jump is a real gap and stays one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "ConvTestSupport.h"
#include "ConvertRun.h"
#include "TsReshape.h"
#include "common/GstCheck.h"
#include "common/TempDir.h"

using namespace ConvTest;

namespace {

const int64_t kWrap = int64_t(1) << 33;
const int64_t kJump = 3 * 3600 * int64_t(90000);

// 4 s of 25 pictures a second and a 440 Hz tone from 1 s, H.264 and AAC
// (which ffmpeg starts a little before the first picture).
std::string BaseSource()
{
    const std::string tone = "aevalsrc=if(gte(t\\,1)\\,0.5*sin(2*PI*440*t)\\,0):s=48000";
    return KavroTest::makeMedia(
        "clock_line_base.ts",
        {"-f",         "lavfi",    "-i",       "testsrc2=size=160x120:rate=25",
         "-f",         "lavfi",    "-i",       tone,
         "-t",         "4",        "-c:v",     "libx264",
         "-preset",    "veryfast", "-g",       "25",
         "-profile:v", "baseline", "-pix_fmt", "yuv420p",
         "-c:a",       "aac",      "-f",       "mpegts"});
}

enum class Edit { kWrapBeforeFirstPicture, kJumpMarked, kJumpUnmarked };

// The source with its clocks moved: every stamp so that the first picture is
// at 0 (the sound that starts before it just below 2^33), or the clock
// references and stamps from the first reference 2 s in on by three hours.
std::vector<uint8_t> Edited(const std::vector<uint8_t>& in, Edit edit)
{
    std::vector<uint8_t> ts = in;
    int64_t nFirstPicture = -1;
    int64_t nFirstPcr = -1;
    for (size_t pos = 0; pos + 188 <= ts.size(); pos += 188) {
        const uint8_t* p = &ts[pos];
        if (nFirstPcr < 0 && (p[3] & 0x20) && p[4] >= 7 && (p[5] & 0x10))
            nFirstPcr = TsReshape::ReadPcrBase(p + 6);
        const size_t nPayload = (p[3] & 0x20) ? 5 + size_t(p[4]) : 4;
        const uint8_t* h = p + nPayload;
        if (nFirstPicture < 0 && (p[1] & 0x40) && nPayload + 14 <= 188 && !h[0] && !h[1] &&
            h[2] == 1 && (h[3] & 0xF0) == 0xE0)
            nFirstPicture = TsReshape::ReadStamp(h + 9);
    }
    int64_t nShift = edit == Edit::kWrapBeforeFirstPicture ? kWrap - nFirstPicture : 0;
    for (size_t pos = 0; pos + 188 <= ts.size(); pos += 188) {
        uint8_t* p = &ts[pos];
        size_t nPayload = 4;
        if (p[3] & 0x20) {
            if (p[4] >= 7 && (p[5] & 0x10)) {
                const int64_t nPcr = TsReshape::ReadPcrBase(p + 6);
                if (edit != Edit::kWrapBeforeFirstPicture && nShift == 0 &&
                    nPcr >= nFirstPcr + 2 * 90000) {
                    nShift = kJump;
                    if (edit == Edit::kJumpMarked)
                        p[5] |= 0x80;
                }
                TsReshape::WritePcrBase(p + 6, nPcr + nShift);
            }
            nPayload = 5 + size_t(p[4]);
        }
        uint8_t* h = p + nPayload;
        if (!(p[1] & 0x40) || nPayload + 19 > 188 || h[0] || h[1] || h[2] != 1 || !(h[7] & 0x80) ||
            nShift == 0)
            continue;
        TsReshape::WriteStamp(h + 9, TsReshape::ReadStamp(h + 9) + nShift);
        if (h[7] & 0x40)
            TsReshape::WriteStamp(h + 14, TsReshape::ReadStamp(h + 14) + nShift);
    }
    return ts;
}

struct Case {
    const char* name;
    Edit edit;
};
const Case kCases[] = {
    {"wrap_before_first_picture", Edit::kWrapBeforeFirstPicture},
    {"jump_marked", Edit::kJumpMarked},
    {"jump_unmarked", Edit::kJumpUnmarked},
};

struct Row {
    size_t nCase;
    size_t nFormat;
};

class SourceClockLine : public ::testing::TestWithParam<Row> {};

// Times of the pictures from the first one, sorted.
std::vector<double> PictureTimes(const MediaProbe& probe)
{
    std::vector<double> times = PacketTimes(probe, "v");
    std::sort(times.begin(), times.end());
    for (size_t i = times.size(); i-- > 0;)
        times[i] -= times[0];
    return times;
}

TEST_P(SourceClockLine, OutputsAsTheUneditedSource)
{
    const Case& c = kCases[GetParam().nCase];
    const Format& f = kFormats[GetParam().nFormat];
    const std::string base = BaseSource();
    ASSERT_FALSE(base.empty());
    const std::string src = KavroTest::writeMedia(std::string("clock_line_") + c.name + ".ts",
                                                  Edited(KavroTest::readFile(base), c.edit));
    ASSERT_FALSE(src.empty());
    KavroTest::TempDir dir("clockline");
    const std::string baseOut = dir.file(std::string("base.") + f.name);
    const std::string out = dir.file(std::string("edited.") + f.name);
    ASSERT_EQ(0, Convert(f, base, baseOut));
    ASSERT_EQ(0, Convert(f, src, out));
    const MediaReport baseReport = KavroTest::examineMedia(baseOut);
    const MediaReport report = KavroTest::examineMedia(out);
    EXPECT_EQ(baseReport.errors, report.errors);

    // Every picture where the unedited source's output has it, or three
    // hours later from the unmarked jump on.
    const std::vector<double> expected = PictureTimes(baseReport.probe);
    const std::vector<double> times = PictureTimes(report.probe);
    ASSERT_EQ(expected.size(), times.size());
    ASSERT_GT(times.size(), 90u);
    size_t nJumped = 0;
    for (size_t i = 0; i < times.size(); ++i) {
        const bool bJumped = c.edit == Edit::kJumpUnmarked && times[i] > 3600;
        nJumped += bJumped ? 1 : 0;
        ASSERT_NEAR(expected[i] + (bJumped ? kJump / 90000.0 : 0), times[i], 0.0015)
            << "picture " << i;
    }
    if (c.edit == Edit::kJumpUnmarked) {
        EXPECT_GT(nJumped, 30u);
        return; // the sound across a three-hour gap is no tone to compare
    }
    // The tone starts where it does there, and the sound lasts as long.
    const Timing want = Measure(baseReport);
    const Timing t = Measure(report);
    ASSERT_GT(t.dAudioFrame, 0);
    EXPECT_NEAR(want.dOnset, t.dOnset, 0.0015);
    EXPECT_NEAR(want.dAudio, t.dAudio, t.dAudioFrame + 0.001);
    EXPECT_NEAR(want.dVideo, t.dVideo, 0.0015);
    if (std::string(f.name) == "mp4") {
        // The second player plays it to its end with sound and pictures.
        ASSERT_TRUE(KavroTest::haveGstreamer()) << "GStreamer (gst-launch-1.0) is not installed";
        const KavroTest::GstPlayback gst = KavroTest::gstPlay(out, true);
        EXPECT_TRUE(gst.bFinished) << gst.problems;
        EXPECT_FALSE(gst.audio.empty());
        EXPECT_EQ(times.size(), gst.video.size());
    }
}

std::vector<Row> Rows()
{
    std::vector<Row> rows;
    for (size_t c = 0; c < std::size(kCases); ++c)
        for (size_t f = 0; f < std::size(kFormats); ++f)
            // AVI closes a long gap in any case: it has no times to keep one.
            if (kCases[c].edit != Edit::kJumpUnmarked || std::string(kFormats[f].name) != "avi")
                rows.push_back({c, f});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(AllFormats, SourceClockLine, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(kCases[info.param.nCase].name) + "_" +
                                    kFormats[info.param.nFormat].name;
                         });

} // namespace
