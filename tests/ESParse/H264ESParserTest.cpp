// CH264ESParser over NAL units built bit by bit: SPS and slice header
// reading, the picture kind of whole frames, and the start-code queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ESParse/H264ESParser.h"
#include "ESParse/H264TestStreams.h"
#include "Utils/AvcParamSets.h"

using namespace Kavro::StreamParser;
using namespace H264Test;

namespace {

// Parses one access unit and hands back the filled FrameInfo. The parser keeps the last SPS
// between calls, so tests call this in stream order. The return code is checked with EXPECT, which
// lets the caller's own checks still run after a failure.
FrameInfo parseFrame(CH264ESParser& parser, const std::vector<uint8_t>& data)
{
    FrameInfo info;
    // Zeroed first, so a field that Parse leaves alone reads as 0 rather than as stack garbage.
    std::memset(&info, 0, sizeof(info));
    EXPECT_EQ(0, parser.Parse(data.data(), static_cast<uint32_t>(data.size()), &info));
    return info;
}

// Joins NAL units, each with its own start code, into one buffer in the order given. Parameter
// sets have to come before the slices that rely on them.
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        append(out, p);
    return out;
}

// Sizes are in macroblocks of 16 samples: 20 x 15 gives 320x240. With frameMbsOnly set to 0 a map
// unit covers two macroblock rows, so 15 units then give 480 lines. Whatever is not set here keeps
// the default of Sps.
Sps spsOf(int profile, int widthMbs, int heightMapUnits)
{
    Sps s;
    s.profile = profile;
    s.widthMbs = widthMbs;
    s.heightMapUnits = heightMapUnits;
    return s;
}

} // namespace

