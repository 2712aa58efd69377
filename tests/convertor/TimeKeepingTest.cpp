// Time keeping of whole conversions: ffmpeg-made TS sources (B frames, a
// stated rate that is not the real one, clocks near the 32- and 33-bit
// limits) through the manager to the file and stream formats; each output's
// presentation times read back by ffprobe and compared with the source's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "ConvTestSupport.h"
#include "ConvertRun.h"
#include "common/GstCheck.h"
#include "common/TempDir.h"
#include "convertor/StreamConvManager.h"

using namespace Kavro::StreamConvertor;
using ConvTest::Convert;
using ConvTest::CountPictures;
using ConvTest::Format;
using ConvTest::FrameTimes;
using ConvTest::kFormats;
using ConvTest::Measure;
using ConvTest::Timing;

namespace {

std::vector<std::string> Source(const std::string& rate, const std::string& seconds,
                                std::vector<std::string> more)
{
    std::vector<std::string> args = {
        "-f",      "lavfi",    "-i",       "testsrc2=size=320x240:rate=" + rate,
        "-f",      "lavfi",    "-i",       "sine=frequency=440:sample_rate=48000",
        "-t",      seconds,    "-c:v",     "libx264",
        "-preset", "veryfast", "-pix_fmt", "yuv420p",
        "-c:a",    "aac"};
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), {"-f", "mpegts"});
    return args;
}

// H.264 with two B frames between the references.
std::string SourceBFrames()
{
    return KavroTest::makeMedia("time_bframes.ts", Source("25", "4", {"-bf", "2", "-g", "25"}));
}


// Span of the video packets' times: presentation times where the container
// has them, else the one time it has.
double PacketSpan(const KavroTest::MediaProbe& probe)
{
    const std::vector<double> times = ConvTest::PacketTimes(probe, "v");
    if (times.empty())
        return -1;
    return *std::max_element(times.begin(), times.end()) -
           *std::min_element(times.begin(), times.end());
}

using ConvTest::FromFirst;

// Each picture is shown at the source's time after one constant offset: B
// frames keep their place, nothing is shown in decode order, and no decoder
// complains.
TEST(TimeKeeping, BFramesKeepTheirPresentationTimes)
{
    const std::string src = SourceBFrames();
    ASSERT_FALSE(src.empty());
    const std::vector<double> source =
        FromFirst(FrameTimes(KavroTest::examineFixture(src).probe, "v"));
    ASSERT_GT(source.size(), 90u);
    KavroTest::TempDir dir("timekeeping");
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        const std::string out = dir.path() + "/bframes." + f.name;
        ASSERT_EQ(0, Convert(f, src, out));
        const KavroTest::MediaReport report = KavroTest::examineMedia(out);
        EXPECT_EQ("", report.errors);
        if (std::string(f.name) == "avi")
            continue; // below: pictures only in the order and at the rate they have
        const std::vector<double> times = FromFirst(FrameTimes(report.probe, "v"));
        ASSERT_EQ(source.size(), times.size());
        for (size_t i = 0; i < times.size(); ++i)
            ASSERT_NEAR(source[i], times[i], 0.0015) << "picture " << i;
    }
}

// The clock references of a program stream's packs, in file order.
std::vector<uint64_t> PackClocks(const std::string& path)
{
    std::vector<uint8_t> b = KavroTest::readFile(path);
    std::vector<uint64_t> out;
    for (size_t i = 0; i + 10 <= b.size(); ++i) {
        if (b[i] || b[i + 1] || b[i + 2] != 1 || b[i + 3] != 0xBA || (b[i + 4] & 0xC4) != 0x44)
            continue;
        const uint8_t* p = b.data() + i + 4;
        out.push_back(uint64_t(p[0] & 0x38) << 27 | uint64_t(p[0] & 0x03) << 28 |
                      uint64_t(p[1]) << 20 | uint64_t(p[2] & 0xF8) << 12 |
                      uint64_t(p[2] & 0x03) << 13 | uint64_t(p[3]) << 5 | p[4] >> 3);
    }
    return out;
}

