// CAVIStream and CAVIFile over AVI files made by ffmpeg (H.264 + AAC,
// MPEG-4 + PCM at 29.97 frames per second, MJPEG + mu-law), fed in pieces,
// checked against ffprobe's packets; small hand-made chunk runs for damaged
// sizes; cut and changed copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "StreamAnalzyer/AVIStream/AVIFile.h"
#include "StreamAnalzyer/AVIStream/AVIStream.h"
#include "StreamAnalzyer/ContainerTestSupport.h"
#include "StreamAnalzyer/StreamAnalyzer.h"
#include "StreamAnalzyer/StreamTypeDetector.h"
#include "common/TempDir.h"
#include "common/TestMedia.h"

using namespace Kavro::StreamParser;
using namespace KavroTest;

namespace {

typedef std::vector<uint8_t> Bytes;

struct AviCase {
    const char* pszName;
    std::vector<std::string> args;
    int nVideoEncodeType;
    int nAudioEncodeType;
    int nAudioBits;
    int nAudioChannels;
    int nAudioRate;
};

std::vector<std::string> Source(const char* pszRate, const char* pszAudio)
{
    return {"-f", "lavfi", "-i", std::string("testsrc2=size=320x240:rate=") + pszRate,
            "-f", "lavfi", "-i", pszAudio,
            "-t", "2"};
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<AviCase>& Cases()
{
    static const std::vector<AviCase> cases = {
        {"avi_h264_aac.avi",
         Join(Source("25", "sine=frequency=440:sample_rate=44100"),
              {"-c:v", "libx264", "-bf", "2", "-g", "12", "-pix_fmt", "yuv420p", "-c:a", "aac",
               "-ac", "2", "-f", "avi"}),
         ENCODE_VIDEO_H264_ALT, ENCODE_AUDIO_AAC, 16, 2, 44100},
        {"avi_mpeg4_pcm.avi",
         Join(Source("30000/1001", "sine=frequency=440:sample_rate=44100"),
              {"-c:v", "mpeg4", "-g", "15", "-c:a", "pcm_s16le", "-ac", "2", "-f", "avi"}),
         ENCODE_VIDEO_MPEG4, ENCODE_AUDIO_PCM16, 16, 2, 44100},
        {"avi_mjpeg_mulaw.avi",
         Join(Source("25", "sine=frequency=440:sample_rate=8000"),
              {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-c:a", "pcm_mulaw", "-ac", "1", "-f",
               "avi"}),
         ENCODE_VIDEO_MJPEG, ENCODE_AUDIO_G711U, 8, 1, 8000},
    };
    return cases;
}

Bytes ChunkBytes(const char* pszCode, const Bytes& data)
{
    Bytes out(pszCode, pszCode + 4);
    const uint32_t n = static_cast<uint32_t>(data.size());
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() % 2 != 0)
        out.push_back(0);
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Offsets of every chunk code, where damage hurts most.
std::vector<size_t> ChunkStarts(const Bytes& bytes)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
        if (bytes[i + 2] == 'd' && (bytes[i + 3] == 'c' || bytes[i + 3] == 'b'))
            starts.push_back(i);
        else if (std::memcmp(&bytes[i], "01wb", 4) == 0 || std::memcmp(&bytes[i], "LIST", 4) == 0)
            starts.push_back(i);
    }
    return starts;
}

Bytes ListBytes(const char* pszType, const Bytes& content)
{
    Bytes data(pszType, pszType + 4);
    data.insert(data.end(), content.begin(), content.end());
    return ChunkBytes("LIST", data);
}

Bytes LE(uint32_t v, int n)
{
    Bytes out;
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

// A header of an MJPEG stream at nRate / nScale chunks per second (25 unless
// told), 64x48, and PCM audio with the 16-byte WAVEFORMAT (no cbSize); with an
// "indx" super index whose entry names "00dc" when asked. Each stream header
// states its start (dwStart) when given one, the main header its time of a
// frame (0 unless told).
Bytes HandMadeHeader(bool bSuperIndex, uint32_t nScale = 1, uint32_t nRate = 25,
                     uint32_t nVideoStart = 0, uint32_t nAudioStart = 0,
                     uint32_t nMicroSecPerFrame = 0)
{
    Bytes strhVideo = Concat({{'v', 'i', 'd', 's', 'M', 'J', 'P', 'G'},
                              Bytes(12, 0),
                              LE(nScale, 4),
                              LE(nRate, 4),
                              LE(nVideoStart, 4),
                              Bytes(24, 0)});
    Bytes bih = Concat(
        {LE(40, 4), LE(64, 4), LE(48, 4), LE(1, 2), LE(24, 2), {'M', 'J', 'P', 'G'}, Bytes(20, 0)});
    Bytes indx =
        Concat({LE(4, 2), {0, 0}, LE(1, 4), {'0', '0', 'd', 'c'}, Bytes(12, 0), Bytes(16, 0)});
    Bytes strlVideo = Concat({ChunkBytes("strh", strhVideo), ChunkBytes("strf", bih)});
    if (bSuperIndex)
        strlVideo = Concat({strlVideo, ChunkBytes("indx", indx)});
    Bytes strhAudio = Concat({{'a', 'u', 'd', 's', 0, 0, 0, 0},
                              Bytes(12, 0),
                              LE(1, 4),
                              LE(8000, 4),
                              LE(nAudioStart, 4),
                              Bytes(12, 0),
                              LE(2, 4),
                              Bytes(8, 0)});
    Bytes wfx = Concat({LE(1, 2), LE(1, 2), LE(8000, 4), LE(16000, 4), LE(2, 2), LE(16, 2)});
    Bytes strlAudio = Concat({ChunkBytes("strh", strhAudio), ChunkBytes("strf", wfx)});
    Bytes avih = Concat({LE(nMicroSecPerFrame, 4), Bytes(52, 0)});
    Bytes hdrl = ListBytes("hdrl", Concat({ChunkBytes("avih", avih), ListBytes("strl", strlVideo),
                                           ListBytes("strl", strlAudio)}));
    return hdrl;
}

} // namespace

