#include "ESParse/H265ESParser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ESParse/H265TestNal.h"
#include "Infra3/Print.h"

using namespace Kavro::StreamParser;
using namespace H265Test;

namespace {

std::vector<std::string> g_lines;

void captureLine(const char* text)
{
    g_lines.push_back(text ? text : "");
}

// Collects the log lines printed while it lives.
class LogCapture {
public:
    LogCapture()
    {
        g_lines.clear();
        Kavro::Infra::attachPrintProc(Kavro::Infra::PrintProc(&captureLine));
    }
    ~LogCapture() { Kavro::Infra::detachPrintProc(Kavro::Infra::PrintProc(&captureLine)); }
    int count(const char* part) const
    {
        int n = 0;
        for (const auto& line : g_lines)
            n += line.find(part) != std::string::npos;
        return n;
    }
};

// Keeps the warnings about damaged data off the test output.
class QuietLog {
public:
    QuietLog() { Kavro::Infra::setPrintLevel(1); }
    ~QuietLog() { Kavro::Infra::setPrintLevel(3); }
};

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        append(out, p);
    return out;
}

FrameInfo parse(CH265ESParser& parser, const Bytes& data, int* pnResult = nullptr)
{
    FrameInfo info;
    std::memset(&info, 0, sizeof(info));
    const int nResult = parser.Parse(data.data(), static_cast<uint32_t>(data.size()), &info);
    if (pnResult)
        *pnResult = nResult;
    return info;
}

Bytes keyFrame(const SpsOptions& sps_ = SpsOptions(), uint32_t nVpsTick = 0, uint32_t nVpsScale = 0)
{
    return concat({vps(nVpsTick, nVpsScale), sps(sps_), pps(), slice(19, 2)});
}

} // namespace

// What the SPS says of picture order, for the readers that place pictures by
// their order count; an SPS cut before those fields gives nothing.
TEST(H265ESParserTest, SpsReportsPictureOrderFields)
{
    for (int nSubLayers : {0, 2}) {
        SCOPED_TRACE(nSubLayers);
        SpsOptions o;
        o.nMaxSubLayersMinus1 = nSubLayers;
        const Bytes unit = sps(o);
        const int nHeader = 6; // 4-byte start code and the NAL header
        CH265ESParser parser;
        H265SpsOrder order{};
        ASSERT_TRUE(parser.ReadSpsOrder(unit.data() + nHeader,
                                        static_cast<int>(unit.size()) - nHeader, &order));
        EXPECT_EQ(0u, order.nSpsId);
        EXPECT_EQ(8, order.nLog2MaxPocLsb); // log2_max_pic_order_cnt_lsb_minus4 4
        EXPECT_EQ(0, order.bSeparateColourPlane);
        EXPECT_EQ(2, order.nReorderDepth);
        // Cut inside the profile, tier and level: no order fields.
        EXPECT_FALSE(parser.ReadSpsOrder(unit.data() + nHeader, 8, &order));
    }
}

TEST(H265ESParserTest, NalTypesAndStartCodeScans)
{
    for (int t = 0; t < 64; ++t) {
        const bool bSlice = (t <= 9) || (t >= 16 && t <= 21);
        EXPECT_EQ(CH265ESParser::IsSliceNalu(t), bSlice) << t;
    }

    CH265ESParser parser;
    EXPECT_EQ(parser.GetEncodeType(), 12);
    const struct {
        Bytes data;
        bool bHasPicture;
        bool bFrameStart;
    } cases[] = {
        {slice(1, 1), true, true},
        {slice(1, 1, false), true, true}, // a later slice segment counts for both
        {concat({pps(), slice(0, 0)}), true, true},
        {vps(0, 0), false, true},
        {sps(SpsOptions()), false, true},
        {pps(), false, true},
        // Delimiters and prefix SEI begin the picture they precede (the
        // frame cutters must not leave them at the end of the one before).
        {nal(39, {0x05, 0x00, 0x80}), false, true},  // prefix SEI
        {nal(35, {0x50}), false, true},              // access unit delimiter
        {nal(40, {0x05, 0x00, 0x80}), false, false}, // suffix SEI
        {nal(36, {}), false, false},                 // end of sequence
        {nal(22, {0x80}), false, false},             // reserved IRAP type, not a slice
        {{0x00, 0x00, 0x01}, false, false},          // start code without a header byte
        {{}, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parser.HasPicture(c.data.data(), static_cast<uint32_t>(c.data.size())),
                  c.bHasPicture);
        EXPECT_EQ(parser.IsFrameStart(c.data.data(), static_cast<uint32_t>(c.data.size())),
                  c.bFrameStart);
    }
    EXPECT_FALSE(parser.HasPicture(nullptr, 10));
    EXPECT_FALSE(parser.IsFrameStart(nullptr, 10));
}

