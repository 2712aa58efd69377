// CMPEG4ESParser over hand-made headers: the video object layer's rate and
// size, the layouts of ParseVOLFrameRate, VOP kinds, and cut or damaged data.
#include <gtest/gtest.h>

#include "ESParse/MPEG4ESParser.h"
#include "ESParse/MpegTestSupport.h"

using namespace Kavro::StreamParser;
using MpegTest::Append;
using MpegTest::BitWriter;

namespace {

// One video object layer as Vol writes it; the defaults give a rectangular 352x288 at 25/1. nShape
// is 0 rectangular, 1 binary, 2 binary only, 3 grayscale, and the size is written for shape 0
// alone. nIncrement counts only when nFixed is set, and must fit the width IncrementBits gives.
struct VolLayout {
    uint32_t nResolution = 25;
    int nFixed = 1;
    uint32_t nIncrement = 1;
    int nShape = 0;
    int nVerId = 0; // 0: no object layer identifier (verid 1)
    int nRatioCode = 1;
    bool bVolControl = false;
    bool bVbv = false;
    int nWidth = 352;
    int nHeight = 288;
};

// Counts the bits of nResolution - 1, the largest increment, with a minimum of one: 25 gives 24,
// 11000 in binary, so 5 bits; 30000 gives 15 bits; 1 gives the minimum. A resolution of 0 wraps
// around to 32 bits, so a layer with 0 must leave nFixed at 0.
int IncrementBits(uint32_t nResolution)
{
    int n = 0;
    for (uint32_t v = nResolution - 1; v != 0; v >>= 1)
        ++n;
    return n < 1 ? 1 : n;
}

// The optional parts stand in bitstream order and shift whatever follows them, so a parser that
// skips one wrongly reads a wrong resolution. An nVerId other than 0 adds 7 bits, ratio code 15
// adds 16.
std::vector<uint8_t> Vol(const VolLayout& s)
{
    BitWriter w;
    w.u(32, 0x120).u(1, 0).u(8, 1);
    if (s.nVerId != 0)
        w.u(1, 1).u(4, static_cast<uint64_t>(s.nVerId)).u(3, 1);
    else
        w.u(1, 0);
    w.u(4, static_cast<uint64_t>(s.nRatioCode));
    if (s.nRatioCode == 15)
        w.u(8, 12).u(8, 11);
    if (s.bVolControl) {
        w.u(1, 1).u(2, 1).u(1, 1).u(1, s.bVbv ? 1 : 0);
        if (s.bVbv) {
            // These are 79 bits of VBV fields and markers, set to ones: the markers have to be 1,
            // and a run of ones cannot look like a start code.
            for (int n : {15, 1, 15, 1, 15, 1, 3, 11, 1, 15, 1})
                w.u(n, (1ull << n) - 1);
        }
    } else {
        w.u(1, 0);
    }
    w.u(2, static_cast<uint64_t>(s.nShape));
    // A grayscale layer carries this 4-bit field unless its verid is 1, which nVerId 0 also stands
    // for.
    if (s.nShape == 3 && s.nVerId != 0 && s.nVerId != 1)
        w.u(4, 0);
    w.u(1, 1).u(16, s.nResolution).u(1, 1).u(1, static_cast<uint64_t>(s.nFixed));
    if (s.nFixed)
        w.u(IncrementBits(s.nResolution), s.nIncrement);
    if (s.nShape == 0)
        w.u(1, 1)
            .u(13, static_cast<uint64_t>(s.nWidth))
            .u(1, 1)
            .u(13, static_cast<uint64_t>(s.nHeight))
            .u(1, 1);
    w.u(1, 0).u(1, 1); // interlaced, obmc_disable
    w.trailing();
    return w.Bytes();
}

// visual_object_sequence, visual_object (type nType), video_object.
std::vector<uint8_t> Headers(int nVisualType)
{
    // The visual object's fields take 35 bits, so trailing() has to fill the byte before the next
    // start code. An nVisualType of 1 is video; with 2, Parse reports nothing from the layer
    // behind it.
    BitWriter w;
    w.u(32, 0x1B0).u(8, 0xF5);
    w.u(32, 0x1B5)
        .u(1, 0)
        .u(4, static_cast<uint64_t>(nVisualType))
        .u(1, 1)
        .u(3, 5)
        .u(1, 0)
        .u(1, 1)
        .u(24, 0x010101);
    w.trailing();
    w.u(32, 0x100);
    return w.Bytes();
}

// The increment has a fixed 5 bits, the width for resolutions 17 to 32 such as the default 25.
// VopOfWidth is there for tests that need another width.
std::vector<uint8_t> Vop(int nCodingType)
{
    BitWriter w;
    w.u(32, 0x1B6).u(2, static_cast<uint64_t>(nCodingType)).u(1, 0).u(1, 1).u(5, 3).u(1, 1).u(1, 1);
    w.bytes({0x12, 0x34, 0x56});
    return w.Bytes();
}

FrameInfo Zeroed()
{
    FrameInfo f;
    std::memset(&f, 0, sizeof(f));
    return f;
}

// Rate and size are separate outcomes: the layers that are not rectangular return -1 and leave the
// size at 0, but their rate of 25 is still reported.
TEST(MPEG4ESParser, VideoObjectLayerGivesRateAndSize)
{
    struct Case {
        const char* name;
        VolLayout vol;
        int nResult;
        int nRate;
    };
    std::vector<Case> cases;
    VolLayout s;
    cases.push_back({"25/1", s, 0, 25});
    s.nFixed = 0;
    cases.push_back({"variable rate gives the default", s, 0, 25});
    s = VolLayout();
    s.nResolution = 30000;
    // 30000 / 1001 is about 29.97 and gives 29 here, whereas CMPEG2ESParser rounds such a rate up
    // to 30.
    s.nIncrement = 1001;
    cases.push_back({"30000/1001 truncated", s, 0, 29});
    s = VolLayout();
    s.nResolution = 60;
    s.nIncrement = 2;
    // The identifier and the extended ratio put 23 extra bits ahead of the resolution, so 60 / 2 =
    // 30 comes out if both are skipped exactly.
    s.nVerId = 2;
    s.nRatioCode = 15;
    cases.push_back({"identifier and extended pixel ratio", s, 0, 30});
    s = VolLayout();
    s.bVolControl = true;
    s.bVbv = true;
    s.nWidth = 1280;
    s.nHeight = 720;
    cases.push_back({"vbv parameters skipped", s, 0, 25});
    s = VolLayout();
    s.nResolution = 1;
    s.nIncrement = 1;
    cases.push_back({"resolution 1, one-bit increment", s, 0, 1});
    s = VolLayout();
    s.nShape = 1;
    cases.push_back({"binary shape", s, -1, 25});
    s.nShape = 3;
    cases.push_back({"grayscale shape", s, -1, 25});
    s.nShape = 2;
    cases.push_back({"binary only: scanning goes on to the end", s, -1, 25});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> data = Headers(1);
        Append(data, Vol(c.vol));
        Append(data, Vop(0));
        CMPEG4ESParser parser;
        FrameInfo f = Zeroed();
        EXPECT_EQ(c.nResult, parser.Parse(data.data(), static_cast<uint32_t>(data.size()), &f));
        EXPECT_EQ(c.nRate, f.nFrameRate);
        EXPECT_EQ(c.nResult == 0 ? c.vol.nWidth : 0, f.nWidth);
        EXPECT_EQ(c.nResult == 0 ? c.vol.nHeight : 0, f.nHeight);
    }
}