TEST(H264ESParser, SpsSizeRateAndInterlace)
{
    struct Case {
        const char* name;
        Sps sps;
        int width, height, rate, interlaced;
    };
    std::vector<Case> cases;
    cases.push_back({"baseline 320x240, no VUI: rate 25", spsOf(66, 20, 15), 320, 240, 25, 0});
    {
        Sps s = spsOf(100, 120, 68); // 1920x1088
        // With 4:2:0 chroma one crop unit is two rows in a frame-only stream: 4 x 2 = 8 lines,
        // 1088 - 8 = 1080.
        s.cropBottom = 4;
        cases.push_back({"1088 cropped by 8 lines", s, 1920, 1080, 25, 0});
    }
    {
        Sps s = spsOf(77, 45, 34); // map units 34 -> 1088 lines interlaced
        // Each map unit is now 32 lines: 34 x 32 = 1088. The width does not depend on the flag: 45
        // x 16 = 720.
        s.frameMbsOnly = 0;
        cases.push_back({"interlaced map units 33+1", s, 720, 1088, 25, 1});
    }
    {
        Sps s = spsOf(77, 45, 18);
        s.frameMbsOnly = 0;
        // The vertical unit doubles again for fields: 2 x 2 x 2 = 8 lines off 18 x 32 = 576 leaves
        // 568.
        s.cropBottom = 2; // two field lines per unit: 8 lines
        cases.push_back({"interlaced crop counts field pairs", s, 720, 568, 25, 1});
    }
    {
        // Crop offsets count chroma samples: 4:4:4 and 4:2:2 crop 8 rows with 8.
        Sps s = spsOf(244, 120, 68);
        s.chromaFormat = 3;
        // One s serves the next three cases. push_back stores a copy, so later changes to s do not
        // reach the cases already added.
        s.cropBottom = 8;
        cases.push_back({"4:4:4 crop unit is one sample", s, 1920, 1080, 25, 0});
        s.chromaFormat = 2;
        // 4:2:2 halves chroma only across, so 4 units take 4 x 2 = 8 columns (1920 - 8 = 1912),
        // while the 8 rows still count one each.
        s.cropRight = 4;
        cases.push_back({"4:2:2 crop unit is two columns, one row", s, 1912, 1080, 25, 0});
        s.chromaFormat = 0;
        // Has to be cleared, or the 4:2:2 case's right crop would carry over into the monochrome
        // one.
        s.cropRight = 0;
        cases.push_back({"monochrome crop unit is one sample", s, 1920, 1080, 25, 0});
    }
    {
        Sps s = spsOf(66, 20, 15);
        s.vui = true;
        s.unitsInTick = 1001;
        // 60000 / (2 x 1001) is 29.97, and the integer rate drops the fraction to 29.
        s.timeScale = 60000;
        cases.push_back({"timing 60000/1001/2 truncates", s, 320, 240, 29, 0});
    }
    {
        Sps s = spsOf(100, 80, 45);
        s.vui = true;
        s.unitsInTick = 1; // 00 00 00 01 in the RBSP: emulation prevention
        s.timeScale = 50;
        s.pocType = 0;
        s.log2MaxFrameNumMinus4 = 5;
        cases.push_back({"timing through emulation prevention", s, 1280, 720, 25, 0});
    }
    {
        Sps s = spsOf(66, 20, 15);
        // The type 1 offsets lie in front of the picture size in the SPS. A reader that skips one
        // too few or too many gets a wrong width or height, which is how the size checks test the
        // cycle as well.
        s.pocType = 1;
        s.pocCycle = 3;
        cases.push_back({"pic_order_cnt_type 1, short cycle", s, 320, 240, 25, 0});
    }
    {
        Sps s = spsOf(66, 20, 15);
        s.pocType = 1;
        s.pocCycle = 16;
        cases.push_back({"pic_order_cnt cycle of 16", s, 320, 240, 25, 0});
        s.pocCycle = 255;
        // The flag lies behind all 255 offsets. Read correctly it doubles the height, 15 x 32 =
        // 480, and sets interlaced.
        s.frameMbsOnly = 0;
        cases.push_back({"pic_order_cnt cycle of 255, then fields", s, 320, 480, 25, 1});
    }
    {
        Sps s = spsOf(100, 20, 15);
        // Scaling lists also come before the size and have no length field, so they must be
        // decoded to be skipped. High has eight of them; 4:4:4 below has twelve.
        s.scalingMatrix = true;
        cases.push_back({"High with scaling lists", s, 320, 240, 25, 0});
    }
    {
        Sps s = spsOf(244, 20, 15);
        s.chromaFormat = 3;
        s.scalingMatrix = true;
        cases.push_back({"High 4:4:4 with twelve scaling lists", s, 320, 240, 25, 0});
    }
    // These profiles carry the chroma format and bit depth fields as well. If the parser missed
    // one of them in its list, it would take those bits for the frame_num length and the size
    // would come out wrong. The rate is 60 / 2 = 30, which differs from the default of 25.
    for (int profile : {110, 122, 44, 83, 86, 118, 128, 138, 139, 134, 135}) {
        Sps s = spsOf(profile, 40, 30);
        s.chromaFormat = 2;
        s.vui = true;
        s.unitsInTick = 1;
        s.timeScale = 60;
        cases.push_back({"profile with chroma info", s, 640, 480, 30, 0});
    }
    // The whole table runs with both start code lengths, since the NAL header sits one byte
    // earlier behind the short one.
    for (bool fourByte : {true, false}) {
        for (const Case& c : cases) {
            // The profile goes into the trace because the cases from the profile loop share one
            // name.
            SCOPED_TRACE(std::string(c.name) + " profile " + std::to_string(c.sps.profile) +
                         (fourByte ? " 4-byte code" : " 3-byte code"));
            // A new parser for each case, so a value stored by an earlier case cannot make a later
            // one pass.
            CH264ESParser parser;
            const std::vector<uint8_t> unit = sps(c.sps, fourByte);
            H264SpsInfo info;
            EXPECT_EQ(0, parser.ParseSPS(unit.data(), static_cast<int>(unit.size()), &info));
            EXPECT_EQ(c.width, info.nWidth);
            EXPECT_EQ(c.height, info.nHeight);
            EXPECT_EQ(c.rate, info.nFrameRate);
            EXPECT_EQ(c.interlaced, info.nInterlaced);
            EXPECT_EQ(c.sps.log2MaxFrameNumMinus4, parser.GetLog2MaxFrameNumMinus4());
            if (c.width != 0) {
                EXPECT_EQ(c.sps.frameMbsOnly, parser.GetFrameMbsOnlyFlag());
            }
        }
    }
}

