// CQJPSStream on byte-built packs: key flags from the PS map, values from the
// maker's descriptors, halved PTS and date-times, pack layouts (map alone,
// mixed, damaged), pieces, flush, and damaged input.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "QJPSFixture.h"
#include "StreamAnalzyer/MPEG-2/QJPSStream.h"

using namespace Kavro::StreamParser;
using namespace KavroTest::QJPS;

namespace {

// The SCR is 0 in every pack built here, so the times the tests expect rest on PTS values and map
// dates alone.
Bytes Pack(const std::vector<Bytes>& parts, int nStuffing = 0)
{
    Bytes pack = PackHeader(0, nStuffing);
    for (const Bytes& part : parts)
        Append(&pack, part);
    return pack;
}

Bytes Join(const std::vector<Bytes>& packs)
{
    Bytes all;
    for (const Bytes& pack : packs)
        Append(&all, pack);
    return all;
}

// Neighbouring bytes differ by 7 modulo 256, so two zeros never stand side by side and no start
// code can arise inside a payload. The seed tells payloads apart: seed 1 gives 1, 8, 15.
Bytes Payload(size_t nLen, uint8_t bySeed)
{
    Bytes b(nLen);
    for (size_t i = 0; i < nLen; ++i)
        b[i] = static_cast<uint8_t>(bySeed + i * 7);
    return b;
}

Bytes Video(const Bytes& payload, uint64_t nPTS)
{
    return PESPacket(0xE0, payload, true, nPTS);
}

Bytes Audio(const Bytes& payload, uint64_t nPTS)
{
    return PESPacket(0xC0, payload, true, nPTS);
}

// The piece size of 1 MiB feeds a shorter stream in one call. Passing a parser lets the test
// inspect its state afterwards; otherwise a fresh one keeps tests independent of each other.
std::vector<Delivered> ParseAll(const std::vector<Bytes>& packs, CQJPSStream* pParser = nullptr)
{
    CQJPSStream own;
    return ParsePieces(pParser != nullptr ? pParser : &own, Join(packs), 1 << 20);
}

const uint32_t kMapDate = KavroTest::PackDateTime(2021, 6, 15, 10, 20, 30);

Bytes DefaultMap()
{
    VideoDescriptor vd;
    AudioDescriptor ad;
    vd.nDateTime = ad.nDateTime = kMapDate;
    return MakerPSMap(vd, ad);
}

FrameDateTime DateTime(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond,
                       int nMs)
{
    return FrameDateTime{nYear, nMonth, nDay, nHour, nMinute, nSecond, nMs};
}

// One memcmp covers all seven fields, which works only while the struct has no padding bytes. The
// message spells both values out because a failed memcmp alone would not show which field differs.
void ExpectDateTime(const FrameDateTime& expected, const FrameDateTime& actual)
{
    EXPECT_EQ(0, memcmp(&expected, &actual, sizeof(FrameDateTime)))
        << "expected " << expected.nYear << "-" << expected.nMonth << "-" << expected.nDay << " "
        << expected.nHour << ":" << expected.nMinute << ":" << expected.nSecond << "."
        << expected.nMilliSecond << ", got " << actual.nYear << "-" << actual.nMonth << "-"
        << actual.nDay << " " << actual.nHour << ":" << actual.nMinute << ":" << actual.nSecond
        << "." << actual.nMilliSecond;
}

} // namespace

