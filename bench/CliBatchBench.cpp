// The command-line converter over a batch of short recordings, run as a
// user runs it: 1,000 tasks (KAVRO_BENCH_CLI_TASKS) made from ten distinct
// 10-second sources (stream and whole-file formats, made once by ffmpeg and
// linked to the batch's names), into MP4 with -j 1, 4 and 8. Each batch runs
// twice: as a person runs it (bars on a pseudo-terminal, --json read as it
// comes, --report) and bare (-q, nothing else); the difference is the
// program's own overhead. Each batch runs three times (KAVRO_BENCH_CLI_RUNS)
// and the fastest run counts. Per run: tasks a second, the child's peak memory
// (ru_maxrss) and per running task, and its resident memory early and late
// in the batch (flat: no growth with the tasks done). A batch of sources of
// one picture at -j 1 gives the start-up cost of a task; one of 100,000 such
// tasks (KAVRO_BENCH_CLI_MANY) at -j 1, 4 and 8, run as a person runs it,
// shows that a batch of any length finishes every task in flat memory: its
// resident memory after each tenth of the tasks, its tasks a second and a
// second of processor time (the child's user and system time: on a loaded
// machine the wall time says little), and how long a rerun takes to read
// the report the batch left, and in what memory.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BenchMedia.h"
#include "common/ChildOutput.h"

namespace {

// Runs of each batch; the fastest counts (a shared machine's load only slows).
int RunCount()
{
    const char* psz = std::getenv("KAVRO_BENCH_CLI_RUNS");
    const int n = psz ? std::atoi(psz) : 0;
    return n > 0 ? n : 3;
}

int TaskCount()
{
    const char* psz = std::getenv("KAVRO_BENCH_CLI_TASKS");
    const int n = psz ? std::atoi(psz) : 0;
    return n > 0 ? n : 1000;
}

std::vector<std::string> Av(const char* szSeconds)
{
    return {"-f",       "lavfi",   "-i",      "testsrc2=size=320x240:rate=25",
            "-f",       "lavfi",   "-i",      "sine=frequency=440:sample_rate=48000",
            "-t",       szSeconds, "-c:v",    "libx264",
            "-g",       "25",      "-preset", "veryfast",
            "-pix_fmt", "yuv420p"};
}

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The ten distinct sources: five read in blocks, five as a whole file.
std::vector<std::string> DistinctSources()
{
    const std::vector<std::string> av = Av("10");
    const struct {
        const char* szName;
        std::vector<std::string> args;
    } kinds[] = {
        {"cli_s0.ts", With(av, {"-c:a", "aac", "-f", "mpegts"})},
        {"cli_s1.vob", With(av, {"-c:a", "mp2", "-f", "vob"})},
        {"cli_s2.flv", With(av, {"-c:a", "aac", "-f", "flv"})},
        {"cli_s3.avi", With(av, {"-c:a", "aac", "-f", "avi"})},
        {"cli_s4.h264", With(av, {"-an", "-f", "h264"})},
        {"cli_w0.mp4", With(av, {"-c:a", "aac", "-f", "mp4"})},
        {"cli_w1.mp4", With(av, {"-c:a", "aac", "-movflags", "+faststart", "-f", "mp4"})},
        {"cli_w2.mkv", With(av, {"-c:a", "aac", "-f", "matroska"})},
        {"cli_w3.asf", With(av, {"-c:a", "aac", "-f", "asf"})},
        {"cli_w4.mov", With(av, {"-c:a", "aac", "-f", "mov"})},
    };
    std::vector<std::string> files;
    for (const auto& kind : kinds) {
        const std::string file = KavroBench::makeBenchFile(kind.szName, kind.args);
        if (file.empty())
            return {};
        files.push_back(file);
    }
    return files;
}

// A folder of nTasks names linked (or copied) to the sources in turn.
std::string MakeBatch(const std::string& strName, const std::vector<std::string>& sources,
                      int nTasks)
{
    namespace fs = std::filesystem;
    const std::string dir = std::string(KAVRO_BENCH_MEDIA_DIR) + "/" + strName;
    std::error_code error;
    fs::remove_all(dir, error);
    fs::create_directories(dir, error);
    for (int i = 0; i < nTasks; ++i) {
        const std::string& source = sources[size_t(i) % sources.size()];
        char szName[32];
        std::snprintf(szName, sizeof szName, "t%06d", i);
        const std::string target = dir + "/" + szName + source.substr(source.rfind('.'));
        fs::create_hard_link(source, target, error);
        if (error)
            fs::copy_file(source, target, error);
        if (error)
            return std::string();
    }
    return dir;
}

long RssKiB(pid_t pid)
{
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f)
        return 0;
    char szLine[256];
    long n = 0;
    while (std::fgets(szLine, sizeof szLine, f))
        if (std::sscanf(szLine, "VmRSS: %ld", &n) == 1)
            break;
    std::fclose(f);
    return n;
}