// The VUI's rate as the fraction time_scale / (2 x num_units_in_tick), in
// the SPS record and on the frames of the access units that follow it.
TEST(H264ESParser, SpsRateFraction)
{
    // The fraction is expected in lowest terms: 60000/2002 becomes 30000/1001 and 30/4 becomes
    // 15/2. A 0/0 pair means no usable fraction. The integer rate is separate from it: a tick of 0
    // falls back to 25, while 4000/2 still reports 2000 although its fraction is refused.
    const struct {
        const char* name;
        bool vui;
        uint32_t unitsInTick, timeScale;
        int rate;
        uint32_t num, den;
    } cases[] = {
        {"30000/1001", true, 1001, 60000, 29, 30000, 1001},
        {"12.5", true, 1, 25, 12, 25, 2},
        {"7.5", true, 2, 30, 7, 15, 2},
        {"whole 25", true, 1, 50, 25, 25, 1},
        {"no VUI: 25 with no fraction", false, 0, 0, 25, 0, 0},
        {"a tick of 0 states nothing", true, 0, 50, 25, 0, 0},
        {"over 1000 a second is no rate", true, 1, 4000, 2000, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sps s = spsOf(66, 20, 15);
        s.vui = c.vui;
        s.unitsInTick = c.unitsInTick;
        s.timeScale = c.timeScale;
        CH264ESParser parser;
        const std::vector<uint8_t> unit = sps(s);
        H264SpsInfo info;
        ASSERT_EQ(0, parser.ParseSPS(unit.data(), static_cast<int>(unit.size()), &info));
        EXPECT_EQ(c.rate, info.nFrameRate);
        EXPECT_EQ(c.num, info.nFrameRateNum);
        EXPECT_EQ(c.den, info.nFrameRateDen);

        Slice idr;
        idr.idr = true;
        Slice p;
        p.sliceType = 5;
        p.frameNum = 1;
        const std::vector<uint8_t> key = concat({sps(s), pps(), slice(idr)});
        // This access unit has no SPS, so its fraction can come only from what the parser stored
        // while reading the key unit before it. That is why both go through the same parser, key
        // first.
        const std::vector<uint8_t> next = slice(p);
        for (const std::vector<uint8_t>* au : {&key, &next}) {
            FrameInfo f;
            std::memset(&f, 0, sizeof(f));
            parser.Parse(au->data(), static_cast<uint32_t>(au->size()), &f);
            EXPECT_EQ(c.num, f.nFrameRateNum);
            EXPECT_EQ(c.den, f.nFrameRateDen);
        }
    }
}

// What the SPS says of picture order, for the readers that place pictures
// by their order count: the reorder depth the VUI states, else what the
// level's DPB holds, no more than the reference frames.
TEST(H264ESParser, SpsReportsPictureOrderFields)
{
    struct Case {
        const char* name;
        Sps sps;
        int known, pocType, log2MaxPocLsb, cycle, depth;
    };
    std::vector<Case> cases;
    // The default order count type is 2, where output order equals decode order, so no picture has
    // to wait and the depth is 0.
    cases.push_back({"baseline shows in decode order", spsOf(66, 20, 15), 1, 2, 0, 0, 0});
    {
        Sps s = spsOf(100, 80, 45); // 3600 macroblocks: level 4.0 holds 9 frames
        s.pocType = 0;
        // The field holds the length minus 4, so the record reports 4 + 4 = 8 bits.
        s.log2MaxPocLsbMinus4 = 4;
        s.refFrames = 4;
        cases.push_back({"no stated depth: the reference frames", s, 1, 0, 8, 0, 4});
        // The smaller bound wins: 4 reference frames against 9 in the DPB gave 4 above; 12 against
        // 9 now gives 9.
        s.refFrames = 12;
        cases.push_back({"no stated depth: the level's DPB", s, 1, 0, 8, 0, 9});
        s.vui = true;
        // A depth stated in the VUI replaces both bounds, although refFrames is still 12 here.
        s.maxReorder = 2;
        cases.push_back({"the VUI's max_num_reorder_frames", s, 1, 0, 8, 0, 2});
    }
    {
        Sps s = spsOf(77, 20, 15);
        s.pocType = 1;
        s.pocCycle = 3;
        s.refFrames = 2;
        cases.push_back({"type 1 cycle kept", s, 1, 1, 0, 3, 2});
        s.pocCycle = 16;
        cases.push_back({"type 1 cycle of 16", s, 1, 1, 0, 16, 2});
        s.pocCycle = 255;
        cases.push_back({"type 1 cycle of 255, the most H.264 allows", s, 1, 1, 0, 255, 2});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CH264ESParser parser;
        const std::vector<uint8_t> unit = sps(c.sps);
        H264SpsInfo info;
        ASSERT_EQ(0, parser.ParseSPS(unit.data(), static_cast<int>(unit.size()), &info));
        EXPECT_EQ(c.known, info.order.bKnown);
        if (!c.known)
            continue;
        EXPECT_EQ(c.pocType, info.order.nPocType);
        // The record holds the full bit length, while the SPS and GetLog2MaxFrameNumMinus4 hold it
        // less 4.
        EXPECT_EQ(c.sps.log2MaxFrameNumMinus4 + 4, info.order.nLog2MaxFrameNum);
        EXPECT_EQ(c.log2MaxPocLsb, info.order.nLog2MaxPocLsb);
        EXPECT_EQ(c.sps.frameMbsOnly, info.order.bFrameMbsOnly);
        EXPECT_EQ(c.cycle, info.order.nCycle);
        // The table holds running sums, not the offsets themselves. With offsets of 1, entry 0 is
        // 1, entry 1 is 2, and the last entry of a 255 cycle is 255.
        for (int i = 0; i < c.cycle; ++i)
            EXPECT_EQ(i + 1, info.order.anCycleSum[i]); // each offset_for_ref_frame is 1
        EXPECT_EQ(c.depth, info.order.nReorderDepth);
    }
}

// A refused SPS must leave the stored slice layout as it was, because later slices are still read
// with it. One parser takes the good set first and then every damaged one, so a value that leaks
// from any of them shows in the checks after it.
TEST(H264ESParser, DamagedSpsIsRefusedAndKeepsStoredValues)
{
    CH264ESParser parser;
    Sps good = spsOf(66, 20, 15);
    // Differs from the lengths 13, 7 and 5 used in damaged sets below, so a stored one would be
    // noticed.
    good.log2MaxFrameNumMinus4 = 2;
    const std::vector<uint8_t> goodUnit = sps(good);
    H264SpsInfo info;
    ASSERT_EQ(0, parser.ParseSPS(goodUnit.data(), static_cast<int>(goodUnit.size()), &info));
    ASSERT_EQ(1, parser.GetFrameMbsOnlyFlag());

    std::vector<std::vector<uint8_t>> bad;
    // Nine bytes are the start code, the NAL header, profile, constraints and level, and a single
    // byte of the variable-length fields.
    bad.push_back(std::vector<uint8_t>(goodUnit.begin(), goodUnit.begin() + 9)); // cut short
    {
        Sps s = good;
        // One above the largest allowed value, 12, which stands for a 16-bit frame_num.
        s.log2MaxFrameNumMinus4 = 13;
        bad.push_back(sps(s));
    }
    {
        // Damage found behind a usable frame_num length must not store it.
        Sps s = good;
        // Order count types run from 0 to 2. The type follows directly behind the frame_num
        // length, so the parser has already read a valid 7 when it meets the damage.
        s.pocType = 3;
        s.log2MaxFrameNumMinus4 = 7;
        bad.push_back(sps(s));
    }
    {
        Sps s = good;
        // 200 units of two columns are 400, more than the 320 there are. Cropping comes late in
        // the SPS, so nearly all fields have been read by then.
        s.cropRight = 200; // crops more than the width
        s.log2MaxFrameNumMinus4 = 5;
        bad.push_back(sps(s));
    }
    {
        // Needs a High profile set: baseline has no chroma format field to damage. Valid formats
        // are 0 to 3.
        Sps s = spsOf(100, 20, 15);
        s.chromaFormat = 4;
        bad.push_back(sps(s));
    }
    {
        Sps s = good;
        s.widthMbs = 5000;
        bad.push_back(sps(s));
    }
    bad.push_back({0, 0, 0, 1, 0x67}); // nothing behind the header
    for (size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(-1, parser.ParseSPS(bad[i].data(), static_cast<int>(bad[i].size()), &info));
        EXPECT_EQ(2, parser.GetLog2MaxFrameNumMinus4());
        EXPECT_EQ(1, parser.GetFrameMbsOnlyFlag());
    }
    // Even an intact unit is refused when there is no record to write to.
    EXPECT_EQ(-1, parser.ParseSPS(goodUnit.data(), static_cast<int>(goodUnit.size()), nullptr));
}

TEST(H264ESParser, SliceKindAndStructure)
{
    struct Case {
        int sliceType;
        int kind;
        int rc;
    };
    const Case kinds[] = {{0, 1, 0},  {1, 2, 0},  {2, 0, 0},    {3, -1, 0},
                          {4, -1, 0}, {5, 1, 0},  {6, 2, 0},    {7, 0, 0},
                          {8, -1, 0}, {9, -1, 0}, {10, -1, -1}, {300, -1, -1}};
    CH264ESParser parser;
    Sps s = spsOf(66, 20, 15);
    // Makes frame_num 3 + 4 = 7 bits wide, enough for the 100 used below. The slice builder must
    // be given the same value, because the field has no length of its own in the slice header.
    s.log2MaxFrameNumMinus4 = 3;
    const std::vector<uint8_t> spsUnit = sps(s);
    H264SpsInfo spsInfo;
    ASSERT_EQ(0, parser.ParseSPS(spsUnit.data(), static_cast<int>(spsUnit.size()), &spsInfo));
    for (const Case& c : kinds) {
        SCOPED_TRACE(c.sliceType);
        Slice sl;
        sl.sliceType = c.sliceType;
        sl.firstMb = 7;
        sl.frameNum = 100;
        sl.log2MaxFrameNumMinus4 = 3;
        const std::vector<uint8_t> unit = slice(sl);
        H264SliceInfo info;
        EXPECT_EQ(c.rc, parser.ParseSlice(unit.data(), static_cast<int>(unit.size()), &info));
        EXPECT_EQ(c.kind, info.nKind);
        // These fields are expected for the invalid slice types too: the record is filled even
        // when ParseSlice returns -1.
        EXPECT_EQ(7, info.nFirstMbInSlice);
        EXPECT_EQ(100, info.nFrameNum);
        EXPECT_EQ(3, info.nPictureStructure);
    }

    // Without frame_mbs_only_flag the field flags are read.
    Sps si = s;
    si.frameMbsOnly = 0;
    const std::vector<uint8_t> interlaced = sps(si);
    ASSERT_EQ(0, parser.ParseSPS(interlaced.data(), static_cast<int>(interlaced.size()), &spsInfo));
    // 0 builds a frame, 1 a top field and 2 a bottom field. A frame covers both parities and is
    // reported as 3, the two field values combined.
    for (int field : {0, 1, 2}) {
        Slice sl;
        sl.frameMbsOnly = 0;
        sl.log2MaxFrameNumMinus4 = 3;
        sl.field = field;
        sl.frameNum = 9;
        const std::vector<uint8_t> unit = slice(sl, false);
        H264SliceInfo info;
        EXPECT_EQ(0, parser.ParseSlice(unit.data(), static_cast<int>(unit.size()), &info));
        EXPECT_EQ(field == 0 ? 3 : field, info.nPictureStructure);
        EXPECT_EQ(9, info.nFrameNum);
        // The single-purpose query has to agree with ParseSlice on the same unit.
        EXPECT_EQ(field == 0 ? 3 : field,
                  parser.GetPictureStructure(unit.data(), static_cast<int>(unit.size())));
    }

    // A slice header cut inside its fields is damage.
    const std::vector<uint8_t> cut = {0, 0, 0, 1, 0x41, 0x00};
    H264SliceInfo info;
    // The only byte behind the NAL header is zero: eight leading zeros of an Exp-Golomb code whose
    // 1 bit never comes, so not even first_mb can be read.
    EXPECT_EQ(-1, parser.ParseSlice(cut.data(), static_cast<int>(cut.size()), &info));
}

// An SPS longer than the header copy leaves the slice layout behind the copy
// unknown or half known. Its pictures are not read with another set's
// layout: after an interlaced set, a frame slice whose data begins with a 1
// bit would read as a field and pair with nothing.
TEST(H264ESParser, SpsBeyondTheCopyKeepsNoOtherSetsLayout)
{
    // Stored first in each case to leave frame_mbs_only_flag at 0 in the parser, the state that
    // must not survive the long SPS.
    Sps interlaced = spsOf(77, 20, 15);
    interlaced.frameMbsOnly = 0;
    struct Case {
        const char* name;
        Sps sps;
    };
    std::vector<Case> cases;
    {
        // 255 offsets of 2^31 - 1: frame_mbs_only_flag lies some 2 KB in.
        Sps s = spsOf(77, 20, 15);
        s.pocType = 1;
        s.pocCycle = 255;
        // Each such offset takes 63 bits, so 255 of them fill about 2008 bytes.
        s.cycleOffset = 0x7FFFFFFF;
        cases.push_back({"flag beyond the copy", s});
    }
    {
        // A cycle that puts frame_mbs_only_flag inside the copy and the
        // cropping behind it out of it.
        Sps s = spsOf(77, 20, 15);
        s.pocType = 1;
        s.cycleOffset = 0x7FFFFFFF;
        // Four crop values of 63 bits each add some 31 bytes behind the flag. One more offset
        // moves everything by only about 8 bytes, so some cycle length puts the end of the copy
        // between the flag and the end of the cropping.
        s.cropLeft = s.cropRight = s.cropTop = s.cropBottom = 0x7FFFFFFF;
        bool bFound = false;
        // Searches for that length instead of fixing it, so the case follows kHeaderCopyLen if
        // that changes. The loop stops before touching pocCycle again, so s keeps the length that
        // was found.
        for (int n = 1; n <= 255 && !bFound; ++n) {
            s.pocCycle = n;
            const std::vector<uint8_t> unit = sps(s);
            Kavro::Utils::AvcSps read;
            const size_t nCopy = std::min<size_t>(unit.size(), CH264ESParser::kHeaderCopyLen);
            // Reads the same cut the parser would see, less the four start code bytes. The wanted
            // state is order fields read, size not.
            Kavro::Utils::ReadAvcSps(unit.data() + 4, nCopy - 4, &read, false);
            bFound = read.bOrderRead && !read.bSizeRead;
        }
        ASSERT_TRUE(bFound);
        cases.push_back({"flag inside the copy, size behind it", s});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CH264ESParser parser;
        H264SpsInfo info;
        const std::vector<uint8_t> before = sps(interlaced);
        ASSERT_EQ(0, parser.ParseSPS(before.data(), static_cast<int>(before.size()), &info));
        const std::vector<uint8_t> unit = sps(c.sps);
        // Without this the unit would fit the copy and the case would test nothing.
        ASSERT_GT(unit.size(), size_t(CH264ESParser::kHeaderCopyLen));
        // A set that runs past the copy is still accepted, unlike the damaged ones that return -1.
        ASSERT_EQ(0, parser.ParseSPS(unit.data(), static_cast<int>(unit.size()), &info));
        Slice frame;
        frame.sliceType = 5; // slice data 0xA5...: a 1 bit behind frame_num
        const std::vector<uint8_t> picture = slice(frame);
        // With the old flag of 0 the leading 1 bit would be taken for field_pic_flag and give 1 or
        // 2 instead of 3.
        EXPECT_EQ(3, parser.GetPictureStructure(picture.data(), static_cast<int>(picture.size())));
        H264SliceInfo sliceInfo;
        EXPECT_EQ(0,
                  parser.ParseSlice(picture.data(), static_cast<int>(picture.size()), &sliceInfo));
        EXPECT_EQ(3, sliceInfo.nPictureStructure);
    }
}

// One parser sees the whole sequence, so each step depends on the SPS taken before it: 1280x720 at
// 30 until the baseline set replaces it, 320x240 at 25 from then on.
TEST(H264ESParser, ParseReportsKindSizeAndCachedValues)
{
    CH264ESParser parser;
    EXPECT_EQ(ENCODE_VIDEO_H264, parser.GetEncodeType());
    Sps s = spsOf(100, 80, 45);
    s.vui = true;
    s.unitsInTick = 1;
    s.timeScale = 60;
    Slice idr;
    idr.idr = true;
    Slice p;
    p.sliceType = 5;
    p.frameNum = 1;
    Slice b;
    b.sliceType = 6;
    b.frameNum = 2;

    FrameInfo f = parseFrame(parser, concat({sps(s), pps(), slice(idr)}));
    EXPECT_EQ(0, f.nFrameSubType);
    EXPECT_EQ(1280, f.nWidth);
    EXPECT_EQ(720, f.nHeight);
    EXPECT_EQ(30, f.nFrameRate);
    EXPECT_EQ(3, f.nPictureStructure);

    // No SPS here: size and rate come from the cache, kind and structure from the slice itself.
    f = parseFrame(parser, slice(p));
    EXPECT_EQ(1, f.nFrameSubType);
    EXPECT_EQ(1280, f.nWidth);
    EXPECT_EQ(720, f.nHeight);
    EXPECT_EQ(30, f.nFrameRate);
    EXPECT_EQ(3, f.nPictureStructure);

    // The SEI in front must not hide the slice that decides the kind.
    f = parseFrame(parser, concat({sei(), slice(b)}));
    EXPECT_EQ(2, f.nFrameSubType);
    EXPECT_EQ(1280, f.nWidth);

    // An I frame without an SPS keeps the cached size and rate.
    Slice nonIdrI;
    nonIdrI.sliceType = 2;
    f = parseFrame(parser, slice(nonIdrI));
    EXPECT_EQ(0, f.nFrameSubType);
    EXPECT_EQ(1280, f.nWidth);
    EXPECT_EQ(720, f.nHeight);
    EXPECT_EQ(30, f.nFrameRate);

    // Parameter sets alone count as I and take the new SPS.
    f = parseFrame(parser, concat({sps(spsOf(66, 20, 15)), pps()}));
    EXPECT_EQ(0, f.nFrameSubType);
    EXPECT_EQ(320, f.nWidth);
    EXPECT_EQ(240, f.nHeight);
    EXPECT_EQ(25, f.nFrameRate);
    EXPECT_EQ(0, f.nPictureStructure);

    // An SP slice is kind -1 with the cached values.
    Slice sp;
    sp.sliceType = 3;
    f = parseFrame(parser, slice(sp));
    EXPECT_EQ(-1, f.nFrameSubType);
    EXPECT_EQ(320, f.nWidth);

    // Null data is a frame without slices.
    FrameInfo empty;
    std::memset(&empty, 0, sizeof(empty));
    EXPECT_EQ(0, parser.Parse(nullptr, 0, &empty));
    EXPECT_EQ(0, empty.nFrameSubType);
    EXPECT_EQ(320, empty.nWidth);
    // Neither the claimed length of 100 nor the missing output record may lead to an access; the
    // call still returns 0.
    EXPECT_EQ(0, parser.Parse(nullptr, 100, nullptr));
}

TEST(H264ESParser, FieldPairsKeepTheirKind)
{
    Sps s = spsOf(77, 45, 18);
    s.frameMbsOnly = 0;
    // Builds one field slice; parity is 1 for top and 2 for bottom. frameMbsOnly must match the
    // SPS, since it decides whether the field flags are written.
    auto field = [](int sliceType, int parity, bool idr) {
        Slice sl;
        sl.frameMbsOnly = 0;
        sl.sliceType = sliceType;
        sl.field = parity;
        sl.idr = idr;
        return slice(sl);
    };
    struct Case {
        const char* name;
        int first, second;
        int kind;
    };
    const Case cases[] = {
        {"I top, P bottom", 7, 5, 0}, {"P top, I bottom", 5, 7, 0}, {"P top, P bottom", 5, 5, 1},
        {"B top, B bottom", 6, 6, 2}, {"P top, B bottom", 5, 6, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CH264ESParser parser;
        // The IDR pair loads the SPS into the new parser. Height is 18 x 32 = 576 for the whole
        // frame, not for one field.
        FrameInfo f =
            parseFrame(parser, concat({sps(s), pps(), field(7, 1, true), field(7, 2, true)}));
        ASSERT_EQ(0, f.nFrameSubType);
        ASSERT_EQ(576, f.nHeight);
        f = parseFrame(parser, concat({field(c.first, 1, false), field(c.second, 2, false)}));
        EXPECT_EQ(c.kind, f.nFrameSubType);
        EXPECT_EQ(720, f.nWidth);
        EXPECT_EQ(576, f.nHeight);
        // Top 1 and bottom 2 together make a full frame, 3.
        EXPECT_EQ(3, f.nPictureStructure);
    }
    // A lone bottom field reports structure 2 when it is an I picture.
    CH264ESParser parser;
    // Only loads the SPS; without its flag of 0 the next slice would be read as a frame.
    parseFrame(parser, sps(s));
    FrameInfo f = parseFrame(parser, field(7, 2, false));
    EXPECT_EQ(0, f.nFrameSubType);
    EXPECT_EQ(2, f.nPictureStructure);
}

TEST(H264ESParser, StartCodeQueries)
{
    CH264ESParser parser;
    Slice first;
    first.sliceType = 5;
    Slice later = first;
    // A slice that does not begin at macroblock 0 continues a picture, so it has a picture but
    // starts no frame.
    later.firstMb = 10;
    const std::vector<uint8_t> firstSlice = slice(first);
    const std::vector<uint8_t> laterSlice = slice(later);
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        bool hasPicture, isFrameStart;
        int subType;
    };
    const Case cases[] = {
        {"delimiter then slice", concat({aud(), firstSlice}), true, true, 1},
        {"later slice alone", laterSlice, true, false, 1},
        {"first slice", firstSlice, true, true, 1},
        {"SEI only", sei(), false, true, -1},
        {"PPS only", pps(), false, true, -1},
        {"SPS only", sps(spsOf(66, 20, 15)), false, true, -1},
        {"filler NAL", nal(12, {0xFF, 0x80}), false, false, -1},
        {"no start code", {0x12, 0x34, 0x56, 0x78, 0x9A}, false, false, -1},
        {"start code without header", {0, 0, 0, 1}, false, false, -1},
        {"slice header byte missing", {0, 0, 1, 0x65}, true, false, -1},
        {"later P slice, then a first I slice", concat({laterSlice, slice(Slice())}), true, true,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t n = static_cast<uint32_t>(c.data.size());
        EXPECT_EQ(c.hasPicture, parser.HasPicture(c.data.data(), n));
        EXPECT_EQ(c.isFrameStart, parser.IsFrameStart(c.data.data(), n));
        EXPECT_EQ(c.subType, parser.GetSubType(c.data.data(), n));
    }
    EXPECT_FALSE(parser.HasPicture(nullptr, 10));
    EXPECT_FALSE(parser.IsFrameStart(nullptr, 10));
    EXPECT_EQ(-1, parser.GetSubType(nullptr, 10));
    EXPECT_EQ(0, parser.GetPictureStructure(nullptr, 10));
    // An SEI has no slice header, so the structure is 0, as for null data.
    EXPECT_EQ(0, parser.GetPictureStructure(sei().data(), static_cast<int>(sei().size())));
}

TEST(H264ESParser, CopyHeaderDropsStartCodeAndEmulationBytes)
{
    uint8_t out[CH264ESParser::kHeaderCopyLen];
    // Start code and header byte go. Of the rest, the first 00 00 03 loses its 3, one zero is
    // copied as it is, and the next 00 00 03 loses its 3 too: five zeros in a row, then 01 22 33.
    const std::vector<uint8_t> in = {0, 0, 0, 1, 0x67, 0x11, 0, 0, 3, 0, 0, 0, 3, 1, 0x22, 0x33};
    const int n = CH264ESParser::CopyHeader(in.data(), static_cast<int>(in.size()), out);
    const std::vector<uint8_t> expect = {0x11, 0, 0, 0, 0, 0, 1, 0x22, 0x33};
    EXPECT_EQ(expect, std::vector<uint8_t>(out, out + n));

    // Only the first 256 bytes are looked at.
    std::vector<uint8_t> longUnit(1000, 0x5A);
    longUnit[0] = 0;
    longUnit[1] = 0;
    longUnit[2] = 1;
    // Three start code bytes and one header byte come off the 256; the filler byte contains no
    // zeros, so nothing else is dropped.
    EXPECT_EQ(256 - 4,
              CH264ESParser::CopyHeader(longUnit.data(), static_cast<int>(longUnit.size()), out));
    EXPECT_EQ(0, CH264ESParser::CopyHeader(nullptr, 10, out));
}

// Units dense in zero bytes (pairs, 00 00 03 at the very end of the copied
// part, runs of zeros) against a plain byte-by-byte walk; the rest of the
// output stays zero.
TEST(H264ESParser, CopyHeaderMatchesByteWalkOnZeroRichUnits)
{
    // A plain model of CopyHeader to compare with. It limits the input first, then skips the start
    // code and header, then drops the 3 of each 00 00 03.
    const auto reference = [](const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
        const int nCopy = std::min<int>(static_cast<int>(in.size()), CH264ESParser::kHeaderCopyLen);
        out.assign(CH264ESParser::kHeaderCopyLen, 0);
        int i = 0;
        // A start code counts only when a byte follows its header inside the copied part. If none
        // is found, i stays 0 and the data is copied from its beginning.
        for (int j = 0; j + 4 < nCopy; ++j) {
            if (in[j] == 0 && in[j + 1] == 0 && in[j + 2] == 1) {
                i = j + 4;
                break;
            }
        }
        int n = 0;
        while (i < nCopy) {
            // All three bytes must lie within the copied part. After a match the zero count starts
            // afresh, so zeros before the 3 do not pair with those behind it.
            if (i + 2 < nCopy && in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 3) {
                out[n++] = 0;
                out[n++] = 0;
                i += 3;
                continue;
            }
            out[n++] = in[i++];
        }
        return n;
    };
    // A fixed seed and a simple generator give the same inputs on every run, so a reported length
    // can be reproduced.
    uint32_t seed = 12345;
    const auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    // Lengths run from empty to beyond the 256-byte limit, covering both sides of it.
    for (int len = 0; len < 300; ++len) {
        for (int round = 0; round < 4; ++round) {
            std::vector<uint8_t> in(static_cast<size_t>(len));
            for (uint8_t& b : in) {
                const uint32_t r = next() % 8;
                // Half the bytes are 0, an eighth each are forced to 3 and 1, and the rest are
                // random, so start codes and emulation bytes turn up often.
                b = r < 4 ? 0 : r == 4 ? 3 : r == 5 ? 1 : static_cast<uint8_t>(next());
            }
            // Puts a start code at the very front in one round of four; the other rounds leave its
            // presence and place to chance.
            if (round == 0 && len >= 4) {
                in[0] = 0, in[1] = 0, in[2] = 1;
                if (len >= 256)
                    in[253] = 0, in[254] = 0, in[255] = 3; // the last three copied bytes
            }
            std::vector<uint8_t> expect;
            const int nExpect = reference(in, expect);
            uint8_t out[CH264ESParser::kHeaderCopyLen];
            // A non-zero fill shows whether CopyHeader clears the bytes behind its result, since
            // the whole buffer is compared below.
            std::memset(out, 0xEE, sizeof(out));
            const uint8_t* p = in.empty() ? nullptr : in.data();
            ASSERT_EQ(nExpect, CH264ESParser::CopyHeader(p, len, out)) << "length " << len;
            EXPECT_EQ(expect, std::vector<uint8_t>(out, out + sizeof(out))) << "length " << len;
        }
    }
}

TEST(H264ESParser, DamagedBytesNeverReadPastTheData)
{
    // Frames of real-looking units, cut and bit-flipped, through every query;
    // each buffer is an exact-size heap copy so the sanitizer sees overreads.
    Sps s = spsOf(100, 80, 45);
    s.vui = true;
    s.unitsInTick = 1;
    s.timeScale = 50;
    s.scalingMatrix = true;
    Slice sl;
    sl.idr = true;
    const std::vector<uint8_t> frame = concat({aud(), sps(s), pps(), sei(), slice(sl)});
    std::mt19937 rng(264);
    // Shared by all rounds, so values taken from a damaged SPS are in force when later slices are
    // read.
    CH264ESParser parser;
    for (int round = 0; round < 3000; ++round) {
        // The cut may be anywhere from 0 bytes to the whole frame, followed by up to three single
        // bit flips.
        std::vector<uint8_t> data(frame.begin(), frame.begin() + rng() % (frame.size() + 1));
        for (int flips = rng() % 4; flips > 0 && !data.empty(); --flips)
            data[rng() % data.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        std::unique_ptr<uint8_t[]> exact(new uint8_t[data.size()]);
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // 0 bytes.
        if (!data.empty())
            std::memcpy(exact.get(), data.data(), data.size());
        const uint32_t n = static_cast<uint32_t>(data.size());
        FrameInfo info;
        std::memset(&info, 0, sizeof(info));
        // The answers are not compared, since damaged data has no expected result. What counts is
        // that the reads stay inside the buffer and that the range checked below holds.
        parser.Parse(exact.get(), n, &info);
        parser.GetSubType(exact.get(), n);
        parser.HasPicture(exact.get(), n);
        parser.IsFrameStart(exact.get(), n);
        parser.GetPictureStructure(exact.get(), static_cast<int>(n));
        H264SpsInfo spsInfo;
        H264SliceInfo sliceInfo;
        parser.ParseSPS(exact.get(), static_cast<int>(n), &spsInfo);
        parser.ParseSlice(exact.get(), static_cast<int>(n), &sliceInfo);
        // Whatever SPS was accepted, the stored length must remain within 0 to 12, because it sets
        // how many bits are read for frame_num.
        ASSERT_GE(parser.GetLog2MaxFrameNumMinus4(), 0);
        ASSERT_LE(parser.GetLog2MaxFrameNumMinus4(), 12);
    }
}
