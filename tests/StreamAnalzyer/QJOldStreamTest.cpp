// The parsers of the maker's older block streams: whole streams built around
// ffmpeg's elementary streams, header fields, layout detection, data blocks,
// damaged lengths, the dispatcher's own audio, HB discontinuities, the end
// of data, file mode and damaged input.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <sstream>

#include "FileAnalzyer/FileManipulate.h"
#include "FileAnalzyer/SPSmartPtr.h"
#include "QJOldFixture.h"
#include "StreamAnalzyer/LogicData.h"
#include "StreamAnalzyer/QJOld/HBStream.h"
#include "StreamAnalzyer/QJOld/NewStream.h"
#include "StreamAnalzyer/QJOld/QJOldFile.h"
#include "StreamAnalzyer/QJOld/QJOldStream.h"
#include "StreamAnalzyer/QJOld/QJPTStream.h"
#include "common/TestMedia.h"

using namespace Kavro::StreamParser;
using namespace KavroTest::QJOldFix;

namespace {

// ---------------------------------------------------------------- sources

struct Sources {
    // The source of every whole-stream test: both elementary streams, the files they came from,
    // their pictures one by one, and the audio cut into blocks. The frame counts start at -1, the
    // value ProbeFrameCount gives on failure, so a probe that never ran cannot pass for a count.
    Bytes h264, mpeg4;
    std::string h264Path, mpeg4Path;
    std::vector<Picture> h264Pictures, mpeg4Pictures;
    std::vector<Bytes> audio;
    int nH264Frames = -1;
    int nMpeg4Frames = -1;
    bool bOk = false;
};

// Builds the sources on the first call and hands the same constant object to each later caller, so
// ffmpeg and ffprobe run once per process for all tests. A failure is not thrown or retried: bOk
// stays false, and each test must assert it before it uses the pictures or the counts.
const Sources& GetSources()
{
    static const Sources sources = [] {
        Sources s;
        s.h264Path = MakeH264Source();
        s.mpeg4Path = MakeMpeg4Source();
        const std::string alawPath = MakeAlawSource();
        // Leaves before any file is read; the vectors stay empty and bOk keeps its false.
        if (s.h264Path.empty() || s.mpeg4Path.empty() || alawPath.empty())
            return s;
        s.h264 = KavroTest::readFile(s.h264Path);
        s.mpeg4 = KavroTest::readFile(s.mpeg4Path);
        s.h264Pictures = SplitH264(s.h264);
        s.mpeg4Pictures = SplitMpeg4(s.mpeg4);
        // A-law at 8 kHz takes one byte per sample, so 320 bytes are 40 ms, the length of one
        // picture at 25 fps. The 2.4 s source is 19200 bytes and divides into 60 full blocks,
        // which is why the tests can expect 320 for each audio body.
        s.audio = SplitBlocks(KavroTest::readFile(alawPath), 320);
        s.nH264Frames = ProbeFrameCount(s.h264Path, "h264");
        s.nMpeg4Frames = ProbeFrameCount(s.mpeg4Path, "m4v");
        // The counts must be above 0 as well, since they are the numbers the parsers' output is
        // held against.
        s.bOk = !s.h264Pictures.empty() && !s.mpeg4Pictures.empty() && s.nH264Frames > 0 &&
                s.nMpeg4Frames > 0;
        return s;
    }();
    return sources;
}

// The md5 column of ffmpeg's framemd5 lines.
std::vector<std::string> Md5Column(const std::string& text)
{
    std::vector<std::string> md5s;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Lines that begin with # are the header ffmpeg writes in front of the frame lines.
        if (line.empty() || line[0] == '#')
            continue;
        // The checksum is the last field. A space behind the comma stays in the string, which does
        // no harm because such lists are compared only with each other. A line without a comma is
        // kept whole, as npos + 1 wraps to 0.
        md5s.push_back(line.substr(line.rfind(',') + 1));
    }
    return md5s;
}

// Gives one checksum per decoded picture, so two streams can be compared by what they show and not
// by their bytes. A failed decode gives an empty list.
std::vector<std::string> DecodeMd5s(const Bytes& bytes, const std::string& name,
                                    const std::string& format)
{
    return Md5Column(FrameMd5(WriteTempFile(name, bytes), format));
}

// Joins whole frames and not bodies. It serves the HB pictures, whose complete frames put end to
// end are the MPEG-4 stream again.
Bytes JoinWhole(const std::vector<const OldFrame*>& frames)
{
    Bytes joined;
    for (const OldFrame* pFrame : frames)
        joined.insert(joined.end(), pFrame->whole.begin(), pFrame->whole.end());
    return joined;
}

// A small H.264-looking body without any of the block codes.
Bytes FakeBody(size_t nLen, uint8_t bySeed = 0x40)
{
    // The body opens with a start code because layout detection looks for one where the body
    // begins. The filler runs through bySeed + 0 to bySeed + 0x2F and, with the default seed,
    // stays within 0x40 to 0x6F, so no zero byte can begin another code. FakeBody(8) ends in 0x45
    // 0x46 0x47. A length below 5 still gives the five opening bytes.
    Bytes body = {0, 0, 0, 1, 0x65};
    for (size_t i = body.size(); i < nLen; ++i)
        body.push_back(static_cast<uint8_t>(bySeed + i % 0x30));
    return body;
}

// Puts blocks end to end without padding, so an offset in the result is the sum of the sizes in
// front of it.
Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// -------------------------------------------------------- whole streams

enum class Layout { QJPT, New, HB };

// One way to wrap a source. eKind matters only for Layout::New; the QJPT and HB rows carry Short
// as a filler that BuildWhole does not read.
struct WholeCase {
    const char* pszName;
    Layout eLayout;
    NewKind eKind;
    bool bH264;
    int nStreamType; // what the dispatcher reports once it has a sub-parser
};

// QJPT and HB are built from the MPEG-4 source, as bH264 is false in their rows. The three header
// kinds share stream type 4, so the type alone does not tell them apart.
const WholeCase kWholeCases[] = {
    {"QJPT", Layout::QJPT, NewKind::Short, false, 3},
    {"kind 4 H.264", Layout::New, NewKind::Short, true, 4},
    {"kind 4 MPEG-4", Layout::New, NewKind::Short, false, 4},
    {"kind 192 H.264", Layout::New, NewKind::Swapped, true, 4},
    {"kind 192 MPEG-4", Layout::New, NewKind::Swapped, false, 4},
    {"kind 193 H.264", Layout::New, NewKind::Long, true, 4},
    {"kind 193 MPEG-4", Layout::New, NewKind::Long, false, 4},
    {"HB", Layout::HB, NewKind::Short, false, 5},
};

// Wraps the first nPictures pictures of the source the case asks for. The default SIZE_MAX is
// clamped to the number there are and so means the whole source.
OldStream BuildWhole(const WholeCase& c, const Sources& s, size_t nPictures = SIZE_MAX)
{
    const std::vector<Picture>& all = c.bH264 ? s.h264Pictures : s.mpeg4Pictures;
    const std::vector<Picture> pictures(
        all.begin(), all.begin() + static_cast<long>(std::min(nPictures, all.size())));
    switch (c.eLayout) {
    case Layout::QJPT:
        return BuildQJPTStream(pictures, s.audio);
    case Layout::New:
        // Data blocks are asked for here, so the whole-stream test also covers FRAME_TYPE_DATA
        // records.
        return BuildNewStream(c.eKind, c.bH264, pictures, s.audio, true);
    case Layout::HB:
    default: {
        // HB blocks have a fixed body of 1024 bytes that pays no heed to picture borders, so the
        // pictures are joined first and cut again by the builder.
        Bytes es;
        for (const Picture& picture : pictures)
            es.insert(es.end(), picture.bytes.begin(), picture.bytes.end());
        return BuildHBStream(es, s.audio, HBOptions());
    }
    }
}

