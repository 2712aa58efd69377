// An H.264 SPS that codes whole macroblocks past the picture its container
// shows (1088 lines shown 1080) gets frame cropping that takes the padding
// off, every other field as it was; anything but such a padding crop is left
// alone.
#include <gtest/gtest.h>

#include <vector>

#include "ESParse/H264TestStreams.h"
#include "package/ParamSets.h"
#include "Utils/AvcParamSets.h"

using namespace Kavro;

namespace {

using Bytes = std::vector<uint8_t>;

// Sizes count macroblocks of 16 pixels, so Coded(20, 12) is 320x192. Once a caller clears
// frameMbsOnly, a map unit covers 32 lines, and Coded(20, 6) is 192 lines too.
H264Test::Sps Coded(int nWidthMbs, int nHeightMapUnits)
{
    H264Test::Sps s;
    s.widthMbs = nWidthMbs;
    s.heightMapUnits = nHeightMapUnits;
    return s;
}

// The SPS NAL unit without its start code.
Bytes Unit(const H264Test::Sps& s)
{
    // The helper's output begins with a four-byte start code; the parser and the function under
    // test want the NAL header as the first byte.
    const Bytes withCode = H264Test::sps(s);
    return Bytes(withCode.begin() + 4, withCode.end());
}

} // namespace

TEST(AvcSpsWithPaddingCrop, CropsThePaddingAndKeepsEveryOtherField)
{
    H264Test::Sps timed = Coded(20, 12); // 320x192
    timed.profile = 100;
    timed.pocType = 0;
    timed.vui = true;
    timed.unitsInTick = 1; // runs of zero bytes: emulation prevention
    timed.timeScale = 50;
    timed.maxReorder = 2;
    H264Test::Sps field = Coded(20, 6); // 320x192 of field pairs
    field.frameMbsOnly = 0;
    H264Test::Sps full = Coded(20, 12);
    // The SPS syntax carries a chroma format only for the high profiles, so chromaFormat 3 needs a
    // profile such as 244 to be coded at all.
    full.profile = 244;
    full.chromaFormat = 3; // 4:4:4: a crop takes single lines
    // A crop unit is 2 pixels each way in 4:2:0 frames, 4 lines with field pairs and 1 in 4:4:4.
    // So 1088 - 1080 = 8 lines gives 4 units, 336 - 330 = 6 columns gives 3, and 192 - 180 = 12
    // lines of field pairs gives 3.
    const struct {
        const char* name;
        H264Test::Sps sps;
        int nWidth, nHeight;
        uint32_t anCrop[4]; // left, right, top, bottom in crop units
    } cases[] = {
        {"1088 lines shown 1080", Coded(120, 68), 1920, 1080, {0, 0, 0, 4}},
        {"192 lines shown 180, with a VUI", timed, 320, 180, {0, 0, 0, 6}},
        {"336 columns shown 330", Coded(21, 12), 330, 192, {0, 3, 0, 0}},
        {"both", Coded(21, 12), 330, 180, {0, 3, 0, 6}},
        {"field pairs: 4 lines a unit", field, 320, 180, {0, 0, 0, 3}},
        {"4:4:4: a line a unit", full, 320, 181, {0, 0, 0, 11}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes in = Unit(c.sps);
        Utils::AvcSps before;
        ASSERT_TRUE(Utils::ReadAvcSps(in.data(), in.size(), &before));
        Bytes out;
        ASSERT_TRUE(
            StreamPackage::AvcSpsWithPaddingCrop(in.data(), in.size(), c.nWidth, c.nHeight, &out));
        Utils::AvcSps after;
        ASSERT_TRUE(Utils::ReadAvcSps(out.data(), out.size(), &after));
        EXPECT_EQ(Utils::PARAM_SET_WHOLE, after.nEnd);
        EXPECT_TRUE(after.bCropping);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(c.anCrop[i], after.anCrop[i]) << i;
        // The crop offsets sit in the middle of the SPS, ahead of the VUI, so adding them shifts
        // the bits that follow. The timing and reorder fields show that this tail survived the
        // shift.
        EXPECT_EQ(before.nProfile, after.nProfile);
        EXPECT_EQ(before.nChromaFormat, after.nChromaFormat);
        EXPECT_EQ(before.nPocType, after.nPocType);
        EXPECT_EQ(before.nWidthMbs, after.nWidthMbs);
        EXPECT_EQ(before.nHeightMapUnits, after.nHeightMapUnits);
        EXPECT_EQ(before.bFrameMbsOnly, after.bFrameMbsOnly);
        EXPECT_EQ(before.bVui, after.bVui);
        EXPECT_EQ(before.bTiming, after.bTiming);
        EXPECT_EQ(before.nUnitsInTick, after.nUnitsInTick);
        EXPECT_EQ(before.nTimeScale, after.nTimeScale);
        EXPECT_EQ(before.nMaxNumReorderFrames, after.nMaxNumReorderFrames);
        // No start code inside the unit.
        for (size_t i = 0; i + 2 < out.size(); ++i)
            EXPECT_FALSE(out[i] == 0 && out[i + 1] == 0 && out[i + 2] <= 1) << i;
    }
}

TEST(AvcSpsWithPaddingCrop, LeavesWhatIsNoPaddingCrop)
{
    H264Test::Sps cropping = Coded(20, 12);
    cropping.cropBottom = 2;
    H264Test::Sps field = Coded(20, 6);
    field.frameMbsOnly = 0;
    // Sizes of 176 lines or 304 columns leave a full 16 over, which is no padding. 181 leaves 11
    // lines, not a multiple of 2, and 182 with field pairs leaves 10, not a multiple of 4.
    const struct {
        const char* name;
        H264Test::Sps sps;
        int nWidth, nHeight;
    } cases[] = {
        {"the coded size", Coded(20, 12), 320, 192},
        {"larger: never enlarged", Coded(20, 12), 320, 200},
        {"a macroblock row or more", Coded(20, 12), 320, 176},
        {"a column or more", Coded(20, 12), 304, 192},
        {"an odd line count in 4:2:0", Coded(20, 12), 320, 181},
        {"field pairs: not a multiple of 4 lines", field, 320, 182},
        {"a set that crops already", cropping, 320, 180},
        {"no size", Coded(20, 12), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes in = Unit(c.sps);
        // The marker byte shows that a refusal leaves the caller's buffer untouched.
        Bytes out = {7};
        EXPECT_FALSE(
            StreamPackage::AvcSpsWithPaddingCrop(in.data(), in.size(), c.nWidth, c.nHeight, &out));
        EXPECT_EQ(Bytes{7}, out);
    }
    // Not an SPS, or cut before its size.
    const Bytes pps = {0x68, 0xCE, 0x38, 0x80};
    Bytes out;
    // The low five bits of 0x68 are 8, a PPS; an SPS has 7.
    EXPECT_FALSE(StreamPackage::AvcSpsWithPaddingCrop(pps.data(), pps.size(), 320, 180, &out));
    const Bytes whole = Unit(Coded(20, 12));
    // Five bytes hold the NAL header, profile, constraint flags, level and one byte more, too
    // little for the 9-bit code of a width of 20 macroblocks.
    EXPECT_FALSE(StreamPackage::AvcSpsWithPaddingCrop(whole.data(), 5, 320, 180, &out));
    EXPECT_FALSE(StreamPackage::AvcSpsWithPaddingCrop(nullptr, 0, 320, 180, &out));
}
