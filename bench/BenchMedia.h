// Shared pieces of the benchmarks: running ffmpeg without a shell, the media
// files it makes once in the build folder, and the ffmpeg "-c copy" baseline.
#pragma once
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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
inline std::string makeBenchFile(const std::string& name, const std::vector<std::string>& ffmpegArgs)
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

// The body of a manual-time benchmark: ffmpeg demuxing the file (-c copy to
// null), wall time of the whole process.
inline void ffmpegCopy(benchmark::State& state, const std::string& file)
{
    const long nSize = fileSize(file);
    if (nSize <= 0) {
        state.SkipWithError("no bench file (ffmpeg missing?)");
        return;
    }
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = run({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-c", "copy", "-f", "null", "-"});
        const auto t1 = std::chrono::steady_clock::now();
        if (!ok) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * nSize);
}

}  // namespace KavroBench
