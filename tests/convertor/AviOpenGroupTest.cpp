// H.264 and H.265 with open groups (an I picture that is no IDR, or a CRA,
// whose leading B pictures are stored after it) into AVI: each player shows
// every picture of the source, in order, at its time within half a picture,
// judged by content against the source as that player decodes it. GStreamer
// times a key frame by its chunk, so such an I picture, marked key, would be
// shown (and in some streams the pictures after it) a picture early. The
// sources come from GStreamer's Matroska (no decode times) and from ffmpeg's
// MP4, Matroska and TS; closed groups and sources without B pictures are
// the shapes that always held.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "ConvertRun.h"
#include "WholeFileRun.h"
#include "common/GstCheck.h"
#include "common/TempDir.h"
#include "common/TestMedia.h"
#include "common/TestProcess.h"

// A namespace of its own: the unity build joins the test files.
namespace AviOpenGroupTest {

const double kPicture = 1.0 / 25;
const size_t kThumb = 16 * 16;

struct GroupCase {
    const char* name;
    // ffmpeg's arguments after the inputs (codecs and muxer), or, when
    // gstEncoder is set, the GStreamer encoder and muxer of the same pictures.
    std::vector<std::string> ffmpegTail;
    const char* gstEncoder = nullptr; // "x265enc option-string=...", AAC beside
};

const std::vector<std::string> kX264Open = {"-c:v", "libx264", "-preset",      "veryfast", "-bf",
                                            "2",    "-g",      "25",           "-x264-params",
                                            "open-gop=1"};
const std::vector<std::string> kX264Closed = {"-c:v", "libx264", "-preset", "veryfast",
                                              "-bf",  "2",       "-g",      "25"};

using KavroTest::With;

const GroupCase kGroupCases[] = {
    // GStreamer's Matroska of x265 (open groups by default): blocks without
    // decode times.
    {"gst_x265_b2_open", {}, "x265enc option-string=bframes=2:keyint=25"},
    {"gst_x265_b3_pyramid_open", {}, "x265enc option-string=bframes=3:b-pyramid=1:keyint=25"},
    {"gst_x265_b2_closed", {}, "x265enc option-string=bframes=2:keyint=25:open-gop=0"},
    {"gst_x265_no_b", {}, "x265enc option-string=bframes=0:keyint=25"},
    // ffmpeg's Matroska of x265 (as ffmpeg drives it, its key pictures
    // come without leading pictures), and closed groups.
    {"ff_x265_mkv",
     {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
      "log-level=none:bframes=2:keyint=25", "-c:a", "aac", "-f", "matroska"}},
    {"ff_x265_mkv_closed",
     {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
      "log-level=none:bframes=2:keyint=25:open-gop=0", "-c:a", "aac", "-f", "matroska"}},
    // x264's open groups (recovery points) in every container ffmpeg writes
    // them to, with sound; closed groups and no B pictures.
    {"ff_x264_mp4_open", With(kX264Open, {"-c:a", "aac", "-f", "mp4"})},
    {"ff_x264_mkv_open", With(kX264Open, {"-c:a", "aac", "-f", "matroska"})},
    {"ff_x264_ts_open", With(kX264Open, {"-c:a", "aac", "-f", "mpegts"})},
    {"ff_x264_mp4_closed", With(kX264Closed, {"-c:a", "aac", "-f", "mp4"})},
    {"ff_x264_mp4_open_no_b",
     {"-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-g", "25", "-x264-params",
      "open-gop=1", "-c:a", "aac", "-f", "mp4"}},
};

// 4 s of moving pictures whose every picture differs from the others at
// 16x16, and a tone.
const std::vector<std::string> kPictures = {"-f", "lavfi", "-i",
                                            "testsrc2=size=160x120:rate=25:duration=4"};
const std::vector<std::string> kSound = {"-f", "lavfi", "-i",
                                         "sine=frequency=1000:duration=4:sample_rate=48000"};

std::string Extension(const GroupCase& c)
{
    if (c.gstEncoder)
        return ".mkv";
    const std::string muxer = c.ffmpegTail.back();
    return muxer == "mp4" ? ".mp4" : muxer == "mpegts" ? ".ts" : ".mkv";
}

std::string MakeSource(const GroupCase& c)
{
    const std::string name = std::string("open_group_") + c.name + Extension(c);
    if (!c.gstEncoder)
        return KavroTest::makeMedia(
            name, With(With(With(kPictures, kSound), {"-pix_fmt", "yuv420p"}), c.ffmpegTail));
    const std::string y4m = KavroTest::makeMedia(
        "open_group_pictures.y4m", With(kPictures, {"-pix_fmt", "yuv420p", "-f", "yuv4mpegpipe"}));
    const std::string wav =
        KavroTest::makeMedia("open_group_sound.wav", With(kSound, {"-f", "wav"}));
    if (y4m.empty() || wav.empty())
        return "";
    const std::string out = KavroTest::mediaDir() + "/" + name;
    KavroTest::FixtureLock lock(out);
    if (access(out.c_str(), F_OK) == 0)
        return out;
    std::vector<std::string> argv = {"gst-launch-1.0", "-q",           "filesrc", "location=" + y4m,
                                     "!",              "y4mdec",       "!",       "videoconvert",
                                     "!"};
    std::istringstream encoder(c.gstEncoder);
    for (std::string word; encoder >> word;)
        argv.push_back(word);
    argv = With(argv, {"!", "h265parse", "!", "queue", "!", "matroskamux", "name=m", "!",
                       "filesink", "location=" + out + ".tmp"});
    argv = With(argv, {"filesrc", "location=" + wav, "!", "wavparse", "!", "audioconvert", "!",
                       "avenc_aac", "!", "aacparse", "!", "queue", "!", "m."});
    if (KavroTest::runProcess(argv).exitCode != 0 || rename((out + ".tmp").c_str(), out.c_str()))
        return "";
    return out;
}

// What a player shows: each picture as 16x16 grey and its time, in the
// order it gives them.
struct Shown {
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<double> times;
};

std::vector<std::vector<uint8_t>> Split(const std::vector<uint8_t>& b)
{
    std::vector<std::vector<uint8_t>> pictures;
    for (size_t i = 0; i + kThumb <= b.size(); i += kThumb)
        pictures.emplace_back(b.begin() + long(i), b.begin() + long(i + kThumb));
    return pictures;
}

Shown FfmpegShows(const std::string& path, const std::string& raw)
{
    Shown s;
    if (KavroTest::runProcess({"ffmpeg", "-v", "error", "-nostdin", "-y", "-threads", "1", "-i",
                               path, "-map", "0:v:0", "-vf", "scale=16:16,format=gray",
                               "-fps_mode", "passthrough", "-f", "rawvideo", raw})
            .exitCode != 0)
        return s;
    s.pictures = Split(KavroTest::readFile(raw));
    const KavroTest::MediaProbe probe = KavroTest::probeMedia(path);
    const KavroTest::ProbedStream* v = ConvTest::FirstStream(probe, "v");
    for (const KavroTest::ProbedFrame& f : probe.frames)
        if (v && f.nStream == v->nIndex)
            s.times.push_back(f.dTime);
    return s;
}

Shown GstShows(const std::string& path, const std::string& workDir)
{
    Shown s;
    const KavroTest::GstContent g = KavroTest::gstPlayContent(path, workDir);
    if (!g.bFinished)
        return s;
    s.pictures = Split(KavroTest::readFile(workDir + "/gst-video.gray"));
    s.times = g.video;
    return s;
}

double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    double d = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        d += std::abs(int(a[i]) - int(b[i]));
    return d / double(kThumb);
}