// The packs' clock references never step back, also with B frames and audio
// interleaved with the pictures.
TEST(TimeKeeping, PackClockReferencesNeverStepBack)
{
    const std::string src = SourceBFrames();
    ASSERT_FALSE(src.empty());
    KavroTest::TempDir dir("timekeeping");
    const std::string out = dir.path() + "/scr.mpg";
    ASSERT_EQ(0, Convert(kFormats[1], src, out));
    std::vector<uint64_t> scr = PackClocks(out);
    ASSERT_GT(scr.size(), 100u);
    for (size_t i = 1; i < scr.size(); ++i)
        ASSERT_GE(scr[i], scr[i - 1]) << "pack " << i;
}

// Pictures in output order never step back in time and the whole lasts as
// long as the source (ASF and AVI among them).
TEST(TimeKeeping, BFramesKeepTheLength)
{
    const std::string src = SourceBFrames();
    ASSERT_FALSE(src.empty());
    const KavroTest::MediaProbe source = KavroTest::examineFixture(src).probe;
    const int nSource = CountPictures(source);
    const double dSource = PacketSpan(source);
    ASSERT_GT(nSource, 90);
    ASSERT_GT(dSource, 3.5);
    KavroTest::TempDir dir("timekeeping");
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        const std::string out = dir.path() + "/length." + f.name;
        ASSERT_EQ(0, Convert(f, src, out));
        const KavroTest::MediaProbe probe = KavroTest::probeMedia(out);
        EXPECT_EQ(nSource, CountPictures(probe));
        const std::vector<double> times = FrameTimes(probe, "v");
        EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
        EXPECT_NEAR(dSource, PacketSpan(probe), 0.05);
    }
}

// Video of 20 pictures a second whose stream says 25: its times follow the
// stamps, so pictures and sound end together.
TEST(TimeKeeping, StampsWinOverTheStatedRate)
{
    // The SPS timing says 25 pictures a second.
    const std::string src = KavroTest::makeMedia(
        "time_20as25.ts",
        Source("20", "6", {"-bf", "0", "-g", "20", "-bsf:v", "h264_metadata=tick_rate=50"}));
    ASSERT_FALSE(src.empty());
    KavroTest::TempDir dir("timekeeping");
    // JQV, which ffmpeg cannot read, is read back by converting it to TS.
    const Format kJqv = {"jqv", SC_TYPE_JQV_FILE, false};
    for (const Format& f :
         {kFormats[2], kFormats[3], kFormats[0], kFormats[1], kFormats[5], kFormats[4], kJqv}) {
        SCOPED_TRACE(f.name);
        std::string out = dir.path() + "/rate." + f.name;
        ASSERT_EQ(0, Convert(f, src, out));
        if (f.nCode == SC_TYPE_JQV_FILE) {
            ASSERT_EQ(0, Convert(kFormats[0], out, out + ".ts"));
            out += ".ts";
        }
        const KavroTest::MediaReport report = KavroTest::examineMedia(out);
        EXPECT_EQ("", report.errors);
        const std::vector<double> video = FrameTimes(report.probe, "v");
        const std::vector<double> audio = FrameTimes(report.probe, "a");
        ASSERT_GT(video.size(), 100u);
        ASSERT_FALSE(audio.empty());
        EXPECT_NEAR(video.back() - video.front(), 6.0 - 0.05, 0.06);
        EXPECT_NEAR(video.back(), audio.back(), 0.1);
    }
}

