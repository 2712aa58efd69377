#include "StreamAnalzyer/MediaHelper.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "StreamAnalzyer/FrameHelper.h"
#include "StreamAnalzyer/LogicData.h"
#include "common/TestProcess.h"

using namespace Kavro::StreamParser;

namespace {

// Exact-size heap copy, so that ASan reports any read past the bytes given.
struct HeapBytes {
    std::unique_ptr<uint8_t[]> p;
    int n;
    explicit HeapBytes(const std::vector<uint8_t>& v)
        : p(new uint8_t[v.size() ? v.size() : 1]), n(static_cast<int>(v.size()))
    {
        if (!v.empty())
            memcpy(p.get(), v.data(), v.size());
    }
};

// A PES header with PTS_DTS_flags 2 and the given 33-bit PTS, followed by
// nPayload bytes of 0xAB. PES_packet_length covers the payload.
std::vector<uint8_t> makePes(uint8_t byStreamId, uint64_t nPts, int nPayload, bool bPts = true)
{
    std::vector<uint8_t> v = {0x00,
                              0x00,
                              0x01,
                              byStreamId,
                              0,
                              0,
                              0x80,
                              static_cast<uint8_t>(bPts ? 0x80 : 0x00),
                              static_cast<uint8_t>(bPts ? 5 : 0)};
    if (bPts) {
        v.push_back(static_cast<uint8_t>(0x21 | ((nPts >> 29) & 0x0E)));
        v.push_back(static_cast<uint8_t>(nPts >> 22));
        v.push_back(static_cast<uint8_t>(((nPts >> 14) & 0xFE) | 1));
        v.push_back(static_cast<uint8_t>(nPts >> 7));
        v.push_back(static_cast<uint8_t>(((nPts << 1) & 0xFE) | 1));
    }
    v.insert(v.end(), static_cast<size_t>(nPayload), 0xAB);
    int nPesLen = static_cast<int>(v.size()) - 6;
    v[4] = static_cast<uint8_t>(nPesLen >> 8);
    v[5] = static_cast<uint8_t>(nPesLen);
    return v;
}

FrameInfo zeroFrame()
{
    FrameInfo f;
    memset(&f, 0, sizeof f);
    return f;
}

} // namespace

TEST(FrameHelperTest, CarriesKeyFramePictureOver)
{
    CFrameHelper helper;
    EXPECT_EQ(helper.m_nVideoCount, 0);
    EXPECT_EQ(helper.m_nAudioCount, 0);

    // Before any I frame the kept record is all zeros...
    FrameInfo p = zeroFrame();
    p.nFrameType = FRAME_TYPE_VIDEO;
    p.nFrameSubType = FRAME_SUBTYPE_P;
    p.nWidth = 999;
    p.nHeight = 888;
    p.nFrameRate = 30;
    p.nEncodeType = ENCODE_VIDEO_MPEG4;
    helper.FillVideoInfo(&p);
    EXPECT_EQ(p.nWidth, 0);
    EXPECT_EQ(p.nHeight, 0);
    EXPECT_EQ(p.nFrameRate, 0);
    EXPECT_EQ(p.nEncodeType, 0);
    // ...but H.264 and H.265 pictures keep their own: decoding may start at
    // a recovery point that is no I picture.
    for (int32_t nCodec : {ENCODE_VIDEO_H264, ENCODE_VIDEO_H265}) {
        FrameInfo own = zeroFrame();
        own.nFrameType = FRAME_TYPE_VIDEO;
        own.nFrameSubType = FRAME_SUBTYPE_P;
        own.nWidth = 999;
        own.nHeight = 888;
        own.nFrameRate = 30;
        own.nEncodeType = nCodec;
        helper.FillVideoInfo(&own);
        EXPECT_EQ(own.nWidth, 999);
        EXPECT_EQ(own.nHeight, 888);
        EXPECT_EQ(own.nFrameRate, 30);
        EXPECT_EQ(own.nEncodeType, nCodec);
    }

    FrameInfo i = zeroFrame();
    i.nFrameType = FRAME_TYPE_VIDEO;
    i.nFrameSubType = FRAME_SUBTYPE_I;
    i.nEncodeType = ENCODE_VIDEO_H265;
    i.nWidth = 1280;
    i.nHeight = 720;
    i.nDeinterlace = 2;
    i.nCodecSubType = 5;
    i.nTimeStamp = 1234;
    helper.FillVideoInfo(&i);
    EXPECT_EQ(i.nFrameRate, 25); // no rate: 25
    EXPECT_EQ(memcmp(&helper.m_stLastIFrame, &i, sizeof i), 0);

    // P, B and, when an owner passes them, audio frames take the picture fields.
    for (int nType : {FRAME_TYPE_VIDEO, FRAME_TYPE_AUDIO}) {
        FrameInfo f = zeroFrame();
        f.nFrameType = nType;
        f.nFrameSubType = nType == FRAME_TYPE_VIDEO ? FRAME_SUBTYPE_B : 0;
        f.nTimeStamp = 5678;
        helper.FillVideoInfo(&f);
        EXPECT_EQ(f.nEncodeType, ENCODE_VIDEO_H265);
        EXPECT_EQ(f.nWidth, 1280);
        EXPECT_EQ(f.nHeight, 720);
        EXPECT_EQ(f.nDeinterlace, 2);
        EXPECT_EQ(f.nCodecSubType, 5);
        EXPECT_EQ(f.nFrameRate, 25);
        EXPECT_EQ(f.nTimeStamp, 5678); // other fields stay
    }

    i.nFrameRate = 30;
    i.nWidth = 640;
    helper.FillVideoInfo(&i);
    EXPECT_EQ(i.nFrameRate, 30);
    FrameInfo f = zeroFrame();
    f.nFrameType = FRAME_TYPE_VIDEO;
    f.nFrameSubType = FRAME_SUBTYPE_P;
    helper.FillVideoInfo(&f);
    EXPECT_EQ(f.nWidth, 640);
    EXPECT_EQ(f.nFrameRate, 30);
    helper.FillVideoInfo(nullptr);
}

