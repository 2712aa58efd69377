// Sound that leads the first picture by far more than AVI and FLV keep
// (300 s): 24 kHz MPEG audio layer II, which both code anew into AAC. The
// lead the output cannot keep is let go before it is coded, so its cost does
// not grow with the lead; the lead it keeps plays whole, in step with the
// pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "ConvTestSupport.h"
#include "ConvertRun.h"
#include "common/GstCheck.h"
#include "common/TempDir.h"

using ConvTest::Format;

namespace {

// 100 pictures (4 s at 25 a second) nLeadS seconds after the sound starts.
std::string LeadSource(int nLeadS)
{
    const std::string lead = std::to_string(nLeadS);
    return KavroTest::makeMedia(
        "long_lead_mp2_24k_" + lead + "s.ts",
        {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=4", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=24000:duration=" + std::to_string(nLeadS + 4), "-vf",
         "setpts=PTS+" + lead + "/TB", "-fps_mode", "passthrough", "-c:v", "libx264", "-preset",
         "veryfast", "-bf", "0", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "mp2", "-b:a", "8k",
         "-ac", "1", "-f", "mpegts"});
}

const Format& FormatNamed(const std::string& name)
{
    for (const Format& f : ConvTest::kFormats)
        if (name == f.name)
            return f;
    return ConvTest::kFormats[0];
}

// CPU seconds of the conversion, the least of three runs.
double ConvertCost(const Format& f, const std::string& src, KavroTest::TempDir& dir)
{
    double dBest = 1e9;
    for (int nRun = 0; nRun < 3; ++nRun) {
        const std::string out = dir.file("cost" + std::to_string(nRun) + "." + f.name);
        const clock_t start = clock();
        EXPECT_EQ(0, ConvTest::Convert(f, src, out));
        dBest = std::min(dBest, double(clock() - start) / CLOCKS_PER_SEC);
        std::remove(out.c_str());
    }
    return dBest;
}

} // namespace

// The rows: a lead the outputs keep whole (200 s), and one five times what
// they keep (1,500 s), of which the last 300 s stay.
class LongLead : public ::testing::TestWithParam<const char*> {};

TEST_P(LongLead, KeepsTheLastLeadWholeInStep)
{
    const Format& f = FormatNamed(GetParam());
    KavroTest::TempDir dir("longlead");
    for (int nLeadS : {200, 1500}) {
        SCOPED_TRACE(std::to_string(nLeadS) + " s lead");
        const std::string src = LeadSource(nLeadS);
        ASSERT_FALSE(src.empty());
        const std::string out = dir.file("out" + std::to_string(nLeadS) + "." + f.name);
        ASSERT_EQ(0, ConvTest::Convert(f, src, out));
        const KavroTest::MediaReport r = KavroTest::examineMedia(out);
        EXPECT_EQ("", r.errors);
        const std::vector<double> video = ConvTest::FrameTimes(r.probe, "v");
        const std::vector<double> audio = ConvTest::FrameTimes(r.probe, "a");
        ASSERT_EQ(100u, video.size()) << "every picture";
        ASSERT_FALSE(audio.empty());
        for (size_t i = 1; i < video.size(); ++i)
            EXPECT_NEAR(0.04, video[i] - video[i - 1], 0.021) << "picture " << i;
        const double dKept = std::min(nLeadS, 300);
        // In step: the first picture as far after the first sound as the
        // lead kept, within an AAC frame and its priming.
        const double dFrame = 1024.0 / 24000;
        EXPECT_NEAR(dKept, video.front() - audio.front(), 2 * dFrame + 0.002);
        // Whole: the samples from the first sound to the end of the pictures.
        const KavroTest::ProbedStream* a = r.probe.first("audio");
        ASSERT_NE(a, nullptr);
        ASSERT_GT(a->nSampleRate, 0);
        const double dSound = double(r.sound.size()) / a->nSampleRate;
        EXPECT_NEAR(dKept + 4, dSound, 3 * dFrame) << "seconds of sound";
    }
}

// The long lead costs about what the kept one does: coding the whole lead
// would cost five times as much. The least of three runs of each and a
// floor keep a loaded machine's noise well below that.
TEST_P(LongLead, CostsNoMoreThanTheLeadKept)
{
    const Format& f = FormatNamed(GetParam());
    KavroTest::TempDir dir("longleadcost");
    const std::string kept = LeadSource(300);
    const std::string longer = LeadSource(1500);
    ASSERT_FALSE(kept.empty() || longer.empty());
    const double dKept = ConvertCost(f, kept, dir);
    const double dLonger = ConvertCost(f, longer, dir);
    EXPECT_LT(dLonger, 2 * std::max(dKept, 0.05)) << dKept << " s, then " << dLonger << " s";
}

INSTANTIATE_TEST_SUITE_P(Outputs, LongLead, ::testing::Values("avi", "flv"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });
