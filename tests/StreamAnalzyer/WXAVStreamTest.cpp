// WXAV frames: what differs from QJAV (magics, trailer handling, items 0xA0,
// 0xB0, 0xB4) and the same whole-stream results in stream and file mode.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "QJAVFixture.h"
#include "StreamAnalzyer/WXAV/WXAVFile.h"
#include "StreamAnalzyer/WXAV/WXAVStream.h"
#include "common/TestMedia.h"

using namespace Kavro::StreamParser;
using namespace KavroTest;

namespace {

// Sets only the magic, type, sequence, payload and extension items; the other FrameParts fields
// keep their defaults. A test can still change the returned parts before BuildFrame turns them
// into bytes.
FrameParts WParts(uint8_t byType, uint32_t nSequence, Bytes payload, Bytes ext = {})
{
    FrameParts parts;
    parts.eMagic = FrameMagic::WXAV;
    parts.byType = byType;
    parts.nSequence = nSequence;
    parts.payload = std::move(payload);
    parts.ext = std::move(ext);
    return parts;
}

// Each call starts with a new parser, so no sequence number, key or half-read frame carries over
// from an earlier call. A null pKey leaves the parser without a key; otherwise pKey must point to
// 16 bytes.
std::vector<ParsedFrame> ParseWXAV(const Bytes& bytes, int nPiece = 100000,
                                   const uint8_t* pKey = nullptr)
{
    CWXAVStream parser;
    if (pKey != nullptr) {
        EXPECT_EQ(0, parser.SetKey(1, pKey, 16));
    }
    return ParseInPieces(&parser, bytes, nPiece, true);
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

} // namespace

TEST(WXAVStreamTest, OnlyWXAVFramesAreRecognised)
{
    FrameParts parts = WParts(0xF1, 1, Bytes(40, 'w'));
    const Bytes wxav = BuildFrame(parts);
    parts.eMagic = FrameMagic::QJAV;
    const Bytes qjav = BuildFrame(parts);

    // With 40 payload bytes behind a header of at least 24, each frame is longer than a 50-byte
    // piece, so the parser has to join pieces to find the WXAV frame between the two it must not
    // report.
    const std::vector<ParsedFrame> frames = ParseWXAV(Join({qjav, wxav, qjav}), 50);
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(STREAM_TYPE_WXAV, frames[0].info.nStreamType);
    EXPECT_EQ(Bytes(40, 'w'), frames[0].body);

    CWXAVStream parser;
    EXPECT_EQ(STREAM_TYPE_WXAV, parser.GetStreamType());
    EXPECT_TRUE(CWXAVStream::IsValidHeader(wxav.data()));
    EXPECT_FALSE(CWXAVStream::IsValidHeader(nullptr));
}

TEST(WXAVStreamTest, DamagedFramesKeepTheirHeaderLength)
{
    struct Case {
        const char* pszName;
        std::function<void(Bytes*)> damage;
        // Parse states expected from the front, in order. The checksum case yields two entries for
        // one bad frame: a state 2 of 4 bytes, then a state 5.
        std::vector<int> states; // then the good frame
        int nFirstLen;           // 0: the frame's own length
    };
    const Case cases[] = {
        {"trailer magic damaged", [](Bytes* p) { (*p)[p->size() - 7] = 'X'; }, {2}, 0},
        {"trailer length differs", [](Bytes* p) { (*p)[p->size() - 4] ^= 1; }, {11}, 0},
        {"header checksum wrong", [](Bytes* p) { (*p)[23] ^= 1; }, {2, 5}, 4},
        {"total length past the trailer",
         [](Bytes* p) {
             (*p)[12] = static_cast<uint8_t>((*p)[12] + 4);
             // The header sum is made right again for the new length; otherwise this case would
             // fail on the checksum like the one above and not on the trailer.
             FixHeaderSum(p->data());
         },
         {2},
         0},
    };
    const Bytes good = BuildFrame(WParts(0xF0, 2, Bytes(50, 'g'), ItemAudio(1, 14, 2)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        Bytes bad = BuildFrame(WParts(0xF0, 1, Bytes(60, 'b'), ItemAudio(1, 14, 2)));
        // Bytes 12 and 13 hold the frame length, low byte first. It is read before and after the
        // damage: only the last case changes it, so there nClaimed is 4 more than nHeaderLen.
        const int nHeaderLen = bad[12] | (bad[13] << 8);
        c.damage(&bad);
        const int nClaimed = bad[12] | (bad[13] << 8);
        // A claimed length past the frame swallows the start of the next one:
        // give it a spare copy behind.
        const Bytes stream = Join({bad, good, good});
        const std::vector<ParsedFrame> frames = ParseWXAV(stream, 41);
        ASSERT_GE(frames.size(), c.states.size() + 1);
        for (size_t i = 0; i < c.states.size(); ++i)
            EXPECT_EQ(c.states[i], frames[i].info.nParseState) << i;
        EXPECT_EQ(c.nFirstLen != 0 ? c.nFirstLen : nClaimed, frames[0].info.nFrameLen);
        const ParsedFrame& last = frames.back();
        EXPECT_EQ(PARSE_STATE_OK, last.info.nParseState);
        EXPECT_EQ(Bytes(50, 'g'), last.body);
        // True for the first three cases. In the checksum case, states {2, 5} and two good frames
        // make 4, and frames[2] is the first good one.
        if (nClaimed == nHeaderLen) {
            // The next frame is found right behind the damaged one.
            ASSERT_EQ(c.states.size() + 2, frames.size());
            EXPECT_EQ(PARSE_STATE_OK, frames[c.states.size()].info.nParseState);
        }
    }
}

TEST(WXAVStreamTest, ItemsWXAVReadsDifferently)
{
    // The items lie back to back, so one skipped with a wrong length would shift those that follow
    // and spoil their values. The bytes F4 01 of 0xA0 would be 500 read low byte first, yet the
    // milliseconds must stay 0.
    const Bytes frame = BuildFrame(WParts(0xFD, 1, Bytes(30, 'i'),
                                          Join({{0xA0, 0, 0xF4, 0x01},
                                                {0xB0, 2},
                                                {0x81, 0, 8, 25},
                                                {0xB4, 6, 1, 1, 0, 0},
                                                {0xB3, 8, 0x34, 0x12, 9, 8, 0x78, 0x56},
                                                {0x94, 1, 2, 0}})));
    const std::vector<ParsedFrame> frames = ParseWXAV(frame);
    ASSERT_EQ(1u, frames.size());
    const FrameInfo& f = frames[0].info;
    EXPECT_EQ(PARSE_STATE_OK, f.nParseState);
    EXPECT_EQ(0, f.stDateTime.nMilliSecond);
    EXPECT_EQ(25, f.nFrameRate); // 0xB0 of length 2 is followed by 0x81
    EXPECT_EQ(0, f.wExtB4Len);   // 0xB4 only skipped
    // Low word from bytes 34 12, high word from bytes 78 56, each low byte first; the 9 and 8
    // between them take no part.
    EXPECT_EQ(0x56781234u, f.nExtB3Value);
    EXPECT_EQ(6, f.byExtB0Len); // byte 7 of the 2-byte 0xB0 lies in the 0xB4 item
    // The 0x94 item sets the stream type even in a frame with the WXAV magic.
    EXPECT_EQ(STREAM_TYPE_QJAV_EXT94, f.nStreamType);
}

TEST(WXAVStreamTest, EncryptedRegionAndSequenceGap)
{
    Bytes clear(120);
    for (size_t i = 0; i < clear.size(); ++i)
        clear[i] = static_cast<uint8_t>(i ^ 0x5A);
    Bytes stored = clear;
    // Only bytes 8 to 71 of the 120 are encrypted, and ItemEncrypted must name the same offset and
    // length. Comparing the whole body later shows that the bytes on both sides stay as they are.
    EncryptRegion(&stored, 8, 64, kTestKey16, 16);
    const Bytes stream = Join({BuildFrame(WParts(0xFD, 10, stored, ItemEncrypted(0, 8, 64))),
                               BuildFrame(WParts(0xFC, 12, Bytes(40, 'p')))});
    std::vector<ParsedFrame> frames = ParseWXAV(stream, 64, kTestKey16);
    // Two frames go in and three come out: the jump from 10 to 12 adds an entry for the lost 11
    // before frame 12 itself.
    ASSERT_EQ(3u, frames.size());
    EXPECT_EQ(clear, frames[0].body);
    EXPECT_EQ(PARSE_STATE_LOST_FRAMES, frames[1].info.nParseState);
    EXPECT_EQ(11, frames[1].info.nSequence);
    EXPECT_EQ(12, frames[2].info.nSequence);

    frames = ParseWXAV(stream, 64);
    ASSERT_EQ(3u, frames.size());
    EXPECT_EQ(stored, frames[0].body);
    EXPECT_EQ(1, frames[0].info.nEncryptType);
}

TEST(WXAVStreamTest, ParseOneFrameWantsTheWXAVMagic)
{
    Bytes wxav = BuildFrame(WParts(0xFC, 1, Bytes(20, 'o')));
    FrameParts parts = WParts(0xFC, 1, Bytes(20, 'o'));
    parts.eMagic = FrameMagic::QJAV;
    Bytes qjav = BuildFrame(parts);
    CWXAVStream parser;
    IndexInfo index = {};
    FrameInfo frame = {};
    frame.pFrame = wxav.data();
    frame.nFrameLen = static_cast<int>(wxav.size());
    EXPECT_EQ(0, parser.ParseOneFrame(&index, &frame));
    EXPECT_EQ(20, frame.nFrameBodyLen);
    EXPECT_EQ(FRAME_SUBTYPE_P, frame.nFrameSubType);
    FrameInfo other = {};
    other.pFrame = qjav.data();
    other.nFrameLen = static_cast<int>(qjav.size());
    EXPECT_EQ(6, parser.ParseOneFrame(&index, &other));
}

// --------------------------------------------- streams of real media

namespace {

struct WSources {
    std::string h264;
    std::vector<AccessUnit> video;
    std::vector<Bytes> audio;
};

// The function-local static makes the sources on the first call and shares them with the later
// tests. Those tests assert the 100 video units themselves before using them.
const WSources& GetWSources()
{
    static WSources sources = [] {
        WSources s;
        s.h264 = MakeH264Source();
        s.video = SplitH264AccessUnits(readFile(s.h264));
        s.audio = SplitAudioBlocks(readFile(MakeAlawSource()));
        return s;
    }();
    return sources;
}

AVStreamOptions WOptions(bool bEncrypt)
{
    AVStreamOptions options;
    options.eMagic = FrameMagic::WXAV;
    if (bEncrypt) {
        options.pKey = kTestKey16;
        options.nKeyLen = 16;
    }
    return options;
}

} // namespace

TEST(WXAVMediaTest, StreamInPiecesAndThroughTheCInterface)
{
    const WSources& s = GetWSources();
    ASSERT_EQ(100u, s.video.size());
    const AVStream stream = BuildAVStream(s.video, s.audio, WOptions(false));
    CWXAVStream parser;
    CheckAVStreamResult(ParseInPieces(&parser, stream.bytes, 1000), STREAM_TYPE_WXAV,
                        ENCODE_AUDIO_G711A, s.h264);
    CheckAVStreamResult(ParseThroughApi(stream.bytes, 1000), STREAM_TYPE_WXAV, ENCODE_AUDIO_G711A,
                        s.h264);
}

TEST(WXAVMediaTest, EncryptedStreamWithTheKey)
{
    const WSources& s = GetWSources();
    ASSERT_EQ(100u, s.video.size());
    const AVStream stream = BuildAVStream(s.video, s.audio, WOptions(true));
    CWXAVStream parser;
    EXPECT_EQ(0, parser.SetKey(1, kTestKey16, 16));
    CheckAVStreamResult(ParseInPieces(&parser, stream.bytes, 1000), STREAM_TYPE_WXAV,
                        ENCODE_AUDIO_G711A, s.h264);
    CheckAVStreamResult(ParseThroughApi(stream.bytes, 1000, kTestKey16, 16), STREAM_TYPE_WXAV,
                        ENCODE_AUDIO_G711A, s.h264);

    // Frames are still found and counted without a key, and nEncryptType 1 on each shows that
    // audio and video are both encrypted.
    CWXAVStream noKey;
    const std::vector<ParsedFrame> stored = ParseInPieces(&noKey, stream.bytes, 1000);
    ASSERT_EQ(stream.clearPayloads.size(), stored.size());
    for (size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(1, stored[i].info.nEncryptType);
        EXPECT_NE(stream.clearPayloads[i], stored[i].body);
    }
}

TEST(WXAVFileTest, IndexesAndReadsBackDecrypted)
{
    const WSources& s = GetWSources();
    ASSERT_EQ(100u, s.video.size());
    const std::vector<AccessUnit> video(s.video.begin(), s.video.begin() + 20);
    const std::vector<Bytes> audio(s.audio.begin(), s.audio.begin() + 20);
    const AVStream stream = BuildAVStream(video, audio, WOptions(true));
    Bytes broken = BuildFrame(WParts(0xF1, 21, Bytes(30, 'z')));
    broken[broken.size() - 3] = '!'; // trailer magic: a state-2 frame, not indexed
    const std::string path = WriteTempFile("wxav_file.bin", Join({stream.bytes, broken}));

    CWXAVFile file;
    // A 15-byte key is refused with 6, and the refusal does not keep the same object from taking
    // the 16-byte key next.
    EXPECT_EQ(6, file.SetKey(1, kTestKey16, 15));
    EXPECT_EQ(0, file.SetKey(1, kTestKey16, 16));
    const FileParseResult result = ParseFileAndReadBack(&file, path);
    EXPECT_EQ(0, result.nResult);
    // frameStarts covers only the frames of stream, so equal counts mean that the appended broken
    // frame got no index. As stream lies at the start of the file, its offsets are file offsets
    // without any shift.
    ASSERT_EQ(stream.frameStarts.size(), result.frames.size());
    for (size_t i = 0; i < result.frames.size(); ++i) {
        EXPECT_EQ(stream.frameStarts[i], result.indexes[i].nFrameOffset) << i;
        EXPECT_EQ(stream.clearPayloads[i], result.frames[i].body) << i;
        EXPECT_EQ(STREAM_TYPE_WXAV, result.frames[i].info.nStreamType);
    }
    unlink(path.c_str());
}

TEST(WXAVRobustnessTest, DamagedAndTruncatedStreamsParseSafely)
{
    // A factory rather than one parser: each call hands out a fresh one from new, with no key and
    // no state left by earlier damage, and the receiver has to delete it.
    const auto make = []() -> IStreamAnalzyer* { return new CWXAVStream(); };
    CheckSurvivesDamage(make, BuildItemRichStream(FrameMagic::WXAV));
    const WSources& s = GetWSources();
    ASSERT_EQ(100u, s.video.size());
    const std::vector<AccessUnit> video(s.video.begin(), s.video.begin() + 12);
    const std::vector<Bytes> audio(s.audio.begin(), s.audio.begin() + 12);
    CheckSurvivesDamage(make, BuildAVStream(video, audio, WOptions(true)).bytes);
}