TEST(MediaHelperTest, TextHelpers)
{
    char text[] = "abc-XYZ_09 \xE9z";
    StrToUpper(text, static_cast<int>(strlen(text)));
    EXPECT_STREQ(text, "ABC-XYZ_09 \xE9Z");
    char partial[] = "abcd";
    StrToUpper(partial, 2);
    EXPECT_STREQ(partial, "ABcd");
    StrToUpper(nullptr, 5);

    struct Ext {
        const char* path;
        const char* ext;
    };
    const Ext exts[] = {{"/a/b/c.mp4", ".mp4"},
                        {"x.tar.gz", ".gz"},
                        {"noext", ""},
                        {"dir.d/file", ".d/file"},
                        {"end.", "."}};
    for (const Ext& e : exts)
        EXPECT_EQ(GetFileExtension(e.path), e.ext) << e.path;
    EXPECT_EQ(GetFileExtension(nullptr), "");

    struct G711 {
        const char* text;
        int len;
        int result;
    };
    const G711 names[] = {{"G711", 4, 14}, {"g711a", 5, 14}, {"G711", 3, 0},
                          {"G722", 4, 0},  {"xG711", 5, 0},  {"G7111", 5, 14}};
    for (const G711& g : names)
        EXPECT_EQ(IsG711Name(g.text, g.len), g.result) << g.text;
    EXPECT_EQ(IsG711Name(nullptr, 4), 0);
}

TEST(MediaHelperTest, PackedTime)
{
    FrameDateTime dt;
    uint32_t packed = 0x3C8D2A7B;
    EXPECT_EQ(PackedTimeToDateTime(&dt, &packed), &dt);
    const int expect[7] = {2015, 2, 6, 18, 41, 59, 0};
    EXPECT_EQ(memcmp(&dt, expect, sizeof expect), 0);
    packed = 0xFFFFFFFF;
    PackedTimeToDateTime(&dt, &packed);
    EXPECT_EQ(dt.nYear, 2063);
    EXPECT_EQ(dt.nMonth, 15);
    EXPECT_EQ(dt.nSecond, 63);
    EXPECT_EQ(PackedTimeToDateTime(nullptr, &packed), nullptr);
}

// The local breakdown must agree with date(1), which runs in the same zone.
TEST(MediaHelperTest, TimeBreakdownMatchesDate)
{
    if (!KavroTest::haveProgram("date"))
        GTEST_SKIP() << "date not found";
    struct Case {
        uint32_t nMp4; // value given to Mp4TimeToDateTime
        int64_t nUnix; // the same instant since 1970
        int nYear;
    };
    const Case cases[] = {
        {3600000000u, 3600000000LL - 2082844800LL, 2018},
        {1500000000u, 1500000000LL, 2017},
        {2082844800u, 0, 0}, // 1904 epoch value of 1970-01-01 00:00:00 UTC
        {2082844799u, 2082844799LL, 2036},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nMp4);
        auto r = KavroTest::runProcess(
            {"date", "-d", "@" + std::to_string(c.nUnix), "+%Y %m %d %H %M %S"});
        ASSERT_EQ(r.exitCode, 0);
        int f[6] = {};
        ASSERT_EQ(
            sscanf(r.out.c_str(), "%d %d %d %d %d %d", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]),
            6);
        FrameDateTime a, b;
        EXPECT_EQ(Mp4TimeToDateTime(&a, c.nMp4), &a);
        TimeToDateTime(&b, c.nUnix);
        const int expect[7] = {f[0], f[1], f[2], f[3], f[4], f[5], 0};
        EXPECT_EQ(memcmp(&a, expect, sizeof expect), 0);
        EXPECT_EQ(memcmp(&b, expect, sizeof expect), 0);
        if (c.nYear) {
            EXPECT_EQ(a.nYear, c.nYear);
        }
    }
}

