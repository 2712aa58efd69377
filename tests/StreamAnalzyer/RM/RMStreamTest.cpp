// CRMStream over a RealMedia file made by ffmpeg (RealVideo 2 + AC-3) fed in
// pieces, and hand-made chunks and packets for the frame joining, the audio
// headers and damaged packet lengths.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "StreamAnalzyer/ContainerTestSupport.h"
#include "StreamAnalzyer/RM/RMStream.h"
#include "StreamAnalzyer/StreamTypeDetector.h"
#include "common/TestMedia.h"

using namespace Kavro::StreamParser;
using namespace KavroTest;

namespace {

// Checks CRMStream on two kinds of input. Files made by ffmpeg are parsed and compared packet by
// packet with what ffprobe lists. Other streams are built as byte vectors: Mdpr and DataHeader
// give the chunks, Packet wraps a payload that VideoPart may have made, and Concat joins them in
// file order, with a stream's description before the data chunk. FeedInPieces cuts both kinds at
// places that have nothing to do with their structure, so the parser has to keep its state between
// calls.
typedef std::vector<uint8_t> Bytes;

// Appends the low n bytes of v, highest first: PutBE(&p, 0x4009, 2) adds 0x40, 0x09. Higher bits
// are dropped silently, so a value must fit its field, and n may be at most 4.
void PutBE(Bytes* p, uint32_t v, int n)
{
    for (int i = n - 1; i >= 0; --i)
        p->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The size, version, packet count and next offset behind the tag are all zero. The tests expect
// packets to be read after it even so.
Bytes DataHeader()
{
    Bytes d = {'D', 'A', 'T', 'A'};
    PutBE(&d, 0, 4);
    PutBE(&d, 0, 2);
    PutBE(&d, 0, 4);
    PutBE(&d, 0, 4);
    return d;
}

// The 16-bit length counts the 12 header bytes too: a payload of 3 bytes gives 15. A payload over
// 65523 bytes would wrap it. In the flags, the last header byte, 2 marks a key frame.
Bytes Packet(int nStream, uint32_t nTime, bool bKey, const Bytes& payload)
{
    Bytes p;
    PutBE(&p, 0, 2);
    PutBE(&p, static_cast<uint32_t>(12 + payload.size()), 2);
    PutBE(&p, static_cast<uint32_t>(nStream), 2);
    PutBE(&p, nTime, 4);
    p.push_back(0);
    p.push_back(bKey ? 2 : 0);
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// A RealVideo payload head of type nType with 14-bit length and offset.
Bytes VideoPart(int nType, int nTotal, int nOffset, const Bytes& data)
{
    Bytes p = {static_cast<uint8_t>(nType << 6)};
    if (nType != 3)
        p.push_back(0x81);
    // A whole frame (type 1) carries no length or offset, so those arguments are ignored for it.
    // Otherwise 0x4000 marks the two-byte form, and both values must stay below 0x4000.
    // VideoPart(0, 9, 3, ...) starts with 0x00, 0x81, 0x40, 0x09, 0x40, 0x03, 0x00.
    if (nType != 1) {
        PutBE(&p, 0x4000u | static_cast<uint32_t>(nTotal), 2);
        PutBE(&p, 0x4000u | static_cast<uint32_t>(nOffset), 2);
        p.push_back(0);
    }
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

// The chunk size counts its own 8 bytes of tag and size. With the 20 letters of
// "audio/x-pn-realaudio" and 8 bytes of typeSpecific, the body has 2 + 30 + 1 + 1 + 20 + 4 + 8 =
// 66 bytes and the size is 74.
Bytes Mdpr(const std::string& mime, const Bytes& typeSpecific)
{
    Bytes body;
    PutBE(&body, 0, 2); // version
    // The stream number lies in these zero bytes, so a chunk made here always describes stream 0.
    body.resize(body.size() + 30, 0);
    body.push_back(0); // no name
    body.push_back(static_cast<uint8_t>(mime.size()));
    body.insert(body.end(), mime.begin(), mime.end());
    PutBE(&body, static_cast<uint32_t>(typeSpecific.size()), 4);
    body.insert(body.end(), typeSpecific.begin(), typeSpecific.end());
    Bytes chunk = {'M', 'D', 'P', 'R'};
    PutBE(&chunk, static_cast<uint32_t>(8 + body.size()), 4);
    chunk.insert(chunk.end(), body.begin(), body.end());
    return chunk;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Two seconds at 25 frames a second give the 50 video packets counted below. Key frames at most 12
// frames apart leave both key and other frames to compare.
std::string MakeRm()
{
    return makeMedia("rm_rv20_ac3.rm", {"-f",   "lavfi", "-i",   "testsrc2=size=320x240:rate=25",
                                        "-f",   "lavfi", "-i",   "sine=sample_rate=44100",
                                        "-t",   "2",     "-c:v", "rv20",
                                        "-g",   "12",    "-c:a", "ac3",
                                        "-b:a", "128k",  "-f",   "rm"});
}

} // namespace

TEST(RMStream, FramesMatchFfprobe)
{
    const std::string path = MakeRm();
    ASSERT_FALSE(path.empty());
    const Bytes bytes = readFile(path);
    // Per stream, in order: kind, size, key flag and time of each packet.
    struct Expected {
        int nSize;
        bool bKey;
        int nTime;
    };
    // Indexed by the frame type itself, so both type constants must be below 3.
    std::vector<Expected> expected[3];
    for (const std::string& line :
         ffprobeLines(path, {"-show_entries", "packet=codec_type,size,flags,pts"})) {
        // ffprobe prints the fields in its own order, not in the order asked for: type, time,
        // size, flags. "video,40,1200,K__" gives time 40, size 1200 and a key frame.
        const size_t a = line.find(',');
        const size_t b = line.find(',', a + 1);
        const size_t c = line.find(',', b + 1);
        ASSERT_NE(std::string::npos, c);
        const int nType = line.substr(0, a) == "video" ? FRAME_TYPE_VIDEO : FRAME_TYPE_AUDIO;
        expected[nType].push_back({std::stoi(line.substr(b + 1, c - b - 1)), line[c + 1] == 'K',
                                   std::stoi(line.substr(a + 1, b - a - 1))});
    }
    ASSERT_EQ(50u, expected[FRAME_TYPE_VIDEO].size());
    // An AC-3 frame holds 1536 samples, so two seconds at 44100 Hz make about 57 frames.
    ASSERT_GT(expected[FRAME_TYPE_AUDIO].size(), 50u);
    for (int nPiece : {1000, 100 * 1024}) {
        SCOPED_TRACE(nPiece);
        CRMStream parser;
        const std::vector<CopiedFrame> frames = FeedInPieces(&parser, bytes, nPiece);
        for (int nType : {FRAME_TYPE_VIDEO, FRAME_TYPE_AUDIO}) {
            const std::vector<const CopiedFrame*> got = Complete(frames, nType);
            ASSERT_EQ(expected[nType].size(), got.size());
            for (size_t i = 0; i < got.size(); ++i) {
                const FrameInfo& f = got[i]->info;
                const Expected& e = expected[nType][i];
                EXPECT_EQ(e.nTime, f.nTimeStamp) << i;
                EXPECT_EQ(static_cast<int>(i + 1), f.nSequence);
                if (nType == FRAME_TYPE_VIDEO) {
                    // ffmpeg's packets carry a slice table (count and one entry) in front.
                    EXPECT_EQ(e.nSize, f.nFrameBodyLen + 9) << i;
                    EXPECT_EQ(e.bKey, f.nFrameSubType == FRAME_SUBTYPE_I) << i;
                    EXPECT_EQ(ENCODE_VIDEO_RV20, f.nEncodeType);
                    EXPECT_EQ(320, f.nWidth);
                    EXPECT_EQ(240, f.nHeight);
                    EXPECT_EQ(25, f.nFrameRate);
                } else {
                    EXPECT_EQ(e.nSize, f.nFrameBodyLen) << i;
                    EXPECT_EQ(ENCODE_AUDIO_AC3, f.nEncodeType);
                    EXPECT_EQ(44100, f.nSampleRate);
                    EXPECT_EQ(16, f.nBitsPerSample);
                    EXPECT_EQ(1, f.nChannels);
                }
            }
        }
        // The loop looked at one kind at a time; equal totals show that no other or incomplete
        // frames came out as well.
        EXPECT_EQ(expected[1].size() + expected[2].size(), frames.size());
    }
}

TEST(RMStream, VideoPartsAreJoined)
{
    // Five bytes that belong to no chunk come first, so the parser has to search for the tag.
    // There is no "MDPR" chunk: stream 0 is then expected to be video and stream 1 audio.
    const Bytes stream =
        Concat({Bytes(5, 0x77), DataHeader(), Packet(0, 100, true, VideoPart(0, 9, 0, {1, 2, 3})),
                Packet(0, 100, true, VideoPart(0, 9, 3, {4, 5, 6})),
                Packet(2, 100, false, {9, 9, 9}), // another stream: skipped
                Packet(0, 100, true, VideoPart(2, 9, 6, {7, 8, 9})),
                Packet(0, 140, false, VideoPart(1, 0, 0, {10, 11})), // whole frame: waits
                Packet(0, 180, false, VideoPart(2, 5, 0, {12, 13, 14})),
                Packet(1, 190, false, {0x0B, 0x77, 1, 2})});
    // Pieces of 1 byte cut through every header field; 4096 is more than the 158 bytes of the
    // stream, which then arrives at once.
    for (int nPiece : {1, 13, 4096}) {
        CRMStream parser;
        const std::vector<CopiedFrame> frames = FeedInPieces(&parser, stream, nPiece);
        ASSERT_EQ(3u, frames.size()) << nPiece;
        EXPECT_EQ((Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}), frames[0].body);
        EXPECT_EQ(PARSE_STATE_OK, frames[0].info.nParseState);
        EXPECT_EQ(FRAME_SUBTYPE_I, frames[0].info.nFrameSubType);
        EXPECT_EQ(100, frames[0].info.nTimeStamp);
        // The whole frame of 2 bytes was held back and joined with the last part behind it, whose
        // total of 5 is 2 + 3.
        EXPECT_EQ((Bytes{10, 11, 12, 13, 14}), frames[1].body);
        EXPECT_EQ(PARSE_STATE_OK, frames[1].info.nParseState);
        EXPECT_EQ(2, frames[1].info.nSequence);
        EXPECT_EQ(FRAME_TYPE_AUDIO, frames[2].info.nFrameType);
        EXPECT_EQ((Bytes{0x0B, 0x77, 1, 2}), frames[2].body);
        EXPECT_EQ(0, frames[2].info.nStreamType);
    }
}

TEST(RMStream, ShortPacketLengthEndsTheStream)
{
    Bytes bad = Packet(1, 0, false, {});
    bad[3] = 4; // length 4: below the 12-byte header
    // The first part opens a frame of 6 bytes but brings only 3, so a frame is still unfinished
    // when the bad length is met. Behind that length the start of the next packet is unknown, so
    // the good audio packet must give no frame.
    const Bytes stream = Concat({DataHeader(), Packet(0, 0, true, VideoPart(0, 6, 0, {1, 2, 3})),
                                 bad, Packet(1, 40, false, {1, 2, 3, 4})});
    CRMStream parser;
    const std::vector<CopiedFrame> frames = FeedInPieces(&parser, stream, 5);
    // The 3 bytes collected so far still go out, marked with the error.
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(PARSE_STATE_BAD_HEADER, frames[0].info.nParseState);
    EXPECT_EQ((Bytes{1, 2, 3}), frames[0].body);
    EXPECT_TRUE(parser.IsEnded());
}

namespace {

// The type-specific data of a RealAudio stream of version 4 or 5, field by
// field: signature and version, the ".ra4"/".ra5" block (sizes, flavour,
// interleaving), then rate, sample size and channels, the interleaver and
// codec names (with length bytes in version 4, four bytes each in version 5)
// and the codec data behind its length.
Bytes RealAudioHeader(int nVersion, int nRate, int nBits, int nChannels, const char* pszInterleaver,
                      const char* pszCodec, const Bytes& codecData, uint32_t nDeclaredLen)
{
    // The rate field starts at byte 48 in version 4 and at byte 54 in version 5, after 6 extra
    // bytes. A field added or left out would shift all that follow.
    Bytes t = {'.', 'r', 'a', 0xFD};
    PutBE(&t, static_cast<uint32_t>(nVersion), 2);
    PutBE(&t, 0, 2); // unused
    t.insert(t.end(), {'.', 'r', 'a', static_cast<uint8_t>('0' + nVersion)});
    PutBE(&t, 0, 4);                               // data size
    PutBE(&t, static_cast<uint32_t>(nVersion), 2); // version again
    PutBE(&t, 0, 4);                               // header size
    PutBE(&t, 0, 2);                               // codec flavour
    PutBE(&t, 0, 4);                               // coded frame size
    t.resize(t.size() + 12, 0);                    // unknown
    PutBE(&t, 1, 2);                               // sub-packet height
    PutBE(&t, 0, 2);                               // frame size
    PutBE(&t, 0, 2);                               // sub-packet size
    PutBE(&t, 0, 2);                               // unknown
    if (nVersion == 5)
        t.resize(t.size() + 6, 0); // unknown
    PutBE(&t, static_cast<uint32_t>(nRate), 2);
    PutBE(&t, 0, 2);
    PutBE(&t, static_cast<uint32_t>(nBits), 2);
    PutBE(&t, static_cast<uint32_t>(nChannels), 2);
    // Exactly four letters of each name are copied, without the ending zero, so both strings need
    // at least four.
    if (nVersion == 4) {
        t.push_back(4);
        t.insert(t.end(), pszInterleaver, pszInterleaver + 4);
        t.push_back(4);
        t.insert(t.end(), pszCodec, pszCodec + 4);
    } else {
        t.insert(t.end(), pszInterleaver, pszInterleaver + 4);
        t.insert(t.end(), pszCodec, pszCodec + 4);
    }
    t.resize(t.size() + (nVersion == 5 ? 4 : 3), 0); // unknown
    // The declared length is separate from codecData, so a header can claim more than it holds:
    // 200 against 4 in one case below.
    PutBE(&t, nDeclaredLen, 4);
    t.insert(t.end(), codecData.begin(), codecData.end());
    return t;
}

} // namespace

TEST(RMStream, AudioHeaders)
{
    // Version 3 is made by hand, with the big-endian version in bytes 4 and 5. These eight bytes
    // hold no rate, sample size or channel count, so the expected 8000 Hz, 16 bits and one channel
    // are the parser's own values.
    Bytes v3(8, 0);
    std::memcpy(v3.data(), ".ra\xFD", 4);
    v3[5] = 3;
    struct Case {
        const char* pszName;
        Bytes typeSpecific;
        int nEncodeType;
        int nRate;
        int nChannels;
        int nCodecLen;
    };
    const Case cases[] = {
        {"version 3", v3, 0, 8000, 1, 0},
        {"version 4, dnet", RealAudioHeader(4, 16000, 16, 2, "Int4", "dnet", {1, 2, 3}, 3),
         ENCODE_AUDIO_AC3, 16000, 2, 3},
        {"version 4, raac", RealAudioHeader(4, 44100, 16, 2, "Int4", "raac", {0x12, 0x10}, 2),
         ENCODE_AUDIO_AAC, 44100, 2, 2},
        {"version 5, raac", RealAudioHeader(5, 8000, 16, 1, "genr", "raac", {0x15, 0x88}, 2),
         ENCODE_AUDIO_AAC, 8000, 1, 2},
        {"version 5, dnet", RealAudioHeader(5, 48000, 16, 2, "Int4", "dnet", {}, 0),
         ENCODE_AUDIO_AC3, 48000, 2, 0},
        // Codec data longer than the header: cut at its end.
        {"version 5, racp, long codec data",
         RealAudioHeader(5, 22050, 16, 1, "genr", "racp", {1, 2, 3, 4}, 200), ENCODE_AUDIO_AAC,
         22050, 1, 4},
        {"version 5, unknown codec", RealAudioHeader(5, 8000, 16, 1, "genr", "sipr", {}, 0), 0,
         8000, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Stream 0 is audio here because its "MDPR" chunk says so. The packet is the same in all
        // cases, so differences in the result come from the header alone.
        const Bytes stream = Concat({Mdpr("audio/x-pn-realaudio", c.typeSpecific), DataHeader(),
                                     Packet(0, 7, false, {1, 2, 3, 4})});
        CRMStream parser;
        const std::vector<CopiedFrame> frames = FeedInPieces(&parser, stream, 17);
        ASSERT_EQ(1u, frames.size());
        EXPECT_EQ(FRAME_TYPE_AUDIO, frames[0].info.nFrameType);
        EXPECT_EQ(c.nEncodeType, frames[0].info.nEncodeType);
        EXPECT_EQ(c.nRate, frames[0].info.nSampleRate);
        EXPECT_EQ(16, frames[0].info.nBitsPerSample);
        EXPECT_EQ(c.nChannels, frames[0].info.nChannels);
        EXPECT_EQ(c.nCodecLen, frames[0].info.nCodecDataLen);
    }
}

// Packets belong to the stream their "MDPR" chunk numbers, whatever the
// order of the streams: with the audio as stream 0, the video packets are
// still video.
TEST(RMStream, StreamsAreNumberedByTheirMediaProperties)
{
    // The order of the -map options numbers the streams: audio becomes 0 and video 1.
    const std::string path =
        makeMedia("rm_audio_first.rm", {"-f",   "lavfi", "-i",   "testsrc2=size=320x240:rate=25",
                                        "-f",   "lavfi", "-i",   "sine=sample_rate=44100",
                                        "-t",   "2",     "-map", "1:a",
                                        "-map", "0:v",   "-c:v", "rv20",
                                        "-g",   "12",    "-c:a", "ac3",
                                        "-b:a", "128k",  "-f",   "rm"});
    ASSERT_FALSE(path.empty());
    std::vector<int> sizes[3];
    std::vector<int> times[3];
    for (const std::string& line :
         ffprobeLines(path, {"-show_entries", "packet=codec_type,size,pts"})) {
        const size_t a = line.find(',');
        const size_t b = line.find(',', a + 1);
        const int nType = line.substr(0, a) == "video" ? FRAME_TYPE_VIDEO : FRAME_TYPE_AUDIO;
        times[nType].push_back(std::stoi(line.substr(a + 1, b - a - 1)));
        sizes[nType].push_back(std::stoi(line.substr(b + 1)));
    }
    ASSERT_EQ(50u, sizes[FRAME_TYPE_VIDEO].size());
    CRMStream parser;
    const std::vector<CopiedFrame> frames = FeedInPieces(&parser, readFile(path), 4096);
    for (int nType : {FRAME_TYPE_VIDEO, FRAME_TYPE_AUDIO}) {
        const std::vector<const CopiedFrame*> got = Complete(frames, nType);
        ASSERT_EQ(sizes[nType].size(), got.size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            const FrameInfo& f = got[i]->info;
            EXPECT_EQ(nType == FRAME_TYPE_VIDEO ? ENCODE_VIDEO_RV20 : ENCODE_AUDIO_AC3,
                      f.nEncodeType);
            // Video packets carry a slice table (count and one entry) in front.
            EXPECT_EQ(sizes[nType][i], f.nFrameBodyLen + (nType == FRAME_TYPE_VIDEO ? 9 : 0));
            EXPECT_EQ(times[nType][i], f.nTimeStamp);
            EXPECT_EQ(FRAME_TIME_PTS, f.nTimeFlags);
            // Times in the file are milliseconds and nPts counts 90 kHz ticks, so 40 becomes 3600.
            EXPECT_EQ(static_cast<int64_t>(times[nType][i]) * 90, f.nPts);
        }
    }
}

TEST(RMStream, FactoryMakesTheParser)
{
    // The cast gives null for a parser of another class as well as for no parser, so one check
    // covers both.
    std::unique_ptr<IStreamAnalzyer> stream(
        CStreamTypeDetector::CreateStreamParser(STREAM_TYPE_RM));
    EXPECT_NE(nullptr, dynamic_cast<CRMStream*>(stream.get()));
}

TEST(RMStream, SurvivesCutAndChangedCopies)
{
    const std::string path = MakeRm();
    ASSERT_FALSE(path.empty());
    Bytes bytes = readFile(path);
    bytes.resize(std::min<size_t>(bytes.size(), 50000));
    std::vector<size_t> heads;
    // Collects where chunks start, since the lengths there steer the parser. Coded data that
    // happens to spell a tag is listed too. The bound keeps memcmp inside the buffer.
    for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
        if (std::memcmp(&bytes[i], "MDPR", 4) == 0 || std::memcmp(&bytes[i], "DATA", 4) == 0)
            heads.push_back(i);
    }
    CheckSurvivesDamage([] { return new CRMStream(); }, bytes, heads);
}
