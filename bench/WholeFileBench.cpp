// A whole-file source through the file component: an MP4 of H.264 with
// B-frames and AAC, its movie box at the end (as a camera or an editor leaves
// it), converted into a TS file and into an AVI file, next to ffmpeg remuxing
// the same file the same way (-c copy). The source is 100 MB unless
// KAVRO_BENCH_LARGE_MB=N asks for N MB (a 20 s recording looped by ffmpeg
// without coding, so the stamps run on). The resident set is sampled while
// the conversion runs: its peak and its value at the end.
//
// "WholeFileBench --convert SRC OUT FORMAT" runs one conversion and nothing
// else, for /usr/bin/time -v to read the process's peak.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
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

const char kToTs[] = "MP4->TS file";
const char kToAvi[] = "MP4->AVI file";

long sourceMb()
{
    const long nMb = KavroBench::largeInputMb();
    return nMb > 0 ? nMb : 100;
}

// 20 s of 720p at 16 Mbit/s with two B-frames, AAC beside it; looped to the
// size asked.
const std::string& sourceFile()
{
    static const std::string path = [] {
        const std::string base = KavroBench::makeBenchFile(
            "whole_bench_20s_720p.mp4",
            {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25", "-f", "lavfi", "-i",
             "sine=frequency=440:sample_rate=48000", "-t", "20", "-c:v", "libx264", "-preset",
             "superfast", "-bf", "2", "-b:v", "16M", "-g", "50", "-pix_fmt", "yuv420p", "-c:a",
             "aac", "-f", "mp4"});
        const long nBase = KavroBench::fileSize(base);
        if (nBase <= 0)
            return std::string();
        const long nLoops = (sourceMb() * 1000000L + nBase - 1) / nBase;
        return KavroBench::makeBenchFile(
            "whole_bench_" + std::to_string(sourceMb()) + "MB.mp4",
            {"-stream_loop", std::to_string(nLoops - 1), "-i", base, "-c", "copy", "-f", "mp4"});
    }();
    return path;
}

struct Pass {
    bool bOk = false;
    double dSeconds = 0;
    double dPeakMb = 0; // resident set, sampled while the worker runs
};

// One conversion from open to stop, polled as the application polls it.
Pass convertOnce(const std::string& src, const std::string& out, const char* pszFormat)
{
    Pass pass;
    StreamConvertorInit();
    Kavro::Component::IClient* client = nullptr;
    IFileToFile::IFactory* factory = Kavro::Component::getComponentFactory<IFileToFile>(
        Kavro::Component::ClassID::local, Kavro::Component::ServerInfo::local, &client);
    if (!factory)
        return pass;
    TComPtr<IFileToFile> f2f(factory->create(Kavro::Infra::flex_string("UNKNOWN"),
                                             Kavro::Infra::flex_string(pszFormat)),
                             client);
    std::remove(out.c_str());
    const auto t0 = std::chrono::steady_clock::now();
    if (!f2f || !f2f->openToFile(src.c_str(), out.c_str()))
        return pass;
    f2f->start(ConvertStatusProc());
    for (;;) {
        int32_t percent = 0;
        const bool bGoing = f2f->getProgress(percent);
        const double dMb = KavroBench::residentMb();
        if (dMb > pass.dPeakMb)
            pass.dPeakMb = dMb;
        if (!bGoing || percent == 100)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pass.bOk = f2f->stop();
    pass.dSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return pass;
}

void convert(benchmark::State& state, const char* pszFormat, const char* pszKey)
{
    const std::string& src = sourceFile();
    const long nSize = KavroBench::fileSize(src);
    if (nSize <= 0) {
        state.SkipWithError("no bench file (ffmpeg missing?)");
        return;
    }
    KavroBench::warmUp(src);
    const std::string out = src + ".out." + pszFormat;
    double dPeak = 0;
    for (auto _ : state) {
        const Pass pass = convertOnce(src, out, pszFormat);
        if (!pass.bOk) {
            state.SkipWithError("conversion failed");
            return;
        }
        if (pass.dPeakMb > dPeak)
            dPeak = pass.dPeakMb;
        KavroBench::keepFastest(&KavroBench::oursSeconds(pszKey), pass.dSeconds);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * nSize);
    state.counters["in_MB"] = static_cast<double>(nSize) / 1e6;
    state.counters["out_MB"] = static_cast<double>(KavroBench::fileSize(out)) / 1e6;
    state.counters["peak_rss_MB"] = dPeak;
    std::remove(out.c_str());
}

void BM_WholeMp4ToTs(benchmark::State& state)
{
    convert(state, "ts", kToTs);
}
BENCHMARK(BM_WholeMp4ToTs)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_WholeMp4ToAvi(benchmark::State& state)
{
    convert(state, "avi", kToAvi);
}
BENCHMARK(BM_WholeMp4ToAvi)->Unit(benchmark::kMillisecond)->Iterations(2);

void ffmpegRemux(benchmark::State& state, const char* pszFormat, const char* pszKey)
{
    const std::string& src = sourceFile();
    if (KavroBench::fileSize(src) <= 0) {
        state.SkipWithError("no bench file (ffmpeg missing?)");
        return;
    }
    const std::string out = src + ".ffmpeg." + pszFormat;
    KavroBench::timeFfmpegRuns(
        state, {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", src, "-c", "copy", out}, pszKey);
    std::remove(out.c_str());
}

void BM_FfmpegCopyToTs(benchmark::State& state)
{
    ffmpegRemux(state, "ts", kToTs);
}
BENCHMARK(BM_FfmpegCopyToTs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_FfmpegCopyToAvi(benchmark::State& state)
{
    ffmpegRemux(state, "avi", kToAvi);
}
BENCHMARK(BM_FfmpegCopyToAvi)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && strcmp(argv[1], "--convert") == 0) {
        const Pass pass = convertOnce(argv[2], argv[3], argv[4]);
        std::printf("%s %.3f s, sampled peak %.1f MB\n", pass.bOk ? "converted" : "FAILED",
                    pass.dSeconds, pass.dPeakMb);
        return pass.bOk ? 0 : 1;
    }
    if (argc == 2 && strcmp(argv[1], "--source") == 0) {
        std::printf("%s\n", sourceFile().c_str());
        return sourceFile().empty() ? 1 : 0;
    }
    return KavroBench::benchMain(argc, argv);
}