struct RunFigures {
    bool bOk = false;
    double dSeconds = 0;
    double dCpuSeconds = 0; // the child's user and system time
    long nMaxRssKiB = 0;
    long nEarlyRssKiB = 0; // after a tenth of the tasks ended
    long nLateRssKiB = 0;  // after nine tenths
    std::vector<long> tenthsRssKiB; // after each tenth of the tasks ended
};

// One run of the program over the folder. bFull: bars on a pseudo-terminal,
// --json (read as it comes) and --report; else -q alone. bKeep: the
// outputs stay (for a rerun).
RunFigures RunBatch(const std::string& strFolder, int nJobs, bool bFull, int nTasks,
                    bool bKeep = false)
{
    RunFigures figures;
    namespace fs = std::filesystem;
    const std::string out = strFolder + ".out";
    std::error_code error;
    fs::remove_all(out, error);
    std::vector<std::string> args = {KAVRO_CLI_EXE,        "-f", "mp4", "-o", out, "-j",
                                     std::to_string(nJobs)};
    if (bFull) {
        fs::remove(strFolder + ".report.json", error);
        args.insert(args.end(), {"--json", "--report", strFolder + ".report.json"});
    } else {
        args.push_back("-q");
    }
    args.push_back(strFolder);

    KavroTest::ChildOutput ends;
    if (!ends.open(bFull, 120, 40))
        return figures;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (bFull) {
        posix_spawn_file_actions_adddup2(&actions, ends.nOutWrite, 1);
        posix_spawn_file_actions_adddup2(&actions, ends.nSlave, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    const std::vector<char*> argv = KavroTest::ArgvOf(args);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int nSpawn = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ends.spawned(nSpawn == 0);
    if (nSpawn != 0)
        return figures;
    const int nMaster = ends.nMaster;
    // The bars are read (and dropped) as a terminal would take them.
    std::thread terminal;
    if (nMaster >= 0)
        terminal = std::thread([nMaster] {
            char buffer[65536];
            while (::read(nMaster, buffer, sizeof buffer) > 0) {
            }
        });
    // The events: the resident memory is looked at as tasks end.
    if (bFull) {
        std::string pending;
        char buffer[65536];
        int nEnded = 0;
        ssize_t n;
        while ((n = ::read(ends.nOutRead, buffer, sizeof buffer)) > 0) {
            pending.append(buffer, size_t(n));
            size_t nLine;
            while ((nLine = pending.find('\n')) != std::string::npos) {
                if (pending.compare(0, 18, "{\"event\":\"ended\",\"") == 0) {
                    ++nEnded;
                    if (nTasks >= 10 && nEnded % (nTasks / 10) == 0)
                        figures.tenthsRssKiB.push_back(RssKiB(pid));
                    if (nEnded == nTasks / 10)
                        figures.nEarlyRssKiB = RssKiB(pid);
                    if (nEnded == nTasks * 9 / 10)
                        figures.nLateRssKiB = RssKiB(pid);
                }
                pending.erase(0, nLine + 1);
            }
        }
    }
    KavroTest::ChildOutput::closeEnd(ends.nOutRead);
    int nStatus = 0;
    rusage usage{};
    while (::wait4(pid, &nStatus, 0, &usage) < 0 && errno == EINTR) {
    }
    const auto t1 = std::chrono::steady_clock::now();
    if (terminal.joinable()) {
        ends.closeCallerEnds(); // the child is gone: the reader sees EIO
        terminal.join();
    }
    figures.dSeconds = std::chrono::duration<double>(t1 - t0).count();
    auto seconds = [](const timeval& tv) { return double(tv.tv_sec) + tv.tv_usec / 1e6; };
    figures.dCpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    figures.nMaxRssKiB = usage.ru_maxrss;
    figures.bOk = WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
    if (!bKeep)
        fs::remove_all(out, error);
    return figures;
}

// The state's runs of the batch; the fastest in *pFastest. False (the state
// skipped with the error) when one did not finish every task.
bool FastestRun(benchmark::State& state, const std::string& strFolder, int nJobs, bool bFull,
                int nTasks, RunFigures* pFastest, bool bKeep = false)
{
    for (auto _ : state) {
        const RunFigures run = RunBatch(strFolder, nJobs, bFull, nTasks, bKeep);
        if (!run.bOk) {
            state.SkipWithError("the batch did not finish every task");
            return false;
        }
        state.SetIterationTime(run.dSeconds);
        if (pFastest->dSeconds == 0 || run.dSeconds < pFastest->dSeconds)
            *pFastest = run;
    }
    return true;
}

std::map<int, double>& BareSeconds()
{
    static std::map<int, double> seconds;
    return seconds;
}
std::map<int, double>& FullSeconds()
{
    static std::map<int, double> seconds;
    return seconds;
}

const std::string& Batch()
{
    static const std::string dir = [] {
        const std::vector<std::string> sources = DistinctSources();
        return sources.empty() ? std::string() : MakeBatch("cli_batch", sources, TaskCount());
    }();
    return dir;
}

void BM_CliBatch(benchmark::State& state)
{
    const int nJobs = int(state.range(0));
    const bool bFull = state.range(1) != 0;
    const int nTasks = TaskCount();
    if (Batch().empty()) {
        state.SkipWithError("no batch (ffmpeg missing?)");
        return;
    }
    RunFigures figures;
    if (!FastestRun(state, Batch(), nJobs, bFull, nTasks, &figures))
        return;
    (bFull ? FullSeconds() : BareSeconds())[nJobs] = figures.dSeconds;
    state.counters["tasks_per_s"] = nTasks / figures.dSeconds;
    state.counters["peak_MiB"] = figures.nMaxRssKiB / 1024.0;
    state.counters["MiB_per_job"] = figures.nMaxRssKiB / 1024.0 / nJobs;
    if (bFull) {
        state.counters["rss_early_MiB"] = figures.nEarlyRssKiB / 1024.0;
        state.counters["rss_late_MiB"] = figures.nLateRssKiB / 1024.0;
    }
}
BENCHMARK(BM_CliBatch)
    ->ArgNames({"j", "full"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({4, 0})
    ->Args({4, 1})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Iterations(RunCount())
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Tasks of one picture each at -j 1: what a task costs besides its bytes.
void BM_CliStartUp(benchmark::State& state)
{
    const int nTasks = TaskCount();
    const std::string tiny =
        KavroBench::makeBenchFile("cli_tiny.ts", With(Av("0.04"), {"-an", "-f", "mpegts"}));
    const std::string dir = tiny.empty() ? std::string() : MakeBatch("cli_tiny", {tiny}, nTasks);
    if (dir.empty()) {
        state.SkipWithError("no batch (ffmpeg missing?)");
        return;
    }
    RunFigures figures;
    if (!FastestRun(state, dir, 1, false, nTasks, &figures))
        return;
    state.counters["ms_per_task"] = figures.dSeconds * 1000 / nTasks;
}
BENCHMARK(BM_CliStartUp)->Iterations(RunCount())->UseManualTime()->Unit(benchmark::kSecond);

struct ReportRead {
    double dSeconds = 0;
    double dCpuSeconds = 0;
    long nMaxRssKiB = 0;
};

// A rerun of the batch whose report says every task finished: the time and
// memory the rerun takes, which is reading the report and looking at each
// source (-q, nothing converted).
ReportRead RereadReport(const std::string& strFolder, int nJobs)
{
    ReportRead read;
    std::vector<std::string> args = {KAVRO_CLI_EXE, "-q", "-f", "mp4", "-o",
                                           strFolder + ".out", "-j", std::to_string(nJobs),
                                           "--report", strFolder + ".report.json", strFolder};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::vector<char*> argv = KavroTest::ArgvOf(args);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int nSpawn = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (nSpawn != 0)
        return read;
    int nStatus = 0;
    rusage usage{};
    while (::wait4(pid, &nStatus, 0, &usage) < 0 && errno == EINTR) {
    }
    read.dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    auto seconds = [](const timeval& tv) { return double(tv.tv_sec) + tv.tv_usec / 1e6; };
    read.dCpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    read.nMaxRssKiB = usage.ru_maxrss;
    return read;
}

int ManyCount()
{
    const char* psz = std::getenv("KAVRO_BENCH_CLI_MANY");
    const int n = psz ? std::atoi(psz) : 0;
    return n > 0 ? n : 100000;
}

// A very long batch of one-picture tasks, bars, JSON and report on: every
// task finishes (the run fails otherwise) and the resident memory late in
// the batch stays what it was early.
void BM_CliManyTasks(benchmark::State& state)
{
    const int nJobs = int(state.range(0));
    const int nTasks = ManyCount();
    static const std::string dir = [nTasks] {
        const std::string tiny =
            KavroBench::makeBenchFile("cli_tiny.ts", With(Av("0.04"), {"-an", "-f", "mpegts"}));
        return tiny.empty() ? std::string() : MakeBatch("cli_many", {tiny}, nTasks);
    }();
    if (dir.empty()) {
        state.SkipWithError("no batch (ffmpeg missing?)");
        return;
    }
    RunFigures figures;
    if (!FastestRun(state, dir, nJobs, true, nTasks, &figures, true))
        return;
    state.counters["tasks"] = nTasks;
    state.counters["tasks_per_s"] = nTasks / figures.dSeconds;
    state.counters["tasks_per_cpu_s"] = nTasks / figures.dCpuSeconds;
    state.counters["cpu_s"] = figures.dCpuSeconds;
    state.counters["peak_MiB"] = figures.nMaxRssKiB / 1024.0;
    state.counters["rss_early_MiB"] = figures.nEarlyRssKiB / 1024.0;
    state.counters["rss_late_MiB"] = figures.nLateRssKiB / 1024.0;
    std::string tenths;
    for (long nKiB : figures.tenthsRssKiB)
        tenths += " " + std::to_string(nKiB / 1024);
    std::printf("-j %d, %d tasks: resident MiB after each tenth:%s\n", nJobs, nTasks,
                tenths.c_str());
    // The rerun reads the report the batch left (every task finished: each
    // is told finished again, unconverted).
    const ReportRead read = RereadReport(dir, nJobs);
    state.counters["reread_s"] = read.dSeconds;
    state.counters["reread_cpu_s"] = read.dCpuSeconds;
    state.counters["reread_peak_MiB"] = read.nMaxRssKiB / 1024.0;
    std::error_code error;
    std::filesystem::remove_all(dir + ".out", error);
}
BENCHMARK(BM_CliManyTasks)
    ->ArgName("j")
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    const auto itOne = BareSeconds().find(1);
    for (const auto& bare : BareSeconds()) {
        if (itOne != BareSeconds().end())
            std::printf("-j %d: %.2fx the throughput of -j 1\n", bare.first,
                        itOne->second / bare.second);
        const auto itFull = FullSeconds().find(bare.first);
        if (itFull != FullSeconds().end())
            std::printf("-j %d: bars, JSON, report and hashes cost %+.1f %% of the bare batch's "
                        "time (%.2f s against %.2f s)\n",
                        bare.first, (itFull->second / bare.second - 1) * 100, itFull->second,
                        bare.second);
    }
    benchmark::Shutdown();
    return 0;
}
