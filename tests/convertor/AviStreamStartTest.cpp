// AVI sources whose sound stream header states a start (dwStart): a writer's
// sound delay, or the reorder delay of B pictures that a writer puts there
// so that the sound meets the first picture shown; and sources whose video
// header states one, in its own units whatever they are, seconds after the
// sound. Every format keeps the tone where ffmpeg places it against the
// first picture of the source, and all of the sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ConvertRun.h"
#include "common/GstCheck.h"
#include "common/TempDir.h"

namespace {

struct StartCase {
    const char* name;
    std::vector<std::string> video; // ffmpeg's video coding options
    bool bH264;                     // else MPEG-4, which FLV does not carry
    uint32_t nStart;                // the sound header's start, in samples of 1/8000 s
    // The video header's scale, rate and start, where they are set (a scale
    // of 0 leaves the header as made: 1/25, no start).
    uint32_t nVideoScale = 0;
    uint32_t nVideoRate = 0;
    uint32_t nVideoStart = 0;
    int nSoundChunk = 0;      // samples of each sound chunk; 0 as ffmpeg makes them
    bool bSoundFirst = false; // the first sound chunk goes in front of the first picture's
    // The AVI output also judged by GStreamer (which ignores the video
    // header's start, so only in the output): where the tone sounds against
    // the first picture, and that all the sound plays.
    bool bSecondPlayer = false;
    // Pictures a second, in chunks of 1/25 s (empty chunks between), and
    // whether the AVI output is judged picture by picture against them.
    const char* pszPictureRate = "25";
    bool bEachPicture = false;
    // The chunks' time where it is not 1/25 s (an empty chunk behind each
    // picture at 25 a second in chunks of 1/50 s, as a writer lays B pictures).
    const char* pszChunkTime = nullptr;