TEST(QJPSStream, KeyFlagFollowsThePSMapUntilVideoOrAudio)
{
    const Bytes v = Payload(50, 1);
    const Bytes a = Payload(20, 2);
    const std::vector<Bytes> packs = {
        Pack({Video(v, 3600)}),               // no map yet: P
        Pack({DefaultMap(), Video(v, 7200)}), // I
        Pack({Video(v, 10800)}),              // P
        Pack({DefaultMap()}),                 // the map alone
        Pack({Audio(a, 10800)}),              // audio clears the flag
        Pack({Video(v, 14400)}),              // P
        Pack({DefaultMap()}),                 //
        Pack({Video(v, 18000)}),              // I
    };
    const std::vector<Delivered> frames = ParseAll(packs);
    ASSERT_EQ(packs.size(), frames.size());
    struct Row {
        int nType, nSubType, nSequence;
    };
    // Columns are type, subtype (0 for I, 1 for P) and sequence. Video and audio are numbered
    // separately from 1, and a pack with a map alone has sequence 0 and uses up no number: the
    // picture behind the first lone map is number 4, after 3.
    const Row rows[] = {{1, 1, 1}, {1, 0, 2}, {1, 1, 3}, {0, 0, 0},
                        {2, 0, 1}, {1, 1, 4}, {0, 0, 0}, {1, 0, 5}};
    // The running sum of pack sizes is the offset each frame must report, which also shows that no
    // byte between packs is lost or counted twice.
    uint64_t nOffset = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const FrameInfo& f = frames[i].info;
        EXPECT_EQ(rows[i].nType, f.nFrameType);
        EXPECT_EQ(rows[i].nSubType, f.nFrameSubType);
        EXPECT_EQ(rows[i].nSequence, f.nSequence);
        EXPECT_EQ(STREAM_TYPE_QJPS, f.nStreamType);
        EXPECT_EQ(PARSE_STATE_OK, f.nParseState);
        EXPECT_EQ(packs[i], frames[i].whole);
        EXPECT_EQ(nOffset, frames[i].nFrameOffset);
        nOffset += packs[i].size();
        if (f.nFrameType == FRAME_TYPE_VIDEO)
            EXPECT_EQ(v, frames[i].body);
        else if (f.nFrameType == FRAME_TYPE_AUDIO)
            EXPECT_EQ(a, frames[i].body);
        else
            EXPECT_TRUE(frames[i].body.empty());
    }
}

// Writes one map per row and checks that its values reach the key frame, the following picture
// without a map, and the audio frame. The second picture proves that descriptors stay in force
// until replaced.
TEST(QJPSStream, ValuesComeFromTheDescriptors)
{
    struct Row {
        const char* pszName;
        VideoDescriptor video;
        AudioDescriptor audio;
        int nExtraInfo; // descriptor bytes behind the 20 of the maker's descriptor
        int nEncodeType, nFrameRate;
    };
    auto vd = [](int nCode, int nWidth, int nHeight, int nNum, int nDen) {
        VideoDescriptor d;
        d.nCode = nCode;
        d.nWidth = nWidth;
        d.nHeight = nHeight;
        d.nRateNum = nNum;
        d.nRateDen = nDen;
        return d;
    };
    auto ad = [](int nEncodeType, uint32_t nRate, int nBits, int nChannels) {
        AudioDescriptor d;
        d.nEncodeType = nEncodeType;
        d.nSampleRate = nRate;
        d.nBits = nBits;
        d.nChannels = nChannels;
        return d;
    };
    // The frame rate is numerator over denominator, so 250/10 gives 25 and 120/10 gives 12. A zero
    // denominator or a zero result falls back to 25. An unknown video code gives ENCODE_UNKNOWN,
    // while the audio encode type is expected unchanged.
    const Row rows[] = {
        {"H.264 at 25", vd(8, 320, 240, 250, 10), ad(14, 8000, 16, 1), 0, ENCODE_VIDEO_H264, 25},
        {"denominator 0", vd(8, 1920, 1080, 300, 0), ad(22, 8000, 8, 1), 0, ENCODE_VIDEO_H264, 25},
        {"H.265 at 30", vd(12, 3840, 2160, 300, 10), ad(26, 48000, 16, 2), 0, ENCODE_VIDEO_H265,
         30},
        {"code 9 is not known", vd(9, 720, 576, 250, 10), ad(31, 44100, 16, 2), 0, ENCODE_UNKNOWN,
         25},
        {"longer descriptor loops", vd(2, 704, 576, 120, 10), ad(14, 16000, 16, 1), 6,
         ENCODE_VIDEO_H264_ALT, 12},
        {"rate 0 becomes 25", vd(1, 352, 288, 0, 10), ad(14, 8000, 16, 1), 0, ENCODE_VIDEO_MPEG4,
         25},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszName);
        Bytes videoInfo = QJESVideo(row.video);
        Bytes audioInfo = QJESAudio(row.audio);
        // The filler makes the descriptor loop 26 bytes long in one row. The reader must step by
        // the stated length to find the audio entry, not by the 20 bytes it understands.
        videoInfo.insert(videoInfo.end(), static_cast<size_t>(row.nExtraInfo), 0xEE);
        audioInfo.insert(audioInfo.end(), static_cast<size_t>(row.nExtraInfo), 0xDD);
        const Bytes map = PSMap({{0x1B, 0xE0, videoInfo}, {0x90, 0xC0, audioInfo}});
        const std::vector<Delivered> frames =
            ParseAll({Pack({map, Video(Payload(30, 3), 3600)}), Pack({Video(Payload(30, 4), 7200)}),
                      Pack({Audio(Payload(16, 5), 7200)})});
        ASSERT_EQ(3u, frames.size());
        // The index doubles as the expected subtype: frame 0 follows the map and is I (0), frame 1
        // has no map and is P (1).
        for (int i = 0; i < 2; ++i) {
            const FrameInfo& f = frames[static_cast<size_t>(i)].info;
            EXPECT_EQ(FRAME_TYPE_VIDEO, f.nFrameType);
            EXPECT_EQ(i, f.nFrameSubType);
            EXPECT_EQ(row.nEncodeType, f.nEncodeType);
            EXPECT_EQ(row.video.nWidth, f.nWidth);
            EXPECT_EQ(row.video.nHeight, f.nHeight);
            EXPECT_EQ(row.nFrameRate, f.nFrameRate);
            EXPECT_EQ(2, f.nDeinterlace);
        }
        const FrameInfo& a = frames[2].info;
        EXPECT_EQ(FRAME_TYPE_AUDIO, a.nFrameType);
        EXPECT_EQ(row.audio.nEncodeType, a.nEncodeType);
        EXPECT_EQ(static_cast<int>(row.audio.nSampleRate), a.nSampleRate);
        EXPECT_EQ(row.audio.nBits, a.nBitsPerSample);
        EXPECT_EQ(row.audio.nChannels, a.nChannels);
    }
}