// A raw H.265 stream whose timing says 186392 pictures a second (a step
// shorter than a 90 kHz tick) and carries no stamps: every format goes on at
// the usual 25 a second instead of putting all pictures at one time.
TEST(TimeKeeping, DamagedStatedRateFallsBackToTheUsualOne)
{
    const std::string src = KavroTest::makeMedia(
        "time_hevc_186392.h265",
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-t", "1", "-c:v", "libx265",
         "-preset", "veryfast", "-x265-params", "bframes=0:keyint=25:log-level=error", "-pix_fmt",
         "yuv420p", "-bsf:v", "hevc_metadata=tick_rate=186392/1", "-f", "hevc"});
    ASSERT_FALSE(src.empty());
    KavroTest::TempDir dir("timekeeping");
    for (const Format& f : {kFormats[5], kFormats[0], kFormats[1], kFormats[2]}) {
        SCOPED_TRACE(f.name);
        const std::string out = dir.path() + "/fast." + f.name;
        ASSERT_EQ(0, Convert(f, src, out));
        const KavroTest::MediaReport report = KavroTest::examineMedia(out);
        EXPECT_EQ("", report.errors);
        const std::vector<double> times = FrameTimes(report.probe, "v");
        ASSERT_EQ(25u, times.size());
        EXPECT_NEAR(0.96, times.back() - times.front(), 0.01);
    }
}

// H.265 with B frames: TS, PS and MP4 show each picture at the source's
// time after one constant offset.
TEST(TimeKeeping, HevcBFramesKeepTheirPresentationTimes)
{
    const std::string src = KavroTest::makeMedia(
        "time_hevc_bframes.ts",
        {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "3", "-c:v", "libx265",
         "-preset", "veryfast", "-x265-params", "bframes=3:keyint=25:log-level=error", "-pix_fmt",
         "yuv420p", "-f", "mpegts"});
    ASSERT_FALSE(src.empty());
    const std::vector<double> source =
        FromFirst(FrameTimes(KavroTest::examineFixture(src).probe, "v"));
    ASSERT_GT(source.size(), 70u);
    KavroTest::TempDir dir("timekeeping");
    for (const Format& f : {kFormats[0], kFormats[1], kFormats[2]}) {
        SCOPED_TRACE(f.name);
        const std::string out = dir.path() + "/hevc." + f.name;
        ASSERT_EQ(0, Convert(f, src, out));
        const KavroTest::MediaReport report = KavroTest::examineMedia(out);
        EXPECT_EQ("", report.errors);
        const std::vector<double> times = FromFirst(FrameTimes(report.probe, "v"));
        ASSERT_EQ(source.size(), times.size());
        for (size_t i = 0; i < times.size(); ++i)
            ASSERT_NEAR(source[i], times[i], 0.0015) << "picture " << i;
    }
}

// MPEG audio re-encoded (AAC in FLV and AVI, 16 kHz PCM in ASF) keeps pace
// with the pictures over a minute: the last sound ends where the last
// picture does, within an audio frame and a picture.
TEST(TimeKeeping, ReencodedAudioKeepsPace)
{
    for (const char* pszFormat : {"mpegts", "vob"}) {
        SCOPED_TRACE(pszFormat);
        const std::string src = KavroTest::makeMedia(
            std::string("time_mp2_60s.") + pszFormat,
            {"-f",       "lavfi",     "-i",   "testsrc2=size=160x120:rate=25",
             "-f",       "lavfi",     "-i",   "sine=frequency=440:sample_rate=48000",
             "-t",       "60",        "-c:v", "libx264",
             "-preset",  "ultrafast", "-g",   "25",
             "-pix_fmt", "yuv420p",   "-c:a", "mp2",
             "-b:a",     "64k",       "-f",   pszFormat});
        ASSERT_FALSE(src.empty());
        KavroTest::TempDir dir("timekeeping");
        for (const Format& f : {kFormats[3], kFormats[5], kFormats[4]}) {
            SCOPED_TRACE(f.name);
            const std::string out = dir.path() + "/pace." + f.name;
            ASSERT_EQ(0, Convert(f, src, out));
            const KavroTest::MediaReport report = KavroTest::examineMedia(out);
            EXPECT_EQ("", report.errors);
            const std::vector<double> video = FrameTimes(report.probe, "v");
            const std::vector<double> audio = FrameTimes(report.probe, "a");
            ASSERT_GT(video.size(), 1400u);
            ASSERT_GT(audio.size(), 100u);
            const double dAudioFrame = audio[audio.size() - 1] - audio[audio.size() - 2];
            const double dVideoEnd = *std::max_element(video.begin(), video.end()) + 0.04;
            EXPECT_NEAR(dVideoEnd, audio.back() + dAudioFrame, dAudioFrame + 0.04);
        }
    }
}