TEST(MediaHelperTest, DateTimeToTime)
{
    // Round trip through the local breakdown, at instants where the zone is
    // not on daylight saving (the conversion assumes none).
    for (int64_t t : {int64_t(0), int64_t(86399), int64_t(1423248119), int64_t(4102444800)}) {
        time_t tt = static_cast<time_t>(t);
        struct tm tmLocal;
        ASSERT_NE(localtime_r(&tt, &tmLocal), nullptr);
        if (tmLocal.tm_isdst > 0)
            continue;
        FrameDateTime dt;
        TimeToDateTime(&dt, t);
        dt.nMilliSecond = 999; // ignored
        EXPECT_EQ(DateTimeToTime(&dt), t) << t;
    }
    EXPECT_EQ(DateTimeToTime(nullptr), -1);
    FrameDateTime bad = {2015, INT_MIN, 1, 0, 0, 0, 0};
    EXPECT_EQ(DateTimeToTime(&bad), -1);
    FrameDateTime huge = {INT_MAX, INT_MAX, 1, 0, 0, 0, 0};
    EXPECT_EQ(DateTimeToTime(&huge), -1);

    // A time that cannot be broken down leaves all fields 0.
    FrameDateTime dt;
    memset(&dt, 0x55, sizeof dt);
    TimeToDateTime(&dt, INT64_MAX);
    const int zeros[7] = {};
    EXPECT_EQ(memcmp(&dt, zeros, sizeof zeros), 0);
    EXPECT_EQ(TimeToDateTime(nullptr, 0), nullptr);
}

TEST(MediaHelperTest, SwapsAndWaveFormats)
{
    EXPECT_EQ(SwapBytes16(0x1234), 0x3412);
    EXPECT_EQ(SwapBytes32(0x12345678u), 0x78563412u);
    EXPECT_EQ(SwapBytes64(0x0102030405060708ull), 0x0807060504030201ull);

    const int table[][2] = {{1, 16},     {2, 13}, {17, 13}, {6, 14},   {7, 10},   {20, 25},
                            {64, 11},    {68, 8}, {85, 33}, {101, 34}, {176, 26}, {384, 26},
                            {16897, 15}, {0, 0},  {255, 0}, {3, 0}};
    for (const auto& row : table)
        EXPECT_EQ(WaveFormatToEncodeType(row[0]), row[1]) << row[0];
}

TEST(MediaHelperTest, ProbeVideoCodec)
{
    struct Case {
        std::vector<uint8_t> bytes;
        int result;
    };
    const Case cases[] = {
        {{0, 0, 1, 0x67}, 1},
        {{0, 0, 1, 0x41}, 1}, // non-IDR slice
        {{0, 0, 1, 0x40}, 2}, // H.265 VPS
        {{0, 0, 1, 0x42}, 2}, // H.265 SPS
        {{0, 0, 1, 0x44}, 2}, // H.265 PPS
        {{0, 0, 1, 0xB3}, 3},
        {{0, 0, 1, 0xB8}, 3},
        {{0, 0, 1, 0xB5}, 3},
        {{0, 0, 0, 1, 0xB6}, 0},
        {{0, 0, 1, 0xB0}, 0},
        {{0, 0, 1, 0x65}, -1},               // IDR slice alone
        {{0, 0, 1, 0x65, 0, 0, 1, 0xB3}, 3}, // the first position that tells decides
        {{0, 0, 1}, -1},                     // too short
        {{0x11, 0x22, 0x33, 0x44, 0x55}, -1},
        {{0, 0, 1, 0xC7}, 1}, // type 7 in the low bits decides before H.265
    };
    for (const Case& c : cases) {
        HeapBytes h(c.bytes);
        EXPECT_EQ(ProbeVideoCodec(h.p.get(), h.n), c.result) << testing::PrintToString(c.bytes);
    }
    EXPECT_EQ(ProbeVideoCodec(nullptr, 10), -1);

    // Through a parse buffer whose bytes straddle the carry and the input.
    CLogicData logic;
    ASSERT_EQ(logic.Init(), 0);
    uint8_t first[] = {0x12, 0x00, 0x00};
    ASSERT_EQ(logic.SetData(first, 3), 0);
    ASSERT_EQ(logic.Consume(0), 0);
    uint8_t second[] = {0x01, 0x42, 0x01};
    ASSERT_EQ(logic.SetData(second, 3), 0);
    EXPECT_EQ(ProbeVideoCodecInBuffer(&logic), 2);
    EXPECT_EQ(ProbeVideoCodecInBuffer(nullptr), -1);
    CLogicData empty;
    EXPECT_EQ(ProbeVideoCodecInBuffer(&empty), -1);
}

TEST(MediaHelperTest, StartCodeTests)
{
    using Fn = bool (*)(const uint8_t*, int);
    struct Case {
        Fn fn;
        const char* name;
        std::vector<uint8_t> bytes;
        bool result;
    };
    const Case cases[] = {
        {HasH264Sps, "HasH264Sps", {0xAA, 0, 0, 1, 0x67, 0x42}, true},
        {HasH264Sps, "HasH264Sps", {0, 0, 1, 0x67}, false}, // i < length - 4 leaves no position
        {HasH264Sps, "HasH264Sps", {0, 0, 1, 0x67, 0x42}, true},
        {HasH264Sps, "HasH264Sps", {0, 0, 1, 0x68, 0x42}, false},
        {HasH264Slice, "HasH264Slice", {0, 0, 0, 1, 0x41, 0x9A}, true},
        {HasH264Slice, "HasH264Slice", {0, 0, 0, 1, 0x65, 0x88}, false},
        {StartsWithH264Sps, "StartsWithH264Sps", {0x55, 0, 0, 1, 0x67}, true},
        {StartsWithH264Sps, "StartsWithH264Sps", {0, 0, 1, 0x67, 0}, false},
        {StartsWithH264Sps, "StartsWithH264Sps", {0, 0, 0, 1}, false},
        {StartsWithH264Slice, "StartsWithH264Slice", {0, 0, 0, 1, 0x21}, true},
        {StartsWithH264Slice, "StartsWithH264Slice", {0, 0, 0, 1, 0x25}, false},
        {StartsWithMpeg4Vos, "StartsWithMpeg4Vos", {0, 0, 1, 0xB0}, true},
        {StartsWithMpeg4Vos, "StartsWithMpeg4Vos", {0, 0, 1}, false},
        {StartsWithMpeg4Vop, "StartsWithMpeg4Vop", {0, 0, 1, 0xB6, 0x10}, true},
        {StartsWithMpeg4Vop, "StartsWithMpeg4Vop", {0, 0, 1, 0xB0}, false},
    };
    for (const Case& c : cases) {
        HeapBytes h(c.bytes);
        EXPECT_EQ(c.fn(h.p.get(), h.n), c.result)
            << c.name << " " << testing::PrintToString(c.bytes);
        EXPECT_FALSE(c.fn(nullptr, 8)) << c.name;
    }
}