TEST(QJPSStream, CodeToEncodeType)
{
    // Pairs of descriptor code and expected encode type; codes without a mapping give 0. The codes
    // 129 and 0xFFFF check that large values are not cut down to a known one: the low seven bits
    // of 129 would be 1.
    const int rows[][2] = {{1, 1}, {2, 2}, {5, 3}, {8, 4}, {11, 11}, {12, 12},
                           {0, 0}, {3, 0}, {4, 0}, {9, 0}, {129, 0}, {0xFFFF, 0}};
    for (const auto& row : rows)
        EXPECT_EQ(row[1], CQJPSStream::CodeToEncodeType(row[0])) << row[0];
}

// Checks the reader that delivers the 33-bit PTS divided by two, which fits 32 bits: 0x1ABCDEF12
// becomes 0xD5E6F789. Each marker bit guards its own part of the value, so a cleared marker drops
// that part and leaves the others.
TEST(QJPSStream, ReadHalfPTS)
{
    const uint64_t nPTS = 0x1ABCDEF12ull; // 33 bits
    const uint32_t nHalf = static_cast<uint32_t>(nPTS >> 1);
    struct Row {
        const char* pszName;
        uint8_t byFlags;
        int nHeaderLen;
        int nClearMarker; // byte whose marker bit is cleared, -1 none
        uint32_t nExpected;
    };
    const uint32_t kKept = 0x12345678;
    // The masks are the PTS parts shifted down by one: bits 32 to 22 become 31 to 21, bits 21 to 7
    // become 20 to 6, and bits 6 to 0 shrink to six bits. A missing PTS or a header below 5 bytes,
    // or below 10 with a DTS, must leave the output alone.
    const Row rows[] = {
        {"PTS only", 0x80, 5, -1, nHalf},
        {"PTS only, header too short", 0x80, 4, -1, kKept},
        {"PTS and DTS", 0xC0, 10, -1, nHalf},
        {"PTS and DTS, header too short", 0xC0, 9, -1, kKept},
        {"no PTS", 0x00, 10, -1, kKept},
        {"DTS flag alone", 0x40, 10, -1, kKept},
        {"first marker 0: no top 11 bits", 0x80, 5, 0, nHalf & 0x1FFFFFu},
        {"second marker 0: no middle 15 bits", 0x80, 5, 2, nHalf & ~0x1FFFC0u},
        {"last marker 0: no low 6 bits", 0x80, 5, 4, nHalf & ~0x3Fu},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszName);
        // The buffer holds ten bytes in every row, so the short-header rows test the stated length
        // and not the memory behind it. The DTS is 3600 lower, so reading it in place of the PTS
        // would give a wrong half value.
        Bytes fields = PTSField(nPTS, row.byFlags >> 4 == 0xC ? 3 : 2);
        Append(&fields, PTSField(nPTS - 3600, 1));
        if (row.nClearMarker >= 0)
            fields[static_cast<size_t>(row.nClearMarker)] &= 0xFE;
        // Starting from a known value makes "not written" visible; with 0 it could be confused
        // with a PTS that was read as zero.
        uint32_t nTime = kKept;
        CQJPSStream::ReadHalfPTS(row.byFlags, fields.data(), row.nHeaderLen, &nTime);
        EXPECT_EQ(row.nExpected, nTime);
    }
}