    double VideoStartSeconds() const
    {
        return nVideoScale == 0 ? 0.0 : double(nVideoStart) * nVideoScale / nVideoRate;
    }
};

const std::vector<std::string> kMpeg4 = {"-c:v", "mpeg4", "-bf", "0"};
// H.264 with a B pyramid.
const std::vector<std::string> kBPyramid = {"-c:v", "libx264", "-preset",      "veryfast",
                                            "-bf",  "2",       "-x264-params", "b-pyramid=normal"};

const StartCase kCases[] = {
    {"mpeg4_half_second", kMpeg4, false, 4000},
    // Two B pictures at 25 a second: the first picture is shown 80 ms after
    // its chunk, and the sound starts there.
    {"h264_bframes_reorder_delay", kBPyramid, true, 640},
    // No start stated: the sound from the first chunk, as before.
    {"mpeg4_no_start", kMpeg4, false, 0},
    // The sound in chunks of half a second, the first of them before the
    // first picture's: silence in front holds its start as well. And the
    // same stream with the picture first, and either without a start.
    {"sound_chunk_first_half_second", kMpeg4, false, 4000, 0, 0, 0, 4000, true, true},
    {"picture_first_half_second", kMpeg4, false, 4000, 0, 0, 0, 4000, false},
    {"sound_chunk_first_no_start", kMpeg4, false, 0, 0, 0, 0, 4000, true},
    // The pictures start a second after the sound, counted on a 90 kHz
    // clock: a rate no chunk time has (the chunks go at 25 a second), a start
    // in its own units all the same. And the same second counted in
    // pictures of 1/25 s.
    {"video_start_90khz_units", kMpeg4, false, 0, 1, 90000, 90000, 0, false, true},
    // The same with H.264 and a B pyramid at 12.5 pictures a second in
    // chunks of 1/25 s: every picture on every other chunk, at its time.
    {"h264_bpyramid_12_5_video_start_90khz_units", kBPyramid, true, 0, 1, 90000, 90000, 0, false,
     true, "12.5", true},
    // The same B pyramid at 25 a second in chunks of 1/50 s: the main header
    // states 20 ms a chunk, where the pictures went at half their rate.
    {"h264_bpyramid_25_in_chunks_of_20ms_video_start_90khz_units", kBPyramid, true, 0, 1, 90000,
     90000, 0, false, true, "25", true, "1/50"},
    {"video_start_one_second", kMpeg4, false, 0, 1, 25, 25, 0, false},
    // The pictures start ten seconds after the sound, which has ended by then.
    {"video_start_ten_seconds", kMpeg4, false, 0, 1, 25, 250, 0, false, true},
};

uint32_t ReadLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutLE32(uint8_t* p, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        p[k] = uint8_t(v >> (8 * k));
}

// The stream header of the type ("vids", "auds"): the offset of its data.
size_t StreamHeader(const std::vector<uint8_t>& bytes, const char* pszType)
{
    for (size_t i = 0; i + 8 + 56 <= bytes.size(); ++i)
        if (std::memcmp(&bytes[i], "strh", 4) == 0 && std::memcmp(&bytes[i + 8], pszType, 4) == 0)
            return i + 8;
    return 0;
}

// Swaps the first two chunks of the movie list, and their idx1 entries,
// when they are a picture and then sound; false otherwise.
bool PutSoundFirst(std::vector<uint8_t>* pBytes)
{
    std::vector<uint8_t>& b = *pBytes;
    size_t nMovi = 0;
    for (size_t i = 0; i + 12 <= b.size() && nMovi == 0; ++i)
        if (std::memcmp(&b[i], "LIST", 4) == 0 && std::memcmp(&b[i + 8], "movi", 4) == 0)
            nMovi = i + 8;
    if (nMovi == 0)
        return false;
    const size_t a = nMovi + 4;
    if (a + 8 > b.size() || std::memcmp(&b[a], "00dc", 4) != 0)
        return false;
    const uint32_t nA = ReadLE32(&b[a + 4]);
    const size_t s = a + 8 + nA + (nA & 1);
    if (s + 8 > b.size() || std::memcmp(&b[s], "01wb", 4) != 0)
        return false;
    const uint32_t nS = ReadLE32(&b[s + 4]);
    const size_t e = s + 8 + nS + (nS & 1);
    if (e > b.size())
        return false;
    std::vector<uint8_t> swapped(b.begin() + long(s), b.begin() + long(e));
    swapped.insert(swapped.end(), b.begin() + long(a), b.begin() + long(s));
    std::copy(swapped.begin(), swapped.end(), b.begin() + long(a));
    // The index names chunks by their offset from "movi".
    for (size_t i = e; i + 8 + 32 <= b.size(); ++i) {
        if (std::memcmp(&b[i], "idx1", 4) != 0)
            continue;
        uint8_t* p = &b[i + 8];
        if (std::memcmp(p, "00dc", 4) != 0 || std::memcmp(p + 16, "01wb", 4) != 0)
            return false;
        std::swap_ranges(p, p + 16, p + 16);
        PutLE32(p + 8, uint32_t(a - nMovi));
        PutLE32(p + 16 + 8, uint32_t(a - nMovi + (e - s)));
        return true;
    }
    return false;
}

// Pictures at 25 a second (or the case's rate, in chunks of 1/25 s or the case's) and
// 8 kHz PCM sound, silent up to a tone from 0.5 s; the sound stream header
// then states nStart, the video header its scale, rate and start when given.
// *pMade: the file before its headers were changed.
std::string Source(const StartCase& c, std::string* pMade = nullptr)
{
    std::string tone = ConvTest::ToneFromHalfSecond(8000);
    if (c.nSoundChunk > 0)
        tone += ":n=" + std::to_string(c.nSoundChunk);
    const std::string pictures =
        std::string("testsrc=size=160x120:rate=") + c.pszPictureRate + ":duration=2";
    std::vector<std::string> args = {"-f",    "lavfi", "-i", pictures,   "-f",
                                     "lavfi", "-i",    tone, "-pix_fmt", "yuv420p"};
    args.insert(args.end(), c.video.begin(), c.video.end());
    if (c.pszChunkTime != nullptr || std::strcmp(c.pszPictureRate, "25") != 0)
        args.insert(args.end(), {"-enc_time_base", c.pszChunkTime ? c.pszChunkTime : "1/25",
                                 "-fps_mode", "passthrough"});
    args.insert(args.end(), {"-g", "25", "-c:a", "pcm_s16le", "-ac", "1", "-f", "avi"});
    const std::string made =
        KavroTest::makeMedia(std::string("avi_start_") + c.name + "_made.avi", args);
    if (made.empty())
        return made;
    if (pMade)
        *pMade = made;
    std::vector<uint8_t> bytes = KavroTest::readFile(made);
    const size_t nAuds = StreamHeader(bytes, "auds");
    const size_t nVids = StreamHeader(bytes, "vids");
    if (nAuds == 0 || nVids == 0)
        return std::string();
    if (ReadLE32(&bytes[nAuds + 20]) != 1 || ReadLE32(&bytes[nAuds + 24]) != 8000)
        return std::string(); // the start is counted in samples here
    PutLE32(&bytes[nAuds + 28], c.nStart);
    if (c.nVideoScale != 0) {
        PutLE32(&bytes[nVids + 20], c.nVideoScale);
        PutLE32(&bytes[nVids + 24], c.nVideoRate);
        PutLE32(&bytes[nVids + 28], c.nVideoStart);
    }
    if (c.bSoundFirst && !PutSoundFirst(&bytes))
        return std::string();
    return KavroTest::writeMedia(std::string("avi_start_") + c.name + ".avi", bytes);
}

class AviStreamStart : public ::testing::TestWithParam<StartCase> {};

} // namespace