TEST(AVIStream, FramesMatchFfprobeInStreamAndFileMode)
{
    for (const AviCase& c : Cases()) {
        SCOPED_TRACE(c.pszName);
        const std::string path = makeMedia(c.pszName, c.args);
        ASSERT_FALSE(path.empty());
        const Bytes bytes = readFile(path);
        const std::vector<ProbePacket> packets = ProbePackets(path);
        const int nVideo = CountPackets(packets, "video");
        const int nAudio = CountPackets(packets, "audio");
        ASSERT_GT(nVideo, 40);
        ASSERT_GT(nAudio, 10);

        for (int nPiece : {4093, 100 * 1024}) {
            SCOPED_TRACE(nPiece);
            CAVIStream parser;
            const std::vector<CopiedFrame> frames = FeedInPieces(&parser, bytes, nPiece);
            const std::vector<const CopiedFrame*> video = Complete(frames, FRAME_TYPE_VIDEO);
            const std::vector<const CopiedFrame*> audio = Complete(frames, FRAME_TYPE_AUDIO);
            ASSERT_EQ(static_cast<size_t>(nVideo), video.size());
            EXPECT_EQ(static_cast<size_t>(nAudio), audio.size());
            // The rest are empty chunks (ffmpeg writes some, ffprobe lists none): state 2.
            for (const CopiedFrame& f : frames) {
                if (f.info.nParseState != PARSE_STATE_OK) {
                    EXPECT_EQ(PARSE_STATE_BAD_HEADER, f.info.nParseState);
                    EXPECT_EQ(8, f.info.nFrameLen);
                }
            }

            // Key flags as ffprobe marks them, in order.
            size_t v = 0;
            for (const ProbePacket& p : packets) {
                if (p.codecType != "video" || p.nSize == 0)
                    continue;
                const FrameInfo& info = video[v]->info;
                EXPECT_EQ(p.bKey, info.nFrameSubType == FRAME_SUBTYPE_I) << "video frame " << v;
                EXPECT_EQ(p.nSize, info.nFrameBodyLen);
                EXPECT_EQ(static_cast<int>(v + 1), info.nSequence);
                EXPECT_EQ(STREAM_TYPE_AVI, info.nStreamType);
                ++v;
            }
            for (const CopiedFrame* f : video) {
                EXPECT_EQ(c.nVideoEncodeType, f->info.nEncodeType);
                EXPECT_EQ(320, f->info.nWidth);
                EXPECT_EQ(240, f->info.nHeight);
            }
            for (const CopiedFrame* f : audio) {
                EXPECT_EQ(c.nAudioEncodeType, f->info.nEncodeType);
                EXPECT_EQ(c.nAudioBits, f->info.nBitsPerSample);
                EXPECT_EQ(c.nAudioChannels, f->info.nChannels);
                EXPECT_EQ(c.nAudioRate, f->info.nSampleRate);
            }
        }

        // File mode: one entry per complete frame, read back as the stream parser gave it.
        CAVIStream parser;
        const std::vector<CopiedFrame> streamFrames = FeedInPieces(&parser, bytes, 65536);
        std::vector<const CopiedFrame*> complete;
        for (const CopiedFrame& f : streamFrames) {
            if (f.info.nParseState == PARSE_STATE_OK)
                complete.push_back(&f);
        }
        CAVIFile file;
        const FileModeResult result = IndexAndReadBack(&file, path);
        ASSERT_EQ(complete.size(), result.frames.size());
        EXPECT_EQ(static_cast<uint32_t>(nVideo), result.statistics.nVideoCount);
        EXPECT_EQ(static_cast<uint32_t>(nAudio), result.statistics.nAudioCount);
        for (size_t i = 0; i < complete.size(); ++i) {
            EXPECT_EQ(complete[i]->body, result.frames[i].body) << "entry " << i;
            EXPECT_EQ(complete[i]->info.nFrameType, result.frames[i].info.nFrameType);
            EXPECT_EQ(complete[i]->info.nFrameSubType, result.frames[i].info.nFrameSubType);
        }
    }
}

TEST(AVIStream, AacFramesCarryAdtsAndDecodeLikeTheSource)
{
    const std::string path = makeMedia(Cases()[0].pszName, Cases()[0].args);
    ASSERT_FALSE(path.empty());
    CAVIStream parser;
    const std::vector<CopiedFrame> frames = FeedInPieces(&parser, readFile(path), 3000);
    Bytes joined;
    for (const CopiedFrame* f : Complete(frames, FRAME_TYPE_AUDIO)) {
        ASSERT_GE(f->body.size(), 7u);
        EXPECT_EQ(0xFF, f->body[0]);
        EXPECT_EQ(0xF1, f->body[1]);
        const size_t nAdtsLen = ((f->body[3] & 3u) << 11) | (f->body[4] << 3) | (f->body[5] >> 5);
        EXPECT_EQ(f->body.size(), nAdtsLen);
        joined.insert(joined.end(), f->body.begin(), f->body.end());
    }
    const std::string aacPath = WriteMediaFile("avi_joined.aac", joined);
    const std::string expected = DecodedMd5(path, {}, {"-map", "0:a", "-f", "md5"});
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(expected, DecodedMd5(aacPath, {"-f", "aac"}, {"-f", "md5"}));
    unlink(aacPath.c_str());
}

