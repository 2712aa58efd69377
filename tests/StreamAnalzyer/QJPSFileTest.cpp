// CQJPSFile: the maker's PS files built around real H.264 and A-law by the
// fixture writer, indexed in file mode through the C interface and read back;
// statistics, read-back of mixed and damaged packs, damaged copies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "QJPSFixture.h"
#include "StreamAnalzyer/MPEG-2/QJPSFile.h"
#include "common/TestMedia.h"

using namespace Kavro::StreamParser;
using namespace KavroTest::QJPS;
using KavroTest::CStatisticsSink;

namespace {

// 2021-06-15 10:20:30 plus nMs.
FrameDateTime BaseDatePlus(int nMs)
{
    // Seconds do not carry into minutes, so nMs has to stay within 0 to 29999. For example, 1040
    // gives second 31 and 40 ms; the loop below never asks for more than 4000.
    return FrameDateTime{2021, 6, 15, 10, 20, 30 + nMs / 1000, nMs % 1000};
}

void ExpectDateTime(const FrameDateTime& expected, const FrameDateTime& actual)
{
    // The compare covers the whole struct as raw bytes, so a wrong year, month, day or hour fails
    // too, although the message prints only the smaller fields.
    EXPECT_EQ(0, memcmp(&expected, &actual, sizeof(FrameDateTime)))
        << "expected " << expected.nSecond << "." << expected.nMilliSecond << ", got "
        << actual.nMinute << ":" << actual.nSecond << "." << actual.nMilliSecond;
}

// Indexes with a CQJPSFile of its own and returns it for reading back.
std::unique_ptr<CQJPSFile> IndexDirectly(const std::string& path, CStatisticsSink* pSink)
{
    std::unique_ptr<CQJPSFile> pParser(new CQJPSFile());
    // EXPECT, not ASSERT: gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns one. A failed run is reported, and the caller still gets the parser.
    EXPECT_EQ(0, KavroTest::IndexFile(pParser.get(), path, pSink));
    return pParser;
}

} // namespace

