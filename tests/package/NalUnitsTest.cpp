// The Annex-B unit walk: units found where the start codes are, 3- and
// 4-byte codes told apart, and a code needing a byte after it, whatever the
// buffer's length and wherever the codes fall in the blocks the search takes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "package/NalUnits.h"

using Kavro::StreamPackage::CNalUnitReader;
using Kavro::StreamPackage::NalUnitSpan;

namespace {

using Spans = std::vector<std::vector<size_t>>; // {start, payload, end} each

Spans Walk(const std::vector<uint8_t>& data)
{
    CNalUnitReader reader(data.data(), data.size());
    Spans spans;
    NalUnitSpan unit;
    while (reader.Next(&unit))
        spans.push_back({unit.nStart, unit.nPayload, unit.nEnd});
    return spans;
}

// The same walk one byte at a time.
size_t SlowFind(const std::vector<uint8_t>& d, size_t nFrom, size_t* pnCode)
{
    for (size_t i = nFrom; i + 4 <= d.size(); ++i) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            bool bFour = i > nFrom && d[i - 1] == 0;
            *pnCode = bFour ? 4 : 3;
            return bFour ? i - 1 : i;
        }
    }
    *pnCode = 0;
    return d.size();
}

Spans SlowWalk(const std::vector<uint8_t>& d)
{
    Spans spans;
    size_t nCode = 0;
    size_t nAt = SlowFind(d, 0, &nCode);
    while (nAt < d.size()) {
        size_t nPayload = nAt + nCode;
        size_t nNext = SlowFind(d, nPayload, &nCode);
        spans.push_back({nAt, nPayload, nNext});
        nAt = nNext;
    }
    return spans;
}

} // namespace

TEST(NalUnitReader, UnitsWhereTheStartCodesAre)
{
    const struct {
        const char* name;
        std::vector<uint8_t> data;
        Spans expected;
    } kCases[] = {
        {"empty", {}, {}},
        {"code without a byte after it", {0, 0, 1}, {}},
        {"one unit", {0, 0, 1, 0x65}, {{0, 3, 4}}},
        {"4-byte code, bytes before it skipped",
         {9, 0, 0, 0, 1, 0x67, 5, 0, 0, 1, 0x68},
         {{1, 5, 7}, {7, 10, 11}}},
        {"zeros before a code: the last one starts the code, the rest stay in the unit",
         {0, 0, 1, 0x41, 0, 0, 0, 0, 1, 0x41},
         {{0, 3, 5}, {5, 9, 10}}},
        {"trailing code with nothing after it stays in the unit",
         {0, 0, 1, 0x41, 7, 0, 0, 1},
         {{0, 3, 8}}},
        {"code right after a code", {0, 0, 1, 0, 0, 1, 0x41}, {{0, 3, 3}, {3, 6, 7}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, Walk(c.data));
        EXPECT_EQ(c.expected, SlowWalk(c.data));
    }
    CNalUnitReader none(nullptr, 10);
    NalUnitSpan unit;
    EXPECT_FALSE(none.Next(&unit));
}

// Buffers of every length up to a few blocks, zero-heavy so that pairs of
// zeros without a 01 are common, with codes placed on and across the block
// edges: the same units as the byte-at-a-time walk.
TEST(NalUnitReader, SameUnitsAsAByteAtATimeWalk)
{
    uint32_t seed = 7;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (size_t nLen = 0; nLen < 300; ++nLen) {
        for (int nTry = 0; nTry < 8; ++nTry) {
            std::vector<uint8_t> data(nLen);
            for (uint8_t& b : data)
                b = next(3) == 0 ? 0 : uint8_t(next(4) == 0 ? 1 : 2 + next(254));
            size_t nCodes = next(5);
            for (size_t k = 0; k < nCodes && nLen >= 4; ++k) {
                size_t nAt = next(uint32_t(nLen - 2));
                data[nAt] = 0;
                data[nAt + 1] = 0;
                data[nAt + 2] = 1;
            }
            SCOPED_TRACE(testing::Message() << "length " << nLen << " try " << nTry);
            ASSERT_EQ(SlowWalk(data), Walk(data));
        }
    }
}
