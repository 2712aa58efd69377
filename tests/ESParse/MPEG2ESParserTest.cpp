// CMPEG2ESParser over hand-made headers: sequence header checks, extensions
// and their order, picture kinds, and damaged or cut data.
#include <gtest/gtest.h>

#include "ESParse/MPEG2ESParser.h"
#include "ESParse/MpegTestSupport.h"

using namespace Kavro::StreamParser;
using MpegTest::Append;
using MpegTest::BitWriter;

namespace {

// The fields add up to 96 bits, twelve whole bytes, so no trailing() is needed. The size fields
// hold 12 bits each; larger sizes need SeqExtension. The ratio and rate codes share the eighth
// byte, on which the cut-data test relies.
std::vector<uint8_t> SeqHeader(int nWidth, int nHeight, int nRatioCode, int nRateCode)
{
    BitWriter w;
    w.u(32, 0x1B3).u(12, static_cast<uint64_t>(nWidth)).u(12, static_cast<uint64_t>(nHeight));
    w.u(4, static_cast<uint64_t>(nRatioCode)).u(4, static_cast<uint64_t>(nRateCode));
    w.u(18, 5000).u(1, 1).u(10, 112).u(1, 0).u(1, 0).u(1, 0);
    return w.Bytes();
}

// Ten whole bytes. The size arguments are the two bits above the header's twelve, so 0 to 3; the
// rate arguments take 2 and 5 bits, so 0 to 3 and 0 to 31.
std::vector<uint8_t> SeqExtension(int nHorizontalExt, int nVerticalExt, int nRateExtN = 0,
                                  int nRateExtD = 0)
{
    BitWriter w;
    w.u(32, 0x1B5).u(4, 1).u(8, 0x48).u(1, 1).u(2, 1);
    w.u(2, static_cast<uint64_t>(nHorizontalExt)).u(2, static_cast<uint64_t>(nVerticalExt));
    w.u(12, 0).u(1, 1).u(8, 0).u(1, 0);
    w.u(2, static_cast<uint64_t>(nRateExtN)).u(5, static_cast<uint64_t>(nRateExtD));
    return w.Bytes();
}

// picture_coding_type 1 I, 2 P, 3 B.
std::vector<uint8_t> PictureHeader(int nCodingType)
{
    BitWriter w;
    w.u(32, 0x100).u(10, 3).u(3, static_cast<uint64_t>(nCodingType)).u(16, 0xFFFF);
    if (nCodingType >= 2)
        w.u(1, 0).u(3, 7);
    if (nCodingType == 3)
        w.u(1, 0).u(3, 7);
    w.u(1, 0);
    // The header ends inside a byte, after 62 bits for I, 66 for P and 70 for B, and the next
    // start code must begin on a byte boundary.
    w.trailing();
    return w.Bytes();
}

// The f codes are forward horizontal and vertical, then backward horizontal and vertical; 15 marks
// a direction not in use. nStructure is 1 or 2 for a single field, 3 for a whole frame.
std::vector<uint8_t> PictureCodingExtension(int f00, int f01, int f10, int f11, int nStructure)
{
    BitWriter w;
    w.u(32, 0x1B5).u(4, 8);
    w.u(4, static_cast<uint64_t>(f00)).u(4, static_cast<uint64_t>(f01));
    w.u(4, static_cast<uint64_t>(f10)).u(4, static_cast<uint64_t>(f11));
    w.u(2, 0).u(2, static_cast<uint64_t>(nStructure));
    w.u(8, 0x80).u(6, 0);
    w.trailing();
    return w.Bytes();
}

std::vector<uint8_t> Slice()
{
    return {0, 0, 1, 1, 0x12, 0x34, 0x56, 0x78, 0x9A};
}

// A field the parser leaves alone reads 0 afterwards. The memset requires FrameInfo to stay plain
// data.
FrameInfo Zeroed()
{
    FrameInfo f;
    std::memset(&f, 0, sizeof(f));
    return f;
}

// nResult is 0 for an accepted header, -1 for a zero width or height, -2 for ratio code 0 and -3
// for a refused rate code.
struct SeqCase {
    int nWidth, nHeight, nRatioCode, nRateCode;
    int nResult;
    int nExpectRate; // stored rate when accepted
    uint32_t nRateNum, nRateDen; // and as the exact fraction
};

TEST(MPEG2ESParser, SequenceHeaderIsCheckedAndStored)
{
    // The whole-number rate is rounded, not truncated: code 1 is 24000/1001, about 23.98, and
    // gives 24, while the fraction stays exact.
    const SeqCase cases[] = {
        {720, 576, 2, 3, 0, 25, 25, 1},       {352, 288, 1, 1, 0, 24, 24000, 1001},
        {640, 480, 1, 4, 0, 30, 30000, 1001}, {640, 480, 1, 7, 0, 60, 60000, 1001},
        {352, 288, 1, 12, 0, 12, 12, 1},      {352, 288, 1, 9, 0, 15, 15, 1},
        {352, 288, 1, 13, -3, 0, 0, 0},       {352, 288, 1, 0, -3, 0, 0, 0},
        {0, 288, 1, 3, -1, 0, 0, 0},          {352, 0, 1, 3, -1, 0, 0, 0},
        {352, 288, 0, 3, -2, 0, 0, 0},
    };
    for (const SeqCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nWidth << "x" << c.nHeight << " ratio " << c.nRatioCode
                                        << " code " << c.nRateCode);
        std::vector<uint8_t> data = SeqHeader(c.nWidth, c.nHeight, c.nRatioCode, c.nRateCode);
        Append(data, PictureHeader(1));
        Append(data, Slice());
        // A parser keeps the last accepted sequence header, so the zero checks below need a new
        // one per case.
        CMPEG2ESParser parser;
        FrameInfo f = Zeroed();
        f.nWidth = 11; // what the caller put stays when nothing is stored
        EXPECT_EQ(c.nResult, parser.Parse(data.data(), static_cast<uint32_t>(data.size()), &f));
        if (c.nResult == 0) {
            EXPECT_EQ(c.nWidth, parser.GetWidth());
            EXPECT_EQ(c.nHeight, parser.GetHeight());
            EXPECT_EQ(c.nExpectRate, parser.GetFrameRate());
            EXPECT_EQ(c.nWidth, f.nWidth);
            EXPECT_EQ(c.nHeight, f.nHeight);
            EXPECT_EQ(c.nExpectRate, f.nFrameRate);
            EXPECT_EQ(c.nRateNum, f.nFrameRateNum);
            EXPECT_EQ(c.nRateDen, f.nFrameRateDen);
        } else {
            // The checks come before the storing: with rate code 13 the size 352x288 is good, yet
            // it does not reach the getters.
            EXPECT_EQ(0, parser.GetWidth());
            EXPECT_EQ(0, parser.GetHeight());
            EXPECT_EQ(0, parser.GetFrameRate());
            EXPECT_EQ(11, f.nWidth);
        }
    }
}

