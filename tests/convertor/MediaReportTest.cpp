// The one-pass reading of a file that the whole-conversion checks judge
// outputs by: ffprobe's compact output read back, and the reading of a
// fixture kept beside it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "ConvTestSupport.h"
#include "ConvertRun.h"
#include "common/TempDir.h"
#include "common/TestMedia.h"

namespace {

TEST(MediaProbeParse, ReadsStreamsPacketsAndFramesWhateverTheFieldOrder)
{
    // As ffprobe prints it: side data as sections of their own (some with a
    // blank line after), stream sections last, N/A where there is no time.
    const std::string text =
        "packet|stream_index=0|pts_time=1.400000|dts_time=1.320000|side_data|\n"
        "\n"
        "frame|media_type=video|stream_index=0|best_effort_timestamp_time=1.400000|side_data|\n"
        "side_data|side_data_type=whatever\n"
        "packet|dts_time=N/A|pts_time=N/A|stream_index=1\n"
        "frame|nb_samples=1024|best_effort_timestamp_time=N/A|stream_index=1\n"
        "frame|stream_index=1|best_effort_timestamp_time=1.021333|nb_samples=960\r\n"
        "stream|index=0|codec_name=h264|codec_type=video\n"
        "stream|index=1|codec_name=aac|codec_type=audio|sample_rate=48000\n";
    const KavroTest::MediaProbe p = KavroTest::parseProbe(text);
    ASSERT_EQ(2u, p.streams.size());
    ASSERT_EQ(2u, p.packets.size());
    ASSERT_EQ(3u, p.frames.size());
    ASSERT_NE(nullptr, p.first("audio"));
    EXPECT_EQ(1, p.first("audio")->nIndex);
    EXPECT_EQ("aac", p.first("audio")->codec);
    EXPECT_EQ(48000, p.first("audio")->nSampleRate);
    EXPECT_EQ("h264", p.first("video")->codec);
    EXPECT_EQ(nullptr, p.first("subtitle"));
    EXPECT_DOUBLE_EQ(1.4, p.packets[0].dPts);
    EXPECT_DOUBLE_EQ(1.32, p.packets[0].dDts);
    EXPECT_TRUE(std::isnan(p.packets[1].dPts) && std::isnan(p.packets[1].dDts));
    EXPECT_EQ(0, p.frames[0].nStream);
    EXPECT_DOUBLE_EQ(1.4, p.frames[0].dTime);
    EXPECT_TRUE(std::isnan(p.frames[1].dTime));
    EXPECT_EQ(1024, p.frames[1].nSamples);
    EXPECT_DOUBLE_EQ(1.021333, p.frames[2].dTime);
    EXPECT_EQ(960, p.frames[2].nSamples);
}

// The reading of a fixture kept beside it is the fresh reading; a fixture
// written anew is read anew; a damaged file reads as damaged.
TEST(MediaReport, KeptReadingMatchesAFreshOneAndFollowsTheFile)
{
    const std::string made = KavroTest::makeMedia(
        "report_check.ts",
        {"-f",       "lavfi",
         "-i",       "testsrc2=size=64x48:rate=25",
         "-f",       "lavfi",
         "-i",       "aevalsrc=if(gte(t\\,0.5)\\,0.5*sin(2*PI*440*t)\\,0):s=8000",
         "-t",       "1",
         "-c:v",     "libx264",
         "-preset",  "ultrafast",
         "-g",       "25",
         "-pix_fmt", "yuv420p",
         "-c:a",     "aac",
         "-f",       "mpegts"});
    ASSERT_FALSE(made.empty());
    const std::vector<uint8_t> bytes = KavroTest::readFile(made);
    // A copy of this run's own, so that the kept reading starts absent.
    const std::string copy =
        KavroTest::mediaDir() + "/report_check_" + std::to_string(getpid()) + ".ts";
    ASSERT_TRUE(KavroTest::writeFileAtomically(copy, bytes.data(), bytes.size()));

    const KavroTest::MediaReport fresh = KavroTest::examineMedia(made);
    EXPECT_EQ("", fresh.errors);
    ASSERT_TRUE(fresh.probe.bOk);
    ASSERT_NE(nullptr, fresh.probe.first("video"));
    EXPECT_EQ(25, ConvTest::CountPictures(made));
    int nPictures = 0;
    for (const KavroTest::ProbedFrame& f : fresh.probe.frames)
        nPictures += f.nStream == fresh.probe.first("video")->nIndex ? 1 : 0;
    EXPECT_EQ(25, nPictures);
    EXPECT_EQ(ConvTest::AudioSamples(made), int64_t(fresh.sound.size()));
    EXPECT_EQ(ConvTest::DecodeMono(made, copy + ".raw"), fresh.sound);
    unlink((copy + ".raw").c_str());

    for (int nRun = 0; nRun < 2; ++nRun) { // the first makes the kept reading
        SCOPED_TRACE(nRun);
        const KavroTest::MediaReport kept = KavroTest::examineFixture(copy);
        EXPECT_EQ(fresh.errors, kept.errors);
        EXPECT_EQ(fresh.sound, kept.sound);
        EXPECT_EQ(fresh.probe.streams.size(), kept.probe.streams.size());
        EXPECT_EQ(fresh.probe.packets.size(), kept.probe.packets.size());
        ASSERT_EQ(fresh.probe.frames.size(), kept.probe.frames.size());
        for (size_t i = 0; i < kept.probe.frames.size(); ++i) {
            EXPECT_EQ(fresh.probe.frames[i].nStream, kept.probe.frames[i].nStream);
            EXPECT_EQ(fresh.probe.frames[i].nSamples, kept.probe.frames[i].nSamples);
            EXPECT_DOUBLE_EQ(fresh.probe.frames[i].dTime, kept.probe.frames[i].dTime);
        }
    }
    // The same file cut short: the kept reading is not taken for it, and the
    // cut shows as fewer pictures or a complaint.
    ASSERT_GT(bytes.size(), 188u * 40);
    const size_t nCut = (bytes.size() / 2 / 188) * 188 + 100;
    ASSERT_TRUE(KavroTest::writeFileAtomically(copy, bytes.data(), nCut));
    const KavroTest::MediaReport cut = KavroTest::examineFixture(copy);
    ASSERT_NE(nullptr, cut.probe.first("video"));
    int nCutPictures = 0;
    for (const KavroTest::ProbedFrame& f : cut.probe.frames)
        nCutPictures += f.nStream == cut.probe.first("video")->nIndex ? 1 : 0;
    EXPECT_LT(nCutPictures, 25);
    EXPECT_LT(cut.sound.size(), fresh.sound.size());
    for (const char* suffix : {"", ".report", ".mono.s16"})
        unlink((copy + suffix).c_str());
}

} // namespace