// Checks that the numbers run 1, 2, 3 without a gap or a repeat within the given selection.
// Records of other types are not in it, so it holds only where each type has its own counter.
void CheckNumberedFrom1(const std::vector<const OldFrame*>& frames)
{
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(static_cast<int>(i + 1), frames[i]->info.nSequence) << "frame " << i;
}

// Takes each wrapping through four runs: with Flush, without it, through the C interface, and
// through the C interface without the leading audio block. The expected picture count comes from
// ffprobe on the bare source and not from the fixture's own splitting.
TEST(QJOldStreamTest, EachLayoutGivesTheWrappedStreamsFrames)
{
    const Sources& s = GetSources();
    ASSERT_TRUE(s.bOk);
    for (const WholeCase& c : kWholeCases) {
        SCOPED_TRACE(c.pszName);
        const OldStream stream = BuildWhole(c, s);
        const int nExpected = c.bH264 ? s.nH264Frames : s.nMpeg4Frames;
        const std::vector<Picture>& pictures = c.bH264 ? s.h264Pictures : s.mpeg4Pictures;

        CQJOldStream parser;
        // Pieces of 1000 bytes do not line up with the blocks, so headers, codes and bodies are
        // split between passes.
        const std::vector<OldFrame> frames = ParsePieces(&parser, stream.bytes, 1000);
        EXPECT_EQ(c.nStreamType, parser.GetStreamType());
        const std::vector<const OldFrame*> video = Select(frames, FRAME_TYPE_VIDEO);
        const std::vector<const OldFrame*> audio = Select(frames, FRAME_TYPE_AUDIO);
        ASSERT_EQ(nExpected, static_cast<int>(video.size()));
        EXPECT_EQ(stream.nAudio, static_cast<int>(audio.size()));
        EXPECT_EQ(stream.nData, static_cast<int>(Select(frames, FRAME_TYPE_DATA).size()));
        CheckNumberedFrom1(audio);
        for (const OldFrame* pAudio : audio) {
            // 8000 comes from rate index 2 in the audio header.
            EXPECT_EQ(8000, pAudio->info.nSampleRate);
            EXPECT_EQ(1, pAudio->info.nChannels);
            EXPECT_EQ(320, pAudio->info.nFrameBodyLen);
        }

        if (c.eLayout == Layout::HB) {
            // Pictures are rebuilt from the blocks (the last one with the
            // zeros that fill the last block): they decode as the source.
            const Bytes rebuilt = JoinWhole(video);
            // The rebuilt stream may be longer than the source by the zeros of the last block, so
            // only the first part is compared byte for byte; the decoded pictures are compared
            // below.
            ASSERT_GE(rebuilt.size(), s.mpeg4.size());
            EXPECT_EQ(s.mpeg4,
                      Bytes(rebuilt.begin(), rebuilt.begin() + static_cast<long>(s.mpeg4.size())));
            EXPECT_EQ(DecodeMd5s(s.mpeg4, "hb_src.m4v", "m4v"),
                      DecodeMd5s(rebuilt, "hb_rebuilt.m4v", "m4v"));
            for (const OldFrame* pVideo : video) {
                EXPECT_EQ(5, pVideo->info.nStreamType);
                EXPECT_EQ(25, pVideo->info.nFrameRate);
            }
            EXPECT_EQ(0, video[0]->info.nFrameSubType);
        } else {
            // Every body is one picture of the source, in order.
            EXPECT_EQ(c.bH264 ? s.h264 : s.mpeg4, JoinBodies(video));
            CheckNumberedFrom1(video);
            // The second bound keeps pictures[i] in range should the cutter's number of pictures
            // differ from ffprobe's count.
            for (size_t i = 0; i < video.size() && i < pictures.size(); ++i) {
                const FrameInfo& info = video[i]->info;
                // The subtype must follow the source: 0 for a key picture, 1 for any other.
                EXPECT_EQ(pictures[i].bKey ? 0 : 1, info.nFrameSubType) << "picture " << i;
                EXPECT_EQ(320, info.nWidth);
                EXPECT_EQ(240, info.nHeight);
                EXPECT_EQ(25, info.nFrameRate);
                EXPECT_EQ(c.bH264 ? ENCODE_VIDEO_H264 : ENCODE_VIDEO_MPEG4, info.nEncodeType);
                // The value 2 is expected for QJPT too, whose header holds only the tag and a
                // length, so there it cannot have been read from the block.
                EXPECT_EQ(2, info.nDeinterlace);
                EXPECT_EQ(c.nStreamType, info.nStreamType);
            }
        }

        // Without the end of data the last block waits for a code behind it
        // (HB: the last picture waits for a start code as well).
        CQJOldStream held;
        const std::vector<OldFrame> heldFrames = ParsePieces(&held, stream.bytes, 1000, false);
        // For HB only "fewer pictures" is asserted, as more than one record can be held back: the
        // audio or video block at the end and the picture still waiting. In the other layouts
        // exactly one record is missing.
        if (c.eLayout == Layout::HB)
            EXPECT_LT(Select(heldFrames, FRAME_TYPE_VIDEO).size(), video.size());
        else
            EXPECT_EQ(frames.size() - 1, heldFrames.size());

        // The same through a detecting handle of the C interface.
        int nType = 0;
        const std::vector<OldFrame> viaApi = ParseApi(stream.bytes, 1000, &nType);
        EXPECT_EQ(STREAM_TYPE_QJOLD, nType);
        EXPECT_EQ(nExpected, static_cast<int>(Select(viaApi, FRAME_TYPE_VIDEO).size()));
        EXPECT_EQ(stream.nAudio, static_cast<int>(Select(viaApi, FRAME_TYPE_AUDIO).size()));

        // Without the leading audio block the first video code is what the
        // detector sees first.
        const size_t nLead = (c.eLayout == Layout::HB ? 16 : 8) + s.audio[0].size();
        const Bytes noLead(stream.bytes.begin() + static_cast<long>(nLead), stream.bytes.end());
        const std::vector<OldFrame> viaApiNoLead = ParseApi(noLead, 1000, &nType);
        EXPECT_EQ(STREAM_TYPE_QJOLD, nType);
        EXPECT_EQ(nExpected, static_cast<int>(Select(viaApiNoLead, FRAME_TYPE_VIDEO).size()));
        // One audio block was cut away with the lead, so one record fewer is due; the pictures
        // must all still be there.
        EXPECT_EQ(stream.nAudio - 1,
                  static_cast<int>(Select(viaApiNoLead, FRAME_TYPE_AUDIO).size()));
    }
}

