// What a conversion by the command-line program costs, measured so that a
// machine shared with other work does not blur it: the child's CPU time (user
// and system), its read and write calls (/proc/<pid>/io, read before the child
// is reaped) and its peak memory, next to ffmpeg's "-c copy" of the same file
// into the same format. Conversions: a program stream (H.264 + MP2) into TS,
// a transport stream (H.264 + AAC) into MP4 (the 60 s files of ConvertBench;
// KAVRO_BENCH_LARGE_MB=1100 joins copies to 1.1 GB), and 24 kHz MP2 that
// leads its 100 pictures by 1,500 s into AVI and FLV (both code it into AAC).
// Wall time is reported too but is the one figure the load moves.
// KAVRO_BENCH_SETTLE_S=N waits N seconds between removing an output and the
// next run: on a virtual machine that hands freed memory back to its host,
// the next run then writes its output into pages the host must give again,
// which costs every writer (this program's and ffmpeg's) about 0.7 s of
// system time a GB; run back to back, the freed pages are taken again at once.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchMedia.h"

namespace {

using KavroBench::convPsFile;
using KavroBench::convTsFile;

struct Cost {
    bool bOk = false;
    double dUser = 0, dSystem = 0, dWall = 0;
    long nReads = 0, nWrites = 0;
    long nPeakKb = 0;
};

// Runs the program (no shell) and measures it; the child is read in
// /proc before it is reaped.
Cost RunMeasured(const std::vector<std::string>& args)
{
    Cost c;
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int nSpawn = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (nSpawn != 0)
        return c;
    siginfo_t info;
    if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) == 0) {
        std::ifstream io("/proc/" + std::to_string(pid) + "/io");
        std::string key;
        long nValue = 0;
        while (io >> key >> nValue) {
            if (key == "syscr:")
                c.nReads = nValue;
            else if (key == "syscw:")
                c.nWrites = nValue;
        }
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid)
        return c;
    c.dWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    c.dUser = double(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6;
    c.dSystem = double(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
    c.nPeakKb = usage.ru_maxrss;
    c.bOk = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return c;
}

const std::string& LeadFile()
{
    static const std::string path = KavroBench::makeBenchFile(
        "lead_1500s_mp2_24k.ts",
        {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=4", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=24000:duration=1504", "-vf", "setpts=PTS+1500/TB",
         "-fps_mode", "passthrough", "-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-g",
         "25", "-pix_fmt", "yuv420p", "-c:a", "mp2", "-b:a", "8k", "-ac", "1", "-f", "mpegts"});
    return path;
}

void Report(benchmark::State& state, const Cost& best, const std::string& file)
{
    state.counters["cpu_s"] = best.dUser + best.dSystem;
    state.counters["user_s"] = best.dUser;
    state.counters["sys_s"] = best.dSystem;
    state.counters["reads"] = double(best.nReads);
    state.counters["writes"] = double(best.nWrites);
    state.counters["peak_MiB"] = double(best.nPeakKb) / 1024;
    state.counters["in_MB"] = double(KavroBench::fileSize(file)) / 1e6;
}

// One measured run per iteration; the run of least CPU time counts.
void Measure(benchmark::State& state, const std::string& file,
             const std::function<std::vector<std::string>(const std::string& out)>& command,
             const std::string& ext)
{
    if (file.empty() || KavroBench::fileSize(file) <= 0) {
        state.SkipWithError("no bench file (ffmpeg missing?)");
        return;
    }
    KavroBench::warmUp(file);
    const std::string outDir = file + ".clicost";
    const char* pszSettle = std::getenv("KAVRO_BENCH_SETTLE_S");
    const int nSettle = pszSettle ? std::atoi(pszSettle) : 0;
    Cost best;
    for (auto _ : state) {
        std::filesystem::remove_all(outDir);
        std::filesystem::create_directories(outDir);
        if (nSettle > 0)
            std::this_thread::sleep_for(std::chrono::seconds(nSettle));
        const Cost c = RunMeasured(command(outDir + "/out." + ext));
        if (!c.bOk) {
            state.SkipWithError("the conversion failed");
            break;
        }
        state.SetIterationTime(c.dWall);
        if (!best.bOk || c.dUser + c.dSystem < best.dUser + best.dSystem)
            best = c;
    }
    std::filesystem::remove_all(outDir);
    if (best.bOk)
        Report(state, best, file);
}

void Ours(benchmark::State& state, const std::string& file, const char* szFormat)
{
    Measure(
        state, file,
        [&](const std::string& out) {
            return std::vector<std::string>{KAVRO_CLI_EXE, "-q", "-j", "1", "-f", szFormat, "-o",
                                            out.substr(0, out.rfind('/')), file};
        },
        szFormat);
}

void Ffmpeg(benchmark::State& state, const std::string& file, const char* szFormat)
{
    Measure(
        state, file,
        [&](const std::string& out) {
            return std::vector<std::string>{"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", file,
                                            "-map", "0", "-c", "copy", "-f",
                                            std::string(szFormat) == "ts" ? "mpegts" : szFormat,
                                            out};
        },
        szFormat);
}

void BM_CliPsToTs(benchmark::State& state) { Ours(state, convPsFile(), "ts"); }
void BM_FfmpegPsToTs(benchmark::State& state) { Ffmpeg(state, convPsFile(), "ts"); }
void BM_CliTsToMp4(benchmark::State& state) { Ours(state, convTsFile(), "mp4"); }
void BM_FfmpegTsToMp4(benchmark::State& state) { Ffmpeg(state, convTsFile(), "mp4"); }
void BM_CliLeadToAvi(benchmark::State& state) { Ours(state, LeadFile(), "avi"); }
void BM_CliLeadToFlv(benchmark::State& state) { Ours(state, LeadFile(), "flv"); }
void BM_CliLeadToMp4(benchmark::State& state) { Ours(state, LeadFile(), "mp4"); }

} // namespace

BENCHMARK(BM_CliPsToTs)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegPsToTs)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CliTsToMp4)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegTsToMp4)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CliLeadToAvi)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CliLeadToFlv)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CliLeadToMp4)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