TEST(H265ESParserTest, RemoveEmulationPrevention)
{
    const struct {
        Bytes src;
        int nCapacity;
        Bytes expected;
    } cases[] = {
        {{0x00, 0x00, 0x03, 0x01, 0x42}, 256, {0x00, 0x00, 0x01, 0x42}},
        {{0x00, 0x00, 0x03, 0x00, 0x00, 0x03}, 256, {0x00, 0x00, 0x00, 0x00}},
        {{0x12, 0x00, 0x00, 0x03}, 256, {0x12, 0x00, 0x00}},
        {{0x00, 0x03, 0x00, 0x03}, 256, {0x00, 0x03, 0x00, 0x03}}, // one zero is no prefix
        {{0x00, 0x00}, 256, {0x00, 0x00}},
        {{1, 2, 3, 4, 5, 6, 7, 8}, 5, {1, 2, 3, 4, 5}}, // stops at the capacity
        {{}, 256, {}},
    };
    for (const auto& c : cases) {
        uint8_t out[256];
        std::memset(out, 0xEE, sizeof(out));
        const int n = CH265ESParser::RemoveEmulationPrevention(
            c.src.data(), static_cast<int>(c.src.size()), out, c.nCapacity);
        ASSERT_EQ(n, static_cast<int>(c.expected.size()));
        EXPECT_EQ(Bytes(out, out + n), c.expected);
        EXPECT_EQ(out[n], 0xEE); // nothing written past the result
    }
}

TEST(H265ESParserTest, FrameRateFromVpsAndVui)
{
    const struct {
        uint32_t nVpsTick, nVpsScale, nVuiTick, nVuiScale;
        int nRate;
        bool bWarning;
        uint32_t nNum, nDen; // the rate as a fraction
    } cases[] = {
        {3600, 90000, 0, 0, 25, false, 25, 1},
        {3600, 90000, 1800, 90000, 50, true, 50, 1}, // the VUI wins, with a warning
        {3600, 90000, 3600, 90000, 25, false, 25, 1},
        {0, 0, 1001, 30000, 29, false, 30000, 1001}, // integer division; the fraction is exact
        {0, 0, 2, 25, 12, false, 25, 2},
        {0, 0, 0, 0, 0, false, 0, 0},     // no timing: no default rate here
        {0, 90000, 0, 0, 0, false, 0, 0}, // a tick count of 0 gives no rate
        {1, 0, 0, 0, 0, false, 0, 0},
    };
    for (const auto& c : cases) {
        CH265ESParser parser;
        SpsOptions o;
        o.nUnitsInTick = c.nVuiTick;
        o.nTimeScale = c.nVuiScale;
        LogCapture log;
        int nResult = -2;
        const FrameInfo info = parse(parser, keyFrame(o, c.nVpsTick, c.nVpsScale), &nResult);
        EXPECT_EQ(nResult, 0);
        EXPECT_EQ(info.nFrameSubType, 0);
        EXPECT_EQ(info.nFrameRate, c.nRate) << c.nVpsTick << " " << c.nVuiTick;
        EXPECT_EQ(info.nFrameRateNum, c.nNum) << c.nVpsTick << " " << c.nVuiTick;
        EXPECT_EQ(info.nFrameRateDen, c.nDen) << c.nVpsTick << " " << c.nVuiTick;
        EXPECT_EQ(log.count("Rate is not same in VPS and VUI, prior to use VUI"),
                  c.bWarning ? 1 : 0);
    }
}