// Expected values come from the list of frames the fixture builds along with the bytes. Since that
// list and the file share one writer, ffprobe first checks the file independently.
TEST(QJPSFile, IndexesTheMakersFileThroughTheCInterface)
{
    std::string h264Path;
    const std::vector<KavroTest::AccessUnit> video = SourceAccessUnits(&h264Path);
    const std::vector<Bytes> audio = SourceAudioBlocks();
    ASSERT_EQ(100u, video.size());
    ASSERT_GE(audio.size(), 100u);
    const FileOptions options;
    const QJPSFile built = BuildQJPSFile(video, audio, options);
    const std::string path = KavroTest::WriteTempFile("qjps_whole.ps", built.bytes);

    // The writer's output is a program stream ffmpeg reads as such.
    const std::vector<std::string> probe =
        KavroTest::ffprobeLines(path, {"-f", "mpeg", "-select_streams", "v", "-count_frames",
                                       "-show_entries", "stream=codec_name,nb_read_frames"});
    // One line means one video stream; its second field is the number of pictures ffprobe really
    // decoded, not a figure taken from a header.
    ASSERT_EQ(1u, probe.size());
    EXPECT_EQ("h264,100", probe[0]);

    ApiFileResult result;
    IndexThroughApi(path, &result);
    ASSERT_GT(result.hParser, 0);
    ASSERT_TRUE(result.bEnded);
    // This has to stop the test on a mismatch, because the loop below uses one index for both
    // lists.
    ASSERT_EQ(built.frames.size(), result.entries.size());

    // A filter of -1 counts all entries: 100 pictures and 100 audio blocks.
    int nCount = -1;
    ASSERT_EQ(0, ParserGetIndexCount(result.hParser, -1, &nCount));
    EXPECT_EQ(200, nCount);
    int nKeys = 0;
    for (const ExpectedFrame& e : built.frames)
        nKeys += e.bKey ? 1 : 0;
    // Pins the fixture's own count, so the comparison that follows cannot pass with zero key
    // frames on both sides.
    EXPECT_EQ(4, nKeys);
    ASSERT_EQ(0, ParserGetIndexCount(result.hParser, INDEX_FLAG_VIDEO_I, &nCount));
    EXPECT_EQ(nKeys, nCount);
    ASSERT_EQ(0, ParserGetIndexCount(result.hParser, INDEX_FLAG_AUDIO, &nCount));
    EXPECT_EQ(100, nCount);

    Bytes joined;
    int nKeyOffsetMs = 0; // date-time of the last key frame's map, in ms from the base
    int nKeyPicture = 0;
    for (size_t i = 0; i < built.frames.size(); ++i) {
        SCOPED_TRACE(i);
        const ExpectedFrame& e = built.frames[i];
        const ApiEntry& entry = result.entries[i];
        // Video and audio alternate, one pair per picture, so frames 6 and 7 both belong to
        // picture 3.
        const int nPicture = static_cast<int>(i / 2);
        EXPECT_EQ(static_cast<int>(i), entry.index.nIndex);
        EXPECT_EQ(e.nOffset, entry.index.nFrameOffset);
        // The body offset equals the pack's offset. The payload is put together on reading, so its
        // length is checked here but its bytes only after ParserReadFrame.
        EXPECT_EQ(e.nOffset, entry.index.nBodyOffset);
        const FrameInfo& f = entry.info;
        EXPECT_EQ(e.nType, f.nFrameType);
        EXPECT_EQ(STREAM_TYPE_QJPS, f.nStreamType);
        EXPECT_EQ(PARSE_STATE_OK, f.nParseState);
        EXPECT_EQ(static_cast<int>(e.nLen), f.nFrameLen);
        EXPECT_EQ(static_cast<int>(e.payload.size()), f.nFrameBodyLen);
        // Sequence numbers start at 1 and are shared by the two frames of a pair.
        EXPECT_EQ(nPicture + 1, f.nSequence);
        // PTS runs at 90 kHz, so dividing by 90 gives milliseconds: 3600 ticks are 40 ms.
        EXPECT_EQ(static_cast<int>(e.nPTS / 90), f.nTimeStamp);
        if (e.nType == FRAME_TYPE_VIDEO) {
            EXPECT_EQ(e.bKey ? FRAME_SUBTYPE_I : FRAME_SUBTYPE_P, f.nFrameSubType);
            EXPECT_EQ(ENCODE_VIDEO_H264, f.nEncodeType);
            EXPECT_EQ(320, f.nWidth);
            EXPECT_EQ(240, f.nHeight);
            EXPECT_EQ(25, f.nFrameRate);
            if (e.bKey) {
                nKeyPicture = nPicture;
                // The integer division drops the milliseconds, as the map's time has whole seconds
                // only. A key frame at picture 30 lies at 1200 ms but is expected at 1000. The
                // audio branch uses both key variables, so they must be set by the video frame
                // that precedes it.
                nKeyOffsetMs = 1000 * ((40 * nPicture) / 1000);
            }
            // A key frame carries its map's date-time; each picture after it
            // 40 ms more.
            ExpectDateTime(BaseDatePlus(nKeyOffsetMs + 40 * (nPicture - nKeyPicture)),
                           f.stDateTime);
        } else {
            EXPECT_EQ(ENCODE_AUDIO_G711A, f.nEncodeType);
            EXPECT_EQ(8000, f.nSampleRate);
            EXPECT_EQ(8, f.nBitsPerSample);
            EXPECT_EQ(1, f.nChannels);
            // The map's date-time plus the steps from the audio frame before
            // the map (none before the first).
            const int nStep = nKeyPicture == 0 ? 0 : 40;
            // With a key frame at picture 30, the audio beside it is expected at 1000 + 0 + 40 =
            // 1040 ms. In the first group the extra step is zero, so the audio of picture 2 is
            // expected at 80 ms.
            ExpectDateTime(BaseDatePlus(nKeyOffsetMs + 40 * (nPicture - nKeyPicture) + nStep),
                           f.stDateTime);
        }

        // Read back: the pack as stored, the payload rebuilt from it.
        IndexInfo index;
        // Only nIndex is set before the call, so the offset checked afterwards must have been
        // filled in by ParserReadFrame.
        memset(&index, 0, sizeof(index));
        index.nIndex = static_cast<int>(i);
        FrameInfo back;
        memset(&back, 0, sizeof(back));
        ASSERT_EQ(0, ParserReadFrame(result.hParser, &index, &back));
        EXPECT_EQ(e.nOffset, index.nFrameOffset);
        // The lengths are asserted before each memcmp, so that the compare stays inside both
        // buffers.
        ASSERT_EQ(static_cast<int>(e.nLen), back.nFrameLen);
        ASSERT_NE(nullptr, back.pFrame);
        EXPECT_EQ(0, memcmp(back.pFrame, built.bytes.data() + e.nOffset, e.nLen));
        ASSERT_EQ(static_cast<int>(e.payload.size()), back.nFrameBodyLen);
        ASSERT_NE(nullptr, back.pFrameBody);
        EXPECT_EQ(0, memcmp(back.pFrameBody, e.payload.data(), e.payload.size()));
        EXPECT_EQ(f.nFrameSubType, back.nFrameSubType);
        if (e.nType == FRAME_TYPE_VIDEO)
            joined.insert(joined.end(), back.pFrameBody, back.pFrameBody + back.nFrameBodyLen);
    }
    // The video bodies joined in order must give the source H.264 file byte for byte, so nothing
    // may be lost, repeated or added where packets or packs meet.
    EXPECT_EQ(KavroTest::readFile(h264Path), joined);

    IndexInfo index = {};
    FrameInfo frame = {};
    EXPECT_EQ(0, ParserGetFrameByIndex(result.hParser, 7, &index, &frame));
    EXPECT_EQ(built.frames[7].nOffset, index.nFrameOffset);
    // Valid indexes are 0 to 199, so 200 is the first one past the end.
    EXPECT_EQ(PARSER_ERR_INDEX_NOT_FOUND,
              ParserGetFrameByIndex(result.hParser, 200, &index, &frame));

    EXPECT_EQ(0, ParserDestroy(result.hParser));
    unlink(path.c_str());
}

