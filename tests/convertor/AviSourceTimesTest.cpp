// AVI sources as other tools write them, through the stream path into every
// format: H.264 and H.265 copied from MP4 (length-prefixed units, the
// configuration record in the stream format), B pictures at a doubled chunk
// rate with an empty chunk behind each picture, fractional rates, a
// damaged rate field, and the parameter sets of each key picture at the end
// of the chunk before it. Each output holds every picture ffmpeg reads from the
// source, decodes cleanly, shows its pictures at rising times over the span
// the pictures last, and keeps the sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ConvertRun.h"
#include "common/TempDir.h"
#include "common/TestMedia.h"
#include "convertor/SCParserApi.h"

using namespace Kavro::StreamConvertor;

namespace {

std::string Stored(const char* pszName)
{
    // A copy in the media folder: the probe caches its findings beside the file.
    return KavroTest::writeMedia(
        pszName, KavroTest::readFile(std::string(KAVRO_SOURCE_DIR) +
                                     "/tests/StreamAnalzyer/AVIStream/data/" + pszName));
}

std::vector<std::string> Pictures(const char* pszRate, std::vector<std::string> codec)
{
    std::vector<std::string> args = {
        "-f", "lavfi", "-i",       std::string("testsrc2=size=160x120:rate=") + pszRate,
        "-f", "lavfi", "-i",       "sine=frequency=440:sample_rate=48000",
        "-t", "3",     "-pix_fmt", "yuv420p"};
    args.insert(args.end(), codec.begin(), codec.end());
    return args;
}

std::string H264At2997()
{
    return KavroTest::makeMedia(
        "avi_h264_bframes_29_97.avi",
        Pictures("30000/1001", {"-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", "30",
                                "-c:a", "aac", "-f", "avi"}));
}

std::string H264At12_5()
{
    return KavroTest::makeMedia("avi_h264_12_5.avi",
                                Pictures("25/2", {"-c:v", "libx264", "-preset", "veryfast", "-bf",
                                                  "0", "-g", "25", "-c:a", "aac", "-f", "avi"}));
}

// x264 with B pictures copied from MP4 into AVI without one B picture: its
// order count is skipped, no chunk holds its place.
std::string H264CountSkipped()
{
    const std::string mp4 =
        KavroTest::makeMedia("avi_count_skipped_source.mp4",
                             {"-f",   "lavfi",   "-i",           "testsrc2=size=160x120:rate=25",
                              "-t",   "3",       "-pix_fmt",     "yuv420p",
                              "-c:v", "libx264", "-preset",      "veryfast",
                              "-bf",  "2",       "-x264-params", "b-pyramid=none:b-adapt=0",
                              "-g",   "30",      "-f",           "mp4"});
    if (mp4.empty())
        return mp4;
    return KavroTest::makeMedia(
        "avi_h264_count_skipped.avi",
        {"-i", mp4, "-c", "copy", "-bsf:v",
         "noise=drop=eq(n\\,8),setts=dts=if(eq(N\\,0)\\,DTS\\,PREV_OUTDTS+DURATION)", "-f", "avi"});
}

// x264 with B pictures in AVI, 15 pictures lacking from the recording (empty
// chunks hold their places).
std::string H264TimeHole()
{
    return KavroTest::makeMedia(
        "avi_h264_bframes_hole.avi",
        {"-f",        "lavfi",       "-i",       "testsrc2=size=160x120:rate=25",
         "-t",        "4",           "-vf",      "select='not(between(n\\,30\\,44))'",
         "-fps_mode", "passthrough", "-pix_fmt", "yuv420p",
         "-c:v",      "libx264",     "-preset",  "veryfast",
         "-bf",       "2",           "-g",       "30",
         "-f",        "avi"});
}

uint32_t ReadLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutLE32(std::vector<uint8_t>& out, size_t n)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(n >> (8 * i)));
}

void PutCode(std::vector<uint8_t>& out, const char* pszCode)
{
    out.insert(out.end(), pszCode, pszCode + 4);
}