// Every MPEG audio frame of the source is decoded and every sample encoded:
// in a program stream the first audio packet comes before the first picture
// is whole, and AVI, ASF and MP4 write audio only beside video. AAC gives
// back each sample and no more than its last frame; ASF's 16 kHz PCM each
// sample at a third of the rate; MPEG audio kept as it is, each sample.
TEST(TimeKeeping, MpegAudioSamplesAllReachTheOutput)
{
    for (const char* pszFormat : {"mpegts", "vob"}) {
        SCOPED_TRACE(pszFormat);
        const std::string src = KavroTest::makeMedia(
            std::string("time_mp2_4s.") + pszFormat,
            {"-f",       "lavfi",     "-i",   "testsrc2=size=160x120:rate=25",
             "-f",       "lavfi",     "-i",   "sine=frequency=440:sample_rate=48000",
             "-t",       "4",         "-c:v", "libx264",
             "-preset",  "ultrafast", "-g",   "25",
             "-pix_fmt", "yuv420p",   "-c:a", "mp2",
             "-b:a",     "64k",       "-f",   pszFormat});
        ASSERT_FALSE(src.empty());
        const int64_t nSource = ConvTest::AudioSamples(KavroTest::examineFixture(src).probe);
        ASSERT_GE(nSource, 4 * 48000);
        KavroTest::TempDir dir("timekeeping");
        // MPEG audio kept as it is in TS, PS and MP4; AAC in FLV and AVI; PCM
        // in ASF.
        for (const Format& f : kFormats) {
            SCOPED_TRACE(f.name);
            const std::string out = dir.path() + "/samples." + f.name;
            ASSERT_EQ(0, Convert(f, src, out));
            const KavroTest::MediaReport report = KavroTest::examineMedia(out);
            EXPECT_EQ("", report.errors);
            const int64_t nOut = ConvTest::AudioSamples(report.probe);
            const std::string name = f.name;
            if (name == "avi" || name == "flv") {
                // The encoder's frame of priming and the last frame's
                // padding; in AVI a frame of silence may place the sound
                // against the first picture, and less than a picture's time
                // of it (1920 samples) puts the priming's start on whole
                // pictures before the first one.
                EXPECT_GE(nOut, nSource + 1024);
                EXPECT_LE(nOut, nSource + (name == "avi" ? 3072 + 1920 : 2048));
            } else if (name == "asf") {
                EXPECT_NEAR(double(nSource) / 3, double(nOut), 16);
            } else {
                EXPECT_EQ(nSource, nOut);
            }
        }
    }
}

// Sound that starts a second before the first picture is kept whole by every
// format: by its stamps where the container carries them, by later pictures
// in AVI.
TEST(TimeKeeping, SoundBeforeTheFirstPictureIsKept)
{
    const std::string src = KavroTest::makeMedia(
        "time_sound_first.vob",
        {"-f",       "lavfi",     "-i",   "testsrc2=size=160x120:rate=25:duration=3",
         "-f",       "lavfi",     "-i",   "sine=frequency=440:sample_rate=48000:duration=4",
         "-vf",      "setpts=PTS+1/TB",   "-c:v", "libx264",
         "-preset",  "ultrafast", "-g",   "25",
         "-pix_fmt", "yuv420p",   "-c:a", "mp2",
         "-b:a",     "64k",       "-f",   "vob"});
    ASSERT_FALSE(src.empty());
    const int64_t nSource = ConvTest::AudioSamples(KavroTest::examineFixture(src).probe);
    ASSERT_GE(nSource, 4 * 48000);
    KavroTest::TempDir dir("timekeeping");
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        const std::string out = dir.path() + "/lead." + f.name;
        ASSERT_EQ(0, Convert(f, src, out));
        const KavroTest::MediaReport report = KavroTest::examineMedia(out);
        EXPECT_EQ("", report.errors);
        const int64_t nOut = ConvTest::AudioSamples(report.probe);
        // ASF holds 16 kHz PCM.
        const int64_t nScale = std::string(f.name) == "asf" ? 3 : 1;
        EXPECT_GE(nOut * nScale, nSource - 2048);
    }
}

