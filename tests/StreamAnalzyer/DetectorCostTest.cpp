// The cost of detection: for input made of one rule's own codes, repeated so
// that the rule is asked at nearly every position and never answers, the
// bytes the detector looks at grow in step with the input. The counts over
// megabytes run in the optimised tree; the same inputs, short, run under the
// sanitizers, where a rule that reads past the end of the buffer shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "StreamAnalzyer/LogicData.h"
#include "StreamAnalzyer/StreamTypeDetector.h"

using namespace Kavro::StreamParser;

namespace {

using Generator = std::function<std::vector<uint8_t>(size_t)>;

// One filler byte first (rules that answer at position 0 stay silent), then
// the pattern repeated up to nSize bytes.
std::vector<uint8_t> Repeat(const std::string& pattern, size_t nSize)
{
    std::vector<uint8_t> v(nSize);
    v[0] = 0xEE;
    size_t nDone = std::min(pattern.size(), nSize - 1);
    std::memcpy(v.data() + 1, pattern.data(), nDone);
    // Doubling copies: the pattern's phase is kept because each copy starts
    // at a multiple of its length.
    while (1 + nDone < nSize) {
        const size_t nCopy = std::min(nDone, nSize - 1 - nDone);
        std::memcpy(v.data() + 1 + nDone, v.data() + 1, nCopy);
        nDone += nCopy;
    }
    return v;
}

// Sync bytes everywhere except one stripe in every ten 188-byte packets, as
// wide as the longest packet (204 bytes) so that no packet size steps over
// it: every candidate sees up to nine good packets before it fails.
std::vector<uint8_t> TsStripes(size_t nSize)
{
    std::vector<uint8_t> v(nSize, 0x47);
    v[0] = 0xEE;
    for (size_t i = 1; i < nSize; ++i)
        if (i % 1880 < 204)
            v[i] = 0;
    return v;
}

// A bound per input byte: every rule reads a bounded number of bytes around a
// candidate, so the total cannot depend on how much follows.
const int64_t kPerByte = 32;

struct Cost {
    int nType;
    int64_t nExamined;
};

// Detection over the whole input in one piece: the widest window a rule can walk.
Cost Detect(std::vector<uint8_t> input)
{
    CStreamTypeDetector detector;
    CLogicData data;
    EXPECT_EQ(0, data.Init());
    EXPECT_EQ(0, data.SetData(input.data(), static_cast<int>(input.size())));
    Cost c;
    c.nType = detector.Detect(&data);
    c.nExamined = detector.GetExaminedBytes();
    return c;
}

struct Case {
    const char* name;
    Generator make;
};

// Inputs made of one rule's codes each.
std::vector<Case> Cases()
{
    const std::string S = std::string("\x00\x00\x01", 3);
    return {
        {"pack headers", [S](size_t n) { return Repeat(S + "\xBA", n); }},
        {"pack headers with stuffing",
         [S](size_t n) { return Repeat(S + "\xBA" + std::string(9, '\x44') + "\x07", n); }},
        {"system headers", [S](size_t n) { return Repeat(S + "\xBB" + std::string(60, '\xFF'), n); }},
        {"PES headers", [S](size_t n) { return Repeat(S + "\xE0", n); }},
        {"linking 00 00 01 F0 units", [S](size_t n) { return Repeat(S + "\xF0", n); }},
        {"MPEG-2 sequence headers", [S](size_t n) { return Repeat(S + "\xB3", n); }},
        {"NAL start codes of slices",
         [S](size_t n) { return Repeat(std::string("\x00", 1) + S + "\x41\x9A", n); }},
        {"transport sync bytes", TsStripes},
        {"01 00 00 00 blocks", [](size_t n) { return Repeat(std::string("\x01\x00\x00\x00", 4), n); }},
        {"00 00 00 02 blocks", [](size_t n) { return Repeat(std::string("\x00\x00\x00\x02", 4), n); }},
        {"RIFF", [](size_t n) { return Repeat("RIFF", n); }},
        {"QJAV", [](size_t n) { return Repeat("QJAV", n); }},
        {"SSAV", [](size_t n) { return Repeat("SSAV", n); }},
        {"IMKH", [](size_t n) { return Repeat("IMKH", n); }},
        {"NWJK", [](size_t n) { return Repeat("NWJK", n); }},
        {"WXAV", [](size_t n) { return Repeat("WXAV", n); }},
        {"LAUNCHDIGITAL", [](size_t n) { return Repeat("LAUN", n); }},
        {"DALI", [](size_t n) { return Repeat("DALI", n); }},
        {"RealMedia chunks", [](size_t n) { return Repeat(".RMFPROPDATA", n); }},
        {"HuangHe blocks", [S](size_t n) { return Repeat(S + "\x0B", n); }},
        {"ASF and IFV GUID starts",
         [](size_t n) { return Repeat(std::string("\xA1\xDC\xAB\x8C\x11\xD2\xD3\xAB", 8), n); }},
    };
}

// The bounds every input keeps: no rule answers, and each byte is looked at
// at least once and at most a bounded number of times.
void ExpectBounded(const Cost& cost, size_t nSize)
{
    ASSERT_EQ(0, cost.nType) << "the generator must keep every rule asking";
    EXPECT_GE(cost.nExamined, static_cast<int64_t>(nSize) - 3);
    EXPECT_LE(cost.nExamined, kPerByte * static_cast<int64_t>(nSize));
}

} // namespace

TEST(DetectorCostTest, WorkGrowsInStepWithTheInput)
{
    // The counts are exact, so a rule that walks on to the end of the buffer
    // shows as soon as the input doubles. Near the end a rule reads less (a
    // link may point up to 64 KiB ahead); half a MiB keeps that tail small
    // against the whole.
    const size_t kUnit = 512 * 1024;
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        int64_t nFirst = 0;
        for (size_t nUnits : {1, 2, 4}) {
            SCOPED_TRACE(nUnits);
            const size_t nSize = nUnits * kUnit;
            const Cost cost = Detect(c.make(nSize));
            ExpectBounded(cost, nSize);
            if (nUnits == 1)
                nFirst = cost.nExamined;
            else
                EXPECT_LE(cost.nExamined, nFirst * static_cast<int64_t>(nUnits) * 11 / 10);
        }
    }
}

// The same inputs cut at lengths that end inside a rule's codes and within a
// link's reach of the start: every rule stops at the end of the buffer.
TEST(DetectorPatternTest, EveryRuleStopsAtTheEndOfItsInput)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        for (size_t nSize : {size_t(4099), size_t(65536 + 13), size_t(131075)}) {
            SCOPED_TRACE(nSize);
            ExpectBounded(Detect(c.make(nSize)), nSize);
        }
    }
}