// Empty when the output shows every picture of the source, each once, in
// order, each within half a picture of its time in the source; else what
// went wrong, picture by picture. A player decodes the same coded pictures
// alike, so each output picture matches its source picture, which differs
// from every other. Times count from the pictures' common offset (the
// median; the start against the sound is judged elsewhere). ffmpeg gives no time to the pictures an AVI's
// decoder hands on at its end: those are judged by content and order alone.
std::string Judge(const Shown& src, const Shown& out)
{
    std::ostringstream s;
    if (src.pictures.empty() || src.pictures.size() != src.times.size())
        return "the source's pictures and times were not read";
    if (out.pictures.size() != out.times.size())
        return "the output's pictures and times do not pair";
    if (out.pictures.size() != src.pictures.size())
        s << out.pictures.size() << " pictures shown of " << src.pictures.size() << "\n";
    const size_t n = std::min(out.pictures.size(), src.pictures.size());
    std::vector<size_t> shows(n);
    std::vector<double> offsets;
    for (size_t i = 0; i < n; ++i) {
        shows[i] = 0;
        for (size_t j = 1; j < src.pictures.size(); ++j)
            if (MeanDifference(out.pictures[i], src.pictures[j]) <
                MeanDifference(out.pictures[i], src.pictures[shows[i]]))
                shows[i] = j;
        const double dOff = out.times[i] - src.times[shows[i]];
        if (!std::isnan(dOff))
            offsets.push_back(dOff);
    }
    if (offsets.size() < n / 2 + 1)
        return s.str() + "the player gave most pictures no time";
    std::nth_element(offsets.begin(), offsets.begin() + long(offsets.size() / 2), offsets.end());
    const double dCommon = offsets[offsets.size() / 2];
    for (size_t i = 0; i < n; ++i) {
        const double dOff = out.times[i] - src.times[shows[i]] - dCommon;
        if (shows[i] != i || MeanDifference(out.pictures[i], src.pictures[i]) > 0.5 ||
            std::fabs(dOff) >= kPicture / 2)
            s << "picture " << i << " at " << out.times[i] << " s shows the source's " << shows[i]
              << ", off its time by " << dOff * 1000 << " ms\n";
    }
    return s.str();
}

