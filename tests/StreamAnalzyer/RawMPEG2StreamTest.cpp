// CRawMPEG2Stream: files made by ffmpeg cut into the same frames as ffprobe
// finds, in any piece size; the last frame at the end of data; small built
// streams for the waiting rule and refused headers; damaged copies.
#include <gtest/gtest.h>

#include "ESParse/MpegTestSupport.h"
#include "StreamAnalzyer/RawMPEG2Stream.h"

using namespace Kavro::StreamParser;
using MpegTest::Append;
using MpegTest::BitWriter;
using MpegTest::Feed;
using MpegTest::Frame;

namespace {

// Drives CRawMPEG2Stream with byte pieces and checks the frames that come out. Input is either a
// clip that MakeClip has ffmpeg encode from a Clip, or pictures that BuiltFrame writes bit by bit,
// so that their codes and lengths are known. Feed runs the parser over the bytes and ends with a
// flush unless told otherwise; the flush delivers pictures still held back. Tests that handle
// CLogicData themselves go through Init, SetData, ParseData and Flush in that order.
struct Clip {
    const char* name;
    const char* size;
    const char* rate;
    const char* frames;
    const char* bframes;
    const char* gop;
};

// The name becomes part of the file name (m2_tiny gives esmpeg_m2_tiny.m2v), so clips with
// different settings need different names. Callers treat an empty path as failure and stop there.
std::string MakeClip(const Clip& c)
{
    return KavroTest::makeMedia(std::string("esmpeg_") + c.name + ".m2v",
                                {"-f", "lavfi", "-i",
                                 std::string("testsrc=size=") + c.size + ":rate=" + c.rate,
                                 "-frames:v", c.frames, "-c:v", "mpeg2video", "-bf", c.bframes,
                                 "-g", c.gop, "-f", "mpeg2video"});
}

const Clip kTiny = {"m2_tiny", "64x48", "25", "7", "2", "3"};

class RawMPEG2StreamClip : public testing::TestWithParam<Clip> {};

TEST_P(RawMPEG2StreamClip, FramesMatchFfprobe)
{
    const std::string path = MakeClip(GetParam());
    ASSERT_FALSE(path.empty());
    std::vector<Frame> frames;
    MpegTest::ExpectClipFrames<CRawMPEG2Stream>(path, ENCODE_VIDEO_MPEG2, STREAM_TYPE_RAW_MPEG2,
                                                &frames);
    // Picture structure 3 is a whole frame picture; 1 and 2 would be single fields.
    for (const Frame& f : frames)
        EXPECT_EQ(3, f.info.nPictureStructure);
}

// B pictures in decode order; 30000/1001 reported as 30.
INSTANTIATE_TEST_SUITE_P(Clips, RawMPEG2StreamClip,
                         testing::Values(Clip{"m2_cif", "352x288", "25", "12", "2", "6"},
                                         Clip{"m2_ntsc", "176x144", "30000/1001", "9", "1", "4"},
                                         kTiny),
                         [](const testing::TestParamInfo<Clip>& info) {
                             // gtest builds the test name from this, so it must be unique and free
                             // of characters such as the slash in 30000/1001.
                             return std::string(info.param.name);
                         });

TEST(RawMPEG2Stream, SameFramesInOneBytePieces)
{
    const std::string path = MakeClip(kTiny);
    ASSERT_FALSE(path.empty());
    // A start code is four bytes long, so with pieces of 1 or 3 bytes it never arrives whole and
    // must be recognised across calls.
    MpegTest::ExpectSameFramesInPieces<CRawMPEG2Stream>(KavroTest::readFile(path), {1, 3, 97});
}

// A small hand-made picture: sequence header (rate code given), picture
// header of the kind, picture coding extension, one slice of nSliceLen bytes.
std::vector<uint8_t> BuiltFrame(int nRateCode, int nCodingType, int nSliceLen,
                                bool bSequence = true)
{
    BitWriter w;
    if (bSequence) {
        w.u(32, 0x1B3).u(12, 320).u(12, 240).u(4, 1).u(4, static_cast<uint64_t>(nRateCode));
        // The last three zero bits include both matrix flags, so no quantiser tables follow. The
        // header is then 96 bits and the extension below 80; both end on a byte boundary and the
        // next start code needs no padding.
        w.u(18, 1000).u(1, 1).u(10, 20).u(3, 0);
        w.u(32, 0x1B5).u(4, 1).u(8, 0x48).u(1, 1).u(2, 1).u(4, 0).u(12, 0).u(1, 1).u(8, 0).u(8, 0);
    }
    w.u(32, 0x100).u(10, 0).u(3, static_cast<uint64_t>(nCodingType)).u(16, 0xFFFF);
    // A P picture header carries four more bits: full_pel 0 and forward_f_code 7, the fixed values
    // in MPEG-2. A B picture would need four further bits, so this builder suits coding types 1
    // and 2 only.
    if (nCodingType == 2)
        w.u(4, 7);
    w.trailing();
    const int f = nCodingType == 1 ? 15 : 1;
    w.u(32, 0x1B5)
        .u(4, 8)
        .u(4, static_cast<uint64_t>(f))
        .u(4, static_cast<uint64_t>(f))
        .u(4, 15)
        .u(4, 15);
    w.u(2, 0).u(2, 3).u(8, 0x80).u(6, 0);
    w.trailing();
    w.u(32, 0x101);
    // The filler has no zero byte, so it cannot imitate a start code and cut the slice short.
    for (int i = 0; i < nSliceLen; ++i)
        w.u(8, 0x5A);
    return w.Bytes();
}

TEST(RawMPEG2Stream, WaitsForHundredBytesUntilTheEnd)
{
    // Two short pictures: the first one's end code is buffered, but fewer
    // than 100 bytes follow its start.
    std::vector<uint8_t> data = BuiltFrame(3, 1, 10);
    const size_t nFirst = data.size();
    Append(data, BuiltFrame(3, 2, 10, false));
    // Guards the premise: if the headers grew past this limit, the empty result below would no
    // longer test the waiting rule.
    ASSERT_LT(data.size(), 100u);
    CRawMPEG2Stream parser;
    EXPECT_TRUE(Feed(parser, data, data.size(), false).empty());

    CRawMPEG2Stream flushed;
    const std::vector<Frame> frames = Feed(flushed, data, data.size());
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(nFirst, frames[0].bytes.size());
    EXPECT_EQ(0, frames[0].info.nFrameSubType);
    EXPECT_EQ(320, frames[0].info.nWidth);
    EXPECT_EQ(25, frames[0].info.nFrameRate);
    EXPECT_EQ(data.size() - nFirst, frames[1].bytes.size());
    EXPECT_EQ(1, frames[1].info.nFrameSubType);
    // The second picture was built without a sequence header, so its width must be carried over
    // from the first.
    EXPECT_EQ(320, frames[1].info.nWidth);

    // A sequence header alone at the end holds no picture: nothing more.
    std::vector<uint8_t> trailing = data;
    // The bytes 14 00 F0 hold width 0x140 = 320 and height 0x0F0 = 240, and 13 holds aspect 1 and
    // rate code 3; the header stops before its bit rate.
    Append(trailing, {0, 0, 1, 0xB3, 0x14, 0x00, 0xF0, 0x13});
    CRawMPEG2Stream withHeader;
    EXPECT_EQ(2u, Feed(withHeader, trailing, 5).size());
}

TEST(RawMPEG2Stream, RefusedHeaderMarksTheFrame)
{
    // The standard defines rate codes 1 to 8 only. The second frame has its own valid sequence
    // header, so the refusal must not stick to it.
    std::vector<uint8_t> data = BuiltFrame(13, 1, 120); // frame_rate_code 13
    Append(data, BuiltFrame(3, 1, 120));
    CRawMPEG2Stream parser;
    const std::vector<Frame> frames = Feed(parser, data, 1000);
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(PARSE_STATE_MPEG2_REFUSED, frames[0].info.nParseState);
    EXPECT_EQ(0, frames[1].info.nParseState);
    EXPECT_EQ(25, frames[1].info.nFrameRate);
    EXPECT_EQ(240, frames[1].info.nHeight);
}

TEST(RawMPEG2Stream, InterfaceOperations)
{
    CRawMPEG2Stream parser;
    EXPECT_EQ(STREAM_TYPE_RAW_MPEG2, parser.GetStreamType());
    for (uint32_t nCode : {0x100u, 0x1B3u, 0x1B8u}) {
        EXPECT_TRUE(parser.IsStartCode(nCode));
        EXPECT_TRUE(parser.IsSyncCode(nCode));
    }
    // Slice, extension, sequence end and user data codes do not begin a frame. 0x1B00 has the same
    // low byte as 0x100, so a test of that byte alone would wrongly accept it.
    for (uint32_t nCode : {0x101u, 0x1B5u, 0x1B7u, 0x1B2u, 0x1B00u}) {
        EXPECT_FALSE(parser.IsStartCode(nCode));
        EXPECT_FALSE(parser.IsSyncCode(nCode));
    }
    CLogicData logic;
    logic.Init();
    MpegTest::Collector sink(&logic);
    EXPECT_EQ(PARSER_ERR_PARAM, parser.ParseData(nullptr, &sink));
    EXPECT_EQ(PARSER_ERR_PARAM, parser.Flush(&logic, nullptr));
    EXPECT_EQ(0, parser.Flush(&logic, &sink)); // nothing buffered
    EXPECT_TRUE(sink.frames.empty());
}

TEST(RawMPEG2Stream, RefilledBufferIsScannedAfresh)
{
    // A frame that waits (no picture code in its first 200 bytes), then the
    // buffer is emptied and a new stream begins at offset 0 again.
    const std::string path = MakeClip(kTiny);
    ASSERT_FALSE(path.empty());
    std::vector<uint8_t> clip = KavroTest::readFile(path);
    std::vector<uint8_t> waiting = {0, 0, 1, 0xB3};
    // 200 bytes in total, well over the 100-byte minimum, so it is the missing picture code that
    // holds the frame back.
    waiting.resize(200, 0x5A);

    CRawMPEG2Stream parser;
    CLogicData logic;
    logic.Init();
    MpegTest::Collector sink(&logic);
    logic.SetData(waiting.data(), static_cast<int>(waiting.size()));
    parser.ParseData(&logic, &sink);
    // The parser object lives on while its buffer is emptied. A scan position kept from the 200
    // old bytes would skip the start codes at the front of the clip.
    logic.Reset();
    logic.SetData(clip.data(), static_cast<int>(clip.size()));
    parser.ParseData(&logic, &sink);
    parser.Flush(&logic, &sink);

    CRawMPEG2Stream alone;
    // The sink gathered frames from both rounds, so anything delivered from the waiting bytes
    // would show up here as a difference.
    MpegTest::ExpectSameFrames(Feed(alone, clip, clip.size()), sink.frames);
}

TEST(RawMPEG2Stream, EndlessFrameIsGivenUp)
{
    // A sequence header followed by more than a frame may hold without any
    // frame code, then a real stream: memory stays bounded and the real
    // frames come through.
    const std::string path = MakeClip(kTiny);
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> clip = KavroTest::readFile(path);
    std::vector<uint8_t> data = {0, 0, 1, 0xB3};
    // Two megabytes beyond the limit, so the limit is passed before the first byte of the clip
    // arrives.
    data.resize(CRawMPEG2Stream::kMaxPendingBytes + 2 * 1024 * 1024, 0x5A);
    Append(data, clip);

    CRawMPEG2Stream parser;
    const size_t nPiece = 1024 * 1024;
    int nMaxBuffered = 0;
    const std::vector<Frame> frames = MpegTest::FeedLarge(parser, data, nPiece, &nMaxBuffered);
    // The allowance of two pieces leaves room for data that is appended before the parser can drop
    // any.
    EXPECT_LE(nMaxBuffered, CRawMPEG2Stream::kMaxPendingBytes + 2 * static_cast<int>(nPiece));
    CRawMPEG2Stream alone;
    const std::vector<Frame> expected = Feed(alone, clip, clip.size());
    ASSERT_EQ(expected.size(), frames.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].bytes, frames[i].bytes);
        // Offsets count from the start of the whole stream, dropped bytes included: a frame at 0
        // in the clip alone is expected at data.size() - clip.size().
        EXPECT_EQ(expected[i].nOffset + data.size() - clip.size(), frames[i].nOffset);
    }
}

TEST(RawMPEG2Stream, DamagedCopiesParseSafely)
{
    const std::string path = MakeClip(kTiny);
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> file = KavroTest::readFile(path);
    // Gives about 23 cut points: a 2300-byte file is cut at 7, 107 and so on up to 2207. The file
    // must hold at least 23 bytes, or the step is 0 and the loop does not end.
    for (size_t nCut = 7; nCut < file.size(); nCut += file.size() / 23) {
        std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<long>(nCut));
        CRawMPEG2Stream parser;
        MpegTest::ExpectFramesInsideData(Feed(parser, cut, 1000), cut);
    }
    for (uint32_t nSeed = 1; nSeed <= 24; ++nSeed) {
        // The second argument rises from 8 to 77 over the seeds; odd seeds are fed in 1000-byte
        // pieces, even ones in 61-byte pieces.
        const std::vector<uint8_t> damaged = MpegTest::FlipBits(file, 5 + nSeed * 3, nSeed);
        CRawMPEG2Stream parser;
        MpegTest::ExpectFramesInsideData(Feed(parser, damaged, nSeed % 2 ? 1000 : 61), damaged);
    }
}

} // namespace
