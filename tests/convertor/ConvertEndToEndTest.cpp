// Whole conversions through the manager with the real parser: ffmpeg-made
// TS and PS inputs to every file and stream format, each output read back
// by ffprobe and decoded by ffmpeg.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ConvTestSupport.h"
#include "ConvertRun.h"
#include "common/TempDir.h"
#include "common/TestMedia.h"
#include "common/TestProcess.h"
#include "convertor/SCParserApi.h"
#include "convertor/StreamConvManager.h"
#include "vendor/AvLibraryLoad.h"

using namespace Kavro::StreamConvertor;

namespace {

const std::vector<std::string> kVideo = {
    "-f",         "lavfi",    "-i",   "testsrc=size=320x240:rate=25",
    "-f",         "lavfi",    "-i",   "sine=frequency=440:sample_rate=48000",
    "-t",         "2",        "-c:v", "libx264",
    "-profile:v", "baseline", "-g",   "25",
    "-pix_fmt",   "yuv420p"};

using KavroTest::With;

std::string SourceTs()
{
    return KavroTest::makeMedia("conv_src.ts", With(kVideo, {"-c:a", "aac", "-f", "mpegts"}));
}
std::string SourcePs()
{
    return KavroTest::makeMedia("conv_src.ps", With(kVideo, {"-c:a", "mp2", "-f", "vob"}));
}
std::string SourceAlawAvi()
{
    return KavroTest::makeMedia(
        "conv_alaw.avi", {"-f",         "lavfi",    "-i",   "testsrc=size=320x240:rate=25",
                          "-f",         "lavfi",    "-i",   "sine=frequency=440:sample_rate=8000",
                          "-t",         "4",        "-c:v", "libx264",
                          "-profile:v", "baseline", "-g",   "25",
                          "-pix_fmt",   "yuv420p",  "-c:a", "pcm_alaw",
                          "-ar",        "8000",     "-ac",  "1",
                          "-f",         "avi"});
}

// Frames of the first stream of a kind ("v" or "a") as ffprobe counts them; -1 when there is none.
int CountFrames(const std::string& path, const char* kind)
{
    auto lines =
        KavroTest::ffprobeLines(path, {"-count_frames", "-select_streams", std::string(kind) + ":0",
                                       "-show_entries", "stream=nb_read_frames"});
    return lines.empty() ? -1 : atoi(lines[0].c_str());
}

// The same from a reading of the file: frames the decoder gives of the first
// stream of the kind.
int CountFrames(const KavroTest::MediaProbe& probe, const char* kind)
{
    return probe.framesOfFirst(kind[0] == 'v' ? "video" : "audio");
}

std::string CodecOf(const KavroTest::MediaProbe& probe, const char* kind)
{
    const KavroTest::ProbedStream* s = probe.first(kind[0] == 'v' ? "video" : "audio");
    return s ? s->codec : "";
}

std::string CodecOf(const std::string& path, const char* kind)
{
    auto lines = KavroTest::ffprobeLines(
        path, {"-select_streams", std::string(kind) + ":0", "-show_entries", "stream=codec_name"});
    return lines.empty() ? "" : lines[0];
}

// Feeds the file in 64 KiB blocks; the parser answers 4 while it still detects the format.
int Pump(int h, const std::string& source)
{
    std::vector<uint8_t> data = KavroTest::readFile(source);
    int nLast = 0;
    for (size_t i = 0; i < data.size(); i += 65536) {
        int n = int(std::min<size_t>(65536, data.size() - i));
        nLast = CStreamConvManager::Instance().Input(h, data.data() + i, n);
        if (nLast != 0 && nLast != 4)
            return nLast;
    }
    return 0;
}

int ToFile(int nCode, const std::string& source, const std::string& out, int64_t nMode = 0)
{
    CStreamConvManager& m = CStreamConvManager::Instance();
    int h = 0;
    int r = m.CreateFileHandle(nCode, out.c_str(), &h, 0);
    if (r != 0)
        return 100 + r;
    if (nMode)
        m.SetConvertMode(h, nMode);
    r = Pump(h, source);
    int f = m.Flush(h);
    m.Destroy(h);
    return r ? r : f;
}

void OnStream(const uint8_t* p, int n, void* pUser)
{
    fwrite(p, 1, size_t(n), static_cast<FILE*>(pUser));
}

int ToStream(int nCode, const std::string& source, const std::string& out)
{
    CStreamConvManager& m = CStreamConvManager::Instance();
    FILE* f = fopen(out.c_str(), "wb");
    if (!f)
        return -1;
    int h = 0;
    int r = m.CreateStreamHandleNoSource(nCode, &OnStream, f, &h);
    if (r == 0) {
        r = Pump(h, source);
        int fl = m.Flush(h);
        if (!r)
            r = fl;
        m.Destroy(h);
    }
    fclose(f);
    return r;
}

double AudioSeconds(const std::string& path, const std::string& raw);

// Seconds of the first audio stream as ffmpeg decodes it, -1 without one.
double AudioSeconds(const KavroTest::MediaReport& report)
{
    const KavroTest::ProbedStream* s = report.probe.first("audio");
    if (!s)
        return -1;
    return double(report.sound.size()) / s->nSampleRate;
}

struct Case {
    const char* name;
    int nCode;
    bool bStream;
    bool bAudioFromTs, bAudioFromPs; // whether the converter keeps AAC, MPEG audio
};
const Case kCases[] = {
    {"mp4", SC_TYPE_MP4, false, true, true},      {"avi", SC_TYPE_AVI, false, true, true},
    {"flv", SC_TYPE_FLV_FILE, false, true, true}, {"asf", SC_TYPE_ASF_FILE, false, true, true},
    {"ts", SC_TYPE_TS, true, true, true},         {"mpg", SC_TYPE_PS, true, true, true},
};

class EndToEnd : public ::testing::TestWithParam<Case> {};

TEST_P(EndToEnd, EveryFrameReachesADecodableOutput)
{
    const Case& c = GetParam();
    KavroTest::TempDir dir("e2e");
    for (bool bTs : {true, false}) {
        std::string src = bTs ? SourceTs() : SourcePs();
        ASSERT_FALSE(src.empty());
        SCOPED_TRACE(src);
        std::string out = dir.path() + "/out_" + (bTs ? "ts." : "ps.") + c.name;
        ASSERT_EQ(0, c.bStream ? ToStream(c.nCode, src, out) : ToFile(c.nCode, src, out));
        // One ffprobe pass and one ffmpeg decode a file; the sources' are
        // kept beside them for the other rows.
        const KavroTest::MediaReport source = KavroTest::examineFixture(src);
        const KavroTest::MediaReport output = KavroTest::examineMedia(out);
        EXPECT_EQ(CountFrames(source.probe, "v"), CountFrames(output.probe, "v"));
        if (bTs ? c.bAudioFromTs : c.bAudioFromPs) {
            if (CodecOf(output.probe, "a") == CodecOf(source.probe, "a")) {
                int nSource = CountFrames(source.probe, "a");
                int nOut = CountFrames(output.probe, "a");
                // The packers may hold back an audio frame waiting for video;
                // AAC re-encoded at another rate keeps its encoder's priming
                // frame, placed before the first sample.
                EXPECT_GE(nOut, nSource - 2);
                EXPECT_LE(nOut, nSource + 1);
            } else {
                // Carried as another codec (MPEG audio as AAC or PCM): the
                // same length of sound, within the frame the packer may hold
                // back and the AAC encoder's priming and last-frame padding
                // (a frame each at the output's rate).
                const KavroTest::ProbedStream* pOut = output.probe.first("audio");
                ASSERT_NE(nullptr, pOut);
                ASSERT_GT(pOut->nSampleRate, 0);
                EXPECT_NEAR(AudioSeconds(source), AudioSeconds(output),
                            2 * 1152.0 / 48000 + 2 * 1024.0 / pOut->nSampleRate);
            }
        }
        EXPECT_EQ("", output.errors);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, EndToEnd, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             return std::string(i.param.name);
                         });

double AudioSeconds(const std::string& path, const std::string& raw)
{
    std::vector<std::string> rate = KavroTest::ffprobeLines(
        path, {"-select_streams", "a:0", "-show_entries", "stream=sample_rate"});
    if (rate.empty())
        return -1;
    return double(ConvTest::DecodeMono(path, raw).size()) / atoi(rate[0].c_str());
}

// The encoder's last samples are drained at the end of the stream, so no
// audio is lost. The encoder's frame of priming goes before the first
// sample, so the output is longer by that frame and the padding of the last
// frame: within one frame above the source and the priming. MP4's edit list
// skips the priming, so a decoder that honours it gives no priming there.
TEST(EndToEndAudio, AlawBecomesAacOfTheSameDuration)
{
    std::string src = SourceAlawAvi();
    ASSERT_FALSE(src.empty());
    KavroTest::TempDir dir("e2e");
    double dSource = AudioSeconds(src, dir.path() + "/src.raw");
    ASSERT_GT(dSource, 3.9);
    for (const Case& c : {Case{"mp4", SC_TYPE_MP4, false, true, true},
                          Case{"flv", SC_TYPE_FLV_FILE, false, true, true},
                          Case{"ts", SC_TYPE_TS, true, true, true}}) {
        SCOPED_TRACE(c.name);
        std::string out = dir.path() + "/alaw." + c.name;
        ASSERT_EQ(0, c.bStream ? ToStream(c.nCode, src, out) : ToFile(c.nCode, src, out));
        EXPECT_EQ("aac", CodecOf(out, "a"));
        EXPECT_EQ("", ConvTest::DecodeErrors(out));
        const double dFrame = 1024.0 / 8000;
        const double dPriming = c.nCode == SC_TYPE_MP4 ? 0 : dFrame;
        EXPECT_NEAR(dSource + dPriming + dFrame / 2, AudioSeconds(out, dir.path() + "/out.raw"),
                    dFrame / 2);
    }
}

// MP4 keeps the AAC encoder's priming in the sound track's edit list (its
// media time skips it): the pictures start at 0 as the source's do, the
// sound starts against them where the source's does, and the movie lasts as
// long as the source.
TEST(EndToEndAudio, Mp4KeepsThePrimingInTheSoundTrack)
{
    const std::string src = SourceAlawAvi();
    ASSERT_FALSE(src.empty());
    KavroTest::TempDir dir("e2e");
    const std::string out = dir.path() + "/alaw.mp4";
    ASSERT_EQ(0, ToFile(SC_TYPE_MP4, src, out));
    EXPECT_EQ("aac", CodecOf(out, "a"));
    auto duration = [](const std::string& path) {
        const std::vector<std::string> lines =
            KavroTest::ffprobeLines(path, {"-show_entries", "format=duration"});
        return lines.empty() ? -1.0 : atof(lines[0].c_str());
    };
    EXPECT_NEAR(duration(src), duration(out), 0.005);
    const std::vector<double> srcVideo = ConvTest::FrameTimes(src, "v");
    const std::vector<double> srcAudio = ConvTest::FrameTimes(src, "a");
    const std::vector<double> video = ConvTest::FrameTimes(out, "v");
    const std::vector<double> audio = ConvTest::FrameTimes(out, "a");
    ASSERT_FALSE(srcVideo.empty() || srcAudio.empty() || video.empty() || audio.empty());
    EXPECT_NEAR(video.front(), srcVideo.front(), 0.001) << "the first picture";
    EXPECT_NEAR(audio.front() - video.front(), srcAudio.front() - srcVideo.front(), 0.001)
        << "the sound against the first picture";
}

// The stream form of FLV is ended like the file form: the samples the AAC
// encoder still holds go out, and its audio lasts as long as the file form's.
TEST(EndToEndAudio, FlvStreamKeepsTheAudioTail)
{
    std::string src = SourceAlawAvi();
    ASSERT_FALSE(src.empty());
    KavroTest::TempDir dir("e2e");
    std::string file = dir.path() + "/alaw.flv", stream = dir.path() + "/alaw_stream.flv";
    ASSERT_EQ(0, ToFile(SC_TYPE_FLV_FILE, src, file));
    ASSERT_EQ(0, ToStream(SC_TYPE_FLV_STREAM, src, stream));
    EXPECT_EQ("", ConvTest::DecodeErrors(stream));
    double dFile = AudioSeconds(file, dir.path() + "/file.raw");
    ASSERT_GT(dFile, 3.9);
    EXPECT_NEAR(dFile, AudioSeconds(stream, dir.path() + "/stream.raw"), 0.001);
}

TEST(EndToEndSplit, NewFileWhenTheVideoSizeChangesNamedFromTheFileName)
{
    std::string a =
        KavroTest::makeMedia("conv_split_a.ts", With(kVideo, {"-c:a", "aac", "-f", "mpegts"}));
    std::string b = KavroTest::makeMedia("conv_split_b.ts",
                                         {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-t",
                                          "1", "-c:v", "libx264", "-profile:v", "baseline", "-g",
                                          "25", "-pix_fmt", "yuv420p", "-f", "mpegts"});
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    KavroTest::TempDir dir("e2e");
    std::string joined = dir.path() + "/joined.ts";
    std::vector<uint8_t> bytes = KavroTest::readFile(a), tail = KavroTest::readFile(b);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    ASSERT_TRUE(ConvTest::WriteFile(joined, bytes));
    // A dot in the folder name must not move the numbered file.
    std::string folder = dir.path() + "/rec.v1";
    std::filesystem::create_directory(folder);
    for (int64_t nMode : {0, 1}) {
        SCOPED_TRACE(nMode);
        std::string out = folder + "/clip" + std::to_string(nMode);
        CStreamConvManager& m = CStreamConvManager::Instance();
        int h = 0;
        ASSERT_EQ(0, m.CreateFileHandle(SC_TYPE_MP4, out.c_str(), &h, 0));
        m.SetConvertMode(h, nMode);
        ASSERT_EQ(0, Pump(h, joined));
        EXPECT_EQ(nMode ? 2 : 1, m.GetProperty(h, "filecount"));
        EXPECT_EQ(0, m.Flush(h));
        m.Destroy(h);
        EXPECT_EQ("", ConvTest::DecodeErrors(out));
        if (nMode) {
            EXPECT_EQ(50, CountFrames(out, "v"));
            EXPECT_EQ(25, CountFrames(out + "_1", "v"));
            EXPECT_EQ("", ConvTest::DecodeErrors(out + "_1"));
        } else {
            EXPECT_FALSE(std::filesystem::exists(out + "_1"));
        }
    }
}

// A split file never replaces a file of the user's: the next free number is
// taken, and the output itself is never a file that holds data.
TEST(EndToEndSplit, SplitFileTakesTheNextFreeNameAndKeepsTheUsersFile)
{
    std::string a =
        KavroTest::makeMedia("conv_split_a.ts", With(kVideo, {"-c:a", "aac", "-f", "mpegts"}));
    std::string b = KavroTest::makeMedia("conv_split_b.ts",
                                         {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-t",
                                          "1", "-c:v", "libx264", "-profile:v", "baseline", "-g",
                                          "25", "-pix_fmt", "yuv420p", "-f", "mpegts"});
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    KavroTest::TempDir dir("e2e");
    std::string joined = dir.path() + "/joined.ts";
    std::vector<uint8_t> bytes = KavroTest::readFile(a), tail = KavroTest::readFile(b);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    ASSERT_TRUE(ConvTest::WriteFile(joined, bytes));
    std::string out = dir.path() + "/clip.mp4";
    const std::vector<uint8_t> users = {'m', 'i', 'n', 'e'};
    ASSERT_TRUE(ConvTest::WriteFile(dir.path() + "/clip_1.mp4", users));

    CStreamConvManager& m = CStreamConvManager::Instance();
    int h = 0;
    // Not over a file that holds data, the source included.
    EXPECT_EQ(SC_ERR_ARGUMENT, m.CreateFileHandle(SC_TYPE_MP4, joined.c_str(), &h, 0));
    EXPECT_EQ(SC_ERR_ARGUMENT,
              m.CreateFileHandle(SC_TYPE_MP4, (dir.path() + "/clip_1.mp4").c_str(), &h, 0));
    EXPECT_EQ(bytes, KavroTest::readFile(joined));
    ASSERT_EQ(0, m.CreateFileHandle(SC_TYPE_MP4, out.c_str(), &h, 0));
    m.SetConvertMode(h, 1);
    ASSERT_EQ(0, Pump(h, joined));
    EXPECT_EQ(0, m.Flush(h));
    m.Destroy(h);
    EXPECT_EQ(users, KavroTest::readFile(dir.path() + "/clip_1.mp4"));
    EXPECT_EQ(50, CountFrames(out, "v"));
    EXPECT_EQ(25, CountFrames(dir.path() + "/clip_2.mp4", "v"));
    EXPECT_EQ("", ConvTest::DecodeErrors(dir.path() + "/clip_2.mp4"));
}

} // namespace