// Runs pictures and audio across the PTS wrap and checks that date-times keep advancing by 40 ms.
// Differences must therefore be taken modulo the halved clock, since picture 10 has the PTS
// 0x1FFFFFFFF and picture 11 has 3599.
TEST(QJPSStream, DateTimeFollowsThePTS)
{
    // 25 frames per second from a key frame: +40 ms per picture, carried into
    // the seconds; the next key frame repeats its map's date-time.
    const uint64_t nBase = 0x1FFFFFFFFull - 3600 * 10; // the PTS wraps after ten pictures
    std::vector<Bytes> packs;
    packs.push_back(Pack({DefaultMap(), Video(Payload(10, 1), nBase)}));
    for (int i = 1; i < 30; ++i) {
        packs.push_back(Pack({Video(Payload(10, 1), (nBase + 3600ull * i) & 0x1FFFFFFFFull)}));
        packs.push_back(Pack({Audio(Payload(8, 2), (nBase + 3600ull * i) & 0x1FFFFFFFFull)}));
    }
    VideoDescriptor vd;
    AudioDescriptor ad;
    // By now the running time is about 31 seconds past the minute, so 59 can come only from the
    // new map. That separates a restart at the map's date from mere counting on.
    vd.nDateTime = ad.nDateTime = KavroTest::PackDateTime(2021, 6, 15, 10, 20, 59);
    packs.push_back(
        Pack({MakerPSMap(vd, ad), Video(Payload(10, 1), (nBase + 3600ull * 30) & 0x1FFFFFFFFull)}));
    packs.push_back(Pack({Audio(Payload(8, 2), (nBase + 3600ull * 30) & 0x1FFFFFFFFull)}));

    const std::vector<Delivered> frames = ParseAll(packs);
    ASSERT_EQ(packs.size(), frames.size());
    ExpectDateTime(DateTime(2021, 6, 15, 10, 20, 30, 0), frames[0].info.stDateTime);
    // Each round added a video and an audio pack behind the first key pack, so picture i is frame
    // 2i - 1 and its audio is frame 2i. At i = 25 the 1000 ms carry over and the picture shows 31
    // s, 0 ms.
    for (int i = 1; i < 30; ++i) {
        SCOPED_TRACE(i);
        const FrameInfo& v = frames[static_cast<size_t>(2 * i - 1)].info;
        const FrameInfo& a = frames[static_cast<size_t>(2 * i)].info;
        ASSERT_EQ(FRAME_TYPE_VIDEO, v.nFrameType);
        ASSERT_EQ(FRAME_TYPE_AUDIO, a.nFrameType);
        ExpectDateTime(DateTime(2021, 6, 15, 10, 20, 30 + (40 * i) / 1000, (40 * i) % 1000),
                       v.stDateTime);
        // The first audio frame starts at the map's date-time.
        ExpectDateTime(
            DateTime(2021, 6, 15, 10, 20, 30 + (40 * (i - 1)) / 1000, (40 * (i - 1)) % 1000),
            a.stDateTime);
        // The halved PTS runs at 45 kHz, so dividing by 45 gives milliseconds. The timestamp
        // itself does wrap: picture 10 has 95443717 and picture 11 has 39, although their
        // date-times lie 40 ms apart.
        const uint32_t nHalf = static_cast<uint32_t>(((nBase + 3600ull * i) & 0x1FFFFFFFFull) >> 1);
        EXPECT_EQ(static_cast<int>(nHalf / 45), v.nTimeStamp);
        EXPECT_EQ(static_cast<int>(nHalf / 45), a.nTimeStamp);
    }
    const Delivered& key = frames[frames.size() - 2];
    EXPECT_EQ(FRAME_SUBTYPE_I, key.info.nFrameSubType);
    ExpectDateTime(DateTime(2021, 6, 15, 10, 20, 59, 0), key.info.stDateTime);
    // Audio: the map's date-time plus the step since the previous audio frame.
    ExpectDateTime(DateTime(2021, 6, 15, 10, 20, 59, 40), frames.back().info.stDateTime);
}

