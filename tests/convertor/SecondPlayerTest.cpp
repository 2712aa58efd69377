// Every output format plays in a second, independent player: each source of
// the table goes through the converter to TS, PS, MP4, FLV, ASF and AVI, and
// GStreamer (its own demultiplexers) plays the output as it plays the source:
// every picture at the source's time, the same length of sound, the same
// offset between sound and pictures, no error and no stall. ffmpeg decodes
// the same outputs without complaint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ConvTestSupport.h"
#include "ConvertRun.h"
#include "common/GstCheck.h"
#include "common/TempDir.h"

namespace {

using ConvTest::Format;

struct Source {
    const char* name; // file in the media folder
    std::vector<std::string> args;
    std::vector<std::string> notHeldBy = {}; // formats that cannot hold its video
    // GStreamer starts the source's pictures with its sound (a lead of many
    // seconds): the step between them is taken from the source's stamps.
    bool bStepFromStamps = false;
};

std::vector<std::string> Av(const std::string& video, const std::string& audio,
                            std::vector<std::string> codecs, const char* container)
{
    std::vector<std::string> args = {"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", audio};
    args.insert(args.end(), codecs.begin(), codecs.end());
    args.insert(args.end(), {"-pix_fmt", "yuv420p", "-f", container});
    return args;
}

const std::string kTestSrc = "testsrc2=size=320x240:rate=25:duration=3";
const std::string kSine48 = "sine=frequency=440:sample_rate=48000:duration=3";
// From 1 s on the pictures are white and a tone sounds: where each player
// shows the one against the other is the step between sound and pictures.
const double kFlashAt = 1.0;
const std::string kFlashSrc = kTestSrc + ",drawbox=c=white:t=fill:enable='gte(t,1)'";
const std::string kToneAt1s48 = "aevalsrc=if(gte(t\\,1)\\,0.5*sin(2*PI*1000*t)\\,0):d=3:s=48000";

const Source kSources[] = {
    {"second_h264b_aac.ts",
     Av(kTestSrc, kSine48,
        {"-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", "25", "-c:a", "aac"},
        "mpegts")},
    // MPEG-2 without B pictures.
    {"second_mpeg2_mp2.vob",
     Av(kTestSrc, kSine48, {"-c:v", "mpeg2video", "-g", "12", "-c:a", "mp2", "-b:a", "128k"},
        "vob"),
     {"flv"}},
    {"second_h265b_aac.ts",
     Av(kTestSrc, kSine48,
        {"-c:v", "libx265", "-preset", "veryfast", "-x265-params",
         "bframes=3:keyint=25:log-level=error", "-c:a", "aac"},
        "mpegts"),
     {"flv", "asf"}},
    {"second_h264_alaw.avi",
     Av(kTestSrc, "sine=frequency=440:sample_rate=8000:duration=3",
        {"-c:v", "libx264", "-preset", "veryfast", "-profile:v", "baseline", "-g", "25", "-c:a",
         "pcm_alaw", "-ac", "1"},
        "avi")},
    // The pictures start 0.4 s after the sound.
    {"second_h264_lead.ts",
     Av("testsrc2=size=320x240:rate=20:duration=3", "sine=frequency=440:sample_rate=48000:duration=3.4",
        {"-vf", "setpts=PTS+0.4/TB", "-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-g",
         "20", "-c:a", "aac"},
        "mpegts")},
};

// Sound well ahead of the pictures in a TS whose first PMT names both: read
// block by block, the sound waits for the pictures past the usual hold, so
// the output's first PMT (or PS map) names both too. Tiny pictures and 8 kHz
// sound keep it cheap.
const Source kLongLeadSources[] = {
    {"second_h264_lead_8s.ts",
     Av("testsrc2=size=64x48:rate=25:duration=2.4", "sine=frequency=440:sample_rate=8000:duration=10.4",
        {"-vf", "setpts=PTS+8/TB", "-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-g",
         "25", "-c:a", "aac", "-ac", "1"},
        "mpegts"),
     {},
     true},
    // Leads GStreamer's PS reader missed the pictures of (it learns the
    // streams from the packets of its first two seconds), and one long
    // enough for ffmpeg to take the sound's times as wrapped when a time far
    // later comes early in the file: each codec a PS writes, B pictures too.
    {"second_h264_lead_3s.ts",
     Av("testsrc2=size=64x48:rate=25:duration=2.4", "sine=frequency=440:sample_rate=8000:duration=5.4",
        {"-vf", "setpts=PTS+3/TB", "-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-g",
         "25", "-c:a", "aac", "-ac", "1"},
        "mpegts"),
     {},
     true},
    {"second_h265b_lead_100s.ts",
     Av("testsrc2=size=64x48:rate=25:duration=2.4",
        "sine=frequency=440:sample_rate=8000:duration=102.4",
        {"-vf", "setpts=PTS+100/TB", "-c:v", "libx265", "-preset", "veryfast", "-x265-params",
         "bframes=3:keyint=25:log-level=error", "-c:a", "aac", "-ac", "1"},
        "mpegts"),
     {},
     true},
    {"second_mpeg2b_lead_300s.ts",
     Av("testsrc2=size=64x48:rate=25:duration=2.4",
        "sine=frequency=440:sample_rate=8000:duration=302.4",
        {"-vf", "setpts=PTS+300/TB", "-c:v", "mpeg2video", "-bf", "2", "-g", "12", "-c:a", "aac",
         "-ac", "1"},
        "mpegts"),
     {},
     true},
};

// Sources whose pictures turn white as a tone starts (at kFlashAt). B frames
// are shown some pictures after their chunks by some AVI readers and at them
// by others: neither may hear the sound away from the flash.
const Source kFlashSources[] = {
    {"second_h264b_aac_flash.ts",
     Av(kFlashSrc, kToneAt1s48,
        {"-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", "25", "-c:a", "aac"},
        "mpegts"),
     {}},
    {"second_h265b_aac_flash.ts",
     Av(kFlashSrc, kToneAt1s48,
        {"-c:v", "libx265", "-preset", "veryfast", "-x265-params",
         "bframes=3:keyint=25:log-level=error", "-c:a", "aac"},
        "mpegts"),
     {"flv", "asf"}},
    // MPEG-2 with B pictures and MPEG audio, as DVD and broadcast recorders write them.
    // Its groups open with B pictures shown before their I picture.
    {"second_mpeg2b_mp2_flash.ts",
     Av(kFlashSrc, kToneAt1s48,
        {"-c:v", "mpeg2video", "-bf", "2", "-g", "12", "-c:a", "mp2", "-b:a", "128k"}, "mpegts"),
     {"flv"}},
    // Closed groups, as DVD recorders write them (GStreamer itself shows
    // ffmpeg's VOB of open groups a picture late), and no B pictures.
    {"second_mpeg2b_closed_lpcm_flash.vob",
     Av(kFlashSrc, kToneAt1s48,
        {"-c:v", "mpeg2video", "-bf", "2", "-g", "12", "-flags", "+cgop", "-sc_threshold",
         "1000000000", "-c:a", "pcm_dvd", "-sample_fmt", "s16"},
        "vob"),
     {"flv"}},
    // MPEG-2 with MPEG audio in a VOB, the sound re-coded for AVI.
    {"second_mpeg2_mp2_flash.vob",
     Av(kFlashSrc, kToneAt1s48,
        {"-c:v", "mpeg2video", "-bf", "0", "-g", "12", "-c:a", "mp2", "-b:a", "128k"}, "vob"),
     {"flv"}},
    // H.264 with B pictures and MPEG audio.
    {"second_h264b_mp2_flash.ts",
     Av(kFlashSrc, kToneAt1s48,
        {"-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", "25", "-c:a", "mp2", "-b:a",
         "128k"},
        "mpegts"),
     {}},
    {"second_mpeg2_mp2_flash.ts",
     Av(kFlashSrc, kToneAt1s48,
        {"-c:v", "mpeg2video", "-bf", "0", "-g", "12", "-c:a", "mp2", "-b:a", "128k"}, "mpegts"),
     {"flv"}},
};

// The longest audio buffer GStreamer decoded: the grain that sound lengths
// and offsets can be measured in.
double AudioGrain(const KavroTest::GstPlayback& p)
{
    double d = 0;
    for (size_t i = 1; i < p.audio.size(); ++i)
        d = std::max(d, p.audio[i] - p.audio[i - 1]);
    return d;
}

// The first stamp of the first stream of a kind ("v" or "a"), in seconds.
double FirstStamp(const std::string& path, const char* kind)
{
    const std::vector<std::string> lines = KavroTest::ffprobeLines(
        path, {"-select_streams", std::string(kind) + ":0", "-read_intervals", "%+#1",
               "-show_entries", "packet=pts_time"});
    return lines.empty() ? NAN : atof(lines[0].c_str());
}

// The presentation times of the first stream of a kind ("v" or "a") as
// ffprobe reads them, in order, counted from the first sound's first stamp.
std::vector<double> StampsFromSound(const std::string& path, const char* kind)
{
    const double dSound = FirstStamp(path, "a");
    std::vector<double> t;
    for (const std::string& line :
         KavroTest::ffprobeLines(path, {"-select_streams", std::string(kind) + ":0",
                                        "-show_entries", "packet=pts_time"}))
        t.push_back(atof(line.c_str()) - dSound);
    std::sort(t.begin(), t.end());
    return t;
}

// The stream ids the first program stream map names, in its order; empty
// without a whole map.
std::vector<int> FirstPsMapStreams(const std::vector<uint8_t>& b)
{
    std::vector<int> ids;
    for (size_t i = 0; i + 12 <= b.size(); ++i) {
        if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1 || b[i + 3] != 0xBC)
            continue;
        const size_t nEnd = i + 6 + (size_t(b[i + 4]) << 8 | b[i + 5]);
        size_t n = i + 10 + (size_t(b[i + 8]) << 8 | b[i + 9]);
        if (nEnd > b.size() || n + 2 > nEnd)
            return ids;
        const size_t nMapEnd = n + 2 + (size_t(b[n]) << 8 | b[n + 1]);
        for (n += 2; n + 4 <= nMapEnd && nMapEnd <= nEnd;
             n += 4 + (size_t(b[n + 2]) << 8 | b[n + 3]))
            ids.push_back(b[n + 1]);
        return ids;
    }
    return ids;
}

