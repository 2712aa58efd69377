// One input block whose output is many times its size, through the stream
// component into TS: an AVI whose decoder configuration record holds an SPS
// padded to 4 KB, with N tiny IDR pictures. The sets go in front of every
// IDR, so the output of the one block is about 4.5 KB a picture and collects
// in the component's buffer until it is fetched. Made in code at 250, 1,000
// and 4,000 pictures (1x, 4x, 16x): the time per picture and the peak
// resident memory per output byte must stay flat as N grows.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/stat.h>

#include "../tests/convertor/PaddedSets.h"
#include "convertor/StreamToFile.h"
#include "convertor/StreamToStream.h"

using Kavro::StreamConvertor::ConvertWriteProc;
using Kavro::StreamConvertor::CStreamToFile;
using Kavro::StreamConvertor::CStreamToStream;
using Kavro::StreamConvertor::IStreamConvertorData;

namespace {

// Resident memory from /proc/self/status, in bytes: the present size
// ("VmRSS:") or the peak since the last reset ("VmHWM:"); -1 without.
int64_t ResidentBytes(const char* pszField)
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    int64_t nKb = -1;
    const size_t nField = std::strlen(pszField);
    while (std::fgets(line, sizeof(line), f))
        if (std::strncmp(line, pszField, nField) == 0)
            nKb = std::atoll(line + nField);
    std::fclose(f);
    return nKb < 0 ? -1 : nKb * 1024;
}

// Gives freed heap back and starts the peak again from the present size;
// false where the system keeps no resettable peak.
bool ResetPeak()
{
    malloc_trim(0);
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f)
        return false;
    const bool bOk = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && bOk;
}

} // namespace

