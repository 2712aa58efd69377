// Whole-file sources (Matroska, MP4/MOV, ASF) with two video and two sound
// tracks, as ffmpeg, mkvmerge and GStreamer write them, converted by the file
// component into every format: the main pictures (the track a player plays)
// each in display order at its time, the main sound whole and in step with
// them by content, as ffmpeg and GStreamer read the output, and the other
// tracks named as left out. The tracks differ in content: the main pictures
// are 160x120 at 25/s with a flash at 1.2 s, the sub stream 96x64 at 10/s
// without one; the main sound is a tone from 1.2 s, the other a tone from
// 0.4 s: the other tone is heard nowhere. (The opposite row, one track of
// each kind, is every row of WholeFileSourceTest.) Where the chosen sound
// stops for over a second while the other goes on, the sound goes on from
// the other (TwoTrackSound), in Matroska, MP4/MOV and ASF.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ComponentsTestSupport.h"
#include "ConvTestSupport.h"
#include "ConvertRun.h"
#include "WholeFileRun.h"
#include "Infra3/Error.h"
#include "common/GstCheck.h"
#include "common/TempDir.h"
#include "common/TestProcess.h"
#include "convertor/WholeFileSource.h"

// (Named: the test folder compiles as one unit.)
namespace TwoTrackSourceTest {

using namespace Kavro::StreamConvertor;

const double kPicture = 1.0 / 25;
const int kMainPictures = 60; // 2.4 s at 25 a second

// The four tracks; then the maps and codecs of the file.
std::vector<std::string> TwoOfEachArgs(const std::string& rate,
                                       const std::vector<std::string>& tail)
{
    std::vector<std::string> args = {
        "-f",
        "lavfi",
        "-i",
        "testsrc2=size=160x120:rate=25:duration=2.4",
        "-f",
        "lavfi",
        "-i",
        "testsrc2=size=96x64:rate=10:duration=2.4",
        "-f",
        "lavfi",
        "-i",
        "aevalsrc=if(gte(t\\,1.2)\\,0.5*sin(2*PI*1000*t)\\,0):s=" + rate + ":d=2.4",
        "-f",
        "lavfi",
        "-i",
        "aevalsrc=if(gte(t\\,0.4)\\,0.5*sin(2*PI*500*t)\\,0):s=" + rate + ":d=2.4",
        "-filter_complex",
        "[0:v]drawbox=c=white:t=fill:enable='gte(t,1.2)'[main]",
        "-pix_fmt",
        "yuv420p"};
    return ConvTest::Join(ConvTest::Join(args, ConvTest::kH264), tail);
}

// The main tracks first: ffmpeg marks them default (enabled in MP4).
const std::vector<std::string> kMainFirst = {"-map", "[main]", "-map", "1:v",
                                             "-map", "2:a",    "-map", "3:a"};
// The sub stream and the other sound first, the main tracks default.
const std::vector<std::string> kSecondDefault = {"-map",
                                                 "1:v",
                                                 "-map",
                                                 "[main]",
                                                 "-map",
                                                 "3:a",
                                                 "-map",
                                                 "2:a",
                                                 "-disposition:v:0",
                                                 "0",
                                                 "-disposition:v:1",
                                                 "default",
                                                 "-disposition:a:0",
                                                 "0",
                                                 "-disposition:a:1",
                                                 "default"};

using ConvTest::Join;

// A file another program makes from a fixture: argv(in, out).
using Remux = std::function<std::vector<std::string>(const std::string&, const std::string&)>;

struct TwoTrackShape {
    const char* name;
    const char* rate; // of the sound
    std::vector<std::string> tail;
    // Made by another program from the ffmpeg file of this name.
    const char* from = nullptr;
    Remux remux = nullptr;
};

// mkvmerge as it writes the main-first file.
std::vector<std::string> Mkvmerge(const std::string& in, const std::string& out)
{
    return {"mkvmerge", "-q", "-o", out, in};
}

// The sub stream and the other sound first, flagged default but not enabled:
// the main tracks, enabled and not default, are played.
std::vector<std::string> MkvmergeFirstDisabled(const std::string& in, const std::string& out)
{
    return {"mkvmerge",
            "-q",
            "-o",
            out,
            "--default-track-flag",
            "0:1",
            "--track-enabled-flag",
            "0:0",
            "--default-track-flag",
            "1:0",
            "--default-track-flag",
            "2:1",
            "--track-enabled-flag",
            "2:0",
            "--default-track-flag",
            "3:0",
            in};
}

// GStreamer's muxer with two video and two audio branches from the
// main-first Matroska file. (Without B-frames: GStreamer's remux of
// Matroska B-frames misplaces some of their times.)
Remux Gst(const std::string& mux)
{
    return [mux](const std::string& in, const std::string& out) {
        return ConvTest::GstMatroskaRemux(in, out, {mux}, 2, 2);
    };
}

const std::vector<std::string> kAacMkv = {"-c:a", "aac", "-f", "matroska"};

const std::vector<std::string> kIppMkv =
    Join(kMainFirst, {"-bf", "0", "-c:a", "aac", "-f", "matroska"});

std::vector<TwoTrackShape> Shapes()
{
    return {
        {"tt_main_first.mkv", "48000", Join(kMainFirst, kAacMkv)},
        {"tt_second_default.mkv", "48000", Join(kSecondDefault, kAacMkv)},
        {"tt_mkvmerge.mkv", "48000", Join(kMainFirst, kAacMkv), "tt_main_first.mkv", Mkvmerge},
        {"tt_mkvmerge_first_disabled.mkv", "48000", Join(kSecondDefault, kAacMkv),
         "tt_second_default.mkv", MkvmergeFirstDisabled},
        {"tt_main_first.mp4", "48000", Join(kMainFirst, {"-c:a", "aac", "-f", "mp4"})},
        {"tt_second_enabled.mp4", "48000", Join(kSecondDefault, {"-c:a", "aac", "-f", "mp4"})},
        {"tt_second_enabled.mov", "48000", Join(kSecondDefault, {"-c:a", "aac", "-f", "mov"})},
        {"tt_main_first.asf", "44100", Join(kMainFirst, {"-c:a", "libmp3lame", "-f", "asf"})},
        {"tt_gst_matroskamux.mkv", "48000", kIppMkv, "tt_main_first_ipp.mkv", Gst("matroskamux")},
        {"tt_gst_mp4mux.mp4", "48000", kIppMkv, "tt_main_first_ipp.mkv", Gst("mp4mux")},
        {"tt_gst_qtmux.mov", "48000", kIppMkv, "tt_main_first_ipp.mkv", Gst("qtmux")},
    };
}

std::string MakeShape(const TwoTrackShape& shape)
{
    if (!shape.remux)
        return KavroTest::makeMedia(shape.name, TwoOfEachArgs(shape.rate, shape.tail));
    const std::string made = KavroTest::mediaDir() + "/" + shape.name;
    if (!KavroTest::readFile(made).empty())
        return made;
    const std::string from =
        KavroTest::makeMedia(shape.from, TwoOfEachArgs(shape.rate, shape.tail));
    if (from.empty())
        return "";
    KavroTest::TempDir dir("twotrackremux");
    const std::string out = dir.file(shape.name);
    const KavroTest::ProcessResult r = KavroTest::runProcess(shape.remux(from, out), {}, true);
    if (r.exitCode != 0) {
        fprintf(stderr, "making %s failed (%d):\n%s\n", shape.name, r.exitCode, r.out.c_str());
        return "";
    }
    const std::vector<uint8_t> bytes = KavroTest::readFile(out);
    return bytes.empty() ? "" : KavroTest::writeMedia(shape.name, bytes);
}

using WholeFileRun::ConvertWhole;
using WholeFileRun::kOutputs;
using WholeFileRun::Output;
using WholeFileRun::WholeRun;

// The tone of each tenth of a second of decoded sound: 500 or 1000 (Hz) where
// one of the tracks' tones sounds in it, 0 where neither does (quiet).
std::vector<int> TonesBySpan(const std::vector<int16_t>& sound, int nRate)
{
    std::vector<int> tones;
    if (nRate <= 0)
        return tones;
    const size_t nSpan = size_t(nRate) / 10;
    // The amplitude of a frequency over the span (Goertzel).
    auto amplitude = [&](size_t nFrom, double dHz) {
        const double dCoeff = 2 * std::cos(2 * M_PI * dHz / nRate);
        double s1 = 0, s2 = 0;
        for (size_t k = nFrom; k < nFrom + nSpan; ++k) {
            const double s0 = sound[k] + dCoeff * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double dPower = s1 * s1 + s2 * s2 - dCoeff * s1 * s2;
        return 2 * std::sqrt(std::max(0.0, dPower)) / double(nSpan);
    };
    for (size_t nFrom = 0; nFrom + nSpan <= sound.size(); nFrom += nSpan) {
        const double dLow = amplitude(nFrom, 500), dHigh = amplitude(nFrom, 1000);
        // (The quiet tone of TwoTrackSound is 1,600 high.)
        int nTone = 0;
        if (std::max(dLow, dHigh) >= 400)
            nTone = dLow > 2 * dHigh ? 500 : dHigh > 2 * dLow ? 1000 : -1;
        tones.push_back(nTone);
    }
    return tones;
}

// Which track the sound comes from, span by span, as the decoder gave it:
// bFollowed, the quiet 500 Hz tone of the first track for its second, then
// the other's 1000 Hz tone and never the first's again; else only the
// chosen track's 1000 Hz tone, the other's 500 Hz tone nowhere.
void ExpectTones(const std::vector<int16_t>& sound, int nRate, bool bFollowed, const char* player)
{
    const std::vector<int> tones = TonesBySpan(sound, nRate);
    int nLow = 0, nHigh = 0, nMixed = 0;
    int nLastLow = -1, nFirstHigh = -1;
    for (size_t i = 0; i < tones.size(); ++i) {
        if (tones[i] == 500) {
            ++nLow;
            nLastLow = int(i);
        } else if (tones[i] == 1000) {
            ++nHigh;
            if (nFirstHigh < 0)
                nFirstHigh = int(i);
        } else if (tones[i] < 0) {
            ++nMixed;
        }
    }
    SCOPED_TRACE(player);
    // The 1000 Hz tone from 1.2 s to 2.4 s (a span or two at its edges
    // blurred by the codec).
    EXPECT_LE(10, nHigh) << "spans of the 1000 Hz tone";
    EXPECT_GE(1, nMixed) << "spans of both tones";
    if (bFollowed) {
        EXPECT_LE(8, nLow) << "spans of the first track's tone";
        EXPECT_LT(nLastLow, nFirstHigh) << "the first track's tone after the other's";
    } else {
        EXPECT_EQ(0, nLow) << "spans of the other track's tone";
    }
}

// Converts the source into every format: the main pictures and a sound of
// dSrcSound seconds whose tone sounds with the flash, as ffmpeg and
// GStreamer read each output, from the tracks ExpectTones says; the other
// tracks named.
void ConvertIntoEveryFormat(const std::string& src, double dSrcSound, bool bFollowed = false)
{
    KavroTest::TempDir dir("twotrack");
    for (const Output& o : kOutputs) {
        SCOPED_TRACE(o.name);
        const std::string out = dir.file(std::string("out.") + o.ext);
        const WholeRun run = ConvertWhole(o.name, src, out);
        ASSERT_TRUE(run.bCompleted);
        ASSERT_TRUE(run.bStopped) << "error " << run.nError;
        // The other tracks named: left out by choice, one of each kind.
        EXPECT_EQ(8 | 16, run.nLeftOut);
        EXPECT_EQ(1, run.nOtherVideo);
        EXPECT_EQ(1, run.nOtherAudio);

        // ffmpeg: one track of each kind, the main pictures in display
        // order at their times.
        const KavroTest::MediaReport ffOut = KavroTest::examineMedia(out);
        EXPECT_EQ("", ffOut.errors);
        // (A transport stream's streams are listed again under its program.)
        std::set<int> videoStreams, audioStreams;
        for (const KavroTest::ProbedStream& s : ffOut.probe.streams) {
            if (s.type == "video")
                videoStreams.insert(s.nIndex);
            else if (s.type == "audio")
                audioStreams.insert(s.nIndex);
        }
        EXPECT_EQ(1u, videoStreams.size());
        EXPECT_EQ(1u, audioStreams.size());
        ASSERT_EQ(kMainPictures, ConvTest::CountPictures(ffOut.probe));
        const bool bAvi = std::string(o.ext) == "avi";
        const std::vector<double> pictures =
            ConvTest::FromFirst(ConvTest::FrameTimes(ffOut.probe, "v"));
        // (ffmpeg gives the pictures it holds back for B-frames at the end
        // of an AVI without a time.)
        EXPECT_LE(size_t(kMainPictures - (bAvi ? 2 : 0)), pictures.size());
        for (size_t i = 0; i < pictures.size(); ++i) {
            EXPECT_NEAR(double(i) * kPicture, pictures[i], kPicture / 2) << "picture " << i;
            if (i > 0)
                EXPECT_LT(pictures[i - 1], pictures[i]) << "picture " << i;
        }
        // The main sound whole, and in step: its tone with the flash.
        const KavroTest::ProbedStream* a = ConvTest::FirstStream(ffOut.probe, "a");
        ASSERT_NE(nullptr, a);
        const double dSlot = bAvi ? kPicture : 0;
        const double dSound =
            double(ConvTest::AudioSamples(ffOut.probe)) / std::max(1, a->nSampleRate);
        EXPECT_NEAR(dSrcSound, dSound, 0.01 + dSlot + 2 * 1024.0 / std::max(1, a->nSampleRate))
            << "s of sound";
        const double dStepTolerance = kPicture + dSlot / 2;
        const ConvTest::FlashAndTone step =
            ConvTest::FindFlashAndTone(ffOut, ConvTest::PictureLuma(out, dir.file("out.gray")));
        ASSERT_GE(step.dFlash, 0) << "no flash: not the main pictures";
        ASSERT_GE(step.dTone, 0);
        EXPECT_NEAR(0, step.dTone - step.dFlash, dStepTolerance) << "ffmpeg: tone against flash";
        ExpectTones(ffOut.sound, a->nSampleRate, bFollowed, "ffmpeg");

        // GStreamer: the same pictures, and the same step.
        const KavroTest::GstContent gst = KavroTest::gstPlayContent(out, dir.path());
        EXPECT_TRUE(gst.bFinished) << gst.problems;
        EXPECT_EQ(size_t(kMainPictures), gst.video.size());
        const double dFlash = gst.firstPictureAbove(128), dTone = gst.firstSoundAbove(4000);
        ASSERT_GE(dFlash, 0);
        ASSERT_GE(dTone, 0);
        EXPECT_NEAR(0, dTone - dFlash, dStepTolerance) << "GStreamer: tone against flash";
        ExpectTones(gst.sound, gst.nSampleRate, bFollowed, "GStreamer");
    }
}

class TwoTrackSources : public ::testing::TestWithParam<size_t> {};

TEST_P(TwoTrackSources, ConvertTheTracksPlayersPlayAndNameTheOthers)
{
    ASSERT_TRUE(KavroTest::haveGstreamer()) << "GStreamer (gst-launch-1.0) is not installed";
    const TwoTrackShape shape = Shapes()[GetParam()];
    SCOPED_TRACE(shape.name);
    const std::string src = MakeShape(shape);
    ASSERT_FALSE(src.empty());
    EXPECT_NE(0, WholeFileSourceType(src.c_str())) << "read in file mode";
    // Both sound tracks last as long: the first one ffmpeg reads measures.
    const KavroTest::MediaReport ffIn = KavroTest::examineFixture(src);
    ASSERT_EQ(4u, ffIn.probe.streams.size());
    const double dSrcSound = double(ConvTest::AudioSamples(ffIn.probe)) /
                             std::max(1, ConvTest::FirstStream(ffIn.probe, "a")->nSampleRate);
    ConvertIntoEveryFormat(src, dSrcSound);
}

// The sound goes on from the other track where the chosen one stops for
// over a second, as in a stream: the chosen track (a quiet 500 Hz tone, 1 s)
// ends and the other goes on with its 1000 Hz tone from 1.2 s to the end.
// Every output holds the whole sound, the first track's tone, then the
// other's with the flash. Rows: the containers, as ffmpeg writes them.
std::vector<std::string> SoundGoesOnArgs(const std::string& rate,
                                         const std::vector<std::string>& tail)
{
    std::vector<std::string> args = TwoOfEachArgs(rate, {});
    for (std::string& arg : args)
        if (arg.find("sin(2*PI*500*t)") != std::string::npos)
            arg = "aevalsrc=0.05*sin(2*PI*500*t):s=" + rate + ":d=1";
    return Join(args, Join({"-map", "[main]", "-map", "1:v", "-map", "3:a", "-map", "2:a"}, tail));
}

std::vector<TwoTrackShape> SoundGoesOnShapes()
{
    return {
        {"tt_sound_goes_on.mkv", "48000", {"-c:a", "aac", "-f", "matroska"}},
        {"tt_sound_goes_on.mp4", "48000", {"-c:a", "aac", "-f", "mp4"}},
        {"tt_sound_goes_on.mov", "48000", {"-c:a", "aac", "-f", "mov"}},
        {"tt_sound_goes_on.asf", "44100", {"-c:a", "libmp3lame", "-f", "asf"}},
    };
}

class TwoTrackSound : public ::testing::TestWithParam<size_t> {};

TEST_P(TwoTrackSound, GoesOnFromTheOtherTrackWhereTheChosenOneEnds)
{
    ASSERT_TRUE(KavroTest::haveGstreamer()) << "GStreamer (gst-launch-1.0) is not installed";
    const TwoTrackShape shape = SoundGoesOnShapes()[GetParam()];
    SCOPED_TRACE(shape.name);
    const std::string src =
        KavroTest::makeMedia(shape.name, SoundGoesOnArgs(shape.rate, shape.tail));
    ASSERT_FALSE(src.empty());
    EXPECT_NE(0, WholeFileSourceType(src.c_str())) << "read in file mode";
    // The sound as long as the other track, which both start with, as
    // ffmpeg decodes it (MP3 in ASF holds its encoder's delay).
    const KavroTest::MediaReport ffIn = KavroTest::examineFixture(src);
    const KavroTest::ProbedStream* a = ConvTest::FirstStream(ffIn.probe, "a");
    ASSERT_NE(nullptr, a);
    int64_t nOther = 0;
    for (const std::string& line : KavroTest::ffprobeLines(
             src, {"-select_streams", "a:1", "-show_entries", "frame=nb_samples"}))
        nOther += atoll(line.c_str());
    const double dOther = double(nOther) / std::max(1, a->nSampleRate);
    ASSERT_NEAR(2.4, dOther, 0.1);
    ConvertIntoEveryFormat(src, dOther, true);
}

INSTANTIATE_TEST_SUITE_P(Containers, TwoTrackSound,
                         ::testing::Range<size_t>(0, SoundGoesOnShapes().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return ConvTest::TestName(SoundGoesOnShapes()[info.param].name);
                         });

INSTANTIATE_TEST_SUITE_P(Shapes, TwoTrackSources, ::testing::Range<size_t>(0, Shapes().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return ConvTest::TestName(Shapes()[info.param].name);
                         });

} // namespace TwoTrackSourceTest