// Every optional SPS part the reader has to step over before the timing
// information: a misread bit anywhere shows in the size or the rate.
TEST(H265ESParserTest, SpsSyntaxVariants)
{
    struct Case {
        const char* name;
        SpsOptions o;
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, auto set) {
        SpsOptions o;
        o.nWidth = 1280;
        o.nHeight = 720;
        o.nUnitsInTick = 1000;
        o.nTimeScale = 30000;
        set(o);
        cases.push_back({name, o});
    };
    add("plain", [](SpsOptions&) {});
    add("sub-layers", [](SpsOptions& o) { o.nMaxSubLayersMinus1 = 3; });
    add("scaling lists", [](SpsOptions& o) { o.bScalingList = true; });
    add("pcm", [](SpsOptions& o) { o.bPcm = true; });
    add("predicted ref pic sets", [](SpsOptions& o) { o.bPredictedRefPicSets = true; });
    add("long-term refs", [](SpsOptions& o) { o.bLongTerm = true; });
    add("full vui", [](SpsOptions& o) { o.bFullVui = true; });
    add("everything", [](SpsOptions& o) {
        o.nMaxSubLayersMinus1 = 2;
        o.bPcm = true;
        o.bPredictedRefPicSets = true;
        o.bLongTerm = true;
        o.bFullVui = true;
        o.bFrameFieldInfo = true;
    });
    for (const auto& c : cases) {
        CH265ESParser parser;
        int nResult = -2;
        const FrameInfo info = parse(parser, keyFrame(c.o), &nResult);
        EXPECT_EQ(nResult, 0) << c.name;
        EXPECT_EQ(info.nWidth, 1280) << c.name;
        EXPECT_EQ(info.nHeight, 720) << c.name;
        EXPECT_EQ(info.nFrameRate, 30) << c.name;
        EXPECT_EQ(parser.GetFrameFieldInfoPresentFlag(), c.o.bFrameFieldInfo ? 1 : 0) << c.name;
    }
}

// A 1080-row picture is coded as 1088 rows; the size reported is the one
// inside the conformance window, whose offsets count chroma samples.
TEST(H265ESParserTest, ReportsTheSizeInsideTheConformanceWindow)
{
    const struct {
        const char* name;
        uint32_t nChromaFormatIdc;
        uint32_t nRight, nBottom;
        int nWidth, nHeight;
    } cases[] = {
        {"4:2:0, 4 chroma rows", 1, 0, 4, 1920, 1080},
        {"4:2:0, right and bottom", 1, 4, 4, 1912, 1080},
        {"4:2:2 halves columns only", 2, 4, 8, 1912, 1080},
        {"4:4:4 counts luma samples", 3, 8, 8, 1912, 1080},
        {"monochrome counts luma samples", 0, 0, 8, 1920, 1080},
    };
    for (const auto& c : cases) {
        CH265ESParser parser;
        SpsOptions o;
        o.nWidth = 1920;
        o.nHeight = 1088;
        o.bConformanceWindow = true;
        o.nChromaFormatIdc = c.nChromaFormatIdc;
        o.nConfRight = c.nRight;
        o.nConfBottom = c.nBottom;
        int nResult = -2;
        FrameInfo info = parse(parser, keyFrame(o), &nResult);
        EXPECT_EQ(nResult, 0) << c.name;
        EXPECT_EQ(info.nWidth, c.nWidth) << c.name;
        EXPECT_EQ(info.nHeight, c.nHeight) << c.name;
        // Slice addresses count the CTBs of the coded picture.
        EXPECT_EQ(parser.GetPicWidth(), 1920) << c.name;
        EXPECT_EQ(parser.GetPicHeight(), 1088) << c.name;
        // The following P picture repeats the size.
        info = parse(parser, slice(1, 1));
        EXPECT_EQ(info.nHeight, c.nHeight) << c.name;
    }
}