namespace {

// Every file format written where every write fails: the manager's answer at
// the end is the write-failure code, never success. Formats that go back into
// their output are refused at the open of a device already.
TEST(EndToEndWriteFailure, UnwritableOutputEndsWithTheWriteFailureCode)
{
    // Writes to this device fail with "no space left" (after the stdio buffer fills).
    const char* kFull = "/dev/full";
    if (!std::filesystem::exists(kFull))
        GTEST_SKIP() << "no " << kFull;
    std::string src = SourceAlawAvi();
    ASSERT_FALSE(src.empty());
    const struct {
        const char* name;
        int nCode;
        bool bSeeks;
    } kFiles[] = {{"ts", SC_TYPE_TS, false},       {"ps", SC_TYPE_PS, false},
                  {"mp4", SC_TYPE_MP4, true},      {"flv", SC_TYPE_FLV_FILE, false},
                  {"asf", SC_TYPE_ASF_FILE, true}, {"jqv", SC_TYPE_JQV_FILE, false},
                  {"avi", SC_TYPE_AVI, true},      {"wav", SC_TYPE_WAV, true}};
    CStreamConvManager& m = CStreamConvManager::Instance();
    for (const auto& c : kFiles) {
        SCOPED_TRACE(c.name);
        int h = 0;
        const int nCreate = m.CreateFileHandle(c.nCode, kFull, &h, 0);
        if (c.bSeeks) {
            EXPECT_EQ(SC_ERR_OUTPUT_NOT_SEEKABLE, nCreate);
            continue;
        }
        ASSERT_EQ(0, nCreate);
        int r = Pump(h, src);
        // Formats that keep a status stop the input at the first failed write.
        EXPECT_TRUE(r == SC_OK || r == SC_ERR_WRITE) << r;
        EXPECT_EQ(SC_ERR_WRITE, m.Flush(h));
        m.Destroy(h);
    }
}

// The file outputs: each collects what its packer hands over in memory.
const struct {
    const char* name;
    int nCode;
} kCollectingFiles[] = {{"ts", SC_TYPE_TS},         {"ps", SC_TYPE_PS},
                        {"mp4", SC_TYPE_MP4},       {"flv", SC_TYPE_FLV_FILE},
                        {"asf", SC_TYPE_ASF_FILE},  {"jqv", SC_TYPE_JQV_FILE},
                        {"avi", SC_TYPE_AVI}};

// A regular file the file system takes only the start of: the bytes refused
// after they were collected still end the conversion with the write-failure
// code, in every file format.
TEST(EndToEndWriteFailure, RefusedCollectedBytesEndWithTheWriteFailureCode)
{
    std::string src = SourceTs();
    ASSERT_FALSE(src.empty());
    // The size limit holds for the whole process: a new one takes it.
    const KavroTest::TestPart& part = KavroTest::currentTestPart();
    if (part.name == "limited") {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {8192, 8192}; // far less than the output
        if (part.args.size() != 2 || setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(100);
        _exit(ToFile(atoi(part.args[1].c_str()), src, part.args[0]));
    }
    KavroTest::TempDir dir("writefail");
    for (const auto& c : kCollectingFiles) {
        SCOPED_TRACE(c.name);
        const KavroTest::ProcessResult run = KavroTest::runTestPart(
            "limited", {dir.file(std::string("limited.") + c.name), std::to_string(c.nCode)});
        EXPECT_EQ(SC_ERR_WRITE, run.exitCode) << run.out;
    }
}

// Write calls the process has made so far (-1 when the kernel does not tell).
long WriteCalls()
{
    FILE* f = fopen("/proc/self/io", "r");
    if (!f)
        return -1;
    char key[64];
    long nValue = 0, nWrites = -1;
    while (fscanf(f, "%63s %ld", key, &nValue) == 2)
        if (strcmp(key, "syscw:") == 0)
            nWrites = nValue;
    fclose(f);
    return nWrites;
}

// Packers hand over a chunk header or a frame at a time; the file takes them
// in a few large writes (with the header patches at the finish), not one or
// two a frame. A media suite: the sanitizers' own checks write too.
TEST(EndToEndFileWrites, FileOutputsWriteInLargePieces)
{
    std::string src = SourceTs();
    ASSERT_FALSE(src.empty());
    if (WriteCalls() < 0)
        GTEST_SKIP() << "no /proc/self/io";
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers write to test memory";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the sanitizers write to test memory";
#endif
#endif
    KavroTest::TempDir dir("largewrites");
    for (const auto& c : kCollectingFiles) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.file(std::string("out.") + c.name);
        const long nBefore = WriteCalls();
        ASSERT_EQ(0, ToFile(c.nCode, src, out));
        const long nWrites = WriteCalls() - nBefore;
        // 50 pictures and ~94 sound frames: unbuffered, hundreds of writes.
        const long nSize = long(std::filesystem::file_size(out));
        EXPECT_LE(nWrites, nSize / (256 * 1024) + 12) << nSize << " bytes";
    }
}

// Conversions that copy pictures and sound as they are never load the codec
// library (its start-up costs more than such a conversion of a short file).
// A fresh process: another test may have coded sound already.
TEST(EndToEndCodecLibrary, CopyingConversionsLeaveTheCodecLibraryUnloaded)
{
    const KavroTest::TestPart& part = KavroTest::currentTestPart();
    if (part.name == "copy") {
        if (part.args.size() != 3)
            _exit(100);
        const int r = ToFile(atoi(part.args[2].c_str()), part.args[0], part.args[1]);
        _exit(r != 0 ? 100 + r : Kavro::AvLibrary::IsLoaded() ? 1 : 0);
    }
    const std::string ts = SourceTs(), ps = SourcePs();
    ASSERT_FALSE(ts.empty() || ps.empty());
    KavroTest::TempDir dir("nocodec");
    const struct {
        const char* name;
        std::string src;
        int nCode;
    } kCopies[] = {{"ts to mp4", ts, SC_TYPE_MP4}, {"ps to ts", ps, SC_TYPE_TS},
                   {"ts to ps", ts, SC_TYPE_PS}};
    int nRow = 0;
    for (const auto& c : kCopies) {
        SCOPED_TRACE(c.name);
        const KavroTest::ProcessResult run = KavroTest::runTestPart(
            "copy", {c.src, dir.file("copy" + std::to_string(nRow++)), std::to_string(c.nCode)});
        EXPECT_EQ(0, run.exitCode) << run.out;
    }
    // The check can fail: a conversion that codes sound loads it.
    const KavroTest::ProcessResult coded =
        KavroTest::runTestPart("copy", {ps, dir.file("coded.flv"), std::to_string(SC_TYPE_FLV_FILE)});
    EXPECT_EQ(1, coded.exitCode) << coded.out;
}

} // namespace