TEST(AVIStream, TimeStampsFollowTheStreamRate)
{
    // 30000/1001 frames per second: frame k at k * 1001 / 30 ms, no drift.
    const std::string path = makeMedia(Cases()[1].pszName, Cases()[1].args);
    ASSERT_FALSE(path.empty());
    CAVIStream parser;
    const std::vector<CopiedFrame> frames = FeedInPieces(&parser, readFile(path), 65536);
    const std::vector<const CopiedFrame*> video = Complete(frames, FRAME_TYPE_VIDEO);
    ASSERT_GT(video.size(), 31u);
    for (size_t k = 0; k < video.size(); ++k) {
        EXPECT_EQ(static_cast<int>(k * 1001 / 30), video[k]->info.nTimeStamp) << k;
        // The exact rate, which the whole number cannot hold.
        EXPECT_EQ(30000u, video[k]->info.nFrameRateNum) << k;
        EXPECT_EQ(1001u, video[k]->info.nFrameRateDen) << k;
    }
    EXPECT_EQ(29, video[0]->info.nFrameRate);

    // 44100 Hz 16-bit stereo: each chunk's time is the bytes before it.
    int64_t nBytes = 0;
    for (const CopiedFrame* f : Complete(frames, FRAME_TYPE_AUDIO)) {
        EXPECT_EQ(static_cast<int>(nBytes / 4 * 1000 / 44100), f->info.nTimeStamp);
        EXPECT_EQ(1411200, f->info.nBitRate);
        nBytes += f->info.nFrameBodyLen;
    }
}

// An empty chunk (a frame the recorder dropped) did not move the video clock,
// so every later frame came early (a 4 s file gave 1.36 s of video against
// 4.22 s of audio). Each chunk, empty or not, is one frame's time: the frames
// keep ffprobe's times.
TEST(AVIStream, EmptyChunksKeepTheirFramesTime)
{
    const std::string path =
        makeMedia("avi_dropped_frames.avi",
                  {"-f",        "lavfi",       "-i",   "testsrc=size=160x120:rate=25",
                   "-f",        "lavfi",       "-i",   "sine=sample_rate=8000",
                   "-t",        "4",           "-vf",  "select='not(between(n\\,10\\,29))'",
                   "-fps_mode", "passthrough", "-c:v", "mpeg4",
                   "-c:a",      "pcm_s16le",   "-f",   "avi"});
    ASSERT_FALSE(path.empty());
    const Bytes bytes = readFile(path);
    const Bytes empty = {'0', '0', 'd', 'c', 0, 0, 0, 0};
    ASSERT_NE(std::search(bytes.begin(), bytes.end(), empty.begin(), empty.end()), bytes.end())
        << "the fixture must hold empty video chunks";
    std::vector<int64_t> probePts;
    for (const std::string& line :
         ffprobeLines(path, {"-select_streams", "v:0", "-show_entries", "packet=pts"}))
        probePts.push_back(std::atoll(line.c_str()));
    CAVIStream parser;
    const std::vector<CopiedFrame> frames = FeedInPieces(&parser, bytes, 4096);
    const std::vector<const CopiedFrame*> video = Complete(frames, FRAME_TYPE_VIDEO);
    ASSERT_EQ(probePts.size(), video.size());
    for (size_t k = 0; k < video.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(static_cast<int>(probePts[k] * 40), video[k]->info.nTimeStamp);
        EXPECT_EQ(static_cast<uint32_t>(FRAME_TIME_PTS | FRAME_TIME_DTS),
                  video[k]->info.nTimeFlags);
        EXPECT_EQ(probePts[k] * 3600, video[k]->info.nPts);
        EXPECT_EQ(probePts[k] * 3600, video[k]->info.nDts);
    }
    // Video ends where the audio does.
    const std::vector<const CopiedFrame*> audio = Complete(frames, FRAME_TYPE_AUDIO);
    ASSERT_FALSE(audio.empty());
    EXPECT_NEAR(video.back()->info.nTimeStamp, audio.back()->info.nTimeStamp, 200);
}

// The exact picture rate: the stream's rate over the chunks one picture
// holds (an empty chunk behind each picture halves it); 0/0 when the header
// gives no usable rate.
TEST(AVIStream, FramesCarryTheExactPictureRate)
{
    struct Case {
        const char* pszName;
        uint32_t nScale, nRate;
        bool bEmptyBehind; // an empty chunk behind every picture
        uint32_t nNum, nDen;
    } cases[] = {{"25 a second", 1, 25, false, 25, 1},
                 {"30000/1001", 1001, 30000, false, 30000, 1001},
                 {"50 chunks, two a picture", 1, 50, true, 25, 1},
                 {"60000/1001 chunks, two a picture", 1001, 60000, true, 30000, 1001},
                 {"scaled fraction", 100, 2500, false, 25, 1},
                 {"zero rate", 1, 0, false, 0, 0}};
    const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        Bytes movi;
        for (int n = 0; n < 4; ++n) {
            movi = Concat({movi, ChunkBytes("00dc", jpeg)});
            if (c.bEmptyBehind)
                movi = Concat({movi, ChunkBytes("00dc", {})});
        }
        const Bytes file = ChunkBytes("RIFF", Concat({{'A', 'V', 'I', ' '},
                                                      HandMadeHeader(false, c.nScale, c.nRate),
                                                      ListBytes("movi", movi)}));
        CAVIStream parser;
        const std::vector<CopiedFrame> frames = FeedInPieces(&parser, file, 100000);
        const std::vector<const CopiedFrame*> video = Complete(frames, FRAME_TYPE_VIDEO);
        ASSERT_EQ(4u, video.size());
        for (const CopiedFrame* f : video) {
            EXPECT_EQ(c.nNum, f->info.nFrameRateNum);
            EXPECT_EQ(c.nDen, f->info.nFrameRateDen);
        }
    }
}

