// Throughput of the AVI parser on a 60 s file (H.264 640x360 with AAC) read from disk in
// 100 KiB pieces through the parser's C interface, next to ffmpeg demuxing the
// same file (-c copy to null). The resident memory after half and after all of
// the file shows it stays flat.
#include <benchmark/benchmark.h>

#include <string>

#include "BenchMedia.h"
#include "StreamAnalzyer/StreamParser.h"

using namespace Kavro::StreamParser;

namespace {

const int kPiece = 100 * 1024;

// Made once and kept in the build folder.
const std::string& benchFile()
{
    static const std::string path = KavroBench::makeBenchFile(
        "avi_bench_60s.avi", {"-f",   "lavfi",   "-i",       "testsrc2=size=640x360:rate=25",
                              "-f",   "lavfi",   "-i",       "sine=frequency=440:sample_rate=48000",
                              "-t",   "60",      "-vf",      "noise=alls=6:allf=t",
                              "-c:v", "libx264", "-preset",  "ultrafast",
                              "-qp",  "20",      "-bf",      "2",
                              "-g",   "50",      "-pix_fmt", "yuv420p",
                              "-c:a", "aac",     "-ac",      "2",
                              "-f",   "avi"});
    return path;
}

void BM_AVIStream(benchmark::State& state)
{
    KavroBench::ApiPass last;
    if (!KavroBench::parseThroughApi(
            state, benchFile(), kPiece,
            [] { return ParserCreateStreamByType(STREAM_TYPE_AVI, kPiece); }, &last))
        return;
    state.counters["video"] = static_cast<double>(last.nVideo);
    state.counters["audio"] = static_cast<double>(last.nAudio);
}
BENCHMARK(BM_AVIStream)->Unit(benchmark::kMillisecond);

// The same file demuxed by ffmpeg, wall time of the whole process.
void BM_FfmpegCopy(benchmark::State& state)
{
    KavroBench::ffmpegCopy(state, benchFile());
}
BENCHMARK(BM_FfmpegCopy)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