TEST(MediaHelperTest, ParsePESHeader)
{
    auto pes = makePes(0xE0, 0x1FFFFFFFFull, 20);
    PESHeaderInfo info;
    ASSERT_EQ(ParsePESHeader(pes.data(), static_cast<int>(pes.size()), &info), 0);
    // All 33 bits: a PTS above 2^32 keeps its top bit.
    EXPECT_EQ(info.nPTS, 0x1FFFFFFFFull);
    EXPECT_EQ(info.bHasPTS, 1);
    uint32_t code;
    memcpy(&code, pes.data(), 4);
    EXPECT_EQ(info.dwStartCode, code);
    EXPECT_EQ(info.nPESLen, 14 + 20);
    EXPECT_EQ(info.nHeaderLen, 14);
    EXPECT_EQ(info.nPayloadLen, 20);

    pes = makePes(0xC0, 123456789, 3);
    ASSERT_EQ(ParsePESHeader(pes.data(), static_cast<int>(pes.size()), &info), 0);
    EXPECT_EQ(info.nPTS, 123456789u);

    // A missing marker bit drops its part of the PTS.
    pes[13] &= 0xFE;
    ASSERT_EQ(ParsePESHeader(pes.data(), static_cast<int>(pes.size()), &info), 0);
    EXPECT_EQ(info.nPTS, 123456789u & ~0x7FFFu);

    pes = makePes(0xE0, 0, 4, false);
    ASSERT_EQ(ParsePESHeader(pes.data(), static_cast<int>(pes.size()), &info), 0);
    EXPECT_EQ(info.nPTS, 0u);
    EXPECT_EQ(info.bHasPTS, 0);
    EXPECT_EQ(info.nHeaderLen, 9);
    EXPECT_EQ(info.nPayloadLen, 4);

    // Unbounded video PES (length 0).
    pes = makePes(0xE0, 90000, 10);
    pes[4] = pes[5] = 0;
    ASSERT_EQ(ParsePESHeader(pes.data(), static_cast<int>(pes.size()), &info), 0);
    EXPECT_EQ(info.nPESLen, 0);
    EXPECT_EQ(info.nPayloadLen, 0);
    EXPECT_EQ(info.nPTS, 90000u);

    // A packet length shorter than its own header gives no payload.
    pes = makePes(0xE0, 90000, 0);
    pes[5] = 4;
    ASSERT_EQ(ParsePESHeader(pes.data(), static_cast<int>(pes.size()), &info), 0);
    EXPECT_EQ(info.nPayloadLen, 0);

    // Errors, and a 12-byte piece whose PTS would run past it.
    pes = makePes(0xE0, 90000, 10);
    EXPECT_EQ(ParsePESHeader(nullptr, 100, &info), 16);
    EXPECT_EQ(ParsePESHeader(pes.data(), static_cast<int>(pes.size()), nullptr), 16);
    EXPECT_EQ(ParsePESHeader(pes.data(), 11, &info), 6);
    pes[2] = 2;
    EXPECT_EQ(ParsePESHeader(pes.data(), static_cast<int>(pes.size()), &info), 6);
    pes[2] = 1;
    HeapBytes twelve(std::vector<uint8_t>(pes.begin(), pes.begin() + 12));
    EXPECT_EQ(ParsePESHeader(twelve.p.get(), 12, &info), 0);
    EXPECT_EQ(info.nPTS, 0u);
    EXPECT_EQ(info.bHasPTS, 0);
}

