// What the containers state about a recording, read by the whole-file
// readers: the units of each container's date, the turns an MP4 matrix can
// hold, the language codes as players name them, and Matroska's and ASF's
// own elements read from bytes.
#include <gtest/gtest.h>

#include <cmath>

#include <cstring>
#include <string>
#include <vector>

#include "FileAnalzyer/ASFHeaderObject.h"
#include "FileAnalzyer/MKVTrackObject.h"
#include "FileAnalzyer/StatedInfo.h"
#include "common/MatroskaBytes.h"

using namespace Kavro::StreamParser;

namespace {

// 2025-03-04T05:06:07Z.
const int64_t kRecordedUs = 1741064767LL * 1000000;

std::vector<uint8_t> Matrix(const std::vector<int64_t>& values)
{
    std::vector<uint8_t> out;
    for (int64_t v : values)
        for (int k = 3; k >= 0; --k)
            out.push_back(uint8_t(uint32_t(v) >> (8 * k)));
    return out;
}

} // namespace

TEST(StatedInfo, DatesOfEachContainerInMicrosecondsSince1970)
{
    EXPECT_EQ(kRecordedUs, Mp4DateToUs(1741064767ull + 2082844800ull));
    EXPECT_EQ(kRecordedUs, MkvDateToUs((1741064767LL - 978307200) * 1000000000LL));
    EXPECT_EQ(kRecordedUs + 5, MkvDateToUs((1741064767LL - 978307200) * 1000000000LL + 5000));
    EXPECT_EQ(kRecordedUs, AsfDateToUs((1741064767ull + 11644473600ull) * 10000000ull));
    // A Matroska date before 2001 counts back from it.
    EXPECT_EQ(946684800LL * 1000000, MkvDateToUs((946684800LL - 978307200) * 1000000000LL));
    // Zero is each container's "unknown"; before 1970 and past 9999 are no
    // recording's date.
    for (int64_t n : {Mp4DateToUs(0), Mp4DateToUs(2082844800ull - 1), AsfDateToUs(0),
                      AsfDateToUs(1), Mp4DateToUs(UINT64_MAX), AsfDateToUs(UINT64_MAX),
                      MkvDateToUs(INT64_MIN), MkvDateToUs(-978307200LL * 1000000000LL - 1000)})
        EXPECT_EQ(0, n);
}

