// The vectorised start-code search against a byte-by-byte reference, and the
// H.264 parse from known start codes against the parse that searches itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "ESParse/H264ESParser.h"
#include "ESParse/H264TestStreams.h"
#include "ESParse/StartCodeScan.h"

using namespace Kavro::StreamParser;
using namespace H264Test;

namespace {

int referenceFind(const std::vector<uint8_t>& d, int nFrom, int nLimit)
{
    for (int i = std::max(nFrom, 0); i + 2 < nLimit; ++i) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1)
            return i;
    }
    return -1;
}

typedef int (*ScanProc)(const uint8_t*, int, int);

// The searches this processor can run: the one chosen, the plain one and the
// AVX2 one (where it runs), each judged on the same inputs.
std::vector<std::pair<const char*, ScanProc>> scans()
{
    std::vector<std::pair<const char*, ScanProc>> out = {{"chosen", &FindStartCode3},
                                                         {"plain", &FindStartCode3Plain}};
#if KAVRO_START_CODE_AVX2
    if (StartCodeScanHasAvx2())
        out.emplace_back("avx2", &FindStartCode3Avx2);
#endif
    return out;
}

// Every code the reference finds, in order, from every start and limit.
void expectSameCodes(const std::vector<uint8_t>& d, int nFrom, int nLimit)
{
    for (const auto& scan : scans()) {
        int p = nFrom;
        for (;;) {
            const int nWant = referenceFind(d, p, nLimit);
            const int nGot = scan.second(d.data(), p, nLimit);
            ASSERT_EQ(nWant, nGot)
                << scan.first << " from " << p << " limit " << nLimit << " of " << d.size();
            if (nWant < 0)
                break;
            p = nWant + 1;
        }
    }
}

} // namespace

TEST(StartCodeScan, FindsWhatAByteWalkFinds)
{
    std::mt19937 rng(7);
    // Codes at every offset around the 128-, 64-, 32- and 16-byte steps and the
    // data's end, zero runs, a 01 without its zeros, and codes cut by the limit.
    for (int nLen : {0,  1,   2,   3,   4,   17,  31,  32,  33,  63,  64,  65,  66, 96,
                     97, 127, 128, 129, 130, 131, 193, 194, 200, 257, 258, 259, 386}) {
        for (int nAt = 0; nAt + 3 <= nLen + 2; ++nAt) {
            std::vector<uint8_t> d(static_cast<size_t>(nLen));
            for (uint8_t& b : d)
                b = static_cast<uint8_t>(0x40 | (rng() & 0x3F)); // no 00 or 01
            for (int k = 0; k < 3 && nAt + k < nLen; ++k)
                d[static_cast<size_t>(nAt + k)] = k < 2 ? 0 : 1;
            expectSameCodes(d, 0, nLen);
            if (nLen > 5) {
                expectSameCodes(d, 3, nLen - 2);
                expectSameCodes(d, nAt, nLen);
            }
        }
    }
    // Dense data: zeros, ones and noise mixed.
    for (int nTrial = 0; nTrial < 200; ++nTrial) {
        std::vector<uint8_t> d(static_cast<size_t>(1 + rng() % 400));
        for (uint8_t& b : d) {
            const unsigned r = rng() % 8;
            b = r < 3 ? 0 : r < 5 ? 1 : static_cast<uint8_t>(rng());
        }
        expectSameCodes(d, 0, static_cast<int>(d.size()));
        expectSameCodes(d, static_cast<int>(rng() % d.size()), static_cast<int>(d.size()));
    }
    // Long runs of zeros (stuffing) around codes, across the blocks' edges.
    for (int nTrial = 0; nTrial < 100; ++nTrial) {
        std::vector<uint8_t> d(static_cast<size_t>(64 + rng() % 600), 0);
        for (size_t k = rng() % 40; k < d.size(); k += 1 + rng() % 130)
            d[k] = rng() % 2 ? 1 : static_cast<uint8_t>(0x80 | rng());
        expectSameCodes(d, 0, static_cast<int>(d.size()));
        expectSameCodes(d, 1 + static_cast<int>(rng() % 70), static_cast<int>(d.size()) - 1);
    }
    // A negative start searches from 0.
    const std::vector<uint8_t> d = {0, 0, 1, 0x65};
    for (const auto& scan : scans())
        EXPECT_EQ(0, scan.second(d.data(), -5, 4)) << scan.first;
}

TEST(StartCodeScan, AvxSearchRunsWhereTheProcessorHasIt)
{
#if KAVRO_START_CODE_AVX2
    if (!__builtin_cpu_supports("avx2"))
        GTEST_SKIP() << "no AVX2 here: the plain search alone is judged";
    EXPECT_TRUE(StartCodeScanHasAvx2());
    EXPECT_EQ(3u, scans().size());
#else
    GTEST_SKIP() << "not an x86 build";
#endif
}

TEST(StartCodeScan, H264ParseFromKnownStartsMatchesParse)
{
    Sps s;
    s.profile = 100;
    s.widthMbs = 80;
    s.heightMapUnits = 45;
    Slice idr;
    idr.idr = true;
    idr.payloadBytes = 90;
    Slice second = idr;
    second.firstMb = 40;
    Slice p;
    p.sliceType = 5;
    p.frameNum = 1;
    p.payloadBytes = 70;
    Slice iInP = p;
    iInP.sliceType = 7;
    iInP.firstMb = 20;
    auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (const auto& part : parts)
            append(out, part);
        return out;
    };
    std::vector<std::vector<uint8_t>> frames = {
        join({aud(), sps(s), pps(), sei(), slice(idr), slice(second, false)}),
        join({slice(p), slice(iInP)}),
        join({slice(p, false)}),
        join({sps(s), pps()}),
        {0, 0, 1},
        {0x11, 0x22},
    };
    // A start code cut by the frame's end, and one right at its last three bytes.
    frames.push_back(join({slice(p), {0, 0}}));
    frames.push_back(join({slice(p), {0, 0, 1}}));

    CH264ESParser searching;
    CH264ESParser given;
    for (size_t k = 0; k < frames.size(); ++k) {
        const std::vector<uint8_t>& f = frames[k];
        const int nLen = static_cast<int>(f.size());
        // Codes behind the frame (as a frame buffer holds them) are ignored.
        std::vector<int32_t> starts;
        for (int q = FindStartCode3(f.data(), 0, nLen); q >= 0; q = FindStartCode3(f.data(), q + 3, nLen))
            starts.push_back(q);
        starts.push_back(nLen + 5);
        FrameInfo a;
        FrameInfo b;
        std::memset(&a, 0, sizeof(a));
        std::memset(&b, 0, sizeof(b));
        EXPECT_EQ(searching.Parse(f.data(), static_cast<uint32_t>(nLen), &a),
                  given.ParseWithStarts(f.data(), nLen, starts.data(), starts.size(), &b));
        EXPECT_EQ(0, std::memcmp(&a, &b, sizeof(a))) << "frame " << k;
        EXPECT_EQ(a.nFrameSubType, b.nFrameSubType) << "frame " << k;
        EXPECT_EQ(a.nWidth, b.nWidth) << "frame " << k;
    }
}