// Layer III at the lower rates of MPEG-2 (22.05 kHz) and MPEG-2.5 (8 kHz)
// holds 576 samples a frame, not 1152: beside 10 s of pictures the sound of
// every format that keeps it as it is lasts what the source's frames hold,
// by the samples' times and, in MP4 and MOV, by the track's own length.
TEST(TimeKeeping, HalfRateLayerIIIKeepsItsLength)
{
    const struct {
        const char* name;
        int nRate;
        const char* bitrate;
    } sources[] = {{"time_mp3_22k.ts", 22050, "32k"}, {"time_mp3_8k.ts", 8000, "16k"}};
    const Format formats[] = {kFormats[2], {"mov", SC_TYPE_MOV, false}, kFormats[0], kFormats[1]};
    for (const auto& c : sources) {
        SCOPED_TRACE(c.name);
        const std::string src = KavroTest::makeMedia(
            c.name, {"-f",       "lavfi",
                     "-i",       "testsrc2=size=160x120:rate=25",
                     "-f",       "lavfi",
                     "-i",       "sine=frequency=440:sample_rate=" + std::to_string(c.nRate),
                     "-t",       "10",
                     "-c:v",     "libx264",
                     "-preset",  "ultrafast",
                     "-g",       "25",
                     "-pix_fmt", "yuv420p",
                     "-c:a",     "libmp3lame",
                     "-b:a",     c.bitrate,
                     "-f",       "mpegts"});
        ASSERT_FALSE(src.empty());
        const double dFrame = 576.0 / c.nRate;
        const double dSound =
            double(ConvTest::PacketTimes(KavroTest::examineFixture(src).probe, "a").size()) *
            dFrame;
        // The encoder's delay and the last frame's padding: a little over 10 s.
        ASSERT_NEAR(10.0, dSound, 0.2);
        KavroTest::TempDir dir("timekeeping");
        for (const Format& f : formats) {
            SCOPED_TRACE(f.name);
            const std::string out = dir.path() + "/halfrate." + f.name;
            ASSERT_EQ(0, Convert(f, src, out));
            const KavroTest::MediaProbe probe = KavroTest::probeMedia(out);
            const KavroTest::ProbedStream* a = ConvTest::FirstStream(probe, "a");
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(c.nRate, a->nSampleRate);
            std::vector<double> times = ConvTest::PacketTimes(probe, "a");
            ASSERT_GT(times.size(), 1u);
            std::sort(times.begin(), times.end());
            EXPECT_NEAR(dSound, times.back() - times.front() + dFrame, dFrame);
            const std::string name = f.name;
            if (name == "mp4" || name == "mov") {
                const std::vector<std::string> lines = KavroTest::ffprobeLines(
                    out, {"-select_streams", "a:0", "-show_entries", "stream=duration"});
                ASSERT_FALSE(lines.empty());
                EXPECT_NEAR(dSound, atof(lines[0].c_str()), dFrame);
            }
            if (name == "mp4" && KavroTest::haveGstreamer()) {
                // The second player places the last sound where the first does.
                const KavroTest::GstPlayback gst = KavroTest::gstPlay(out, true);
                EXPECT_TRUE(gst.bFinished) << gst.problems;
                ASSERT_FALSE(gst.audio.empty());
                EXPECT_NEAR(dSound, *std::max_element(gst.audio.begin(), gst.audio.end()) + dFrame,
                            dFrame);
            }
        }
    }
}

