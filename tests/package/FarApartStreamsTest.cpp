// Sound that starts 70 s or 100 s before or after the pictures, written into
// FLV and ASF in the orders the converter hands it over (the sound held
// before the first picture behind it; sound a reader gives far ahead of its
// time right after the first picture; both in time order): ffmpeg and
// GStreamer read every picture at its time and the sound whole. Readers take
// the first times they meet for the file's start and times a minute before
// it for wrapped clocks, so the writers put the two in time order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "MediaUtil.h"
#include "PackageTestUtil.h"
#include "common/GstCheck.h"
#include "common/TempDir.h"
#include "common/TestMedia.h"
#include "common/TestProcess.h"

using namespace PackageTest;

namespace {

const int kPictureRate = 5; // tiny pictures at a low rate and 8 kHz sound keep it cheap
const int kSoundRate = 8000;
const int kAfterLater = 4;   // seconds both streams run behind the later start
const int64_t kBase = 90000; // the first frame's clock: 1 s

struct Unit {
    bool bVideo;
    int64_t nAt; // 90 kHz
    size_t nIndex;
};

enum Order {
    kByTime,
    // The first picture, then every sound frame before it (or, for sound
    // later than the pictures, all of it: a reader that gives it far ahead
    // of its time), then the rest by time.
    kSoundBehindFirstPicture
};

struct Row {
    const char* pszName;
    int nSoundLeadS; // sound starts this long before the pictures (negative: after)
    Order order;
};

const Row kRows[] = {
    {"sound 70 s ahead, held behind the first picture", 70, kSoundBehindFirstPicture},
    {"sound 100 s ahead, held behind the first picture", 100, kSoundBehindFirstPicture},
    {"sound 70 s behind, given with the first picture", -70, kSoundBehindFirstPicture},
    {"sound 100 s behind, given with the first picture", -100, kSoundBehindFirstPicture},
    {"sound 70 s behind, in time order", -70, kByTime},
    {"sound 100 s behind, in time order", -100, kByTime},
};

class FarApartStreams : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!KavroTest::haveProgram("ffmpeg") || !KavroTest::haveProgram("ffprobe"))
            GTEST_SKIP() << "no ffmpeg";
        const std::string seconds = std::to_string(100 + kAfterLater);
        const std::string h264 = KavroTest::makeMedia(
            "far_apart.h264",
            {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=" + std::to_string(kPictureRate), "-t",
             seconds, "-c:v", "libx264", "-bf", "0", "-g", "5", "-pix_fmt", "yuv420p", "-f",
             "h264"});
        const std::string aac = KavroTest::makeMedia(
            "far_apart.aac",
            {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=" + std::to_string(kSoundRate),
             "-t", seconds, "-c:a", "aac", "-f", "adts"});
        const std::string alaw = KavroTest::makeMedia(
            "far_apart.alaw",
            {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=" + std::to_string(kSoundRate),
             "-t", seconds, "-f", "alaw"});
        ASSERT_FALSE(h264.empty());
        ASSERT_FALSE(aac.empty());
        ASSERT_FALSE(alaw.empty());
        pictures = SplitH264(KavroTest::readFile(h264));
        aacFrames = SplitAdts(KavroTest::readFile(aac));
        const std::vector<uint8_t> raw = KavroTest::readFile(alaw);
        for (size_t i = 0; i + 160 <= raw.size(); i += 160) // 20 ms frames
            alawFrames.emplace_back(raw.begin() + long(i), raw.begin() + long(i + 160));
        ASSERT_GE(pictures.size(), size_t(kPictureRate * (100 + kAfterLater)));
        ASSERT_TRUE(pictures[0].bKey);
    }

    std::vector<EsFrame> pictures;
    std::vector<std::vector<uint8_t>> aacFrames, alawFrames;
    KavroTest::TempDir dir{"farapart"};
};

// What was written, as the packer took it.
struct Written {
    std::vector<uint8_t> bytes;
    int nResult = 0;
    std::vector<int64_t> pictures; // 90 kHz, from the earliest start
    int64_t nSoundAt = 0;          // the first sound frame's time, the same way
    double dSoundS = 0;            // the sound fed
};

