// The parameter-set readers of the MP4 writer: H.265 conversion to 4-byte NAL
// lengths and the VPS/SPS/PPS extractors, the SPS reader with its bit reader,
// the AAC configuration bytes and the MPEG-4 Visual configuration search.
#include <gtest/gtest.h>

#include <vector>

#include "package/PackBitReader.h"
#include "package/ParamSets.h"

using namespace Kavro::StreamPackage;

namespace {

// Bits most significant first, with Exp-Golomb codes; Nal() adds emulation
// prevention the way an encoder does.
class BitWriter {
public:
    // Writes the low n bits of v, highest first. With n = 0 it writes nothing, which UE() relies
    // on for the empty prefix of the value 0.
    void Bits(uint64_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i)
            Bit((v >> i) & 1);
    }
    void Bit(unsigned b)
    {
        // A zero byte is added only when the last one is full, so back() is valid below and the
        // unused low bits of the final byte stay 0.
        if (m_nBits % 8 == 0)
            m_bytes.push_back(0);
        if (b)
            m_bytes.back() |= static_cast<uint8_t>(0x80 >> (m_nBits % 8));
        ++m_nBits;
    }
    // The code is v + 1 in binary, preceded by one zero for each bit after its leading one. For v
    // = 4, x is 5 (101) and n is 2, which gives 00101; v = 0 gives the single bit 1.
    void UE(uint32_t v)
    {
        // Widened before the addition, since 0xFFFFFFFF + 1 would wrap to 0 in 32 bits.
        uint64_t x = uint64_t(v) + 1;
        int n = 0;
        while ((x >> n) > 1)
            ++n;
        Bits(0, n);
        Bits(x, n + 1);
    }
    // Call this once, after the last field: the stop bit goes into m_bytes itself, so a second
    // call would return a different unit.
    std::vector<uint8_t> Nal()
    {
        Bit(1); // stop bit
        std::vector<uint8_t> out;
        int nZeros = 0;
        for (uint8_t b : m_bytes) {
            // Two zeros followed by a byte of 0 to 3 could be read as a start code or an escape,
            // so a 3 goes in between. The count then restarts: four zero bytes come out as 00 00
            // 03 00 00.
            if (nZeros >= 2 && b <= 3) {
                out.push_back(3);
                nZeros = 0;
            }
            out.push_back(b);
            nZeros = b == 0 ? nZeros + 1 : 0;
        }
        return out;
    }

private:
    std::vector<uint8_t> m_bytes;
    int m_nBits = 0;
};

// The values are held as the bitstream codes them, so a depth of 2 means 10 bits and nSubLayers is
// one less than the number of sub-layers.
struct SpsFields {
    int nSubLayers; // max_sub_layers_minus1
    bool bSubProfile, bSubLevel;
    uint32_t nCompatibility;
    uint32_t nChroma;
    bool bConformance;
    uint32_t nLuma, nChromaDepth;
};

