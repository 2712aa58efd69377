// Every sound frame of a recording reaches the output, the first and the
// last: the count of AAC frames ffprobe reads is the source's, and each one
// decodes whole. An MP4's edit list hides the encoder's priming frame, which
// the decoder needs to give the first samples shown right; MP4 keeps it off
// its time line, the other formats carry it at its own time, just before the
// first sound shown. The sound from the first sample shown on is the
// source's, sample for sample, in ffmpeg and in GStreamer. Whole-file
// sources go through the file component; transport and program streams
// through the stream converter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "ConvTestSupport.h"
#include "ConvertRun.h"
#include "WholeFileRun.h"
#include "common/GstCheck.h"
#include "common/TempDir.h"
#include "common/TestMedia.h"

namespace EverySoundFrameTest {

using namespace Kavro::StreamConvertor;

// 2.5 s of pictures with 3 B-frames over a stereo 48 kHz sine from the
// first sample on: priming dropped would change the first samples shown.
std::vector<std::string> Args(const std::vector<std::string>& sound,
                              const std::vector<std::string>& tail)
{
    std::vector<std::string> args = {
        "-f",   "lavfi",   "-i",       "testsrc2=size=320x240:rate=25:duration=2.5",
        "-f",   "lavfi",   "-i",       "sine=frequency=440:sample_rate=48000:duration=2.5",
        "-ac",  "2",       "-pix_fmt", "yuv420p",
        "-c:v", "libx264", "-preset",  "veryfast",
        "-bf",  "3",       "-g",       "25"};
    args.insert(args.end(), sound.begin(), sound.end());
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
}

const std::vector<std::string> kAac = {"-c:a", "aac", "-b:a", "128k"};

struct Source {
    const char* name;
    std::vector<std::string> tail;
};

int SoundPackets(const KavroTest::MediaProbe& probe)
{
    const KavroTest::ProbedStream* a = ConvTest::FirstStream(probe, "a");
    return a ? int(std::count_if(
                   probe.packets.begin(), probe.packets.end(),
                   [a](const KavroTest::ProbedPacket& p) { return p.nStream == a->nIndex; }))
             : 0;
}

// Whether out holds ref whole from nFrom on (each sample within rounding).
bool HoldsFrom(const std::vector<int16_t>& ref, const std::vector<int16_t>& out, size_t nFrom)
{
    if (ref.empty() || out.size() < nFrom + ref.size())
        return false;
    for (size_t i = 0; i < ref.size(); ++i)
        if (std::abs(int(out[nFrom + i]) - int(ref[i])) > 2)
            return false;
    return true;
}

// Where out holds ref whole, at most nMax samples in, -1 where it does not.
long Find(const std::vector<int16_t>& ref, const std::vector<int16_t>& out, size_t nMax)
{
    for (size_t n = 0; n <= nMax; ++n)
        if (HoldsFrom(ref, out, n))
            return long(n);
    return -1;
}

// ffmpeg and GStreamer against their readings of the source: its sound
// frames, each decoded whole, and its sound from the samples its edits hide
// on (MP4 hides them as the source does). AVI, which places sound by picture
// slots, may lead it with frames of silence.
void ExpectEverySoundFrame(const KavroTest::MediaReport& ffIn, const KavroTest::GstContent& gstIn,
                           const std::string& out, bool bHiddenStaysHidden, bool bSlots,
                           const std::string& workDir)
{
    const KavroTest::MediaReport ffOut = KavroTest::examineMedia(out);
    EXPECT_EQ("", ffOut.errors);
    const int nPackets = SoundPackets(ffIn.probe);
    const int nOutPackets = SoundPackets(ffOut.probe);
    if (bSlots)
        EXPECT_LE(nPackets, nOutPackets) << "AAC frames";
    else
        EXPECT_EQ(nPackets, nOutPackets) << "AAC frames";
    const int64_t nSrcSamples = ConvTest::AudioSamples(ffIn.probe);
    const int64_t nOutSamples = ConvTest::AudioSamples(ffOut.probe);
    // The samples the source's edits hide: MP4 hides them too, the other
    // formats give every frame whole.
    const int64_t nHidden = int64_t(nPackets) * 1024 - nSrcSamples;
    ASSERT_GE(nHidden, 0);
    EXPECT_EQ(bHiddenStaysHidden ? nSrcSamples : int64_t(nOutPackets) * 1024, nOutSamples)
        << "samples ffmpeg decodes";
    const int64_t nLead = bHiddenStaysHidden ? 0 : nHidden + int64_t(nOutPackets - nPackets) * 1024;
    EXPECT_TRUE(HoldsFrom(ffIn.sound, ffOut.sound, size_t(nLead)))
        << "ffmpeg: the source's sound from its first sample shown";

    // GStreamer decodes the source as its edits cut it, to the sample, and
    // leaves a frame of decoder delay out of some formats: the source as it
    // reads it, less that frame, lies whole in the output, no further in
    // than the frames in front.
    const KavroTest::GstContent gst = KavroTest::gstPlayContent(out, workDir);
    EXPECT_TRUE(gst.bFinished) << gst.problems;
    ASSERT_GT(gstIn.sound.size(), 1024u);
    const std::vector<int16_t> gstRef(gstIn.sound.begin() + 1024, gstIn.sound.end());
    EXPECT_LE(0, Find(gstRef, gst.sound, size_t(nLead) + 1024)) << "GStreamer: the source's sound";
}

class EverySoundFrame : public ::testing::TestWithParam<Source> {};

TEST_P(EverySoundFrame, WholeFileSourceIntoEveryFormat)
{
    ASSERT_TRUE(KavroTest::haveGstreamer()) << "GStreamer (gst-launch-1.0) is not installed";
    const Source& s = GetParam();
    const std::string src = KavroTest::makeMedia(s.name, Args(kAac, s.tail));
    ASSERT_FALSE(src.empty());
    KavroTest::TempDir dir("everysound");
    const KavroTest::MediaReport ffIn = KavroTest::examineFixture(src);
    ASSERT_GT(SoundPackets(ffIn.probe), 100);
    const KavroTest::GstContent gstIn = KavroTest::gstPlayContent(src, dir.path());
    ASSERT_TRUE(gstIn.bFinished) << gstIn.problems;
    for (const ConvTest::Format& f : ConvTest::kFormats) {
        SCOPED_TRACE(f.name);
        const std::string out = dir.file(std::string("out.") + f.name);
        // (The file component names a program stream "ps".)
        const char* pszDest = f.nCode == SC_TYPE_PS ? "ps" : f.name;
        const WholeFileRun::WholeRun run = WholeFileRun::ConvertWhole(pszDest, src, out);
        ASSERT_TRUE(run.bStopped) << "error " << run.nError;
        ExpectEverySoundFrame(ffIn, gstIn, out, f.nCode == SC_TYPE_MP4, f.nCode == SC_TYPE_AVI,
                              dir.path());
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, EverySoundFrame,
                         ::testing::Values(
                             // The priming frame hidden by the sound's edit list.
                             Source{"everysound_bf3_aac.mp4", {"-f", "mp4"}},
                             // The opposites: the priming frame shown, as containers without
                             // edits hold it.
                             Source{"everysound_bf3_aac.mkv", {"-f", "matroska"}},
                             Source{"everysound_bf3_aac.asf", {"-f", "asf"}}),
                         [](const ::testing::TestParamInfo<Source>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// Transport and program streams through the stream converter into both
// stream formats: every sound frame, the last one too.
struct StreamSource {
    const char* name;
    std::vector<std::string> codecs; // after the H.264 and its 3 B-frames
    const char* format;
};

class EverySoundFrameStream : public ::testing::TestWithParam<StreamSource> {};

TEST_P(EverySoundFrameStream, IntoTsAndPs)
{
    ASSERT_TRUE(KavroTest::haveGstreamer()) << "GStreamer (gst-launch-1.0) is not installed";
    const StreamSource& s = GetParam();
    const std::string src = KavroTest::makeMedia(s.name, Args(s.codecs, {"-f", s.format}));
    ASSERT_FALSE(src.empty());
    KavroTest::TempDir dir("everysoundstream");
    const KavroTest::MediaReport ffIn = KavroTest::examineFixture(src);
    ASSERT_GT(SoundPackets(ffIn.probe), 50);
    const KavroTest::GstContent gstIn = KavroTest::gstPlayContent(src, dir.path());
    ASSERT_TRUE(gstIn.bFinished) << gstIn.problems;
    for (const ConvTest::Format& f : {ConvTest::kFormats[0], ConvTest::kFormats[1]}) {
        SCOPED_TRACE(f.name);
        const std::string out = dir.file(std::string("out.") + f.name);
        ASSERT_EQ(0, ConvTest::Convert(f, src, out));
        const KavroTest::MediaReport ffOut = KavroTest::examineMedia(out);
        EXPECT_EQ("", ffOut.errors);
        EXPECT_EQ(SoundPackets(ffIn.probe), SoundPackets(ffOut.probe)) << "sound frames";
        EXPECT_EQ(ConvTest::AudioSamples(ffIn.probe), ConvTest::AudioSamples(ffOut.probe));
        EXPECT_TRUE(HoldsFrom(ffIn.sound, ffOut.sound, 0)) << "ffmpeg: the source's sound";
        const KavroTest::GstContent gst = KavroTest::gstPlayContent(out, dir.path());
        EXPECT_TRUE(gst.bFinished) << gst.problems;
        EXPECT_EQ(gstIn.sound.size(), gst.sound.size()) << "samples GStreamer decodes";
        EXPECT_TRUE(HoldsFrom(gstIn.sound, gst.sound, 0)) << "GStreamer: the source's sound";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, EverySoundFrameStream,
    ::testing::Values(StreamSource{"everysound_bf3_aac.ts", kAac, "mpegts"},
                      // (MPEG-2 pictures: what players take from a program stream.)
                      StreamSource{
                          "everysound_mpeg2_mp2.mpg",
                          {"-c:v", "mpeg2video", "-bf", "2", "-c:a", "mp2", "-b:a", "128k"},
                          "mpeg"}),
    [](const ::testing::TestParamInfo<StreamSource>& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (!isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

} // namespace EverySoundFrameTest