TEST_P(AviStreamStart, ToneKeepsItsPlaceAgainstThePictures)
{
    const StartCase& c = GetParam();
    std::string made;
    const std::string source = Source(c, &made);
    ASSERT_FALSE(source.empty());
    ConvTest::Timing src = ConvTest::Measure(KavroTest::examineFixture(source));
    // Each picture's time from the file as made, moved by the video start:
    // ffmpeg counts the reorder delay of a 90 kHz header in its ticks, so
    // the changed file's own first picture is no measure.
    std::vector<double> pictures;
    if (c.bEachPicture) {
        const KavroTest::MediaReport asMade = KavroTest::examineFixture(made);
        pictures = ConvTest::FrameTimes(asMade.probe, "v");
        std::sort(pictures.begin(), pictures.end());
        for (double& d : pictures)
            d += c.VideoStartSeconds();
        src = ConvTest::Measure(asMade);
        ASSERT_GT(src.nPictures, 0);
        src.dOnset -= c.VideoStartSeconds();
    }
    // ffmpeg honours the start: the tone half a second after the first
    // picture shown, later by the start less the pictures' own delay.
    const double dDelay = c.nStart == 640 ? 0.08 : c.bEachPicture ? pictures.front() - 1.0 : 0.0;
    ASSERT_NEAR(src.dOnset, 0.5 + c.nStart / 8000.0 - dDelay - c.VideoStartSeconds(), 0.01);
    ASSERT_NEAR(src.dAudio, 2.0, 0.01);
    KavroTest::TempDir dir("avistart");
    for (const ConvTest::Format& f : ConvTest::kFormats) {
        if (!c.bH264 && std::strcmp(f.name, "flv") == 0)
            continue;
        SCOPED_TRACE(f.name);
        const std::string out = dir.file(std::string("out.") + f.name);
        ASSERT_EQ(ConvTest::Convert(f, source, out), 0);
        const KavroTest::MediaReport report = KavroTest::examineMedia(out);
        // Pictures on every other chunk half a picture off ffmpeg's guess of
        // the rate: it times the last ones, flushed without a time, into the
        // place of the one before and notes that of its own muxer.
        EXPECT_EQ(c.bEachPicture ? ConvTest::WithoutOrderNotes(report.errors) : report.errors, "");
        const ConvTest::Timing got = ConvTest::Measure(report);
        EXPECT_EQ(got.nPictures, src.nPictures);
        // Within half a picture time.
        EXPECT_NEAR(got.dOnset, src.dOnset, 0.02) << "the tone against the first picture";
        EXPECT_GE(got.dAudio, src.dAudio - 0.07) << "all of the sound";
        const bool bAvi = std::strcmp(f.name, "avi") == 0;
        if (c.bEachPicture && bAvi) {
            // Each picture its own time from the first, as the source has it.
            std::vector<double> times = ConvTest::FrameTimes(report.probe, "v");
            std::sort(times.begin(), times.end());
            ASSERT_EQ(times.size(), pictures.size());
            for (size_t i = 0; i < times.size(); ++i)
                EXPECT_NEAR(times[i] - times[0], pictures[i] - pictures[0], 0.005)
                    << "picture " << i;
        }
        if (!c.bSecondPlayer || !bAvi)
            continue;
        ASSERT_TRUE(KavroTest::haveGstreamer()) << "GStreamer (gst-launch-1.0) is not installed";
        const KavroTest::GstContent gst = KavroTest::gstPlayContent(out, dir.path());
        EXPECT_TRUE(gst.bFinished) << gst.problems;
        const double dPicture = gst.firstPictureAbove(0), dTone = gst.firstSoundAbove(4000);
        ASSERT_GE(dPicture, 0);
        ASSERT_GE(dTone, 0) << "GStreamer";
        EXPECT_NEAR(dTone - dPicture, src.dOnset, 0.02) << "GStreamer";
        if (c.bEachPicture) {
            // Each picture against the tone, as the source has it.
            std::vector<double> shown = gst.video;
            std::sort(shown.begin(), shown.end());
            // ffmpeg times all but the last two, flushed.
            ASSERT_EQ(shown.size(), size_t(src.nPictures)) << "GStreamer";
            ASSERT_LE(pictures.size(), shown.size());
            const double dSourceTone = 0.5;
            for (size_t i = 0; i < pictures.size(); ++i)
                EXPECT_NEAR(shown[i] - dTone, pictures[i] - dSourceTone, 0.02)
                    << "GStreamer, picture " << i;
        }
        EXPECT_GE(double(gst.sound.size()) / std::max(gst.nSampleRate, 1), src.dAudio - 0.07)
            << "GStreamer";
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, AviStreamStart, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StartCase>& i) {
                             return std::string(i.param.name);
                         });
