// CRawMPEG4Stream and CRawMPEG4StreamEx: files made by ffmpeg cut into the
// same frames as ffprobe finds, in any piece size; built streams for the
// header scan (GOV time code, user-data rate, kept layer values) and for the
// audio blocks of the 00 00 01 F0 framing; damaged copies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "ESParse/MpegTestSupport.h"
#include "StreamAnalzyer/RawMPEG4Stream.h"

using namespace Kavro::StreamParser;
using MpegTest::Append;
using MpegTest::BitWriter;
using MpegTest::Feed;
using MpegTest::Frame;

namespace {

struct Clip {
    const char* name;
    const char* size;
    const char* frames;
    const char* bframes;
    const char* gop;
};

// ffmpeg's layer header leaves fixed_vop_rate unset, so the rate read is the
// default 25: the clips are made at 25 frames per second.
std::string MakeClip(const Clip& c)
{
    return KavroTest::makeMedia(std::string("esmpeg_") + c.name + ".m4v",
                                {"-f", "lavfi", "-i",
                                 std::string("testsrc=size=") + c.size + ":rate=25", "-frames:v",
                                 c.frames, "-c:v", "mpeg4", "-bf", c.bframes, "-g", c.gop, "-flags",
                                 "+bitexact", "-f", "m4v"});
}

const Clip kTiny = {"m4_tiny", "64x48", "7", "1", "3"};

class RawMPEG4StreamClip : public testing::TestWithParam<Clip> {};

TEST_P(RawMPEG4StreamClip, FramesMatchFfprobe)
{
    const std::string path = MakeClip(GetParam());
    ASSERT_FALSE(path.empty());
    std::vector<Frame> frames;
    MpegTest::ExpectClipFrames<CRawMPEG4Stream>(path, ENCODE_VIDEO_MPEG4, STREAM_TYPE_RAW_MPEG4,
                                                &frames);
}

INSTANTIATE_TEST_SUITE_P(Clips, RawMPEG4StreamClip,
                         testing::Values(Clip{"m4_cif", "352x288", "12", "2", "6"},
                                         Clip{"m4_qvga_nob", "320x240", "8", "0", "4"}, kTiny),
                         [](const testing::TestParamInfo<Clip>& info) {
                             return std::string(info.param.name);
                         });

TEST(RawMPEG4Stream, SameFramesInOneBytePieces)
{
    const std::string path = MakeClip(kTiny);
    ASSERT_FALSE(path.empty());
    MpegTest::ExpectSameFramesInPieces<CRawMPEG4Stream>(KavroTest::readFile(path), {1, 2, 101});
}

// Visual object sequence, visual object, video object and a rectangular
// layer of the size: nResolution ticks per second (5-bit increments up to
// 32), a fixed rate of one frame per tick unless bFixedRate is false.
std::vector<uint8_t> LayerHeaders(int nWidth, int nHeight, bool bFixedRate = true,
                                  int nResolution = 25)
{
    BitWriter w;
    w.u(32, 0x1B0).u(8, 0xF5);
    w.u(32, 0x1B5).u(1, 0).u(4, 1).u(1, 0).trailing();
    w.u(32, 0x100);
    w.u(32, 0x120).u(1, 0).u(8, 1).u(1, 0).u(4, 1).u(1, 0).u(2, 0);
    w.u(1, 1).u(16, static_cast<uint64_t>(nResolution)).u(1, 1).u(1, bFixedRate ? 1 : 0);
    if (bFixedRate)
        w.u(5, 1);
    w.u(1, 1)
        .u(13, static_cast<uint64_t>(nWidth))
        .u(1, 1)
        .u(13, static_cast<uint64_t>(nHeight))
        .u(1, 1);
    w.u(1, 0).u(1, 1).trailing();
    return w.Bytes();
}

std::vector<uint8_t> Gov(int h, int m, int s)
{
    BitWriter w;
    w.u(32, 0x1B3).u(5, static_cast<uint64_t>(h)).u(6, static_cast<uint64_t>(m)).u(1, 1);
    w.u(6, static_cast<uint64_t>(s)).u(1, 1).u(1, 0).trailing();
    return w.Bytes();
}

std::vector<uint8_t> UserData(uint8_t byRate)
{
    return {0, 0, 1, 0xB2, 'a', 'b', 'c', 'd', 'e', 'f', byRate, 'g'};
}

// coding type 0 I, 1 P, 2 B; nLen bytes of picture data behind the header.
std::vector<uint8_t> Vop(int nCodingType, int nLen = 120)
{
    std::vector<uint8_t> v = {0, 0, 1, 0xB6, static_cast<uint8_t>(nCodingType << 6 | 0x10)};
    v.resize(v.size() + static_cast<size_t>(nLen), 0x3C);
    return v;
}

// A VOP at nSeconds past its reference second and nIncrement ticks (5-bit
// increments), then nLen bytes of picture data.
std::vector<uint8_t> TimedVop(int nCodingType, int nSeconds, int nIncrement, int nLen = 120)
{
    BitWriter w;
    w.u(32, 0x1B6).u(2, static_cast<uint64_t>(nCodingType));
    for (int i = 0; i < nSeconds; ++i)
        w.u(1, 1);
    w.u(1, 0).u(1, 1).u(5, static_cast<uint64_t>(nIncrement)).u(1, 1).u(1, 1);
    std::vector<uint8_t> v = w.Bytes();
    v.resize(v.size() + static_cast<size_t>(nLen), 0x3C);
    return v;
}

std::vector<uint8_t> Audio(uint8_t byCodec, uint8_t byRateIndex, int nPayload, int nHeaderLen = 8)
{
    std::vector<uint8_t> a = {0,
                              0,
                              1,
                              0xF0,
                              byCodec,
                              byRateIndex,
                              static_cast<uint8_t>(nPayload & 0xFF),
                              static_cast<uint8_t>(nPayload >> 8)};
    a.resize(static_cast<size_t>(nHeaderLen), 0xEE);
    for (int i = 0; i < nPayload; ++i)
        a.push_back(static_cast<uint8_t>(0x40 + i % 64));
    return a;
}

TEST(RawMPEG4Stream, HeaderScanOfBuiltStream)
{
    // GOP 1 with layer, time code and a user-data rate; GOP 2 (begun by a
    // video object code, as a group header does not begin a frame) with
    // neither layer nor user data: its I frame keeps the size and the rate.
    std::vector<uint8_t> data = LayerHeaders(176, 144);
    Append(data, UserData(30));
    Append(data, Gov(1, 2, 3));
    Append(data, Vop(0));
    Append(data, Vop(1, 30)); // shorter than 100 bytes: more data follows
    Append(data, Vop(2));
    Append(data, {0, 0, 1, 0x00});
    Append(data, Gov(4, 5, 6));
    Append(data, Vop(0));
    Append(data, Vop(1, 20));

    for (size_t nPiece : {size_t(1), size_t(1000)}) {
        SCOPED_TRACE(nPiece);
        CRawMPEG4Stream parser;
        const std::vector<Frame> frames = Feed(parser, data, nPiece);
        ASSERT_EQ(5u, frames.size());
        const int kinds[] = {0, 1, 2, 0, 1};
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(kinds[i], frames[i].info.nFrameSubType);
            EXPECT_EQ(176, frames[i].info.nWidth);
            EXPECT_EQ(144, frames[i].info.nHeight);
            EXPECT_EQ(25,
                      frames[i].info.nFrameRate); // the layer's fixed rate outranks the user data
            EXPECT_EQ(static_cast<int>(i) + 1, frames[i].info.nSequence);
        }
        EXPECT_EQ(0u, frames[0].nOffset);
        EXPECT_EQ(35u, frames[1].bytes.size());
        EXPECT_EQ(25u, frames[4].bytes.size()); // delivered at the end of data
        EXPECT_EQ(1, frames[0].info.stDateTime.nHour);
        EXPECT_EQ(2, frames[0].info.stDateTime.nMinute);
        EXPECT_EQ(3, frames[0].info.stDateTime.nSecond);
        EXPECT_EQ(0, frames[0].info.stDateTime.nYear);
        EXPECT_EQ((3600 + 2 * 60 + 3) * 1000, frames[0].info.nTimeStamp); // the time code's time
        EXPECT_EQ(4, frames[3].info.stDateTime.nHour);
        EXPECT_EQ(6, frames[3].info.stDateTime.nSecond);
        EXPECT_EQ((4 * 3600 + 5 * 60 + 6) * 1000, frames[3].info.nTimeStamp);
    }
}