namespace {

typedef PaddedSets::Bytes Bytes;

// An SPS padded to 4,021 bytes.
Bytes PaddedSetsAvi(int nPictures)
{
    return PaddedSets::Avi(nPictures, 2000);
}

// The whole file is one input block, as the application reads up to 1 MB at
// once; its output is fetched after the block, then after the flush.
void BM_PaddedSetsToTs(benchmark::State& state)
{
    const int nPictures = int(state.range(0));
    Bytes avi = PaddedSetsAvi(nPictures);
    int64_t nOut = 0;
    int64_t nPeak = 0;
    for (auto _ : state) {
        nOut = 0;
        state.PauseTiming();
        const bool bPeak = ResetPeak();
        const int64_t nBase = ResidentBytes("VmRSS:");
        state.ResumeTiming();
        CStreamToStream conv("UNKNOWN", "ts");
        Kavro::Memory::TSharedPtr<IStreamConvertorData> packet;
        auto drain = [&] {
            while (conv.getPacket(packet))
                if (packet.get())
                    nOut += packet->getSize();
        };
        if (!conv.hasHandle() || !conv.input(avi.data(), int32_t(avi.size()))) {
            state.SkipWithError("conversion refused");
            return;
        }
        drain();
        conv.flush();
        drain();
        state.PauseTiming();
        const int64_t nHigh = ResidentBytes("VmHWM:");
        if (bPeak && nBase >= 0 && nHigh >= nBase)
            nPeak = std::max<int64_t>(nPeak, nHigh - nBase);
        state.ResumeTiming();
    }
    if (nOut <= 0) {
        state.SkipWithError("no output");
        return;
    }
    state.counters["in_KB"] = double(avi.size()) / 1e3;
    state.counters["out_MB"] = double(nOut) / 1e6;
    // Time per picture: flat when the conversion is linear in its size.
    state.counters["s_per_picture"] =
        benchmark::Counter(double(nPictures), benchmark::Counter::kIsIterationInvariantRate |
                                                  benchmark::Counter::kInvert);
    // Memory the conversion added at its peak, against its output: flat when
    // memory is bounded by the block's output.
    state.counters["peak_rss_MB"] = double(nPeak) / 1e6;
    state.counters["peak_rss_per_out_byte"] = double(nPeak) / double(nOut);
}
BENCHMARK(BM_PaddedSetsToTs)->Arg(250)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

// The application's way with a 60 KB SPS: blocks of 102,400 bytes, a stream
// format's output handed to a writer as it grows and fetched after each
// block, a file format written by its component. At 250, 1,000 and 4,000
// pictures (1x, 4x, 16x; 4,000 is 212 KB whose first block alone comes out
// as some 110 MB) the peak resident memory of the converting process (a
// child, so that it is the conversion's own) must stay flat.
const size_t kAppBlock = 102400;

struct CountingWriter {
    FILE* pOut;
    int64_t nBytes = 0;
    bool write(IStreamConvertorData& piece)
    {
        nBytes += piece.getSize();
        return std::fwrite(piece.getData(), 1, size_t(piece.getSize()), pOut) ==
               size_t(piece.getSize());
    }
};

// The output's size, -1 when the conversion failed.
int64_t ConvertInBlocks(bool bStream, Bytes& avi)
{
    if (bStream) {
        FILE* pOut = std::fopen("/dev/null", "wb");
        if (!pOut)
            return -1;
        CountingWriter writer{pOut};
        CStreamToStream conv("UNKNOWN", "ts");
        conv.setWriter(ConvertWriteProc(&CountingWriter::write, &writer));
        Kavro::Memory::TSharedPtr<IStreamConvertorData> packet;
        bool bOk = conv.hasHandle();
        auto drain = [&] {
            while (conv.getPacket(packet))
                if (packet.get() && !writer.write(*packet.get()))
                    bOk = false;
        };
        for (size_t i = 0; bOk && i < avi.size(); i += kAppBlock) {
            bOk = conv.input(avi.data() + i, int32_t(std::min(kAppBlock, avi.size() - i)));
            drain();
        }
        bOk = bOk && conv.flush();
        drain();
        std::fclose(pOut);
        return bOk ? writer.nBytes : -1;
    }
    char szPath[] = "/tmp/kavro-bench-XXXXXX.mp4";
    const int fd = mkstemps(szPath, 4);
    if (fd < 0)
        return -1;
    close(fd);
    std::remove(szPath); // the component makes its output itself
    bool bOk = false;
    {
        CStreamToFile conv{Kavro::Infra::flex_string("MP464")};
        bOk = conv.openToFile(szPath);
        for (size_t i = 0; bOk && i < avi.size(); i += kAppBlock)
            bOk = conv.input(avi.data() + i, int32_t(std::min(kAppBlock, avi.size() - i)));
        bOk = conv.close() && bOk;
    }
    struct stat st = {};
    const int64_t nSize = bOk && stat(szPath, &st) == 0 ? int64_t(st.st_size) : -1;
    std::remove(szPath);
    return nSize;
}

struct ChildResult {
    int64_t nOut = -1;
    long nPeakKiB = -1;
};

ChildResult ConvertInChild(bool bStream, Bytes& avi)
{
    ChildResult result;
    int fds[2];
    if (pipe(fds) != 0)
        return result;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        ChildResult mine;
        mine.nOut = ConvertInBlocks(bStream, avi);
        rusage usage = {};
        getrusage(RUSAGE_SELF, &usage);
        mine.nPeakKiB = usage.ru_maxrss;
        _exit(write(fds[1], &mine, sizeof(mine)) == ssize_t(sizeof(mine)) ? 0 : 1);
    }
    close(fds[1]);
    if (child > 0) {
        if (read(fds[0], &result, sizeof(result)) != ssize_t(sizeof(result)))
            result = ChildResult();
        int nStatus = 0;
        waitpid(child, &nStatus, 0);
    }
    close(fds[0]);
    return result;
}

void ExpandingBlocks(benchmark::State& state, bool bStream)
{
    const int nPictures = int(state.range(0));
    Bytes avi = PaddedSets::Avi(nPictures, 30000);
    ChildResult last;
    long nPeakKiB = 0;
    for (auto _ : state) {
        last = ConvertInChild(bStream, avi);
        if (last.nOut <= 0) {
            state.SkipWithError("conversion failed");
            return;
        }
        nPeakKiB = std::max(nPeakKiB, last.nPeakKiB);
    }
    state.counters["in_KB"] = double(avi.size()) / 1e3;
    state.counters["out_MB"] = double(last.nOut) / 1e6;
    state.counters["s_per_picture"] =
        benchmark::Counter(double(nPictures), benchmark::Counter::kIsIterationInvariantRate |
                                                  benchmark::Counter::kInvert);
    // Flat when memory is bounded whatever one block expands to.
    state.counters["peak_rss_MB"] = double(nPeakKiB) * 1024 / 1e6;
}

void BM_ExpandingBlocksToTs(benchmark::State& state)
{
    ExpandingBlocks(state, true);
}
void BM_ExpandingBlocksToMp4(benchmark::State& state)
{
    ExpandingBlocks(state, false);
}
BENCHMARK(BM_ExpandingBlocksToTs)
    ->Arg(250)
    ->Arg(1000)
    ->Arg(4000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpandingBlocksToMp4)
    ->Arg(250)
    ->Arg(1000)
    ->Arg(4000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
