// Star recordings: groups of frame entries, embedded formats passed through
// their parsers, and the file parser that indexes and reads frames back.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "FileAnalzyer/FileManipulate.h"
#include "VendorFixture.h"
#include "vendor/StarStream.h"

using namespace Kavro::StreamParser;
using namespace KavroTest;
using namespace KavroTest::Vendor;

namespace {

// Builds one QJAV frame. Only key frames (0xFD) carry the picture size and codec items; a P frame
// (0xFC) has none, so its parser must remember them from the key frame before it.
Bytes QjavVideo(const AccessUnit& au, uint32_t nSequence)
{
    FrameParts parts;
    parts.byType = au.bKey ? 0xFD : 0xFC;
    parts.nSequence = nSequence;
    if (au.bKey) {
        Append(&parts.ext, ItemPictureSize(320, 240));
        Append(&parts.ext, ItemVideoCodec(8, 25));
    }
    parts.payload = au.bytes;
    return BuildFrame(parts);
}

// The stream together with the bodies its records should have, so that the stream test and the
// file test compare against the same data.
struct StarFixture {
    Bytes bytes;
    std::vector<AccessUnit> video;
    std::vector<Bytes> audio;
    std::vector<Bytes> nal; // unpacked units of the SVH4 entries
    Bytes hikBlock;         // block of the Hik private entry
    Bytes psPayload;        // picture of the Hik PS entry
};

// Group 1: H264 key frame, two lower-case "h264" P frames, audio (times 0,
// 40, 80, 80: rate 25). Group 2: QJH4 key and P frames. Group 3: HKH4 Hik
// private and PS pictures, two SVH4 frames and an empty entry.
StarFixture BuildStar()
{
    StarFixture s;
    s.video = SourceVideo(7);
    s.audio = SourceAudio(2);
    // Entry kind 3 and the QJAV key frame are both built from this unit. Were it not a key frame,
    // QjavVideo would leave out the size and codec that the later checks expect.
    EXPECT_TRUE(s.video[0].bKey);
    // Entry times count from the group's base time: base 1000 and entry times 0, 40 and 80 give
    // time stamps 1000, 1040 and 1080.
    Append(&s.bytes, StarGroup(1000, {{"H264", 3, 0, s.video[0].bytes},
                                      {"h264", 2, 40, s.video[1].bytes},
                                      {"h264", 2, 80, s.video[2].bytes},
                                      {"G711", 5, 80, s.audio[0]}}));
    Append(&s.bytes, StarGroup(2000, {{"QJH4", 3, 0, QjavVideo(s.video[0], 1)},
                                      {"QJH4", 2, 40, QjavVideo(s.video[1], 2)}}));
    const Bytes picture = {0, 0, 0, 1, 0x65, 0x88, 1, 2};
    const Bytes hikGroup = HikGroup(0x1000, 176 | (144u << 16), 25, 0, {{0x1003, 0, picture}});
    // A Hik group header is 48 bytes long. What follows is the 20-byte block header and the 8
    // picture bytes, and these 28 bytes are the body expected of the record.
    s.hikBlock.assign(hikGroup.begin() + 48, hikGroup.end());
    s.psPayload = s.video[3].bytes;
    // This entry starts at the pack header, without a media header, so the pack itself has to tell
    // the Star parser that the HKH4 data is a program stream and not a private group.
    Bytes ps = HikPsPack(0, 1);
    Append(&ps, HikPsMap());
    Append(&ps, HikPsPES(0xE0, s.psPayload, 0));
    Bytes nal1, nal2;
    // LiyuanPayload returns the packed bytes for the entry and fills nal1 with what the parser
    // should unpack from them.
    const Bytes sv1 = LiyuanPayload(s.video[4].bytes, &nal1);
    const Bytes sv2 = LiyuanPayload(s.video[5].bytes, &nal2);
    s.nal = {nal1, nal2};
    Append(&s.bytes, StarGroup(3000, {{"HKH4", 3, 0, hikGroup},
                                      {"HKH4", 3, 40, ps},
                                      {"SVH4", 2, 80, sv1},
                                      {"SVH4", 2, 120, sv2},
                                      {"G711", 5, 120, Bytes()}}));
    return s;
}

} // namespace