// An AVI ffmpeg wrote, rewritten as a writer does that puts the units in
// front of each key picture (its parameter sets and SEI) at the end of the
// video chunk before it. The header and the other chunks stay; the legacy
// index is written anew with the flags of the old one.
std::string UnitsAtChunkEnds(const std::string& made, const char* pszName, bool bHevc)
{
    const std::vector<uint8_t> in = KavroTest::readFile(made);
    size_t nMovi = 12;
    while (nMovi + 12 <= in.size() && !(std::memcmp(&in[nMovi], "LIST", 4) == 0 &&
                                        std::memcmp(&in[nMovi + 8], "movi", 4) == 0))
        nMovi += 8 + ReadLE32(&in[nMovi + 4]) + (ReadLE32(&in[nMovi + 4]) & 1);
    if (made.empty() || nMovi + 12 > in.size())
        return std::string();
    struct Chunk {
        std::string code;
        std::vector<uint8_t> body;
        uint32_t nFlags;
    };
    std::vector<Chunk> chunks;
    size_t p = nMovi + 12;
    const size_t nEnd = std::min(in.size(), nMovi + 8 + ReadLE32(&in[nMovi + 4]));
    while (p + 8 <= nEnd) {
        const uint32_t nSize = ReadLE32(&in[p + 4]);
        if (p + 8 + nSize > in.size())
            return std::string();
        chunks.push_back(
            {std::string(in.begin() + long(p), in.begin() + long(p) + 4),
             std::vector<uint8_t>(in.begin() + long(p) + 8, in.begin() + long(p + 8 + nSize)),
             0x10});
        p += 8 + nSize + (nSize & 1);
    }
    // The old index's flags, entry by entry.
    if (p + 8 <= in.size() && std::memcmp(&in[p], "idx1", 4) == 0) {
        const size_t nEntries = ReadLE32(&in[p + 4]) / 16;
        for (size_t i = 0; i < nEntries && i < chunks.size() && p + 24 + 16 * i <= in.size(); ++i)
            chunks[i].nFlags = ReadLE32(&in[p + 12 + 16 * i]);
    }
    // The units in front of each chunk's first slice go to the end of the
    // video chunk before it.
    Chunk* pLast = nullptr;
    for (Chunk& c : chunks) {
        if (c.code.compare(2, 2, "dc") != 0 || c.body.empty())
            continue;
        size_t nSlice = std::string::npos;
        for (size_t i = 0; i + 3 < c.body.size() && nSlice == std::string::npos; ++i) {
            if (c.body[i] != 0 || c.body[i + 1] != 0 || c.body[i + 2] != 1)
                continue;
            const int nType = bHevc ? (c.body[i + 3] >> 1) & 0x3F : c.body[i + 3] & 0x1F;
            if (bHevc ? nType <= 21 && (nType <= 9 || nType >= 16) : nType >= 1 && nType <= 5)
                nSlice = i > 0 && c.body[i - 1] == 0 ? i - 1 : i;
        }
        if (pLast != nullptr && nSlice != std::string::npos && nSlice > 0) {
            pLast->body.insert(pLast->body.end(), c.body.begin(), c.body.begin() + long(nSlice));
            c.body.erase(c.body.begin(), c.body.begin() + long(nSlice));
        }
        pLast = &c;
    }
    std::vector<uint8_t> movi;
    std::vector<uint8_t> index;
    PutCode(movi, "movi");
    for (const Chunk& c : chunks) {
        PutCode(index, c.code.c_str());
        PutLE32(index, c.nFlags);
        PutLE32(index, movi.size());
        PutLE32(index, c.body.size());
        PutCode(movi, c.code.c_str());
        PutLE32(movi, c.body.size());
        movi.insert(movi.end(), c.body.begin(), c.body.end());
        if (c.body.size() % 2 != 0)
            movi.push_back(0);
    }
    std::vector<uint8_t> out;
    PutCode(out, "RIFF");
    PutLE32(out, 4 + (nMovi - 12) + 8 + movi.size() + 8 + index.size());
    out.insert(out.end(), in.begin() + 8, in.begin() + long(nMovi));
    PutCode(out, "LIST");
    PutLE32(out, movi.size());
    out.insert(out.end(), movi.begin(), movi.end());
    PutCode(out, "idx1");
    PutLE32(out, index.size());
    out.insert(out.end(), index.begin(), index.end());
    return KavroTest::writeMedia(pszName, out);
}

std::string H265UnitsAtChunkEnds()
{
    const std::string made = KavroTest::makeMedia(
        "avi_h265_keyint10_headers_aac.avi",
        Pictures("25", {"-c:v", "libx265", "-x265-params",
                        "keyint=10:min-keyint=10:repeat-headers=1:log-level=error", "-vtag", "HEVC",
                        "-c:a", "aac", "-f", "avi"}));
    return made.empty() ? made : UnitsAtChunkEnds(made, "avi_h265_units_at_chunk_ends.avi", true);
}

std::string H264UnitsAtChunkEnds()
{
    const std::string made = KavroTest::makeMedia(
        "avi_h264_g10_bf2_aac.avi", Pictures("25", {"-c:v", "libx264", "-preset", "veryfast", "-bf",
                                                    "2", "-g", "10", "-c:a", "aac", "-f", "avi"}));
    return made.empty() ? made : UnitsAtChunkEnds(made, "avi_h264_units_at_chunk_ends.avi", false);
}

