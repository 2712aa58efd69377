// Throughput of the raw H.264 stream parser on a ~50 MB 1280x720 stream fed in
// 100 KiB pieces, next to ffmpeg demuxing the same file (-c copy to null).
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "BenchMedia.h"
#include "StreamAnalzyer/RawH264Stream.h"

using namespace Kavro::StreamParser;

namespace {

const int kPiece = 100 * 1024;

// Made once and kept in the build folder: high bitrate (noise, low QP).
const std::string& benchFile()
{
    static const std::string path = KavroBench::makeBenchFile(
        "es264_bench_720p.h264", {"-f",   "lavfi",   "-i",       "testsrc2=size=1280x720:rate=25",
                                  "-t",   "11",      "-vf",      "noise=alls=6:allf=t",
                                  "-c:v", "libx264", "-preset",  "ultrafast",
                                  "-qp",  "20",      "-bf",      "2",
                                  "-g",   "50",      "-pix_fmt", "yuv420p",
                                  "-f",   "h264"});
    return path;
}

const std::vector<uint8_t>& benchData()
{
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> bytes;
        std::ifstream in(benchFile(), std::ios::binary);
        if (in)
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return bytes;
    }();
    return data;
}

class CCountSink : public IFrameCallBack {
public:
    int OnFrame(FrameInfo* pFrame) override
    {
        ++m_nFrames;
        m_nBytes += pFrame->nFrameLen;
        return 0;
    }
    int64_t m_nFrames = 0;
    int64_t m_nBytes = 0;
};

void BM_RawH264Stream(benchmark::State& state)
{
    std::vector<uint8_t> data = benchData();
    if (data.empty()) {
        state.SkipWithError("no bench file (ffmpeg missing?)");
        return;
    }
    int64_t nFrames = 0;
    for (auto _ : state) {
        CRawH264Stream parser;
        CLogicData logic;
        logic.Init();
        CCountSink sink;
        for (size_t pos = 0; pos < data.size(); pos += kPiece) {
            const int n = static_cast<int>(std::min<size_t>(kPiece, data.size() - pos));
            logic.SetData(data.data() + pos, n);
            parser.ParseData(&logic, &sink);
        }
        parser.Flush(&logic, &sink);
        nFrames = sink.m_nFrames;
        benchmark::DoNotOptimize(sink.m_nBytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(data.size()));
    state.counters["frames"] = static_cast<double>(nFrames);
    state.counters["MB"] = static_cast<double>(data.size()) / 1e6;
}
BENCHMARK(BM_RawH264Stream)->Unit(benchmark::kMillisecond);

// The same file demuxed by ffmpeg, wall time of the whole process.
void BM_FfmpegCopy(benchmark::State& state)
{
    KavroBench::ffmpegCopy(state, benchFile());
}
BENCHMARK(BM_FfmpegCopy)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