// Checks each record of the three groups by position: 0 to 3 come from group 1, 4 and 5 from group
// 2, and 6 to 10 from group 3. An embedded frame must show its own format's stream type and not
// STREAM_TYPE_STAR.
TEST(StarStreamTest, GroupsAndEmbeddedFormats)
{
    const StarFixture s = BuildStar();
    std::vector<ParsedFrame> reference;
    // The whole stream in one piece comes first and becomes the reference for the bodies of the
    // split runs.
    for (int nPiece : {static_cast<int>(s.bytes.size()), 1, 13, 4096}) {
        SCOPED_TRACE(nPiece);
        CStarStream parser;
        const std::vector<ParsedFrame> f = Parse(&parser, s.bytes, nPiece);
        // 4 + 2 + 5 entries, the empty one included. The indexing below relies on this count, so a
        // mismatch ends the test here.
        ASSERT_EQ(11u, f.size());

        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(FRAME_TYPE_VIDEO, f[i].info.nFrameType);
            EXPECT_EQ(i == 0 ? FRAME_SUBTYPE_I : FRAME_SUBTYPE_P, f[i].info.nFrameSubType);
            EXPECT_EQ(ENCODE_VIDEO_H264, f[i].info.nEncodeType)
                << "\"h264\" matches after upper-casing";
            EXPECT_EQ(STREAM_TYPE_STAR, f[i].info.nStreamType);
            EXPECT_EQ(25, f[i].info.nFrameRate) << "(3 x 1000 - 1000) / 80";
            EXPECT_EQ(i + 1, f[i].info.nSequence);
            EXPECT_EQ(1000 + 40 * i, f[i].info.nTimeStamp);
            EXPECT_EQ(320, f[i].info.nWidth);
            EXPECT_EQ(s.video[i].bytes, f[i].body);
        }
        EXPECT_EQ(FRAME_TYPE_AUDIO, f[3].info.nFrameType);
        EXPECT_EQ(s.audio[0], f[3].body);

        // QJAV: the P frame takes size and codec from the key frame.
        EXPECT_EQ(STREAM_TYPE_QJAV, f[4].info.nStreamType);
        EXPECT_EQ(PARSE_STATE_OK, f[4].info.nParseState);
        EXPECT_EQ(s.video[0].bytes, f[4].body);
        // The frame has no size or codec items of its own. An OK state shows that the values kept
        // from the frame before were enough to complete it.
        EXPECT_EQ(PARSE_STATE_OK, f[5].info.nParseState);
        EXPECT_EQ(s.video[1].bytes, f[5].body);
        EXPECT_EQ(320, f[5].info.nWidth);
        EXPECT_EQ(240, f[5].info.nHeight);
        EXPECT_EQ(f[4].info.nEncodeType, f[5].info.nEncodeType);
        EXPECT_NE(0, f[5].info.nEncodeType);

        EXPECT_EQ(STREAM_TYPE_HIK_PRIVATE, f[6].info.nStreamType);
        EXPECT_EQ(s.hikBlock, f[6].body) << "the Hik block header stays in front";
        EXPECT_EQ(176, f[6].info.nWidth);

        EXPECT_EQ(STREAM_TYPE_HIK_PS, f[7].info.nStreamType);
        EXPECT_EQ(FRAME_SUBTYPE_I, f[7].info.nFrameSubType);
        EXPECT_EQ(s.psPayload, f[7].body);
        // The body is only the PES payload, while the frame covers the pack, map and PES headers
        // too; nFrameLen must match the bytes that were handed over.
        EXPECT_EQ(static_cast<size_t>(f[7].info.nFrameLen), f[7].whole.size());

        for (int k = 0; k < 2; ++k) {
            const ParsedFrame& sv = f[8 + k];
            EXPECT_EQ(STREAM_TYPE_LIYUAN, sv.info.nStreamType);
            EXPECT_EQ(ENCODE_VIDEO_H264, sv.info.nEncodeType);
            EXPECT_EQ(s.nal[k], sv.body);
        }
        // An entry of length 0 is reported and not dropped, so the number of records still matches
        // the number of entries.
        EXPECT_EQ(PARSE_STATE_BAD_HEADER, f[10].info.nParseState) << "the empty entry";
        EXPECT_EQ(0, f[10].info.nFrameLen);

        if (reference.empty()) {
            reference = f;
        } else {
            for (size_t k = 0; k < f.size(); ++k)
                EXPECT_EQ(reference[k].body, f[k].body);
        }
    }
}

