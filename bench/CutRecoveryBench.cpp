// Recovering a large MP4 cut before its index against converting the whole
// file: a 1920x1080 H.264 recording with three B-frames and stereo AAC at
// about 40 Mbit/s (20 s made by ffmpeg, looped without coding to the size
// asked), and its copy cut where the movie box starts (as power loss leaves
// a recording). Both are converted into MP4 and TS by the file component,
// the whole recording serving the cut one as its reference (the cut one
// holds neither parameter sets nor the sound's configuration). Each
// conversion runs in a child process of its own: wall time, CPU time and the
// child's peak memory (ru_maxrss), the fastest of KAVRO_BENCH_CUT_RUNS runs
// (2) counting for the times and the largest peak for memory. Sizes:
// KAVRO_BENCH_CUT_MB (1000) and KAVRO_BENCH_CUT_SMALL_MB (250), the smaller
// one showing whether memory grows with the length. The outputs' packets
// are counted by ffprobe: the recovered output must hold what the whole
// one holds.
//
// "CutRecoveryBench --convert SRC OUT FORMAT [REFERENCE]" runs one
// conversion and nothing else (the child); exit code 0 converted, 3
// converted by recovery, 1 failed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "BenchMedia.h"
#include "Component/ComPtr.h"
#include "Component/ComponentFactory.h"
#include "convertor/IFileToFile.h"
#include "convertor/StreamConvertorInit.h"

using namespace Kavro::StreamConvertor;
using Kavro::Component::TComPtr;

namespace {

long EnvLong(const char* pszName, long nDefault)
{
    const char* psz = std::getenv(pszName);
    const long n = psz != nullptr ? std::atol(psz) : 0;
    return n > 0 ? n : nDefault;
}

// The child: one conversion from open to stop, polled as the application
// polls it. 0 converted, 3 converted by recovery, 1 failed.
int ConvertChild(const char* pszSrc, const char* pszOut, const char* pszFormat,
                 const char* pszReference)
{
    StreamConvertorInit();
    Kavro::Component::IClient* client = nullptr;
    IFileToFile::IFactory* factory = Kavro::Component::getComponentFactory<IFileToFile>(
        Kavro::Component::ClassID::local, Kavro::Component::ServerInfo::local, &client);
    if (!factory)
        return 1;
    TComPtr<IFileToFile> f2f(
        factory->create(Kavro::Infra::flex_string("UNKNOWN"), Kavro::Infra::flex_string(pszFormat)),
        client);
    std::remove(pszOut);
    if (!f2f)
        return 1;
    if (pszReference != nullptr &&
        !f2f->setOptionData("reference", reinterpret_cast<const uint8_t*>(pszReference),
                            static_cast<int32_t>(strlen(pszReference))))
        return 1;
    if (!f2f->openToFile(pszSrc, pszOut) || !f2f->start(ConvertStatusProc()))
        return 1;
    for (;;) {
        int32_t percent = 0;
        if (!f2f->getProgress(percent) || percent == 100)
            break;
        // The component tells its end only through its progress.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!f2f->stop())
        return 1;
    int64_t nRecovered = 0;
    f2f->getProperty("recovered", nRecovered);
    return nRecovered == 1 ? 3 : 0;
}

// What a child run cost.
struct Cost {
    int nExit = -1;
    double dWall = 0; // seconds
    double dCpu = 0;  // user + system seconds
    double dPeakMiB = 0;
};

Cost RunChild(const std::vector<std::string>& args)
{
    Cost cost;
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0)
        return cost;
    int nStatus = 0;
    rusage usage{};
    while (wait4(pid, &nStatus, 0, &usage) < 0) {
        if (errno != EINTR)
            return cost;
    }
    cost.dWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cost.dCpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    cost.dPeakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    cost.nExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
    return cost;
}

// The program's standard output (no shell); "" when it fails.
std::string Capture(const std::vector<std::string>& args)
{
    int fds[2];
    if (pipe(fds) != 0)
        return std::string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const bool bSpawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n = 0;
    while (bSpawned && ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))) {
        if (n > 0)
            out.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int nStatus = 0;
    if (bSpawned)
        waitpid(pid, &nStatus, 0);
    return bSpawned && WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0 ? out : std::string();
}