// Clocks that pass 2^32 ticks (where a 32-bit clock wraps) and 2^33 (where
// the source's wraps): the output keeps going forward and lasts as long as
// the source.
TEST(TimeKeeping, ClocksPastThe32And33BitLimits)
{
    const struct {
        const char* name;
        const char* offset; // seconds: 4 s before the limit
    } cases[] = {{"time_2p32.ts", "47717.858844"}, {"time_2p33.ts", "95439.717688"}};
    KavroTest::TempDir dir("timekeeping");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string src = KavroTest::makeMedia(
            c.name, Source("25", "8", {"-bf", "2", "-g", "25", "-output_ts_offset", c.offset}));
        ASSERT_FALSE(src.empty());
        const std::vector<double> source =
            FromFirst(FrameTimes(KavroTest::examineFixture(src).probe, "v"));
        ASSERT_GT(source.size(), 190u);
        for (const Format& f : {kFormats[0], kFormats[1], kFormats[2], kFormats[3]}) {
            SCOPED_TRACE(f.name);
            // Outputs are never overwritten: one name per source.
            const std::string out = dir.path() + "/wrap_" + c.name + "." + f.name;
            ASSERT_EQ(0, Convert(f, src, out));
            const KavroTest::MediaReport report = KavroTest::examineMedia(out);
            EXPECT_EQ("", report.errors);
            const std::vector<double> times = FromFirst(FrameTimes(report.probe, "v"));
            ASSERT_EQ(source.size(), times.size());
            EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
            EXPECT_NEAR(source.back(), times.back(), 0.0015);
        }
    }
}

// A tone that starts one second in keeps its place against the pictures,
// and pictures and sound last as long as the source's, from every source
// audio (AAC carried over, several frames to a PES as ffmpeg writes them;
// MPEG audio; G.711 and 16-bit PCM re-encoded where the output needs it)
// into every output: within one audio frame of the output (the frame a
// converted stream starts on) and one picture. JQV, which ffmpeg cannot
// read, is read back by converting it again, to TS. One row per source and
// output, so the rows run side by side.
struct ToneCase {
    const char* name;
    const char* rate;
    std::vector<std::string> audio; // codec arguments
    const char* container;
    bool bBFrames;
    double dLead; // s of sound before the first picture
};
const ToneCase kToneCases[] = {
    {"time_tone_aac.ts", "48000", {"-c:a", "aac"}, "mpegts", true, 0},
    {"time_tone_mp2.ts", "48000", {"-c:a", "mp2", "-b:a", "64k"}, "mpegts", true, 0},
    {"time_tone_mp2.vob", "48000", {"-c:a", "mp2", "-b:a", "64k"}, "vob", false, 0},
    {"time_tone_alaw.avi", "8000", {"-c:a", "pcm_alaw", "-ac", "1"}, "avi", false, 0},
    {"time_tone_mulaw.avi", "8000", {"-c:a", "pcm_mulaw", "-ac", "1"}, "avi", false, 0},
    {"time_tone_s16.avi", "16000", {"-c:a", "pcm_s16le", "-ac", "1"}, "avi", false, 0},
    // The pictures start 0.4 s after the sound.
    {"time_tone_lead_aac.ts", "48000", {"-c:a", "aac"}, "mpegts", false, 0.4},
    {"time_tone_lead_mp2.vob", "48000", {"-c:a", "mp2", "-b:a", "64k"}, "vob", false, 0.4},
};
const Format kJqv = {"jqv", SC_TYPE_JQV_FILE, false};
constexpr size_t kToneFormats = std::size(kFormats) + 1; // and JQV

class AudioOffset : public ::testing::TestWithParam<std::tuple<size_t, size_t>> {};