// Writes the SPS fields in bitstream order only a little past the bit depths, the last fields the
// test compares. The order and widths must match the H.265 syntax, because one bit too many or too
// few shifts every field after it.
std::vector<uint8_t> MakeSps(const SpsFields& s)
{
    BitWriter w;
    // The four fields of the two-byte NAL header, type 33 being an SPS: they come out as 0x42
    // 0x01.
    w.Bits(0, 1);
    w.Bits(33, 6);
    w.Bits(0, 6);
    w.Bits(1, 3);
    w.Bits(0, 4);
    w.Bits(static_cast<uint64_t>(s.nSubLayers), 3);
    w.Bits(1, 1);
    w.Bits(0x22, 8); // tier 1, profile 2
    w.Bits(s.nCompatibility, 32);
    // The 48 constraint bits, split as 16 and 32. The first 16 are non-zero so that the test can
    // recognise them in anConstraint[0].
    w.Bits(0x9000, 16);
    w.Bits(0, 32);
    w.Bits(120, 8);
    for (int i = 0; i < s.nSubLayers; ++i) {
        w.Bit(s.bSubProfile);
        w.Bit(s.bSubLevel);
    }
    // Unused sub-layer slots are padded to eight pairs of bits, but only if there are sub-layers
    // at all. With nSubLayers = 2, two flag pairs and six padding pairs make 16 bits.
    if (s.nSubLayers > 0)
        for (int i = s.nSubLayers; i < 8; ++i)
            w.Bits(0, 2);
    // Each sub-layer carries 88 bits of profile and 8 bits of level, each part only if its flag
    // was set above. They are mostly ones, so a reader that skips the wrong amount gets wrong
    // values for the fields that follow.
    for (int i = 0; i < s.nSubLayers; ++i) {
        if (s.bSubProfile)
            w.Bits(0xFFFFFFFFFFull, 44), w.Bits(0xFFFFFFFFFFFull, 44);
        if (s.bSubLevel)
            w.Bits(0xFF, 8);
    }
    w.UE(0);
    w.UE(s.nChroma);
    // The separate plane flag exists only for chroma format 3 (4:4:4); a reader that misses it is
    // one bit off from the picture width on.
    if (s.nChroma == 3)
        w.Bit(0);
    w.UE(1920);
    w.UE(1080);
    w.Bit(s.bConformance);
    if (s.bConformance)
        w.UE(0), w.UE(0), w.UE(0), w.UE(4);
    w.UE(s.nLuma);
    w.UE(s.nChromaDepth);
    w.UE(0);
    return w.Nal();
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace

TEST(Mp4ParamSetsTest, HevcToLengthPrefixed)
{
    const std::vector<uint8_t> sc4 = {0, 0, 0, 1}, sc3 = {0, 0, 1};
    const std::vector<uint8_t> vps = {0x40, 0x01, 0xAA}, sps = {0x42, 0x01, 0xBB, 0xBC},
                               idr = {0x26, 0x01, 0xCC};
    // Mixes 4-byte and 3-byte start codes, since both have to become the same 4-byte length.
    std::vector<uint8_t> frame = Join({sc4, vps, sc3, sps, sc4, idr});
    uint8_t out[64];
    int n = HevcToLengthPrefixed(frame.data(), frame.size(), out, sizeof(out));
    // Each unit ends before the zero byte of a following 4-byte code.
    std::vector<uint8_t> expect = Join({{0, 0, 0, 3}, vps, {0, 0, 0, 4}, sps, {0, 0, 0, 3}, idr});
    ASSERT_EQ(n, static_cast<int>(expect.size()));
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), expect);
    // Stops before the unit that would not fit.
    EXPECT_EQ(HevcToLengthPrefixed(frame.data(), frame.size(), out, 7 + 8 + 6), 15);
    // Data without a start code yields no units and returns 0, while a null or zero-sized output
    // is an error, -1.
    EXPECT_EQ(HevcToLengthPrefixed(vps.data(), vps.size(), out, sizeof(out)), 0);
    EXPECT_EQ(HevcToLengthPrefixed(frame.data(), frame.size(), nullptr, 10), -1);
    EXPECT_EQ(HevcToLengthPrefixed(frame.data(), frame.size(), out, 0), -1);
}

