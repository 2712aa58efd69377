// One input block whose output is many times its size, through the stream
// component into TS: an AVI whose decoder configuration record holds an SPS
// padded to 4 KB, with N tiny IDR pictures. The sets go in front of every
// IDR, so the output of the one block is about 4.5 KB a picture and collects
// in the component's buffer until it is fetched. Made in code at 250, 1,000
// and 4,000 pictures (1x, 4x, 16x): the time per picture and the peak
// resident memory per output byte must stay flat as N grows.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "convertor/StreamToStream.h"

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

typedef std::vector<uint8_t> Bytes;

void Put(Bytes* p, const Bytes& more)
{
    p->insert(p->end(), more.begin(), more.end());
}

Bytes LE(uint32_t v, int n)
{
    Bytes out;
    for (int i = 0; i < n; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
    return out;
}

Bytes Chunk(const char* pszCode, const Bytes& data)
{
    Bytes out(pszCode, pszCode + 4);
    Put(&out, LE(uint32_t(data.size()), 4));
    Put(&out, data);
    if (data.size() & 1)
        out.push_back(0);
    return out;
}

Bytes List(const char* pszType, const Bytes& content)
{
    Bytes data(pszType, pszType + 4);
    Put(&data, content);
    return Chunk("LIST", data);
}

// A High-profile SPS padded to 4,021 bytes, its PPS, and an IDR
// slice of 9 bytes.
Bytes PaddedSps()
{
    Bytes sps = {0x67, 0x64, 0x00, 0x28, 0xAC, 0xE5, 0x8B, 0x13, 0xA1, 0x00, 0x00,
                 0x03, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x32, 0x84, 0x80};
    for (int i = 0; i < 2000; ++i)
        Put(&sps, {0x00, 0x11});
    return sps;
}
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x0A, 0xA0, 0x42, 0xBE, 0x5C, 0x80};

Bytes AvcRecord()
{
    const Bytes sps = PaddedSps();
    Bytes rec = {1, 0x64, 0x00, 0x28, 0xFF, 0xE1, uint8_t(sps.size() >> 8), uint8_t(sps.size())};
    Put(&rec, sps);
    Put(&rec, {1, 0, uint8_t(kPps.size())});
    Put(&rec, kPps);
    return rec;
}

// The AVI: one video stream at 25 pictures a second, N chunks of one
// length-prefixed IDR each, and their index.
Bytes PaddedSetsAvi(int nPictures)
{
    const uint32_t nWidth = 176, nHeight = 144;
    Bytes avih = LE(40000, 4);
    Put(&avih, Bytes(8, 0));
    Put(&avih, LE(0x10, 4)); // has an index
    Put(&avih, LE(uint32_t(nPictures), 4));
    Put(&avih, LE(0, 4));
    Put(&avih, LE(1, 4));
    Put(&avih, LE(1 << 20, 4));
    Put(&avih, LE(nWidth, 4));
    Put(&avih, LE(nHeight, 4));
    Put(&avih, Bytes(16, 0));
    Bytes strh = {'v', 'i', 'd', 's', 'H', '2', '6', '4'};
    Put(&strh, Bytes(12, 0));
    Put(&strh, LE(1, 4));  // scale
    Put(&strh, LE(25, 4)); // rate
    Put(&strh, LE(0, 4));
    Put(&strh, LE(uint32_t(nPictures), 4));
    Put(&strh, LE(1 << 20, 4));
    Put(&strh, LE(0xFFFFFFFF, 4));
    Put(&strh, Bytes(12, 0));
    const Bytes rec = AvcRecord();
    Bytes strf = LE(uint32_t(40 + rec.size()), 4);
    Put(&strf, LE(nWidth, 4));
    Put(&strf, LE(nHeight, 4));
    Put(&strf, LE(1, 2));
    Put(&strf, LE(24, 2));
    Put(&strf, {'H', '2', '6', '4'});
    Put(&strf, LE(nWidth * nHeight * 3, 4));
    Put(&strf, Bytes(16, 0));
    Put(&strf, rec);
    Bytes strl = Chunk("strh", strh);
    Put(&strl, Chunk("strf", strf));
    Bytes hdrl = Chunk("avih", avih);
    Put(&hdrl, List("strl", strl));

    Bytes unit = LE(0, 4);
    unit[3] = uint8_t(kIdr.size());
    Put(&unit, kIdr);
    const Bytes chunk = Chunk("00dc", unit);
    Bytes movi;
    Bytes idx1;
    for (int i = 0; i < nPictures; ++i) {
        Put(&idx1, {'0', '0', 'd', 'c'});
        Put(&idx1, LE(0x10, 4));
        Put(&idx1, LE(uint32_t(4 + movi.size()), 4));
        Put(&idx1, LE(uint32_t(unit.size()), 4));
        Put(&movi, chunk);
    }
    Bytes riff = {'A', 'V', 'I', ' '};
    Put(&riff, List("hdrl", hdrl));
    Put(&riff, List("movi", movi));
    Put(&riff, Chunk("idx1", idx1));
    return Chunk("RIFF", riff);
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

} // namespace

BENCHMARK_MAIN();