// Object type 2 is not video, so the layer behind it is not used. In the second stream a VOP
// stands ahead of the layer and ends the search: the caller's width of 5 survives and the rate
// stays 0, although a good layer follows.
TEST(MPEG4ESParser, NonVideoObjectAndLeadingVopReportNothing)
{
    CMPEG4ESParser parser;
    std::vector<uint8_t> audio = Headers(2);
    Append(audio, Vol(VolLayout()));
    FrameInfo f = Zeroed();
    EXPECT_EQ(-1, parser.Parse(audio.data(), static_cast<uint32_t>(audio.size()), &f));
    EXPECT_EQ(0, f.nWidth);

    std::vector<uint8_t> vopFirst = Vop(1);
    Append(vopFirst, Vol(VolLayout()));
    FrameInfo g = Zeroed();
    g.nWidth = 5;
    EXPECT_EQ(-1, parser.Parse(vopFirst.data(), static_cast<uint32_t>(vopFirst.size()), &g));
    EXPECT_EQ(5, g.nWidth);
    EXPECT_EQ(0, g.nFrameRate);
    EXPECT_EQ(-1, parser.Parse(nullptr, 8, &g));
    EXPECT_EQ(1, parser.GetEncodeType());
}

// Resolution 30 takes a 5-bit increment, so the height ends at bit 101, in the 13th byte: a cut
// that keeps 13 bytes still holds the whole size. A failed parse must not leave a width without a
// height.
TEST(MPEG4ESParser, CutLayerWritesNothing)
{
    VolLayout s;
    s.nResolution = 30;
    const std::vector<uint8_t> vol = Vol(s);
    for (size_t n = 1; n < vol.size(); ++n) {
        std::vector<uint8_t> cut(vol.begin(), vol.begin() + static_cast<long>(n));
        CMPEG4ESParser parser;
        FrameInfo f = Zeroed();
        const int nResult = parser.Parse(cut.data(), static_cast<uint32_t>(cut.size()), &f);
        // Width and height take the layer's last 28 bits: only a layer read
        // whole reports anything.
        if (nResult != 0) {
            EXPECT_EQ(0, f.nWidth) << n;
            EXPECT_EQ(0, f.nHeight) << n;
        } else {
            EXPECT_EQ(352, f.nWidth) << n;
            EXPECT_EQ(288, f.nHeight) << n;
        }
        parser.GetSubType(cut.data(), static_cast<uint32_t>(cut.size()));
        parser.IsFrameStart(cut.data(), static_cast<uint32_t>(cut.size()));
    }
    std::vector<uint8_t> whole = Headers(1);
    Append(whole, vol);
    Append(whole, Vop(2));
    for (uint32_t nSeed = 1; nSeed <= 64; ++nSeed) {
        // No result is expected, since the damage may leave the headers readable. The calls are
        // made to run the parser over broken fields.
        std::vector<uint8_t> damaged = MpegTest::FlipBits(whole, 2, nSeed);
        CMPEG4ESParser parser;
        FrameInfo f = Zeroed();
        parser.Parse(damaged.data(), static_cast<uint32_t>(damaged.size()), &f);
        parser.HasPicture(damaged.data(), static_cast<uint32_t>(damaged.size()));
    }
}