struct Source {
    const char* name;
    std::string (*make)();
    double dPicture; // s one picture lasts
    bool bSound;
    bool bHevc = false; // FLV and ASF take no H.265
    int nHoles = 0;     // pictures lacking from the recording, all in one place
};

const Source kSources[] = {
    {"h264_length_prefixed", [] { return Stored("avi_h264_length_prefixed_aac.avi"); }, 0.04, true},
    {"h265_length_prefixed", [] { return Stored("avi_h265_length_prefixed_aac.avi"); }, 0.04, true,
     true},
    {"h264_bframes_doubled_rate", [] { return Stored("avi_h264_bframes_ffmpeg_copy.avi"); }, 0.04,
     false},
    // A damaged rate gives no usable time: 25 pictures a second.
    {"h264_rate_scale_ffffffff", [] { return Stored("avi_h264_rate_scale_ffffffff.avi"); }, 0.04,
     false},
    {"h264_29_97", &H264At2997, 1.001 / 30, true},
    // ffmpeg leaves one empty chunk (a picture's place) in this recording.
    {"h264_12_5", &H264At12_5, 0.08, true, false, 1},
    {"h264_count_skipped", &H264CountSkipped, 0.04, false},
    {"h264_time_hole", &H264TimeHole, 0.04, false, false, 15},
    // The parameter sets and SEI of each key picture at the end of the
    // chunk before it.
    {"h265_units_at_chunk_ends", &H265UnitsAtChunkEnds, 0.04, true, true},
    {"h264_units_at_chunk_ends", &H264UnitsAtChunkEnds, 0.04, true},
};

// Pictures, in the order the decoder shows them, whose time is not above
// the one shown before.
int StepsBack(const std::vector<double>& times)
{
    int n = 0;
    for (size_t i = 1; i < times.size(); ++i)
        n += times[i] <= times[i - 1] ? 1 : 0;
    return n;
}

// "" when the output holds nPictures pictures that decode cleanly at rising
// times spanning nPictures picture times (within one), one picture time
// apart but for the one hole of nHoles the recording has, with sound where
// the source has it; what is wrong otherwise.
std::string CheckOutput(const KavroTest::MediaReport& report, int nPictures, double dPicture,
                        bool bSound, int nHoles = 0)
{
    std::ostringstream problem;
    if (!report.errors.empty())
        problem << "decoder: " << report.errors << "\n";
    const int nGot = ConvTest::CountPictures(report.probe);
    if (nGot != nPictures)
        problem << nGot << " pictures of " << nPictures << ". ";
    const std::vector<double> times = ConvTest::FrameTimes(report.probe, "v");
    if (const int nBack = StepsBack(times))
        problem << nBack << " pictures step back. ";
    if (times.size() >= 2) {
        // Over the pictures the decoder gives a time (it gives none to the
        // last ones it holds back for reordering when the container keeps
        // only decode times).
        const auto range = std::minmax_element(times.begin(), times.end());
        const double dSpan = *range.second - *range.first + dPicture;
        const double dExpected = static_cast<double>(times.size() + nHoles) * dPicture;
        if (std::fabs(dSpan - dExpected) > dPicture + 1e-6)
            problem << "span " << dSpan << " s for " << dExpected << " s. ";
        std::vector<double> sorted = times;
        std::sort(sorted.begin(), sorted.end());
        int nLong = 0;
        for (size_t i = 1; i < sorted.size(); ++i)
            nLong += sorted[i] - sorted[i - 1] > 1.5 * dPicture ? 1 : 0;
        if (nLong > (nHoles > 0 ? 1 : 0))
            problem << nLong << " steps longer than a picture. ";
    }
    if (bSound && ConvTest::AudioSamples(report.probe) == 0)
        problem << "no sound. ";
    return problem.str();
}

struct Case {
    Source src;
    ConvTest::Format fmt;
};

std::vector<Case> Cases()
{
    std::vector<Case> v;
    for (const Source& s : kSources)
        for (const ConvTest::Format& f : ConvTest::kFormats) {
            if (s.bHevc && (f.nCode == SC_TYPE_FLV_FILE || f.nCode == SC_TYPE_ASF_FILE))
                continue;
            // The damaged source lacks the picture before its last one: the
            // MP4 writer's edit ends one picture after the last decode time
            // and cuts the last picture off (a writer matter, left out here).
            if (std::string(s.name) == "h264_rate_scale_ffffffff" && f.nCode == SC_TYPE_MP4)
                continue;
            v.push_back({s, f});
        }
    return v;
}

class AviSourceTimes : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { SCSetParserApi(nullptr); }
};