TEST(MPEG2ESParser, PictureCodingExtensionGivesKindAndStructure)
{
    struct Case {
        int f00, f01, f10, f11, nStructure;
        int nKind;
    } cases[] = {
        {15, 15, 15, 15, 3, 0}, {1, 1, 15, 15, 3, 1}, {1, 1, 1, 1, 3, 2},
        {15, 15, 1, 1, 3, 2},   {1, 1, 15, 15, 1, 1}, {15, 15, 15, 15, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.f00 << "," << c.f01 << "," << c.f10 << "," << c.f11);
        std::vector<uint8_t> data = SeqHeader(352, 288, 1, 3);
        Append(data, SeqExtension(0, 0));
        Append(data, PictureHeader(1));
        Append(data, PictureCodingExtension(c.f00, c.f01, c.f10, c.f11, c.nStructure));
        Append(data, Slice());
        CMPEG2ESParser parser;
        FrameInfo f = Zeroed();
        // 7 is no valid kind, so the cases that expect 0 show that the parser wrote the field.
        f.nFrameSubType = 7;
        ASSERT_EQ(0, parser.Parse(data.data(), static_cast<uint32_t>(data.size()), &f));
        EXPECT_EQ(c.nKind, f.nFrameSubType);
        EXPECT_EQ(c.nStructure, f.nPictureStructure);
        EXPECT_EQ(352, f.nWidth);
        EXPECT_EQ(25, f.nFrameRate);
    }
}

// The extension's bits go above the header's twelve: 1 << 12 | 0x780 is 0x1780, and 2 << 12 |
// 0x438 is 0x2438. Different values for width and height make a swap visible.
TEST(MPEG2ESParser, SequenceExtensionAddsSizeBits)
{
    std::vector<uint8_t> data = SeqHeader(0x780, 0x438, 1, 3);
    Append(data, SeqExtension(1, 2));
    Append(data, PictureHeader(1));
    Append(data, Slice());
    CMPEG2ESParser parser;
    FrameInfo f = Zeroed();
    ASSERT_EQ(0, parser.Parse(data.data(), static_cast<uint32_t>(data.size()), &f));
    EXPECT_EQ(0x1780, f.nWidth);
    EXPECT_EQ(0x2438, f.nHeight);
}