// A damaged SPS must not leave half its values behind: the size and the
// coding-block sizes the slice addresses are read with stay those of the
// last usable SPS.
TEST(H265ESParserTest, DamagedSpsChangesNothing)
{
    QuietLog quiet;
    SpsOptions good;
    good.bFrameFieldInfo = true;
    CH265ESParser parser;
    ASSERT_EQ(parse(parser, keyFrame(good)).nWidth, 1920);
    ASSERT_EQ(parser.GetFrameFieldInfoPresentFlag(), 1);

    std::vector<SpsOptions> bad;
    SpsOptions o;
    o.nWidth = 640;
    o.nHeight = 360;
    o.nLog2DiffMaxMinCb = 9; // 4096x4096 blocks
    bad.push_back(o);
    o = SpsOptions();
    o.nWidth = 640;
    o.bConformanceWindow = true;
    o.nConfBottom = 540; // crops every row
    bad.push_back(o);
    for (size_t i = 0; i < bad.size(); ++i) {
        int nResult = 0;
        const FrameInfo info = parse(parser, concat({sps(bad[i]), pps(), slice(19, 2)}), &nResult);
        EXPECT_EQ(nResult, -1) << i;
        EXPECT_EQ(info.nWidth, 1920) << i;
        EXPECT_EQ(info.nHeight, 1080) << i;
        EXPECT_EQ(parser.GetPicWidth(), 1920) << i;
        EXPECT_EQ(parser.GetPicHeight(), 1080) << i;
        EXPECT_EQ(parser.GetFrameFieldInfoPresentFlag(), 1) << i;
    }
    // Slice addresses are still read with 64x64 CTBs of 1920x1080: 9 bits.
    SliceOptions second;
    second.bFirst = false;
    second.nSliceType = 0;
    second.nAddressBits = 9;
    second.nAddress = 264; // read with 6 bits, slice_type would be garbage
    const Bytes picture = concat({slice(1, 1), slice(second)});
    EXPECT_EQ(parser.GetSubType(picture.data(), static_cast<uint32_t>(picture.size())), 2);
}

TEST(H265ESParserTest, PictureKindOfAllSlices)
{
    const struct {
        std::vector<int> sliceTypes; // slice_type of each slice segment, 0 B, 1 P, 2 I
        int nKind;
    } cases[] = {
        {{2}, 0},    {{1}, 1},    {{0}, 2},  {{2, 1}, 1}, {{2, 1, 0}, 2}, {{0, 1, 2}, 2},
        {{1, 2}, 1}, {{2, 2}, 0}, {{5}, -1}, {{2, 7}, 0}, {{}, -1},
    };
    for (const auto& c : cases) {
        CH265ESParser parser;
        parse(parser, keyFrame()); // parameter sets first
        Bytes data;
        for (size_t i = 0; i < c.sliceTypes.size(); ++i) {
            SliceOptions o;
            o.nSliceType = c.sliceTypes[i];
            o.bFirst = i == 0;
            o.nAddressBits = 9; // 1920x1080 in 64x64 blocks: 510
            o.nAddress = static_cast<uint32_t>(i * 100);
            append(data, slice(o));
        }
        if (data.empty())
            data = nal(39, {0x05, 0x01, 0x00, 0x80});
        LogCapture log;
        const FrameInfo info = parse(parser, data);
        EXPECT_EQ(info.nFrameSubType, c.nKind);
        EXPECT_EQ(parser.GetSubType(data.data(), static_cast<uint32_t>(data.size())), c.nKind);
        const bool bUnknown = std::find_if(c.sliceTypes.begin(), c.sliceTypes.end(),
                                           [](int t) { return t > 2; }) != c.sliceTypes.end();
        EXPECT_EQ(log.count("Unknown Slice Type"), bUnknown ? 2 : 0); // Parse and GetSubType
    }
}