TEST(RawMPEG4Stream, UserDataRateValues)
{
    struct Case {
        uint8_t byValue;
        int nRate;
    } cases[] = {{30, 30}, {1, 1}, {100, 100}, {101, 25}, {255, 1}, {0, 25}};
    for (const Case& c : cases) {
        // Without a fixed rate and a second VOP to step to, the user data names the rate.
        std::vector<uint8_t> data = LayerHeaders(64, 48, false);
        Append(data, UserData(c.byValue));
        Append(data, Vop(0));
        CRawMPEG4Stream parser;
        const std::vector<Frame> frames = Feed(parser, data, data.size());
        ASSERT_EQ(1u, frames.size());
        EXPECT_EQ(c.nRate, frames[0].info.nFrameRate) << int(c.byValue);
    }

    // A layer in the fourth fixed layout gives its rate and silences the
    // user data.
    std::vector<uint8_t> data = {0,    0,    1,    0xB0, 0xF5, 0,       0,    1,   0x20,
                                 0x00, 0xCA, 0x11, 0x22, 0x33, 20 << 3, 0x44, 0x55};
    Append(data, UserData(30));
    Append(data, Vop(0));
    CRawMPEG4Stream parser;
    const std::vector<Frame> frames = Feed(parser, data, data.size());
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(20, frames[0].info.nFrameRate);
}