// Packets of each stream of the file, as ffprobe reads them ("v:N a:N").
// A TS lists its streams again under its program: each index counts once.
std::string PacketCounts(const std::string& file)
{
    const std::string out =
        Capture({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                 "stream=index,codec_type,nb_read_packets", "-of", "csv=p=0", file});
    std::string counts;
    std::vector<std::string> seen;
    size_t nAt = 0;
    while (nAt < out.size()) {
        size_t nEnd = out.find('\n', nAt);
        if (nEnd == std::string::npos)
            nEnd = out.size();
        const std::string line = out.substr(nAt, nEnd - nAt);
        nAt = nEnd + 1;
        const size_t nFirst = line.find(',');
        const size_t nSecond = nFirst == std::string::npos ? nFirst : line.find(',', nFirst + 1);
        if (nSecond == std::string::npos)
            continue;
        const std::string index = line.substr(0, nFirst);
        if (std::find(seen.begin(), seen.end(), index) != seen.end())
            continue;
        seen.push_back(index);
        if (!counts.empty())
            counts += " ";
        counts += line.substr(nFirst + 1, 1) + ":" + line.substr(nSecond + 1);
    }
    return counts.empty() ? "?" : counts;
}

// 20 s at about 40 Mbit/s (noise keeps the coder from squeezing the test
// picture), three B-frames, stereo AAC.
std::string BaseFile()
{
    return KavroBench::makeBenchFile(
        "cut_bench_20s_1080p.mp4",
        {"-f",       "lavfi",   "-i",       "testsrc2=size=1920x1080:rate=25",
         "-f",       "lavfi",   "-i",       "sine=frequency=440:sample_rate=48000",
         "-t",       "20",      "-vf",      "noise=alls=12:allf=t",
         "-c:v",     "libx264", "-preset",  "ultrafast",
         "-bf",      "3",       "-b:v",     "40M",
         "-maxrate", "40M",     "-bufsize", "20M",
         "-g",       "50",      "-pix_fmt", "yuv420p",
         "-c:a",     "aac",     "-ac",      "2",
         "-b:a",     "128k",    "-f",       "mp4"});
}

// The base looped to at least nMb MB, its movie box at the end.
std::string WholeFile(long nMb)
{
    const std::string base = BaseFile();
    const long nBase = KavroBench::fileSize(base);
    if (nBase <= 0)
        return std::string();
    const long nLoops = (nMb * 1000000L + nBase - 1) / nBase;
    return KavroBench::makeBenchFile(
        "cut_bench_1080p_" + std::to_string(nMb) + "MB.mp4",
        {"-stream_loop", std::to_string(nLoops - 1), "-i", base, "-c", "copy", "-f", "mp4"});
}

// Offset of the top-level movie box, 0 when there is none.
uint64_t MoovOffset(const std::string& file)
{
    FILE* f = std::fopen(file.c_str(), "rb");
    if (f == nullptr)
        return 0;
    uint64_t nPos = 0;
    uint64_t nFound = 0;
    unsigned char aby[16];
    while (fseeko(f, static_cast<off_t>(nPos), SEEK_SET) == 0 && std::fread(aby, 1, 16, f) == 16) {
        uint64_t nSize =
            (uint64_t(aby[0]) << 24) | (uint64_t(aby[1]) << 16) | (uint64_t(aby[2]) << 8) | aby[3];
        if (nSize == 1) {
            nSize = 0;
            for (int i = 8; i < 16; ++i)
                nSize = (nSize << 8) | aby[i];
        }
        if (memcmp(aby + 4, "moov", 4) == 0) {
            nFound = nPos;
            break;
        }
        if (nSize < 8)
            break;
        nPos += nSize;
    }
    std::fclose(f);
    return nFound;
}