// The address of a later slice segment is as long as the picture's CTB count
// needs; with it misread, slice_type would be read from the wrong bits.
TEST(H265ESParserTest, SliceSegmentAddressAndDependentSegments)
{
    const struct {
        uint32_t nWidth, nHeight, nLog2MinCbMinus3, nLog2Diff;
        int nAddressBits;
        bool bDependentEnabled;
        int nExtraBits;
    } cases[] = {
        {1920, 1080, 0, 3, 9, false, 0},  // 30 x 17 CTBs of 64
        {1920, 1080, 1, 1, 11, false, 0}, // 60 x 34 of 32
        {416, 240, 0, 1, 9, true, 2},     // 26 x 15 of 16
        {64, 64, 0, 3, 0, true, 0},       // a single CTB: no address bits
        {65, 64, 0, 3, 1, false, 7},
    };
    for (const auto& c : cases) {
        CH265ESParser parser;
        SpsOptions o;
        o.nWidth = c.nWidth;
        o.nHeight = c.nHeight;
        o.nLog2MinCbMinus3 = c.nLog2MinCbMinus3;
        o.nLog2DiffMaxMinCb = c.nLog2Diff;
        SliceOptions first;
        first.nNalType = 19;
        first.nExtraBits = c.nExtraBits;
        const Bytes key =
            concat({vps(0, 0), sps(o), pps(c.bDependentEnabled, c.nExtraBits), slice(first)});
        EXPECT_EQ(parse(parser, key).nFrameSubType, 0);
        EXPECT_EQ(parser.GetDependentSliceSegmentsEnabledFlag(), c.bDependentEnabled ? 1 : 0);
        EXPECT_EQ(parser.GetNumExtraSliceHeaderBits(), c.nExtraBits);

        SliceOptions s;
        s.nSliceType = 1;
        s.nExtraBits = c.nExtraBits;
        s.bDependentEnabled = c.bDependentEnabled;
        Bytes frame = slice(s);
        s.bFirst = false;
        s.nAddressBits = c.nAddressBits;
        s.nAddress = (1u << c.nAddressBits) - 1;
        s.nSliceType = 0;
        append(frame, slice(s)); // an independent B segment makes the picture B
        if (c.bDependentEnabled) {
            s.bDependent = true;
            s.nSliceType = 2; // not read: a dependent segment has no slice_type
            append(frame, slice(s));
        }
        EXPECT_EQ(parse(parser, frame).nFrameSubType, 2) << c.nWidth << "x" << c.nHeight;
    }
}

TEST(H265ESParserTest, LaterPicturesKeepTheKeyPictureValues)
{
    CH265ESParser parser;
    // Before any key picture nothing is known.
    FrameInfo info = parse(parser, slice(1, 1));
    EXPECT_EQ(info.nFrameSubType, 1);
    EXPECT_EQ(info.nWidth, 0);
    EXPECT_EQ(info.nFrameRate, 0);

    SpsOptions o;
    o.nWidth = 640;
    o.nHeight = 368;
    info = parse(parser, keyFrame(o, 1, 25));
    EXPECT_EQ(info.nFrameSubType, 0);
    EXPECT_EQ(info.nWidth, 640);
    EXPECT_EQ(info.nHeight, 368);
    EXPECT_EQ(info.nFrameRate, 25);

    const struct {
        Bytes data;
        int nKind;
    } later[] = {
        {slice(1, 1), 1},
        {slice(0, 0), 2},
        {slice(21, 2), 0}, // a CRA without parameter sets keeps them too
        {concat({pps(), slice(19, 2)}), 0},
        {nal(39, {0x05, 0x01, 0x00, 0x80}), -1}, // no slice at all
    };
    for (const auto& c : later) {
        info = parse(parser, c.data);
        EXPECT_EQ(info.nFrameSubType, c.nKind);
        EXPECT_EQ(info.nWidth, 640);
        EXPECT_EQ(info.nHeight, 368);
        EXPECT_EQ(info.nFrameRate, 25);
    }

    // A new SPS at the next key picture replaces them.
    o.nWidth = 320;
    o.nHeight = 240;
    info = parse(parser, concat({sps(o), pps(), slice(19, 2)}));
    EXPECT_EQ(info.nWidth, 320);
    EXPECT_EQ(info.nHeight, 240);
    EXPECT_EQ(info.nFrameRate, 25); // no timing in this one: the rate stays
    EXPECT_EQ(parse(parser, slice(1, 1)).nWidth, 320);
}

TEST(H265ESParserTest, DataWithoutLeadingStartCode)
{
    CH265ESParser parser;
    const Bytes key = keyFrame();
    Bytes shifted = {0x11, 0x22, 0x33};
    append(shifted, key);
    LogCapture log;
    int nResult = -2;
    FrameInfo info = parse(parser, shifted, &nResult);
    EXPECT_EQ(nResult, 0);
    EXPECT_EQ(info.nFrameSubType, 0);
    EXPECT_EQ(info.nWidth, 1920);
    EXPECT_EQ(log.count("MAYBE something wrong in H265 data."), 1);

    parse(parser, key); // a four-byte code at 0 is no cause for a warning
    parse(parser,
          slice(SliceOptions{1, true, 1, false, false, 0, 0, 0, false})); // nor a three-byte one
    EXPECT_EQ(log.count("MAYBE something wrong in H265 data."), 1);

    const Bytes noCode = {1, 2, 3, 4, 5};
    info = parse(parser, noCode, &nResult);
    EXPECT_EQ(nResult, 0);
    EXPECT_EQ(info.nFrameSubType, -1);
    EXPECT_EQ(log.count("MAYBE something wrong in H265 data."), 2);
}

