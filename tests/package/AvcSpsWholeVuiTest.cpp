// An H.264 SPS whose VUI runs out, carried with the VUI ended where its
// whole parts end: the set then reads whole, with every field before the cut
// as it was, the parts behind it absent, and emulation prevention redone.
#include <gtest/gtest.h>

#include <vector>

#include "ESParse/H264TestStreams.h"
#include "ESParse/TestBitWriter.h"
#include "package/ParamSets.h"
#include "Utils/AvcParamSets.h"

using namespace Kavro;

namespace {

using Bytes = std::vector<uint8_t>;

// Timing of one tick in 50: its 32-bit fields hold runs of zero bytes, so
// the unit carries emulation prevention bytes.
H264Test::Sps AvcWithVui()
{
    H264Test::Sps s;
    s.profile = 100;
    s.pocType = 0;
    s.refFrames = 3;
    s.vui = true;
    s.unitsInTick = 1;
    s.timeScale = 50;
    s.maxReorder = 2; // the VUI ends with its bitstream restriction
    return s;
}

} // namespace

TEST(AvcSpsWithWholeVui, EndsTheVuiWhereItsWholePartsEnd)
{
    const Bytes withCode = H264Test::sps(AvcWithVui());
    // From the end of this VUI: the restriction (34 bits), the picture
    // structure and both HRD flags, the timing (66 bits), the chroma location
    // (3 bits).
    const struct {
        const char* name;
        size_t nCut;
        bool bTiming;
    } cases[] = {
        {"one bit short, inside the restriction", 1, true},
        {"ends where bitstream_restriction_flag would begin", 34, true},
        {"ends before pic_struct_present_flag", 35, true},
        {"cut inside the timing", 60, false},
        {"cut inside the chroma location", 104, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes cut = EsTest::cutUnitBits(withCode, 1, c.nCut);
        Utils::AvcSps before;
        ASSERT_TRUE(Utils::ReadAvcSps(cut.data(), cut.size(), &before));
        ASSERT_EQ(Utils::PARAM_SET_VUI_CUT, before.nEnd);
        Bytes mended;
        ASSERT_TRUE(StreamPackage::AvcSpsWithWholeVui(cut.data(), cut.size(), &mended));
        EXPECT_LE(mended.size(), cut.size() + 2);
        Utils::AvcSps after;
        ASSERT_TRUE(Utils::ReadAvcSps(mended.data(), mended.size(), &after));
        EXPECT_EQ(Utils::PARAM_SET_WHOLE, after.nEnd);
        EXPECT_EQ(100u, after.nProfile);
        EXPECT_EQ(20u, after.nWidthMbs);
        EXPECT_EQ(15u, after.nHeightMapUnits);
        EXPECT_EQ(3u, after.nMaxRefFrames);
        EXPECT_TRUE(after.bVui);
        EXPECT_EQ(c.bTiming, after.bTiming);
        EXPECT_EQ(before.bTiming, after.bTiming);
        if (c.bTiming) {
            EXPECT_EQ(1u, after.nUnitsInTick);
            EXPECT_EQ(50u, after.nTimeScale);
        }
        EXPECT_FALSE(after.bRestriction);
        // Whole now: nothing more to end.
        Bytes again;
        EXPECT_FALSE(StreamPackage::AvcSpsWithWholeVui(mended.data(), mended.size(), &again));
        for (size_t i = 2; i < mended.size(); ++i)
            EXPECT_FALSE(mended[i - 2] == 0 && mended[i - 1] == 0 && mended[i] <= 2)
                << "no start code pattern at " << i;
    }
}

TEST(AvcSpsWithWholeVui, LeavesOtherUnitsAlone)
{
    const Bytes withCode = H264Test::sps(AvcWithVui());
    const Bytes whole = EsTest::cutUnitBits(withCode, 1, 0);
    const Bytes beforeVui(whole.begin(), whole.begin() + 6);
    Bytes pps = H264Test::pps();
    pps.erase(pps.begin(), pps.begin() + 4);
    const Bytes hevcSps = {0x42, 0x01, 0x01, 0x01, 0x60};
    const struct {
        const char* name;
        Bytes unit;
    } cases[] = {
        {"whole SPS", whole},
        {"SPS cut before its VUI", beforeVui},
        {"PPS", pps},
        {"H.265 SPS", hevcSps},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out = {0xAB};
        EXPECT_FALSE(StreamPackage::AvcSpsWithWholeVui(c.unit.data(), c.unit.size(), &out));
        EXPECT_EQ(Bytes({0xAB}), out);
    }
    Bytes out;
    EXPECT_FALSE(StreamPackage::AvcSpsWithWholeVui(nullptr, 10, &out));
    EXPECT_FALSE(StreamPackage::AvcSpsWithWholeVui(whole.data(), whole.size(), nullptr));
}