TEST_P(AudioOffset, AudioKeepsItsOffsetToTheVideo)
{
    const ToneCase& c = kToneCases[std::get<0>(GetParam())];
    const size_t nFormat = std::get<1>(GetParam());
    const Format& f = nFormat < std::size(kFormats) ? kFormats[nFormat] : kJqv;
    const std::string tone = "aevalsrc=if(gte(t\\,1)\\,0.5*sin(2*PI*440*t)\\,0):s=";
    KavroTest::TempDir dir("timekeeping");
    const std::string lead = std::to_string(c.dLead);
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25",
                                     "-f", "lavfi", "-i", tone + c.rate,
                                     "-vf", "setpts=PTS+" + lead + "/TB", "-t",
                                     std::to_string(3 + c.dLead), "-c:v", "libx264",
                                     "-preset", "veryfast", "-g", "25", "-pix_fmt", "yuv420p"};
    if (c.bBFrames)
        args.insert(args.end(), {"-bf", "2"});
    else
        args.insert(args.end(), {"-profile:v", "baseline"});
    args.insert(args.end(), c.audio.begin(), c.audio.end());
    args.insert(args.end(), {"-f", c.container});
    const std::string src = KavroTest::makeMedia(c.name, args);
    ASSERT_FALSE(src.empty());
    // The source's reading is kept beside it for the other rows.
    const Timing source = Measure(KavroTest::examineFixture(src));
    ASSERT_NEAR(source.dOnset, 1.0 - c.dLead, 0.1);
    ASSERT_NEAR(source.dVideo, 3.0, 0.05);

    std::string out = dir.path() + "/tone." + f.name;
    ASSERT_EQ(0, Convert(f, src, out));
    if (f.nCode == SC_TYPE_JQV_FILE) {
        const std::string back = out + ".ts";
        ASSERT_EQ(0, Convert(kFormats[0], out, back));
        out = back;
    }
    const KavroTest::MediaReport report = KavroTest::examineMedia(out);
    EXPECT_EQ("", report.errors);
    const Timing t = Measure(report);
    ASSERT_GT(t.dAudioFrame, 0);
    EXPECT_EQ(source.nPictures, t.nPictures);
    // Sound before the first picture may be left out where audio is
    // written only beside video (its place is checked by the onset).
    // Sound encoded anew starts with the encoder's frame of priming.
    const double dTolerance = t.dAudioFrame + source.dAudioFrame +
                              (t.codec != source.codec ? t.dAudioFrame : 0);
    const bool bBesideVideo = f.nCode != SC_TYPE_TS && f.nCode != SC_TYPE_PS &&
                              f.nCode != SC_TYPE_AVI && f.nCode != SC_TYPE_ASF_FILE;
    // AVI holds pictures in decode order only: a decoder shows the B-frame
    // pictures two pictures after their chunks, so sound that starts after
    // the first chunk (with the first picture shown) follows silence; and
    // less than a picture's time of silence puts the start of sound encoded
    // anew (its priming) on whole pictures before the first one.
    const bool bDecodeOrder = c.bBFrames && f.nCode == SC_TYPE_AVI;
    const double dLeadIn = f.nCode == SC_TYPE_AVI && t.codec != source.codec ? 0.04 : 0;
    EXPECT_LE(t.dAudio, source.dAudio + dTolerance + (bDecodeOrder ? 0.08 : 0) + dLeadIn);
    EXPECT_GE(t.dAudio, source.dAudio - (bBesideVideo ? c.dLead : 0) - dTolerance);
    // Sound encoded anew starts with the source's frame that holds
    // the first picture's time: up to a frame of the source early.
    const double dReencoded = t.codec != source.codec ? source.dAudioFrame : 0;
    EXPECT_NEAR(source.dOnset, t.dOnset, t.dAudioFrame + dReencoded + 0.001);
    if (!bDecodeOrder) {
        EXPECT_NEAR(source.dVideo, t.dVideo, 0.04 + 0.001);
    }
}

INSTANTIATE_TEST_SUITE_P(
    TimeKeeping, AudioOffset,
    ::testing::Combine(::testing::Range<size_t>(0, std::size(kToneCases)),
                       ::testing::Range<size_t>(0, kToneFormats)),
    [](const ::testing::TestParamInfo<std::tuple<size_t, size_t>>& info) {
        std::string name = kToneCases[std::get<0>(info.param)].name;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        const size_t nFormat = std::get<1>(info.param);
        return name + "_" + (nFormat < std::size(kFormats) ? kFormats[nFormat] : kJqv).name;
    });

} // namespace