// The codec and rate of the first sound stream, as ffprobe names them.
std::string SoundCodec(const std::string& path)
{
    const std::vector<std::string> lines = KavroTest::ffprobeLines(
        path, {"-select_streams", "a:0", "-show_entries", "stream=codec_name"});
    return lines.empty() ? "" : lines[0];
}
int SoundRate(const std::string& path)
{
    const std::vector<std::string> lines = KavroTest::ffprobeLines(
        path, {"-select_streams", "a:0", "-show_entries", "stream=sample_rate"});
    const int nRate = lines.empty() ? 0 : atoi(lines[0].c_str());
    return nRate > 0 ? nRate : 48000;
}

// What the PMTs and clock references of a transport stream say.
struct TsTables {
    std::vector<int> versions;       // of each PMT section, in file order
    std::vector<size_t> streams;     // streams each PMT lists
    int nPcrPid = -1;                // of the first PMT
    std::map<int, int> pcrsPerPid;   // packets carrying a PCR
};

TsTables ReadTsTables(const std::vector<uint8_t>& b)
{
    TsTables t;
    int nPmtPid = -1;
    for (size_t i = 0; i + 188 <= b.size(); i += 188) {
        const uint8_t* p = b.data() + i;
        if (p[0] != 0x47)
            break;
        const int nPid = (p[1] & 0x1F) << 8 | p[2];
        size_t nPos = 4;
        if (p[3] & 0x20) {
            if (p[4] > 0 && (p[5] & 0x10))
                ++t.pcrsPerPid[nPid];
            nPos += 1 + p[4];
        }
        if (!(p[1] & 0x40) || !(p[3] & 0x10) || nPos >= 188)
            continue;
        nPos += 1 + p[nPos]; // pointer field
        if (nPos + 12 > 188)
            continue;
        const uint8_t* s = p + nPos;
        const size_t nSection = size_t(s[1] & 0x0F) << 8 | s[2];
        if (nPid == 0 && s[0] == 0x00 && nSection >= 13 && nPos + 12 <= 188)
            nPmtPid = (s[10] & 0x1F) << 8 | s[11];
        if (nPid != nPmtPid || s[0] != 0x02 || nPos + 3 + nSection > 188 || nSection < 13)
            continue;
        t.versions.push_back((s[5] >> 1) & 0x1F);
        if (t.nPcrPid < 0)
            t.nPcrPid = (s[8] & 0x1F) << 8 | s[9];
        size_t n = 12 + (size_t(s[10] & 0x0F) << 8 | s[11]), nStreams = 0;
        const size_t nEnd = 3 + nSection - 4;
        for (; n + 5 <= nEnd; n += 5 + (size_t(s[n + 3] & 0x0F) << 8 | s[n + 4]))
            ++nStreams;
        t.streams.push_back(nStreams);
    }
    return t;
}