Written Write(int nType, const Row& row, const std::vector<EsFrame>& pictures,
              const std::vector<std::vector<uint8_t>>& sound, bool bAac)
{
    const int nLater = std::abs(row.nSoundLeadS);
    const int64_t nVideoStart = kBase + (row.nSoundLeadS > 0 ? int64_t(nLater) * 90000 : 0);
    const int64_t nSoundStart = kBase + (row.nSoundLeadS < 0 ? int64_t(nLater) * 90000 : 0);
    const int64_t nVideoEnd = kBase + int64_t(nLater + kAfterLater) * 90000;
    const int64_t nSoundStep = bAac ? 1024 * 90000 / kSoundRate : 160 * 90000 / kSoundRate;
    std::vector<Unit> units;
    for (size_t i = 0; nVideoStart + int64_t(i) * 90000 / kPictureRate < nVideoEnd; ++i)
        units.push_back({true, nVideoStart + int64_t(i) * 90000 / kPictureRate, i});
    for (size_t i = 0; i < sound.size() && nSoundStart + int64_t(i) * nSoundStep < nVideoEnd; ++i)
        units.push_back({false, nSoundStart + int64_t(i) * nSoundStep, i});
    std::stable_sort(units.begin(), units.end(),
                     [](const Unit& a, const Unit& b) { return a.nAt < b.nAt; });
    if (row.order == kSoundBehindFirstPicture) {
        // The first picture first; the sound before it (or all of it when it
        // starts later) right behind it.
        std::vector<Unit> ordered;
        const auto first =
            std::find_if(units.begin(), units.end(), [](const Unit& u) { return u.bVideo; });
        ordered.push_back(*first);
        for (const Unit& u : units)
            if (!u.bVideo && (row.nSoundLeadS < 0 || u.nAt < first->nAt))
                ordered.push_back(u);
        for (const Unit& u : units)
            if (u.bVideo ? u.nIndex > 0 : row.nSoundLeadS > 0 && u.nAt >= first->nAt)
                ordered.push_back(u);
        units.swap(ordered);
    }
    Written w;
    Sink sink;
    PackageCreateParam param = sink.Param();
    PackageHandle h = PackageCreate(nType, &param);
    w.nResult = h ? PackageOpen(h, nullptr) : -1;
    for (const Unit& u : units) {
        if (w.nResult != 0)
            break;
        PackageFrame f;
        if (u.bVideo) {
            f = VideoFrame(pictures[u.nIndex].data, pictures[u.nIndex].bKey ? 0 : 1, 0);
            f.nWidth = 64;
            f.nHeight = 48;
            f.nFrameRate = kPictureRate;
            f.nTimeFlags = PACKAGE_TIME_PTS | PACKAGE_TIME_DTS;
            f.nPts = f.nDts = u.nAt;
            w.pictures.push_back(u.nAt - kBase);
        } else {
            f = AudioFrame(sound[u.nIndex], 0, bAac ? 26 : 14, kSoundRate);
            f.nBitsPerSample = 16;
            f.nChannels = 1;
            f.nTimeFlags = PACKAGE_TIME_PTS;
            f.nPts = u.nAt;
            w.dSoundS += double(nSoundStep) / 90000;
        }
        f.nTimeStamp = static_cast<uint32_t>(u.nAt / 90);
        w.nResult = PackageInputFrame(h, &f);
    }
    w.nSoundAt = nSoundStart - kBase;
    if (w.nResult == 0)
        w.nResult = PackageFinish(h, 0);
    PackageDestroy(h);
    w.bytes = sink.bytes;
    return w;
}

// Packet times (ms) of a kind as ffprobe reads them, in file order: the
// presentation time, or the decode time where the demuxer gives no other
// (ASF video).
std::vector<long long> PacketMs(const std::string& path, const std::string& kind)
{
    std::vector<long long> out;
    for (const std::string& line : KavroTest::ffprobeLines(
             path, {"-show_entries", "packet=codec_type,pts,dts", "-of", "csv=p=0"})) {
        const size_t a = line.find(',');
        const size_t b = a == std::string::npos ? a : line.find(',', a + 1);
        if (b == std::string::npos || line.substr(0, a) != kind)
            continue;
        const std::string pts = line.substr(a + 1, b - a - 1);
        out.push_back(std::atoll((pts == "N/A" ? line.substr(b + 1) : pts).c_str()));
    }
    return out;
}

} // namespace

TEST_F(FarApartStreams, EveryPictureAtItsTimeAndTheSoundWhole)
{
    const struct {
        const char* pszExt;
        int nType;
        bool bAac;
    } formats[] = {{"flv", PACKAGE_TYPE_FLV, true}, {"asf", PACKAGE_TYPE_ASF, false}};
    for (const auto& fmt : formats) {
        for (const Row& row : kRows) {
            SCOPED_TRACE(std::string(fmt.pszExt) + ": " + row.pszName);
            const Written w =
                Write(fmt.nType, row, pictures, fmt.bAac ? aacFrames : alawFrames, fmt.bAac);
            ASSERT_EQ(w.nResult, 0);
            const std::string path = dir.file(std::string("out.") + fmt.pszExt);
            ASSERT_TRUE(WriteFile(path, w.bytes));
            EXPECT_EQ(DecodeMessages(path), "");
            // ffmpeg: each picture at its time (ms), the sound from its start.
            const std::vector<long long> video = PacketMs(path, "video");
            const std::vector<long long> audio = PacketMs(path, "audio");
            ASSERT_EQ(video.size(), w.pictures.size());
            for (size_t i = 0; i < video.size(); ++i)
                ASSERT_NEAR(double(video[i]), double(w.pictures[i]) / 90, 1) << i;
            ASSERT_FALSE(audio.empty());
            EXPECT_NEAR(double(audio.front()), double(w.nSoundAt) / 90, 1);
            for (size_t i = 1; i < audio.size(); ++i)
                ASSERT_GT(audio[i], audio[i - 1]) << i;
            // GStreamer: every picture, a picture step apart, and the sound whole.
            if (!KavroTest::haveGstreamer())
                continue;
            const KavroTest::GstPlayback gst = KavroTest::gstPlay(path, true);
            EXPECT_TRUE(gst.bFinished) << gst.problems;
            ASSERT_EQ(gst.video.size(), w.pictures.size());
            for (size_t i = 1; i < gst.video.size(); ++i)
                ASSERT_NEAR(gst.video[i] - gst.video[0],
                            double(w.pictures[i] - w.pictures[0]) / 90000, 0.002)
                    << i;
            EXPECT_NEAR(gst.dAudioSeconds, w.dSoundS, 0.15);
            ASSERT_FALSE(gst.audio.empty());
            EXPECT_NEAR(gst.audio.front() - gst.video.front(),
                        double(w.nSoundAt - w.pictures.front()) / 90000, 0.05);
        }
    }
}
