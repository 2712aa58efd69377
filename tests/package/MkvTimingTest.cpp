// Matroska through the packager interface: sound that starts after the
// first picture keeps its offset to it, read back by ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "EsSplit.h"
#include "PackageTestUtil.h"
#include "common/TempDir.h"
#include "common/TestMedia.h"
#include "common/TestProcess.h"

using namespace PackageTest;

namespace {

// Samples of the file's first channel decoded by ffmpeg, and the index of
// the first one loud enough to be the tone (-1 when none is).
long ToneStart(const std::string& path, const std::string& raw)
{
    if (KavroTest::runProcess({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", path, "-af",
                               "pan=mono|c0=c0", "-f", "s16le", "-acodec", "pcm_s16le", raw})
            .exitCode != 0)
        return -1;
    std::vector<uint8_t> b = KavroTest::readFile(raw);
    for (size_t i = 0; i + 1 < b.size(); i += 2) {
        int16_t s;
        memcpy(&s, b.data() + i, 2);
        if (std::abs(s) >= 4000)
            return long(i / 2);
    }
    return -1;
}

double FirstTime(const std::string& path, const char* kind)
{
    std::vector<double> times;
    for (const std::string& line :
         KavroTest::ffprobeLines(path, {"-select_streams", std::string(kind) + ":0",
                                        "-show_entries", "frame=best_effort_timestamp_time"}))
        if (line != "N/A")
            times.push_back(atof(line.c_str()));
    return times.empty() ? 1e9 : *std::min_element(times.begin(), times.end());
}

} // namespace

// H.264 and AAC on 90 kHz clocks that start 10 s in, the sound a set time
// after the first picture (the tone one second into the sound): the tone is
// heard that long after the first picture, within one AAC frame.
TEST(MkvTiming, AudioKeepsItsOffsetToTheVideo)
{
    if (!KavroTest::haveProgram("ffmpeg") || !KavroTest::haveProgram("ffprobe"))
        GTEST_SKIP() << "no ffmpeg";
    const std::string h264 = KavroTest::makeMedia(
        "mkv_timing_3s.h264",
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-t", "3", "-c:v", "libx264", "-bf",
         "0", "-g", "25", "-x264-params", "aud=1", "-pix_fmt", "yuv420p", "-f", "h264"});
    const std::string aac = KavroTest::makeMedia(
        "mkv_timing_tone.aac",
        {"-f", "lavfi", "-i", "aevalsrc=if(gte(t\\,1)\\,0.5*sin(2*PI*440*t)\\,0):s=48000", "-t",
         "2", "-c:a", "aac", "-f", "adts"});
    ASSERT_FALSE(h264.empty());
    ASSERT_FALSE(aac.empty());
    KavroTest::TempDir dir("mkvtiming");
    // Where the tone is in the sound as it is given to the packer.
    const long nSourceTone = ToneStart(aac, dir.file("src.raw"));
    ASSERT_GT(nSourceTone, 40000);
    const auto video = SplitAudUnits(KavroTest::readFile(h264));
    const auto audio = SplitAdtsFrames(KavroTest::readFile(aac));
    ASSERT_EQ(video.size(), 75u);
    ASSERT_GT(audio.size(), 80u);

    const int64_t kVideoStart = 900000;
    for (int64_t nLeadMs : {0, 200, 520}) {
        SCOPED_TRACE(nLeadMs);
        const int64_t nAudioStart = kVideoStart + nLeadMs * 90;
        Sink sink;
        PackageCreateParam param = sink.Param();
        PackageHandle h = PackageCreate(PACKAGE_TYPE_MKV, &param);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(PackageOpen(h, nullptr), 0);
        size_t a = 0;
        for (size_t k = 0; k < video.size(); ++k) {
            const int64_t nPts = kVideoStart + int64_t(k) * 3600;
            PackageFrame f = VideoFrame(video[k].first, video[k].second ? 0 : 1, 0);
            f.nWidth = 160;
            f.nHeight = 120;
            f.nFrameRate = 25;
            f.nTimeFlags = PACKAGE_TIME_PTS | PACKAGE_TIME_DTS;
            f.nPts = f.nDts = nPts;
            f.nTimeStamp = uint32_t((nPts - kVideoStart) / 90);
            EXPECT_EQ(0, PackageInputFrame(h, &f));
            // The sound up to the next picture, in time order.
            for (; a < audio.size(); ++a) {
                const int64_t nAt = nAudioStart + int64_t(a) * 1024 * 90000 / 48000;
                if (nAt >= nPts + 3600)
                    break;
                PackageFrame af = AudioFrame(audio[a], uint32_t((nAt - kVideoStart) / 90));
                af.nBitsPerSample = 16;
                af.nChannels = 1;
                af.nTimeFlags = PACKAGE_TIME_PTS;
                af.nPts = nAt;
                EXPECT_EQ(0, PackageInputFrame(h, &af));
            }
        }
        EXPECT_EQ(0, PackageFinish(h, 0));
        PackageDestroy(h);

        const std::string path = dir.file("lead" + std::to_string(nLeadMs) + ".mkv");
        {
            std::ofstream f(path, std::ios::binary);
            f.write(reinterpret_cast<const char*>(sink.bytes.data()),
                    std::streamsize(sink.bytes.size()));
        }
        EXPECT_EQ("", KavroTest::decodeErrors(path));
        const long nTone = ToneStart(path, dir.file("out.raw"));
        ASSERT_GE(nTone, 0);
        const double dOnset =
            FirstTime(path, "a") + double(nTone) / 48000 - FirstTime(path, "v");
        EXPECT_NEAR(nLeadMs / 1000.0 + double(nSourceTone) / 48000, dOnset, 1024.0 / 48000);
    }
}
