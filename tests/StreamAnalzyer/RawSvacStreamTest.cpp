// CRawSvacStream over streams built from the SVAC header layouts (no tool
// writes SVAC): picture assembly, fields, damaged units, any cut of the
// input, the last picture at the end of data, and damaged copies.
#include <gtest/gtest.h>

#include <random>

#include "ESParse/MpegTestSupport.h"
#include "StreamAnalzyer/RawSvacStream.h"

using namespace Kavro::StreamParser;
using MpegTest::Append;
using MpegTest::Feed;
using MpegTest::Frame;
using MpegTest::SvacPic;
using MpegTest::SvacPicNal;
using MpegTest::SvacSeq;
using MpegTest::SvacSeqNal;

namespace {

// nKind is the value the tests later expect in nFrameSubType: 0 for I, 1 for P, 2 for B. Two
// header values are derived from it. Kind 0 gives nType 2 and nPicType 2, while P and B share
// nType 1 and differ only in nPicType, 0 against 1.
SvacPic Pic(int nKind, int nFirstMb = 0, int nField = 0)
{
    SvacPic p;
    p.nType = nKind == 0 ? 2 : 1;
    p.nPicType = nKind == 0 ? 2 : nKind == 1 ? 0 : 1;
    p.nFirstMb = nFirstMb;
    p.nField = nField;
    return p;
}

// A non-picture NAL unit (type 6).
std::vector<uint8_t> OtherNal()
{
    // The unit type sits above the two low bits of the header byte, so type 6 is written as 0x18.
    return MpegTest::Nal({6 << 2, 0x11, 0x22, 0x80});
}

// The offsets are noted while the stream is built, so a test compares the parser with the layout
// itself and not with a second parser.
struct Built {
    std::vector<uint8_t> data;
    std::vector<size_t> frameStarts; // expected frame offsets
};

// SEQ, other, I (two slices), P, B, P, SEQ (other size and rate), I, P.
Built MainStream()
{
    Built b;
    // The two zeros stand directly before the first unit, yet the first frame is expected at
    // offset 3: they must not be counted as part of it.
    b.data = {0x77, 0x00, 0x00}; // junk before the first start code
    SvacSeq cif;
    b.frameStarts.push_back(b.data.size());
    Append(b.data, SvacSeqNal(cif));
    Append(b.data, OtherNal());
    Append(b.data, SvacPicNal(Pic(0), 1));
    // A first macroblock of 40 instead of 0 makes this a further slice of the same picture, so no
    // new frame start is recorded.
    Append(b.data, SvacPicNal(Pic(0, 40), 1));
    for (int nKind : {1, 2, 1}) {
        b.frameStarts.push_back(b.data.size());
        Append(b.data, SvacPicNal(Pic(nKind), 1));
    }
    SvacSeq d1;
    d1.nWidth = 704;
    d1.nHeight = 576;
    d1.nNum = 1;
    d1.nDen = 30;
    // The start is taken before the sequence header is appended, because that header belongs to
    // the picture that follows it and not to the one before.
    b.frameStarts.push_back(b.data.size());
    Append(b.data, SvacSeqNal(d1));
    Append(b.data, SvacPicNal(Pic(0), 1));
    b.frameStarts.push_back(b.data.size());
    Append(b.data, SvacPicNal(Pic(1), 1));
    return b;
}

TEST(RawSvacStream, PicturesWithTheirHeaders)
{
    const Built b = MainStream();
    CRawSvacStream parser;
    const std::vector<Frame> frames = Feed(parser, b.data, b.data.size());
    ASSERT_EQ(6u, frames.size());
    const int kinds[] = {0, 1, 2, 1, 0, 1};
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const FrameInfo& f = frames[i].info;
        EXPECT_EQ(kinds[i], f.nFrameSubType);
        EXPECT_EQ(b.frameStarts[i], frames[i].nOffset);
        // Frames must lie end to end. Each reaches to the start of the next and the last one to
        // the end of the data, so units that are no picture are counted in the frame around them.
        const size_t nEnd = i + 1 < frames.size() ? b.frameStarts[i + 1] : b.data.size();
        EXPECT_EQ(nEnd - b.frameStarts[i], frames[i].bytes.size());
        EXPECT_EQ(frames[i].bytes, frames[i].body);
        EXPECT_EQ(FRAME_TYPE_VIDEO, f.nFrameType);
        EXPECT_EQ(ENCODE_VIDEO_SVAC, f.nEncodeType);
        EXPECT_EQ(STREAM_TYPE_RAW_SVAC, f.nStreamType);
        EXPECT_EQ(2, f.nDeinterlace);
        EXPECT_EQ(0, f.nParseState);
        EXPECT_EQ(static_cast<int>(i) + 1, f.nSequence);
        EXPECT_EQ(i < 4 ? 352 : 704, f.nWidth);
        EXPECT_EQ(i < 4 ? 288 : 576, f.nHeight);
        // The rate is nDen over nNum: the second sequence header has 30 and 1, which gives 30.
        EXPECT_EQ(i < 4 ? 25 : 30, f.nFrameRate);
    }