namespace {

struct Counts {
    int nVideo = 0, nAudio = 0;
};

// Frames the project's parser finds in the pieces, fed one per input call
// (whole packets for RTP), then flushed.
Counts ParseCount(const std::vector<std::vector<uint8_t>>& pieces, int hParser)
{
    const SCParserApi& api = SCParser();
    Counts c;
    FrameInfo f;
    auto take = [&] {
        while (api.pfnGetOneFrame(hParser, &f) == 0) {
            if (f.nFrameType == Kavro::StreamParser::FRAME_TYPE_VIDEO)
                ++c.nVideo;
            else if (f.nFrameType == Kavro::StreamParser::FRAME_TYPE_AUDIO)
                ++c.nAudio;
        }
    };
    for (const std::vector<uint8_t>& p : pieces) {
        std::vector<uint8_t> copy = p; // the parser takes a writable block
        api.pfnInputData(hParser, copy.data(), int(copy.size()));
        take();
    }
    api.pfnFlushStream(hParser);
    take();
    api.pfnDestroy(hParser);
    return c;
}

std::vector<std::vector<uint8_t>> Blocks(const std::vector<uint8_t>& data)
{
    std::vector<std::vector<uint8_t>> blocks;
    for (size_t i = 0; i < data.size(); i += 65536)
        blocks.emplace_back(data.begin() + long(i),
                            data.begin() + long(std::min(data.size(), i + 65536)));
    return blocks;
}

Counts ParseFile(const std::string& path)
{
    return ParseCount(Blocks(KavroTest::readFile(path)), SCParser().pfnCreateStream(1 << 20));
}

void OnPacket(const uint8_t* p, int n, void* pUser)
{
    static_cast<std::vector<std::vector<uint8_t>>*>(pUser)->emplace_back(p, p + n);
}

// The maker's recording format and RTP, both read back by the project's own
// parsers: every frame of the source arrives (RTP: every video frame).
TEST(EndToEndReadBack, JqvAndRtpCarryEveryFrame)
{
    std::string src = SourceTs();
    ASSERT_FALSE(src.empty());
    const Counts source = ParseFile(src);
    ASSERT_EQ(CountFrames(src, "v"), source.nVideo);
    ASSERT_GT(source.nAudio, 0);

    KavroTest::TempDir dir("e2e");
    const std::string jqv = dir.path() + "/out.jqv";
    ASSERT_EQ(0, ToFile(SC_TYPE_JQV_FILE, src, jqv));
    const Counts back = ParseFile(jqv);
    EXPECT_EQ(source.nVideo, back.nVideo);
    EXPECT_EQ(source.nAudio, back.nAudio);

    CStreamConvManager& m = CStreamConvManager::Instance();
    std::vector<std::vector<uint8_t>> packets;
    int h = 0;
    ASSERT_EQ(0, m.CreateStreamHandleNoSource(SC_TYPE_RTP, &OnPacket, &packets, &h));
    const struct {
        const char* name;
        int64_t value;
    } options[] = {{"package_rtp_payload_type", 96},
                   {"package_rtp_audio_payload_type", 97},
                   {"package_rtp_audio_sample", 48000},
                   {"package_rtp_ssrc", 0x1234},
                   {"package_rtp_audio_ssrc", 0x5678}};
    for (const auto& o : options)
        ASSERT_EQ(0, m.SetOption(h, o.name, o.value)) << o.name;
    ASSERT_EQ(0, Pump(h, src));
    EXPECT_EQ(0, m.Flush(h));
    m.Destroy(h);
    ASSERT_FALSE(packets.empty());
    int nAudioPackets = 0;
    // Each call: the packet's 2-byte length, then the RTP packet (version 2).
    for (std::vector<uint8_t>& p : packets) {
        ASSERT_GE(p.size(), 14u);
        EXPECT_EQ(p.size() - 2, size_t(p[0] << 8 | p[1]));
        EXPECT_EQ(0x80, p[2] & 0xC0);
        nAudioPackets += (p[3] & 0x7F) == 97;
        p.erase(p.begin(), p.begin() + 2);
    }

    Kavro::StreamParser::RtpParserParam param;
    memset(&param, 0, sizeof(param));
    param.nPayloadType = 96;
    param.nEncodeType = Kavro::StreamParser::ENCODE_VIDEO_H264;
    param.nAudioPayloadType = 97;
    param.nAudioEncodeType = Kavro::StreamParser::ENCODE_AUDIO_AAC;
    param.nAudioSample = 48000;
    param.nAudioChannels = 1;
    int hRtp = SCParser().pfnCreateStreamByType(Kavro::StreamParser::STREAM_TYPE_RTP, 1 << 20);
    ASSERT_EQ(0, SCParser().pfnSetRtpParam(hRtp, 0, &param, sizeof(param)));
    const Counts rtp = ParseCount(packets, hRtp);
    EXPECT_EQ(source.nVideo, rtp.nVideo);
    // The AAC packets go out, but the project's RTP parser does not yet make
    // frames of them, so only the video is compared frame for frame.
    EXPECT_GT(nAudioPackets, 0);
}

} // namespace
