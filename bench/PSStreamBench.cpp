// Throughput of the program-stream demultiplexer on a ~50 MB program stream
// (H.264 1280x720 with MPEG audio, ffmpeg's VOB muxer) read from disk in
// 100 KiB pieces through the parser's C interface with type detection, next
// to ffmpeg demuxing the same file (-c copy to null); the ratio of the two is
// printed at the end. KAVRO_BENCH_LARGE_MB=N reads copies of the file joined
// to at least N MB instead. The resident memory after half and after all of
// the file shows it stays flat.
#include <benchmark/benchmark.h>

#include <string>

#include "BenchMedia.h"
#include "StreamAnalzyer/StreamParser.h"

using namespace Kavro::StreamParser;

namespace {

const int kPiece = 100 * 1024;

// Made once and kept in the build folder: high bitrate (noise, low QP); in
// large-input mode (KAVRO_BENCH_LARGE_MB) copies of it joined.
const std::string& benchFile()
{
    static const std::string path = KavroBench::makeBenchFile(
        "ps_bench_720p.vob",
        {"-f",       "lavfi",   "-i",       "testsrc2=size=1280x720:rate=25",
         "-f",       "lavfi",   "-i",       "sine=frequency=440:sample_rate=48000",
         "-t",       "11",      "-vf",      "noise=alls=6:allf=t",
         "-c:v",     "libx264", "-preset",  "ultrafast",
         "-qp",      "20",      "-bf",      "2",
         "-g",       "50",      "-pix_fmt", "yuv420p",
         "-c:a",     "mp2",     "-ac",      "2",
         "-b:a",     "192k",    "-bufsize", "4M",
         "-muxrate", "80M",     "-f",       "vob"});
    static const std::string input = KavroBench::benchInput(path);
    return input;
}

void BM_PSStream(benchmark::State& state)
{
    KavroBench::ApiPass last;
    if (!KavroBench::parseThroughApi(
            state, benchFile(), kPiece, [] { return ParserCreateStream(kPiece); }, &last))
        return;
    state.counters["type"] = last.nType;
    state.counters["video"] = static_cast<double>(last.nVideo);
    state.counters["audio"] = static_cast<double>(last.nAudio);
}
BENCHMARK(BM_PSStream)->Unit(benchmark::kMillisecond);

// The same file demuxed by ffmpeg, wall time of the whole process.
void BM_FfmpegCopy(benchmark::State& state)
{
    KavroBench::ffmpegCopy(state, benchFile());
}
BENCHMARK(BM_FfmpegCopy)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return KavroBench::benchMain(argc, argv);
}