// frame_rate_extension_n and _d scale the code's rate: (n + 1) / (d + 1).
TEST(MPEG2ESParser, SequenceExtensionScalesTheRate)
{
    // Code 3 with n 3 and d 31 is 25 * 4 / 32 = 100/32, reduced to 25/8; 3.125 is stored as 3.
    // Code 1 with d 1 halves 24000/1001 to 12000/1001, about 11.99, stored as 12.
    const struct {
        int nCode, nExtN, nExtD;
        uint32_t nNum, nDen;
        int nRate;
    } cases[] = {
        {4, 0, 0, 30000, 1001, 30}, {3, 1, 0, 50, 1, 50}, {5, 0, 1, 15, 1, 15},
        {1, 0, 1, 12000, 1001, 12}, {3, 3, 31, 25, 8, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nCode << " " << c.nExtN << "/" << c.nExtD);
        std::vector<uint8_t> data = SeqHeader(352, 288, 1, c.nCode);
        Append(data, SeqExtension(0, 0, c.nExtN, c.nExtD));
        Append(data, PictureHeader(1));
        Append(data, Slice());
        CMPEG2ESParser parser;
        FrameInfo f = Zeroed();
        ASSERT_EQ(0, parser.Parse(data.data(), static_cast<uint32_t>(data.size()), &f));
        EXPECT_EQ(c.nNum, f.nFrameRateNum);
        EXPECT_EQ(c.nDen, f.nFrameRateDen);
        EXPECT_EQ(c.nRate, f.nFrameRate);
    }
}

// An extension behind the wrong header gives -4, distinct from the -1 for data that runs out. Both
// streams end in a slice, so running out of data cannot be the reason for the refusal.
TEST(MPEG2ESParser, ExtensionsOutOfOrderAreRefused)
{
    // A sequence extension behind a picture header, and a picture coding
    // extension behind a sequence header.
    std::vector<uint8_t> lateSeqExt = SeqHeader(352, 288, 1, 3);
    Append(lateSeqExt, PictureHeader(1));
    Append(lateSeqExt, SeqExtension(0, 0));
    Append(lateSeqExt, Slice());
    std::vector<uint8_t> earlyPicExt = SeqHeader(352, 288, 1, 3);
    Append(earlyPicExt, PictureCodingExtension(15, 15, 15, 15, 3));
    Append(earlyPicExt, Slice());
    for (const auto* data : {&lateSeqExt, &earlyPicExt}) {
        CMPEG2ESParser parser;
        FrameInfo f = Zeroed();
        EXPECT_EQ(-4, parser.Parse(data->data(), static_cast<uint32_t>(data->size()), &f));
        // The sequence header read before the refused step stays stored.
        EXPECT_EQ(352, parser.GetWidth());
    }
}

// Size and rate carry over from one Parse call to the next on the same object. The second buffer
// starts at a P picture and g starts from zero, so 720, 480 and 30 must come from the first call.
TEST(MPEG2ESParser, PictureWithoutSequenceHeaderUsesTheStoredOne)
{
    CMPEG2ESParser parser;
    std::vector<uint8_t> first = SeqHeader(720, 480, 2, 4);
    Append(first, PictureHeader(1));
    Append(first, Slice());
    FrameInfo f = Zeroed();
    ASSERT_EQ(0, parser.Parse(first.data(), static_cast<uint32_t>(first.size()), &f));

    std::vector<uint8_t> second = PictureHeader(2);
    Append(second, PictureCodingExtension(1, 1, 15, 15, 3));
    Append(second, Slice());
    FrameInfo g = Zeroed();
    ASSERT_EQ(0, parser.Parse(second.data(), static_cast<uint32_t>(second.size()), &g));
    EXPECT_EQ(720, g.nWidth);
    EXPECT_EQ(480, g.nHeight);
    EXPECT_EQ(30, g.nFrameRate);
    EXPECT_EQ(1, g.nFrameSubType);
}

// A result of -1 does not mean that nothing was stored: the complete sequence header is kept and
// just the slice is lacking. A null pointer and a length of zero give the same result.
TEST(MPEG2ESParser, DataWithoutSliceIsExhausted)
{
    CMPEG2ESParser parser;
    std::vector<uint8_t> data = SeqHeader(352, 288, 1, 3);
    FrameInfo f = Zeroed();
    EXPECT_EQ(-1, parser.Parse(data.data(), static_cast<uint32_t>(data.size()), &f));
    EXPECT_EQ(352, parser.GetWidth());
    EXPECT_EQ(-1, parser.Parse(nullptr, 10, &f));
    EXPECT_EQ(-1, parser.Parse(data.data(), 0, &f));
}

