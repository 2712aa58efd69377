// The Hik private stream parser: groups of audio and video blocks behind an
// optional file or media header, fed whole and in pieces.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "VendorFixture.h"
#include "vendor/HikPrivateStream.h"

using namespace Kavro::StreamParser;
using namespace KavroTest;
using namespace KavroTest::Vendor;

namespace {

// Feeds built groups to CHikPrivateStream and checks the type, size, time, codec, sequence and
// payload of the frames that come out. ParseHik makes a new parser per call, so runs with
// different piece sizes start alike and must give the same frames; without the flush it shows
// which frames wait for the end of the data. Further tests vary the header in front of a group,
// put junk before the groups, or call ParseOneFrame several times on one parser, where a block
// alone depends on the group read before it.
std::vector<ParsedFrame> ParseHik(const Bytes& bytes, int nPiece, bool bFlush = true)
{
    CHikPrivateStream parser;
    return ParseInPieces(&parser, bytes, nPiece, bFlush);
}

Bytes Filled(size_t n, uint8_t b)
{
    // The parentheses matter: in braces the two values would be taken as a list of bytes.
    return Bytes(n, b);
}

} // namespace

TEST(HikPrivateStreamTest, FiveGroupsGiveTheirFramesWhateverThePieces)
{
    const std::vector<AccessUnit> video = SourceVideo(5);
    const std::vector<Bytes> audio = SourceAudio(5);
    // The totals below rest on this count: five groups with one picture and one audio block each
    // make 10 frames.
    ASSERT_EQ(5u, video.size());
    const HikStream stream = BuildHikPrivate(video, audio, true);

    const std::vector<ParsedFrame> whole =
        ParseHik(stream.bytes, static_cast<int>(stream.bytes.size()));
    ASSERT_EQ(10u, whole.size());
    int nVideo = 0;
    int nAudio = 0;
    for (const ParsedFrame& f : whole) {
        SCOPED_TRACE(nVideo + nAudio);
        EXPECT_EQ(STREAM_TYPE_HIK_PRIVATE, f.info.nStreamType);
        EXPECT_EQ(320, f.info.nWidth);
        EXPECT_EQ(240, f.info.nHeight);
        EXPECT_EQ(25, f.info.nFrameRate);
        EXPECT_EQ(PARSE_STATE_OK, f.info.nParseState);
        // The index counts within the frame's own kind, and the expected second, sequence and
        // source data hang on it. The third picture has i = 2, so second 32 and sequence 3.
        const int i = f.info.nFrameType == FRAME_TYPE_VIDEO ? nVideo : nAudio;
        EXPECT_EQ(2021, f.info.stDateTime.nYear);
        EXPECT_EQ(6, f.info.stDateTime.nMonth);
        EXPECT_EQ(15, f.info.stDateTime.nDay);
        EXPECT_EQ(10, f.info.stDateTime.nHour);
        EXPECT_EQ(20, f.info.stDateTime.nMinute);
        EXPECT_EQ(30 + i, f.info.stDateTime.nSecond);
        EXPECT_EQ(i + 1, f.info.nSequence) << "video and audio count separately from 1";
        if (f.info.nFrameType == FRAME_TYPE_VIDEO) {
            EXPECT_EQ(video[i].bKey ? FRAME_SUBTYPE_I : FRAME_SUBTYPE_P, f.info.nFrameSubType);
            EXPECT_EQ(ENCODE_VIDEO_MAKER129, f.info.nEncodeType);
            EXPECT_EQ(i % 2 == 0 ? 0 : 2, f.info.nDeinterlace) << "flag 0x20 gives scan mode 0";
            EXPECT_EQ(video[i].bytes, f.body) << "a picture with a start code starts 20 bytes in";
            // The whole frame takes in the 20-byte block header that the body leaves out.
            EXPECT_EQ(video[i].bytes.size() + 20, f.whole.size());
            ++nVideo;
        } else {
            ASSERT_EQ(FRAME_TYPE_AUDIO, f.info.nFrameType);
            EXPECT_EQ(ENCODE_AUDIO_G711A, f.info.nEncodeType);
            EXPECT_EQ(1, f.info.nChannels);
            EXPECT_EQ(16, f.info.nBitsPerSample);
            EXPECT_EQ(8000, f.info.nSampleRate);
            EXPECT_EQ(audio[i], f.body);
            ++nAudio;
        }
    }
    EXPECT_EQ(5, nVideo);
    EXPECT_EQ(5, nAudio);

    // Pieces of 1 byte end a call at each position in the stream, and 13 divides neither the
    // 48-byte group header nor the 20-byte block header. The fields were checked on the whole run,
    // so these runs are compared with it.
    for (int nPiece : {1, 13, 4096}) {
        SCOPED_TRACE(nPiece);
        const std::vector<ParsedFrame> pieces = ParseHik(stream.bytes, nPiece);
        ASSERT_EQ(whole.size(), pieces.size());
        for (size_t k = 0; k < whole.size(); ++k) {
            EXPECT_EQ(whole[k].whole, pieces[k].whole);
            EXPECT_EQ(whole[k].body, pieces[k].body);
            EXPECT_EQ(whole[k].info.nSequence, pieces[k].info.nSequence);
            EXPECT_EQ(whole[k].info.nFrameType, pieces[k].info.nFrameType);
        }
    }

    // The last group needs 28 bytes behind its last block, which only the
    // flush at the end of the data does without.
    EXPECT_EQ(8u, ParseHik(stream.bytes, 4096, false).size());
}

