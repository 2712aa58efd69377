// The parameter-set readers of both codecs: the fields they give and where a
// set ran out (before its VUI, inside it, or not at all), over sets built bit
// by bit and the same sets cut short.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ESParse/H264TestStreams.h"
#include "ESParse/H265TestNal.h"
#include "Utils/AvcParamSets.h"
#include "Utils/HevcParamSets.h"

using namespace Kavro::Utils;

namespace {

using Bytes = std::vector<uint8_t>;

// The unit without its start code.
Bytes Unit(const Bytes& withCode)
{
    return EsTest::cutUnitBits(withCode, 1, 0);
}

H264Test::Sps AvcWithVui()
{
    H264Test::Sps s;
    s.profile = 100;
    s.pocType = 0;
    s.refFrames = 3;
    s.vui = true;
    s.unitsInTick = 1001;
    s.timeScale = 60000;
    s.maxReorder = 2; // the VUI ends with its bitstream restriction
    return s;
}

} // namespace

// Where an H.264 SPS ran out decides whether decoders take it: the fields
// before the VUI must all be there, a VUI that runs out is read as far as
// it goes.
TEST(AvcParamSets, SpsEndsWholeInsideTheVuiOrBeforeIt)
{
    const Bytes whole = Unit(H264Test::sps(AvcWithVui()));
    H264Test::Sps noVui = AvcWithVui();
    noVui.vui = false;
    noVui.maxReorder = -1;
    H264Test::Sps bad = AvcWithVui();
    bad.log2MaxFrameNumMinus4 = 13;
    const Bytes withCode = H264Test::sps(AvcWithVui());
    const struct {
        const char* name;
        Bytes unit;
        int nEnd;
        bool bTiming, bRestriction;
    } cases[] = {
        {"whole", whole, PARAM_SET_WHOLE, true, true},
        {"without VUI", Unit(H264Test::sps(noVui)), PARAM_SET_WHOLE, false, false},
        // The restriction's last code (max_dec_frame_buffering 3: "00100")
        // loses its last bits: the timing is kept.
        {"VUI one bit short", EsTest::cutUnitBits(withCode, 1, 1), PARAM_SET_VUI_CUT, true, false},
        {"VUI ends before the restriction", EsTest::cutUnitBits(withCode, 1, 21), PARAM_SET_VUI_CUT,
         true, false},
        {"VUI cut inside the timing", EsTest::cutUnitBits(withCode, 1, 60), PARAM_SET_VUI_CUT,
         false, false},
        {"cut before the VUI", Bytes(whole.begin(), whole.begin() + 6), PARAM_SET_CUT, false,
         false},
        {"frame_num length out of range", Unit(H264Test::sps(bad)), PARAM_SET_BAD, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AvcSps sps;
        const bool bUsable = ReadAvcSps(c.unit.data(), c.unit.size(), &sps);
        EXPECT_EQ(sps.nEnd, c.nEnd);
        EXPECT_EQ(bUsable, c.nEnd == PARAM_SET_WHOLE || c.nEnd == PARAM_SET_VUI_CUT);
        EXPECT_EQ(sps.bTiming, c.bTiming);
        EXPECT_EQ(sps.bRestriction, c.bRestriction);
        if (c.nEnd == PARAM_SET_WHOLE || c.nEnd == PARAM_SET_VUI_CUT) {
            EXPECT_EQ(sps.nProfile, 100u);
            EXPECT_EQ(sps.nWidthMbs, 20u);
            EXPECT_EQ(sps.nHeightMapUnits, 15u);
            EXPECT_TRUE(sps.bFrameMbsOnly);
            EXPECT_EQ(sps.nMaxRefFrames, 3u);
        }
        if (c.bTiming) {
            EXPECT_EQ(sps.nUnitsInTick, 1001u);
            EXPECT_EQ(sps.nTimeScale, 60000u);
        }
        if (c.bRestriction) {
            EXPECT_EQ(sps.nMaxNumReorderFrames, 2u);
            EXPECT_EQ(sps.nMaxDecFrameBuffering, 3u);
        }
    }
    // Not an SPS, no data.
    AvcSps sps;
    const Bytes pps = Unit(H264Test::pps());
    EXPECT_FALSE(ReadAvcSps(pps.data(), pps.size(), &sps));
    EXPECT_FALSE(ReadAvcSps(nullptr, 4, &sps));
    EXPECT_FALSE(ReadAvcSps(whole.data(), whole.size(), nullptr));
}

// A picture order cycle may hold 255 offsets of up to 2^31 - 1 each: every
// one is read and the sums stay exact.
TEST(AvcParamSets, PocCycleOfEveryLength)
{
    for (int nCycle : {1, 15, 16, 255}) {
        for (int64_t nOffset : {int64_t(1), int64_t(-3), int64_t(INT32_MAX), -int64_t(INT32_MAX)}) {
            SCOPED_TRACE(std::to_string(nCycle) + " offsets of " + std::to_string(nOffset));
            H264Test::Sps s;
            s.pocType = 1;
            s.pocCycle = nCycle;
            s.cycleOffset = nOffset;
            s.frameMbsOnly = 0;
            const Bytes unit = Unit(H264Test::sps(s));
            AvcSps sps;
            ASSERT_TRUE(ReadAvcSps(unit.data(), unit.size(), &sps));
            EXPECT_EQ(sps.nEnd, PARAM_SET_WHOLE);
            ASSERT_EQ(sps.nCycle, uint32_t(nCycle));
            for (int i = 0; i < nCycle; ++i)
                ASSERT_EQ(sps.anCycleSum[i], nOffset * (i + 1)) << i;
            // What follows the cycle is read in its place.
            EXPECT_FALSE(sps.bFrameMbsOnly);
            EXPECT_EQ(sps.nWidthMbs, 20u);
        }
    }
    // A cycle longer than H.264 allows is damage.
    H264Test::Sps s;
    s.pocType = 1;
    s.pocCycle = 256;
    const Bytes unit = Unit(H264Test::sps(s));
    AvcSps sps;
    EXPECT_FALSE(ReadAvcSps(unit.data(), unit.size(), &sps));
    EXPECT_EQ(sps.nEnd, PARAM_SET_BAD);
}

TEST(AvcParamSets, PpsWholeOrCut)
{
    const Bytes whole = Unit(H264Test::pps());
    AvcPps pps;
    EXPECT_TRUE(ReadAvcPps(whole.data(), whole.size(), 1, &pps));
    EXPECT_EQ(pps.nEnd, PARAM_SET_WHOLE);
    EXPECT_EQ(pps.nId, 0u);
    EXPECT_EQ(pps.nSpsId, 0u);
    const Bytes cut(whole.begin(), whole.end() - 1);
    EXPECT_FALSE(ReadAvcPps(cut.data(), cut.size(), 1, &pps));
    EXPECT_EQ(pps.nEnd, PARAM_SET_CUT);
}

// An H.265 SPS is taken only whole; a VUI that runs out is read again
// without its display window, as decoders do, and taken when that reading
// ends with the set.
TEST(HevcParamSets, SpsEndsWholeInsideTheVuiOrBeforeIt)
{
    H265Test::SpsOptions o;
    o.bFullVui = true;
    o.nUnitsInTick = 1001;
    o.nTimeScale = 30000;
    o.nMaxSubLayersMinus1 = 2;
    const Bytes withCode = H265Test::sps(o);
    const Bytes whole = EsTest::cutUnitBits(withCode, 2, 0);
    H265Test::SpsOptions bad = o;
    bad.nLog2DiffMaxMinCb = 0;
    bad.nChromaFormatIdc = 4;
    const struct {
        const char* name;
        Bytes unit;
        int nEnd;
        bool bUsable;
    } cases[] = {
        {"whole", whole, PARAM_SET_WHOLE, true},
        // The flags behind the timing are gone: read again from the display
        // window flag, the timing runs out as well.
        {"VUI two bits short", EsTest::cutUnitBits(withCode, 2, 2), PARAM_SET_VUI_CUT, false},
        {"cut before the VUI", Bytes(whole.begin(), whole.begin() + 20), PARAM_SET_CUT, false},
        {"chroma format out of range", EsTest::cutUnitBits(H265Test::sps(bad), 2, 0), PARAM_SET_BAD,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HevcSps sps;
        EXPECT_EQ(ReadHevcSps(c.unit.data(), c.unit.size(), 2, &sps), c.bUsable);
        EXPECT_EQ(sps.nEnd, c.nEnd);
        if (c.nEnd == PARAM_SET_WHOLE) {
            EXPECT_EQ(sps.nWidth, 1920u);
            EXPECT_EQ(sps.nHeight, 1080u);
            EXPECT_EQ(sps.nMaxSubLayersMinus1, 2u);
            EXPECT_EQ(sps.nLog2MaxPocLsb, 8u);
            EXPECT_TRUE(sps.bTiming);
            EXPECT_EQ(sps.nUnitsInTick, 1001u);
            EXPECT_EQ(sps.nTimeScale, 30000u);
            EXPECT_FALSE(sps.bVuiRetried);
        }
    }
    // The payload alone reads as the unit does.
    HevcSps sps;
    ASSERT_TRUE(ReadHevcSps(whole.data() + 2, whole.size() - 2, 0, &sps));
    EXPECT_EQ(sps.nWidth, 1920u);
}

// A VUI written in the older layout (timing where the display window flag
// belongs) runs out when read as written today; read again it ends with the
// set, and its timing is the one read the second time.
TEST(HevcParamSets, VuiInTheOlderLayoutIsTaken)
{
    H265Test::SpsOptions o;
    o.nUnitsInTick = 1;
    o.nTimeScale = 25;
    const Bytes withCode = H265Test::sps(o);
    // Taking out default_display_window_flag (0) leaves the older layout:
    // it sits 1 (timing) + 64 + 3 flags + 1 (extension flag) bits before the stop bit.
    Bytes whole = EsTest::cutUnitBits(withCode, 2, 0);
    std::vector<int> bits;
    int nZeros = 0;
    for (size_t i = 2; i < whole.size(); ++i) {
        if (nZeros >= 2 && whole[i] == 3) {
            nZeros = 0;
            continue;
        }
        nZeros = whole[i] == 0 ? nZeros + 1 : 0;
        for (int b = 7; b >= 0; --b)
            bits.push_back((whole[i] >> b) & 1);
    }
    while (bits.back() == 0)
        bits.pop_back();
    const size_t nFlag = bits.size() - 1 - 1 - 3 - 64 - 1 - 1;
    ASSERT_EQ(bits[nFlag], 0);
    bits.erase(bits.begin() + long(nFlag));
    const Bytes rbsp = EsTest::packBits(bits);
    Bytes older(whole.begin(), whole.begin() + 2);
    EsTest::appendEscaped(older, rbsp);
    HevcSps sps;
    EXPECT_TRUE(ReadHevcSps(older.data(), older.size(), 2, &sps));
    EXPECT_EQ(sps.nEnd, PARAM_SET_VUI_CUT);
    EXPECT_TRUE(sps.bVuiRetried);
    EXPECT_TRUE(sps.bTiming);
    EXPECT_EQ(sps.nUnitsInTick, 1u);
    EXPECT_EQ(sps.nTimeScale, 25u);
}

TEST(HevcParamSets, VpsAndPpsWholeOrCut)
{
    const Bytes vps = EsTest::cutUnitBits(H265Test::vps(1001, 30000, 1), 2, 0);
    HevcVps v;
    ASSERT_TRUE(ReadHevcVps(vps.data(), vps.size(), 2, &v));
    EXPECT_EQ(v.nMaxSubLayersMinus1, 1u);
    EXPECT_TRUE(v.bTiming);
    EXPECT_EQ(v.nUnitsInTick, 1001u);
    EXPECT_EQ(v.nTimeScale, 30000u);
    const Bytes vpsCut(vps.begin(), vps.end() - 1);
    EXPECT_FALSE(ReadHevcVps(vpsCut.data(), vpsCut.size(), 2, &v));
    EXPECT_EQ(v.nEnd, PARAM_SET_CUT);

    // Every field of a PPS, the optional parts absent.
    EsTest::BitWriter w;
    w.ue(0).ue(0).u(1, 1).u(1, 0).u(3, 2).u(2, 0); // ids, flags, extra slice header bits
    w.ue(0).ue(0).se(0).u(3, 0).se(0).se(0);       // ref idx, qp, cu_qp_delta_enabled_flag
    w.u(10, 0).ue(0).u(2, 0).trailing(); // tiles to list modification, merge level, extensions
    const Bytes pps = EsTest::cutUnitBits(H265Test::nal(34, w.Bytes()), 2, 0);
    HevcPps p;
    ASSERT_TRUE(ReadHevcPps(pps.data(), pps.size(), 2, &p));
    EXPECT_TRUE(p.bDependentSliceSegments);
    EXPECT_EQ(p.nExtraSliceHeaderBits, 2u);
    const Bytes ppsCut(pps.begin(), pps.end() - 1);
    EXPECT_FALSE(ReadHevcPps(ppsCut.data(), ppsCut.size(), 2, &p));
    EXPECT_EQ(p.nEnd, PARAM_SET_CUT);
    // Another unit is none of them.
    EXPECT_FALSE(ReadHevcPps(vps.data(), vps.size(), 2, &p));
}