// Checks the carry of surplus milliseconds through seconds, minutes, hours and days into month and
// year. The February rows cover the century rule: 2000 has a 29th, 2100 has not.
TEST(QJPSStream, NormalizeDateTime)
{
    struct Row {
        FrameDateTime in, out;
    };
    // In the long row, 95443717 ms is the full 32-bit half PTS divided by 45. It is one day
    // (86400000 ms) plus 2 h 30 min 43.717 s, so 10:00 becomes 12:30:43.717 on the next day.
    const Row rows[] = {
        {DateTime(2021, 6, 15, 10, 20, 30, 999), DateTime(2021, 6, 15, 10, 20, 30, 999)},
        {DateTime(2021, 6, 15, 10, 20, 30, 1040), DateTime(2021, 6, 15, 10, 20, 31, 40)},
        {DateTime(2021, 6, 15, 10, 59, 59, 1000), DateTime(2021, 6, 15, 11, 0, 0, 0)},
        {DateTime(2021, 6, 15, 23, 59, 59, 2500), DateTime(2021, 6, 16, 0, 0, 1, 500)},
        {DateTime(2021, 6, 30, 23, 59, 59, 1000), DateTime(2021, 7, 1, 0, 0, 0, 0)},
        {DateTime(2021, 7, 31, 23, 59, 59, 1000), DateTime(2021, 8, 1, 0, 0, 0, 0)},
        {DateTime(2021, 2, 28, 23, 59, 59, 1000), DateTime(2021, 3, 1, 0, 0, 0, 0)},
        {DateTime(2024, 2, 28, 23, 59, 59, 1000), DateTime(2024, 2, 29, 0, 0, 0, 0)},
        {DateTime(2000, 2, 29, 23, 59, 59, 1000), DateTime(2000, 3, 1, 0, 0, 0, 0)},
        {DateTime(2100, 2, 28, 23, 59, 59, 1000), DateTime(2100, 3, 1, 0, 0, 0, 0)},
        {DateTime(2021, 12, 31, 23, 59, 59, 1000), DateTime(2022, 1, 1, 0, 0, 0, 0)},
        // A whole day and more at once (a time that went back wraps far).
        {DateTime(2021, 6, 15, 10, 0, 0, 95443717), DateTime(2021, 6, 16, 12, 30, 43, 717)},
        // A month the packed date cannot name: no day carry.
        {DateTime(2021, 13, 31, 23, 59, 59, 1000), DateTime(2021, 13, 32, 0, 0, 0, 0)},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
        SCOPED_TRACE(i);
        FrameDateTime t = rows[i].in;
        CQJPSStream::NormalizeDateTime(&t);
        ExpectDateTime(rows[i].out, t);
    }
}

