// MP4 and MOV sources with H.264 B pictures and MP3 sound (mp4a of object
// type 0x6B, or '.mp3'), the pictures' reorder offset taken back by their
// edit list, the sound's edit trimming its priming or none: into every
// format the tone sounds with the flash as ffmpeg and GStreamer show the
// source, and the sound without an edit is as long.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "ConvertRun.h"
#include "WholeFileRun.h"
#include "common/GstCheck.h"
#include "common/TempDir.h"

namespace {

struct Layout {
    const char* name;
    const char* muxer; // ffmpeg's, "mp4" or "mov"
    std::vector<std::string> options;
    // The sound's edit list taken out (renamed a free box): only the
    // pictures' edit takes their reorder offset back.
    bool bPicturesEditOnly = false;
    // The sound's length is judged: where the source's edit trims the MP3's
    // priming and padding, formats without edits keep them (some 50 ms).
    bool bLength = true;
};

const Layout kLayouts[] = {
    // ffmpeg's own layout: the pictures' edit takes their reorder offset
    // back, the sound's its coder's priming and padding.
    {"mp4_edit_lists", "mp4", {}, false, false},
    {"mov_edit_lists", "mov", {}, false, false},
    // The sound without an edit list, from 0 with its priming: only the
    // pictures' edit takes their reorder offset back.
    {"mp4_pictures_edit_only", "mp4", {}, true},
    {"mov_pictures_edit_only", "mov", {}, true},
};

uint32_t Be32(const std::vector<uint8_t>& b, size_t i)
{
    return uint32_t(b[i]) << 24 | uint32_t(b[i + 1]) << 16 | uint32_t(b[i + 2]) << 8 | b[i + 3];
}

// The 'edts' boxes of the tracks after the first renamed 'free'.
std::vector<uint8_t> WithoutLaterEdits(std::vector<uint8_t> b)
{
    int nTrak = 0;
    for (size_t i = 4; i + 4 <= b.size(); ++i) {
        if (memcmp(&b[i], "trak", 4) == 0)
            ++nTrak;
        else if (nTrak > 1 && memcmp(&b[i], "edts", 4) == 0 && Be32(b, i - 4) >= 8)
            memcpy(&b[i], "free", 4);
    }
    return b;
}

// 3 s at 25 a second with two B pictures, white from 1 s over a 1 kHz tone
// from 1 s in 48 kHz MP3.
std::string LayoutSource(const Layout& l)
{
    std::vector<std::string> args = {
        "-f",      "lavfi",
        "-i",      "testsrc2=size=160x120:rate=25:duration=3,drawbox=c=white:t=fill:enable='gte(t,1)'",
        "-f",      "lavfi",
        "-i",      "aevalsrc=if(gte(t\\,1)\\,0.5*sin(2*PI*1000*t)\\,0):d=3:s=48000",
        "-pix_fmt", "yuv420p",
        "-c:v",    "libx264",
        "-preset", "veryfast",
        "-bf",     "2",
        "-g",      "25",
        "-c:a",    "libmp3lame",
        "-b:a",    "128k"};
    args.insert(args.end(), l.options.begin(), l.options.end());
    args.insert(args.end(), {"-f", l.muxer});
    const std::string ext = std::string(".") + l.muxer;
    if (!l.bPicturesEditOnly)
        return KavroTest::makeMedia(std::string("mp3_layout_") + l.name + ext, args);
    const std::string made = KavroTest::makeMedia(std::string("mp3_layout_") + l.name + "_made" + ext, args);
    if (made.empty())
        return "";
    return KavroTest::writeMedia(std::string("mp3_layout_") + l.name + ext,
                                 WithoutLaterEdits(KavroTest::readFile(made)));
}

double SoundSeconds(const KavroTest::MediaReport& r)
{
    const KavroTest::ProbedStream* a = r.probe.first("audio");
    return a && a->nSampleRate > 0 ? double(r.sound.size()) / a->nSampleRate : -1;
}

void PrintTo(const Layout& l, std::ostream* os)
{
    *os << l.name;
}

class Mp4Mp3Layout : public ::testing::TestWithParam<Layout> {};

TEST_P(Mp4Mp3Layout, ToneWithFlashAndSoundAsLongInEveryFormat)
{
    const Layout& l = GetParam();
    ASSERT_TRUE(KavroTest::haveGstreamer()) << "GStreamer (gst-launch-1.0) is not installed";
    const std::string src = LayoutSource(l);
    ASSERT_FALSE(src.empty());
    KavroTest::TempDir srcDir("mp3layoutsrc");
    const KavroTest::MediaReport ffIn = KavroTest::examineFixture(src);
    const KavroTest::GstContent gstIn = KavroTest::gstPlayContent(src, srcDir.path());
    ASSERT_TRUE(gstIn.bFinished) << gstIn.problems;
    const double dIn = SoundSeconds(ffIn);
    ASSERT_GT(dIn, 2.5);
    // Two MP3 frames; the AAC made anew ends a frame later at most.
    const double dFrames = 2 * 1152.0 / 48000 + 0.001;
    for (const WholeFileRun::Output& o : WholeFileRun::kOutputs) {
        SCOPED_TRACE(o.name);
        KavroTest::TempDir dir(std::string("mp3layout_") + o.name);
        const std::string out = dir.file(std::string("out.") + o.ext);
        const WholeFileRun::WholeRun run = WholeFileRun::ConvertWhole(o.name, src, out);
        ASSERT_TRUE(run.bStopped) << run.nError;
        const KavroTest::MediaReport ffOut = KavroTest::examineMedia(out);
        const KavroTest::GstContent gstOut = KavroTest::gstPlayContent(out, dir.path());
        EXPECT_TRUE(gstOut.bFinished) << gstOut.problems;
        if (l.bLength)
            EXPECT_NEAR(dIn, SoundSeconds(ffOut), dFrames) << "the sound's length";
        ASSERT_NO_FATAL_FAILURE(ConvTest::ExpectToneWithFlashAsInSource(
            src, ffIn, gstIn, out, ffOut, gstOut, dir.path(), dFrames / 2));
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, Mp4Mp3Layout, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& i) {
                             return std::string(i.param.name);
                         });

} // namespace
