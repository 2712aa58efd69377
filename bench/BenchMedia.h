// Shared pieces of the benchmarks: running ffmpeg without a shell, the media
// files it makes once in the build folder (the 60 s conversion inputs among
// them), the ffmpeg "-c copy" baseline, and a file read from disk through the
// parser's C interface.
#pragma once
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "StreamAnalzyer/StreamParser.h"

extern char** environ;

namespace KavroBench {

// Runs the program with the argument vector (no shell); true on exit code 0.
inline bool run(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Size of the file in bytes; 0 when it does not exist.
inline long fileSize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

// Path of <media dir>/<name>, made first when missing by running
// "ffmpeg -nostdin -v error -y <ffmpegArgs...> <temporary file>" and renaming
// the result; "" when ffmpeg fails. name needs an extension (.h264, .ts...).
inline std::string makeBenchFile(const std::string& name,
                                 const std::vector<std::string>& ffmpegArgs)
{
    const std::string dir = KAVRO_BENCH_MEDIA_DIR;
    mkdir(dir.c_str(), 0755);
    const std::string file = dir + "/" + name;
    if (fileSize(file) > 0)
        return file;
    const std::string tmp = file + ".tmp" + name.substr(name.rfind('.'));
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    args.insert(args.end(), ffmpegArgs.begin(), ffmpegArgs.end());
    args.push_back(tmp);
    if (!run(args) || std::rename(tmp.c_str(), file.c_str()) != 0)
        return std::string();
    return file;
}

// Reads the file through once so that whoever runs first does not pay for
// the disk alone.
inline void warmUp(const std::string& file)
{
    std::vector<char> buf(1 << 20);
    FILE* f = std::fopen(file.c_str(), "rb");
    while (f != nullptr && std::fread(buf.data(), 1, buf.size(), f) == buf.size()) {
    }
    if (f != nullptr)
        std::fclose(f);
}

// Large-input mode: with KAVRO_BENCH_LARGE_MB=N (N > 0) the benchmarks read a
// file of at least N MB made by concatenating copies of their usual file
// (written once next to it); 0 when the mode is off.
inline long largeInputMb()
{
    const char* psz = std::getenv("KAVRO_BENCH_LARGE_MB");
    return psz != nullptr ? std::atol(psz) : 0;
}

// nCopies of the base file joined, written once next to it as
// <base>.x<nCopies>.<ext> ("" on failure).
inline std::string joinedCopies(const std::string& base, long nCopies)
{
    const long nBase = fileSize(base);
    if (nBase <= 0 || nCopies <= 0)
        return std::string();
    const std::string file = base + ".x" + std::to_string(nCopies) + base.substr(base.rfind('.'));
    if (fileSize(file) == nBase * nCopies) {
        warmUp(file);
        return file;
    }
    std::vector<char> data(static_cast<size_t>(nBase));
    FILE* in = std::fopen(base.c_str(), "rb");
    const bool bRead = in != nullptr && std::fread(data.data(), 1, data.size(), in) == data.size();
    if (in != nullptr)
        std::fclose(in);
    FILE* out = bRead ? std::fopen(file.c_str(), "wb") : nullptr;
    bool bOk = out != nullptr;
    for (long i = 0; bOk && i < nCopies; ++i)
        bOk = std::fwrite(data.data(), 1, data.size(), out) == data.size();
    if (out != nullptr)
        std::fclose(out);
    return bOk ? file : std::string();
}

// The file to read: the base file, or in large-input mode its concatenation
// to at least largeInputMb() MB ("" on failure).
inline std::string benchInput(const std::string& base)
{
    const long nMb = largeInputMb();
    const long nBase = fileSize(base);
    if (nMb <= 0 || nBase <= 0)
        return base;
    return joinedCopies(base, (nMb * 1000000L + nBase - 1) / nBase);
}

// The pictures and sound of the 60 s conversion inputs, then the container's
// own options.
inline std::vector<std::string> convSourceArgs(const std::vector<std::string>& tail)
{
    std::vector<std::string> args = {
        "-f",       "lavfi",     "-i",   "testsrc2=size=640x360:rate=25",
        "-f",       "lavfi",     "-i",   "sine=frequency=440:sample_rate=48000",
        "-t",       "60",        "-c:v", "libx264",
        "-preset",  "ultrafast", "-g",   "50",
        "-pix_fmt", "yuv420p"};
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
}

// The 60 s transport stream (H.264 + AAC), made once and kept in the build
// folder; in large-input mode copies joined.
inline const std::string& convTsFile()
{
    static const std::string path = benchInput(
        makeBenchFile("conv_bench_60s.ts", convSourceArgs({"-c:a", "aac", "-f", "mpegts"})));
    return path;
}

// The same pictures as a program stream (H.264 + MP2).
inline const std::string& convPsFile()
{
    static const std::string path = benchInput(makeBenchFile(
        "conv_bench_60s.vob",
        convSourceArgs({"-c:a", "mp2", "-b:a", "192k", "-muxrate", "20M", "-f", "vob"})));
    return path;
}

// Seconds of the fastest iteration of our code and of ffmpeg in this run,
// for the ratios printed at the end; one pair per kind of work (key), ""
// for a benchmark that does one kind only.
struct RatioTimes {
    double dOurs = 0;
    double dFfmpeg = 0;
};
inline std::map<std::string, RatioTimes>& ratioTimes()
{
    static std::map<std::string, RatioTimes> times;
    return times;
}
inline double& oursSeconds(const std::string& key = std::string())
{
    return ratioTimes()[key].dOurs;
}
inline double& ffmpegSeconds(const std::string& key = std::string())
{
    return ratioTimes()[key].dFfmpeg;
}
inline void keepFastest(double* pBest, double dSeconds)
{
    if (*pBest <= 0 || dSeconds < *pBest)
        *pBest = dSeconds;
}

// main of the benchmarks: runs them, then prints how many times faster than
// ffmpeg our code did the same work on the same file, per kind of work.
inline int benchMain(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    for (const auto& entry : ratioTimes()) {
        const RatioTimes& t = entry.second;
        if (t.dOurs <= 0 || t.dFfmpeg <= 0)
            continue;
        std::printf("speed ratio%s%s (ffmpeg time / our time): %.2fx (ours %.3f s, ffmpeg %.3f s)\n",
                    entry.first.empty() ? "" : " ", entry.first.c_str(), t.dFfmpeg / t.dOurs,
                    t.dOurs, t.dFfmpeg);
    }
    benchmark::Shutdown();
    return 0;
}

// The iterations of a manual-time benchmark that runs ffmpeg with args: the
// wall time of each whole process, the fastest kept under key. False when
// ffmpeg failed (the benchmark is then skipped).
inline bool timeFfmpegRuns(benchmark::State& state, const std::vector<std::string>& args,
                           const std::string& key = std::string())
{
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = run(args);
        const auto t1 = std::chrono::steady_clock::now();
        if (!ok) {
            state.SkipWithError("ffmpeg failed");
            return false;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        keepFastest(&ffmpegSeconds(key), std::chrono::duration<double>(t1 - t0).count());
    }
    return true;
}

// The body of a manual-time benchmark: ffmpeg demuxing the file (-c copy to
// null), wall time of the whole process.
inline void ffmpegCopy(benchmark::State& state, const std::string& file)
{
    const long nSize = fileSize(file);
    if (nSize <= 0) {
        state.SkipWithError("no bench file (ffmpeg missing?)");
        return;
    }
    if (timeFfmpegRuns(state, {"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-c", "copy", "-f",
                               "null", "-"}))
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * nSize);
}

// Resident set in MB.
inline double residentMb()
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

// What the last pass of parseThroughApi saw.
struct ApiPass {
    int64_t nVideo = 0;
    int64_t nAudio = 0;
    int64_t nFrames = 0; // of every kind
    int nType = 0;       // ParserGetStreamType after the flush
    double dHalfMb = 0;  // resident set after half of the file
    double dEndMb = 0;   // and after all of it
};

// The body of a benchmark that reads the file from disk in nPiece-byte pieces
// into a parser handle from makeParser() (one per iteration), taking the
// frames out after each piece and after the flush. Sets the bytes processed
// and the counters "MB", "rss_half_MB" and "rss_end_MB"; false when it
// skipped with an error.
template <typename TMakeParser>
bool parseThroughApi(benchmark::State& state, const std::string& file, int nPiece,
                     TMakeParser makeParser, ApiPass* pLast)
{
    using namespace Kavro::StreamParser;
    const long nSize = fileSize(file);
    if (nSize <= 0) {
        state.SkipWithError("no bench file (ffmpeg missing?)");
        return false;
    }
    std::vector<uint8_t> piece(static_cast<size_t>(nPiece));
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        FILE* f = std::fopen(file.c_str(), "rb");
        const int hParser = makeParser();
        if (f == nullptr || hParser == 0) {
            if (f != nullptr)
                std::fclose(f);
            state.SkipWithError("cannot open the file or create the parser");
            return false;
        }
        ApiPass pass;
        long nRead = 0;
        FrameInfo frame;
        auto drain = [&]() {
            while (ParserGetOneFrame(hParser, &frame) == 0) {
                ++pass.nFrames;
                if (frame.nFrameType == FRAME_TYPE_VIDEO)
                    ++pass.nVideo;
                else if (frame.nFrameType == FRAME_TYPE_AUDIO)
                    ++pass.nAudio;
            }
        };
        size_t n = 0;
        while ((n = std::fread(piece.data(), 1, piece.size(), f)) > 0) {
            ParserInputData(hParser, piece.data(), static_cast<int>(n));
            drain();
            const bool bBeforeHalf = nRead < nSize / 2;
            nRead += static_cast<long>(n);
            if (bBeforeHalf && nRead >= nSize / 2)
                pass.dHalfMb = residentMb();
        }
        ParserFlushStream(hParser);
        drain();
        pass.dEndMb = residentMb();
        ParserGetStreamType(hParser, &pass.nType);
        ParserDestroy(hParser);
        std::fclose(f);
        keepFastest(&oursSeconds(),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        *pLast = pass;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * nSize);
    state.counters["MB"] = static_cast<double>(nSize) / 1e6;
    state.counters["rss_half_MB"] = pLast->dHalfMb;
    state.counters["rss_end_MB"] = pLast->dEndMb;
    return true;
}

} // namespace KavroBench