TEST(HikPrivateStreamTest, HeadersAndBlockKinds)
{
    // With no 00 00 01 in these eight bytes, the parser finds no place to cut the block header
    // off, and the body is 20 + 8 = 28 bytes long.
    const Bytes picture = {0x65, 0x88, 1, 2, 3, 4, 5, 6}; // no start code
    // Month, day, hour and minute stand at their highest values; the checks below compare the year
    // and the second at the two ends of the packed field.
    const uint32_t nTime = HikPackedTime(2030, 12, 31, 23, 59, 58);

    struct Case {
        const char* name;
        Bytes header;
        uint32_t nResolution;
        std::vector<HikBlock> blocks;
        int nCount; // blocks the group header announces
        size_t nFrames;
        int nWidth, nHeight, nVideoEncode, nAudioEncode, nBitRate;
    };
    HikFileHeaderFields ntsc;
    ntsc.wStandard = 0x1002;
    HikFileHeaderFields g722;
    g722.wAudioCodec = 0x1011;
    // A codec column is compared just for frames of its kind, so a 0 in a row without such a frame
    // has no effect. In the row without a file header the audio codec 0 is a real expectation: no
    // header names one. The size there is 0, so the picture limit is 0 bytes and the 8-byte
    // picture is refused, which leaves three audio frames.
    const Case cases[] = {
        {"resolution code with a 525-line file header",
         HikFileHeader(ntsc),
         0x1003,
         {{0x1003, 0, picture}, {0x1001, 0, Filled(10, 0xD5)}},
         2,
         2,
         704,
         480,
         ENCODE_VIDEO_MAKER129,
         ENCODE_AUDIO_G711A,
         0},
        // The picture's header fails, so the group's third block is the
        // audio block behind the two announced ones.
        {"resolution code without file header: size 0, pictures fail",
         Bytes(),
         0x1003,
         {{0x1001, 0, Filled(10, 0xD5)},
          {0x1003, 0, picture},
          {0x1001, 0, Filled(10, 0xD5)},
          {0x1001, 0, Filled(10, 0xD5)}},
         3,
         3,
         0,
         0,
         ENCODE_VIDEO_MAKER129,
         0,
         0},
        {"other blocks are passed over",
         Bytes(),
         320 | (240u << 16),
         {{0x2001, 0, Filled(30, 1)}, {0x1004, 0, picture}, {0x3003, 0, Bytes()}},
         3,
         1,
         320,
         240,
         ENCODE_VIDEO_MAKER129,
         0,
         0},
        {"media header names the codecs and the bit rate",
         HikMediaHeader(1, 2, 0x1011, 2, 8, 16000, 48000),
         320 | (240u << 16),
         {{0x1003, 0, picture}, {0x1002, 0, Filled(10, 0xD5)}},
         2,
         2,
         320,
         240,
         ENCODE_VIDEO_MPEG2,
         ENCODE_AUDIO_MAKER92,
         48000},
        {"file header codec with its bit rate",
         HikFileHeader(g722),
         320 | (240u << 16),
         {{0x1002, 0, Filled(10, 0xD5)}},
         1,
         1,
         320,
         240,
         0,
         ENCODE_AUDIO_MAKER92,
         16000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = c.header;
        // The announced count is passed apart from the block list, so a row can hold more blocks
        // than its group header claims.
        Append(&bytes, HikGroup(0x1000, c.nResolution, 30, nTime, c.blocks, c.nCount));
        // Pieces of 7 bytes make the 48-byte group header arrive over at least seven calls.
        const std::vector<ParsedFrame> frames = ParseHik(bytes, 7);
        ASSERT_EQ(c.nFrames, frames.size());
        for (const ParsedFrame& f : frames) {
            EXPECT_EQ(c.nWidth, f.info.nWidth);
            EXPECT_EQ(c.nHeight, f.info.nHeight);
            EXPECT_EQ(30, f.info.nFrameRate);
            EXPECT_EQ(2030, f.info.stDateTime.nYear);
            EXPECT_EQ(58, f.info.stDateTime.nSecond);
            if (f.info.nFrameType == FRAME_TYPE_VIDEO) {
                EXPECT_EQ(c.nVideoEncode, f.info.nEncodeType);
                EXPECT_EQ(f.whole, f.body)
                    << "without a start code the block header stays in front";
                EXPECT_EQ(picture.size() + 20, f.body.size());
            } else {
                EXPECT_EQ(c.nAudioEncode, f.info.nEncodeType);
                // The rate is 48000 from the media header and 16000 for audio codec 0x1011 in the
                // file header; the remaining rows expect 0.
                EXPECT_EQ(c.nBitRate, f.info.nBitRate);
                EXPECT_EQ(10u, f.body.size());
            }
        }
    }
}

TEST(HikPrivateStreamTest, FalseGroupHeadersDoNotHoldTheStream)
{
    const Bytes picture = {0, 0, 0, 1, 0x65, 0x88, 1, 2};
    const Bytes good = HikGroup(0x1000, 320 | (240u << 16), 25, 0, {{0x1003, 0, picture}});
    // A group header whose blocks never come: junk behind it.
    const Bytes stray = HikGroup(0x1000, 320 | (240u << 16), 25, 0, {});
    // Byte 16 is the low byte of the block count, so the header now waits for a block that does
    // not follow.
    Bytes strayOne = stray;
    strayOne[16] = 0x01; // claims one block
    Bytes bytes = strayOne;
    // The junk is 100 bytes longer than the parser's limit for skipping to a block, so it must
    // give up the stray header before it meets the good groups.
    Append(&bytes, Filled(CHikPrivateStream::kMaxBlockSkip + 100, 0xEE));
    Append(&bytes, good);
    Append(&bytes, good);
    for (int nPiece : {1, 4096}) {
        SCOPED_TRACE(nPiece);
        const std::vector<ParsedFrame> frames = ParseHik(bytes, nPiece);
        // One picture from each good group, and nothing made from the stray header or the junk.
        ASSERT_EQ(2u, frames.size());
        EXPECT_EQ(picture, frames[0].body);
    }

    // Without any group the bytes are not kept for ever: a header fed one
    // byte at a time behind junk is still found.
    Bytes late = Filled(50000, 0x33);
    Append(&late, HikFileHeader());
    Append(&late, good);
    const std::vector<ParsedFrame> frames = ParseHik(late, 1);
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(picture, frames[0].body);
}

TEST(HikPrivateStreamTest, ParseOneFrame)
{
    const Bytes picture = {0, 0, 0, 1, 0x65, 0x88, 1, 2};
    // One parser serves the whole test, because the group size and the sequence carry over from
    // call to call.
    CHikPrivateStream parser;
    int nContext = 0;

    Bytes withGroup = HikGroup(0x1000, 176 | (144u << 16), 12, 0, {{0x1003, 0x20, picture}});
    FrameInfo f = {};
    f.pFrame = withGroup.data();
    f.nFrameLen = static_cast<int>(withGroup.size());
    f.nStreamType = 77;
    ASSERT_EQ(0, parser.ParseOneFrame(&nContext, &f));
    EXPECT_EQ(FRAME_TYPE_VIDEO, f.nFrameType);
    EXPECT_EQ(FRAME_SUBTYPE_I, f.nFrameSubType);
    EXPECT_EQ(176, f.nWidth);
    EXPECT_EQ(144, f.nHeight);
    EXPECT_EQ(12, f.nFrameRate);
    EXPECT_EQ(0, f.nDeinterlace);
    EXPECT_EQ(ENCODE_VIDEO_MAKER129, f.nEncodeType);
    EXPECT_EQ(1, f.nSequence);
    EXPECT_EQ(77, f.nStreamType) << "left as the caller set it";
    // This differs from the stream path, where the body of a picture with a start code begins
    // behind the block header. Here it begins right after the 48-byte group header.
    EXPECT_EQ(withGroup.data() + 48, f.pFrameBody) << "the block header is part of the payload";
    EXPECT_EQ(static_cast<int>(withGroup.size()) - 48, f.nFrameBodyLen);

    // A block alone uses the size of the last group; it needs 48 bytes.
    Bytes block(withGroup.begin() + 48, withGroup.end());
    // Changing the low byte turns block type 0x1003 into 0x1004.
    block[0] = 0x04; // P picture
    // The 20-byte header and 8 bytes of picture are too short for a call of their own, so zeros
    // fill the block up to the minimum.
    block.resize(48, 0);
    // Clearing the frame makes sure that the width of 176 checked below comes from the parser and
    // not from the first call's result.
    f = {};
    f.pFrame = block.data();
    f.nFrameLen = static_cast<int>(block.size());
    ASSERT_EQ(0, parser.ParseOneFrame(&nContext, &f));
    EXPECT_EQ(FRAME_SUBTYPE_P, f.nFrameSubType);
    EXPECT_EQ(176, f.nWidth);
    EXPECT_EQ(2, f.nSequence);

    struct Bad {
        const char* name;
        Bytes bytes;
        bool bContext;
    };
    // With 40 bytes of audio the input is well over 48 bytes, so its refusal is due to the block
    // type and not to the length.
    Bytes audio = HikGroup(0x1000, 176 | (144u << 16), 12, 0, {{0x1001, 0, Filled(40, 1)}});
    // The 50-byte row passes the length minimum but has 2 bytes behind the group header, too few
    // for a block header.
    const Bad bad[] = {
        {"no context", withGroup, false},
        {"shorter than 48 bytes", Bytes(withGroup.begin(), withGroup.begin() + 47), true},
        {"group header only", Bytes(withGroup.begin(), withGroup.begin() + 50), true},
        {"audio block", audio, true},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        // The parser takes a writable pointer, so it gets a copy of the const row.
        Bytes bytes = b.bytes;
        f = {};
        f.pFrame = bytes.data();
        f.nFrameLen = static_cast<int>(bytes.size());
        EXPECT_EQ(PARSER_ERR_PARAM, parser.ParseOneFrame(b.bContext ? &nContext : nullptr, &f));
    }
    EXPECT_EQ(PARSER_ERR_PARAM, parser.ParseOneFrame(&nContext, nullptr));
}

TEST(HikPrivateStreamTest, SurvivesDamage)
{
    const HikStream stream = BuildHikPrivate(SourceVideo(4), SourceAudio(4), true);
    // The first mark is the little-endian 1 that begins a group header. Its length is given
    // because a string made from the literal alone would end at the first zero byte.
    CheckSurvivesDamage([] { return new CHikPrivateStream(); }, stream.bytes,
                        {std::string("\x01\x00\x00\x00", 4), "4HKH"});
}
