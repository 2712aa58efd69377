// Throughput of the program-stream demultiplexer on a ~50 MB program stream
// (H.264 1280x720 with MPEG audio, ffmpeg's VOB muxer) read from disk in
// 100 KiB pieces through the parser's C interface with type detection, next
// to ffmpeg demuxing the same file (-c copy to null). The resident memory
// after half and after all of the file shows it stays flat.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BenchMedia.h"
#include "StreamAnalzyer/StreamParser.h"

using namespace Kavro::StreamParser;
using KavroBench::fileSize;

namespace {

const int kPiece = 100 * 1024;

// Made once and kept in the build folder: high bitrate (noise, low QP).
const std::string& benchFile()
{
    static const std::string path = KavroBench::makeBenchFile(
        "ps_bench_720p.vob",
        {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000", "-t", "11", "-vf", "noise=alls=6:allf=t", "-c:v", "libx264", "-preset",
         "ultrafast", "-qp", "20", "-bf", "2", "-g", "50", "-pix_fmt", "yuv420p", "-c:a", "mp2", "-ac", "2", "-b:a",
         "192k", "-bufsize", "4M", "-muxrate", "80M", "-f", "vob"});
    return path;
}

// Resident set in MB.
double residentMb()
{
    long nPages = 0;
    long nResident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr)
        return 0;
    if (std::fscanf(f, "%ld %ld", &nPages, &nResident) != 2)
        nResident = 0;
    std::fclose(f);
    return static_cast<double>(nResident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

void BM_PSStream(benchmark::State& state)
{
    const std::string& file = benchFile();
    const long nSize = fileSize(file);
    if (nSize <= 0) {
        state.SkipWithError("no bench file (ffmpeg missing?)");
        return;
    }
    std::vector<uint8_t> piece(kPiece);
    int64_t nVideo = 0;
    int64_t nAudio = 0;
    int nType = 0;
    double dHalfMb = 0;
    double dEndMb = 0;
    for (auto _ : state) {
        FILE* f = std::fopen(file.c_str(), "rb");
        const int hParser = ParserCreateStream(kPiece);
        if (f == nullptr || hParser == 0) {
            if (f != nullptr)
                std::fclose(f);
            state.SkipWithError("cannot open the file or create the parser");
            return;
        }
        int64_t nVideoCount = 0;
        int64_t nAudioCount = 0;
        long nRead = 0;
        FrameInfo frame;
        auto drain = [&]() {
            while (ParserGetOneFrame(hParser, &frame) == 0) {
                if (frame.nFrameType == FRAME_TYPE_VIDEO)
                    ++nVideoCount;
                else if (frame.nFrameType == FRAME_TYPE_AUDIO)
                    ++nAudioCount;
            }
        };
        size_t n = 0;
        while ((n = std::fread(piece.data(), 1, piece.size(), f)) > 0) {
            ParserInputData(hParser, piece.data(), static_cast<int>(n));
            drain();
            const bool bBeforeHalf = nRead < nSize / 2;
            nRead += static_cast<long>(n);
            if (bBeforeHalf && nRead >= nSize / 2)
                dHalfMb = residentMb();
        }
        ParserFlushStream(hParser);
        drain();
        dEndMb = residentMb();
        ParserGetStreamType(hParser, &nType);
        ParserDestroy(hParser);
        std::fclose(f);
        nVideo = nVideoCount;
        nAudio = nAudioCount;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * nSize);
    state.counters["type"] = nType;
    state.counters["video"] = static_cast<double>(nVideo);
    state.counters["audio"] = static_cast<double>(nAudio);
    state.counters["MB"] = static_cast<double>(nSize) / 1e6;
    state.counters["rss_half_MB"] = dHalfMb;
    state.counters["rss_end_MB"] = dEndMb;
}
BENCHMARK(BM_PSStream)->Unit(benchmark::kMillisecond);

// The same file demuxed by ffmpeg, wall time of the whole process.
void BM_FfmpegCopy(benchmark::State& state) { KavroBench::ffmpegCopy(state, benchFile()); }
BENCHMARK(BM_FfmpegCopy)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