// A stream header's start (dwStart, in the stream's own units) was ignored:
// a sound meant to start half a second after the first picture came with
// it. Each stream's times begin at its start; a start no recording has (past
// a day) is damage and counts as none. A start counts in its header's own
// units even where the header's rate gives the chunks no usable time (a
// 90 kHz clock): the chunks then go at the main header's time of a frame, or
// 25 a second without one, the start stays a time. The chunks went at 25 a
// second whatever the main header said: a writer that doubles the rate for B
// pictures (an empty chunk behind each, 20 ms a frame in the main header)
// had its pictures at half their rate, 100 pictures over 8 s of 4 s of sound.
TEST(AVIStream, StreamsBeginAtTheirHeadersStart)
{
    struct Case {
        const char* pszName;
        uint32_t nScale, nRate;         // of the video stream
        uint32_t nVideoStart;           // in the video header's units
        uint32_t nAudioStart;           // samples of 1/8000 s
        int64_t nVideoPts;              // of the first picture, 90 kHz
        int64_t nVideoStep;             // between pictures
        int64_t nAudioPts;              // of the first sound chunk
        bool bEmptyBehind = false;      // an empty video chunk behind each picture
        uint32_t nMicroSecPerFrame = 0; // the main header's
    } cases[] = {
        {"no start", 1, 25, 0, 0, 0, 3600, 0},
        {"sound half a second late", 1, 25, 0, 4000, 0, 3600, 45000},
        {"sound after two B pictures' delay", 1, 25, 0, 640, 0, 3600, 7200},
        {"pictures two chunks late", 1, 25, 2, 0, 7200, 3600, 0},
        {"both late", 1, 25, 1, 8000, 3600, 3600, 90000},
        {"damaged sound start", 1, 25, 0, 0xFFFFFFFFu, 0, 3600, 0},
        {"pictures a second late on a 90 kHz clock", 1, 90000, 90000, 0, 90000, 3600, 0},
        {"pictures a second late in units of 1/50 s", 1, 50, 50, 0, 90000, 1800, 0},
        {"pictures a chunk late on a clock of a chunk in two hours", 7200, 1, 1, 0, 648000000, 3600,
         0},
        {"a start past a day on a 10 kHz clock", 1, 10000, 0xFFFFFFFFu, 0, 0, 3600, 0},
        {"no scale", 0, 90000, 90000, 0, 0, 3600, 0},
        {"a 90 kHz clock, an empty chunk behind each picture, 20 ms a frame in the main "
         "header",
         1, 90000, 90000, 0, 90000, 3600, 0, true, 20000},
        {"a 90 kHz clock, an empty chunk behind each picture, 40 ms a frame in the main "
         "header",
         1, 90000, 90000, 0, 90000, 7200, 0, true, 40000},
        {"a 90 kHz clock, 30000/1001 frames a second in the main header", 1, 90000, 0, 0, 0, 3003,
         0, false, 33367},
        {"a 90 kHz clock, a damaged main header time", 1, 90000, 0, 0, 0, 3600, 0, false, 1},
        {"50 chunks a second, an empty chunk behind each picture, whatever the main header "
         "says",
         1, 50, 0, 0, 0, 3600, 0, true, 40000}};
    const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
    const Bytes pcm(1600, 0); // 800 samples: 0.1 s
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        Bytes movi;
        for (int n = 0; n < 4; ++n) {
            movi = Concat({movi, ChunkBytes("00dc", jpeg), ChunkBytes("01wb", pcm)});
            if (c.bEmptyBehind)
                movi = Concat({movi, ChunkBytes("00dc", {})});
        }
        const Bytes file =
            ChunkBytes("RIFF", Concat({{'A', 'V', 'I', ' '},
                                       HandMadeHeader(false, c.nScale, c.nRate, c.nVideoStart,
                                                      c.nAudioStart, c.nMicroSecPerFrame),
                                       ListBytes("movi", movi)}));
        for (int nPiece : {64, 100000}) {
            SCOPED_TRACE(nPiece);
            CAVIStream parser;
            const std::vector<CopiedFrame> frames = FeedInPieces(&parser, file, nPiece);
            const std::vector<const CopiedFrame*> video = Complete(frames, FRAME_TYPE_VIDEO);
            const std::vector<const CopiedFrame*> audio = Complete(frames, FRAME_TYPE_AUDIO);
            ASSERT_EQ(4u, video.size());
            ASSERT_EQ(4u, audio.size());
            for (size_t k = 0; k < 4; ++k) {
                SCOPED_TRACE(k);
                const int64_t nVideo = c.nVideoPts + static_cast<int64_t>(k) * c.nVideoStep;
                const int64_t nAudio = c.nAudioPts + static_cast<int64_t>(k) * 9000;
                EXPECT_EQ(nVideo, video[k]->info.nPts);
                EXPECT_EQ(nVideo, video[k]->info.nDts);
                EXPECT_EQ(nVideo / 90, video[k]->info.nTimeStamp);
                EXPECT_EQ(nAudio, audio[k]->info.nPts);
                EXPECT_EQ(nAudio / 90, audio[k]->info.nTimeStamp);
            }
        }
    }
}

TEST(AVIStream, DamagedChunkSizesAreCutAtTheNextCode)
{
    struct Case {
        const char* pszName;
        uint32_t nBadSize;
    };
    // Movie chunks without a header: a size near 2^32, one far past the
    // data, and an empty chunk; the chunks around them stay whole.
    for (const Case& c :
         {Case{"near 2^32", 0xFFFFFFF8u}, Case{"past the data", 5000u}, Case{"empty", 0u}}) {
        SCOPED_TRACE(c.pszName);
        Bytes bad = {'0', '0', 'd', 'c'};
        for (int i = 0; i < 4; ++i)
            bad.push_back(static_cast<uint8_t>(c.nBadSize >> (8 * i)));
        if (c.nBadSize != 0)
            bad.insert(bad.end(), {1, 2, 3, 4, 5, 6});
        const Bytes stream = Concat({ChunkBytes("00dc", {0, 0, 1, 0xB6, 0x10}), bad,
                                     ChunkBytes("01wb", Bytes(100, 0x55)),
                                     ChunkBytes("00dc", {0, 0, 1, 0xB6, 0x50, 0x60}),
                                     ChunkBytes("JUNK", Bytes(6000, 0x11))});
        // An empty video chunk is a dropped frame: no record, but its place
        // on the clock.
        const bool bEmpty = c.nBadSize == 0;
        for (int nPiece : {1, 7, 4096}) {
            CAVIStream parser;
            const std::vector<CopiedFrame> frames = FeedInPieces(&parser, stream, nPiece);
            ASSERT_EQ(bEmpty ? 3u : 4u, frames.size()) << nPiece;
            EXPECT_EQ(PARSE_STATE_OK, frames[0].info.nParseState);
            if (!bEmpty) {
                EXPECT_EQ(PARSE_STATE_BAD_HEADER, frames[1].info.nParseState);
                EXPECT_EQ(static_cast<int>(bad.size()), frames[1].info.nFrameLen);
            }
            const CopiedFrame& audio = frames[bEmpty ? 1 : 2];
            const CopiedFrame& last = frames.back();
            EXPECT_EQ(PARSE_STATE_OK, audio.info.nParseState);
            EXPECT_EQ(FRAME_TYPE_AUDIO, audio.info.nFrameType);
            EXPECT_EQ(100, audio.info.nFrameBodyLen);
            EXPECT_EQ(PARSE_STATE_OK, last.info.nParseState);
            // No header, no rate: 25 per second is assumed, never a division by 0.
            EXPECT_EQ(frames[0].info.nTimeStamp + (c.nBadSize == 0xFFFFFFF8u ? 40 : 80),
                      last.info.nTimeStamp);
            EXPECT_EQ(last.info.nDts,
                      frames[0].info.nDts + (c.nBadSize == 0xFFFFFFF8u ? 3600 : 7200));
            EXPECT_EQ(ENCODE_AUDIO_PCM16, audio.info.nEncodeType);
        }
    }
}

