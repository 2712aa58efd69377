// Indexing speed of the MP4 and Matroska file parsers on a 60 s file and a
// large (~50 MB, 720p) file of each, next to ffmpeg demuxing the same files
// (-c copy to null); and the memory the movie box of a 24-hour MP4 recording
// (millions of samples) takes while its samples are walked.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchMedia.h"
#include "FileAnalzyer/MKVFile.h"
#include "FileAnalzyer/MP4/MP4File.h"
#include "FileAnalzyer/MP4/MoovBox.h"

using namespace Kavro::StreamParser;

namespace {

// Arguments for ffmpeg to make the source, shared by the MP4 and the MKV file, so both containers
// are coded from the same pictures and sound. The output name, and with it the container, comes
// from BenchFile.
std::vector<std::string> SourceArgs(bool bLarge)
{
    // Noise at a fixed quantiser hardly compresses, so 11 s of 720p are enough for the large file;
    // without the noise filter the test picture would shrink to far less.
    if (bLarge)
        return {"-f",   "lavfi",   "-i",       "testsrc2=size=1280x720:rate=25",
                "-f",   "lavfi",   "-i",       "sine=frequency=440:sample_rate=48000",
                "-t",   "11",      "-vf",      "noise=alls=6:allf=t",
                "-c:v", "libx264", "-preset",  "ultrafast",
                "-qp",  "20",      "-bf",      "2",
                "-g",   "50",      "-pix_fmt", "yuv420p",
                "-c:a", "aac"};
    return {"-f",      "lavfi",     "-i",       "testsrc2=size=640x360:rate=25",
            "-f",      "lavfi",     "-i",       "sine=frequency=440:sample_rate=48000",
            "-t",      "60",        "-c:v",     "libx264",
            "-preset", "ultrafast", "-bf",      "2",
            "-g",      "50",        "-pix_fmt", "yuv420p",
            "-c:a",    "aac"};
}

// Makes each file at its first use, so a filtered run creates just the files it needs. The parser
// benchmark and its ffmpeg partner pass the same two flags and therefore read the same file.
const std::string& BenchFile(bool bMkv, bool bLarge)
{
    static std::string paths[4];
    // One slot per combination: the large MKV gets 2 + 1 = 3, the 60 s MP4 gets 0. A slot left
    // empty is tried again at the next call.
    std::string& path = paths[(bMkv ? 2 : 0) + (bLarge ? 1 : 0)];
    if (path.empty())
        path = KavroBench::makeBenchFile(std::string("container_bench_") +
                                             (bLarge ? "720p" : "60s") + (bMkv ? ".mkv" : ".mp4"),
                                         SourceArgs(bLarge));
    return path;
}

// Does as little as possible per frame, so the measured time stays that of the parser: it adds up
// the lengths and never touches the frame data.
class CCountSink : public IIndexCallBack {
public:
    int OnIndex(IndexInfo*, FrameInfo* pFrame) override
    {
        ++m_nFrames;
        m_nBytes += pFrame->nFrameLen;
        return 0;
    }
    int OnFinish(ParseStatistics*) override { return 0; }
    int64_t m_nFrames = 0;
    int64_t m_nBytes = 0;
};

// TParser needs a default constructor and a ParseFile that returns 0 on success. Parser, sink and
// input are built anew in each iteration, so opening the file is part of the measured time.
template <class TParser>
void IndexFile(benchmark::State& state, const std::string& file)
{
    const long nSize = KavroBench::fileSize(file);
    if (nSize <= 0) {
        state.SkipWithError("no bench file (ffmpeg missing?)");
        return;
    }
    int64_t nFrames = 0;
    for (auto _ : state) {
        TParser parser;
        CCountSink sink;
        CSPSmartPtr<IFileManipulate> input = CreateFileManip(file.c_str(), FILE_MANIP_READ);
        if (parser.ParseFile(&input, &sink) != 0) {
            state.SkipWithError("parse failed");
            return;
        }
        nFrames = sink.m_nFrames;
        // Uses the sum, so the compiler can't drop the counting as dead code.
        benchmark::DoNotOptimize(sink.m_nBytes);
    }
    // The rate is based on the size of the whole file, however much of it the parser reads, which
    // keeps it comparable between parsers of the same file.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * nSize);
    state.counters["frames"] = static_cast<double>(nFrames);
    state.counters["MB"] = static_cast<double>(nSize) / 1e6;
}

void BM_Mp4Index60s(benchmark::State& state)
{
    IndexFile<CMP4File>(state, BenchFile(false, false));
}
void BM_Mp4IndexLarge(benchmark::State& state)
{
    IndexFile<CMP4File>(state, BenchFile(false, true));
}
void BM_MkvIndex60s(benchmark::State& state)
{
    IndexFile<CMKVFile>(state, BenchFile(true, false));
}
void BM_MkvIndexLarge(benchmark::State& state)
{
    IndexFile<CMKVFile>(state, BenchFile(true, true));
}
void BM_FfmpegCopyMp4_60s(benchmark::State& state)
{
    KavroBench::ffmpegCopy(state, BenchFile(false, false));
}
void BM_FfmpegCopyMp4Large(benchmark::State& state)
{
    KavroBench::ffmpegCopy(state, BenchFile(false, true));
}
void BM_FfmpegCopyMkv_60s(benchmark::State& state)
{
    KavroBench::ffmpegCopy(state, BenchFile(true, false));
}
void BM_FfmpegCopyMkvLarge(benchmark::State& state)
{
    KavroBench::ffmpegCopy(state, BenchFile(true, true));
}
// Registration order is run order, so each parser result is followed by ffmpeg on the same file.
// The ffmpeg runs use manual time because the work happens in another process, whose CPU time this
// one isn't charged for.
BENCHMARK(BM_Mp4Index60s)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegCopyMp4_60s)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mp4IndexLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegCopyMp4Large)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MkvIndex60s)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegCopyMkv_60s)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MkvIndexLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegCopyMkvLarge)->UseManualTime()->Unit(benchmark::kMillisecond);