TEST(MediaHelperTest, GetPESPayload)
{
    auto pes = makePes(0xE0, 90000, 50);
    PESPayload pl;
    EXPECT_EQ(GetPESPayload(pes.data(), static_cast<int>(pes.size()), &pl), 64);
    EXPECT_EQ(pl.pData, pes.data() + 14);
    EXPECT_EQ(pl.nLen, 50);

    // More bytes than the packet: the payload ends with the packet.
    pes.resize(100, 0xCD);
    EXPECT_EQ(GetPESPayload(pes.data(), 100, &pl), 64);
    EXPECT_EQ(pl.nLen, 50);

    // Fewer: clipped to what is there.
    HeapBytes part(std::vector<uint8_t>(pes.begin(), pes.begin() + 30));
    EXPECT_EQ(GetPESPayload(part.p.get(), 30, &pl), 64);
    EXPECT_EQ(pl.pData, part.p.get() + 14);
    EXPECT_EQ(pl.nLen, 16);

    // The header runs past the available bytes: no payload, nothing read there.
    HeapBytes headerOnly(std::vector<uint8_t>(pes.begin(), pes.begin() + 10));
    EXPECT_EQ(GetPESPayload(headerOnly.p.get(), 10, &pl), 64);
    EXPECT_EQ(pl.nLen, 0);
    EXPECT_EQ(pl.pData, nullptr);

    // Unbounded packet: the end lies before the header's end, so no payload.
    pes[4] = pes[5] = 0;
    EXPECT_EQ(GetPESPayload(pes.data(), 64, &pl), 6);
    EXPECT_EQ(pl.nLen, 0);

    HeapBytes tiny(std::vector<uint8_t>(pes.begin(), pes.begin() + 5));
    EXPECT_EQ(GetPESPayload(tiny.p.get(), 5, &pl), 0);
    EXPECT_EQ(pl.nLen, 0);
    EXPECT_EQ(GetPESPayload(nullptr, 64, &pl), 0);
    EXPECT_EQ(GetPESPayload(pes.data(), 64, nullptr), 0);
}

TEST(MediaHelperTest, GetPESFrameRate)
{
    uint64_t nPrev = 0;
    auto a = makePes(0xE0, 90000, 4);
    auto b = makePes(0xE0, 93600, 4);
    auto c = makePes(0xE0, 93600 + 3003, 4);
    auto back = makePes(0xE0, 1000, 4);
    auto none = makePes(0xE0, 0, 4, false);
    auto rate = [&](const std::vector<uint8_t>& v) {
        return GetPESFrameRate(v.data(), static_cast<int>(v.size()), &nPrev);
    };
    EXPECT_EQ(rate(a), -1);
    EXPECT_EQ(nPrev, 90000u);
    EXPECT_EQ(rate(b), 25);
    EXPECT_EQ(rate(b), -1); // same PTS
    EXPECT_EQ(rate(c), 29);
    EXPECT_EQ(rate(back), 0);
    EXPECT_EQ(nPrev, 1000u);
    EXPECT_EQ(rate(none), -1);
    EXPECT_EQ(nPrev, 1000u);
    EXPECT_EQ(GetPESFrameRate(a.data(), 13, &nPrev), -1);
    EXPECT_EQ(GetPESFrameRate(nullptr, 20, &nPrev), -1);
    EXPECT_EQ(GetPESFrameRate(a.data(), 20, nullptr), -1);
}

// Time stamps keep increasing across the 2^33 wrap of the PTS; a late value
// from before the wrap (a B picture sent after the wrapped I picture) lands
// before it without moving the line.
TEST(MediaHelperTest, PtsTimeLineKeepsIncreasingAcrossTheWrap)
{
    const int64_t kWrap = int64_t(1) << 33;
    CPtsTimeLine line;
    EXPECT_EQ(line.Extend(kWrap - 7200), kWrap - 7200);
    EXPECT_EQ(line.Extend(kWrap - 3600), kWrap - 3600);
    EXPECT_EQ(line.Extend(1800), kWrap + 1800);         // wrapped
    EXPECT_EQ(line.Extend(kWrap - 1800), kWrap - 1800); // late, from before the wrap
    EXPECT_EQ(line.Extend(5400), kWrap + 5400);
    EXPECT_EQ(line.ExtendMs(9000), static_cast<int32_t>((kWrap + 9000) / 90));
    EXPECT_EQ(line.Extend(kWrap - 3600), kWrap - 3600); // still a late value
    line.Reset();
    EXPECT_EQ(line.Extend(1800), 1800);
}