// A damaged chunk ends at the next real chunk code (two digits and "dc",
// "db" or "wb"), not at payload bytes that look like one (x264's option text
// has "8x8dct"); one whose size runs past the end of the data is cut there
// when the data ends, and the chunks behind it are still read.
TEST(AVIStream, DamagedChunkEndsAtTheNextRealCodeAndWhereTheDataEnds)
{
    const std::string text = "deblock=1:0:0 analyse=0x3:0x113 8x8dct=1 cqm=0";
    struct Case {
        const char* pszName;
        Bytes payload;
        bool bDataBehind; // bytes behind the chunks reach past the damaged size
    };
    for (const Case& c :
         {Case{"text payload, data behind", Bytes(text.begin(), text.end()), true},
          Case{"size past the data", Bytes(40, 0x22), false},
          Case{"text payload, size past the data", Bytes(text.begin(), text.end()), false}}) {
        SCOPED_TRACE(c.pszName);
        Bytes bad = Concat({{'0', '0', 'd', 'c'}, LE(5000, 4), c.payload});
        const Bytes stream = Concat(
            {ChunkBytes("00dc", {0, 0, 1, 0xB6, 0x10}), bad, ChunkBytes("01wb", Bytes(100, 0x55)),
             ChunkBytes("00dc", {0, 0, 1, 0xB6, 0x50, 0x60}),
             c.bDataBehind ? ChunkBytes("JUNK", Bytes(6000, 0x11)) : Bytes()});
        for (int nPiece : {1, 7, 4096}) {
            SCOPED_TRACE(nPiece);
            CAVIStream parser;
            const std::vector<CopiedFrame> frames = FeedInPieces(&parser, stream, nPiece);
            ASSERT_EQ(4u, frames.size());
            EXPECT_EQ(PARSE_STATE_OK, frames[0].info.nParseState);
            EXPECT_EQ(PARSE_STATE_BAD_HEADER, frames[1].info.nParseState);
            EXPECT_EQ(static_cast<int>(bad.size()), frames[1].info.nFrameLen);
            EXPECT_EQ(PARSE_STATE_OK, frames[2].info.nParseState);
            EXPECT_EQ(FRAME_TYPE_AUDIO, frames[2].info.nFrameType);
            EXPECT_EQ(100, frames[2].info.nFrameBodyLen);
            EXPECT_EQ(PARSE_STATE_OK, frames[3].info.nParseState);
            EXPECT_EQ(6, frames[3].info.nFrameBodyLen);
            // The damaged picture keeps its place on the clock.
            EXPECT_EQ(frames[0].info.nTimeStamp + 80, frames[3].info.nTimeStamp);
        }
    }
}

// An ffmpeg-made H.264 AVI whose third picture's size has 16 MiB added (one
// byte changed): the chunk runs past the end of the file. ffmpeg, led by the
// index, decodes every other picture; so must the stream parser.
TEST(AVIStream, ChunkSizePastTheEndLosesOnlyItsOwnPicture)
{
    const std::string path = makeMedia(
        "avi_h264_30.avi", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-frames:v", "30",
                            "-c:v", "libx264", "-pix_fmt", "yuv420p", "-f", "avi"});
    ASSERT_FALSE(path.empty());
    Bytes bytes = readFile(path);
    // The movie chunks, in order.
    std::vector<size_t> chunks;
    for (size_t i = 0; i + 8 <= bytes.size(); ++i) {
        if (std::memcmp(&bytes[i], "movi", 4) != 0)
            continue;
        for (size_t at = i + 4;
             at + 8 <= bytes.size() && std::memcmp(&bytes[at], "idx1", 4) != 0;) {
            chunks.push_back(at);
            const size_t nSize = bytes[at + 4] | bytes[at + 5] << 8 | bytes[at + 6] << 16 |
                                 size_t(bytes[at + 7]) << 24;
            at += 8 + nSize + (nSize & 1);
        }
        break;
    }
    ASSERT_GE(chunks.size(), 30u);
    const size_t nDamaged = chunks[2];
    ASSERT_EQ(0, std::memcmp(&bytes[nDamaged], "00dc", 4));
    ASSERT_EQ(0, bytes[nDamaged + 6]);
    bytes[nDamaged + 6] = 0x01;
    KavroTest::TempDir dir("avisize");
    const std::string damaged = dir.file("damaged.avi");
    ASSERT_TRUE(KavroTest::writeFileAtomically(damaged, bytes.data(), bytes.size()));
    const int nDecoded = atoi(ffprobeLines(damaged, {"-count_frames", "-select_streams", "v:0",
                                                     "-show_entries", "stream=nb_read_frames"})
                                  .at(0)
                                  .c_str());
    EXPECT_EQ(29, nDecoded);

    for (int nPiece : {4093, 65536}) {
        SCOPED_TRACE(nPiece);
        CAVIStream parser;
        const std::vector<CopiedFrame> frames = FeedInPieces(&parser, bytes, nPiece);
        EXPECT_EQ(static_cast<size_t>(nDecoded), Complete(frames, FRAME_TYPE_VIDEO).size());
    }
    CAVIFile file;
    const FileModeResult result = IndexAndReadBack(&file, damaged);
    size_t nVideo = 0;
    for (const CopiedFrame& f : result.frames)
        nVideo += f.info.nFrameType == FRAME_TYPE_VIDEO && f.info.nParseState == PARSE_STATE_OK;
    EXPECT_EQ(static_cast<size_t>(nDecoded), nVideo);
}