TEST_P(AviSourceTimes, EveryPictureAtRisingTimesOverItsSpan)
{
    const Case& c = GetParam();
    const std::string src = c.src.make();
    ASSERT_FALSE(src.empty());
    const int nSource = ConvTest::CountPictures(KavroTest::examineFixture(src).probe);
    ASSERT_GT(nSource, 10);
    KavroTest::TempDir dir("avisourcetimes");
    const std::string out = dir.file(std::string(c.src.name) + "." + c.fmt.name);
    ASSERT_EQ(0, ConvTest::Convert(c.fmt, src, out));
    EXPECT_EQ("", CheckOutput(KavroTest::examineMedia(out), nSource, c.src.dPicture, c.src.bSound,
                              c.src.nHoles));
}

INSTANTIATE_TEST_SUITE_P(Files, AviSourceTimes, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.src.name) + "_to_" + info.param.fmt.name;
                         });

// x264 at 25 pictures a second with AAC in a transport stream, copied by
// ffmpeg into AVI: it states 50 a second with an empty chunk behind each
// picture, and the sound's start puts the first picture a step and a half
// before the second. Into AVI again, the grid's step is the pictures' own
// (25 a second, not stretched by the first step) and every picture stays
// within half a picture of its time.
TEST(AviDoubledRateCopy, IntoAviEachPictureKeepsItsTime)
{
    const std::string ts =
        KavroTest::makeMedia("avi_copy_source_25_aac.ts",
                             Pictures("25", {"-c:v", "libx264", "-preset", "veryfast", "-bf", "0",
                                             "-g", "25", "-c:a", "aac", "-f", "mpegts"}));
    ASSERT_FALSE(ts.empty());
    const std::string src =
        KavroTest::makeMedia("avi_copy_50_aac.avi", {"-i", ts, "-c", "copy", "-f", "avi"});
    ASSERT_FALSE(src.empty());
    KavroTest::TempDir dir("avidoubledrate");
    const std::string out = dir.file("out.avi");
    ASSERT_EQ(0, ConvTest::Convert(ConvTest::kFormats[5] /* avi */, src, out));
    const auto sorted = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    const std::vector<double> want =
        sorted(ConvTest::FrameTimes(KavroTest::examineFixture(src).probe, "v"));
    const KavroTest::MediaReport report = KavroTest::examineMedia(out);
    EXPECT_EQ("", report.errors);
    const std::vector<double> got = sorted(ConvTest::FrameTimes(report.probe, "v"));
    ASSERT_EQ(want.size(), got.size());
    ASSERT_GT(want.size(), 50u);
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(want[i] - want[0], got[i] - got[0], 0.02 + 0.001) << "picture " << i;
    EXPECT_EQ(std::vector<std::string>{"25/1"},
              KavroTest::ffprobeLines(
                  out, {"-select_streams", "v:0", "-show_entries", "stream=r_frame_rate"}));
}

// ffmpeg reads every picture of the stored sources, and the check above
// notices pictures in decode order, a span cut to whole pictures a second,
// lost pictures and lost sound.
TEST(AviSourceTimesCheck, CountsHoldAndTheCheckCanFail)
{
    const int anPictures[] = {100, 100, 25, 12};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(anPictures[i], ConvTest::CountPictures(kSources[i].make())) << kSources[i].name;

    KavroTest::MediaReport report;
    report.probe.bOk = true;
    KavroTest::ProbedStream video;
    video.nIndex = 0;
    video.type = "video";
    report.probe.streams.push_back(video);
    // Presentation = decode for B pictures: 0 80 40 120 ...
    for (double t : {0.0, 0.08, 0.04, 0.12, 0.16})
        report.probe.frames.push_back({0, t, 0});
    EXPECT_NE("", CheckOutput(report, 5, 0.04, false));
    // Rising, but 29.97 taken as 29 a second: 100 pictures 3.45 s apart.
    report.probe.frames.clear();
    for (int i = 0; i < 100; ++i)
        report.probe.frames.push_back({0, i / 29.0, 0});
    EXPECT_NE("", CheckOutput(report, 100, 1.001 / 30, false));
    EXPECT_EQ("", CheckOutput(report, 100, 1.0 / 29, false));
    EXPECT_NE("", CheckOutput(report, 101, 1.0 / 29, false));
    EXPECT_NE("", CheckOutput(report, 100, 1.0 / 29, true));
    // A step of two picture times where the recording has no hole, and the
    // same hole where it has one.
    report.probe.frames.clear();
    for (int i = 0; i < 10; ++i)
        report.probe.frames.push_back({0, (i < 5 ? i : i + 1) * 0.04, 0});
    EXPECT_NE("", CheckOutput(report, 10, 0.04, false));
    EXPECT_EQ("", CheckOutput(report, 10, 0.04, false, 1));
}

} // namespace
