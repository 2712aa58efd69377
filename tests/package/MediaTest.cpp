// Whole files through the plain-function interface, checked with ffprobe and
// ffmpeg: H.264 and AAC made by ffmpeg, cut into frames here, packed as TS,
// standard PS and the maker's PS.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "MediaUtil.h"
#include "PackageTestUtil.h"
#include "common/TempDir.h"
#include "common/TestMedia.h"
#include "common/TestProcess.h"

using namespace PackageTest;

namespace {

class PackageMediaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!KavroTest::haveProgram("ffmpeg") || !KavroTest::haveProgram("ffprobe"))
            GTEST_SKIP() << "no ffmpeg";
    }
};

} // namespace

// Four seconds of H.264 (25 fps, no B frames) and AAC at 48 kHz through TS,
// standard PS and the maker's PS.
TEST_F(PackageMediaTest, H264AndAacThroughTsAndPs)
{
    std::string h264 = KavroTest::makeMedia(
        "pkg_4s.h264", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "4", "-c:v",
                        "libx264", "-bf", "0", "-g", "25", "-pix_fmt", "yuv420p", "-f", "h264"});
    std::string aac = KavroTest::makeMedia("pkg_4s.aac", {"-f", "lavfi", "-i",
                                                          "sine=frequency=440:sample_rate=48000",
                                                          "-t", "4", "-c:a", "aac", "-f", "adts"});
    ASSERT_FALSE(h264.empty());
    ASSERT_FALSE(aac.empty());
    std::vector<EsFrame> video = SplitH264(KavroTest::readFile(h264));
    std::vector<std::vector<uint8_t>> audio = SplitAdts(KavroTest::readFile(aac));
    ASSERT_EQ(video.size(), 100u);
    ASSERT_TRUE(video[0].bKey);
    ASSERT_GT(audio.size(), 180u);

    KavroTest::TempDir dir("pkgmedia");
    const struct {
        int nType;
        const char* pName;
    } cases[] = {
        {PACKAGE_TYPE_TS, "out.ts"}, {PACKAGE_TYPE_PS, "out.ps"}, {PACKAGE_TYPE_QJPS, "qj.ps"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pName);
        Packed packed = Pack(c.nType, video, audio, 48000, 1);
        ASSERT_EQ(packed.nResult, 0);
        std::string path = dir.file(c.pName);
        ASSERT_TRUE(WriteFile(path, packed.bytes));

        // One ffprobe run: a line per stream's codec, then the format's
        // stream count and duration. The TS program lists its streams again:
        // keep one line per codec.
        std::vector<std::string> codecs = KavroTest::ffprobeLines(
            path, {"-show_entries", "stream=codec_name:format=nb_streams,duration"});
        ASSERT_GE(codecs.size(), 2u);
        const std::string format = codecs.back();
        codecs.pop_back();
        std::sort(codecs.begin(), codecs.end());
        codecs.erase(std::unique(codecs.begin(), codecs.end()), codecs.end());
        EXPECT_EQ(codecs, (std::vector<std::string>{"aac", "h264"}));
        EXPECT_EQ(format.substr(0, 2), "2,");
        EXPECT_NEAR(std::atof(format.substr(2).c_str()), 4.0, 0.1);

        std::vector<ProbePacket> all = ProbePackets(path);
        std::vector<ProbePacket> vp = OfType(all, "video");
        std::vector<ProbePacket> ap = OfType(all, "audio");
        ASSERT_EQ(vp.size(), video.size());
        ASSERT_EQ(ap.size(), audio.size());
        // Video comes out unchanged (TS adds a 6-byte access unit delimiter); the
        // clocks count whole milliseconds, so each PTS is within 90 ticks of the exact one.
        size_t nAdded = c.nType == PACKAGE_TYPE_TS ? 6 : 0;
        for (size_t i = 0; i < vp.size(); ++i) {
            EXPECT_EQ(vp[i].nSize, video[i].data.size() + nAdded) << "video " << i;
            EXPECT_NEAR(double(vp[i].nPts - vp[0].nPts), double(i * 3600), 90.0) << "video " << i;
        }
        for (size_t i = 0; i < ap.size(); ++i) {
            EXPECT_EQ(ap[i].nSize, audio[i].size()) << "audio " << i;
            EXPECT_NEAR(double(ap[i].nPts - ap[0].nPts), double(i * 1920), 90.0) << "audio " << i;
        }
        EXPECT_EQ(DecodeMessages(path), "");
    }
}

// A key frame of about 5 MB (bigger than the 3 MiB output buffer), and audio
// frames of more than 64 KiB, come out whole.
TEST_F(PackageMediaTest, LargeKeyFramesAndAudioFrames)
{
    std::string h264 =
        KavroTest::makeMedia("pkg_big.h264", {"-f",        "lavfi",
                                              "-i",        "color=c=gray:size=2560x1440:rate=25",
                                              "-vf",       "noise=alls=100:allf=t",
                                              "-frames:v", "3",
                                              "-c:v",      "libx264",
                                              "-preset",   "ultrafast",
                                              "-qp",       "0",
                                              "-g",        "2",
                                              "-bf",       "0",
                                              "-pix_fmt",  "yuv420p",
                                              "-f",        "h264"});
    std::string aac = KavroTest::makeMedia(
        "pkg_256k.aac", {"-f", "lavfi", "-i", "anoisesrc=sample_rate=48000:amplitude=0.8", "-ac",
                         "2", "-t", "5", "-c:a", "aac", "-b:a", "320k", "-f", "adts"});
    ASSERT_FALSE(h264.empty());
    ASSERT_FALSE(aac.empty());
    std::vector<EsFrame> video = SplitH264(KavroTest::readFile(h264));
    ASSERT_EQ(video.size(), 3u);
    ASSERT_TRUE(video[0].bKey);
    ASSERT_GT(video[0].data.size(), 5000000u);

    // Groups of ADTS frames, each group longer than 64 KiB.
    std::vector<std::vector<uint8_t>> adts = SplitAdts(KavroTest::readFile(aac));
    std::vector<std::vector<uint8_t>> groups(1);
    for (const auto& f : adts) {
        if (groups.back().size() > 70000)
            groups.emplace_back();
        groups.back().insert(groups.back().end(), f.begin(), f.end());
    }
    if (groups.back().size() <= 65536)
        groups.pop_back();
    ASSERT_GE(groups.size(), 2u);
    std::vector<uint8_t> audioIn = Concat(groups);

    KavroTest::TempDir dir("pkgbig");
    for (int nType : {PACKAGE_TYPE_TS, PACKAGE_TYPE_PS}) {
        SCOPED_TRACE(nType);
        Packed packed = Pack(nType, video, groups, 48000, 2);
        ASSERT_EQ(packed.nResult, 0);
        std::string path = dir.file(nType == PACKAGE_TYPE_TS ? "big.ts" : "big.ps");
        ASSERT_TRUE(WriteFile(path, packed.bytes));
        std::vector<ProbePacket> vp = OfType(ProbePackets(path), "video");
        ASSERT_EQ(vp.size(), video.size());
        size_t nAdded = nType == PACKAGE_TYPE_TS ? 6 : 0;
        for (size_t i = 0; i < vp.size(); ++i)
            EXPECT_EQ(vp[i].nSize, video[i].data.size() + nAdded) << i;
        EXPECT_EQ(AudioPacketBytes(path, dir.file("audio.bin")), audioIn);
        EXPECT_EQ(DecodeMessages(path), "");
    }
}
