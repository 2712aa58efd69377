// The Hik PS stream: whole streams through the embedded program-stream
// parser, single frames through the demux that reads the Hik conventions.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "VendorFixture.h"
#include "vendor/HikPsStream.h"

using namespace Kavro::StreamParser;
using namespace KavroTest;
using namespace KavroTest::Vendor;

namespace {

// Copies what ParseOneFrame delivers.
struct OneFrameSink : public IFrameCallBack {
    // The payload is copied during the callback, since Feed's buffer is gone once Feed returns.
    // The pointers kept in p.info must not be followed afterwards.
    int OnFrame(FrameInfo* pFrame) override
    {
        ParsedFrame p;
        p.info = *pFrame;
        if (pFrame->pFrameBody != nullptr && pFrame->nFrameBodyLen > 0)
            p.body.assign(pFrame->pFrameBody, pFrame->pFrameBody + pFrame->nFrameBodyLen);
        frames.push_back(p);
        return 0;
    }
    std::vector<ParsedFrame> frames;
};

// The unit is taken by value, so the parser works on a writable copy and the fixture stays as
// built. What the parser has learned, such as the last map, stays in pParser between calls.
int Feed(CHikPsStream* pParser, Bytes unit, IFrameCallBack* pSink)
{
    FrameInfo f = {};
    f.pFrame = unit.data();
    f.nFrameLen = static_cast<int>(unit.size());
    return pParser->ParseOneFrame(&f, pSink);
}

} // namespace

TEST(HikPsStreamTest, OneFrameAtATime)
{
    const std::vector<AccessUnit> video = SourceVideo(4);
    const std::vector<Bytes> audio = SourceAudio(4);
    HikPsMapFields map;
    map.nMilliSecond = 100;
    const HikPsStream stream = BuildHikPs(video, audio, map);
    ASSERT_TRUE(video[0].bKey);

    CHikPsStream parser;
    OneFrameSink sink;
    // Feeding picture and audio in turn fixes the order in the sink: the picture of step i is
    // frame 2 * i and its audio is frame 2 * i + 1.
    for (size_t i = 0; i < video.size(); ++i) {
        ASSERT_EQ(0, Feed(&parser, stream.videoUnits[i], &sink));
        ASSERT_EQ(0, Feed(&parser, stream.audioUnits[i], &sink));
    }
    // This must hold before the loop below, which indexes the frames without a range check.
    ASSERT_EQ(8u, sink.frames.size());
    for (size_t i = 0; i < video.size(); ++i) {
        SCOPED_TRACE(i);
        const FrameInfo& v = sink.frames[2 * i].info;
        EXPECT_EQ(FRAME_TYPE_VIDEO, v.nFrameType);
        EXPECT_EQ(i == 0 ? FRAME_SUBTYPE_I : FRAME_SUBTYPE_P, v.nFrameSubType)
            << "I after the map, P after a pack header";
        EXPECT_EQ(ENCODE_VIDEO_H264, v.nEncodeType);
        EXPECT_EQ(STREAM_TYPE_HIK_PS, v.nStreamType);
        EXPECT_EQ(320, v.nWidth);
        EXPECT_EQ(240, v.nHeight);
        EXPECT_EQ(25, v.nFrameRate) << "90000 / 3600";
        EXPECT_EQ(2, v.nDeinterlace);
        EXPECT_EQ(static_cast<int>(i) + 1, v.nSequence);
        // Dividing by 2 and then by 45 turns the 90 kHz clock into milliseconds: 90000 gives 1000
        // and the next picture, 93600, gives 1040.
        EXPECT_EQ(static_cast<int>((90000 + 3600 * i) / 2 / 45), v.nTimeStamp);
        EXPECT_EQ(2021, v.stDateTime.nYear);
        // The last picture is at 100 + 40 * 3 = 220 ms, so the second stays at the map's 30 for
        // the whole run.
        EXPECT_EQ(30, v.stDateTime.nSecond);
        // Each picture 40 ms after the map's date-time.
        EXPECT_EQ(100 + 40 * static_cast<int>(i), v.stDateTime.nMilliSecond);
        EXPECT_EQ(video[i].bytes, sink.frames[2 * i].body);

        const FrameInfo& a = sink.frames[2 * i + 1].info;
        EXPECT_EQ(FRAME_TYPE_AUDIO, a.nFrameType);
        EXPECT_EQ(ENCODE_AUDIO_G711A, a.nEncodeType);
        EXPECT_EQ(static_cast<int>(i) + 1, a.nSequence);
        EXPECT_EQ(audio[i], sink.frames[2 * i + 1].body);
    }
    EXPECT_EQ(PARSER_ERR_PARAM, parser.ParseOneFrame(nullptr, &sink));
    // A zeroed frame has a null pointer and length 0, and is refused as a bad parameter like a
    // null frame.
    FrameInfo empty = {};
    EXPECT_EQ(PARSER_ERR_PARAM, parser.ParseOneFrame(&empty, &sink));
}