// Two kinds of damage with different results. A group header with impossible values is refused
// without any record, while an embedded frame that fails to parse still gives one with
// PARSE_STATE_BAD_HEADER. In both cases the good group appended behind must be read.
TEST(StarStreamTest, RefusedHeadersAndFailedEmbeddedFrames)
{
    const Bytes frame = {0, 0, 0, 1, 0x65, 0x88};
    const Bytes good = StarGroup(0, {{"H264", 3, 0, frame}});

    Bytes negative = StarGroup(0, {{"H264", 3, 0, frame}});
    // The count is a little-endian 16-bit value at offset 16, so 1 becomes 0x8001, which is
    // negative as a signed number.
    negative[17] = 0x80; // entry count below 0
    Bytes huge = StarGroup(0, {{"H264", 3, 0, frame}});
    // The group header ends at offset 20, where the first entry's length begins. 6 becomes
    // 0x00FFFFFF, far more than the data that follows.
    huge[20] = huge[21] = huge[22] = 0xFF; // an entry of 16 MiB
    const Bytes badQjav = StarGroup(0, {{"QJH4", 3, 0, Bytes(40, 0x11)}});
    // The leading 1 matches the first word of a Hik group, but the 8 bytes are too few for its
    // 48-byte header.
    const Bytes badHik = StarGroup(0, {{"HKH4", 3, 0, {1, 0, 0, 0, 9, 9, 9, 9}}});

    struct Case {
        const char* name;
        Bytes first;
        std::vector<int> states; // of the records, in order
    };
    const Case cases[] = {
        {"negative entry count", negative, {PARSE_STATE_OK}},
        {"huge entry", huge, {PARSE_STATE_OK}},
        {"QJAV frame that does not parse", badQjav, {PARSE_STATE_BAD_HEADER, PARSE_STATE_OK}},
        {"Hik frame that does not parse", badHik, {PARSE_STATE_BAD_HEADER, PARSE_STATE_OK}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = c.first;
        Append(&bytes, good);
        for (int nPiece : {1, 4096}) {
            CStarStream parser;
            const std::vector<ParsedFrame> frames = Parse(&parser, bytes, nPiece);
            ASSERT_EQ(c.states.size(), frames.size());
            for (size_t k = 0; k < frames.size(); ++k)
                EXPECT_EQ(c.states[k], frames[k].info.nParseState);
            // The state alone would not show where parsing resumed; the body proves that the last
            // record is the appended good frame.
            EXPECT_EQ(frame, frames.back().body);
        }
    }
}

// Indexes the stream as a file, then reads each frame back through its index entry. The bodies
// must be the same ones the stream parser delivers, so unpacking has to work again on a single
// frame read from disk.
TEST(StarStreamTest, FileIndexesAndReadsBack)
{
    const StarFixture s = BuildStar();
    const std::string path = WriteTempFile("star_fixture.bin", s.bytes);
    CStarFile file;
    CStatisticsSink sink;
    ASSERT_EQ(0, IndexFile(&file, path, &sink));
    int nCount = 0;
    ASSERT_EQ(0, file.GetIndexCount(-1, &nCount));
    // The stream gives 11 records; the one of length 0 has no data to read back and gets no index
    // entry.
    ASSERT_EQ(10, nCount) << "every record but the empty one";
    std::vector<ParsedFrame> read;
    for (int i = 0; i < nCount; ++i) {
        IndexInfo index = {};
        FrameInfo frame = {};
        ASSERT_EQ(0, file.GetFrameByIndex(i, &index, &frame));
        ASSERT_EQ(0, file.ReadFrame(&index, &frame)) << i;
        ParsedFrame p;
        p.info = frame;
        // Copied at once, so the later checks do not depend on how long the file parser keeps its
        // buffer unchanged between reads.
        p.whole.assign(frame.pFrame, frame.pFrame + frame.nFrameLen);
        if (frame.nFrameBodyLen > 0)
            p.body.assign(frame.pFrameBody, frame.pFrameBody + frame.nFrameBodyLen);
        read.push_back(p);
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(s.video[i].bytes, read[i].body);
    EXPECT_EQ(s.audio[0], read[3].body);
    EXPECT_EQ(s.video[0].bytes, read[4].body) << "QJAV payload";
    // The P frame is read on its own here, and its payload still has to be separated from the QJAV
    // header.
    EXPECT_EQ(s.video[1].bytes, read[5].body);
    EXPECT_EQ(s.hikBlock, read[6].body);
    EXPECT_EQ(s.psPayload, read[7].body) << "the PES payloads of the PS frame";
    EXPECT_EQ(s.nal[0], read[8].body);
    EXPECT_EQ(s.nal[1], read[9].body);
    EXPECT_EQ(STREAM_TYPE_LIYUAN, read[9].info.nStreamType);
}

TEST(StarStreamTest, SurvivesDamage)
{
    const StarFixture s = BuildStar();
    // Half of the damage lands within 64 bytes after a place where one of these markers occurs,
    // the rest anywhere in the stream.
    CheckSurvivesDamage([] { return new CStarStream(); }, s.bytes, {"FGGF", "QJAV"});
}
