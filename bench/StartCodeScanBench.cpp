// The start-code search alone, the plain search next to the AVX2 one (where
// the processor has it), over 4 MB of coded-looking bytes: noise with a
// zero now and then, a 00 00 01 code every 2 to 60 KB as units come.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "ESParse/StartCodeScan.h"

using namespace Kavro::StreamParser;

namespace {

const std::vector<uint8_t>& units()
{
    static const std::vector<uint8_t> data = [] {
        std::mt19937 rng(11);
        std::vector<uint8_t> d(4 << 20);
        for (uint8_t& b : d)
            b = static_cast<uint8_t>(rng());
        // Emulation prevention keeps 00 00 out of units: mend the pairs.
        for (size_t i = 1; i < d.size(); ++i)
            if (d[i] == 0 && d[i - 1] == 0)
                d[i] = 3;
        for (size_t i = 0; i + 4 < d.size(); i += 2048 + rng() % 60000) {
            d[i] = 0;
            d[i + 1] = 0;
            d[i + 2] = 1;
            d[i + 3] = 0x41;
        }
        return d;
    }();
    return data;
}

template <int (*Scan)(const uint8_t*, int, int)>
void Search(benchmark::State& state)
{
    const std::vector<uint8_t>& d = units();
    const int nLen = static_cast<int>(d.size());
    int64_t nCodes = 0;
    for (auto _ : state) {
        nCodes = 0;
        for (int p = Scan(d.data(), 0, nLen); p >= 0; p = Scan(d.data(), p + 3, nLen))
            ++nCodes;
        benchmark::DoNotOptimize(nCodes);
    }
    state.counters["codes"] = static_cast<double>(nCodes);
    state.SetBytesProcessed(int64_t(state.iterations()) * nLen);
}

void BM_StartCodePlain(benchmark::State& state)
{
    Search<&FindStartCode3Plain>(state);
}
BENCHMARK(BM_StartCodePlain);

#if KAVRO_START_CODE_AVX2
void BM_StartCodeAvx2(benchmark::State& state)
{
    if (!StartCodeScanHasAvx2()) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    Search<&FindStartCode3Avx2>(state);
}
BENCHMARK(BM_StartCodeAvx2);
#endif

} // namespace

BENCHMARK_MAIN();