// A layer without a fixed rate: the rate is the resolution over the step
// between VOP times, not the seventh byte of an encoder's text user data
// ("Lavc59.37.100" once read as 46), and the time stamps are the VOP times.
TEST(RawMPEG4Stream, RateAndTimeFromVopTimes)
{
    const std::vector<uint8_t> lavc = {0,   0,   1,   0xB2, 'L', 'a', 'v', 'c', '5',
                                       '9', '.', '3', '7',  '.', '1', '0', '0', 0};
    struct Vop {
        int nType, nSeconds, nIncrement;
        int nTimeMs;
    };
    // Decode order I0 P3 B1 B2 P6 B4 B5 at 30 ticks per second; the third P
    // passes a whole second (1 + 2/30 s), and its B pictures count from the
    // second before it.
    const Vop vops[] = {{0, 0, 0, 0},    {1, 0, 3, 100}, {2, 0, 1, 33},  {2, 0, 2, 66},
                        {1, 0, 6, 200},  {2, 0, 4, 133}, {2, 0, 5, 166}, {1, 1, 2, 1066},
                        {2, 0, 29, 966}, {2, 1, 0, 1000}};
    std::vector<uint8_t> data = LayerHeaders(64, 48, false, 30);
    Append(data, lavc);
    for (const Vop& v : vops)
        Append(data, TimedVop(v.nType, v.nSeconds, v.nIncrement));
    for (size_t nPiece : {size_t(1), size_t(37), data.size()}) {
        SCOPED_TRACE(nPiece);
        CRawMPEG4Stream parser;
        const std::vector<Frame> frames = Feed(parser, data, nPiece);
        ASSERT_EQ(sizeof(vops) / sizeof(vops[0]), frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(vops[i].nType, frames[i].info.nFrameSubType) << i;
            EXPECT_EQ(30, frames[i].info.nFrameRate) << i;
            EXPECT_EQ(vops[i].nTimeMs, frames[i].info.nTimeStamp) << i;
        }
    }
}

// ffmpeg's encoder leaves fixed_vop_rate unset and writes its version as
// user data: 25 and 30 frames per second are reported as such, with the
// time stamps ffprobe gives the packets.
TEST(RawMPEG4Stream, EncodedClipsReportTheirRateAndTimes)
{
    for (const char* pszRate : {"25", "30"}) {
        for (const char* pszB : {"0", "2"}) {
            SCOPED_TRACE(std::string(pszRate) + " fps, B frames " + pszB);
            const std::string path = KavroTest::makeMedia(
                std::string("esmpeg_rate") + pszRate + "_b" + pszB + ".m4v",
                {"-f", "lavfi", "-i", std::string("testsrc=size=64x48:rate=") + pszRate, "-t",
                 "2.5", "-c:v", "mpeg4", "-bf", pszB, "-g", "12", "-f", "m4v"});
            ASSERT_FALSE(path.empty());
            const std::vector<uint8_t> file = KavroTest::readFile(path);
            std::map<uint64_t, double> ptsAt; // packet position -> seconds
            for (auto& e : MpegTest::ProbeEntries(path, {"-show_entries", "packet=pos,pts_time"}))
                ptsAt[std::strtoull(e["pos"].c_str(), nullptr, 10)] =
                    std::atof(e["pts_time"].c_str());
            CRawMPEG4Stream parser;
            const std::vector<Frame> frames = Feed(parser, file, 1000);
            ASSERT_EQ(ptsAt.size(), frames.size());
            int nLastI = -1;
            for (size_t i = 0; i < frames.size(); ++i) {
                const FrameInfo& f = frames[i].info;
                EXPECT_EQ(std::atoi(pszRate), f.nFrameRate) << i;
                ASSERT_EQ(1u, ptsAt.count(frames[i].nOffset)) << i;
                EXPECT_NEAR(ptsAt[frames[i].nOffset] * 1000, f.nTimeStamp, 1.0) << i;
                if (f.nFrameSubType != 2) {
                    EXPECT_GT(f.nTimeStamp, nLastI)
                        << i; // increasing in decode order but for B pictures
                    nLastI = f.nTimeStamp;
                }
            }
        }
    }
}

