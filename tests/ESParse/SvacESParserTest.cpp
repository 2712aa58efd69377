// CSvacESParser and the SVAC bit reader over hand-made NAL units built from
// the header layouts: kinds, size rules, rate, cached values, and cut data.
#include <gtest/gtest.h>

#include "ESParse/MpegTestSupport.h"
#include "ESParse/SvacESParser.h"

using namespace Kavro::StreamParser;
using MpegTest::Append;
using MpegTest::BitWriter;
using MpegTest::SvacPic;
using MpegTest::SvacSeq;

namespace {

// A record with each byte cleared, so a field the parser leaves alone reads 0 and no test depends
// on stack contents.
FrameInfo Zeroed()
{
    FrameInfo f;
    std::memset(&f, 0, sizeof(f));
    return f;
}

TEST(SvacBitReader, ReadsBitsAndCodesWithinTheData)
{
    // 1, 010, 011, 00100, then 0000 0000 01 (ue = 2^9 - 1 + ...) cut short.
    BitWriter w;
    // The codes take 1, 3, 3 and 5 bits and the last field 5 more, 17 in all. They end one bit
    // into the third byte, which leaves 7 bits, so the 8-bit read below must fail though data
    // remains.
    w.ue(0).ue(1).ue(2).ue(3).u(5, 0x15);
    const std::vector<uint8_t> bytes = w.Bytes();
    SvacBitReader br;
    SvacBitReaderInit(&br, bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_EQ(0, SvacReadUE(&br));
    EXPECT_EQ(1, SvacReadUE(&br));
    EXPECT_EQ(2, SvacReadUE(&br));
    EXPECT_EQ(3, SvacReadUE(&br));
    EXPECT_EQ(0x15, SvacReadBits(&br, 5));
    EXPECT_EQ(-1, SvacReadBits(&br, 8)); // past the end
    EXPECT_EQ(-1, SvacReadBits(&br, 9)); // more than 8 bits at once

    // A long zero run over whole bytes, and one that never ends.
    BitWriter big;
    // 1000 is coded as 1001, which has 10 binary digits, behind 9 zeros. The zero run therefore
    // crosses the first byte's end before the 1 bit is met.
    big.ue(1000);
    const std::vector<uint8_t> b2 = big.Bytes();
    SvacBitReaderInit(&br, b2.data(), static_cast<int>(b2.size()));
    EXPECT_EQ(1000, SvacReadUE(&br));
    const std::vector<uint8_t> zeros(3, 0);
    SvacBitReaderInit(&br, zeros.data(), 3);
    EXPECT_EQ(-1, SvacReadUE(&br));
    // A code whose value bits pass the end.
    const std::vector<uint8_t> cut = {0x00, 0x80}; // 8 zeros, the 1, 7 of 8 value bits
    SvacBitReaderInit(&br, cut.data(), 2);
    EXPECT_EQ(-1, SvacReadUE(&br));
    // A null buffer with a positive length must give -1 on the first read, not a dereference.
    SvacBitReaderInit(&br, nullptr, 4);
    EXPECT_EQ(-1, SvacReadBits(&br, 1));
}

// Each case gets a new parser, so no size or rate is carried over from the case before. The cases
// cover the two ways a frame reaches Parse: a sequence header followed by a picture, and a
// sequence header alone.
TEST(SvacESParser, ParseReportsKindSizeAndRate)
{
    struct Case {
        const char* name;
        SvacSeq seq;
        int nPicNalType; // 0: no picture
        // 0 is I, 1 is P, and -1 means that no picture was found.
        int nKind;
        int nWidth, nHeight, nRate;
    };
    std::vector<Case> cases;
    SvacSeq s;
    cases.push_back({"CIF I picture", s, 2, 0, 352, 288, 25});
    s.nWidth = 1920;
    s.nHeight = 1088;
    // With nNum still 0x01010101 the quotient is exactly 30. Neither number has a zero byte, which
    // helps keep 03 bytes out of the header, as the assertion in the loop demands. s is not reset
    // before the 736 case, so that one expects 30 as well.
    s.nDen = 0x1E1E1E1E; // 30 x num
    cases.push_back({"1088 reported as 1080", s, 4, 0, 1920, 1080, 30});
    s.nWidth = 1280;
    s.nHeight = 736;
    cases.push_back({"736 reported as 720", s, 1, 1, 1280, 720, 30});
    s = SvacSeq();
    s.nWidth = 960;
    s.nHeight = 544;
    s.nDouble = 1;
    // 960x544 doubles to 1920x1088 and stays 1088: the cut to 1080 seen for a coded height of 1088
    // is not expected for a height reached by doubling.
    cases.push_back({"doubled", s, 3, 1, 1920, 1088, 25});
    s = SvacSeq();
    s.bTiming = false;
    cases.push_back({"no timing: 25", s, 2, 0, 352, 288, 25});
    s = SvacSeq();
    // Size and rate are still expected from the sequence header when no picture follows it.
    cases.push_back({"no picture", s, 0, -1, 352, 288, 25});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int nInserted = 0;
        std::vector<uint8_t> data = MpegTest::SvacSeqNal(c.seq, &nInserted);
        ASSERT_EQ(0, nInserted) << "the layout is read without emulation prevention";
        if (c.nPicNalType != 0) {
            // Only the NAL type varies here. nPicType keeps its default 2 (I), yet NAL types 1 and
            // 3 are expected as kind 1, so Parse must take the kind from the NAL type and not from
            // the picture type code.
            SvacPic p;
            p.nType = c.nPicNalType;
            Append(data, MpegTest::SvacPicNal(p, c.seq.nFieldFlag));
        }
        CSvacESParser parser;
        FrameInfo f = Zeroed();
        EXPECT_EQ(0, parser.Parse(data.data(), static_cast<uint32_t>(data.size()), &f));
        EXPECT_EQ(c.nKind, f.nFrameSubType);
        EXPECT_EQ(c.nWidth, f.nWidth);
        EXPECT_EQ(c.nHeight, f.nHeight);
        EXPECT_EQ(c.nRate, f.nFrameRate);
        EXPECT_EQ(c.nKind == 0 ? 0 : 1,
                  parser.GetSubType(data.data(), static_cast<uint32_t>(data.size())));
    }
}

// The order of the three Parse calls on one parser is the point: a lone picture before any
// sequence header, then a frame that has one, then the same lone picture again, which must now
// take its size from the parser's state.
TEST(SvacESParser, PictureWithoutSequenceHeaderKeepsTheLastOne)
{
    CSvacESParser parser;
    SvacPic p;
    p.nType = 1;
    p.nPicType = 0;
    const std::vector<uint8_t> pOnly = MpegTest::SvacPicNal(p, 1);
    FrameInfo f = Zeroed();
    EXPECT_EQ(0, parser.Parse(pOnly.data(), static_cast<uint32_t>(pOnly.size()), &f));
    EXPECT_EQ(1, f.nFrameSubType);
    EXPECT_EQ(0, f.nWidth); // nothing known yet
    EXPECT_EQ(25, f.nFrameRate);

    SvacSeq s;
    s.nWidth = 704;
    s.nHeight = 576;
    std::vector<uint8_t> iFrame = MpegTest::SvacSeqNal(s);
    Append(iFrame, MpegTest::SvacPicNal(SvacPic(), 1));
    FrameInfo g = Zeroed();
    // This call matters for the state it leaves in the parser; g itself is not checked.
    parser.Parse(iFrame.data(), static_cast<uint32_t>(iFrame.size()), &g);
    FrameInfo h = Zeroed();
    parser.Parse(pOnly.data(), static_cast<uint32_t>(pOnly.size()), &h);
    EXPECT_EQ(704, h.nWidth);
    EXPECT_EQ(576, h.nHeight);
    EXPECT_EQ(25, h.nFrameRate);
}

// ParsePictureHeader depends on the field flag left by the last ParseSequenceHeader, so the
// sequence header must be parsed first, and the pictures must be built with the same flag.
TEST(SvacESParser, SequenceAndPictureHeaders)
{
    CSvacESParser parser;
    SvacSeq s;
    s.nWidth = 1920;
    s.nHeight = 1088;
    s.nFieldFlag = 0;
    s.nNum = 1;
    s.nDen = 50; // written with emulation prevention, which this reader undoes
    int nInserted = 0;
    const std::vector<uint8_t> seq = MpegTest::SvacSeqNal(s, &nInserted);
    // Proves that the header really holds inserted 03 bytes; without them the rate check below
    // would not exercise their removal.
    EXPECT_GT(nInserted, 0);
    SvacSequenceInfo info;
    ASSERT_EQ(0, parser.ParseSequenceHeader(seq.data(), static_cast<int>(seq.size()), &info));
    EXPECT_EQ(1920, info.nWidth);
    EXPECT_EQ(1088, info.nHeight); // this reader keeps the coded size
    EXPECT_EQ(50, info.nFrameRate);
    EXPECT_EQ(0, parser.GetFieldFlag());

    // nKind follows the picture type code, unlike in Parse: 2 and 5 give I, 0 and 3 give P, 1 and
    // 4 give B, and 6 gives -1 while the call still returns 0. nStructure is 3 for a frame, 1 for
    // a top field and 2 for a bottom field. For example, nField 2 writes the bits 1 1 and must
    // read back as 2.
    struct PicCase {
        int nType, nPicType, nField, nFirstMb;
        int nKind, nStructure;
    } pics[] = {
        {2, 2, 0, 0, 0, 3}, {1, 0, 0, 0, 1, 3}, {1, 1, 0, 7, 2, 3},  {1, 3, 1, 0, 1, 1},
        {1, 4, 2, 0, 2, 2}, {4, 5, 1, 0, 0, 1}, {1, 6, 0, 0, -1, 3},
    };
    for (const PicCase& c : pics) {
        SvacPic p;
        p.nType = c.nType;
        p.nPicType = c.nPicType;
        p.nField = c.nField;
        p.nFirstMb = c.nFirstMb;
        p.nFrameNum = 9;
        const std::vector<uint8_t> nal = MpegTest::SvacPicNal(p, 0);
        SvacPictureInfo pic;
        ASSERT_EQ(0, parser.ParsePictureHeader(nal.data(), static_cast<int>(nal.size()), &pic));
        EXPECT_EQ(c.nKind, pic.nKind) << c.nPicType;
        EXPECT_EQ(c.nStructure, pic.nPictureStructure) << c.nPicType;
        EXPECT_EQ(c.nFirstMb, pic.nFirstMb);
        EXPECT_EQ(9, pic.nFrameNum);
    }

    // A progressive sequence: no field bits in the picture headers.
    s.nFieldFlag = 1;
    const std::vector<uint8_t> progressive = MpegTest::SvacSeqNal(s);
    ASSERT_EQ(0, parser.ParseSequenceHeader(progressive.data(),
                                            static_cast<int>(progressive.size()), &info));
    EXPECT_EQ(1, parser.GetFieldFlag());
    SvacPic p;
    p.nType = 1;
    p.nPicType = 1;
    const std::vector<uint8_t> nal = MpegTest::SvacPicNal(p, 1);
    SvacPictureInfo pic;
    ASSERT_EQ(0, parser.ParsePictureHeader(nal.data(), static_cast<int>(nal.size()), &pic));
    EXPECT_EQ(2, pic.nKind);
    // A stale field flag of 0 would show here: the single 1 bit that codes nFirstMb 0 would be
    // taken as the field marker, and the structure would not be 3.
    EXPECT_EQ(3, pic.nPictureStructure);

    // Without timing the rate is 25.
    s.bTiming = false;
    const std::vector<uint8_t> noTiming = MpegTest::SvacSeqNal(s);
    ASSERT_EQ(
        0, parser.ParseSequenceHeader(noTiming.data(), static_cast<int>(noTiming.size()), &info));
    // The earlier headers put 50 in info, so 25 cannot be a leftover.
    EXPECT_EQ(25, info.nFrameRate);
}

// Types 5, 7 and 9 start a frame without being pictures, while 1, 2 and 4 are both. The last case
// sets the two highest and two lowest header bits around type 2, so only the four bits between
// them may decide the type.
TEST(SvacESParser, NalTypeTests)
{
    CSvacESParser parser;
    struct Case {
        uint8_t byHeader;
        bool bPicture, bFrameStart;
    } cases[] = {
        {0 << 2, false, false},  {1 << 2, true, true},          {4 << 2, true, true},
        {5 << 2, false, true},   {7 << 2, false, true},         {9 << 2, false, true},
        {10 << 2, false, false}, {0xC3 | (2 << 2), true, true},
    };
    for (const Case& c : cases) {
        // The leading FF makes the parser search for the start code instead of expecting it at
        // offset 0.
        const std::vector<uint8_t> data = {0xFF, 0, 0, 1, c.byHeader, 0x80};
        EXPECT_EQ(c.bPicture, parser.HasPicture(data.data(), static_cast<uint32_t>(data.size())))
            << int(c.byHeader);
        EXPECT_EQ(c.bFrameStart,
                  parser.IsFrameStart(data.data(), static_cast<uint32_t>(data.size())))
            << int(c.byHeader);
    }
    // A start code with no header byte after it has no type to read, so the answer must be false.
    const std::vector<uint8_t> bare = {0, 0, 1};
    EXPECT_FALSE(parser.HasPicture(bare.data(), 3));
    EXPECT_FALSE(parser.IsFrameStart(nullptr, 3));
    EXPECT_EQ(11, parser.GetEncodeType());
}

// Runs the readers over each possible cut length, then over damaged copies. Each cut is a vector
// of its own, so a memory checker can catch a read past its end.
TEST(SvacESParser, CutAndDamagedUnitsStayInsideTheData)
{
    SvacSeq s;
    s.nFieldFlag = 0;
    std::vector<uint8_t> whole = MpegTest::SvacSeqNal(s);
    const size_t nSeqLen = whole.size();
    SvacPic p;
    p.nField = 1;
    p.nBodyLen = 4;
    Append(whole, MpegTest::SvacPicNal(p, 0));
    for (size_t n = 1; n <= whole.size(); ++n) {
        std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(n));
        CSvacESParser parser;
        FrameInfo f = Zeroed();
        EXPECT_EQ(0, parser.Parse(cut.data(), static_cast<uint32_t>(cut.size()), &f));
        SvacSequenceInfo seq;
        // The length is capped at the sequence unit, so this reader does not see the picture bytes
        // once the cut reaches them.
        const int nSeq =
            parser.ParseSequenceHeader(cut.data(), static_cast<int>(std::min(n, nSeqLen)), &seq);
        // Seven bytes come before the coded fields: the start code, the NAL header and two fixed
        // bytes. Then come 3 bits, 9 bits for the width (22 - 1 = 21) and 9 for the height (18 - 1
        // = 17). At 8 bytes even the width code is incomplete.
        if (n < 9) { // cut before the height
            EXPECT_EQ(-1, nSeq) << n;
        }
        SvacPictureInfo pic;
        if (n > nSeqLen) {
            const int nPic = parser.ParsePictureHeader(cut.data() + nSeqLen,
                                                       static_cast<int>(n - nSeqLen), &pic);
            // The 16 bits are 1 + 8 for the first code and the frame number, 1 for the extra code
            // of NAL type 2, 2 for the field bits, 1 for nFirstMb and 3 for the picture type.
            if (n - nSeqLen < 7) { // start code, header byte, then 16 bits of fields
                EXPECT_EQ(-1, nPic) << n;
            }
        }
        parser.HasPicture(cut.data(), static_cast<uint32_t>(cut.size()));
    }
    for (uint32_t nSeed = 1; nSeed <= 64; ++nSeed) {
        // With a step of 2 one bit flips in bytes 1, 3, 5 and so on, and the seed decides which
        // bit, so a failing seed can be repeated. The length does not change, so nSeqLen still
        // divides the two units. No results are compared: the calls just have to finish within the
        // data.
        std::vector<uint8_t> damaged = MpegTest::FlipBits(whole, 2, nSeed);
        CSvacESParser parser;
        FrameInfo f = Zeroed();
        parser.Parse(damaged.data(), static_cast<uint32_t>(damaged.size()), &f);
        SvacSequenceInfo seq;
        parser.ParseSequenceHeader(damaged.data(), static_cast<int>(nSeqLen), &seq);
        SvacPictureInfo pic;
        parser.ParsePictureHeader(damaged.data() + nSeqLen,
                                  static_cast<int>(damaged.size() - nSeqLen), &pic);
    }
}

} // namespace
