// CTimeInterleave: units of two kinds go out in time order, held no longer
// than the other kind could still come before them, within their bounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package/TimeInterleave.h"

using Kavro::StreamPackage::CTimeInterleave;

namespace {

enum { V = CTimeInterleave::kVideo, A = CTimeInterleave::kAudio };

struct Step {
    int nKind; // V or A; -1 for the flush
    int64_t nMs;
};

// The units written, as "v<ms>" / "a<ms>", after each step.
std::vector<std::string> Interleave(const std::vector<Step>& steps, bool bExpectAudio = false,
                                    int64_t nStall = CTimeInterleave::kStallUnits)
{
    CTimeInterleave interleave(nStall);
    if (bExpectAudio)
        interleave.Expect(A);
    std::vector<std::string> out;
    const CTimeInterleave::Writer write = [&](int nKind, const uint8_t* p, size_t n, int64_t) {
        out.push_back((nKind == V ? "v" : "a") + std::string(reinterpret_cast<const char*>(p), n));
        return true;
    };
    for (const Step& s : steps) {
        if (s.nKind < 0) {
            EXPECT_TRUE(interleave.Flush(write));
            continue;
        }
        const std::string text = std::to_string(s.nMs);
        EXPECT_TRUE(interleave.Push(s.nKind, s.nMs, reinterpret_cast<const uint8_t*>(text.data()),
                                    text.size(), 0, write));
    }
    EXPECT_TRUE(interleave.Empty());
    return out;
}

using Out = std::vector<std::string>;

} // namespace

TEST(TimeInterleave, UnitsGoOutInTimeOrder)
{
    const struct {
        const char* pszName;
        std::vector<Step> steps;
        Out expected;
        bool bExpectAudio = false;
    } cases[] = {
        {"in time order",
         {{V, 0}, {A, 0}, {V, 40}, {A, 21}, {A, 42}, {V, 80}, {-1, 0}},
         {"v0", "a0", "a21", "v40", "a42", "v80"}},
        // Sound 70 s after the pictures, given with the first one.
        {"sound given far ahead",
         {{V, 0}, {A, 70000}, {A, 70021}, {V, 40}, {V, 69960}, {V, 70000}, {V, 70040}, {-1, 0}},
         {"v0", "v40", "v69960", "a70000", "v70000", "a70021", "v70040"}},
        // Pictures 100 s after the sound, the sound before them behind them.
        {"sound held behind the first picture",
         {{V, 100000}, {A, 0}, {A, 50000}, {A, 100000}, {V, 100040}, {-1, 0}},
         {"a0", "a50000", "v100000", "a100000", "v100040"},
         true},
        // A kind that never came holds nothing back.
        {"pictures alone", {{V, 0}, {V, 40}}, {"v0", "v40"}},
        // A time behind the last of its kind counts as the last.
        {"a time that steps back",
         {{V, 0}, {A, 50}, {A, 30}, {V, 100}, {-1, 0}},
         {"v0", "a50", "a30", "v100"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(Interleave(c.steps, c.bExpectAudio), c.expected);
    }
}

// Sound that stops: the pictures wait for it only the stall count of units.
TEST(TimeInterleave, AKindThatStopsHoldsTheOtherBriefly)
{
    for (const int64_t nStall :
         {int64_t(CTimeInterleave::kStallUnits), int64_t(CTimeInterleave::kLiveStallUnits)}) {
        SCOPED_TRACE(nStall);
        CTimeInterleave interleave(nStall);
        size_t nWritten = 0;
        const CTimeInterleave::Writer write = [&](int, const uint8_t*, size_t, int64_t) {
            ++nWritten;
            return true;
        };
        const uint8_t byUnit = 0;
        ASSERT_TRUE(interleave.Push(A, 0, &byUnit, 1, 0, write));
        for (int64_t i = 0; i < nStall - 1; ++i)
            ASSERT_TRUE(interleave.Push(V, 40 * i, &byUnit, 1, 0, write));
        // The sound at 0 and the picture at 0 went; the rest wait for sound.
        EXPECT_EQ(nWritten, 2u);
        ASSERT_TRUE(interleave.Push(V, 40 * (nStall - 1), &byUnit, 1, 0, write));
        EXPECT_EQ(nWritten, size_t(nStall + 1));
        EXPECT_TRUE(interleave.Empty());
    }
}

// Units held beyond the byte bound go out, the oldest first.
TEST(TimeInterleave, HeldBytesAreBounded)
{
    CTimeInterleave interleave;
    std::vector<uint8_t> big(size_t(1) << 20, 0x11);
    size_t nWritten = 0;
    const CTimeInterleave::Writer write = [&](int, const uint8_t*, size_t, int64_t) {
        ++nWritten;
        return true;
    };
    ASSERT_TRUE(interleave.Push(V, 0, big.data(), 1, 0, write));
    // Sound far ahead of the pictures: held, up to the bound.
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(interleave.Push(A, 100000 + i, big.data(), big.size(), 0, write));
    EXPECT_LE(interleave.HeldBytes(), size_t(CTimeInterleave::kMaxHeldBytes));
    EXPECT_GE(nWritten, size_t(1 + 100 - 64));
    ASSERT_TRUE(interleave.Flush(write));
    EXPECT_EQ(nWritten, 101u);
}