// Sends six unusual packs through one parser, so later packs also show that damage in an earlier
// one does not spoil what follows. The named parser is kept to look at its stored video descriptor
// at the end.
TEST(QJPSStream, PackLayouts)
{
    const Bytes v = Payload(600, 9);
    const Bytes a = Payload(40, 11);

    // Audio and video in one pack: both payloads in pack order, the type of
    // the last packet; a system header and padding are passed over.
    Bytes padding = {0x00, 0x00, 0x01, 0xBE, 0x00, 0x04, 0xFF, 0xFF, 0xFF, 0xFF};
    // The private packet has a PTS and a payload of its own; neither its bytes nor its type may
    // show up in the frame's body or type.
    Bytes privateData = PESPacket(0xBD, Payload(12, 5), true, 100);
    Bytes mixed =
        Pack({SystemHeader(), DefaultMap(), Audio(a, 900), padding, privateData, Video(v, 900)}, 3);
    // A video stream the walk does not know (0xE1) is passed over byte by byte.
    Bytes other = Pack({PESPacket(0xE1, Payload(100, 13), true, 3600), Audio(a, 4500)});
    // The PES length runs past the pack: state 8, the payload the pack holds.
    Bytes cut = Pack({Video(v, 7200)});
    // The PES packet still states 608 bytes while 508 are left in the pack, so the expected body
    // is v without its last 100 bytes.
    cut.resize(cut.size() - 100);
    // The same for a padding packet.
    Bytes cutPadding = Pack({Video(v, 9000), Bytes{0x00, 0x00, 0x01, 0xBE, 0x01, 0x00, 0xFF}});
    // A PES header that claims more header bytes than the packet holds.
    Bytes badHeader = Pack({Bytes{0x00, 0x00, 0x01, 0xE0, 0x00, 0x05, 0x80, 0x80, 0x20, 1, 2}});
    // PS maps with lengths past their bytes keep what the earlier map set.
    Bytes longES = PSMap({{0x1B, 0xE0, QJESVideo(VideoDescriptor())}}, 200);
    // Twelve bytes of map header stand before the entry, followed by its stream type and id, so
    // index 14 is the high byte of ES_info_length. Setting it to 0xFF turns the length 8 into
    // 0xFF08, far past the map's end.
    Bytes badInfo = PSMap({{0x1B, 0xE0, Bytes(8, 0)}});
    badInfo[14] = 0xFF; // ES_info_length of the entry
    Bytes badMaps = Pack({longES, badInfo, Video(v, 10800)});

    const std::vector<Bytes> packs = {mixed, other, cut, cutPadding, badHeader, badMaps};
    CQJPSStream parser;
    const std::vector<Delivered> frames = ParseAll(packs, &parser);
    ASSERT_EQ(packs.size(), frames.size());

    Bytes both = a;
    Append(&both, v);
    EXPECT_EQ(FRAME_TYPE_VIDEO, frames[0].info.nFrameType);
    // The map armed the key flag, but the audio packet ahead of the video used it up within the
    // same pack.
    EXPECT_EQ(FRAME_SUBTYPE_P, frames[0].info.nFrameSubType); // the audio came after the map
    EXPECT_EQ(both, frames[0].body);
    EXPECT_EQ(PARSE_STATE_OK, frames[0].info.nParseState);
    EXPECT_EQ(mixed, frames[0].whole);

    EXPECT_EQ(FRAME_TYPE_AUDIO, frames[1].info.nFrameType);
    EXPECT_EQ(a, frames[1].body);
    EXPECT_EQ(PARSE_STATE_OK, frames[1].info.nParseState);

    EXPECT_EQ(FRAME_TYPE_VIDEO, frames[2].info.nFrameType);
    EXPECT_EQ(PARSE_STATE_BAD_INNER_BLOCK, frames[2].info.nParseState);
    EXPECT_EQ(Bytes(v.begin(), v.end() - 100), frames[2].body);
    EXPECT_EQ(cut, frames[2].whole);

    // The damaged padding packet marks the whole frame as bad, yet the video read before it is
    // still delivered in full.
    EXPECT_EQ(PARSE_STATE_BAD_INNER_BLOCK, frames[3].info.nParseState);
    EXPECT_EQ(v, frames[3].body);

    EXPECT_EQ(FRAME_TYPE_VIDEO, frames[4].info.nFrameType);
    EXPECT_EQ(PARSE_STATE_BAD_INNER_BLOCK, frames[4].info.nParseState);
    EXPECT_TRUE(frames[4].body.empty());

    EXPECT_EQ(PARSE_STATE_OK, frames[5].info.nParseState);
    EXPECT_EQ(FRAME_SUBTYPE_I, frames[5].info.nFrameSubType);
    EXPECT_EQ(v, frames[5].body);
    // The long elementary_stream_map_length is cut at the map's bytes: the
    // entry is read; the entry whose ES_info_length runs out is not.
    EXPECT_EQ(320, frames[5].info.nWidth);
    // Had the damaged second map been read, its eight zero bytes would have replaced the values of
    // the first; size, codec and tag show that they did not.
    EXPECT_EQ(ENCODE_VIDEO_H264, frames[5].info.nEncodeType);
    EXPECT_EQ(0, memcmp(parser.GetVideoDescriptor().abyTag, "QJES", 4));
}