// Without a movie list the legacy index ends the data where no chunk
// follows it: stale bytes behind it (an older recording's chunks) are not
// read, but a chunk right behind it is.
TEST(AVIStream, LegacyIndexEndsTheStreamWhereNoChunkFollows)
{
    const Bytes idx = ChunkBytes("idx1", Bytes(32, 0));
    const Bytes stream = Concat({ChunkBytes("00dc", Bytes(10, 1)),
                                 idx,
                                 ChunkBytes("00dc", Bytes(10, 2)),
                                 idx,
                                 {0x5A, 0x17, 0x33},
                                 ChunkBytes("00dc", Bytes(10, 3))});
    for (int nPiece : {1, 9, 4096}) {
        SCOPED_TRACE(nPiece);
        CAVIStream parser;
        const std::vector<CopiedFrame> frames = FeedInPieces(&parser, stream, nPiece);
        ASSERT_EQ(2u, frames.size());
        EXPECT_EQ(Bytes(10, 2), frames[1].body);
        EXPECT_TRUE(parser.IsEndReached());
    }
}

// Damage that used to end the data early or swallow chunks: an index chunk
// inside the movie list ended the data; index bytes copied into a picture
// (a chunk code, then an index) ended it too; a JUNK size past the data (or
// one meeting no chunk) skipped the chunks behind it. Every picture comes
// out whole, in stream mode in any piece size and in file mode.
TEST(AVIStream, DamagedMovieListKeepsEveryPicture)
{
    const Bytes j1 = {0xFF, 0xD8, 1, 1, 0xFF, 0xD9};
    const Bytes j2 = {0xFF, 0xD8, 2, 2, 2, 0xFF, 0xD9};
    const Bytes j3 = {0xFF, 0xD8, 3, 0xFF, 0xD9};
    const Bytes pcm(320, 0x10);
    // An index entry: code, flags, offset, size.
    const auto Entry = [](const char* pszCode, uint32_t nFlags, uint32_t nOffset, uint32_t nLen) {
        return Concat({Bytes(pszCode, pszCode + 4), LE(nFlags, 4), LE(nOffset, 4), LE(nLen, 4)});
    };
    const Bytes index = Concat({Entry("00dc", 0x10, 4, 6), Entry("01wb", 0x10, 18, 320),
                                Entry("00dc", 0x10, 346, 7), Entry("00dc", 0, 362, 5)});
    // A picture whose bytes hold a copy of a file's tail: the last audio
    // chunk and the index, then more picture data.
    const Bytes copied = Concat({{0xFF, 0xD8, 9, 9},
                                 ChunkBytes("01wb", Bytes(24, 0x10)),
                                 ChunkBytes("idx1", index),
                                 Bytes(40, 0x99),
                                 {0xFF, 0xD9}});
    // Bytes that are no chunk: the rest of a chunk written over.
    const Bytes stray = {0xB3, 0x41, 0x7C, 0x28, 0x90, 0x11, 0x5E, 0x62, 0xD4, 0x07, 0xA9, 0x3C};
    const Bytes junkPastEnd = Concat({{'J', 'U', 'N', 'K'}, LE(1u << 20, 4), Bytes(4, 0)});
    const Bytes junkShort = Concat({{'J', 'U', 'N', 'K'}, LE(24, 4), Bytes(4, 0)});
    struct Case {
        const char* pszName;
        Bytes movi;
        std::vector<Bytes> pictures;
    };
    const Case cases[] = {
        {"index inside the movie list",
         Concat({ChunkBytes("00dc", j1), ChunkBytes("01wb", pcm), ChunkBytes("idx1", index),
                 ChunkBytes("00dc", j2), ChunkBytes("00dc", j3)}),
         {j1, j2, j3}},
        {"index bytes copied into a picture",
         Concat({ChunkBytes("00dc", copied), stray, ChunkBytes("01wb", pcm), ChunkBytes("00dc", j2),
                 ChunkBytes("00dc", j3)}),
         {copied, j2, j3}},
        {"JUNK size past the end of the data",
         Concat({ChunkBytes("00dc", j1), junkPastEnd, ChunkBytes("01wb", pcm),
                 ChunkBytes("00dc", j2), ChunkBytes("00dc", j3)}),
         {j1, j2, j3}},
        {"JUNK size meeting no chunk",
         Concat({ChunkBytes("00dc", j1), junkShort, ChunkBytes("01wb", pcm), ChunkBytes("00dc", j2),
                 ChunkBytes("00dc", j3)}),
         {j1, j2, j3}},
    };
    KavroTest::TempDir dir("avidamaged");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const bool bPastEnd = std::string(c.pszName).find("past the end") != std::string::npos;
        // The movie list's size as the writer left it; the JUNK that runs
        // past the end has no index behind it.
        const Bytes file =
            ChunkBytes("RIFF", Concat({{'A', 'V', 'I', ' '},
                                       HandMadeHeader(false),
                                       ListBytes("movi", c.movi),
                                       bPastEnd ? Bytes() : ChunkBytes("idx1", index)}));
        const auto Check = [&](const std::vector<CopiedFrame>& frames) {
            const std::vector<const CopiedFrame*> video = Complete(frames, FRAME_TYPE_VIDEO);
            ASSERT_EQ(c.pictures.size(), video.size());
            for (size_t k = 0; k < video.size(); ++k) {
                EXPECT_EQ(c.pictures[k], video[k]->body) << k;
                EXPECT_EQ(64, video[k]->info.nWidth);
                EXPECT_EQ(48, video[k]->info.nHeight);
            }
            EXPECT_EQ(1u, Complete(frames, FRAME_TYPE_AUDIO).size());
        };
        for (int nPiece : {1, 7, 100000}) {
            SCOPED_TRACE(nPiece);
            CAVIStream parser;
            const std::vector<CopiedFrame> frames = FeedInPieces(&parser, file, nPiece);
            Check(frames);
            const std::vector<const CopiedFrame*> video = Complete(frames, FRAME_TYPE_VIDEO);
            for (size_t k = 0; k < video.size(); ++k)
                EXPECT_EQ(static_cast<int>(40 * k), video[k]->info.nTimeStamp);
        }
        const std::string path = dir.file("damaged.avi");
        ASSERT_TRUE(KavroTest::writeFileAtomically(path, file.data(), file.size()));
        CAVIFile parser;
        SCOPED_TRACE("file mode");
        Check(IndexAndReadBack(&parser, path).frames);
    }
}