class AviOpenGroups : public ::testing::TestWithParam<GroupCase> {};

TEST_P(AviOpenGroups, EveryPictureInOrderAtItsTimeInBothPlayers)
{
    const GroupCase& c = GetParam();
    ASSERT_TRUE(KavroTest::haveGstreamer()) << "GStreamer (gst-launch-1.0) is not installed";
    const std::string src = MakeSource(c);
    ASSERT_FALSE(src.empty());
    KavroTest::TempDir dir("aviopengroup");
    ASSERT_FALSE(dir.path().empty());
    const std::string out = dir.file("out.avi");
    const WholeFileRun::WholeRun run = WholeFileRun::ConvertWhole("avi", src, out);
    ASSERT_TRUE(run.bCompleted && run.bStopped) << run.nError;

    const KavroTest::MediaReport ffOut = KavroTest::examineMedia(out);
    EXPECT_EQ("", ConvTest::WithoutOrderNotes(ffOut.errors));
    const Shown ffSrc = FfmpegShows(src, dir.file("src.gray"));
    ASSERT_EQ(100u, ffSrc.pictures.size());
    EXPECT_EQ("", Judge(ffSrc, FfmpegShows(out, dir.file("out.gray")))) << "ffmpeg";

    KavroTest::TempDir srcDir("aviopengroupsrc");
    ASSERT_FALSE(srcDir.path().empty());
    // The source's pictures as GStreamer decodes them, at the times the
    // source states (GStreamer times the first picture of a Matroska whose
    // stream starts after 0 by a segment of its own).
    Shown gstSrc = GstShows(src, srcDir.path());
    ASSERT_EQ(100u, gstSrc.pictures.size());
    gstSrc.times = ffSrc.times;
    EXPECT_EQ("", Judge(gstSrc, GstShows(out, dir.path()))) << "GStreamer";
}

INSTANTIATE_TEST_SUITE_P(Sources, AviOpenGroups, ::testing::ValuesIn(kGroupCases),
                         [](const ::testing::TestParamInfo<GroupCase>& i) {
                             return std::string(i.param.name);
                         });

} // namespace AviOpenGroupTest