// The streams of one recording share the line: a value just below 2^33 next
// to values just above 0 is a little earlier, whichever came first (it was
// 26.5 hours later when the value near 0 came first), and values rising
// through 2^33 go on forward.
TEST(MediaHelperTest, PtsTimeLinePlacesValuesOnBothSidesOfTheWrap)
{
    const int64_t kWrap = int64_t(1) << 33;
    const struct {
        const char* name;
        std::vector<int64_t> in;       // 33-bit values in the order they come
        std::vector<int64_t> expected; // their places on the line
    } cases[] = {
        {"sound before a picture at 0, the picture first",
         {0, kWrap - 2700, 3600, kWrap - 2700 + 2160, 7200},
         {0, -2700, 3600, -540, 7200}},
        {"sound before a picture at 0, the sound first",
         {kWrap - 2700, 0, kWrap - 540, 3600},
         {kWrap - 2700, kWrap, kWrap - 540, kWrap + 3600}},
        {"sound just after the wrap, pictures before it, sound first",
         {1800, kWrap - 9000, kWrap - 5400, 5400, kWrap - 1800, 1800 + 9000},
         {1800, -9000, -5400, 5400, -1800, 10800}},
        {"sound just after the wrap, pictures before it, pictures first",
         {kWrap - 9000, 1800, kWrap - 5400, 5400},
         {kWrap - 9000, kWrap + 1800, kWrap - 5400, kWrap + 5400}},
        {"a long recording rising through 2^33 twice",
         {kWrap - 3600, 0, kWrap / 3, 2 * kWrap / 3, kWrap - 3600, 3600},
         {kWrap - 3600, kWrap, kWrap + kWrap / 3, kWrap + 2 * kWrap / 3, 2 * kWrap - 3600,
          2 * kWrap + 3600}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPtsTimeLine line;
        ASSERT_EQ(c.in.size(), c.expected.size());
        for (size_t i = 0; i < c.in.size(); ++i)
            EXPECT_EQ(c.expected[i], line.Extend(static_cast<uint64_t>(c.in[i]))) << i;
    }
    // Milliseconds stay within the 32-bit time stamp, at 0 for a time below it.
    CPtsTimeLine line;
    EXPECT_EQ(0, line.ExtendMs(0));
    EXPECT_EQ(0, line.ExtendMs(static_cast<uint64_t>(kWrap - 2700)));
    EXPECT_EQ(40, line.ExtendMs(3600));
}

// A clock reference marked as a discontinuity more than a second ahead of the
// one before starts a new time base: the stamps after it go on from the old
// reference plus the usual step between references. An unmarked jump, a
// marked step within a second and a marked jump back keep their stamps.
TEST(MediaHelperTest, PtsTimeLineGoesOnAcrossANewTimeBase)
{
    const int64_t kWrap = int64_t(1) << 33;
    const int64_t kHours3 = 3 * 3600 * int64_t(90000);
    const struct {
        const char* name;
        int64_t start; // first reference; the stamps run 63000 ahead of it
        int64_t jump;  // of the clocks at the fifth reference
        bool marked;
        int64_t kept; // of the jump, on the line
    } cases[] = {
        {"marked jump of three hours", 900000, kHours3, true, 0},
        {"unmarked jump of three hours", 900000, kHours3, false, kHours3},
        {"marked step of half a second", 900000, 45000, true, 45000},
        {"marked jump back of three hours", 2 * kHours3, -kHours3, true, -kHours3},
        {"marked jump across the wrap", kWrap - 5 * 3600 - 63000, kHours3, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPtsTimeLine line;
        for (int k = 0; k < 10; ++k) {
            const int64_t shift = k >= 5 ? c.jump : 0;
            const int64_t pcr = c.start + 3600 * k + shift;
            line.TakeReference(static_cast<uint64_t>(pcr % kWrap), k == 5 && c.marked);
            const int64_t stamp = pcr + 63000;
            EXPECT_EQ(c.start + 63000 + 3600 * k + (k >= 5 ? c.kept : 0),
                      line.Extend(static_cast<uint64_t>(stamp % kWrap)))
                << k;
        }
    }
}

// The frame step of B-picture streams is the smallest positive step between
// time stamps, whatever their (decode) order.
TEST(MediaHelperTest, PtsRateEstimatorUsesPresentationOrder)
{
    const struct {
        const char* name;
        std::vector<uint64_t> pts;
        int rate;
    } cases[] = {
        {"nothing yet", {}, 0},
        {"one value", {90000}, 0},
        {"same value", {90000, 90000}, 0},
        {"25 Hz in order", {0, 3600, 7200}, 25},
        {"25 Hz, I P B B in decode order", {3600, 14400, 7200, 10800, 28800, 21600, 25200}, 25},
        {"29.97 Hz", {0, 3003, 6006}, 30},
        {"30 Hz with two B pictures", {6000, 15000, 9000, 12000}, 30},
    };
    for (const auto& c : cases) {
        CPtsRateEstimator est;
        for (uint64_t v : c.pts)
            est.Add(v);
        EXPECT_EQ(est.GetRate(), c.rate) << c.name;
    }
    // Only the recent values count: a window of 20 fps after 25 fps.
    CPtsRateEstimator est;
    for (int i = 0; i < 10; ++i)
        est.Add(3600u * i);
    for (int i = 0; i < CPtsRateEstimator::kWindow; ++i)
        est.Add(1000000u + 4500u * i);
    EXPECT_EQ(est.GetRate(), 20);
}

TEST(MediaHelperTest, MpegAudioTables)
{
    const int spf[][3] = {{3, 3, 384},  {3, 2, 1152}, {3, 1, 1152}, {2, 3, 384},
                          {2, 2, 1152}, {2, 1, 576},  {0, 1, 576},  {0, 2, 1152},
                          {1, 2, 0},    {3, 0, 0},    {2, 0, 0}};
    for (const auto& r : spf)
        EXPECT_EQ(MpegAudioSamplesPerFrame(r[0], r[1]), r[2]) << r[0] << "," << r[1];

    const int mpeg1[] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    const int mpeg2[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    for (int i = 1; i <= 14; ++i) {
        EXPECT_EQ(MpegAudioBitRate(1, 2, i), mpeg1[i - 1]);
        EXPECT_EQ(MpegAudioBitRate(2, 2, i), mpeg2[i - 1]);
        EXPECT_EQ(MpegAudioBitRate(25, 2, i), mpeg2[i - 1]);
        EXPECT_EQ(MpegAudioBitRate(1, 1, i), 0);
        EXPECT_EQ(MpegAudioBitRate(1, 3, i), 0);
    }
    for (int i : {0, 15, -1, 16})
        EXPECT_EQ(MpegAudioBitRate(1, 2, i), 0);
    EXPECT_EQ(MpegAudioBitRate(3, 2, 5), 0);
}

TEST(MediaHelperTest, CountFramesOnBuiltStreams)
{
    // Three MPEG-1 Layer II frames at 48000 Hz, 128 kbit/s: 384 bytes each.
    std::vector<uint8_t> mp2;
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> frame(384, 0x55);
        frame[0] = 0xFF;
        frame[1] = 0xFD;
        frame[2] = 0x84; // index 8, 48000 (the rate comes from the caller), no padding
        mp2.insert(mp2.end(), frame.begin(), frame.end());
    }
    EXPECT_EQ(CountMpegAudioFrames(mp2.data(), static_cast<int>(mp2.size()), 48000), 3);
    EXPECT_EQ(CountMpegAudioFrames(mp2.data(), 384 * 2 + 4, 48000), 3); // a whole header suffices
    EXPECT_EQ(CountMpegAudioFrames(mp2.data(), 384 * 2 + 3, 48000), 2);
    EXPECT_EQ(CountMpegAudioFrames(mp2.data(), static_cast<int>(mp2.size()), 0), 0);
    EXPECT_EQ(CountMpegAudioFrames(nullptr, 100, 48000), 0);
    auto broken = mp2;
    broken[384 + 2] = 0x04; // free-format index: no rate stops the count
    EXPECT_EQ(CountMpegAudioFrames(broken.data(), static_cast<int>(broken.size()), 48000), 1);
    broken = mp2;
    broken[384 + 1] = 0x1D; // not a sync word
    EXPECT_EQ(CountMpegAudioFrames(broken.data(), static_cast<int>(broken.size()), 48000), 1);
    // A sample rate so high that a frame would not even cover its header.
    EXPECT_EQ(CountMpegAudioFrames(mp2.data(), static_cast<int>(mp2.size()), INT_MAX), 0);

    std::vector<uint8_t> adts;
    const uint8_t asc[] = {0x12, 0x10};
    for (int nPayload : {100, 7, 0}) {
        uint8_t header[7];
        ASSERT_EQ(BuildAdtsHeader(asc, 2, nPayload, header), 0);
        adts.insert(adts.end(), header, header + 7);
        adts.insert(adts.end(), static_cast<size_t>(nPayload), 0x11);
    }
    HeapBytes h(adts);
    EXPECT_EQ(CountAdtsFrames(h.p.get(), h.n), 3);
    EXPECT_EQ(CountAdtsFrames(h.p.get(), h.n - 1), 2);
    EXPECT_EQ(CountAdtsFrames(nullptr, 10), 0);
    auto bad = adts;
    bad[107 + 1] = 0xF9; // second header with a CRC flag: not FF F1
    EXPECT_EQ(CountAdtsFrames(bad.data(), static_cast<int>(bad.size())), 1);
    bad = adts;
    bad[3] &= 0xFC;
    bad[4] = 0;
    bad[5] &= 0x1F; // frame length 0
    EXPECT_EQ(CountAdtsFrames(bad.data(), static_cast<int>(bad.size())), 0);
}

TEST(MediaHelperTest, AudioFrameDuration)
{
    std::vector<uint8_t> mp2(384 * 2, 0x55);
    mp2[0] = mp2[384] = 0xFF;
    mp2[1] = mp2[385] = 0xFD;
    mp2[2] = mp2[386] = 0x84;
    std::vector<uint8_t> adts;
    const uint8_t asc[] = {0x12, 0x10};
    for (int i = 0; i < 2; ++i) {
        uint8_t header[7];
        BuildAdtsHeader(asc, 2, 20, header);
        adts.insert(adts.end(), header, header + 7);
        adts.insert(adts.end(), 20, 0);
    }
    std::vector<uint8_t> raw(3200, 0);
    std::vector<uint8_t> mp3(417, 0x55); // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz
    mp3[0] = 0xFF;
    mp3[1] = 0xFB;
    mp3[2] = 0x90;
    struct Case {
        int nEncodeType;
        uint8_t* pBody;
        int nLen;
        int nRate;
        int nMs;
    };
    const Case cases[] = {
        {ENCODE_AUDIO_MPEG, mp2.data(), 768, 48000, 48}, // 2 x 1152 samples
        {ENCODE_AUDIO_MPEG, mp3.data(), 417, 44100, 26}, // Layer III counts too: 1152 samples
        {ENCODE_AUDIO_AAC, adts.data(), 54, 44100, 46},  // 2 x 1024 samples
        {ENCODE_AUDIO_PCM16, raw.data(), 3200, 8000, 200},
        {ENCODE_AUDIO_G711A, raw.data(), 160, 8000, 20},
        {ENCODE_AUDIO_G711U, raw.data(), 320, 8000, 40},
        {ENCODE_AUDIO_PCM8, raw.data(), 800, 16000, 50},
        {ENCODE_AUDIO_G711U_ASF, raw.data(), 160, 8000, 0}, // not in the list
        {ENCODE_AUDIO_PCM16, raw.data(), 3200, 0, 0},
        {ENCODE_AUDIO_MPEG, mp2.data(), 1, 48000, 0},
        {ENCODE_AUDIO_MPEG, nullptr, 768, 48000, 0},
    };
    for (const Case& c : cases) {
        FrameInfo f = zeroFrame();
        f.nFrameType = FRAME_TYPE_AUDIO;
        f.nEncodeType = c.nEncodeType;
        f.pFrameBody = c.pBody;
        f.nFrameBodyLen = c.nLen;
        f.nSampleRate = c.nRate;
        EXPECT_EQ(GetAudioFrameDuration(&f), c.nMs) << c.nEncodeType << " " << c.nLen;
    }
    EXPECT_EQ(GetAudioFrameDuration(nullptr), 0);
}

TEST(MediaHelperTest, BuildAdtsHeader)
{
    const uint8_t asc[] = {0x12, 0x10};
    uint8_t out[8];
    memset(out, 0xEE, sizeof out);
    ASSERT_EQ(BuildAdtsHeader(asc, 2, 371, out), 0);
    const uint8_t expect[] = {0xFF, 0xF1, 0x50, 0x80, 0x2F, 0x5F, 0xFC, 0xEE};
    EXPECT_EQ(memcmp(out, expect, 8), 0); // exactly 7 bytes written

    // Object type 5 (SBR) still gives the LC profile; 48000 Hz index 3, mono.
    const uint8_t he[] = {0x29, 0x88};
    ASSERT_EQ(BuildAdtsHeader(he, 2, 8184, out), 0);
    const uint8_t expectHe[] = {0xFF, 0xF1, 0x4C, 0x43, 0xFF, 0xFF, 0xFC};
    EXPECT_EQ(memcmp(out, expectHe, 7), 0);

    EXPECT_EQ(BuildAdtsHeader(nullptr, 2, 10, out), -1);
    EXPECT_EQ(BuildAdtsHeader(asc, 1, 10, out), -1);
    EXPECT_EQ(BuildAdtsHeader(asc, 2, 10, nullptr), -1);
    EXPECT_EQ(BuildAdtsHeader(asc, 2, 8185, out), -1); // frame length needs 14 bits
    EXPECT_EQ(BuildAdtsHeader(asc, 2, -1, out), -1);
}

TEST(MediaHelperTest, FindFourCC)
{
    std::vector<uint8_t> data = {0,   0,   0, 16, 'f', 't', 'y', 'p', 'i', 's',
                                 'o', 'm', 0, 0,  0,   8,   'm', 'o', 'o', 'v'};
    uint32_t moov, ftyp, mdat;
    memcpy(&moov, "moov", 4);
    memcpy(&ftyp, "ftyp", 4);
    memcpy(&mdat, "mdat", 4);
    HeapBytes h(data);
    EXPECT_EQ(FindFourCC(ftyp, h.p.get(), h.n), 0);
    EXPECT_EQ(FindFourCC(moov, h.p.get(), h.n), 12);
    EXPECT_EQ(FindFourCC(mdat, h.p.get(), h.n), -1);
    EXPECT_EQ(FindFourCC(moov, h.p.get(), h.n - 1), -1); // the code must lie wholly inside
    // A match without room for a size field in front is not a box.
    HeapBytes early(std::vector<uint8_t>{'m', 'o', 'o', 'v', 0, 0});
    EXPECT_EQ(FindFourCC(moov, early.p.get(), early.n), -1);
    EXPECT_EQ(FindFourCC(moov, nullptr, 100), -1);
}

TEST(MediaHelperTest, ConvertNalLengthToStartCode)
{
    struct Case {
        std::vector<uint8_t> in;
        std::vector<uint8_t> out;
        int nStop; // offset where it stops
    };
    const Case cases[] = {
        {{0, 0, 0, 2, 0x65, 0x88, 0, 0, 0, 1, 0x06},
         {0, 0, 0, 1, 0x65, 0x88, 0, 0, 0, 1, 0x06},
         11},
        {{0x80, 0, 0, 2, 0x65, 0x88}, {0x80, 0, 0, 2, 0x65, 0x88}, 0},
        {{0, 0, 0, 0, 0x65}, {0, 0, 0, 0, 0x65}, 0},
        {{0, 0, 0, 1, 0x65, 0, 0, 0, 9, 0x41},
         {0, 0, 0, 1, 0x65, 0, 0, 0, 9, 0x41},
         5},                                                     // second unit cut
        {{0, 0, 0, 1, 0x65, 0, 0}, {0, 0, 0, 1, 0x65, 0, 0}, 5}, // 3 bytes left
        {{0xFF, 0xFF, 0xFF, 0x7F}, {0xFF, 0xFF, 0xFF, 0x7F}, 0},
        {{0x7F, 0xFF, 0xFF, 0xFF, 1}, {0x7F, 0xFF, 0xFF, 0xFF, 1}, 0},
        {{}, {}, 0},
    };
    for (const Case& c : cases) {
        HeapBytes h(c.in);
        uint8_t* pStop = ConvertNalLengthToStartCode(h.p.get(), h.p.get() + h.n);
        EXPECT_EQ(pStop - h.p.get(), c.nStop) << testing::PrintToString(c.in);
        EXPECT_EQ(std::vector<uint8_t>(h.p.get(), h.p.get() + h.n), c.out);
    }
    EXPECT_EQ(ConvertNalLengthToStartCode(nullptr, nullptr), nullptr);
}
