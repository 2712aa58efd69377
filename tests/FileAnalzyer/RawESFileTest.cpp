// The raw elementary-stream file parsers over files made by ffmpeg: one index
// entry per picture, as ffprobe counts them, each read back byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FileAnalzyer/FileAnalyzer.h"
#include "FileAnalzyer/RawESFile.h"
#include "FileTestSupport.h"
#include "StreamAnalzyer/StreamTypeDetector.h"

using namespace Kavro::StreamParser;

namespace {

// Shared between the waiting test and the index callback; bEnded is read and written under the
// lock.
struct Done {
    std::mutex lock;
    std::condition_variable cond;
    bool bEnded = false;
};

// A null frame is the signal that indexing has ended; calls with a frame are ignored, since the
// tests read the finished index instead.
int OnIndex(void*, FrameInfo* pFrame, IndexInfo*, int, void* pUser)
{
    Done* done = static_cast<Done*>(pUser);
    if (pFrame == nullptr) {
        std::lock_guard<std::mutex> guard(done->lock);
        done->bEnded = true;
        // Notifying while the lock is held matters: the waiter cannot see bEnded and destroy this
        // object on its stack before the notification is done.
        done->cond.notify_all();
    }
    return 0;
}

} // namespace

TEST(RawESFile, EachKindIndexesItsPictures)
{
    // nType is checked against what the analyzer detects for the file, nEncodeType against what
    // every single frame reports.
    struct Case {
        const char* pszName;
        std::vector<std::string> args;
        int nType;
        int nEncodeType;
    };
    // Two seconds at 25 pictures a second give 50 pictures, with several key frames at a key
    // interval of 12.
    const std::vector<std::string> src = {"-f", "lavfi", "-i", "testsrc2=size=352x288:rate=25",
                                          "-t", "2"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = src;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    // Where two B-pictures are allowed, coding order differs from display order. The entries are
    // compared by file offset, so the reordering does not disturb the check.
    const Case cases[] = {
        {"filemode_es.h264",
         with({"-c:v", "libx264", "-bf", "2", "-g", "12", "-pix_fmt", "yuv420p", "-f", "h264"}),
         STREAM_TYPE_RAW_H264, ENCODE_VIDEO_H264},
        {"filemode_es.h265",
         with({"-c:v", "libx265", "-x265-params", "log-level=error:bframes=2:keyint=12", "-pix_fmt",
               "yuv420p", "-f", "hevc"}),
         STREAM_TYPE_RAW_H265, ENCODE_VIDEO_H265},
        {"filemode_es.m2v",
         with({"-c:v", "mpeg2video", "-bf", "2", "-g", "12", "-f", "mpeg2video"}),
         STREAM_TYPE_RAW_MPEG2, ENCODE_VIDEO_MPEG2},
        {"filemode_es.m4v", with({"-c:v", "mpeg4", "-bf", "0", "-g", "12", "-f", "m4v"}),
         STREAM_TYPE_RAW_MPEG4, ENCODE_VIDEO_MPEG4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string path = KavroTest::makeMedia(c.pszName, c.args);
        ASSERT_FALSE(path.empty());
        const std::vector<uint8_t> bytes = KavroTest::readFile(path);
        Done done;
        // Declared after done, so it is destroyed first: the callback's user pointer stays valid
        // for the analyzer's whole life, also when an ASSERT leaves the loop body early.
        CFileAnalyzer analyzer;
        ASSERT_EQ(0, analyzer.Open(0, path.c_str(), &OnIndex, nullptr, &done));
        EXPECT_EQ(c.nType, analyzer.GetStreamType());
        {
            std::unique_lock<std::mutex> guard(done.lock);
            // The predicate covers an end that came before the wait began. The time limit turns a
            // missing end signal into a failure instead of a hang, and the ASSERT keeps the index
            // from being read half built.
            ASSERT_TRUE(
                done.cond.wait_for(guard, std::chrono::seconds(60), [&] { return done.bEnded; }));
        }
        int nCount = 0;
        ASSERT_EQ(0, analyzer.GetIndexCount(-1, &nCount));
        EXPECT_EQ(FileModeTest::ProbeFrameCount(path), nCount);
        for (int i = 0; i < nCount; ++i) {
            IndexInfo index;
            FrameInfo frame;
            ASSERT_EQ(0, analyzer.GetFrameByIndex(i, &index, &frame));
            EXPECT_EQ(c.nEncodeType, frame.nEncodeType);
            // The entry has to end within the file before its bytes are compared, or memcmp would
            // read past the buffer.
            ASSERT_LE(index.nFrameOffset + static_cast<uint64_t>(frame.nFrameLen), bytes.size());
            ASSERT_EQ(0, memcmp(frame.pFrame, bytes.data() + index.nFrameOffset,
                                static_cast<size_t>(frame.nFrameLen)));
        }
        EXPECT_EQ(0, analyzer.GetLastError());
    }
}

namespace {

// Indexes the file with a file parser of the detected kind; the entries'
// offsets, lengths and records, in file order.
struct Entry {
    uint64_t nOffset;
    int nLen;
    FrameInfo frame;           // its bytes live only until the next read
    std::vector<uint8_t> head; // the first bytes of the entry
};

// EXPECT is used throughout because gtest's ASSERT macros only work in functions returning void. A
// file that does not open gives an empty list, which the callers catch by asserting the entry
// count.
std::vector<Entry> indexFile(const std::string& path)
{
    std::vector<Entry> entries;
    Done done;
    CFileAnalyzer analyzer;
    const int nOpen = analyzer.Open(0, path.c_str(), &OnIndex, nullptr, &done);
    EXPECT_EQ(0, nOpen);
    if (nOpen != 0)
        return entries;
    {
        std::unique_lock<std::mutex> guard(done.lock);
        EXPECT_TRUE(
            done.cond.wait_for(guard, std::chrono::seconds(60), [&] { return done.bEnded; }));
    }
    int nCount = 0;
    EXPECT_EQ(0, analyzer.GetIndexCount(-1, &nCount));
    for (int i = 0; i < nCount; ++i) {
        IndexInfo index;
        Entry e;
        EXPECT_EQ(0, analyzer.GetFrameByIndex(i, &index, &e.frame));
        e.nOffset = index.nFrameOffset;
        e.nLen = e.frame.nFrameLen;
        // The head is copied now, at most eight bytes and fewer for a shorter entry, because the
        // frame's memory does not outlast this loop step.
        if (e.frame.pFrame != nullptr)
            e.head.assign(e.frame.pFrame, e.frame.pFrame + std::min(e.nLen, 8));
        // The pointers are cleared so that no caller can follow them after the analyzer is gone at
        // return.
        e.frame.pFrame = e.frame.pFrameBody = nullptr;
        entries.push_back(e);
    }
    return entries;
}

// Empty fields are kept: "a,,b" gives three fields, "a," gives two and an empty line gives one
// empty field. Quotes have no special meaning.
std::vector<std::string> splitCsv(const std::string& line)
{
    std::vector<std::string> fields;
    size_t nFrom = 0;
    for (size_t nComma; (nComma = line.find(',', nFrom)) != std::string::npos; nFrom = nComma + 1)
        fields.push_back(line.substr(nFrom, nComma - nFrom));
    fields.push_back(line.substr(nFrom));
    return fields;
}

} // namespace

// The index of a raw H.265 file with access-unit delimiters and prefix SEI:
// one entry per ffprobe packet, each beginning with its delimiter (this
// ffprobe leaves a four-byte start code's first zero in the packet before).
TEST(RawESFile, H265DelimitersAndSeiBeginTheirEntry)
{
    const std::string path = KavroTest::makeMedia(
        "filemode_aud_sei.hevc",
        {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25", "-t", "1", "-c:v", "libx265",
         "-x265-params",
         "log-level=error:bframes=2:keyint=10:aud=1:hrd=1:vbv-bufsize=400:vbv-maxrate=400", "-f",
         "hevc"});
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> bytes = KavroTest::readFile(path);
    std::vector<uint64_t> starts;
    for (const auto& line : KavroTest::ffprobeLines(path, {"-show_entries", "packet=pos"})) {
        uint64_t nPos = std::stoull(splitCsv(line)[0]);
        // If the packet starts at 00 00 01 with another zero before it, the start moves back onto
        // that zero: a position of 501 with zeros at 500 to 502 and 01 at 503 becomes 500. The
        // first test keeps a packet at position 0 from reading before the buffer.
        if (nPos > 0 && bytes[nPos - 1] == 0 && bytes[nPos] == 0 && bytes[nPos + 1] == 0 &&
            bytes[nPos + 2] == 1)
            --nPos;
        starts.push_back(nPos);
    }
    const std::vector<Entry> entries = indexFile(path);
    ASSERT_EQ(starts.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        // An entry ends where the next one starts, and the last at the end of the file. Offsets
        // and lengths together thus show that the entries cover the file without gap or overlap.
        const uint64_t nEnd = i + 1 < starts.size() ? starts[i + 1] : bytes.size();
        EXPECT_EQ(starts[i], entries[i].nOffset) << i;
        EXPECT_EQ(nEnd - starts[i], static_cast<uint64_t>(entries[i].nLen)) << i;
        // Each entry opens with its picture's delimiter: 00 00 00 01 46 01.
        const std::vector<uint8_t> aud = {0, 0, 0, 1, 0x46, 0x01};
        // The NAL unit type is in bits 1 to 6 of the first header byte: 0x46 >> 1 is 35, the
        // access-unit delimiter.
        EXPECT_EQ(aud, std::vector<uint8_t>(entries[i].head.begin(), entries[i].head.begin() + 6))
            << i;
        EXPECT_EQ(160, entries[i].frame.nWidth) << i;
        // 90 is not a multiple of 8, the smallest H.265 coding block, so more rows are coded and
        // the right height needs the SPS cropping applied.
        EXPECT_EQ(90, entries[i].frame.nHeight) << i;
    }
}

// 1080-row pictures are coded as 1088 rows: the index says 1080.
TEST(RawESFile, FullHdReports1080Rows)
{
    // Enough pictures for the detector to know the kind.
    const std::vector<std::string> src = {
        "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v", "8"};
    // In H.264 the 1080 rows take 68 macroblock rows of 16, which is 1088, and the SPS crops the
    // last 8.
    const struct {
        const char* pszName;
        std::vector<std::string> codec;
    } cases[] = {
        {"filemode_1080p.h264", {"-c:v", "libx264", "-preset", "ultrafast", "-f", "h264"}},
        {"filemode_1080p.hevc",
         {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error", "-f",
          "hevc"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::vector<std::string> args = src;
        args.insert(args.end(), c.codec.begin(), c.codec.end());
        const std::string path = KavroTest::makeMedia(c.pszName, args);
        ASSERT_FALSE(path.empty());
        const std::vector<Entry> entries = indexFile(path);
        // Asserting the count first also keeps an empty index from passing, as the loop below
        // would then check nothing.
        ASSERT_EQ(8u, entries.size());
        for (const Entry& e : entries) {
            EXPECT_EQ(1920, e.frame.nWidth);
            EXPECT_EQ(1080, e.frame.nHeight);
        }
    }
}

// ffmpeg's MPEG-4 layer has no fixed rate and its user data is the encoder's
// version text: the index carries 30 frames per second and the VOP times.
TEST(RawESFile, Mpeg4RateAndTimesFromTheVops)
{
    // Without B-pictures the file order is the display order, so the times can be expected to rise
    // with the entry number.
    const std::string path = KavroTest::makeMedia(
        "filemode_30fps.m4v", {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=30", "-t", "2",
                               "-c:v", "mpeg4", "-bf", "0", "-g", "15", "-f", "m4v"});
    ASSERT_FALSE(path.empty());
    const std::vector<Entry> entries = indexFile(path);
    ASSERT_EQ(60u, entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(30, entries[i].frame.nFrameRate) << i;
        // Times are in milliseconds, cut to whole ones. Multiplying before dividing avoids a
        // drift: entries 1, 2 and 3 are at 33, 66 and 100, not 33, 66 and 99.
        EXPECT_EQ(static_cast<int>(i * 1000 / 30), entries[i].frame.nTimeStamp) << i;
    }
}

TEST(RawESFile, FactoryMakesTheFileParsers)
{
    for (int nType : {1, 21, 22, 23, 25, 26}) {
        SCOPED_TRACE(nType);
        // The factory hands over ownership, so each parser is deleted through the interface at the
        // end of its scope.
        std::unique_ptr<IFileAnalzyer> parser(CStreamTypeDetector::CreateFileParser(nType));
        ASSERT_NE(nullptr, parser);
        EXPECT_NE(nullptr, dynamic_cast<CFileParseBase*>(parser.get()));
    }
    std::unique_ptr<IFileAnalzyer> svac(
        CStreamTypeDetector::CreateFileParser(STREAM_TYPE_RAW_SVAC));
    // A dynamic_cast of a null pointer is null, so this one check fails both for no parser and for
    // one of another class.
    EXPECT_NE(nullptr, dynamic_cast<CRawSvacFile*>(svac.get()));
    std::unique_ptr<IFileAnalzyer> mpeg4(
        CStreamTypeDetector::CreateFileParser(STREAM_TYPE_RAW_MPEG4_SET));
    EXPECT_NE(nullptr, dynamic_cast<CRawMPEG4File*>(mpeg4.get()));
}