    // Without the end of data the last unit is not closed: the last two
    // pictures stay pending.
    CRawSvacStream open;
    EXPECT_EQ(4u, Feed(open, b.data, b.data.size(), false).size());
}

TEST(RawSvacStream, SameFramesWhateverThePieces)
{
    Built b = MainStream();
    // The trailing 0, 0, 1 is followed at once by the next unit's own start code, so it has no
    // header byte of its own. None of these bytes may add a picture: the six of MainStream and the
    // B below make seven.
    Append(b.data, {0, 0, 0, 0, 0, 1, 0x18, 0, 0, 1}); // extra zeros, a unit, a code without header
    Append(b.data, SvacPicNal(Pic(2), 1));
    CRawSvacStream whole;
    const std::vector<Frame> expected = Feed(whole, b.data, b.data.size());
    ASSERT_EQ(7u, expected.size());
    // Small pieces put the cuts inside start codes and headers; with pieces of one byte there is a
    // cut at every position.
    for (size_t nPiece = 1; nPiece <= 24; ++nPiece) {
        SCOPED_TRACE(nPiece);
        CRawSvacStream parser;
        MpegTest::ExpectSameFrames(expected, Feed(parser, b.data, nPiece));
    }
    // Irregular pieces, fed by hand.
    std::mt19937 rng(5);
    // The generator is seeded once outside the loop, so each round goes on with other cuts while a
    // rerun repeats them all. Pieces are 1 to 40 bytes, the last one clipped to what is left.
    for (int round = 0; round < 10; ++round) {
        CRawSvacStream parser;
        CLogicData logic;
        logic.Init();
        MpegTest::Collector sink(&logic);
        std::vector<uint8_t> copy(b.data);
        for (size_t nPos = 0; nPos < copy.size();) {
            const size_t n = std::min<size_t>(1 + rng() % 40, copy.size() - nPos);
            logic.SetData(copy.data() + nPos, static_cast<int>(n));
            parser.ParseData(&logic, &sink);
            nPos += n;
        }
        parser.Flush(&logic, &sink);
        MpegTest::ExpectSameFrames(expected, sink.frames);
    }
}