TEST(MPEG2ESParser, SubTypeHasPictureAndFrameStart)
{
    CMPEG2ESParser parser;
    for (int nType : {1, 2, 3, 4}) {
        std::vector<uint8_t> data = SeqHeader(352, 288, 1, 3);
        Append(data, PictureHeader(nType));
        Append(data, Slice());
        // Coding types 1, 2 and 3 map to kinds 0, 1 and 2; type 4 has no kind and gives -1.
        EXPECT_EQ(nType == 4 ? -1 : nType - 1,
                  parser.GetSubType(data.data(), static_cast<uint32_t>(data.size())))
            << nType;
    }
    std::vector<uint8_t> sliceFirst = Slice();
    Append(sliceFirst, PictureHeader(1));
    EXPECT_EQ(-1, parser.GetSubType(sliceFirst.data(), static_cast<uint32_t>(sliceFirst.size())));
    EXPECT_EQ(-1, parser.GetSubType(nullptr, 4));
    EXPECT_EQ(9, parser.GetEncodeType());

    // HasPicture goes by the byte behind 00 00 01. Slice code 01 counts but 02 does not, nor does
    // the extension code B5. The entry with FF shows that the start code may come later, the last
    // one that a prefix without its code byte is not enough.
    struct {
        std::vector<uint8_t> data;
        bool bPicture;
    } has[] = {
        {{0, 0, 1, 0x00, 0x10}, true},  {{0xFF, 0, 0, 1, 0x01}, true},
        {{0, 0, 1, 0xB3}, true},        {{0, 0, 1, 0xB7}, true},
        {{0, 0, 1, 0xB8}, true},        {{0, 0, 1, 0x02, 0x00}, false},
        {{0, 0, 1, 0xB5, 0x00}, false}, {{0, 0, 1}, false},
    };
    for (auto& c : has)
        EXPECT_EQ(c.bPicture,
                  parser.HasPicture(c.data.data(), static_cast<uint32_t>(c.data.size())));
    EXPECT_FALSE(parser.HasPicture(nullptr, 8));
    EXPECT_TRUE(parser.IsFrameStart(nullptr, 0));
}

TEST(MPEG2ESParser, CutAndDamagedHeadersStayInsideTheData)
{
    std::vector<uint8_t> whole = SeqHeader(352, 288, 1, 3);
    Append(whole, SeqExtension(0, 0));
    Append(whole, PictureHeader(2));
    Append(whole, PictureCodingExtension(1, 1, 15, 15, 3));
    Append(whole, Slice());
    for (size_t n = 1; n < whole.size(); ++n) {
        // With no spare bytes behind the cut, a memory checker can notice a read just one byte too
        // far.
        std::vector<uint8_t> cut(whole.begin(),
                                 whole.begin() + static_cast<long>(n)); // exact-size heap copy
        CMPEG2ESParser parser;
        FrameInfo f = Zeroed();
        const int nResult = parser.Parse(cut.data(), static_cast<uint32_t>(cut.size()), &f);
        // The slice is the last nine bytes, so its four-byte start code is complete once n reaches
        // size - 5. Below that the parse must fail; from there on either result is accepted.
        if (n + 5 < whole.size()) {
            EXPECT_NE(0, nResult) << n; // the slice is not reached
        }
        // A sequence header cut before its rate code stores nothing.
        if (n < 8) {
            EXPECT_EQ(0, parser.GetWidth()) << n;
        }
        parser.GetSubType(cut.data(), static_cast<uint32_t>(cut.size()));
        parser.HasPicture(cut.data(), static_cast<uint32_t>(cut.size()));
    }
    for (uint32_t nSeed = 1; nSeed <= 64; ++nSeed) {
        // The damage may hit a header or mere payload, so no result is expected. Fixed seeds let a
        // failing one be run again.
        std::vector<uint8_t> damaged = MpegTest::FlipBits(whole, 3, nSeed);
        CMPEG2ESParser parser;
        FrameInfo f = Zeroed();
        parser.Parse(damaged.data(), static_cast<uint32_t>(damaged.size()), &f);
        parser.GetSubType(damaged.data(), static_cast<uint32_t>(damaged.size()));
    }
}

} // namespace