// The whole file's bytes before its movie box, written once next to it.
std::string CutFile(const std::string& whole)
{
    const std::string cut = whole.substr(0, whole.rfind('.')) + ".cut.mp4";
    const uint64_t nMoov = MoovOffset(whole);
    if (nMoov == 0)
        return std::string();
    if (static_cast<uint64_t>(KavroBench::fileSize(cut)) == nMoov)
        return cut;
    FILE* in = std::fopen(whole.c_str(), "rb");
    FILE* out = in != nullptr ? std::fopen((cut + ".tmp").c_str(), "wb") : nullptr;
    std::vector<char> buf(4 << 20);
    uint64_t nLeft = nMoov;
    bool bOk = out != nullptr;
    while (bOk && nLeft > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(nLeft, buf.size()));
        bOk = std::fread(buf.data(), 1, n, in) == n && std::fwrite(buf.data(), 1, n, out) == n;
        nLeft -= n;
    }
    if (out != nullptr)
        bOk = std::fclose(out) == 0 && bOk;
    if (in != nullptr)
        std::fclose(in);
    if (!bOk || std::rename((cut + ".tmp").c_str(), cut.c_str()) != 0)
        return std::string();
    return cut;
}

struct Measured {
    Cost best; // fastest wall time; peak: the largest of the runs
    bool bOk = false;
    std::string counts;
    long nOutBytes = 0;
};

Measured Measure(const std::string& src, const std::string& format, const std::string& reference,
                 int nRuns, bool bKeepOutput)
{
    Measured m;
    const std::string out = src + ".out." + format;
    std::vector<std::string> args = {"CutRecoveryBench", "--convert", src, out, format};
    if (!reference.empty())
        args.push_back(reference);
    const int nExpected = reference.empty() ? 0 : 3;
    double dPeak = 0;
    for (int i = 0; i < nRuns; ++i) {
        KavroBench::warmUp(src);
        const Cost cost = RunChild(args);
        if (cost.nExit != nExpected) {
            std::printf("  %s -> %s: child exit %d, expected %d\n", src.c_str(), format.c_str(),
                        cost.nExit, nExpected);
            return m;
        }
        dPeak = std::max(dPeak, cost.dPeakMiB);
        if (!m.bOk || cost.dWall < m.best.dWall)
            m.best = cost;
        m.bOk = true;
    }
    m.best.dPeakMiB = dPeak;
    m.nOutBytes = KavroBench::fileSize(out);
    m.counts = PacketCounts(out);
    if (!bKeepOutput)
        std::remove(out.c_str());
    return m;
}

} // namespace

int main(int argc, char** argv)
{
    if ((argc == 5 || argc == 6) && strcmp(argv[1], "--convert") == 0)
        return ConvertChild(argv[2], argv[3], argv[4], argc == 6 ? argv[5] : nullptr);
    const int nRuns = static_cast<int>(EnvLong("KAVRO_BENCH_CUT_RUNS", 2));
    const long anSizes[2] = {EnvLong("KAVRO_BENCH_CUT_SMALL_MB", 250),
                             EnvLong("KAVRO_BENCH_CUT_MB", 1000)};
    const char* const apszFormats[2] = {"mp4", "ts"};
    std::printf("| source | into | whole: wall / CPU / peak | cut: wall / CPU / peak | cut/whole "
                "wall, CPU | packets whole / cut |\n|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    int nFailed = 0;
    for (long nMb : anSizes) {
        const std::string whole = WholeFile(nMb);
        const std::string cut = whole.empty() ? std::string() : CutFile(whole);
        if (cut.empty()) {
            std::printf("no %ld MB source (ffmpeg missing?)\n", nMb);
            return 1;
        }
        for (const char* pszFormat : apszFormats) {
            const Measured w = Measure(whole, pszFormat, "", nRuns, false);
            const Measured c = Measure(cut, pszFormat, whole, nRuns, false);
            if (!w.bOk || !c.bOk) {
                ++nFailed;
                continue;
            }
            std::printf("| %.0f MB | %s | %.2f s / %.2f s / %.1f MiB | %.2f s / %.2f s / %.1f "
                        "MiB | %.2fx, %.2fx | %s / %s |\n",
                        static_cast<double>(KavroBench::fileSize(whole)) / 1e6, pszFormat,
                        w.best.dWall, w.best.dCpu, w.best.dPeakMiB, c.best.dWall, c.best.dCpu,
                        c.best.dPeakMiB, c.best.dWall / w.best.dWall, c.best.dCpu / w.best.dCpu,
                        w.counts.c_str(), c.counts.c_str());
            std::fflush(stdout);
        }
    }
    return nFailed == 0 ? 0 : 1;
}