TEST(Mp4ParamSetsTest, HevcExtractors)
{
    const std::vector<uint8_t> sc4 = {0, 0, 0, 1}, sc3 = {0, 0, 1};
    const std::vector<uint8_t> vps = {0x40, 0x01, 0xAA}, sps = {0x42, 0x01, 0xBB, 0xBC},
                               pps = {0x44, 0x01, 0xDD}, sps2 = {0x42, 0x01, 0xEE};
    // The second SPS differs from the first, so the comparison below also shows that the first one
    // found is returned.
    std::vector<uint8_t> frame = Join({sc4, vps, sc3, sps, sc4, pps, sc4, sps2});
    uint8_t out[16];
    const struct {
        int (*pfn)(const uint8_t*, size_t, uint8_t*, size_t);
        const std::vector<uint8_t>* pUnit;
    } cases[] = {{HevcExtractVps, &vps}, {HevcExtractSps, &sps}, {HevcExtractPps, &pps}};
    for (const auto& c : cases) {
        int n = c.pfn(frame.data(), frame.size(), out, sizeof(out));
        // The output is a 16-bit big-endian length followed by the unit without its start code,
        // hence two bytes more than the unit.
        ASSERT_EQ(n, static_cast<int>(c.pUnit->size() + 2));
        EXPECT_EQ(out[0] << 8 | out[1], static_cast<int>(c.pUnit->size()));
        EXPECT_EQ(std::vector<uint8_t>(out + 2, out + n), *c.pUnit);
        EXPECT_EQ(c.pfn(frame.data(), frame.size(), out, c.pUnit->size() + 1), 0); // does not fit
        EXPECT_EQ(c.pfn(frame.data(), frame.size(), nullptr, 16), -1);
    }
    std::vector<uint8_t> noPps = Join({sc4, vps, sc4, sps});
    EXPECT_EQ(HevcExtractPps(noPps.data(), noPps.size(), out, sizeof(out)), 0);
}

