// Conversion throughput of the manager: a 60 s transport stream (H.264
// 640x360 with AAC) read from disk in 64 KiB pieces and converted to an MP4
// file and to a TS stream, next to ffmpeg remuxing the same file to MP4
// (-c copy); the ratio of the two is printed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchMedia.h"
#include "convertor/StreamConvManager.h"

using namespace Kavro::StreamConvertor;

namespace {

const int kPiece = 64 * 1024;

// Made once and kept in the build folder.
const std::string& benchFile()
{
    static const std::string path = KavroBench::makeBenchFile(
        "conv_bench_60s.ts",
        {"-f",       "lavfi",     "-i",   "testsrc2=size=640x360:rate=25",
         "-f",       "lavfi",     "-i",   "sine=frequency=440:sample_rate=48000",
         "-t",       "60",        "-c:v", "libx264",
         "-preset",  "ultrafast", "-g",   "50",
         "-pix_fmt", "yuv420p",   "-c:a", "aac",
         "-f",       "mpegts"});
    return path;
}

std::vector<uint8_t> readAll(const std::string& path)
{
    std::vector<uint8_t> data(static_cast<size_t>(KavroBench::fileSize(path)));
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f || std::fread(data.data(), 1, data.size(), f) != data.size())
        data.clear();
    if (f)
        std::fclose(f);
    return data;
}

void CountBytes(const uint8_t*, int n, void* pUser)
{
    *static_cast<int64_t*>(pUser) += n;
}

// One conversion of the file per iteration, through a handle of the code:
// a file handle writing next to the input, or a stream handle counting bytes.
void convert(benchmark::State& state, int nCode, bool bStream)
{
    const std::vector<uint8_t> data = readAll(benchFile());
    if (data.empty()) {
        state.SkipWithError("no bench file (ffmpeg missing?)");
        return;
    }
    const std::string out = benchFile() + ".out";
    CStreamConvManager& m = CStreamConvManager::Instance();
    int64_t nOut = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        int h = 0;
        nOut = 0;
        int r = bStream ? m.CreateStreamHandleNoSource(nCode, &CountBytes, &nOut, &h)
                        : m.CreateFileHandle(nCode, out.c_str(), &h, 0);
        if (r != 0) {
            state.SkipWithError("no handle");
            return;
        }
        for (size_t i = 0; i < data.size(); i += kPiece) {
            int n = static_cast<int>(std::min<size_t>(kPiece, data.size() - i));
            r = m.Input(h, const_cast<uint8_t*>(data.data()) + i, n);
            if (r != 0 && r != SC_ERR_ARGUMENT) // 4 while the format is still detected
                break;
        }
        int f = m.Flush(h);
        m.Destroy(h);
        if ((r != 0 && r != SC_ERR_ARGUMENT) || f != 0) {
            state.SkipWithError("conversion failed");
            return;
        }
        const auto t1 = std::chrono::steady_clock::now();
        if (!bStream)
            KavroBench::keepFastest(&KavroBench::oursSeconds(),
                                    std::chrono::duration<double>(t1 - t0).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(data.size()));
    state.counters["out_MB"] =
        static_cast<double>(bStream ? nOut : KavroBench::fileSize(out)) / 1e6;
    std::remove(out.c_str());
}

void BM_ConvertTsToMp4(benchmark::State& state)
{
    convert(state, SC_TYPE_MP4, false);
}
BENCHMARK(BM_ConvertTsToMp4)->Unit(benchmark::kMillisecond);

void BM_ConvertTsToTs(benchmark::State& state)
{
    convert(state, SC_TYPE_TS, true);
}
BENCHMARK(BM_ConvertTsToTs)->Unit(benchmark::kMillisecond);

// ffmpeg remuxing the same file to MP4, wall time of the whole process.
void BM_FfmpegRemuxMp4(benchmark::State& state)
{
    const std::string out = benchFile() + ".ffmpeg.mp4";
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = KavroBench::run(
            {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", benchFile(), "-c", "copy", out});
        const auto t1 = std::chrono::steady_clock::now();
        if (!ok) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        KavroBench::keepFastest(&KavroBench::ffmpegSeconds(),
                                std::chrono::duration<double>(t1 - t0).count());
    }
    std::remove(out.c_str());
}
BENCHMARK(BM_FfmpegRemuxMp4)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return KavroBench::benchMain(argc, argv);
}