TEST(RawMPEG4Stream, AudioBlocks)
{
    struct Case {
        uint8_t byCodec, byIndex;
        int nRate, nBits;
    } cases[] = {{7, 9, 48000, 8},    {48, 2, 8000, 8},   {22, 8, 44100, 16}, {14, 0, 8000, 16},
                 {14, 13, 64000, 16}, {14, 14, 8000, 16}, {26, 3, 11025, 16}};
    std::vector<uint8_t> data = LayerHeaders(64, 48);
    Append(data, Vop(0));
    for (const Case& c : cases)
        Append(data, Audio(c.byCodec, c.byIndex, 40));
    Append(data, Vop(1));

    for (size_t nPiece : {size_t(1), size_t(7), size_t(1000)}) {
        SCOPED_TRACE(nPiece);
        CRawMPEG4Stream parser;
        const std::vector<Frame> frames = Feed(parser, data, nPiece);
        ASSERT_EQ(2 + sizeof(cases) / sizeof(cases[0]), frames.size());
        EXPECT_EQ(FRAME_TYPE_VIDEO, frames.front().info.nFrameType);
        EXPECT_EQ(FRAME_TYPE_VIDEO, frames.back().info.nFrameType);
        EXPECT_EQ(2, frames.back().info.nSequence);
        for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
            SCOPED_TRACE(i);
            const Frame& a = frames[i + 1];
            EXPECT_EQ(FRAME_TYPE_AUDIO, a.info.nFrameType);
            EXPECT_EQ(6, a.info.nStreamType);
            EXPECT_EQ(cases[i].byCodec, a.info.nEncodeType);
            EXPECT_EQ(cases[i].nRate, a.info.nSampleRate);
            EXPECT_EQ(cases[i].nBits, a.info.nBitsPerSample);
            EXPECT_EQ(1, a.info.nChannels);
            EXPECT_EQ(static_cast<int>(i) + 1, a.info.nSequence);
            EXPECT_EQ(0, a.info.nParseState);
            EXPECT_EQ(48u, a.bytes.size());
            ASSERT_EQ(40u, a.body.size());
            EXPECT_EQ(0x40, a.body[0]);
        }
    }
}

TEST(RawMPEG4Stream, AudioWithWrongLengthRunsToTheNextCode)
{
    std::vector<uint8_t> block = Audio(7, 2, 30);
    block[6] = 10; // says 10 bytes, holds 30
    std::vector<uint8_t> data = block;
    Append(data, Audio(7, 2, 16));
    Append(data, Vop(0));

    CRawMPEG4Stream parser;
    const std::vector<Frame> frames = Feed(parser, data, 1000);
    ASSERT_EQ(3u, frames.size());
    EXPECT_EQ(PARSE_STATE_BAD_HEADER, frames[0].info.nParseState);
    EXPECT_EQ(38u, frames[0].bytes.size());
    EXPECT_EQ(10u, frames[0].body.size());
    EXPECT_EQ(0, frames[1].info.nParseState);
    EXPECT_EQ(24u, frames[1].bytes.size());

    // The variant reads a 16-byte header and does not check the end.
    std::vector<uint8_t> ex = Audio(7, 9, 12, 16);
    Append(ex, {0x11, 0x22}); // junk behind the block
    Append(ex, Audio(22, 4, 8, 16));
    Append(ex, Vop(2));
    CRawMPEG4StreamEx parserEx;
    const std::vector<Frame> exFrames = Feed(parserEx, ex, 5);
    ASSERT_EQ(3u, exFrames.size());
    EXPECT_EQ(28u, exFrames[0].bytes.size());
    EXPECT_EQ(12u, exFrames[0].body.size());
    EXPECT_EQ(0x40, exFrames[0].body[0]);
    EXPECT_EQ(48000, exFrames[0].info.nSampleRate);
    EXPECT_EQ(8, exFrames[0].info.nBitsPerSample);
    EXPECT_EQ(24u, exFrames[1].bytes.size());
    EXPECT_EQ(16000, exFrames[1].info.nSampleRate);
    EXPECT_EQ(2, exFrames[1].info.nSequence);
    EXPECT_EQ(FRAME_TYPE_VIDEO, exFrames[2].info.nFrameType);
}