TEST(AVIStream, SuperIndexLetsTheNextSegmentsThrough)
{
    const Bytes jpeg = {0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9};
    const Bytes pcm(320, 0x10);
    for (bool bSuperIndex : {false, true}) {
        SCOPED_TRACE(bSuperIndex);
        // The legacy index behind the movie list, as writers place it.
        const Bytes movi = Concat({ChunkBytes("00dc", jpeg), ChunkBytes("01wb", pcm)});
        const Bytes riff = ChunkBytes("RIFF", Concat({{'A', 'V', 'I', ' '},
                                                      HandMadeHeader(bSuperIndex),
                                                      ListBytes("movi", movi),
                                                      ChunkBytes("idx1", Bytes(32, 0))}));
        const Bytes avix = ChunkBytes(
            "RIFF",
            Concat({{'A', 'V', 'I', 'X'},
                    ListBytes("movi", Concat({ChunkBytes("00dc", jpeg), ChunkBytes("01wb", pcm),
                                              ChunkBytes("00dc", jpeg),
                                              ChunkBytes("JUNK", Bytes(8, 0))}))}));
        const Bytes file = Concat({riff, avix});
        for (int nPiece : {5, 64, 100000}) {
            CAVIStream parser;
            const std::vector<CopiedFrame> frames = FeedInPieces(&parser, file, nPiece);
            // The "00dc" inside the super index is header, never a frame.
            ASSERT_EQ(bSuperIndex ? 5u : 2u, frames.size()) << nPiece;
            for (const CopiedFrame& f : frames)
                EXPECT_EQ(PARSE_STATE_OK, f.info.nParseState);
            const FrameInfo& video = frames[0].info;
            EXPECT_EQ(ENCODE_VIDEO_MJPEG, video.nEncodeType);
            EXPECT_EQ(FRAME_SUBTYPE_I, video.nFrameSubType);
            EXPECT_EQ(64, video.nWidth);
            EXPECT_EQ(48, video.nHeight);
            EXPECT_EQ(25, video.nFrameRate);
            EXPECT_EQ(jpeg, frames[0].body);
            const FrameInfo& audio = frames[1].info;
            EXPECT_EQ(ENCODE_AUDIO_PCM16, audio.nEncodeType);
            EXPECT_EQ(FRAME_SUBTYPE_I, audio.nFrameSubType);
            EXPECT_EQ(16, audio.nBitsPerSample);
            EXPECT_EQ(8000, audio.nSampleRate);
            EXPECT_EQ(1, audio.nChannels);
            if (bSuperIndex) {
                EXPECT_EQ(40, frames[2].info.nTimeStamp);
                EXPECT_EQ(20, frames[3].info.nTimeStamp); // 160 samples at 8000 Hz
                EXPECT_EQ(80, frames[4].info.nTimeStamp);
            }
        }
    }
}

TEST(AVIStream, CodecTables)
{
    auto fourcc = [](const char* s) {
        return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
               (uint32_t(uint8_t(s[2])) << 8) | uint8_t(s[3]);
    };
    EXPECT_EQ(2, CAVIStream::GetVideoEncodeType(fourcc("avc1")));
    EXPECT_EQ(1, CAVIStream::GetVideoEncodeType(fourcc("xvid")));
    EXPECT_EQ(12, CAVIStream::GetVideoEncodeType(fourcc("hev1")));
    EXPECT_EQ(0, CAVIStream::GetVideoEncodeType(fourcc("abcd"), false));
    // MPEG-2 video, and MPEG-1 video read as the MPEG-2 it is a subset of.
    for (const char* pszName : {"MPG2", "mpg2", "MPEG", "mpeg", "MPG1", "mpg1"})
        EXPECT_EQ(ENCODE_VIDEO_MPEG2, CAVIStream::GetVideoEncodeType(fourcc(pszName))) << pszName;
    char szAvc[] = "avc1";
    EXPECT_EQ(0, CAVIStream::GetEncodeTypeByName(szAvc, 4));
    char szMjpg[] = "mjpg";
    EXPECT_EQ(3, CAVIStream::GetEncodeTypeByName(szMjpg, 4));
    EXPECT_STREQ("MJPG", szMjpg);
    EXPECT_EQ(0, CAVIStream::GetEncodeTypeByName(szMjpg, 3));
    EXPECT_EQ(26, CAVIStream::GetAudioEncodeType(255));
    EXPECT_EQ(22, CAVIStream::GetAudioEncodeType(7));
    EXPECT_EQ(31, CAVIStream::GetAudioEncodeType(0x50)); // MPEG-1 Layer I or II
    EXPECT_EQ(0, CAVIStream::GetAudioEncodeType(0x2000));
}