// Parses the stream whole, then again in pieces down to one byte, where start codes, lengths and
// headers are split between calls. The frames must not depend on where the cuts fall.
TEST(QJPSStream, PiecesGiveTheSameFrames)
{
    std::vector<Bytes> packs;
    for (int i = 0; i < 24; ++i) {
        const uint64_t nPTS = 3600ull * (i + 1);
        std::vector<Bytes> parts;
        if (i % 8 == 0)
            parts = {SystemHeader(), DefaultMap()};
        // Large pictures span several PES packets.
        const Bytes picture = Payload(i % 8 == 0 ? 9000 : 700 + 37 * i, static_cast<uint8_t>(i));
        for (size_t nAt = 0; nAt < picture.size(); nAt += 4000) {
            const size_t nEnd = std::min(picture.size(), nAt + 4000);
            parts.push_back(PESPacket(0xE0, Bytes(picture.begin() + nAt, picture.begin() + nEnd),
                                      nAt == 0, nPTS));
        }
        packs.push_back(Pack(parts, i % 8));
        packs.push_back(
            Pack({Audio(Payload(320, static_cast<uint8_t>(100 + i)), nPTS)}, (i + 5) % 8));
    }
    // The prefix includes 00 00 01 00, a start code that does not open a pack, so a search for the
    // bare three-byte prefix would stop too early.
    Bytes stream = {0x47, 0x00, 0x00, 0x01, 0x00}; // bytes before the first pack are passed over
    Append(&stream, Join(packs));

    CQJPSStream whole;
    const std::vector<Delivered> expected = ParsePieces(&whole, stream, stream.size());
    ASSERT_EQ(packs.size(), expected.size());
    for (size_t nPiece : {1, 2, 3, 5, 188, 4096, 65536}) {
        SCOPED_TRACE(nPiece);
        CQJPSStream parser;
        const std::vector<Delivered> frames = ParsePieces(&parser, stream, nPiece);
        ASSERT_EQ(expected.size(), frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(0, memcmp(&expected[i].info.stDateTime, &frames[i].info.stDateTime,
                                sizeof(FrameDateTime)));
            EXPECT_EQ(expected[i].info.nFrameType, frames[i].info.nFrameType);
            EXPECT_EQ(expected[i].info.nFrameSubType, frames[i].info.nFrameSubType);
            EXPECT_EQ(expected[i].info.nTimeStamp, frames[i].info.nTimeStamp);
            EXPECT_EQ(expected[i].nFrameOffset, frames[i].nFrameOffset);
            EXPECT_EQ(expected[i].whole, frames[i].whole);
            EXPECT_EQ(expected[i].body, frames[i].body);
        }
    }
    // The comparisons above show only that the runs agree; this loop ties the reference run to the
    // packs themselves. It starts at 5 because skipped bytes count towards the offset.
    uint64_t nOffset = 5;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(nOffset, expected[i].nFrameOffset);
        EXPECT_EQ(packs[i], expected[i].whole);
        nOffset += packs[i].size();
    }
}

// A pack is complete once the next pack start is seen, so the last one depends on Flush. A second
// Flush must not deliver it again, and null arguments or an empty pack must return an error.
TEST(QJPSStream, FlushClosesTheLastPackOnce)
{
    const Bytes pack = Pack({DefaultMap(), Video(Payload(100, 1), 3600)});
    CQJPSStream parser;
    Bytes input = Join({pack, pack});
    CLogicData data;
    ASSERT_EQ(0, data.Init());
    CDeliveredSink sink(&data);
    ASSERT_EQ(0, data.SetData(input.data(), static_cast<int>(input.size())));
    EXPECT_EQ(0, parser.ParseData(&data, &sink));
    EXPECT_EQ(1u, sink.frames.size()); // the second pack waits for its end
    EXPECT_EQ(0, parser.Flush(&data, &sink));
    ASSERT_EQ(2u, sink.frames.size());
    EXPECT_EQ(pack, sink.frames[1].whole);
    EXPECT_EQ(pack.size(), sink.frames[1].nFrameOffset);
    // Nothing is left to close.
    EXPECT_EQ(0, parser.Flush(&data, &sink));
    EXPECT_EQ(2u, sink.frames.size());

    EXPECT_EQ(PARSER_ERR_PARAM, parser.ParseData(nullptr, &sink));
    EXPECT_EQ(PARSER_ERR_PARAM, parser.ParseData(&data, nullptr));
    EXPECT_EQ(PARSER_ERR_PARAM, parser.Flush(nullptr, &sink));
    EXPECT_EQ(STREAM_TYPE_QJPS, parser.GetStreamType());
    FrameInfo f = {};
    EXPECT_EQ(-1, parser.ParsePack(nullptr, 10, &f));
    EXPECT_EQ(-1, parser.ParsePack(pack.data(), 0, &f));
}