TEST(Mp4ParamSetsTest, ParseHevcSps)
{
    const struct {
        const char* pName;
        SpsFields sps;
    } cases[] = {
        {"4:2:0 8-bit", {0, false, false, 0x60000000, 1, false, 0, 0}},
        // Zero compatibility flags put 00 00 03 into the NAL unit.
        {"emulation prevention", {0, false, false, 0, 1, true, 2, 2}},
        {"4:4:4 with separate plane flag", {0, false, false, 0x60000000, 3, false, 2, 4}},
        {"sub-layers with profile and level", {2, true, true, 0x60000000, 2, true, 1, 1}},
        {"sub-layers with level only", {1, false, true, 0x60000000, 1, false, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pName);
        std::vector<uint8_t> nal = MakeSps(c.sps);
        HevcConfigHeader h;
        ASSERT_EQ(ParseHevcSps(nal.data(), nal.size(), &h), 0);
        EXPECT_EQ(h.nProfileByte, 0x22);
        EXPECT_EQ(h.nCompatibility, c.sps.nCompatibility);
        EXPECT_EQ(h.anConstraint[0], 0x9000);
        EXPECT_EQ(h.nLevel, 120);
        // The expected bytes have their reserved upper bits set to one, as the H.265 configuration
        // record stores them: chroma format 1 becomes 0xFD and a coded depth of 2 becomes 0xFA.
        EXPECT_EQ(h.nChromaFormat, 0xFC | c.sps.nChroma);
        EXPECT_EQ(h.nLumaDepth, 0xF8 | c.sps.nLuma);
        EXPECT_EQ(h.nChromaDepth, 0xF8 | c.sps.nChromaDepth);
    }
    // Makes sure the second case really contains an escape; without one it would pass even if the
    // reader never removed the 3.
    std::vector<uint8_t> nal = MakeSps(cases[1].sps);
    bool bEscaped = false;
    for (size_t i = 0; i + 2 < nal.size(); ++i)
        bEscaped |= nal[i] == 0 && nal[i + 1] == 0 && nal[i + 2] == 3;
    EXPECT_TRUE(bEscaped);

    // Not an SPS, empty, or cut before the bit depths: the fields stay as they were.
    HevcConfigHeader h;
    const uint8_t pps[] = {0x44, 0x01, 0xFF};
    EXPECT_EQ(ParseHevcSps(pps, sizeof(pps), &h), -1);
    EXPECT_EQ(ParseHevcSps(nullptr, 4, &h), -1);
    EXPECT_EQ(ParseHevcSps(nal.data(), 0, &h), -1);
    // Twelve bytes end inside the constraint bits, after the profile byte 0x22 has gone by. That
    // nProfileByte is still 0 afterwards shows that a failed parse stores nothing, not even the
    // fields already read.
    EXPECT_EQ(ParseHevcSps(nal.data(), 12, &h), -1);
    EXPECT_EQ(h.nProfileByte, 0);
    EXPECT_EQ(h.nChromaFormat, 0xFD);
}

TEST(Mp4ParamSetsTest, BitReader)
{
    const uint8_t data[] = {0xA5, 0x40, 0x9F}; // 1 010 0101 01000000 1001 1111
    CBitReader br;
    br.Init(data, sizeof(data));
    EXPECT_EQ(br.ReadUE(), 0u);
    EXPECT_EQ(br.ReadUE(), 1u);
    EXPECT_EQ(br.ReadBits(4), 0x5u);
    EXPECT_EQ(br.ReadUE(), 1u); // 010
    EXPECT_EQ(br.ReadBits(5), 0u);
    EXPECT_EQ(br.ReadBits(8), 0x9Fu);
    // Reading exactly up to the last of the 24 bits is not yet an overrun.
    EXPECT_FALSE(br.Overrun());
    // Past the end: zero bits, and the overrun is noted.
    EXPECT_EQ(br.ReadBits(32), 0u);
    EXPECT_TRUE(br.Overrun());
    br.Init(data, sizeof(data));
    // A read across the end keeps the 24 real bits at the top and fills the low 8 with zeros.
    EXPECT_EQ(br.ReadBits(32), 0xA5409F00u);
}

// The two bytes hold 5 bits of object type (2, AAC LC), 4 of rate index, 4 of channels and 3
// zeros. For 44100 Hz stereo that is 00010 0100 0010 000, or 0x12 0x10. A rate outside the table
// returns 0.
TEST(Mp4ParamSetsTest, AacAudioSpecificConfig)
{
    const struct {
        int nRate, nChannels, nResult;
        uint8_t a, b;
    } cases[] = {{44100, 2, 2, 0x12, 0x10},
                 {48000, 1, 2, 0x11, 0x88},
                 {0, 1, 2, 0x16, 0x88},
                 {8000, 2, 2, 0x15, 0x90},
                 {12345, 2, 0, 0, 0}};
    for (const auto& c : cases) {
        uint8_t out[2] = {0, 0};
        EXPECT_EQ(MakeAacAudioSpecificConfig(c.nRate, c.nChannels, out), c.nResult) << c.nRate;
        EXPECT_EQ(out[0], c.a) << c.nRate;
        EXPECT_EQ(out[1], c.b) << c.nRate;
    }
}

TEST(Mp4ParamSetsTest, FindMpeg4VisualConfig)
{
    // Junk, a VOL, a VOP.
    const std::vector<uint8_t> vol = {0xAB, 0xCD, 0, 0,    1,    0x20, 0x11, 0x22,
                                      0,    0,    1, 0xB6, 0x10, 0x20, 0x30};
    int nStart = -1, nLen = 0;
    // The VOP start code begins at offset 8 and the VOL at 2, so the configuration is 8 - 2 = 6
    // bytes long.
    EXPECT_EQ(FindMpeg4VisualConfig(vol.data(), vol.size(), &nStart, &nLen), 8);
    EXPECT_EQ(nStart, 2);
    EXPECT_EQ(nLen, 6);
    // No VOP: the length is left as it was.
    nLen = 0;
    const std::vector<uint8_t> noVop = {0, 0, 1, 0xB0, 0x01, 0, 0, 1, 0xB5, 0x09, 0x09};
    EXPECT_EQ(FindMpeg4VisualConfig(noVop.data(), noVop.size(), &nStart, &nLen), 0);
    EXPECT_EQ(nStart, 0);
    EXPECT_EQ(nLen, 0);
    const std::vector<uint8_t> vopOnly = {0, 0, 1, 0xB6, 0x10, 0x20};
    // Data that starts directly with a VOP has no configuration in front of it and returns -1,
    // unlike the 0 for a configuration with no VOP after it.
    EXPECT_EQ(FindMpeg4VisualConfig(vopOnly.data(), vopOnly.size(), &nStart, &nLen), -1);
}

// The MPEG-2 sequence header runs with its extensions and user data up to the
// group or picture that follows; data without one gives nothing.
TEST(Mp4ParamSetsTest, FindMpeg2SequenceConfig)
{
    // In the picture case three zeros precede the 1. Only the last two belong to the start code,
    // so the first still counts as header data and the length is 6.
    const struct {
        const char* what;
        std::vector<uint8_t> data;
        bool bFound;
        size_t nStart, nLen;
    } cases[] = {
        {"header, extension, user data, group",
         {0x11, 0, 0, 1, 0xB3, 0x14, 0x00, 0xF0, 0, 0, 1, 0xB5, 0x14, 0, 0, 1, 0xB2, 0x55, 0, 0,
          1, 0xB8, 0x00},
         true, 1, 17},
        {"header then a picture", {0, 0, 1, 0xB3, 0x14, 0x00, 0, 0, 1, 0x00, 0x01}, true, 0, 6},
        {"header up to the end", {0, 0, 1, 0xB3, 0x14, 0x00, 0xF0}, true, 0, 7},
        {"a picture only", {0, 0, 1, 0x00, 0x01, 0x02, 0x03}, false, 0, 0},
        {"a start code cut short", {0x22, 0, 0, 1}, false, 0, 0},
    };
    for (const auto& c : cases) {
        // Starting at 99, which no case expects, shows that a found header really sets both
        // values.
        size_t nStart = 99, nLen = 99;
        EXPECT_EQ(c.bFound, FindMpeg2SequenceConfig(c.data.data(), c.data.size(), &nStart, &nLen))
            << c.what;
        if (c.bFound) {
            EXPECT_EQ(c.nStart, nStart) << c.what;
            EXPECT_EQ(c.nLen, nLen) << c.what;
        }
    }
}

// low_delay from the sequence extension (id 1), not from another extension;
// none before the first picture, or cut short, is -1.
TEST(Mp4ParamSetsTest, Mpeg2LowDelay)
{
    const std::vector<uint8_t> kHeader = {0, 0, 1, 0xB3, 0x14, 0x00, 0xF0, 0x13};
    auto with = [&](std::vector<uint8_t> tail) {
        std::vector<uint8_t> v = kHeader;
        v.insert(v.end(), tail.begin(), tail.end());
        return v;
    };
    // low_delay is the top bit of the sixth byte after 0xB5, so 0x00 and 0x80 there give 0 and 1,
    // and the data cut before that byte gives -1. The display extension has 0x80 in the same
    // place, so a reader that ignored the id would wrongly answer 1.
    const struct {
        const char* what;
        std::vector<uint8_t> data;
        int nLowDelay;
    } cases[] = {
        {"held", with({0, 0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00}), 0},
        {"low delay", with({0, 0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x80}), 1},
        {"display extension first",
         with({0, 0, 1, 0xB5, 0x23, 0x05, 0x05, 0x05, 0x00, 0x80, 0, 0, 1, 0xB5, 0x14, 0x8A,
               0x00, 0x01, 0x00, 0x00}),
         0},
        {"MPEG-1: a picture first",
         with({0, 0, 1, 0x00, 0x00, 0x0F, 0xFF, 0xF8, 0, 0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x01,
               0x00, 0x80}),
         -1},
        {"cut short", with({0, 0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00}), -1},
        {"nothing", {}, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.nLowDelay, Mpeg2LowDelay(c.data.data(), c.data.size())) << c.what;
}