// Calls the class directly instead of the C interface, to reach the sink's statistics and the
// error codes of ReadFrame.
TEST(QJPSFile, StatisticsAndReadErrors)
{
    const std::vector<KavroTest::AccessUnit> video = SourceAccessUnits();
    const std::vector<Bytes> audio = SourceAudioBlocks();
    ASSERT_EQ(100u, video.size());
    FileOptions options;
    options.nChunk = 60000; // one PES packet per picture
    options.bSystemHeader = false;
    const QJPSFile built = BuildQJPSFile(video, audio, options);
    const std::string path = KavroTest::WriteTempFile("qjps_stats.ps", built.bytes);

    CQJPSFile unparsed;
    IndexInfo index = {};
    FrameInfo frame = {};
    // Index 0 would be valid in an indexed file; with nothing parsed, the empty list is reported
    // rather than a missing index.
    EXPECT_EQ(PARSER_ERR_LIST_EMPTY, unparsed.ReadFrame(&index, &frame));

    CStatisticsSink sink;
    std::unique_ptr<CQJPSFile> pParser = IndexDirectly(path, &sink);
    EXPECT_EQ(1, sink.nFinishCalls);
    const ParseStatistics& s = sink.statistics;
    EXPECT_EQ(static_cast<uint32_t>(built.bytes.size()), s.nFileSize);
    EXPECT_EQ(200u, s.nFrameCount);
    EXPECT_EQ(100u, s.nVideoCount);
    EXPECT_EQ(100u, s.nAudioCount);
    EXPECT_EQ(4u, s.nKeyFrameCount);
    // The duration is in whole seconds: 100 pictures of 40 ms make 4.
    EXPECT_EQ(4u, s.nDuration);
    size_t nMax = 0;
    for (const ExpectedFrame& e : built.frames)
        nMax = std::max(nMax, e.nLen);
    // The maximum is taken over whole packs, headers included, not over payloads.
    EXPECT_EQ(static_cast<uint32_t>(nMax), s.nMaxFrameLen);

    EXPECT_EQ(PARSER_ERR_PARAM, pParser->ReadFrame(nullptr, &frame));
    EXPECT_EQ(PARSER_ERR_PARAM, pParser->ReadFrame(&index, nullptr));
    index.nIndex = 200;
    EXPECT_EQ(PARSER_ERR_INDEX_NOT_FOUND, pParser->ReadFrame(&index, &frame));
    // In ReadFrame -1 is just an index out of range, unlike in GetIndexCount, where it selects all
    // entries.
    index.nIndex = -1;
    EXPECT_EQ(PARSER_ERR_INDEX_NOT_FOUND, pParser->ReadFrame(&index, &frame));
    index.nIndex = 199;
    ASSERT_EQ(0, pParser->ReadFrame(&index, &frame));
    EXPECT_EQ(FRAME_TYPE_AUDIO, frame.nFrameType);
    EXPECT_EQ(0, memcmp(frame.pFrameBody, built.frames[199].payload.data(),
                        built.frames[199].payload.size()));
    unlink(path.c_str());
}