TEST(RawSvacStream, FieldPairs)
{
    SvacSeq interlaced;
    // The picture units below pass 0 as their last argument to agree with this flag; the streams
    // with the default sequence pass 1.
    interlaced.nFieldFlag = 0;
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> fields; // kind, field (1 top, 2 bottom, 0 frame)
        std::vector<int> states;
        std::vector<int> kinds;
    } cases[] = {
        {"top bottom top bottom", {{0, 1}, {1, 2}, {1, 1}, {1, 2}}, {0, 0}, {0, 1}},
        {"top top", {{0, 1}, {1, 1}}, {11, 11}, {0, 1}},
        {"bottom top bottom", {{0, 2}, {1, 1}, {1, 2}}, {11, 0}, {0, 1}},
        {"top then frame", {{0, 1}, {1, 0}, {2, 0}}, {0, 0}, {0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> data = SvacSeqNal(interlaced);
        for (auto& fld : c.fields)
            Append(data, SvacPicNal(Pic(fld.first, 0, fld.second), 0));
        CRawSvacStream parser;
        const std::vector<Frame> frames = Feed(parser, data, 7);
        ASSERT_EQ(c.states.size(), frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(c.states[i], frames[i].info.nParseState) << i;
            EXPECT_EQ(c.kinds[i], frames[i].info.nFrameSubType) << i;
        }
    }
}

TEST(RawSvacStream, DamagedHeadersMarkTheirFrame)
{
    SvacSeq s;
    std::vector<uint8_t> data = SvacSeqNal(s);
    Append(data, SvacPicNal(Pic(0), 1));
    const size_t nSecond = data.size();
    // These five bytes are a start code and a header byte with nothing behind it, which is why the
    // first frame is expected to end at nSecond + 5.
    Append(data, {0, 0, 0, 1, 1 << 2}); // a P slice that ends in its header
    Append(data, SvacPicNal(Pic(1), 1));
    const size_t nThird = data.size();
    Append(data, {0, 0, 0, 1, 7 << 2, 0x20}); // a sequence header cut short
    Append(data, SvacPicNal(Pic(0), 1));
    CRawSvacStream parser;
    const std::vector<Frame> frames = Feed(parser, data, 1000);
    ASSERT_EQ(3u, frames.size());
    // The unreadable slice stays in the picture before it, which is marked.
    EXPECT_EQ(0u, frames[0].nOffset);
    EXPECT_EQ(nSecond + 5, frames[0].bytes.size());
    EXPECT_EQ(11, frames[0].info.nParseState);
    EXPECT_EQ(0, frames[0].info.nFrameSubType);
    EXPECT_EQ(nSecond + 5, frames[1].nOffset);
    EXPECT_EQ(0, frames[1].info.nParseState);
    EXPECT_EQ(1, frames[1].info.nFrameSubType);
    // The frame holding the unreadable sequence header is marked; the old
    // sequence values stay.
    EXPECT_EQ(nThird, frames[2].nOffset);
    // The damaged header still opens the frame at its own offset, and the mark falls on this frame
    // and not on the P picture before it.
    EXPECT_EQ(11, frames[2].info.nParseState);
    EXPECT_EQ(352, frames[2].info.nWidth);
}

TEST(RawSvacStream, RefilledBufferIsScannedAfresh)
{
    // A picture pending from offset 0, then the buffer is emptied and
    // another stream begins at offset 0 again: it is parsed as on its own,
    // numbering aside.
    std::vector<uint8_t> first = SvacSeqNal(SvacSeq());
    Append(first, SvacPicNal(Pic(0), 1));
    const std::vector<uint8_t> p = SvacPicNal(Pic(1), 1);
    first.insert(first.end(), p.begin(), p.begin() + 9);
    SvacSeq small;
    small.nWidth = 176;
    small.nHeight = 144;
    std::vector<uint8_t> second = SvacSeqNal(small);
    for (int nKind : {0, 2, 1})
        Append(second, SvacPicNal(Pic(nKind), 1));

    CRawSvacStream parser;
    CLogicData logic;
    logic.Init();
    MpegTest::Collector sink(&logic);
    logic.SetData(first.data(), static_cast<int>(first.size()));
    parser.ParseData(&logic, &sink);
    ASSERT_TRUE(sink.frames.empty());
    // Only the buffer is reset. The parser object is kept and must notice by itself that its
    // pending picture is gone.
    logic.Reset();
    logic.SetData(second.data(), static_cast<int>(second.size()));
    parser.ParseData(&logic, &sink);
    parser.Flush(&logic, &sink);

    CRawSvacStream alone;
    const std::vector<Frame> expected = Feed(alone, second, second.size());
    ASSERT_EQ(expected.size(), sink.frames.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].bytes, sink.frames[i].bytes);
        EXPECT_EQ(expected[i].nOffset, sink.frames[i].nOffset);
        EXPECT_EQ(expected[i].info.nFrameSubType, sink.frames[i].info.nFrameSubType);
        EXPECT_EQ(176, sink.frames[i].info.nWidth);
        // The abandoned picture was never delivered and so used up no number; counting begins at
        // 1.
        EXPECT_EQ(static_cast<int>(i) + 1, sink.frames[i].info.nSequence);
    }
}

