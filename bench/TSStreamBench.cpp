// Throughput of the TS demultiplexer on a ~50 MB transport stream (H.264
// 1280x720 with AAC) read from disk in 100 KiB pieces through the parser's C
// interface, next to ffmpeg demuxing the same file (-c copy to null); the
// ratio of the two is printed at the end. KAVRO_BENCH_LARGE_MB=N reads copies
// of the file joined to at least N MB instead. The resident memory after half
// and after all of the file shows it stays flat.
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
    static const std::string path =
        KavroBench::makeBenchFile("ts_bench_720p.ts", {"-f",
                                                       "lavfi",
                                                       "-i",
                                                       "testsrc2=size=1280x720:rate=25",
                                                       "-f",
                                                       "lavfi",
                                                       "-i",
                                                       "sine=frequency=440:sample_rate=48000",
                                                       "-t",
                                                       "11",
                                                       "-vf",
                                                       "noise=alls=6:allf=t",
                                                       "-c:v",
                                                       "libx264",
                                                       "-preset",
                                                       "ultrafast",
                                                       "-qp",
                                                       "20",
                                                       "-bf",
                                                       "2",
                                                       "-g",
                                                       "50",
                                                       "-pix_fmt",
                                                       "yuv420p",
                                                       "-c:a",
                                                       "aac",
                                                       "-ac",
                                                       "2",
                                                       "-pes_payload_size",
                                                       "0",
                                                       "-f",
                                                       "mpegts"});
    static const std::string input = KavroBench::benchInput(path);
    return input;
}

void BM_TSStream(benchmark::State& state)
{
    KavroBench::ApiPass last;
    if (!KavroBench::parseThroughApi(
            state, benchFile(), kPiece,
            [] { return ParserCreateStreamByType(STREAM_TYPE_TS, kPiece); }, &last))
        return;
    state.counters["frames"] = static_cast<double>(last.nFrames);
}
BENCHMARK(BM_TSStream)->Unit(benchmark::kMillisecond);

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