TEST(H265ESParserTest, DamagedNalUnitsEndThePass)
{
    const Bytes key = keyFrame();
    const struct {
        const char* name;
        Bytes tail; // follows the parameter sets
        int nResult;
        int nKind;
    } cases[] = {
        {"header only", nal(1, {}), -1, -1},
        {"one header byte", {0x00, 0x00, 0x01, 0x02}, -1, -1},
        {"forbidden bit", {0x00, 0x00, 0x01, 0x82, 0x01, 0x80}, -1, -1},
        {"slice cut before slice_type",
         {0x00, 0x00, 0x01, 0x02, 0x01, 0xC0},
         -1,
         -1}, // ue past the end
        {"slice cut before its pps id", {0x00, 0x00, 0x01, 0x02, 0x01, 0x80, 0x00}, -1, -1},
        {"ended slice then a good one", concat({nal(1, {}), slice(1, 1)}), -1, -1},
        {"good slice then a forbidden bit", concat({slice(1, 1), {0x00, 0x00, 0x01, 0x82, 0x01}}),
         -1, 1},
        {"EOS and EOB units are headers alone", concat({slice(1, 1), nal(36, {}), nal(37, {})}), 0,
         1},
    };
    for (const auto& c : cases) {
        CH265ESParser parser;
        parse(parser, key);
        int nResult = -2;
        const FrameInfo info = parse(parser, c.tail, &nResult);
        EXPECT_EQ(nResult, c.nResult) << c.name;
        EXPECT_EQ(info.nFrameSubType, c.nKind) << c.name;
        EXPECT_EQ(info.nWidth, 1920) << c.name; // what came before stays
    }

    // Null and empty data.
    CH265ESParser parser;
    FrameInfo info;
    std::memset(&info, 0, sizeof(info));
    EXPECT_EQ(parser.Parse(nullptr, 10, &info), -1);
    EXPECT_EQ(info.nFrameSubType, -1);
    EXPECT_EQ(parser.Parse(key.data(), 0, &info), -1);
    EXPECT_EQ(parser.GetSubType(nullptr, 0), -1);
}

TEST(H265ESParserTest, TruncatedParameterSets)
{
    // Every cut of each parameter set: the reader never runs past the bytes,
    // a cut before the needed fields is damage, and the SPS keeps the size
    // once it was read whole.
    const Bytes units[] = {vps(1, 25), sps(SpsOptions()), pps()};
    for (const auto& unit : units) {
        for (size_t n = 5; n < unit.size(); ++n) {
            CH265ESParser parser;
            EsPictureState state = {-1, 0, 0, 0, 0};
            const Bytes cut(unit.begin(), unit.begin() + static_cast<long>(n));
            const int nResult =
                parser.Parse_SP(cut.data(), static_cast<uint32_t>(cut.size()), &state);
            EXPECT_TRUE(nResult == 0 || nResult == -1);
            if (state.nWidth != 0) {
                EXPECT_EQ(state.nWidth, 1920);
                EXPECT_EQ(state.nHeight, 1080);
            }
        }
        CH265ESParser parser;
        EsPictureState state = {-1, 0, 0, 0, 0};
        EXPECT_EQ(parser.Parse_SP(unit.data(), static_cast<uint32_t>(unit.size()), &state), 0);
    }

    // Values outside what H.265 allows are damage, not sizes.
    SpsOptions o;
    o.nWidth = 0;
    CH265ESParser parser;
    int nResult = 0;
    const FrameInfo info = parse(parser, concat({sps(o), pps(), slice(19, 2)}), &nResult);
    EXPECT_EQ(nResult, -1);
    EXPECT_EQ(info.nWidth, 0);
    o.nWidth = 64;
    o.nLog2DiffMaxMinCb = 9; // 4096x4096 blocks
    parse(parser, concat({sps(o), pps(), slice(19, 2)}), &nResult);
    EXPECT_EQ(nResult, -1);
}

