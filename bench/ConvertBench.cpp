// Conversion throughput of the manager: a 60 s transport stream (H.264
// 640x360 with AAC) read from disk in 64 KiB pieces and converted to an MP4
// file and to a TS stream, and the same pictures as a program stream (MPEG
// audio) converted to a TS stream; next to ffmpeg remuxing the same files the
// same way (-c copy: TS to an MP4 file, PS to TS into /dev/null, as our stream
// output only counts its bytes). The ratio of each pair is printed at the
// end. KAVRO_BENCH_LARGE_MB=N reads copies of the files joined to at least
// N MB instead.
//
// The repeated PS is what recorders hand over: a 10 s recording (H.264 720p at
// 14 Mbit/s, MP2 48 kHz) joined six times, its stamps stepping back at each
// copy. Pictures of some 65 KB copied and let go (behind each key picture, in
// the decode-time judgement each step back starts) cost far more than the
// small pictures of the 60 s file when the heap grows and is trimmed for
// them: the minor page faults per pass ("minflt") show it whatever the load
// on the machine. It runs with glibc's heap thresholds pinned where a fresh
// process has them: the dynamic ones rise once a large block (such as the
// buffer that warms the input up) was freed, and would hide the churn here
// that a converter process of its own shows.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchMedia.h"
#include "convertor/StreamConvManager.h"

using namespace Kavro::StreamConvertor;