TEST(RawSvacStream, InterfaceOperations)
{
    CRawSvacStream parser;
    CLogicData logic;
    logic.Init();
    MpegTest::Collector sink(&logic);
    EXPECT_EQ(STREAM_TYPE_RAW_SVAC, parser.GetStreamType());
    EXPECT_EQ(PARSER_ERR_PARAM, parser.ParseData(nullptr, &sink));
    EXPECT_EQ(PARSER_ERR_PARAM, parser.Flush(&logic, nullptr));
    EXPECT_TRUE(parser.IsStartCode(1));
    EXPECT_FALSE(parser.IsStartCode(0x100));
    EXPECT_TRUE(parser.IsSyncCode(1));
    EXPECT_FALSE(parser.IsSyncCode(0x1B3));
    EXPECT_EQ(0, parser.Flush(&logic, &sink));
    EXPECT_TRUE(sink.frames.empty());

    std::vector<uint8_t> bytes = {0x55, 0, 0, 1, 0x1C, 0x42, 0, 0x01};
    logic.SetData(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_EQ(0x1C, parser.FindNalHeader(&logic, 0));
    // No start code follows offset 5, and the expected result equals the last byte of the buffer.
    // An offset beyond the data gives 0.
    EXPECT_EQ(0x01, parser.FindNalHeader(&logic, 5));
    EXPECT_EQ(0x00, parser.FindNalHeader(&logic, 100));
    EXPECT_EQ(0, parser.FindNalHeader(nullptr, 0));

    // Data without any start code delivers nothing and keeps little.
    std::vector<uint8_t> junk(5000, 0x33);
    CRawSvacStream other;
    EXPECT_TRUE(Feed(other, junk, 1000).empty());
}

TEST(RawSvacStream, EndlessUnitIsGivenUp)
{
    const Built b = MainStream();
    std::vector<uint8_t> data = {0, 0, 0, 1, 5 << 2};
    // The filler contains no zero byte, so no start code can end the unit, and it runs 2 MiB past
    // the limit to force the parser to drop it.
    data.resize(CRawSvacStream::kMaxPendingBytes + 2 * 1024 * 1024, 0x5A);
    Append(data, b.data);

    CRawSvacStream parser;
    const size_t nPiece = 1024 * 1024;
    int nMaxBuffered = 0;
    const std::vector<Frame> frames = MpegTest::FeedLarge(parser, data, nPiece, &nMaxBuffered);
    // Two pieces of slack are allowed above the limit, since data arrives a whole piece at a time.
    EXPECT_LE(nMaxBuffered, CRawSvacStream::kMaxPendingBytes + 2 * static_cast<int>(nPiece));
    ASSERT_EQ(6u, frames.size());
    // The difference of the sizes is where the good stream begins; its own first frame lies 3
    // bytes further on, after the junk. Offsets must therefore still count the bytes that were
    // dropped.
    EXPECT_EQ(data.size() - b.data.size() + b.frameStarts[0], frames[0].nOffset);
}

TEST(RawSvacStream, DamagedCopiesParseSafely)
{
    SvacSeq interlaced;
    interlaced.nFieldFlag = 0;
    Built b = MainStream();
    Append(b.data, SvacSeqNal(interlaced));
    // The six units alternate top and bottom fields and run through the kinds twice. The fifth
    // starts at macroblock 3, so the undamaged input already holds a field whose beginning is
    // absent.
    for (int i = 0; i < 6; ++i)
        Append(b.data, SvacPicNal(Pic(i % 3, i == 4 ? 3 : 0, 1 + i % 2), 0));
    const std::vector<uint8_t>& file = b.data;
    // Every third length is tried as a truncated file, so the end of data falls inside headers as
    // well as between units.
    for (size_t nCut = 1; nCut < file.size(); nCut += 3) {
        std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<long>(nCut));
        CRawSvacStream parser;
        MpegTest::ExpectFramesInsideData(Feed(parser, cut, 64), cut);
    }
    for (uint32_t nSeed = 1; nSeed <= 48; ++nSeed) {
        // The second argument runs from 3 to 9 with the seed: seed 1 gives 4, seed 7 gives 3. Odd
        // seeds are fed in pieces of 1000 and even ones in pieces of 13. No frame count is
        // expected, as a changed bit may add or remove pictures.
        const std::vector<uint8_t> damaged = MpegTest::FlipBits(file, 3 + nSeed % 7, nSeed);
        CRawSvacStream parser;
        MpegTest::ExpectFramesInsideData(Feed(parser, damaged, nSeed % 2 ? 1000 : 13), damaged);
    }
}

} // namespace