// The movie box of a 24-hour recording: 25 frames/s video and 48 kHz AAC
// (1024 samples a frame), one chunk per second of each track.
void Put32(std::vector<uint8_t>& b, uint32_t v)
{
    // Big-endian, as MP4 stores its numbers: 1000 becomes 00 00 03 E8.
    const uint8_t ab[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    b.insert(b.end(), ab, ab + 4);
}

// With nVersion below 0 this is a plain box: size, type, payload. From 0 up, four bytes of version
// and zero flags follow the type and count in the size: 96 bytes of mvhd payload give 96 + 8 + 4 =
// 108.
std::vector<uint8_t> Box(const char* pszType, const std::vector<uint8_t>& payload,
                         int nVersion = -1)
{
    std::vector<uint8_t> b;
    Put32(b, static_cast<uint32_t>(payload.size() + 8 + (nVersion >= 0 ? 4 : 0)));
    b.insert(b.end(), pszType, pszType + 4);
    if (nVersion >= 0)
        Put32(b, static_cast<uint32_t>(nVersion) << 24);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// Builds a trak from the inside out, because a box's size is known only once its payload is
// complete.
std::vector<uint8_t> DayLongTrack(bool bVideo, uint32_t nSamples, uint32_t nPerChunk,
                                  uint32_t nTimescale, uint32_t nDelta)
{
    std::vector<uint8_t> entry(bVideo ? 78 : 28, 0);
    // Data reference index 1, the low byte of the field at offset 6 that both kinds of entry
    // share.
    entry[7] = 1;
    if (bVideo) {
        entry[24] = 0x01; // 320 x 240
        entry[25] = 0x40;
        entry[27] = 0xF0;
    } else {
        // One channel of 16 bits.
        entry[17] = 1;
        entry[19] = 16;
    }
    std::vector<uint8_t> stsd;
    Put32(stsd, 1);
    const std::vector<uint8_t> sampleEntry = Box(bVideo ? "avc1" : "mp4a", entry);
    stsd.insert(stsd.end(), sampleEntry.begin(), sampleEntry.end());
    std::vector<uint8_t> stts, stss, stsc, stsz, stco;
    Put32(stts, 1);
    Put32(stts, nSamples);
    Put32(stts, nDelta);
    // A single stsc entry, starting at chunk 1, gives every chunk nPerChunk samples of description
    // 1.
    Put32(stsc, 1);
    Put32(stsc, 1);
    Put32(stsc, nPerChunk);
    Put32(stsc, 1);
    // A common size of 0 means that a size per sample follows. All are 1, but writing them out
    // gives the table its real length: 2,160,000 video samples take 8.64 MB.
    Put32(stsz, 0);
    Put32(stsz, nSamples);
    for (uint32_t i = 0; i < nSamples; ++i)
        Put32(stsz, 1);
    // Rounded up, so a partly filled last chunk counts too: 26 samples at 25 a chunk need 2.
    const uint32_t nChunks = (nSamples + nPerChunk - 1) / nPerChunk;
    Put32(stco, nChunks);
    for (uint32_t i = 0; i < nChunks; ++i)
        Put32(stco, 16 + i);
    if (bVideo) {
        // A key picture every 50 samples, numbered from 1: 1, 51, 101 and so on, 43,200 in a day.
        // The sound gets no stss, which by the format makes all its samples sync samples.
        const uint32_t nKeys = nSamples / 50;
        Put32(stss, nKeys);
        for (uint32_t i = 0; i < nKeys; ++i)
            Put32(stss, 1 + 50 * i);
    }
    std::vector<uint8_t> stbl = Box("stsd", stsd, 0);
    for (const std::vector<uint8_t>& table :
         {Box("stts", stts, 0), Box("stsc", stsc, 0), Box("stsz", stsz, 0), Box("stco", stco, 0)})
        stbl.insert(stbl.end(), table.begin(), table.end());
    if (bVideo) {
        const std::vector<uint8_t> sync = Box("stss", stss, 0);
        stbl.insert(stbl.end(), sync.begin(), sync.end());
    }
    std::vector<uint8_t> mdhd(20, 0);
    // The timescale field is bytes 8 to 11; the three low bytes hold values up to 16,777,215.
    // 48000 is 00 BB 80.
    mdhd[11] = static_cast<uint8_t>(nTimescale);
    mdhd[10] = static_cast<uint8_t>(nTimescale >> 8);
    mdhd[9] = static_cast<uint8_t>(nTimescale >> 16);
    std::vector<uint8_t> hdlr(21, 0);
    memcpy(hdlr.data() + 4, bVideo ? "vide" : "soun", 4);
    std::vector<uint8_t> mdia = Box("mdhd", mdhd, 0);
    const std::vector<uint8_t> h = Box("hdlr", hdlr, 0);
    const std::vector<uint8_t> minf = Box("minf", Box("stbl", stbl));
    mdia.insert(mdia.end(), h.begin(), h.end());
    mdia.insert(mdia.end(), minf.begin(), minf.end());
    return Box("trak", Box("mdia", mdia));
}

void BM_Mp4DayLongMoov(benchmark::State& state)
{
    const uint32_t nSeconds = 24 * 3600;
    std::vector<uint8_t> mvhd(96, 0);
    mvhd[11] = 0xE8; // timescale 1000
    mvhd[10] = 0x03;
    mvhd[95] = 3; // next track id
    std::vector<uint8_t> moov = Box("mvhd", mvhd, 0);
    // 48000 / 1024 is 46.875 frames a second, rounded up to 47 for whole chunks, so the sound runs
    // about 230 s longer than the video.
    for (const std::vector<uint8_t>& trak : {DayLongTrack(true, nSeconds * 25, 25, 25000, 1000),
                                             DayLongTrack(false, nSeconds * 47, 47, 48000, 1024)})
        moov.insert(moov.end(), trak.begin(), trak.end());
    moov = Box("moov", moov);
    // Taken once the moov buffer exists, so its roughly 25 MB are not counted as growth.
    const double dBefore = KavroBench::residentMb();
    double dPeak = 0;
    int64_t nFrames = 0;
    for (auto _ : state) {
        CMoovBox box;
        // Init reports failure with 0, while GetNextFrame below reports success with 0.
        if (box.Init(moov.data(), moov.size(), uint64_t(1) << 40) == 0) {
            state.SkipWithError("moov not read");
            return;
        }
        nFrames = 0;
        FrameInfo frame;
        IndexInfo index;
        while (box.GetNextFrame(&frame, &index) == 0) {
            // Memory is read once, halfway through the walk, while the box and whatever it has
            // built up are still alive; after the loop body they would be gone.
            if (++nFrames == box.GetTotalFrames() / 2)
                dPeak = KavroBench::residentMb();
        }
    }
    state.counters["frames"] = static_cast<double>(nFrames);
    state.counters["moov_MB"] = static_cast<double>(moov.size()) / 1e6;
    state.counters["rss_growth_MB"] = dPeak - dBefore;
}
// One pass only: the baseline is taken once before the loop, and a second pass could reuse heap
// left by the first.
BENCHMARK(BM_Mp4DayLongMoov)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

// Stands outside the unnamed namespace because it defines main, which must be global.
BENCHMARK_MAIN();