TEST(H265ESParserTest, PictureTimingSei)
{
    const struct {
        int nPicStruct;
        int nScanType;
        int nStructure;
        bool bLogged;
    } cases[] = {
        {0, 1, 3, false}, {0, 0, 3, true},  {1, 0, 1, false},  {9, 0, 1, false},
        {11, 2, 1, true}, {2, 0, 2, false}, {10, 0, 2, false}, {12, 1, 2, true},
        {7, 1, 3, false}, {8, 2, 3, true},  {13, 0, 0, false}, {15, 3, 0, false},
    };
    for (const auto& c : cases) {
        CH265ESParser parser;
        SpsOptions o;
        o.bFrameFieldInfo = true;
        parse(parser, keyFrame(o));
        const Bytes sei = seiPictureTiming(c.nPicStruct, c.nScanType);
        EsPictureState state = {-1, 0, 0, 0, 0};
        LogCapture log;
        EXPECT_EQ(parser.ParseSEI(sei.data() + 6, static_cast<int>(sei.size()) - 6, 39, &state), 0);
        EXPECT_EQ(state.nPictureStructure, c.nStructure) << c.nPicStruct;
        EXPECT_EQ(log.count("pic_struct"), c.bLogged ? 1 : 0) << c.nPicStruct;

        // Parse does not read SEI: the structure stays 0.
        const FrameInfo info = parse(parser, concat({sei, slice(19, 2)}));
        EXPECT_EQ(info.nPictureStructure, 0);
    }

    // Without frame_field_info_present_flag, in a suffix SEI, or cut short: unchanged.
    CH265ESParser parser;
    parse(parser, keyFrame());
    EsPictureState state = {-1, 0, 0, 0, 0};
    const Bytes sei = seiPictureTiming(1, 0);
    EXPECT_EQ(parser.ParseSEI(sei.data() + 6, static_cast<int>(sei.size()) - 6, 39, &state), 0);
    EXPECT_EQ(state.nPictureStructure, 0);
    SpsOptions o;
    o.bFrameFieldInfo = true;
    parse(parser, keyFrame(o));
    const Bytes suffix = seiPictureTiming(1, 0, 40);
    EXPECT_EQ(parser.ParseSEI(suffix.data() + 6, static_cast<int>(suffix.size()) - 6, 40, &state),
              0);
    EXPECT_EQ(state.nPictureStructure, 0);
    // Payload: user data (type, size, 18 bytes), timing (type, size, 1 byte), stop bit.
    for (int n = 1; n <= 22; ++n) {
        // Cut inside a message: damage; cut between the two: no timing found.
        EXPECT_EQ(parser.ParseSEI(sei.data() + 6, n, 39, &state), n == 20 ? 0 : -1) << n;
        EXPECT_EQ(state.nPictureStructure, 0);
    }
    EXPECT_EQ(parser.ParseSEI(sei.data() + 6, 23, 39, &state), 0);
    EXPECT_EQ(state.nPictureStructure, 1);
    EXPECT_EQ(parser.ParseSEI(nullptr, 4, 39, &state), -1);
}

TEST(H265ESParserTest, DamagedAccessUnitsStayInsideTheirBytes)
{
    SpsOptions o;
    o.bFullVui = true;
    o.bPredictedRefPicSets = true;
    o.bScalingList = true;
    o.nUnitsInTick = 1;
    o.nTimeScale = 25;
    const Bytes unit = concat({keyFrame(o), seiPictureTiming(1, 0), slice(1, 1, false)});
    QuietLog quiet;
    std::mt19937 rng(265);
    for (int round = 0; round < 400; ++round) {
        Bytes bad(unit.begin(), unit.begin() + static_cast<long>(rng() % unit.size() + 1));
        const int nFlips = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < nFlips; ++i)
            bad[rng() % bad.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        // Exact-size heap copy so a read past the end is caught.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[bad.size()]);
        std::memcpy(exact.get(), bad.data(), bad.size());
        CH265ESParser parser;
        FrameInfo info;
        std::memset(&info, 0, sizeof(info));
        const int nResult = parser.Parse(exact.get(), static_cast<uint32_t>(bad.size()), &info);
        EXPECT_TRUE(nResult == 0 || nResult == -1);
        EXPECT_GE(info.nFrameSubType, -1);
        EXPECT_LE(info.nFrameSubType, 2);
        EsPictureState state = {-1, 0, 0, 0, 0};
        parser.ParseSEI(exact.get(), static_cast<int>(bad.size()), 39, &state);
    }
}