void PrintTo(const Source& s, std::ostream* os)
{
    *os << s.name;
}

} // namespace

namespace ConvTest {
static void PrintTo(const Format& f, std::ostream* os)
{
    *os << f.name;
}
} // namespace ConvTest

namespace {

// One source made and converted into one format for both players; the
// formats that cannot hold the source's video are skipped.
class SecondPlayerRow : public ::testing::TestWithParam<std::tuple<Source, Format>> {
protected:
    void SetUp() override
    {
        const Source& source = std::get<0>(GetParam());
        ASSERT_TRUE(KavroTest::haveGstreamer()) << "GStreamer (gst-launch-1.0) is not installed";
        for (const std::string& f : source.notHeldBy)
            if (f == format.name)
                GTEST_SKIP() << format.name << " cannot hold the source's video";
        src = KavroTest::makeMedia(source.name, source.args);
        ASSERT_FALSE(src.empty());
    }

    // Converts src into out, in a folder that lives as long as the test.
    void Convert(const char* dirPrefix)
    {
        dir = std::make_unique<KavroTest::TempDir>(dirPrefix);
        out = dir->file(std::string("out.") + format.name);
        ASSERT_EQ(0, ConvTest::Convert(format, src, out));
    }

    const Format& format = std::get<1>(GetParam());
    std::string src;
    std::unique_ptr<KavroTest::TempDir> dir;
    std::string out;
};

class SecondPlayer : public SecondPlayerRow {};

TEST_P(SecondPlayer, PlaysEveryPictureAndTheSoundInPlace)
{
    // The source's playback is kept beside it for the other rows.
    const KavroTest::GstPlayback in = KavroTest::gstPlayFixture(src, true);
    ASSERT_TRUE(in.bFinished) << in.problems;
    ASSERT_GT(in.video.size(), 50u);
    ASSERT_FALSE(in.audio.empty());

    ASSERT_NO_FATAL_FAILURE(Convert("secondplayer"));

    // ffmpeg, the first player.
    EXPECT_EQ("", ConvTest::DecodeErrors(out));
    const std::vector<std::string> count = KavroTest::ffprobeLines(
        out, {"-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames"});
    ASSERT_FALSE(count.empty());
    EXPECT_EQ(in.video.size(), size_t(atoi(count[0].c_str())));

    if (format.nCode == Kavro::StreamConvertor::SC_TYPE_TS) {
        const TsTables t = ReadTsTables(KavroTest::readFile(out));
        ASSERT_FALSE(t.versions.empty());
        EXPECT_EQ(2u, t.streams.front()) << "the first PMT lists every stream";
        for (size_t i = 0; i < t.versions.size(); ++i) {
            ASSERT_EQ(t.versions.front(), t.versions[i]) << "PMT " << i;
            ASSERT_EQ(t.streams.front(), t.streams[i]) << "PMT " << i;
        }
        for (const auto& pid : t.pcrsPerPid)
            EXPECT_EQ(t.nPcrPid, pid.first) << "clock references on PID " << pid.first;
    }
    if (format.nCode == Kavro::StreamConvertor::SC_TYPE_PS) {
        const std::vector<int> ids = FirstPsMapStreams(KavroTest::readFile(out));
        EXPECT_EQ(2u, ids.size()) << "the first map names every stream";
        EXPECT_EQ(1, std::count(ids.begin(), ids.end(), 0xE0)) << "pictures in the first map";
        EXPECT_EQ(1, std::count(ids.begin(), ids.end(), 0xC0)) << "sound in the first map";
    }
    if (std::get<0>(GetParam()).bStepFromStamps) {
        // ffmpeg shows every picture at the source's time from the sound.
        const std::vector<double> want = StampsFromSound(src, "v");
        const std::vector<double> seen = StampsFromSound(out, "v");
        ASSERT_EQ(want.size(), seen.size());
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_NEAR(want[i], seen[i], 0.001) << "picture " << i << " in ffmpeg";
    }

    const KavroTest::GstPlayback got = KavroTest::gstPlay(out, true);
    EXPECT_TRUE(got.bFinished) << got.problems;
    ASSERT_EQ(in.video.size(), got.video.size());
    for (size_t i = 0; i < got.video.size(); ++i)
        ASSERT_NEAR(in.video[i] - in.video[0], got.video[i] - got.video[0], 0.001)
            << "picture " << i;
    ASSERT_FALSE(got.audio.empty());
    const double dGrain = std::max(AudioGrain(in), AudioGrain(got));
    // AVI has no place for the priming of sound coded anew into AAC but
    // before its first picture: the priming (and silence to fill the step)
    // takes the whole pictures in front of it, and the first sample sounds
    // at its time (the flash rows judge that by content).
    double dLead = 0;
    if (format.nCode == Kavro::StreamConvertor::SC_TYPE_AVI && SoundCodec(out) == "aac" &&
        SoundCodec(src) != "aac") {
        const double dStep = in.video[1] - in.video[0];
        const double dPriming = 1024.0 / SoundRate(out);
        dLead = std::ceil(dPriming / dStep - 1e-6) * dStep;
    }
    // Sound re-encoded as AAC plays its encoder's priming frame before the
    // first sample and pads its last frame.
    EXPECT_GE(got.dAudioSeconds, in.dAudioSeconds + dLead - 2 * dGrain);
    EXPECT_LE(got.dAudioSeconds, in.dAudioSeconds + dLead + 2 * dGrain);
    const double dStep = std::get<0>(GetParam()).bStepFromStamps
                             ? FirstStamp(src, "a") - FirstStamp(src, "v")
                             : in.audio[0] - in.video[0];
    EXPECT_NEAR(dStep - dLead, got.audio[0] - got.video[0], dGrain)
        << "sound against the first picture";
}

// The step between sound and pictures by content, in both players: the tone
// starts with the flash in the output as in the source, within an audio
// frame (AAC's priming before the first picture has no place in AVI, which
// starts its sound with its pictures).
class SecondPlayerStep : public SecondPlayerRow {};

TEST_P(SecondPlayerStep, SoundsTheToneWithTheFlash)
{
    ASSERT_NO_FATAL_FAILURE(Convert("secondflash"));

    const double dFrame = 1024.0 / 48000;
    KavroTest::TempDir srcDir("secondflashsrc");
    const KavroTest::GstContent gstIn = KavroTest::gstPlayContent(src, srcDir.path());
    const KavroTest::GstContent gstOut = KavroTest::gstPlayContent(out, dir->path());
    ASSERT_TRUE(gstIn.bFinished) << gstIn.problems;
    EXPECT_TRUE(gstOut.bFinished) << gstOut.problems;
    const double dInFlash = gstIn.firstPictureAbove(128), dInTone = gstIn.firstSoundAbove(4000);
    const double dFlash = gstOut.firstPictureAbove(128), dTone = gstOut.firstSoundAbove(4000);
    ASSERT_GE(dInFlash, 0);
    ASSERT_GE(dInTone, 0);
    ASSERT_NEAR(dInFlash - gstIn.video.front(), kFlashAt, 0.001)
        << "the source as GStreamer shows it";
    ASSERT_GE(dFlash, 0);
    ASSERT_GE(dTone, 0);
    EXPECT_NEAR(dInTone - dInFlash, dTone - dFlash, dFrame + 0.001) << "GStreamer";

    const KavroTest::MediaReport ffIn = KavroTest::examineFixture(src);
    const KavroTest::MediaReport ffOut = KavroTest::examineMedia(out);
    const ConvTest::FlashAndTone in =
        ConvTest::FindFlashAndTone(ffIn, ConvTest::PictureLuma(src, srcDir.file("in.gray")));
    const ConvTest::FlashAndTone got =
        ConvTest::FindFlashAndTone(ffOut, ConvTest::PictureLuma(out, dir->file("out.gray")));
    ASSERT_GE(in.dFlash, 0);
    ASSERT_GE(in.dTone, 0);
    ASSERT_GE(got.dFlash, 0);
    ASSERT_GE(got.dTone, 0);
    EXPECT_NEAR(in.dTone - in.dFlash, got.dTone - got.dFlash, dFrame + 0.001) << "ffmpeg";
}

// The player check itself: a file with a stretch of its bytes wiped plays
// fewer pictures, or with errors, than the whole one.
TEST(SecondPlayerCheck, SeesADamagedFile)
{
    ASSERT_TRUE(KavroTest::haveGstreamer()) << "GStreamer (gst-launch-1.0) is not installed";
    const std::string src = KavroTest::makeMedia(kSources[0].name, kSources[0].args);
    ASSERT_FALSE(src.empty());
    const KavroTest::GstPlayback whole = KavroTest::gstPlay(src, true);
    ASSERT_TRUE(whole.bFinished) << whole.problems;
    std::vector<uint8_t> bytes = KavroTest::readFile(src);
    std::fill(bytes.begin() + long(bytes.size() * 3 / 10), bytes.begin() + long(bytes.size() / 2),
              uint8_t(0));
    KavroTest::TempDir dir("secondplayer");
    const std::string damaged = dir.file("damaged.ts");
    ASSERT_TRUE(ConvTest::WriteFile(damaged, bytes));
    const KavroTest::GstPlayback broken = KavroTest::gstPlay(damaged, true);
    EXPECT_TRUE(!broken.bFinished || broken.video.size() < whole.video.size());
    const KavroTest::GstPlayback missing = KavroTest::gstPlay(dir.file("none.ts"), true);
    EXPECT_FALSE(missing.bFinished);
    EXPECT_TRUE(missing.video.empty());
}

std::string RowName(const ::testing::TestParamInfo<SecondPlayer::ParamType>& info)
{
    std::string name = std::string(std::get<0>(info.param).name) + "_" +
                       std::get<1>(info.param).name;
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Outputs, SecondPlayer,
                         ::testing::Combine(::testing::ValuesIn(kSources),
                                            ::testing::ValuesIn(ConvTest::kFormats)),
                         RowName);
INSTANTIATE_TEST_SUITE_P(LongLead, SecondPlayer,
                         ::testing::Combine(::testing::ValuesIn(kLongLeadSources),
                                            ::testing::Values(ConvTest::kFormats[0],
                                                              ConvTest::kFormats[1])),
                         RowName);
INSTANTIATE_TEST_SUITE_P(Outputs, SecondPlayerStep,
                         ::testing::Combine(::testing::ValuesIn(kFlashSources),
                                            ::testing::ValuesIn(ConvTest::kFormats)),
                         RowName);

} // namespace