// GetSubType and IsFrameStart treat an S VOP differently: it has kind 1 like P, but it does not
// start a frame.
TEST(MPEG4ESParser, VopKindsAndFrameStarts)
{
    CMPEG4ESParser parser;
    const int kinds[4] = {0, 1, 2, 1}; // I, P, B, S counted as P
    for (int nType = 0; nType < 4; ++nType) {
        std::vector<uint8_t> data = Headers(1);
        Append(data, Vop(nType));
        EXPECT_EQ(kinds[nType], parser.GetSubType(data.data(), static_cast<uint32_t>(data.size())))
            << nType;
        EXPECT_TRUE(parser.HasPicture(data.data(), static_cast<uint32_t>(data.size())));
        EXPECT_EQ(nType != 3, parser.IsFrameStart(data.data(), static_cast<uint32_t>(data.size())))
            << nType;
    }
    const std::vector<uint8_t> noVop = Headers(1);
    EXPECT_EQ(-1, parser.GetSubType(noVop.data(), static_cast<uint32_t>(noVop.size())));
    EXPECT_FALSE(parser.HasPicture(noVop.data(), static_cast<uint32_t>(noVop.size())));
    EXPECT_FALSE(parser.IsFrameStart(noVop.data(), static_cast<uint32_t>(noVop.size())));
    const std::vector<uint8_t> bareCode = {0, 0, 1, 0xB6}; // no byte behind the code
    // HasPicture needs just the start code, while GetSubType and IsFrameStart also need the byte
    // behind it, whose top two bits are the coding type.
    EXPECT_EQ(-1, parser.GetSubType(bareCode.data(), 4));
    EXPECT_TRUE(parser.HasPicture(bareCode.data(), 4));
    EXPECT_FALSE(parser.IsFrameStart(bareCode.data(), 4));
    EXPECT_FALSE(parser.HasPicture(nullptr, 4));
    // A sprite VOP first and an I VOP behind it: the second one qualifies.
    std::vector<uint8_t> two = Vop(3);
    Append(two, Vop(0));
    EXPECT_TRUE(parser.IsFrameStart(two.data(), static_cast<uint32_t>(two.size())));
}