TEST(QJPSStream, PackWithoutEndIsDroppedAndParsingGoesOn)
{
    // A pack start followed by more than kMaxPackLen bytes without another:
    // the parse buffer stays bounded and the packs behind are found.
    const Bytes good = Pack({DefaultMap(), Video(Payload(100, 1), 3600)});
    Bytes stream = PackHeader(0);
    // The filler holds no start code and exceeds the limit by 2 MiB, twice the piece size, so the
    // limit is passed before the first good pack arrives.
    stream.resize(stream.size() + CQJPSStream::kMaxPackLen + (2 << 20), 0x55);
    Append(&stream, good);
    Append(&stream, good);

    CQJPSStream parser;
    CLogicData data;
    ASSERT_EQ(0, data.Init());
    CDeliveredSink sink(&data);
    int nMaxKept = 0;
    const size_t nPiece = 1 << 20;
    for (size_t nAt = 0; nAt < stream.size(); nAt += nPiece) {
        const int nLen = static_cast<int>(std::min(nPiece, stream.size() - nAt));
        ASSERT_EQ(0, data.SetData(stream.data() + nAt, nLen));
        ASSERT_EQ(0, parser.ParseData(&data, &sink));
        uint8_t* pRemain = nullptr;
        int nRemain = 0;
        // Measured after each ParseData, when the parser has consumed what it can. The bound
        // allows one piece on top of kMaxPackLen, because the limit can be noticed only after a
        // piece has been added.
        data.GetRemainData(&pRemain, &nRemain);
        nMaxKept = std::max(nMaxKept, nRemain);
    }
    ASSERT_EQ(0, parser.Flush(&data, &sink));
    EXPECT_LE(nMaxKept, CQJPSStream::kMaxPackLen + static_cast<int>(nPiece));
    // The oversized pack is not delivered, but its bytes still count: the second good pack must
    // report its true position in the stream.
    ASSERT_EQ(2u, sink.frames.size());
    EXPECT_EQ(good, sink.frames[0].whole);
    EXPECT_EQ(FRAME_SUBTYPE_I, sink.frames[0].info.nFrameSubType);
    EXPECT_EQ(stream.size() - good.size(), sink.frames[1].nFrameOffset);
}

// Truncates and corrupts a valid stream many times and checks rules that hold whatever the damage:
// calls succeed, pointers match lengths, bodies fit their packs and frames do not overlap. Which
// frames come out is left open.
TEST(QJPSStream, SurvivesDamage)
{
    std::vector<Bytes> packs;
    for (int i = 0; i < 12; ++i) {
        const uint64_t nPTS = 3600ull * (i + 1);
        std::vector<Bytes> parts;
        if (i % 4 == 0)
            parts = {SystemHeader(), DefaultMap()};
        parts.push_back(Video(Payload(300, static_cast<uint8_t>(i)), nPTS));
        // A second packet without a PTS puts a continuation into every picture, so damage can also
        // hit the joining of payloads.
        parts.push_back(PESPacket(0xE0, Payload(200, static_cast<uint8_t>(i + 1)), false, 0));
        packs.push_back(Pack(parts, i % 8));
        packs.push_back(Pack({Audio(Payload(64, static_cast<uint8_t>(i)), nPTS)}));
    }
    const Bytes stream = Join(packs);

    // A new parser per run keeps damage from leaking into the next one, so a failure can be traced
    // to the run named in the trace.
    auto run = [](const Bytes& bytes, size_t nPiece) {
        CQJPSStream parser;
        int nBad = 0;
        const std::vector<Delivered> frames = ParsePieces(&parser, bytes, nPiece, true, &nBad);
        EXPECT_EQ(0, nBad);
        // If a stretch of the stream were delivered twice, the summed frame lengths could exceed
        // the input size.
        int64_t nCovered = 0;
        for (const Delivered& d : frames) {
            nCovered += d.info.nFrameLen;
            EXPECT_LE(d.body.size(), d.whole.size());
        }
        EXPECT_LE(nCovered, static_cast<int64_t>(bytes.size()));
    };
    // The first cut is at 0, so the empty stream is covered too; there only Flush reaches the
    // parser.
    for (size_t nCut = 0; nCut < stream.size(); nCut += 37) {
        SCOPED_TRACE("cut at " + std::to_string(nCut));
        run(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(nCut)), 500);
    }
    // Lengths and flags sit right behind the start codes: half the runs
    // change bytes there.
    std::vector<size_t> codes;
    for (size_t i = 0; i + 3 < stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1)
            codes.push_back(i);
    }
    // The fixed seed gives every run of the same build the same damage, so a failing run number
    // can be repeated.
    std::mt19937 rng(4883);
    for (int nRun = 0; nRun < 200; ++nRun) {
        // Starting from the intact stream each time limits the damage to the one to six bytes
        // chosen in this run.
        Bytes damaged = stream;
        const int nFlips = 1 + static_cast<int>(rng() % 6);
        for (int k = 0; k < nFlips; ++k) {
            const size_t nAt =
                nRun % 2 == 0
                    ? std::min(damaged.size() - 1, codes[rng() % codes.size()] + 3 + rng() % 12)
                    : rng() % damaged.size();
            damaged[nAt] = static_cast<uint8_t>(rng());
        }
        SCOPED_TRACE("damage run " + std::to_string(nRun));
        run(damaged, 1 + rng() % 2000);
    }
}