namespace {

using KavroBench::convPsFile;
using KavroBench::convTsFile;

const int kPiece = 64 * 1024;

const char kTsToMp4[] = "TS->MP4 file";
const char kPsToTs[] = "PS->TS stream";
const char kRepeatedPsToTs[] = "repeated PS->TS stream";

// The 10 s recording joined six times (in large-input mode, to the size asked).
const std::string& repeatedPsFile()
{
    static const std::string path = [] {
        const std::string base = KavroBench::makeBenchFile(
            "conv_bench_10s_720p.mpg",
            {"-f",       "lavfi",     "-i",      "testsrc2=size=1280x720:rate=25",
             "-f",       "lavfi",     "-i",      "sine=frequency=440:sample_rate=48000",
             "-t",       "10",        "-c:v",    "libx264",
             "-preset",  "ultrafast", "-b:v",    "14M",
             "-g",       "50",        "-pix_fmt", "yuv420p",
             "-c:a",     "mp2",       "-b:a",    "192k",
             "-f",       "mpeg"});
        return KavroBench::largeInputMb() > 0 ? KavroBench::benchInput(base)
                                               : KavroBench::joinedCopies(base, 6);
    }();
    return path;
}

long minorFaults()
{
    struct rusage usage;
    return getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_minflt : 0;
}

void CountBytes(const uint8_t*, int n, void* pUser)
{
    *static_cast<int64_t*>(pUser) += n;
}

// One conversion of the file per iteration, read from disk in pieces, through
// a handle of the code: a file handle writing next to the input, or a stream
// handle counting bytes. The fastest pass counts for the ratio under key
// (none without one).
void convert(benchmark::State& state, const std::string& file, int nCode, bool bStream,
             const char* pszKey)
{
    const long nSize = KavroBench::fileSize(file);
    if (nSize <= 0) {
        state.SkipWithError("no bench file (ffmpeg missing?)");
        return;
    }
    const std::string out = file + ".out";
    CStreamConvManager& m = CStreamConvManager::Instance();
    std::vector<uint8_t> piece(kPiece);
    int64_t nOut = 0;
    const long nFaultsBefore = minorFaults();
    for (auto _ : state) {
        // Outputs are never overwritten: the last pass's goes first.
        if (!bStream)
            std::remove(out.c_str());
        const auto t0 = std::chrono::steady_clock::now();
        FILE* f = std::fopen(file.c_str(), "rb");
        int h = 0;
        nOut = 0;
        int r = bStream ? m.CreateStreamHandleNoSource(nCode, &CountBytes, &nOut, &h)
                        : m.CreateFileHandle(nCode, out.c_str(), &h, 0);
        if (r != 0 || f == nullptr) {
            if (f != nullptr)
                std::fclose(f);
            if (r == 0)
                m.Destroy(h);
            state.SkipWithError("no handle or no input");
            return;
        }
        size_t n = 0;
        while ((n = std::fread(piece.data(), 1, piece.size(), f)) > 0) {
            r = m.Input(h, piece.data(), static_cast<int>(n));
            if (r != 0 && r != SC_ERR_ARGUMENT) // 4 while the format is still detected
                break;
        }
        std::fclose(f);
        int fl = m.Flush(h);
        m.Destroy(h);
        if ((r != 0 && r != SC_ERR_ARGUMENT) || fl != 0) {
            state.SkipWithError("conversion failed");
            return;
        }
        const auto t1 = std::chrono::steady_clock::now();
        if (pszKey != nullptr)
            KavroBench::keepFastest(&KavroBench::oursSeconds(pszKey),
                                    std::chrono::duration<double>(t1 - t0).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * nSize);
    state.counters["in_MB"] = static_cast<double>(nSize) / 1e6;
    state.counters["out_MB"] =
        static_cast<double>(bStream ? nOut : KavroBench::fileSize(out)) / 1e6;
    state.counters["minflt"] = benchmark::Counter(static_cast<double>(minorFaults() - nFaultsBefore),
                                                  benchmark::Counter::kAvgIterations);
    std::remove(out.c_str());
}

void BM_ConvertTsToMp4(benchmark::State& state)
{
    convert(state, convTsFile(), SC_TYPE_MP4, false, kTsToMp4);
}
BENCHMARK(BM_ConvertTsToMp4)->Unit(benchmark::kMillisecond);

void BM_ConvertTsToTs(benchmark::State& state)
{
    convert(state, convTsFile(), SC_TYPE_TS, true, nullptr);
}
BENCHMARK(BM_ConvertTsToTs)->Unit(benchmark::kMillisecond);

void BM_ConvertPsToTs(benchmark::State& state)
{
    convert(state, convPsFile(), SC_TYPE_TS, true, kPsToTs);
}
BENCHMARK(BM_ConvertPsToTs)->Unit(benchmark::kMillisecond);

void BM_ConvertRepeatedPsToTs(benchmark::State& state)
{
    const std::string& file = repeatedPsFile();
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    convert(state, file, SC_TYPE_TS, true, kRepeatedPsToTs);
}
BENCHMARK(BM_ConvertRepeatedPsToTs)->Unit(benchmark::kMillisecond);

// ffmpeg remuxing the file (-c copy) into the output with the format
// arguments, wall time of the whole process.
void ffmpegRemux(benchmark::State& state, const std::string& file,
                 const std::vector<std::string>& outArgs, const std::string& out,
                 const char* pszKey)
{
    const long nSize = KavroBench::fileSize(file);
    if (nSize <= 0) {
        state.SkipWithError("no bench file (ffmpeg missing?)");
        return;
    }
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", file,
                                     "-c",     "copy"};
    args.insert(args.end(), outArgs.begin(), outArgs.end());
    args.push_back(out);
    if (!KavroBench::timeFfmpegRuns(state, args, pszKey))
        return;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * nSize);
    if (out != "/dev/null")
        std::remove(out.c_str());
}

void BM_FfmpegRemuxMp4(benchmark::State& state)
{
    ffmpegRemux(state, convTsFile(), {}, convTsFile() + ".ffmpeg.mp4", kTsToMp4);
}
BENCHMARK(BM_FfmpegRemuxMp4)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FfmpegRemuxPsToTs(benchmark::State& state)
{
    ffmpegRemux(state, convPsFile(), {"-f", "mpegts"}, "/dev/null", kPsToTs);
}
BENCHMARK(BM_FfmpegRemuxPsToTs)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FfmpegRemuxRepeatedPsToTs(benchmark::State& state)
{
    ffmpegRemux(state, repeatedPsFile(), {"-f", "mpegts"}, "/dev/null", kRepeatedPsToTs);
}
BENCHMARK(BM_FfmpegRemuxRepeatedPsToTs)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return KavroBench::benchMain(argc, argv);
}