// ParseVOLFrameRate returns 0 with or without a matching layout, so the outcome shows only in the
// rate and the flag. In the A/B layout B is the divisor, and with B 0 the rate is left as it was.
TEST(MPEG4ESParser, FixedVolLayouts)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> p;
        int nRate; // -1: left as it was
        int nFlag;
    } cases[] = {
        {"C8 88: A/B", {0x00, 0xC8, 0x88, 0x00, 0x0F, 0x00, 0x00, 0x40}, 30, 0}, // A = 30, B = 1
        {"C8 88 with B 0", {0x00, 0xC8, 0x88, 0x00, 0x0F, 0x00, 0x00, 0x00}, -1, 0},
        {"86: resolution", {0x00, 0x86, 0x00, 0x00, 0x3C, 0, 0, 0}, 15, 0},
        {"86: above 30", {0x00, 0x86, 0x00, 0x01, 0x00, 0, 0, 0}, 25, 0},
        {"C8 08 80", {0x00, 0xC8, 0x08, 0x80, 0x0C, 0x80, 0, 0}, 25, 0},
        {"CA", {0x00, 0xCA, 0, 0, 0, 0xC8, 0, 0}, 25, 1},
        {"no layout", {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, -1, 0},
    };
    CMPEG4ESParser parser;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameInfo f = Zeroed();
        // -1 is no real rate, so an untouched field can be told from a written one.
        f.nFrameRate = -1;
        uint8_t byFlag = 0;
        EXPECT_EQ(0,
                  parser.ParseVOLFrameRate(c.p.data(), static_cast<int>(c.p.size()), &f, &byFlag));
        EXPECT_EQ(c.nRate, f.nFrameRate);
        EXPECT_EQ(c.nFlag, byFlag);
    }
    // Fewer than eight bytes are not read.
    FrameInfo f = Zeroed();
    const std::vector<uint8_t> shortBytes = {0x00, 0x86, 0x00};
    EXPECT_EQ(0, parser.ParseVOLFrameRate(shortBytes.data(), 3, &f, nullptr));
    EXPECT_EQ(0, f.nFrameRate);
}

} // namespace

// The timing fields the raw stream parser builds rates and time stamps from:
// the layer's resolution and fixed increment, a VOP's seconds and increment.
TEST(MPEG4ESParser, LayerAndVopTiming)
{
    struct Case {
        uint32_t nResolution;
        int nFixed;
        uint32_t nIncrement;
        int nWidth;          // bits of vop_time_increment
        uint32_t nNum, nDen; // the rate as a fraction, 0/0 without a fixed one
    };
    // The width is the number of bits in nResolution - 1: 15 gives 14, 1110 in binary, so 4 bits,
    // while 1 and 2 both take one bit. The fraction 15/2 keeps the half that a whole-number rate
    // would lose.
    const Case cases[] = {
        {25, 1, 1, 5, 25, 1}, {30, 0, 0, 5, 0, 0}, {30000, 1, 1001, 15, 30000, 1001},
        {1, 0, 0, 1, 0, 0},   {2, 1, 1, 1, 2, 1},  {15, 1, 2, 4, 15, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nResolution);
        VolLayout v;
        v.nResolution = c.nResolution;
        v.nFixed = c.nFixed;
        v.nIncrement = c.nIncrement;
        std::vector<uint8_t> data = Headers(1);
        Append(data, Vol(v));
        CMPEG4ESParser parser;
        FrameInfo info = Zeroed();
        Mpeg4LayerTiming timing = {};
        EXPECT_EQ(
            0, parser.ParseLayer(data.data(), static_cast<uint32_t>(data.size()), &info, &timing));
        EXPECT_EQ(c.nResolution, timing.nResolution);
        EXPECT_EQ(c.nFixed ? c.nIncrement : 0u, timing.nFixedIncrement);
        // A VOP does not state the width of its own increment, so ReadVopTiming has to be given
        // this value from the layer.
        EXPECT_EQ(c.nWidth, timing.nIncrementWidth);
        EXPECT_EQ(c.nWidth, CMPEG4ESParser::IncrementWidth(c.nResolution));
        EXPECT_EQ(c.nNum, info.nFrameRateNum);
        EXPECT_EQ(c.nDen, info.nFrameRateDen);
    }

    // Behind 00 00 01 B6: coding type, modulo_time_base ones, marker, increment.
    struct VopCase {
        std::vector<uint8_t> bytes;
        int nWidth;
        bool bRead;
        int nKind;
        uint32_t nSeconds, nIncrement;
    };
    // The ones ahead of the first 0 count whole seconds, so the increment has no fixed position.
    // In the failing cases, 0x10 leaves four bits where five are needed, and FF FF has no 0 to end
    // the seconds.
    const VopCase vops[] = {
        {{0x10, 0x00}, 5, true, 0, 0, 0},  // 00 0 1 00000
        {{0x69, 0x40}, 5, true, 1, 1, 5},  // 01 1 0 1 00101
        {{0xB5, 0xA0}, 5, true, 2, 2, 13}, // 10 11 0 1 01101
        {{0xD0, 0x80}, 5, true, 1, 0, 1},  // 11 (S) 0 1 00001: P
        {{0x10}, 5, false, 0, 0, 0},       // the increment cut off
        {{0xFF, 0xFF}, 5, false, 0, 0, 0}, // seconds run to the end
    };
    for (size_t i = 0; i < sizeof(vops) / sizeof(vops[0]); ++i) {
        SCOPED_TRACE(i);
        // No case expects these start values, so a member that a successful read leaves unwritten
        // is noticed.
        Mpeg4VopTiming t = {-9, 99, 99};
        const VopCase& c = vops[i];
        EXPECT_EQ(c.bRead, CMPEG4ESParser::ReadVopTiming(
                               c.bytes.data(), static_cast<int>(c.bytes.size()), c.nWidth, &t));
        if (c.bRead) {
            EXPECT_EQ(c.nKind, t.nKind);
            EXPECT_EQ(c.nSeconds, t.nModuloSeconds);
            EXPECT_EQ(c.nIncrement, t.nIncrement);
        }
    }
    Mpeg4VopTiming t;
    EXPECT_FALSE(CMPEG4ESParser::ReadVopTiming(nullptr, 4, 5, &t));
}