TEST(QJPSFile, MixedAndDamagedPacksReadBack)
{
    VideoDescriptor vd;
    AudioDescriptor ad;
    // Neighbouring bytes differ by 3 in the video and by 5 in the audio, modulo 256. Two zeros can
    // therefore never stand side by side, and no false start code appears inside a payload. The
    // different steps also make mixed-up streams show in the compare.
    Bytes v(900), a(160);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<uint8_t>(3 * i + 1);
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = static_cast<uint8_t>(5 * i + 2);

    // 0: map and video; 1: audio then video in one pack; 2: a pack whose PES
    // length runs past it; 3: the map alone; 4: the last pack, cut by the end
    // of the file.
    std::vector<Bytes> packs(5);
    packs[0] = PackHeader(0);
    Append(&packs[0], MakerPSMap(vd, ad));
    Append(&packs[0], PESPacket(0xE0, v, true, 3600));
    packs[1] = PackHeader(0, 2);
    // The audio comes first in this pack, yet the entry is expected to be video.
    Append(&packs[1], PESPacket(0xC0, a, true, 7200));
    Append(&packs[1], PESPacket(0xE0, v, true, 7200));
    packs[2] = PackHeader(0);
    Append(&packs[2], PESPacket(0xE0, v, true, 10800));
    // Only the tail is cut; the PES length field still announces the full packet, so following it
    // would run 300 bytes into the next pack. The parser has to end the frame at that pack
    // instead.
    packs[2].resize(packs[2].size() - 300);
    packs[3] = PackHeader(0);
    Append(&packs[3], MakerPSMap(vd, ad));
    packs[4] = PackHeader(0);
    Append(&packs[4], PESPacket(0xE0, v, true, 14400));
    // No pack follows here, so the frame is ended by the end of the file, with 890 of its 900
    // payload bytes left.
    packs[4].resize(packs[4].size() - 10);
    Bytes file;
    for (const Bytes& p : packs)
        Append(&file, p);
    const std::string path = KavroTest::WriteTempFile("qjps_mixed.ps", file);

    CStatisticsSink sink;
    std::unique_ptr<CQJPSFile> pParser = IndexDirectly(path, &sink);
    int nCount = 0;
    ASSERT_EQ(0, pParser->GetIndexCount(-1, &nCount));
    ASSERT_EQ(5, nCount);

    Bytes both = a;
    Append(&both, v);
    struct Row {
        int nType, nState;
        Bytes indexedBody; // length the index reports
        Bytes readBody;    // what reading back rebuilds
    };
    // Rows follow the order of the packs. In row 1 the indexed length counts both streams, 160 +
    // 900 = 1060, while reading back gives only the 900 video bytes. Row 3 has neither stream, so
    // it has no type and no body, but its state is still OK.
    const Row rows[] = {
        {FRAME_TYPE_VIDEO, PARSE_STATE_OK, v, v},
        {FRAME_TYPE_VIDEO, PARSE_STATE_OK, both, v},
        {FRAME_TYPE_VIDEO, PARSE_STATE_BAD_INNER_BLOCK, Bytes(v.begin(), v.end() - 300),
         Bytes(v.begin(), v.end() - 300)},
        {FRAME_TYPE_NONE, PARSE_STATE_OK, Bytes(), Bytes()},
        {FRAME_TYPE_VIDEO, PARSE_STATE_BAD_INNER_BLOCK, Bytes(v.begin(), v.end() - 10),
         Bytes(v.begin(), v.end() - 10)},
    };
    std::vector<FrameInfo> stored(static_cast<size_t>(nCount));
    // The count fetched above sizes the buffer, and it is passed in as the capacity too. The
    // stored entries are needed because ReadFrame reports the rebuilt length, which differs for
    // pack 1.
    ASSERT_EQ(0, pParser->GetIndexList(-1, nullptr, stored.data(), nCount, &nCount));
    size_t nOffset = 0;
    for (int i = 0; i < nCount; ++i) {
        SCOPED_TRACE(i);
        const Row& row = rows[i];
        IndexInfo index = {};
        FrameInfo frame = {};
        index.nIndex = i;
        ASSERT_EQ(0, pParser->ReadFrame(&index, &frame));
        EXPECT_EQ(row.nType, frame.nFrameType);
        EXPECT_EQ(row.nState, frame.nParseState);
        // The packs must follow each other without gaps: each entry starts where the lengths of
        // the earlier ones add up to, even after a damaged pack.
        EXPECT_EQ(nOffset, index.nFrameOffset);
        ASSERT_EQ(static_cast<int>(packs[static_cast<size_t>(i)].size()), frame.nFrameLen);
        EXPECT_EQ(0, memcmp(frame.pFrame, packs[static_cast<size_t>(i)].data(),
                            packs[static_cast<size_t>(i)].size()));
        ASSERT_EQ(static_cast<int>(row.readBody.size()), frame.nFrameBodyLen);
        if (!row.readBody.empty()) {
            ASSERT_NE(nullptr, frame.pFrameBody);
            EXPECT_EQ(0, memcmp(frame.pFrameBody, row.readBody.data(), row.readBody.size()));
        }
        EXPECT_EQ(static_cast<int>(row.indexedBody.size()),
                  stored[static_cast<size_t>(i)].nFrameBodyLen);
        nOffset += packs[static_cast<size_t>(i)].size();
    }
    // Packs 0, 1 and 3 count, the map-only pack among them. The two damaged ones stay in the
    // index, which has 5 entries, but not in this figure.
    EXPECT_EQ(3u, sink.statistics.nFrameCount); // states 0 only
    unlink(path.c_str());
}