TEST(AVIStream, FactoriesMakeTheParsers)
{
    std::unique_ptr<IStreamAnalzyer> stream(
        CStreamTypeDetector::CreateStreamParser(STREAM_TYPE_AVI));
    EXPECT_NE(nullptr, dynamic_cast<CAVIStream*>(stream.get()));
    std::unique_ptr<IFileAnalzyer> file(CStreamTypeDetector::CreateFileParser(STREAM_TYPE_AVI));
    EXPECT_NE(nullptr, dynamic_cast<CAVIFile*>(file.get()));
}

TEST(AVIStream, SurvivesCutAndChangedCopies)
{
    const std::string path =
        makeMedia("avi_damage.avi", Join(Source("25", "sine=frequency=440:sample_rate=44100"),
                                         {"-t", "0.6", "-c:v", "libx264", "-g", "5", "-pix_fmt",
                                          "yuv420p", "-c:a", "aac", "-f", "avi"}));
    ASSERT_FALSE(path.empty());
    const Bytes bytes = readFile(path);
    CheckSurvivesDamage([] { return new CAVIStream(); }, bytes, ChunkStarts(bytes));
}

namespace {

// The analyser behind a handle made with a preset type, as
// ParserCreateStreamByType makes it; it keeps its AVI parser so that the
// work of the header search can be read.
class CPresetAviAnalyzer : public CStreamAnalyzer {
public:
    CPresetAviAnalyzer() : CStreamAnalyzer(0) {}
    CAVIStream* pAvi = nullptr;

protected:
    IStreamAnalzyer* MakeParser(int nStreamType) override
    {
        IStreamAnalzyer* pParser = CStreamAnalyzer::MakeParser(nStreamType);
        pAvi = dynamic_cast<CAVIStream*>(pParser);
        return pParser;
    }
};

// Bytes with the high bit set: no chunk code, "RIFF" or "LIST" among them.
Bytes Junk(size_t nLen)
{
    Bytes out(nLen);
    uint32_t nSeed = 7;
    for (uint8_t& b : out) {
        nSeed = nSeed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(0x80 | (nSeed >> 16));
    }
    return out;
}

} // namespace

// Without a header yet, the reader searched its whole buffer again with every
// input (1 MiB in 64-byte pieces: 17 CPU-seconds): the search now goes on
// where the last one ended and keeps only what a header may still need. A
// header behind the junk is found, also one whose code is cut across pieces.
TEST(AVIStream, HeaderSearchGoesOnWhereItEnded)
{
    const Bytes jpeg = {0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9};
    const Bytes pcm(320, 0x10);
    const Bytes movi =
        ListBytes("movi", Concat({ChunkBytes("00dc", jpeg), ChunkBytes("01wb", pcm)}));
    const Bytes idx1 = ChunkBytes("idx1", Bytes(32, 0));
    const Bytes riff =
        ChunkBytes("RIFF", Concat({{'A', 'V', 'I', ' '}, HandMadeHeader(false), movi, idx1}));
    // A stream taken up behind its RIFF header: the header list comes first.
    const Bytes hdrl = Concat({HandMadeHeader(false), movi, idx1});
    const size_t kMiB = 1u << 20;
    const struct {
        const char* pszName;
        size_t nJunk;
        int nPiece;
        const Bytes* pAfter; // what follows the junk
    } cases[] = {
        {"1 MiB of junk in 64-byte pieces", kMiB, 64, nullptr},
        {"8 MB of junk in 4096-byte pieces", 8000000, 4096, nullptr},
        {"RIFF behind 1 MiB of junk", kMiB, 64, &riff},
        {"RIFF cut across two pieces", 62, 64, &riff},
        {"RIFF byte by byte", 1000, 1, &riff},
        {"header list cut across two pieces", 4093, 4096, &hdrl},
        {"header list in 7-byte pieces", 100, 7, &hdrl},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        Bytes input = Junk(c.nJunk);
        if (c.pAfter != nullptr)
            input.insert(input.end(), c.pAfter->begin(), c.pAfter->end());
        CPresetAviAnalyzer analyzer;
        ASSERT_EQ(0, analyzer.SetStreamType(STREAM_TYPE_AVI));
        std::vector<CopiedFrame> frames;
        const auto fetch = [&]() { TakeReadyFrames(analyzer, frames); };
        uint64_t nPieces = 0;
        for (size_t nAt = 0; nAt < input.size(); nAt += static_cast<size_t>(c.nPiece)) {
            const int nLen = static_cast<int>(std::min<size_t>(c.nPiece, input.size() - nAt));
            ASSERT_EQ(0, analyzer.InputData(input.data() + nAt, nLen));
            ++nPieces;
            fetch();
        }
        analyzer.Flush();
        fetch();
        ASSERT_NE(nullptr, analyzer.pAvi);
        // Each byte once, and the last three again with the next piece.
        EXPECT_LE(analyzer.pAvi->GetHeaderSearchBytes(), input.size() + 3 * nPieces);
        if (c.pAfter == nullptr) {
            EXPECT_TRUE(frames.empty());
            uint8_t* pRemain = nullptr;
            int nRemain = -1;
            ASSERT_EQ(0, analyzer.GetRemainData(&pRemain, &nRemain));
            EXPECT_LE(nRemain, 3);
            continue;
        }
        EXPECT_EQ(2u, frames.size());
        if (frames.size() != 2)
            continue;
        EXPECT_EQ(FRAME_TYPE_VIDEO, frames[0].info.nFrameType);
        EXPECT_EQ(ENCODE_VIDEO_MJPEG, frames[0].info.nEncodeType);
        EXPECT_EQ(64, frames[0].info.nWidth);
        EXPECT_EQ(48, frames[0].info.nHeight);
        EXPECT_EQ(jpeg, frames[0].body);
        EXPECT_EQ(FRAME_TYPE_AUDIO, frames[1].info.nFrameType);
        EXPECT_EQ(ENCODE_AUDIO_PCM16, frames[1].info.nEncodeType);
        EXPECT_EQ(8000, frames[1].info.nSampleRate);
        EXPECT_EQ(pcm, frames[1].body);
    }
}