namespace {

// A VOP behind the layer: I, no whole seconds, vop_time_increment of
// nWidth bits, vop_coded.
std::vector<uint8_t> VopOfWidth(int nWidth)
{
    BitWriter w;
    // The increment is all zeros, so the first 1 behind it is the marker, and the marker's
    // position shows the width the VOP was written with.
    w.u(32, 0x1B6).u(2, 0).u(1, 0).u(1, 1).u(nWidth, 0).u(1, 1).u(1, 1);
    w.bytes({0x12, 0x34, 0x56});
    return w.Bytes();
}

} // namespace

// A layer stating vop_time_increment_resolution 0 (forbidden; decoders show
// no picture of it) gets a resolution of the increment width its VOPs are
// written with, the one of that width nearest the container's rate; every
// other bit stays. A layer with a resolution is left alone.
TEST(MPEG4ESParser, ZeroTimeResolutionIsRepaired)
{
    struct Case {
        uint32_t nStated;   // the layer's resolution
        int nVopWidth;      // bits of the VOP's increment
        uint32_t nRate;     // the container's pictures a second
        uint32_t nRepaired; // 0: nothing to repair
    };
    // Width 1 belongs to resolutions 1 and 2, so a rate of 25 is brought down to 2. Width 5
    // belongs to 17 to 32, so 25 and 20 are taken as they are.
    const Case cases[] = {
        {0, 1, 25, 2},  // written as a resolution of 0 is read: one bit
        {0, 5, 25, 25}, // written with the rate's width: the rate
        {0, 1, 1, 1},   // a rate that fits one bit
        {0, 5, 20, 20}, // 17 to 32 take 5 bits
        {25, 5, 25, 0}, // a usable resolution
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.nStated << " " << c.nVopWidth << " " << c.nRate);
        VolLayout v;
        v.nResolution = c.nStated;
        // With nFixed set, Vol would derive the increment's width from a resolution of 0, which
        // IncrementBits turns into 32 bits.
        v.nFixed = 0;
        std::vector<uint8_t> data = Headers(1);
        Append(data, Vol(v));
        Append(data, VopOfWidth(c.nVopWidth));
        std::vector<uint8_t> out;
        const bool bRepaired = CMPEG4ESParser::RepairZeroResolution(
            data.data(), static_cast<int>(data.size()), c.nRate, &out);
        EXPECT_EQ(c.nRepaired != 0, bRepaired);
        if (!bRepaired) {
            EXPECT_TRUE(out.empty());
            continue;
        }
        // The resolution is a 16-bit field whatever its value, so the repair replaces bits in
        // place and the size stays the same.
        ASSERT_EQ(data.size(), out.size());
        CMPEG4ESParser parser;
        FrameInfo info = Zeroed();
        Mpeg4LayerTiming timing = {};
        EXPECT_EQ(0,
                  parser.ParseLayer(out.data(), static_cast<uint32_t>(out.size()), &info, &timing));
        EXPECT_EQ(c.nRepaired, timing.nResolution);
        EXPECT_EQ(c.nVopWidth, timing.nIncrementWidth);
        EXPECT_EQ(352, info.nWidth);
        EXPECT_EQ(288, info.nHeight);
        // Only the resolution's 16 bits differ.
        int nBits = 0;
        for (size_t i = 0; i < data.size(); ++i)
            nBits += __builtin_popcount(static_cast<unsigned>(data[i] ^ out[i]));
        // The stated resolution is 0 in the repaired cases, so the expected count is the number of
        // ones in the new value: 25 is 11001 in binary, three bits. The new resolution was already
        // read back above, so a change anywhere else would raise the count.
        EXPECT_EQ(__builtin_popcount(c.nRepaired ^ c.nStated), nBits);
    }
}