TEST(HikPsStreamTest, DemuxRules)
{
    const Bytes payload = {0, 0, 0, 1, 0x41, 0x9A, 1, 2, 3};
    struct Case {
        const char* name;
        Bytes units;
        size_t nFrames;
        int nSubType;
        int nSequence;
    };
    Bytes withMap = HikPsPack(0, 5);
    Append(&withMap, HikPsMap());
    // The unit has a pack header and a packet but no map. Feed still returns 0 for it: the packet
    // is passed over without an error.
    Bytes noMapPes = HikPsPack(0, 5);
    Append(&noMapPes, HikPsPES(0xE0, payload, 3600));
    Bytes bWithoutP = HikPsPES(0xE0, payload, 7200, 0xFC, 0x00);
    // The cut falls between the 4-byte start code and the NAL header. The demux has to join 4 and
    // 5 bytes into the 9-byte payload before it delivers the frame.
    Bytes split =
        HikPsPES(0xE0, Bytes(payload.begin(), payload.begin() + 4), 3600, 0xFD); // first, not last
    Append(&split, HikPsPES(0xE0, Bytes(payload.begin() + 4, payload.end()), 3600, 0xFE)); // last
    const Case cases[] = {
        {"PES before any map is skipped", noMapPes, 0, 0, 0},
        {"map then a picture",
         [&] {
             Bytes b = withMap;
             Append(&b, HikPsPES(0xE0, payload, 0));
             return b;
         }(),
         1, FRAME_SUBTYPE_I, 1},
        {"B picture without a P picture is dropped",
         [&] {
             Bytes b = withMap;
             Append(&b, bWithoutP);
             return b;
         }(),
         0, 0, 0},
        {"a frame in two packets",
         [&] {
             Bytes b = withMap;
             Append(&b, split);
             return b;
         }(),
         1, FRAME_SUBTYPE_I, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a new parser, because a map or picture remembered from an earlier row
        // would change what a later one gives.
        CHikPsStream parser;
        OneFrameSink sink;
        ASSERT_EQ(0, Feed(&parser, c.units, &sink));
        ASSERT_EQ(c.nFrames, sink.frames.size());
        if (c.nFrames == 1) {
            EXPECT_EQ(c.nSubType, sink.frames[0].info.nFrameSubType);
            EXPECT_EQ(payload, sink.frames[0].body);
        }
    }

    // The millisecond field keeps the recorders' mask 0x2FF: 300 reads as 44.
    {
        HikPsMapFields fields;
        // 0x2FF lacks the bit worth 256, so 300 - 256 = 44 is left. Values below 256, such as the
        // 100 used above, come through unchanged.
        fields.nMilliSecond = 300;
        Bytes unit = HikPsPack(0, 1);
        Append(&unit, HikPsMap(fields));
        Append(&unit, HikPsPES(0xE0, payload, 0));
        CHikPsStream parser;
        OneFrameSink sink;
        ASSERT_EQ(0, Feed(&parser, unit, &sink));
        ASSERT_EQ(1u, sink.frames.size());
        EXPECT_EQ(300 & 0x2FF, sink.frames[0].info.stDateTime.nMilliSecond);
    }

    // More than the demux's 10 MiB input is refused, and said so.
    CHikPsStream parser;
    OneFrameSink sink;
    // 0xA00001 is 10 x 1024 x 1024 + 1, one byte over the limit.
    Bytes big(0xA00001, 0);
    EXPECT_EQ(PARSER_ERR_CAPACITY, Feed(&parser, big, &sink));
}

TEST(HikPsStreamTest, StreamThroughTheProgramStreamParser)
{
    const std::vector<AccessUnit> video = SourceVideo(6);
    const std::vector<Bytes> audio = SourceAudio(6);
    const HikPsStream stream = BuildHikPs(video, audio);

    std::vector<ParsedFrame> reference;
    // The whole stream comes first in the list, so that run fills the reference and the smaller
    // pieces are compared with it.
    for (int nPiece : {static_cast<int>(stream.bytes.size()), 1, 13, 4096}) {
        SCOPED_TRACE(nPiece);
        CHikPsStream parser;
        const std::vector<ParsedFrame> frames = Parse(&parser, stream.bytes, nPiece);
        // The pointers refer to elements of frames, which is const and lives as long as they do
        // within this pass.
        std::vector<const ParsedFrame*> pictures;
        int nAudio = 0;
        for (const ParsedFrame& f : frames) {
            if (f.info.nFrameType == FRAME_TYPE_VIDEO)
                pictures.push_back(&f);
            else if (f.info.nFrameType == FRAME_TYPE_AUDIO)
                ++nAudio;
        }
        ASSERT_EQ(video.size(), pictures.size()) << "the last picture comes at the flush";
        EXPECT_EQ(static_cast<int>(audio.size()), nAudio);
        for (size_t i = 0; i < pictures.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(320, pictures[i]->info.nWidth);
            EXPECT_EQ(240, pictures[i]->info.nHeight);
            EXPECT_EQ(25, pictures[i]->info.nFrameRate);
            EXPECT_EQ(2021, pictures[i]->info.stDateTime.nYear);
            EXPECT_EQ(15, pictures[i]->info.stDateTime.nDay);
            EXPECT_EQ(10, pictures[i]->info.stDateTime.nHour);
        }
        if (reference.empty()) {
            // From the second pass on, the bodies of audio and video are compared in delivery
            // order, so a frame that changes place fails too.
            reference = frames;
        } else {
            ASSERT_EQ(reference.size(), frames.size());
            for (size_t k = 0; k < frames.size(); ++k)
                EXPECT_EQ(reference[k].body, frames[k].body);
        }
    }
}

TEST(HikPsStreamTest, SurvivesDamage)
{
    const HikPsStream stream = BuildHikPs(SourceVideo(3), SourceAudio(3));
    // The marks are the start codes of a pack header and of a program stream map, and the media
    // header's letters. The explicit length 4 is needed because the codes begin with a zero byte,
    // which would leave a plain string empty.
    CheckSurvivesDamage(
        [] { return new CHikPsStream(); }, stream.bytes,
        {std::string("\x00\x00\x01\xBA", 4), std::string("\x00\x00\x01\xBC", 4), "IMKH"});
    // The demux alone, fed each damaged unit as one frame.
    std::mt19937 rng(3);
    // One parser takes the whole series, so whatever a damaged unit leaves behind meets the next
    // one.
    CHikPsStream parser;
    OneFrameSink sink;
    // The generator has a fixed seed, so a failure comes back at the same k when the test is run
    // again.
    for (int k = 0; k < 200; ++k) {
        Bytes unit = stream.videoUnits[static_cast<size_t>(k) % stream.videoUnits.size()];
        // Up to three bytes change within the first 120, the front of the unit where its headers
        // stand.
        for (int j = 0; j < 3; ++j)
            unit[rng() % std::min<size_t>(unit.size(), 120)] = static_cast<uint8_t>(rng());
        // Cutting 0 to 7 bytes off the end makes some packet lengths claim more than the unit
        // holds.
        unit.resize(unit.size() - rng() % 8);
        // The result is not looked at, since a damaged unit may be refused or still give a frame.
        Feed(&parser, unit, &sink);
    }
}

// Each key frame comes behind a map with a new date-time. The picture before
// a key frame was cut only once the key frame's packet was read, after that
// map, and took the map's date-time (one second late); each picture now keeps
// the date-time of the map before it.
TEST(HikPsStreamTest, EachPictureKeepsTheDateTimeOfItsOwnMap)
{
    const std::vector<AccessUnit> video = SourceVideo(40);
    ASSERT_EQ(40u, video.size());
    Bytes stream = HikMediaHeader(2, 0x100, 0x7111, 1, 16, 8000, 64000);
    std::vector<int> expectedSecond;
    // The count is raised before it is used, so the first map says 10 and the second 11. The check
    // for at least 11 below therefore stands for two key frames.
    int nSecond = 9;
    for (size_t i = 0; i < video.size(); ++i) {
        // A step of 3600 on the 90 kHz clock is 40 ms per picture.
        const uint64_t nPts = 90000 + 3600 * i;
        Append(&stream, HikPsPack(nPts, static_cast<uint32_t>(100 + i)));
        // The map goes between the pack header and the key frame's packet. Other pictures get no
        // map and must keep the second of the last one before them.
        if (video[i].bKey) {
            HikPsMapFields fields;
            fields.nSecond = ++nSecond;
            Append(&stream, HikPsMap(fields));
        }
        Append(&stream, HikPsPES(0xE0, video[i].bytes, nPts));
        expectedSecond.push_back(nSecond);
    }
    ASSERT_GE(nSecond, 11) << "the source must have a second key frame";
    // With the whole stream in one call the next map is already in the buffer when a picture is
    // cut; with single bytes it is still to come. The date-time must be the same in both.
    for (int nPiece : {static_cast<int>(stream.size()), 1, 4096}) {
        SCOPED_TRACE(nPiece);
        CHikPsStream parser;
        std::vector<const ParsedFrame*> pictures;
        const std::vector<ParsedFrame> frames = Parse(&parser, stream, nPiece);
        for (const ParsedFrame& f : frames)
            if (f.info.nFrameType == FRAME_TYPE_VIDEO)
                pictures.push_back(&f);
        ASSERT_EQ(video.size(), pictures.size());
        for (size_t i = 0; i < pictures.size(); ++i)
            EXPECT_EQ(expectedSecond[i], pictures[i]->info.stDateTime.nSecond) << "picture " << i;
    }
}