TEST(RawMPEG4Stream, InterfaceOperations)
{
    CRawMPEG4Stream parser;
    EXPECT_EQ(STREAM_TYPE_RAW_MPEG4, parser.GetStreamType());
    for (uint32_t nCode : {0x100u, 0x101u, 0x1B0u, 0x1B6u, 0x1F0u}) {
        EXPECT_TRUE(parser.IsStartCode(nCode));
        EXPECT_TRUE(parser.IsSyncCode(nCode));
    }
    for (uint32_t nCode : {0x102u, 0x120u, 0x1B3u, 0x1B2u, 0x1B5u, 0x1F1u}) {
        EXPECT_FALSE(parser.IsStartCode(nCode));
        EXPECT_FALSE(parser.IsSyncCode(nCode));
    }
    CLogicData logic;
    logic.Init();
    MpegTest::Collector sink(&logic);
    EXPECT_EQ(PARSER_ERR_PARAM, parser.ParseData(&logic, nullptr));
    EXPECT_EQ(PARSER_ERR_PARAM, parser.Flush(nullptr, &sink));
    EXPECT_EQ(0, parser.Flush(&logic, &sink));
    EXPECT_TRUE(sink.frames.empty());
}

TEST(RawMPEG4Stream, EndlessFrameIsGivenUp)
{
    const std::string path = MakeClip(kTiny);
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> clip = KavroTest::readFile(path);
    std::vector<uint8_t> data = {0, 0, 1, 0xB6, 0x00};
    data.resize(CRawMPEG4Stream::kMaxPendingBytes + 2 * 1024 * 1024, 0x5A);
    Append(data, clip);

    CRawMPEG4Stream parser;
    const size_t nPiece = 1024 * 1024;
    int nMaxBuffered = 0;
    const std::vector<Frame> frames = MpegTest::FeedLarge(parser, data, nPiece, &nMaxBuffered);
    EXPECT_LE(nMaxBuffered, CRawMPEG4Stream::kMaxPendingBytes + 2 * static_cast<int>(nPiece));
    CRawMPEG4Stream alone;
    const std::vector<Frame> expected = Feed(alone, clip, clip.size());
    ASSERT_EQ(expected.size(), frames.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(expected[i].bytes, frames[i].bytes);
}

TEST(RawMPEG4Stream, DamagedCopiesParseSafely)
{
    const std::string path = MakeClip(kTiny);
    ASSERT_FALSE(path.empty());
    std::vector<uint8_t> file = KavroTest::readFile(path);
    // Audio blocks mixed in, so their headers get damaged too.
    Append(file, Audio(7, 9, 300));
    Append(file, Vop(1));
    for (size_t nCut = 5; nCut < file.size(); nCut += file.size() / 23) {
        std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<long>(nCut));
        CRawMPEG4Stream parser;
        MpegTest::ExpectFramesInsideData(Feed(parser, cut, 1000), cut);
        CRawMPEG4StreamEx parserEx;
        MpegTest::ExpectFramesInsideData(Feed(parserEx, cut, 333), cut);
    }
    for (uint32_t nSeed = 1; nSeed <= 24; ++nSeed) {
        const std::vector<uint8_t> damaged = MpegTest::FlipBits(file, 5 + nSeed * 3, nSeed);
        CRawMPEG4Stream parser;
        MpegTest::ExpectFramesInsideData(Feed(parser, damaged, nSeed % 2 ? 1000 : 61), damaged);
    }
}

} // namespace