TEST(StatedInfo, MatrixTurnsAndWhatIsNoTurn)
{
    const int64_t k1 = 0x10000, kW = 0x40000000;
    struct Case {
        std::vector<int64_t> m;
        int nTurn;
    } const cases[] = {
        {{k1, 0, 0, 0, k1, 0, 0, 0, kW}, 0},
        {{0, k1, 0, -k1, 0, 0, 0, 0, kW}, 90},
        {{-k1, 0, 0, 0, -k1, 0, 0, 0, kW}, 180},
        {{0, -k1, 0, k1, 0, 0, 0, 0, kW}, 270},
        // A phone's translation only places the turned picture.
        {{0, k1, 0, -k1, 0, 0, 1080 * k1, 0, kW}, 90},
        // A mirror, a scale and a projection are no turn.
        {{-k1, 0, 0, 0, k1, 0, 0, 0, kW}, -1},
        {{2 * k1, 0, 0, 0, 2 * k1, 0, 0, 0, kW}, -1},
        {{k1, 0, 1, 0, k1, 0, 0, 0, kW}, -1},
        {{k1, 0, 0, 0, k1, 0, 0, 0, 0}, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.nTurn, Mp4MatrixRotation(Matrix(c.m).data())) << c.nTurn;
    EXPECT_EQ(-1, Mp4MatrixRotation(nullptr));
}

TEST(StatedInfo, ProjectionTurnsAndWhatIsNoTurn)
{
    const double kNan = std::nan("");
    struct Case {
        uint64_t nType;
        double dYaw, dPitch, dRoll;
        int nTurn;
        bool bMirror;
    } const cases[] = {
        // The roll turns counter-clockwise.
        {0, 0, 0, 0, 0, false},
        {0, 0, 0, 90, 270, false},
        {0, 0, 0, 180, 180, false},
        {0, 0, 0, -90, 90, false},
        {0, 0, 0, -180, 180, false},
        {0, 0, 0, 270, 90, false},
        // A yaw of 180 looks from behind: mirrored left to right, then
        // turned by the roll.
        {0, -180, 0, 90, 270, true},
        {0, 180, 0, 90, 270, true},
        {0, 180, 0, 0, 0, true},
        {0, -180, 0, -90, 90, true},
        {0, 180, 0, 180, 180, true},
        // A pitch, another yaw, another kind of projection or a roll
        // between the quarters is no turn, and no mirror either.
        {0, 0, 10, 0, -1, false},
        {0, 90, 0, 0, -1, false},
        {0, 180, 10, 0, -1, false},
        {0, 180, 0, 45, -1, false},
        {1, 0, 0, 90, -1, false},
        {1, 180, 0, 0, -1, false},
        {0, 0, 0, 45, -1, false},
        {0, 0, 0, kNan, -1, false},
        {0, kNan, 0, 0, -1, false},
        {0, 0, 0, 1e300, -1, false},
    };
    for (const Case& c : cases) {
        bool bMirror = !c.bMirror;
        EXPECT_EQ(c.nTurn, MkvProjectionRotation(c.nType, c.dYaw, c.dPitch, c.dRoll, &bMirror))
            << c.nType << " " << c.dYaw << " " << c.dPitch << " " << c.dRoll;
        EXPECT_EQ(c.bMirror, bMirror)
            << c.nType << " " << c.dYaw << " " << c.dPitch << " " << c.dRoll;
        // The turn alone, for a caller that asks no mirror.
        EXPECT_EQ(c.nTurn, MkvProjectionRotation(c.nType, c.dYaw, c.dPitch, c.dRoll));
    }
}

TEST(StatedInfo, LanguagesAsPlayersNameThem)
{
    struct Case {
        const char* text;
        const char* iso; // "" for none
    } const iso639[] = {{"deu", "deu"}, {"ger", "deu"}, {"FRE", "fra"}, {"eng", "eng"},
                        {"und", ""},    {"de", ""},     {"d3u", ""},    {"", ""}};
    char sz[4];
    for (const Case& c : iso639) {
        EXPECT_EQ(*c.iso != 0, NormaliseLanguage(c.text, strlen(c.text), sz)) << c.text;
        EXPECT_STREQ(c.iso, sz) << c.text;
    }
    // A Matroska string with its terminating zero inside the element.
    EXPECT_TRUE(NormaliseLanguage("ger\0", 4, sz));
    EXPECT_STREQ("deu", sz);
    const Case bcp47[] = {{"de", "deu"},  {"de-CH", "deu"}, {"en-us", "eng"},  {"zh-Hant", "zho"},
                          {"gsw", "gsw"}, {"und", ""},      {"x-klingon", ""}, {"qq", ""}};
    for (const Case& c : bcp47) {
        EXPECT_EQ(*c.iso != 0, Bcp47Language(c.text, strlen(c.text), sz)) << c.text;
        EXPECT_STREQ(c.iso, sz) << c.text;
    }
    // mdhd's packed letters; Macintosh numbers and "und" are not known.
    EXPECT_TRUE(Mp4PackedLanguage(0x10B5, sz)); // "deu"
    EXPECT_STREQ("deu", sz);
    EXPECT_FALSE(Mp4PackedLanguage(0x55C4, sz));
    EXPECT_FALSE(Mp4PackedLanguage(0, sz));
    EXPECT_FALSE(Mp4PackedLanguage(0x7FFF, sz));
}

// Language, LanguageBCP47 and the display size of Matroska track entries:
// BCP 47 wins, an absent Language is "eng" (its default, as ffmpeg reads it),
// DisplayWidth/Height in pixels stand for the shown size.
TEST(StatedInfo, MatroskaTrackLanguagesAndShownSize)
{
    using namespace KavroTest::Mkv;
    auto entry = [](uint64_t nNumber, uint8_t nType, const char* codec, const Bytes& extra) {
        Bytes e = UInt(kTrackNumber, nNumber, 1);
        const Bytes type = UInt(kTrackType, nType, 1), id = Text(kCodecId, codec);
        e.insert(e.end(), type.begin(), type.end());
        e.insert(e.end(), id.begin(), id.end());
        e.insert(e.end(), extra.begin(), extra.end());
        return Element(kTrackEntry, e);
    };
    auto join = [](std::vector<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const Bytes video = Element(kVideo, join({UInt(0xB0, 320, 2), UInt(0xBA, 192, 2),
                                              UInt(0x54B0, 320, 2), UInt(0x54BA, 180, 2)}));
    const Bytes tracks = Element(
        kTracks, join({entry(1, 1, "V_MPEG4/ISO/AVC", join({video, Text(0x22B59C, "und")})),
                       entry(2, 2, "A_AAC", join({Text(0x22B59C, "ger"), Text(0x22B59D, "fr-CA")})),
                       entry(3, 2, "A_AAC", Text(0x22B59C, "ger")), entry(4, 2, "A_AAC", {}),
                       entry(5, 1, "V_MPEG4/ISO/AVC",
                             Element(kVideo, join({UInt(0xB0, 320, 2), UInt(0xBA, 192, 2),
                                                   UInt(0x54B0, 16, 1), UInt(0x54BA, 9, 1),
                                                   UInt(0x54B2, 3, 1)})))}));
    CMKVTrackObject object;
    ASSERT_EQ(0, object.ParseTracks(tracks.data(), tracks.size()));
    const char* const expected[] = {"", "fra", "deu", "eng", "eng"};
    for (uint32_t n = 1; n <= 5; ++n) {
        char sz[4] = {'x', 'x', 'x', 0};
        CMKVTrackObject::TrackLanguage(object.GetTrack(n), sz);
        EXPECT_STREQ(expected[n - 1], sz) << n;
    }
    int32_t nWidth = 0, nHeight = 0;
    CMKVTrackObject::ShownSize(object.GetTrack(1), &nWidth, &nHeight);
    EXPECT_EQ(320, nWidth);
    EXPECT_EQ(180, nHeight);
    // An aspect ratio (DisplayUnit 3) is no size: the pixels are shown.
    CMKVTrackObject::ShownSize(object.GetTrack(5), &nWidth, &nHeight);
    EXPECT_EQ(320, nWidth);
    EXPECT_EQ(192, nHeight);
}

// A Projection read from a track's bytes: its turn, and its mirror where
// the yaw looks from behind; a view pointed elsewhere keeps neither. Yaw and
// roll as 4- or 8-byte floats, as writers store them.
TEST(StatedInfo, MatroskaProjectionTurnAndMirror)
{
    using namespace KavroTest::Mkv;
    auto join = [](std::vector<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    auto float4 = [](uint32_t nId, float f) {
        uint32_t n = 0;
        memcpy(&n, &f, 4);
        Bytes body;
        PutBE(body, n, 4);
        return Element(nId, body);
    };
    auto float8 = [](uint32_t nId, double d) {
        uint64_t n = 0;
        memcpy(&n, &d, 8);
        Bytes body;
        PutBE(body, n, 8);
        return Element(nId, body);
    };
    const uint32_t kProjection = 0x7670, kType = 0x7671, kYaw = 0x7673, kRoll = 0x7675;
    struct Case {
        Bytes projection;
        int32_t nTurn, nMirror;
    } const cases[] = {
        {join({UInt(kType, 0, 1), float4(kYaw, -180.0f), float8(kRoll, 90.0)}), 270, 1},
        {join({UInt(kType, 0, 1), float8(kYaw, 180.0)}), 0, 1},
        {join({UInt(kType, 0, 1), float4(kRoll, 90.0f)}), 270, 0},
        {join({UInt(kType, 0, 1), float4(kYaw, 90.0f), float4(kRoll, 90.0f)}), 0, 0},
        {join({UInt(kType, 1, 1), float4(kYaw, 180.0f)}), 0, 0},
    };
    Bytes entries;
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const Bytes video =
            Element(kVideo, join({UInt(kPixelWidth, 320, 2), UInt(kPixelHeight, 192, 2),
                                  Element(kProjection, cases[i].projection)}));
        const Bytes entry =
            Element(kTrackEntry, join({UInt(kTrackNumber, i + 1, 1), UInt(kTrackType, 1, 1),
                                       Text(kCodecId, "V_MPEG4/ISO/AVC"), video}));
        entries.insert(entries.end(), entry.begin(), entry.end());
    }
    const Bytes tracks = Element(kTracks, entries);
    CMKVTrackObject object;
    ASSERT_EQ(0, object.ParseTracks(tracks.data(), tracks.size()));
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const MKVTrackInfo track = object.GetTrack(uint32_t(i + 1));
        EXPECT_EQ(cases[i].nTurn, track.nRotation) << i;
        EXPECT_EQ(cases[i].nMirror, track.nMirror) << i;
    }
}

// The File Properties' date, the Video Media Type's image size and each
// stream's language from the Language List through the Extended Stream
// Properties; a language index past the list, or a list cut short, gives
// none.
TEST(StatedInfo, AsfHeaderDateSizeAndLanguages)
{
    using Bytes = std::vector<uint8_t>;
    auto le = [](Bytes& b, uint64_t v, int n) {
        for (int i = 0; i < n; ++i)
            b.push_back(uint8_t(v >> (8 * i)));
    };
    auto object = [&](const uint8_t* guid, const Bytes& body) {
        Bytes o(guid, guid + 16);
        le(o, 24 + body.size(), 8);
        o.insert(o.end(), body.begin(), body.end());
        return o;
    };
    static const uint8_t kHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                        0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    static const uint8_t kFile[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                      0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    static const uint8_t kStream[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                        0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    static const uint8_t kVideoMedia[16] = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                                            0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
    static const uint8_t kAudioMedia[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                            0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
    static const uint8_t kExtension[16] = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                           0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    static const uint8_t kLanguages[16] = {0xA9, 0x46, 0x43, 0x7C, 0xE0, 0xEF, 0xFC, 0x4B,
                                           0xB2, 0x29, 0x39, 0x3E, 0xDE, 0x41, 0x5C, 0x85};
    static const uint8_t kExtended[16] = {0xCB, 0xA5, 0xE6, 0x14, 0x72, 0xC6, 0x32, 0x43,
                                          0x83, 0x99, 0xA9, 0x69, 0x52, 0x06, 0x5B, 0x5A};
    auto build = [&](int nAudioLanguage, bool bCutList) {
        Bytes file(16, 0);
        le(file, 0, 8);
        le(file, (1741064767ull + 11644473600ull) * 10000000ull, 8);
        file.resize(80, 0);
        auto stream = [&](const uint8_t* media, int nNumber, const Bytes& type) {
            Bytes s(media, media + 16);
            s.resize(32, 0);
            le(s, 0, 8);
            le(s, type.size(), 4);
            le(s, 0, 4);
            le(s, uint64_t(nNumber), 2);
            le(s, 0, 4);
            s.insert(s.end(), type.begin(), type.end());
            return object(kStream, s);
        };
        Bytes video;
        le(video, 320, 4);
        le(video, 180, 4);
        video.push_back(2);
        le(video, 40, 2);
        le(video, 40, 4);
        le(video, 320, 4);
        le(video, 192, 4);
        video.resize(51, 0);
        Bytes audio;
        le(audio, 0xFF, 2);
        audio.resize(18, 0);
        Bytes list;
        le(list, 2, 2);
        for (const char* tag : {"de-de", "fr"}) {
            list.push_back(uint8_t(2 * strlen(tag) + 2));
            for (const char* p = tag; *p; ++p)
                le(list, uint8_t(*p), 2);
            le(list, 0, 2);
        }
        if (bCutList)
            list.resize(list.size() - 4);
        auto extended = [&](int nNumber, int nLanguage) {
            Bytes e(48, 0);
            le(e, uint64_t(nNumber), 2);
            le(e, uint64_t(nLanguage), 2);
            e.resize(64, 0);
            return object(kExtended, e);
        };
        Bytes inner = object(kLanguages, list);
        for (const Bytes& e : {extended(1, 0), extended(2, nAudioLanguage)})
            inner.insert(inner.end(), e.begin(), e.end());
        Bytes ext(16, 0);
        le(ext, 6, 2);
        le(ext, inner.size(), 4);
        ext.insert(ext.end(), inner.begin(), inner.end());
        Bytes children = object(kFile, file);
        for (const Bytes& c : {stream(kVideoMedia, 1, video), stream(kAudioMedia, 2, audio),
                               object(kExtension, ext)})
            children.insert(children.end(), c.begin(), c.end());
        Bytes header(kHeader, kHeader + 16);
        le(header, 30 + children.size(), 8);
        le(header, 4, 4);
        header.push_back(1);
        header.push_back(2);
        header.insert(header.end(), children.begin(), children.end());
        return header;
    };
    struct Case {
        int nAudioLanguage;
        bool bCutList;
        const char* video;
        const char* audio;
    } const cases[] = {{1, false, "deu", "fra"}, {7, false, "deu", ""}, {1, true, "deu", ""}};
    for (const Case& c : cases) {
        const Bytes header = build(c.nAudioLanguage, c.bCutList);
        CASFHeaderObject object;
        object.ParseHeaderObjects(header.data(), uint32_t(header.size()));
        SourceInfo info{};
        object.GetStatedInfo(&info);
        EXPECT_EQ(kRecordedUs, info.nRecordedUs);
        EXPECT_EQ(320, info.nDisplayWidth);
        EXPECT_EQ(180, info.nDisplayHeight);
        EXPECT_STREQ(c.video, info.szVideoLanguage);
        EXPECT_STREQ(c.audio, info.szAudioLanguage) << c.nAudioLanguage << c.bCutList;
    }
}