// Whatever the piece size, the same frames come out.
TEST(QJOldStreamTest, PieceSizeDoesNotMatter)
{
    NewVideoHeader iHead;
    iHead.nPackedTime = PackTime(2021, 1, 2, 3, 4, 5);
    NewVideoHeader pHead = iHead;
    pHead.bIFrame = false;
    // A body of a single non-zero value cannot contain a block code, so the blocks end only where
    // they were built to end.
    const Bytes audio(100, 0xD5);
    const struct {
        const char* pszName;
        Bytes bytes;
    } cases[] = {
        {"kind 4", Concat({AudioBlock(14, 2, audio), NewVideoBlock(iHead, FakeBody(300)),
                           AudioBlock(14, 2, audio), NewVideoBlock(pHead, FakeBody(120)),
                           DataBlock(1, 12, Bytes(30, 0x33)), NewVideoBlock(pHead, FakeBody(90))})},
        {"QJPT", Concat({AudioBlock(14, 2, audio), QJPTBlock(FakeBody(200)),
                         AudioBlock(14, 2, audio), QJPTBlock(FakeBody(150))})},
        {"audio only",
         Concat({AudioBlock(14, 2, audio), AudioBlock(22, 3, audio), AudioBlock(7, 1, audio)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        // The reference run gets all bytes in one piece. The others must match it in bytes, type,
        // number and state, so a difference points at what is carried from one pass to the next.
        CQJOldStream whole;
        const std::vector<OldFrame> expected =
            ParsePieces(&whole, c.bytes, static_cast<int>(c.bytes.size()));
        ASSERT_FALSE(expected.empty());
        // A piece of 1 byte splits each code and header at every position; 3 and 7 split them at
        // shifting ones.
        for (int nPiece : {1, 3, 7, 64, 1000}) {
            SCOPED_TRACE(nPiece);
            CQJOldStream parser;
            const std::vector<OldFrame> frames = ParsePieces(&parser, c.bytes, nPiece);
            ASSERT_EQ(expected.size(), frames.size());
            for (size_t i = 0; i < frames.size(); ++i) {
                EXPECT_EQ(expected[i].whole, frames[i].whole);
                EXPECT_EQ(expected[i].info.nFrameType, frames[i].info.nFrameType);
                EXPECT_EQ(expected[i].info.nSequence, frames[i].info.nSequence);
                EXPECT_EQ(expected[i].info.nParseState, frames[i].info.nParseState);
            }
        }
    }
}

// ------------------------------------------------------ header fields

TEST(QJOldNewStreamTest, IFrameHeaderFields)
{
    // Each case gives the written header values beside the two that the parser may change, the
    // year and the scan mode. The other fields must come out as written.
    struct Case {
        const char* pszName;
        NewKind eKind;
        bool bH264;
        int nCodecSubType;
        int nScanMode;
        int nWidth, nHeight;
        int nYear;
        int nExpectYear;
        int nExpectScan;
    };
    // The year rows fix the correction: 2054 becomes 2012 (less 42), 2030 becomes 2014 (less 16),
    // 2019 stays, and the 20-byte header is exempt. The scan rows fix that 0 is kept at 704x576
    // and 352x480 but becomes 2 at 640x480, and that sub-code 2 forces 1 for H.264 even at a size
    // where 0 would be kept.
    const Case cases[] = {
        {"year 2054 loses 42", NewKind::Short, true, 0, 1, 640, 480, 2054, 2012, 1},
        {"year 2030 loses 16", NewKind::Short, true, 0, 1, 640, 480, 2030, 2014, 1},
        {"year 2019 kept", NewKind::Short, true, 0, 1, 640, 480, 2019, 2019, 1},
        {"20-byte header keeps the year", NewKind::Long, true, 0, 1, 640, 480, 2054, 2054, 1},
        {"scan 0 at 704x576 kept", NewKind::Short, true, 0, 0, 704, 576, 2015, 2015, 0},
        {"scan 0 at 352x480 kept", NewKind::Short, false, 0, 0, 352, 480, 2015, 2015, 0},
        {"scan 0 at 640x480 becomes 2", NewKind::Short, true, 0, 0, 640, 480, 2015, 2015, 2},
        {"H.264 codec sub-code 2 gives 1", NewKind::Short, true, 2, 0, 704, 576, 2015, 2015, 1},
        {"MPEG-4 codec sub-code 2 does not", NewKind::Short, false, 2, 0, 640, 480, 2015, 2015, 2},
        {"swapped codes", NewKind::Swapped, false, 3, 3, 176, 144, 2015, 2015, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        NewVideoHeader head;
        head.eKind = c.eKind;
        head.bH264 = c.bH264;
        head.nCodecSubType = c.nCodecSubType;
        head.nScanMode = c.nScanMode;
        head.nWidth = c.nWidth;
        head.nHeight = c.nHeight;
        head.nFrameRate = 12;
        head.nPackedTime = PackTime(c.nYear, 7, 8, 9, 10, 11);
        NewVideoHeader pHead = head;
        pHead.bIFrame = false;
        const Bytes bytes =
            Concat({NewVideoBlock(head, FakeBody(64)), AudioBlock(48, 9, Bytes(40, 1)),
                    NewVideoBlock(pHead, FakeBody(32))});
        // The parser gets its kind directly, so this test does not depend on layout detection.
        CNewStream parser(static_cast<int>(c.eKind));
        const std::vector<OldFrame> frames = ParsePieces(&parser, bytes, 1000);
        ASSERT_EQ(3u, frames.size());
        const FrameInfo& info = frames[0].info;
        EXPECT_EQ(FRAME_TYPE_VIDEO, info.nFrameType);
        EXPECT_EQ(FRAME_SUBTYPE_I, info.nFrameSubType);
        EXPECT_EQ(PARSE_STATE_OK, info.nParseState);
        EXPECT_EQ(c.nExpectYear, info.stDateTime.nYear);
        EXPECT_EQ(7, info.stDateTime.nMonth);
        EXPECT_EQ(8, info.stDateTime.nDay);
        EXPECT_EQ(9, info.stDateTime.nHour);
        EXPECT_EQ(10, info.stDateTime.nMinute);
        EXPECT_EQ(11, info.stDateTime.nSecond);
        EXPECT_EQ(c.nExpectScan, info.nDeinterlace);
        EXPECT_EQ(c.nCodecSubType, info.nCodecSubType);
        EXPECT_EQ(c.nWidth, info.nWidth);
        EXPECT_EQ(c.nHeight, info.nHeight);
        EXPECT_EQ(12, info.nFrameRate);
        EXPECT_EQ(c.bH264 ? ENCODE_VIDEO_H264 : ENCODE_VIDEO_MPEG4, info.nEncodeType);
        EXPECT_EQ(1, info.nSequence);
        EXPECT_EQ(FakeBody(64), frames[0].body);

        // Audio and P frames take the I frame's date; P frames its picture.
        const FrameInfo& audio = frames[1].info;
        EXPECT_EQ(FRAME_TYPE_AUDIO, audio.nFrameType);
        // Rate index 9 stands for 48000 Hz.
        EXPECT_EQ(48000, audio.nSampleRate);
        EXPECT_EQ(8, audio.nBitsPerSample);
        EXPECT_EQ(c.nExpectYear, audio.stDateTime.nYear);
        const FrameInfo& p = frames[2].info;
        EXPECT_EQ(FRAME_SUBTYPE_P, p.nFrameSubType);
        EXPECT_EQ(c.nWidth, p.nWidth);
        EXPECT_EQ(c.nExpectScan, p.nDeinterlace);
        EXPECT_EQ(c.nExpectYear, p.stDateTime.nYear);
        // The P frame is number 2 although it is the third record, because audio does not advance
        // the video count.
        EXPECT_EQ(2, p.nSequence);
    }
}

TEST(QJOldNewStreamTest, PFrameBeforeAnyIFrameHasNoNumber)
{
    NewVideoHeader pHead;
    pHead.bIFrame = false;
    NewVideoHeader iHead;
    iHead.nPackedTime = PackTime(2021, 1, 1, 0, 0, 1);
    const Bytes bytes =
        Concat({NewVideoBlock(pHead, FakeBody(40)), NewVideoBlock(iHead, FakeBody(50)),
                NewVideoBlock(pHead, FakeBody(40))});
    CNewStream parser(4);
    const std::vector<OldFrame> frames = ParsePieces(&parser, bytes, 1000);
    ASSERT_EQ(3u, frames.size());
    EXPECT_EQ(0, frames[0].info.nWidth);
    EXPECT_EQ(0, frames[0].info.nSequence);
    EXPECT_EQ(1, frames[1].info.nSequence);
    EXPECT_EQ(2, frames[2].info.nSequence);
}

TEST(QJOldNewStreamTest, WidthWithoutHeightIsNotDelivered)
{
    NewVideoHeader head;
    head.nHeight = 0;
    head.nPackedTime = PackTime(2021, 1, 1, 0, 0, 1);
    const Bytes bytes =
        Concat({NewVideoBlock(head, FakeBody(40)), AudioBlock(14, 2, Bytes(20, 0xD5))});
    CNewStream parser(4);
    const std::vector<OldFrame> frames = ParsePieces(&parser, bytes, 1000);
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(FRAME_TYPE_AUDIO, frames[0].info.nFrameType);
}

// --------------------------------------------------------- data blocks

TEST(QJOldNewStreamTest, DataBlockHeaderLengthAndEnd)
{
    struct Case {
        int nDataKind;
        int nHeaderLen;
    };
    // The lengths count from the first byte of the code. Kind 3 and the values 0 and 9 give 0.
    const Case kinds[] = {{1, 12}, {2, 12}, {3, 0}, {4, 17}, {5, 16},
                          {6, 17}, {7, 12}, {0, 0}, {9, 0}};
    for (const Case& c : kinds) {
        SCOPED_TRACE("data kind " + std::to_string(c.nDataKind));
        EXPECT_EQ(c.nHeaderLen, CNewStream::DataHeaderLength(c.nDataKind));
    }

    NewVideoHeader iHead;
    iHead.nPackedTime = PackTime(2021, 1, 1, 0, 0, 1);
    NewVideoHeader iMpeg4 = iHead;
    iMpeg4.bH264 = false;
    NewVideoHeader pHead = iHead;
    pHead.bIFrame = false;
    NewVideoHeader pMpeg4 = pHead;
    pMpeg4.bH264 = false;
    // A data block carries no length, so its end is wherever the next sync code begins. Each code
    // that may end it is tried here; four 0xFF bytes end it too but start no record, hence 0
    // frames after.
    const struct {
        const char* pszName;
        Bytes next;
        int nFramesAfter;
    } ends[] = {
        {"four 0xFF bytes", Bytes(4, 0xFF), 0},
        {"0x1F0", AudioBlock(14, 2, Bytes(10, 0xD5)), 1},
        {"0x1F1", DataBlock(7, 12, Bytes(20, 0x22)), 1},
        {"0x1FA", NewVideoBlock(pMpeg4, FakeBody(20)), 1},
        {"0x1FB", NewVideoBlock(iMpeg4, FakeBody(20)), 1},
        {"0x1FC", NewVideoBlock(pHead, FakeBody(20)), 1},
        {"0x1FD", NewVideoBlock(iHead, FakeBody(20)), 1},
    };
    const Bytes body(40, 0x5A);
    for (const auto& end : ends) {
        SCOPED_TRACE(end.pszName);
        // 17 bytes of header and 40 of body, so the record must be 57 bytes long. A missed end
        // code would lengthen it, a wrong header length would shift the body.
        const Bytes block = DataBlock(4, 17, body);
        CNewStream parser(4);
        const std::vector<OldFrame> frames = ParsePieces(&parser, Concat({block, end.next}), 1000);
        ASSERT_EQ(static_cast<size_t>(1 + end.nFramesAfter), frames.size());
        const FrameInfo& info = frames[0].info;
        EXPECT_EQ(FRAME_TYPE_DATA, info.nFrameType);
        EXPECT_EQ(PARSE_STATE_OK, info.nParseState);
        EXPECT_EQ(static_cast<int>(block.size()), info.nFrameLen);
        EXPECT_EQ(body, frames[0].body);
        EXPECT_EQ(1, info.nSequence);
        EXPECT_EQ(4, info.nStreamType);
    }

    // At the end of the data the block runs to the last byte.
    CNewStream parser(4);
    // Nothing follows the block here, so it is the Flush in ParsePieces that ends it.
    const std::vector<OldFrame> frames = ParsePieces(&parser, DataBlock(5, 16, body), 1000);
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(body, frames[0].body);
}

// ------------------------------------------------------ damaged lengths

TEST(QJOldStreamTest, DamagedBlocksAreReportedAndSkipped)
{
    NewVideoHeader iHead;
    iHead.nPackedTime = PackTime(2021, 1, 1, 0, 0, 1);
    NewVideoHeader hugeHead = iHead;
    // The header claims 16777215 bytes while the body has 80.
    hugeHead.nBodyLenOverride = 0xFFFFFF;
    NewVideoHeader shortHead = iHead;
    shortHead.nBodyLenOverride = 10;
    const Bytes good = AudioBlock(14, 2, Bytes(50, 0xD5));
    Bytes badAudio = AudioBlock(14, 2, Bytes(50, 0xD5));
    // Byte 6 is the low byte of the body length, behind the code, the codec and the rate index.
    // With 30 in place of 50 the block would end at byte 38, inside its own body, where no code
    // stands.
    badAudio[6] = 30; // body length no longer reaches the next code

    struct Case {
        const char* pszName;
        std::function<IStreamAnalzyer*()> make;
        Bytes damaged;
    };
    // Each case breaks the length in another way. The short data block is 10 bytes, and with the 6
    // filler bytes added below the next code is at 16, one short of the 17-byte header of kind 4.
    // The QJPT block claims to end at 8 + 100 = 108, but the audio code already stands at 8 + 60 +
    // 6 = 74.
    const Case cases[] = {
        {"I frame longer than the buffer can hold", [] { return new CNewStream(4); },
         NewVideoBlock(hugeHead, FakeBody(80))},
        {"I frame length short of the next code", [] { return new CNewStream(4); },
         NewVideoBlock(shortHead, FakeBody(80))},
        {"audio length short of the next code", [] { return new CNewStream(4); }, badAudio},
        {"data block shorter than its header", [] { return new CNewStream(4); },
         DataBlock(4, 5, Bytes(5, 0x11))},
        {"negative QJPT length", [] { return new CQJPTStream(); }, QJPTBlock(FakeBody(60), -5)},
        {"QJPT length past the next code", [] { return new CQJPTStream(); },
         QJPTBlock(FakeBody(60), 100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::unique_ptr<IStreamAnalzyer> parser(c.make());
        // The 6 filler bytes belong to no block and must go to the damaged record. The two good
        // blocks behind it show that the parser is in step again and that the damage costs no
        // other block.
        const Bytes bytes = Concat({c.damaged, Bytes(6, 0x77), good, good});
        const std::vector<OldFrame> frames = ParsePieces(parser.get(), bytes, 1000);
        ASSERT_EQ(3u, frames.size());
        EXPECT_EQ(PARSE_STATE_BAD_HEADER, frames[0].info.nParseState);
        // The damaged block runs to the next sync code and is delivered whole.
        EXPECT_EQ(static_cast<int>(c.damaged.size() + 6), frames[0].info.nFrameLen);
        // With the header in doubt, no part is split off: body and frame are the same bytes.
        EXPECT_EQ(frames[0].whole, frames[0].body);
        for (size_t i = 1; i < 3; ++i) {
            EXPECT_EQ(PARSE_STATE_OK, frames[i].info.nParseState);
            EXPECT_EQ(good, frames[i].whole);
        }
    }
}

// ------------------------------------------------------ layout detection

TEST(QJOldStreamTest, DetectKindProbesWhereTheBodyBegins)
{
    // A four-byte and a three-byte start code, the second with one byte of payload to fill the
    // probe, and a pattern that is neither.
    const Bytes sc4 = {0, 0, 0, 1};
    const Bytes sc3 = {0, 0, 1, 0x67};
    const Bytes none = {0x11, 0x22, 0x33, 0x44};
    // Makes a block of 0x55 bytes with only the code and, when nProbeAt is not negative, the probe
    // set. The filler looks like no start code, so just the chosen place can decide the kind.
    auto block = [](uint8_t byCode, int nProbeAt, const Bytes& probe, size_t nLen) {
        Bytes bytes(nLen, 0x55);
        bytes[0] = 0;
        bytes[1] = 0;
        bytes[2] = 1;
        bytes[3] = byCode;
        if (nProbeAt >= 0)
            std::copy(probe.begin(), probe.end(), bytes.begin() + nProbeAt);
        return bytes;
    };
    struct Case {
        const char* pszName;
        Bytes bytes;
        int nKind;
        bool bMissing;
    };
    // The same offset means different kinds under different codes: a body at 16 gives 4 behind FD
    // but 192 behind FC. Four zero bytes are accepted like a start code. An undecided answer has
    // two forms: kind 0 with nothing missing means the bytes fit no layout, kind 0 with missing
    // set means more bytes are needed. A probe at 16 takes 20 bytes, so 18 cannot settle it.
    const Case cases[] = {
        {"FD, body at 16", block(0xFD, 16, sc4, 40), 4, false},
        {"FD, body at 8", block(0xFD, 8, sc3, 40), 192, false},
        {"FB, body at 20", block(0xFB, 20, sc3, 40), 193, false},
        {"FB, zero word at 16 wins", block(0xFB, 16, Bytes(4, 0), 40), 4, false},
        {"FA, body at 8", block(0xFA, 8, sc4, 40), 4, false},
        {"FC, body at 16", block(0xFC, 16, sc3, 40), 192, false},
        {"FC, body at 12", block(0xFC, 12, sc4, 40), 193, false},
        {"FD, no body anywhere", block(0xFD, -1, none, 40), 0, false},
        {"FD, probe at 16 not buffered", block(0xFD, -1, none, 18), 0, true},
        {"FA, probe at 12 not buffered", block(0xFA, -1, none, 19), 0, true},
        {"F2", block(0xF2, -1, none, 4), 5, false},
        {"QJPT", Bytes{'Q', 'J', 'P', 'T'}, 3, false},
        {"B6", block(0xB6, 8, sc4, 40), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        Bytes input = c.bytes;
        CLogicData data;
        ASSERT_EQ(0, data.SetData(input.data(), static_cast<int>(input.size())));
        // The first byte goes to the top, so 00 00 01 FD gives 0x1FD and the four letters of QJPT
        // give 0x514A5054.
        const uint32_t nCode =
            static_cast<uint32_t>(input[0]) << 24 | input[1] << 16 | input[2] << 8 | input[3];
        // Starts as the opposite of what is expected, so the check fails if DetectKind leaves the
        // flag unwritten.
        bool bMissing = !c.bMissing;
        EXPECT_EQ(c.nKind, CQJOldStream::DetectKind(&data, nCode, 0, &bMissing));
        EXPECT_EQ(c.bMissing, bMissing);
    }
}

// A stream that opens with an FD frame whose body lies at 8 is kind 192: the
// FD frames are P frames, and one before any I frame has no number.
TEST(QJOldStreamTest, FirstCodeDecidesTheLayout)
{
    NewVideoHeader p192;
    p192.eKind = NewKind::Swapped;
    p192.bIFrame = false;
    NewVideoHeader i192 = p192;
    i192.bIFrame = true;
    i192.nPackedTime = PackTime(2021, 1, 1, 0, 0, 1);
    const Bytes bytes =
        Concat({NewVideoBlock(p192, FakeBody(60)), NewVideoBlock(i192, FakeBody(60)),
                NewVideoBlock(p192, FakeBody(60))});
    ASSERT_EQ(0xFD, bytes[3]);
    CQJOldStream parser;
    const std::vector<OldFrame> frames = ParsePieces(&parser, bytes, 1000);
    ASSERT_NE(nullptr, parser.GetSubParser());
    // The cast relies on kind 192 being handled by a CNewStream; the assertion above only rules
    // out a null pointer.
    EXPECT_EQ(192, static_cast<CNewStream*>(parser.GetSubParser())->GetKind());
    ASSERT_EQ(3u, frames.size());
    EXPECT_EQ(FRAME_SUBTYPE_P, frames[0].info.nFrameSubType);
    EXPECT_EQ(0, frames[0].info.nSequence);
    EXPECT_EQ(FRAME_SUBTYPE_I, frames[1].info.nFrameSubType);
    EXPECT_EQ(1, frames[1].info.nSequence);
    EXPECT_EQ(FRAME_SUBTYPE_P, frames[2].info.nFrameSubType);
    EXPECT_EQ(320, frames[2].info.nWidth);

    // The same first block cut before its probe is buffered: the bytes stay
    // until the layout can be told.
    CQJOldStream split;
    // A first piece of 5 bytes holds the code but no probe position. If the dispatcher dropped the
    // bytes or settled on a layout then, the first frame would be lost or differ.
    const std::vector<OldFrame> splitFrames = ParsePieces(&split, bytes, 5);
    ASSERT_EQ(3u, splitFrames.size());
    EXPECT_EQ(frames[0].whole, splitFrames[0].whole);
}

// ---------------------------------------------------- dispatcher audio

TEST(QJOldStreamTest, AudioOnlyStreamIsDeliveredByTheDispatcher)
{
    // With no video code in the stream no sub-parser is ever chosen, so the dispatcher has to tell
    // the two audio header lengths apart and build the records by itself.
    for (bool bLong : {false, true}) {
        SCOPED_TRACE(bLong ? "16-byte headers" : "8-byte headers");
        std::vector<Bytes> blocks;
        Bytes bytes;
        for (int i = 0; i < 20; ++i) {
            // Codecs alternate and each body has its own fill value, 0xA0 to 0xB3, so a skipped or
            // repeated block shows in the comparison.
            blocks.push_back(AudioBlock(i % 2 == 0 ? 14 : 22, 2,
                                        Bytes(160, static_cast<uint8_t>(0xA0 + i)), bLong));
            bytes.insert(bytes.end(), blocks.back().begin(), blocks.back().end());
        }
        // 37 bytes are less than one block (168 or 176 bytes), so each block is gathered over
        // several passes.
        for (int nPiece : {1000, 37}) {
            SCOPED_TRACE(nPiece);
            CQJOldStream parser;
            const std::vector<OldFrame> frames = ParsePieces(&parser, bytes, nPiece);
            EXPECT_EQ(0, parser.GetStreamType());
            EXPECT_EQ(nullptr, parser.GetSubParser());
            EXPECT_EQ(bLong ? 1 : 0, parser.GetAudioLayout());
            ASSERT_EQ(blocks.size(), frames.size());
            for (size_t i = 0; i < frames.size(); ++i) {
                const FrameInfo& info = frames[i].info;
                EXPECT_EQ(FRAME_TYPE_AUDIO, info.nFrameType);
                EXPECT_EQ(PARSE_STATE_OK, info.nParseState);
                EXPECT_EQ(static_cast<int>(i + 1), info.nSequence);
                // The record's stream type follows the header length, 5 for 16 bytes and 4 for 8,
                // while the dispatcher's own type stays 0.
                EXPECT_EQ(bLong ? 5 : 4, info.nStreamType);
                EXPECT_EQ(i % 2 == 0 ? 14 : 22, info.nEncodeType);
                EXPECT_EQ(8000, info.nSampleRate);
                EXPECT_EQ(blocks[i], frames[i].whole);
            }

            // Without the end of data the last block waits for the next code.
            CQJOldStream held;
            EXPECT_EQ(blocks.size() - 1, ParsePieces(&held, bytes, nPiece, false).size());
        }
    }
}

// ----------------------------------------------------------------- HB

TEST(QJOldHBStreamTest, DiscontinuityDropsPicturesUntilTheNextIFrame)
{
    const Sources& s = GetSources();
    ASSERT_TRUE(s.bOk);
    // Where each picture of the source starts and ends.
    std::vector<size_t> starts;
    size_t nAt = 0;
    for (const Picture& picture : s.mpeg4Pictures) {
        starts.push_back(nAt);
        nAt += picture.bytes.size();
    }
    const std::vector<std::string> sourceMd5 = DecodeMd5s(s.mpeg4, "hb_gap_src.m4v", "m4v");
    // One checksum per picture is needed because the picture index is used below to pick from the
    // checksum list.
    ASSERT_EQ(s.mpeg4Pictures.size(), sourceMd5.size());

    struct Case {
        const char* pszName;
        HBOptions options;
        int nFirstFedBlock; // first block whose body reaches the MPEG-4 parser again
        int nLastGoodBlock; // blocks before this one were fed before the break
    };
    // The break falls at byte 40 * 1024 = 40960 of the MPEG-4 stream, since video block n holds
    // the bytes from n * 1024 on.
    const int k = 40;
    HBOptions gap;
    gap.nSkipBlock = k;
    HBOptions resize;
    resize.nChangeSizeAt = k;
    HBOptions numbered;
    // A high first number shows that only the step between blocks counts and not a start at 1.
    numbered.nFirstNumber = 7000;
    numbered.nSkipBlock = k;
    // The block that reveals a break is itself not fed. When block 40 is left out, block 41
    // reveals it and feeding resumes at 42; when the size changes, block 40 is present and reveals
    // it, so feeding resumes at 41.
    const Case cases[] = {
        {"block number gap", gap, k + 2, k},
        {"gap in numbers from 7000", numbered, k + 2, k},
        {"picture size change", resize, k + 1, k},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const OldStream stream = BuildHBStream(s.mpeg4, s.audio, c.options);
        CHBStream parser;
        ASSERT_EQ(0, parser.Init());
        const std::vector<OldFrame> frames = ParsePieces(&parser, stream.bytes, 1000);
        const std::vector<const OldFrame*> video = Select(frames, FRAME_TYPE_VIDEO);
        // The break costs no audio: each audio block is delivered, those during the
        // resynchronisation too.
        EXPECT_EQ(stream.nAudio, static_cast<int>(Select(frames, FRAME_TYPE_AUDIO).size()));

        // Pictures whose end code lay in blocks before the break, then those
        // from the first I picture that starts in a fed block.
        size_t nHead = 0;
        // A picture is complete only once the whole 4-byte start code behind it has been fed. If
        // the next picture starts at 40956, its code ends at 40960 and the picture counts; one
        // byte later it does not.
        while (nHead + 1 < starts.size() &&
               starts[nHead + 1] + 4 <= static_cast<size_t>(c.nLastGoodBlock) * 1024)
            ++nHead;
        size_t nResume = 0;
        // Both conditions are needed: a picture that starts before the resumed blocks has lost its
        // beginning, and one that is not a key picture refers to pictures that were dropped.
        while (nResume < starts.size() &&
               (starts[nResume] < static_cast<size_t>(c.nFirstFedBlock) * 1024 ||
                !s.mpeg4Pictures[nResume].bKey))
            ++nResume;
        // There must be a key picture left behind the break, or the test would prove nothing about
        // resuming; it also makes video[nHead] below a valid element.
        ASSERT_LT(nResume, starts.size());
        std::vector<std::string> expected(sourceMd5.begin(),
                                          sourceMd5.begin() + static_cast<long>(nHead));
        expected.insert(expected.end(), sourceMd5.begin() + static_cast<long>(nResume),
                        sourceMd5.end());
        ASSERT_EQ(expected.size(), video.size());
        EXPECT_EQ(FRAME_SUBTYPE_I, video[nHead]->info.nFrameSubType);
        // The decoded pictures equal the source's although some are missing, because decoding
        // resumes on a key picture.
        EXPECT_EQ(expected, DecodeMd5s(JoinWhole(video), "hb_gap_rebuilt.m4v", "m4v"));
    }
}

TEST(QJOldHBStreamTest, RestartAndBlockFields)
{
    const Bytes body(1024, 0x00);
    HBBlockHeader head;
    head.nFrameRate = 15;
    head.nWidth = 352;
    head.nHeight = 288;
    // 1600000000 s are 18518 days and 44800 s, and 44800 s are 12 h, 26 min and 40 s.
    head.nSeconds = 1600000000u; // 2020-09-13 12:26:40 UTC
    head.nNumber = 9;
    // The four bytes behind the block are the code of a next block; a block that is not followed
    // by a code is not accepted.
    Bytes input = Concat({HBVideoBlock(head, body), Bytes{0, 0, 1, 0xF2}});
    CHBStream parser;
    ASSERT_EQ(0, parser.Init());
    CLogicData data;
    ASSERT_EQ(0, data.SetData(input.data(), static_cast<int>(input.size())));
    FrameInfo info;
    std::memset(&info, 0, sizeof(info));
    ASSERT_TRUE(parser.IsStartCode(0x1F2));
    // BuildFrame is called directly, without ParseData, to read the block's own header fields; in
    // a parsed stream the video records are the rebuilt pictures. The length is 16 + 1024 = 1040,
    // and the sequence is the block number from the header.
    ASSERT_TRUE(parser.BuildFrame(&data, 0, &info));
    EXPECT_EQ(1040, info.nFrameLen);
    EXPECT_EQ(1024, info.nFrameBodyLen);
    EXPECT_EQ(15, info.nFrameRate);
    EXPECT_EQ(352, info.nWidth);
    EXPECT_EQ(288, info.nHeight);
    EXPECT_EQ(9, info.nSequence);
    EXPECT_EQ(2020, info.stDateTime.nYear);
    EXPECT_EQ(9, info.stDateTime.nMonth);
    EXPECT_EQ(13, info.stDateTime.nDay);
    EXPECT_EQ(12, info.stDateTime.nHour);
    EXPECT_EQ(26, info.stDateTime.nMinute);
    EXPECT_EQ(40, info.stDateTime.nSecond);

    // A block number gap resynchronises; Restart delivers again at once.
    FrameInfo gap = info;
    gap.nSequence = 9;
    // The first number only sets the point to count from. The 11 that comes next leaves out 10, so
    // the record is marked as lost frames and the parser goes to HB_RESYNC.
    parser.CheckBlockNumber(&gap); // first number
    gap.nSequence = 11;
    parser.CheckBlockNumber(&gap);
    EXPECT_EQ(PARSE_STATE_LOST_FRAMES, gap.nParseState);
    EXPECT_EQ(CHBStream::HB_RESYNC, parser.GetState());
    EXPECT_EQ(0, parser.Restart());
    EXPECT_EQ(CHBStream::HB_DELIVER, parser.GetState());
}

// ------------------------------------------------------------ file mode

struct FileRun {
    std::unique_ptr<CQJOldFile> parser;
    int nResult = -1;
};

// Writes the bytes to a file and lets the file parser index it. Each caller passes its own name,
// so one test's file does not take the place of another's.
FileRun ParseAsFile(const Bytes& bytes, const std::string& name)
{
    FileRun run;
    const std::string path = WriteTempFile(name, bytes);
    CSPSmartPtr<IFileManipulate> file = CreateFileManip(path.c_str(), FILE_MANIP_READ);
    run.parser.reset(new CQJOldFile());
    run.nResult = run.parser->ParseFile(&file, nullptr);
    return run;
}

TEST(QJOldFileTest, IndexesBlocksAndReadsThemBack)
{
    const Sources& s = GetSources();
    ASSERT_TRUE(s.bOk);
    const OldStream stream = BuildNewStream(NewKind::Short, true, s.h264Pictures, s.audio);
    FileRun run = ParseAsFile(stream.bytes, "qjold_kind4.bin");
    ASSERT_EQ(0, run.nResult);
    int nCount = 0;
    EXPECT_EQ(0, run.parser->GetIndexCount(INDEX_FLAG_VIDEO_I | INDEX_FLAG_VIDEO_P, &nCount));
    EXPECT_EQ(s.nH264Frames, nCount);
    EXPECT_EQ(0, run.parser->GetIndexCount(INDEX_FLAG_AUDIO, &nCount));
    EXPECT_EQ(stream.nAudio, nCount);

    // Entries read back are the pictures of the source.
    Bytes joined;
    IndexInfo index;
    FrameInfo frame;
    EXPECT_EQ(0, run.parser->GetIndexCount(INDEX_FLAG_ALL, &nCount));
    // Walks the complete index, audio included, and joins only the video bodies. The result equals
    // the source only if the entries are in file order and each body's offset and length are
    // exact.
    for (int i = 0; i < nCount; ++i) {
        ASSERT_EQ(0, run.parser->GetFrameByIndex(i, &index, &frame));
        if (frame.nFrameType == FRAME_TYPE_VIDEO)
            joined.insert(joined.end(), frame.pFrameBody, frame.pFrameBody + frame.nFrameBodyLen);
    }
    EXPECT_EQ(s.h264, joined);
}

TEST(QJOldFileTest, DispatcherAudioIsIndexedAtItsOffsets)
{
    Bytes bytes;
    std::vector<size_t> offsets;
    for (int i = 0; i < 12; ++i) {
        offsets.push_back(bytes.size());
        // Each block is one byte longer than the one before, so the offsets run 0, 88, 177, 267
        // and a fixed stride would not hit them. The fill value differs as well, so a read from
        // the wrong block is seen.
        const Bytes block = AudioBlock(14, 2, Bytes(80 + i, static_cast<uint8_t>(0x90 + i)));
        bytes.insert(bytes.end(), block.begin(), block.end());
    }
    FileRun run = ParseAsFile(bytes, "qjold_audio.bin");
    ASSERT_EQ(0, run.nResult);
    int nCount = 0;
    EXPECT_EQ(0, run.parser->GetIndexCount(INDEX_FLAG_AUDIO, &nCount));
    ASSERT_EQ(12, nCount);
    for (int i = 0; i < nCount; ++i) {
        IndexInfo index;
        FrameInfo frame;
        ASSERT_EQ(0, run.parser->GetFrameByIndex(i, &index, &frame));
        EXPECT_EQ(offsets[static_cast<size_t>(i)], index.nFrameOffset);
        // The body begins behind the 8-byte audio header.
        EXPECT_EQ(offsets[static_cast<size_t>(i)] + 8, index.nBodyOffset);
        EXPECT_EQ(Bytes(static_cast<size_t>(80 + i), static_cast<uint8_t>(0x90 + i)),
                  Bytes(frame.pFrameBody, frame.pFrameBody + frame.nFrameBodyLen));
    }
}

TEST(QJOldFileTest, HBPicturesEndTheFilePass)
{
    const Sources& s = GetSources();
    ASSERT_TRUE(s.bOk);
    const OldStream stream = BuildHBStream(s.mpeg4, s.audio, HBOptions());
    FileRun run = ParseAsFile(stream.bytes, "qjold_hb.bin");
    // Starts at -1 so that the 0 expected below has to be written by GetIndexCount. The stream
    // holds audio blocks too, yet no entry of any type may be left in the index. The result of
    // ParseFile is not compared.
    int nCount = -1;
    EXPECT_EQ(0, run.parser->GetIndexCount(INDEX_FLAG_ALL, &nCount));
    EXPECT_EQ(0, nCount);
}

// ---------------------------------------- blocks waiting for a sync code

// Counts the windows the parser's end searches look at.
template <typename TParser>
class CCountingSync : public TParser {
public:
    // Passes the arguments behind the counter on to the real parser, such as the kind for
    // CNewStream. The counter belongs to the caller and has to outlive the parser.
    template <typename... TArgs>
    explicit CCountingSync(long long* pnTests, TArgs... args) : TParser(args...), m_pnTests(pnTests)
    {
    }
    // Counts and then answers as the parser itself would, so the parsing stays the same and only
    // the amount of searching becomes visible.
    bool IsSyncCode(uint32_t nCode) override
    {
        ++*m_pnTests;
        return TParser::IsSyncCode(nCode);
    }

private:
    long long* m_pnTests;
};

struct Kept {
    std::vector<OldFrame> frames;
    int nMaxKept = 0; // most bytes a pass kept for the next one
};

// ParsePieces, failing as soon as the parser has looked at more than twice
// as many windows as bytes came in (a block check looks at one per pass).
Kept ParseCounted(IStreamAnalzyer* pParser, const long long* pnTests, const Bytes& bytes,
                  size_t nPiece)
{
    Bytes input = bytes;
    Kept kept;
    CLogicData data;
    EXPECT_EQ(0, data.Init());
    EXPECT_EQ(0, pParser->Init());
    COldCollectSink sink;
    for (size_t nAt = 0; nAt < input.size(); nAt += nPiece) {
        const size_t nLen = std::min(nPiece, input.size() - nAt);
        EXPECT_EQ(0, data.SetData(input.data() + nAt, static_cast<int>(nLen)));
        pParser->ParseData(&data, &sink);
        // What is left after a pass is what the next one has to start with; its largest size shows
        // whether a block that never ends makes the buffer grow without bound.
        uint8_t* pRemain = nullptr;
        int nRemain = 0;
        data.GetRemainData(&pRemain, &nRemain);
        kept.nMaxKept = std::max(kept.nMaxKept, nRemain);
        // Searching from the block's start in each pass would look at about 537 million windows
        // for 256 KiB in 64-byte pieces; the bound allows about 524 thousand. Checking after each
        // piece stops such a run early. The failure is recorded with ADD_FAILURE because ASSERT
        // cannot be used in a function that returns a value.
        if (*pnTests > 2 * static_cast<long long>(nAt + nLen)) {
            ADD_FAILURE() << *pnTests << " windows looked at after " << nAt + nLen << " bytes";
            return kept;
        }
    }
    // The last block is still waiting here and comes out only through Flush. Windows looked at
    // during Flush are not held against the bound.
    pParser->Flush(&data, &sink);
    EXPECT_EQ(0, sink.nBadPointers);
    kept.frames = std::move(sink.frames);
    return kept;
}

TEST(QJOldStreamTest, BlockWaitingForACodeIsScannedOnce)
{
    // Each block runs over 256 KiB without a code, fed in 64-byte pieces.
    const Bytes filler = FakeBody(256 * 1024);
    NewVideoHeader hugeHead;
    hugeHead.nBodyLenOverride = 0xFFFFFF;
    Bytes hbBlock = HBVideoBlock(HBBlockHeader(), FakeBody(1024));
    hbBlock.insert(hbBlock.end(), filler.begin(), filler.end()); // not followed by a code
    struct Case {
        const char* pszName;
        std::function<IStreamAnalzyer*(long long*)> make;
        Bytes block;
        bool bLongAudio;
        int nState; // of the block's record; -1: the block is not delivered
    };
    // The two blocks whose length is wrong come out as bad headers. The data block is equally long
    // but has no length to contradict, so it is in order. The HB block gives no record at all.
    const Case cases[] = {
        {"I frame whose length no buffer holds",
         [](long long* p) { return new CCountingSync<CNewStream>(p, 4); },
         NewVideoBlock(hugeHead, filler), false, PARSE_STATE_BAD_HEADER},
        {"data block", [](long long* p) { return new CCountingSync<CNewStream>(p, 4); },
         DataBlock(4, 17, filler), false, PARSE_STATE_OK},
        {"negative QJPT length", [](long long* p) { return new CCountingSync<CQJPTStream>(p); },
         QJPTBlock(filler, -5), false, PARSE_STATE_BAD_HEADER},
        {"HB block not followed by a code",
         [](long long* p) { return new CCountingSync<CHBStream>(p); }, hbBlock, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        long long nTests = 0;
        std::unique_ptr<IStreamAnalzyer> parser(c.make(&nTests));
        // The HB parser gets audio with the 16-byte header, the others the 8-byte one.
        const Bytes audio = AudioBlock(14, 2, Bytes(50, 0xD5), c.bLongAudio);
        // The first audio block's code is what finally ends the long block; the second shows that
        // parsing goes on normally behind it.
        const Kept kept = ParseCounted(parser.get(), &nTests, Concat({c.block, audio, audio}), 64);
        const size_t nBlock = c.nState < 0 ? 0 : 1;
        ASSERT_EQ(nBlock + 2, kept.frames.size());
        if (nBlock != 0) {
            EXPECT_EQ(c.nState, kept.frames[0].info.nParseState);
            EXPECT_EQ(c.block, kept.frames[0].whole);
        }
        for (size_t i = nBlock; i < kept.frames.size(); ++i)
            EXPECT_EQ(audio, kept.frames[i].whole);
    }
}

TEST(QJOldNewStreamTest, DataBlockWithoutACodeIsCutAtTheLimit)
{
    const size_t kLimit = CStreamParseBase::kMaxPendingBytes;
    // The header and body come to the limit plus 1017 bytes, so the limit is reached before the
    // audio code does.
    const Bytes block = DataBlock(4, 17, Bytes(kLimit + 1000, 0x5A));
    const Bytes audio = AudioBlock(14, 2, Bytes(50, 0xD5));
    long long nTests = 0;
    CCountingSync<CNewStream> parser(&nTests, 4);
    const Kept kept = ParseCounted(&parser, &nTests, Concat({block, audio}), 1 << 20);
    // Three bytes more than the limit may stay, because a four-byte code can be split with three
    // of its bytes at the end of a pass.
    EXPECT_LE(kept.nMaxKept, static_cast<int>(kLimit + 3));
    // Only the cut piece and the audio block come out; the 1017 bytes between them give no record
    // of their own. The cut piece is exactly the first kLimit bytes and is marked as a bad header,
    // though a data block that meets its code is in order.
    ASSERT_EQ(2u, kept.frames.size());
    const OldFrame& cut = kept.frames[0];
    EXPECT_EQ(FRAME_TYPE_DATA, cut.info.nFrameType);
    EXPECT_EQ(PARSE_STATE_BAD_HEADER, cut.info.nParseState);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + static_cast<long>(kLimit)), cut.whole);
    EXPECT_EQ(cut.whole, cut.body);
    EXPECT_EQ(audio, kept.frames[1].whole);
}

// ------------------------------------------------------- damaged input

TEST(QJOldStreamTest, SurvivesTruncationAndDamage)
{
    const Sources& s = GetSources();
    ASSERT_TRUE(s.bOk);
    for (const WholeCase& c : kWholeCases) {
        if (c.eLayout == Layout::New && c.eKind == NewKind::Swapped && !c.bH264)
            continue;
        SCOPED_TRACE(c.pszName);
        // With 14 pictures and a key picture every 12, the stream holds a second key picture, so
        // damage in the first group still leaves one to resume on.
        const OldStream stream = BuildWhole(c, s, 14);
        // The parsers are handed over as a factory, so that a run need not inherit state from the
        // one before.
        CheckSurvivesDamage([] { return new CQJOldStream(); }, stream.bytes);
    }
    Bytes audioOnly;
    for (int i = 0; i < 30; ++i) {
        // The first 15 blocks have 8-byte headers and the rest 16-byte ones, so the audio layout
        // changes in the middle of the stream.
        const Bytes block = AudioBlock(14, 2, Bytes(100, 0xD5), i >= 15);
        audioOnly.insert(audioOnly.end(), block.begin(), block.end());
    }
    SCOPED_TRACE("audio only");
    CheckSurvivesDamage([] { return new CQJOldStream(); }, audioOnly);
}

} // namespace