// No exact entries are expected from damaged input. The test asks that indexing ends, that
// something is found, and that each entry reads back within the bounds of the file.
TEST(QJPSFile, DamagedCopiesThroughTheCInterface)
{
    const std::vector<KavroTest::AccessUnit> video = SourceAccessUnits();
    const std::vector<Bytes> audio = SourceAudioBlocks();
    ASSERT_EQ(100u, video.size());
    // The first 40 pictures keep the runs short.
    const QJPSFile built =
        BuildQJPSFile(std::vector<KavroTest::AccessUnit>(video.begin(), video.begin() + 40), audio);

    // Collects the places where 00 00 01 stands, whether in the pack structure or inside the H.264
    // payload. The loop bound leaves at least one byte after each prefix.
    std::vector<size_t> codes;
    for (size_t i = 0; i + 3 < built.bytes.size(); ++i) {
        if (built.bytes[i] == 0 && built.bytes[i + 1] == 0 && built.bytes[i + 2] == 1)
            codes.push_back(i);
    }
    // The fixed seed makes each run damage the same bytes, so a failure can be repeated from its
    // run number.
    std::mt19937 rng(3122);
    for (int nRun = 0; nRun < 12; ++nRun) {
        SCOPED_TRACE(nRun);
        Bytes damaged = built.bytes;
        if (nRun < 4) {
            // Runs 0 to 3 cut the file 0 to 499 bytes after the start of frame 3, 12, 21 or 30.
            damaged.resize(built.frames[static_cast<size_t>(9 * nRun + 3)].nOffset + rng() % 500);
        } else {
            for (int k = 0; k < 8; ++k) {
                // Even runs aim at the code byte or one of the nine bytes after it, where ids and
                // lengths tend to sit; odd runs hit anywhere in the file.
                const size_t nAt = nRun % 2 == 0 ? codes[rng() % codes.size()] + 3 + rng() % 10
                                                 : rng() % damaged.size();
                // A start code close to the end can put nAt up to 12 bytes further on, so it is
                // held to the last byte.
                damaged[std::min(nAt, damaged.size() - 1)] = static_cast<uint8_t>(rng());
            }
        }
        const std::string path = KavroTest::WriteTempFile("qjps_damaged.ps", damaged);
        ApiFileResult result;
        IndexThroughApi(path, &result);
        ASSERT_GT(result.hParser, 0);
        ASSERT_TRUE(result.bEnded);
        // Without this check an empty index would skip the loop below and pass.
        EXPECT_GT(result.entries.size(), 0u);
        for (const ApiEntry& entry : result.entries) {
            // Works on a copy, as ParserReadFrame writes into the index it is given.
            IndexInfo index = entry.index;
            FrameInfo frame = {};
            ASSERT_EQ(0, ParserReadFrame(result.hParser, &index, &frame));
            EXPECT_GE(frame.nFrameLen, 1);
            // The body is gathered from bytes of the pack, so it can never be longer than the
            // pack, whatever a damaged length field says.
            EXPECT_LE(frame.nFrameBodyLen, frame.nFrameLen);
            EXPECT_LE(index.nFrameOffset + static_cast<uint64_t>(frame.nFrameLen), damaged.size());
            // Compared with the damaged copy, not with the built file: reading back returns the
            // stored bytes and repairs nothing.
            EXPECT_EQ(0, memcmp(frame.pFrame, damaged.data() + index.nFrameOffset,
                                static_cast<size_t>(frame.nFrameLen)));
        }
        EXPECT_EQ(0, ParserDestroy(result.hParser));
        unlink(path.c_str());
    }
}
