// File mode through the C interface: indexing a real H.264 file on the
// handle's thread, reading frames back, ranges past 4 GiB and the store.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FileAnalzyer/FileManipulate.h"
#include "FileAnalzyer/SPModule.h"
#include "FileTestSupport.h"
#include "Infra3/Print.h"
#include "StreamAnalzyer/StreamParser.h"
#include "common/TempDir.h"

using namespace Kavro::StreamParser;
using KavroTest::TempDir;

namespace {

struct Entry {
    IndexInfo index;
    int nType, nSubType, nLen, nState, nProgress;
};

// Collects what the callbacks of one handle report.
class CCollector {
public:
    static int OnIndex(void* pObject, FrameInfo* pFrame, IndexInfo* pIndex, int nProgress,
                       void* pUser)
    {
        CCollector* self = static_cast<CCollector*>(pUser);
        std::lock_guard<std::mutex> guard(self->m_lock);
        if (self->m_pObject == nullptr)
            self->m_pObject = pObject;
        if (self->m_pObject != pObject)
            ++self->m_nForeign;
        if (self->m_bEnded)
            ++self->m_nAfterEnd;
        if (pFrame == nullptr || pIndex == nullptr) {
            EXPECT_TRUE(pFrame == nullptr && pIndex == nullptr);
            self->m_nEndProgress = nProgress;
            self->m_bEnded = true;
            self->m_cond.notify_all();
            return 0;
        }
        self->m_entries.push_back({*pIndex, pFrame->nFrameType, pFrame->nFrameSubType,
                                   pFrame->nFrameLen, pFrame->nParseState, nProgress});
        return 0;
    }
    static int OnFinish(void* pObject, ParseStatistics* pStatistics, void* pUser)
    {
        CCollector* self = static_cast<CCollector*>(pUser);
        std::lock_guard<std::mutex> guard(self->m_lock);
        EXPECT_EQ(self->m_pObject, pObject);
        self->m_statistics = *pStatistics;
        ++self->m_nFinish;
        return 0;
    }
    bool WaitEnd(int nSeconds)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_cond.wait_for(guard, std::chrono::seconds(nSeconds), [this] { return m_bEnded; });
    }

    std::mutex m_lock;
    std::condition_variable m_cond;
    void* m_pObject = nullptr;
    std::vector<Entry> m_entries;
    bool m_bEnded = false;
    int m_nEndProgress = -1;
    int m_nAfterEnd = 0;
    int m_nForeign = 0;
    int m_nFinish = 0;
    ParseStatistics m_statistics{};
};

// Every entry's frame read back equals the file's bytes at its offset, and the
// frames of a raw stream follow each other without a gap.
void ExpectFramesMatchFile(int hParser, const std::vector<Entry>& entries,
                           const std::vector<uint8_t>& file, uint64_t nFileBase = 0)
{
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        const Entry& e = entries[i];
        IndexInfo index;
        memset(&index, 0, sizeof(index));
        index.nIndex = static_cast<int>(i);
        FrameInfo frame;
        ASSERT_EQ(0, ParserReadFrame(hParser, &index, &frame));
        EXPECT_EQ(e.index.nFrameOffset, index.nFrameOffset);
        ASSERT_EQ(e.nLen, frame.nFrameLen);
        ASSERT_NE(nullptr, frame.pFrame);
        EXPECT_EQ(frame.pFrame, frame.pFrameBody);
        const uint64_t nAt = index.nFrameOffset - nFileBase;
        ASSERT_LE(nAt + static_cast<uint64_t>(frame.nFrameLen), file.size());
        ASSERT_EQ(0, memcmp(frame.pFrame, file.data() + nAt, static_cast<size_t>(frame.nFrameLen)));
        if (i + 1 < entries.size()) {
            EXPECT_EQ(e.index.nFrameOffset + static_cast<uint64_t>(e.nLen),
                      entries[i + 1].index.nFrameOffset);
        }
    }
}

} // namespace

TEST(FileApi, IndexesALargeH264FileLikeFfprobe)
{
    const std::string path = FileModeTest::LargeH264();
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> file = KavroTest::readFile(path);
    ASSERT_GT(file.size(), 40u * 1024 * 1024);

    CCollector collector;
    const auto tStart = std::chrono::steady_clock::now();
    const int hParser = ParserCreateFileEx(0, path.c_str(), &CCollector::OnIndex,
                                           &CCollector::OnFinish, &collector);
    ASSERT_GT(hParser, 0);
    ASSERT_TRUE(collector.WaitEnd(120));
    printf("indexed %zu bytes in %lld ms\n", file.size(),
           static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - tStart)
                                      .count()));

    const int nProbeFrames = FileModeTest::ProbeFrameCount(path);
    const int nProbeKeys = FileModeTest::ProbeKeyFrameCount(path);
    ASSERT_GT(nProbeFrames, 0);

    std::lock_guard<std::mutex> guard(collector.m_lock);
    EXPECT_EQ(100, collector.m_nEndProgress);
    EXPECT_EQ(0, collector.m_nAfterEnd);
    EXPECT_EQ(0, collector.m_nForeign);
    EXPECT_EQ(1, collector.m_nFinish);
    ASSERT_EQ(static_cast<size_t>(nProbeFrames), collector.m_entries.size());

    int nCount = -1;
    ASSERT_EQ(0, ParserGetIndexCount(hParser, -1, &nCount));
    EXPECT_EQ(nProbeFrames, nCount);
    ASSERT_EQ(0, ParserGetIndexCount(hParser, 1, &nCount));
    EXPECT_EQ(nProbeKeys, nCount);
    int nPercent = -1;
    ASSERT_EQ(0, ParserGetProgress(hParser, &nPercent));
    EXPECT_EQ(100, nPercent);
    EXPECT_EQ(0, ParserGetLastError(hParser));

    // Entry numbers, offsets and progress as reported.
    int nLastProgress = 0;
    for (size_t i = 0; i < collector.m_entries.size(); ++i) {
        const Entry& e = collector.m_entries[i];
        EXPECT_EQ(static_cast<int>(i), e.index.nIndex);
        EXPECT_EQ(1, e.nType);
        EXPECT_EQ(0, e.nState);
        EXPECT_LE(nLastProgress, e.nProgress);
        EXPECT_LT(e.nProgress, 100);
        nLastProgress = e.nProgress;
    }
    EXPECT_EQ(0u, collector.m_entries.front().index.nFrameOffset);
    const Entry& last = collector.m_entries.back();
    EXPECT_EQ(file.size(), last.index.nFrameOffset + static_cast<uint64_t>(last.nLen));
    ExpectFramesMatchFile(hParser, collector.m_entries, file);

    // The statistics of the pass.
    const ParseStatistics& s = collector.m_statistics;
    EXPECT_EQ(static_cast<uint32_t>(file.size()), s.nFileSize);
    EXPECT_EQ(static_cast<uint32_t>(nProbeFrames), s.nFrameCount);
    EXPECT_EQ(static_cast<uint32_t>(nProbeFrames), s.nVideoCount);
    EXPECT_EQ(0u, s.nAudioCount);
    EXPECT_EQ(static_cast<uint32_t>(nProbeKeys), s.nKeyFrameCount);
    EXPECT_EQ(20u, s.nDuration);
    int nMax = 0;
    for (const Entry& e : collector.m_entries)
        nMax = std::max(nMax, e.nLen);
    EXPECT_EQ(static_cast<uint32_t>(nMax), s.nMaxFrameLen);

    // Entries by number and as a list agree with the callbacks.
    IndexInfo index;
    FrameInfo frame;
    ASSERT_EQ(0, ParserGetFrameByIndex(hParser, 7, &index, &frame));
    EXPECT_EQ(collector.m_entries[7].index.nFrameOffset, index.nFrameOffset);
    EXPECT_EQ(0, memcmp(frame.pFrame, file.data() + index.nFrameOffset,
                        static_cast<size_t>(frame.nFrameLen)));
    EXPECT_EQ(17, ParserGetFrameByIndex(hParser, nProbeFrames, &index, &frame));
    std::vector<IndexInfo> keys(static_cast<size_t>(nProbeKeys) + 5);
    ASSERT_EQ(0, ParserGetIndexList(hParser, 1, keys.data(), nullptr, static_cast<int>(keys.size()),
                                    &nCount));
    ASSERT_EQ(nProbeKeys, nCount);
    for (int k = 0; k < nCount; ++k)
        EXPECT_EQ(0, collector.m_entries[static_cast<size_t>(keys[k].nIndex)].nSubType);

    EXPECT_EQ(0, ParserDestroy(hParser));
    EXPECT_EQ(1, ParserDestroy(hParser));
}

namespace {

// Indexes the whole file and returns what the callbacks reported.
std::vector<Entry> IndexWhole(const std::string& path)
{
    CCollector collector;
    const int hParser = ParserCreateFile(path.c_str(), &CCollector::OnIndex, &collector);
    EXPECT_GT(hParser, 0);
    if (hParser <= 0)
        return {};
    EXPECT_TRUE(collector.WaitEnd(60));
    ParserDestroy(hParser);
    std::lock_guard<std::mutex> guard(collector.m_lock);
    return collector.m_entries;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& a,
                const std::vector<uint8_t>& b)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(a.data()), static_cast<std::streamsize>(a.size()));
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

uint32_t Low(uint64_t n)
{
    return static_cast<uint32_t>(n);
}
int32_t High(uint64_t n)
{
    return static_cast<int32_t>(n >> 32);
}

} // namespace

// Container files below the stream detector's minimum (one picture, a
// couple of kilobytes) are indexed through the file interface the
// application opens them with.
TEST(FileApi, SmallContainerFilesAreIndexed)
{
    const std::vector<std::string> picture = {
        "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=0.04", "-pix_fmt", "yuv420p",
        "-c:v", "mpeg4", "-q:v", "10"};
    for (const char* pszFormat : {"mp4", "matroska", "asf"}) {
        SCOPED_TRACE(pszFormat);
        std::vector<std::string> args = picture;
        args.insert(args.end(), {"-f", pszFormat});
        const std::string path =
            KavroTest::makeMedia(std::string("fileapi_one_picture.") + pszFormat, args);
        ASSERT_FALSE(path.empty());
        ASSERT_LT(KavroTest::readFile(path).size(), 4096u);
        const std::vector<Entry> entries = IndexWhole(path);
        EXPECT_EQ(1u, entries.size());
    }
}

TEST(FileApi, RangesReportAbsoluteOffsets)
{
    const std::string small = FileModeTest::SmallH264();
    ASSERT_FALSE(small.empty());
    const std::vector<uint8_t> bytes = KavroTest::readFile(small);
    const std::vector<Entry> whole = IndexWhole(small);
    ASSERT_EQ(static_cast<size_t>(FileModeTest::ProbeFrameCount(small)), whole.size());

    // Two copies of the stream one after the other.
    TempDir dir;
    const std::string twice = dir.file("twice.h264");
    WriteBytes(twice, bytes, bytes);
    std::vector<uint8_t> both = bytes;
    both.insert(both.end(), bytes.begin(), bytes.end());
    const uint64_t n = bytes.size();

    struct Case {
        const char* pszName;
        uint64_t nStart, nLength;
        int32_t nStartHigh; // replaces the start's high word when not 0
        uint64_t nShift;    // offset of the expected entries; ~0 = whole file
        size_t nEntries;
    };
    const Case cases[] = {
        {"second copy", n, n, 0, n, whole.size()},
        {"longer than the rest", n, 10 * n, 0, n, whole.size()},
        {"first copy", 0, n, 0, 0, whole.size()},
        {"empty range", n, 0, 0, 0, 0},
        {"negative high word: no range", n, n, -1, ~0ull, 2 * whole.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CCollector collector;
        const int hParser = ParserCreateFileRange(
            twice.c_str(), &CCollector::OnIndex, &collector, Low(c.nStart),
            c.nStartHigh != 0 ? c.nStartHigh : High(c.nStart), Low(c.nLength), High(c.nLength));
        ASSERT_GT(hParser, 0);
        ASSERT_TRUE(collector.WaitEnd(60));
        std::lock_guard<std::mutex> guard(collector.m_lock);
        EXPECT_EQ(100, collector.m_nEndProgress);
        ASSERT_EQ(c.nEntries, collector.m_entries.size());
        if (c.nShift != ~0ull) {
            for (size_t i = 0; i < c.nEntries; ++i) {
                EXPECT_EQ(whole[i].index.nFrameOffset + c.nShift,
                          collector.m_entries[i].index.nFrameOffset);
                EXPECT_EQ(whole[i].nLen, collector.m_entries[i].nLen);
            }
        }
        ExpectFramesMatchFile(hParser, collector.m_entries, both);
        ParserDestroy(hParser);
    }
}

TEST(FileApi, RangePastASparseGapAbove4GiB)
{
    const std::string small = FileModeTest::SmallH264();
    ASSERT_FALSE(small.empty());
    const std::vector<uint8_t> bytes = KavroTest::readFile(small);
    const std::vector<Entry> whole = IndexWhole(small);
    ASSERT_FALSE(whole.empty());

    // The stream at the start (so the type is detected), a hole, the stream
    // again above 4 GiB. The hole takes no disk space.
    TempDir dir;
    const std::string sparse = dir.file("sparse.h264");
    const uint64_t nAt = (1ull << 32) + 12345;
    {
        const int fd = open(sparse.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), pwrite(fd, bytes.data(), bytes.size(), 0));
        ASSERT_EQ(0, ftruncate(fd, static_cast<off_t>(nAt)));
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
                  pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(nAt)));
        close(fd);
    }
    CCollector collector;
    const int hParser = ParserCreateFileRange(sparse.c_str(), &CCollector::OnIndex, &collector,
                                              Low(nAt), High(nAt), Low(bytes.size()), 0);
    ASSERT_GT(hParser, 0);
    ASSERT_TRUE(collector.WaitEnd(60));
    {
        std::lock_guard<std::mutex> guard(collector.m_lock);
        ASSERT_EQ(whole.size(), collector.m_entries.size());
        for (size_t i = 0; i < whole.size(); ++i) {
            EXPECT_EQ(whole[i].index.nFrameOffset + nAt, collector.m_entries[i].index.nFrameOffset);
            EXPECT_GT(collector.m_entries[i].index.nFrameOffset, 1ull << 32);
        }
        ExpectFramesMatchFile(hParser, collector.m_entries, bytes, nAt);
    }
    ParserDestroy(hParser);
}

TEST(FileApi, FilesThatCannotBeIndexedGiveNoHandle)
{
    TempDir dir;
    const std::string empty = dir.file("empty.h264");
    std::ofstream(empty).close();
    const std::string text = dir.file("text.txt");
    {
        std::ofstream out(text);
        for (int i = 0; i < 2000; ++i)
            out << "nothing to see here ";
    }
    const std::string small = FileModeTest::SmallH264();
    struct Case {
        const char* pszName;
        int nType;
        std::string path;
    };
    const Case cases[] = {
        {"missing", 0, dir.file("none.h264")},
        {"empty", 0, empty},
        {"directory", 0, dir.path()},
        {"no known format", 0, text},
        {"type without a file parser", STREAM_TYPE_TS, small},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CCollector collector;
        EXPECT_EQ(
            0, ParserCreateFileByType(c.nType, c.path.c_str(), &CCollector::OnIndex, &collector));
        EXPECT_TRUE(collector.m_entries.empty());
        EXPECT_FALSE(collector.m_bEnded);
    }
    EXPECT_EQ(0, ParserCreateFile(nullptr, nullptr, nullptr));
    // A given type skips detection.
    CCollector collector;
    const int hParser = ParserCreateFileByType(STREAM_TYPE_RAW_H264, small.c_str(),
                                               &CCollector::OnIndex, &collector);
    ASSERT_GT(hParser, 0);
    ASSERT_TRUE(collector.WaitEnd(60));
    EXPECT_FALSE(collector.m_entries.empty());
    ParserDestroy(hParser);
}

TEST(FileApi, HandlesOfTheWrongKindAreInvalid)
{
    const int hStream = ParserCreateStream(1 << 20);
    ASSERT_GT(hStream, 0);
    IndexInfo index;
    FrameInfo frame;
    int n = 0;
    for (int h : {0, -1, 4096, hStream}) {
        SCOPED_TRACE(h);
        EXPECT_EQ(1, ParserGetProgress(h, &n));
        EXPECT_EQ(1, ParserGetFrameByIndex(h, 0, &index, &frame));
        EXPECT_EQ(1, ParserGetIndexCount(h, -1, &n));
        EXPECT_EQ(1, ParserGetIndexList(h, -1, &index, &frame, 1, &n));
        EXPECT_EQ(1, ParserReadFrame(h, &index, &frame));
        EXPECT_EQ(1, ParserSetFileKey(h, 1, nullptr, 0));
    }
    ParserDestroy(hStream);

    // A file handle is no stream handle either, and a null output is refused.
    const std::string small = FileModeTest::SmallH264();
    CCollector collector;
    const int hFile = ParserCreateFile(small.c_str(), &CCollector::OnIndex, &collector);
    ASSERT_GT(hFile, 0);
    EXPECT_EQ(1, ParserInputData(hFile, reinterpret_cast<uint8_t*>(&n), 4));
    EXPECT_EQ(6, ParserGetProgress(hFile, nullptr));
    EXPECT_EQ(0,
              ParserSetFileKey(hFile, 1, reinterpret_cast<const uint8_t*>("0123456789abcdef"), 16));
    EXPECT_EQ(6,
              ParserSetFileKey(hFile, 1, reinterpret_cast<const uint8_t*>("0123456789abcdef"), 15));
    EXPECT_EQ(6, ParserGetLastError(hFile));
    ASSERT_TRUE(collector.WaitEnd(60));
    EXPECT_EQ(6, ParserReadFrame(hFile, nullptr, &frame));
    EXPECT_EQ(6, ParserGetIndexCount(hFile, -1, nullptr));
    EXPECT_EQ(0, ParserDestroy(hFile));
}

namespace {

int SlowIndex(void* pObject, FrameInfo* pFrame, IndexInfo* pIndex, int nProgress, void* pUser)
{
    const int nResult = CCollector::OnIndex(pObject, pFrame, pIndex, nProgress, pUser);
    CCollector* self = static_cast<CCollector*>(pUser);
    self->m_cond.notify_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return nResult;
}

} // namespace

TEST(FileApi, DestroyWhileIndexingStopsAndWaits)
{
    const std::string path = FileModeTest::LargeH264();
    ASSERT_FALSE(path.empty());
    CCollector collector;
    const int hParser = ParserCreateFile(path.c_str(), &SlowIndex, &collector);
    ASSERT_GT(hParser, 0);
    {
        std::unique_lock<std::mutex> guard(collector.m_lock);
        ASSERT_TRUE(collector.m_cond.wait_for(guard, std::chrono::seconds(30),
                                              [&] { return !collector.m_entries.empty(); }));
    }
    const auto tStart = std::chrono::steady_clock::now();
    EXPECT_EQ(0, ParserDestroy(hParser));
    const auto nMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - tStart)
                         .count();
    EXPECT_LT(nMs, 2000);
    size_t nAtDestroy = 0;
    bool bEnded = false;
    {
        std::lock_guard<std::mutex> guard(collector.m_lock);
        nAtDestroy = collector.m_entries.size();
        bEnded = collector.m_bEnded;
    }
    // The pass stopped early, ended with its final call, and nothing follows.
    EXPECT_TRUE(bEnded);
    EXPECT_LT(nAtDestroy, 400u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard<std::mutex> guard(collector.m_lock);
    EXPECT_EQ(nAtDestroy, collector.m_entries.size());
    EXPECT_EQ(0, collector.m_nAfterEnd);
    EXPECT_EQ(1, ParserGetProgress(hParser, nullptr));
}

namespace {

// Holds its handle from the pass's first entry on.
struct HoldOnFirst {
    CCollector collector;
    int hParser = 0; // under collector.m_lock
    bool bHeld = false;
};

int HoldAtFirstEntry(void* pObject, FrameInfo* pFrame, IndexInfo* pIndex, int nProgress,
                     void* pUser)
{
    HoldOnFirst* self = static_cast<HoldOnFirst*>(pUser);
    const int nResult = CCollector::OnIndex(pObject, pFrame, pIndex, nProgress, &self->collector);
    std::unique_lock<std::mutex> guard(self->collector.m_lock);
    if (self->bHeld || pFrame == nullptr)
        return nResult;
    // The handle comes back to its creator after the pass has begun.
    self->collector.m_cond.wait_for(guard, std::chrono::seconds(30),
                                    [self] { return self->hParser != 0; });
    EXPECT_EQ(0, ParserHoldFile(self->hParser, 1));
    self->bHeld = true;
    self->collector.m_cond.notify_all();
    return nResult;
}

// Counts the reads of a watched file.
class ReadCount : public IFileReadWatcher {
public:
    void FileRead(uint64_t, const void*, int64_t) override { ++m_nReads; }
    std::atomic<int> m_nReads{0};
};

} // namespace

// A held pass reads no more of its file: it does not end while a whole pass
// over the same file runs, and let go it ends with the same index. A handle
// destroyed while held ends its pass without another read of the file.
TEST(FileApi, HeldPassWaitsUntilLetGoOrDestroyed)
{
    const std::string path = FileModeTest::LargeH264();
    ASSERT_FALSE(path.empty());
    int n = 0;
    EXPECT_EQ(1, ParserHoldFile(0, 1));
    for (bool bLetGo : {true, false}) {
        SCOPED_TRACE(bLetGo ? "let go" : "destroyed");
        HoldOnFirst held;
        auto pReads = std::make_shared<ReadCount>();
        WatchFileReads(path.c_str(), pReads);
        const int hParser = ParserCreateFile(path.c_str(), &HoldAtFirstEntry, &held);
        ASSERT_GT(hParser, 0);
        {
            std::unique_lock<std::mutex> guard(held.collector.m_lock);
            held.hParser = hParser;
            held.collector.m_cond.notify_all();
            ASSERT_TRUE(held.collector.m_cond.wait_for(guard, std::chrono::seconds(60),
                                                       [&] { return held.bHeld; }));
        }
        if (!bLetGo) {
            // The pass waits at its next read; the stop comes before it is
            // let go, so that read is not made.
            const int nReadsHeld = pReads->m_nReads;
            EXPECT_EQ(0, ParserDestroy(hParser));
            UnwatchFileReads(pReads);
            EXPECT_EQ(nReadsHeld, pReads->m_nReads.load()) << "read on after the hold";
            std::lock_guard<std::mutex> guard(held.collector.m_lock);
            EXPECT_TRUE(held.collector.m_bEnded);
            continue;
        }
        UnwatchFileReads(pReads);
        CCollector whole;
        const int hWhole = ParserCreateFile(path.c_str(), &CCollector::OnIndex, &whole);
        ASSERT_GT(hWhole, 0);
        ASSERT_TRUE(whole.WaitEnd(120));
        size_t nWhole = 0;
        {
            std::lock_guard<std::mutex> guard(held.collector.m_lock);
            EXPECT_FALSE(held.collector.m_bEnded);
            nWhole = whole.m_entries.size();
            EXPECT_LT(held.collector.m_entries.size(), nWhole);
        }
        EXPECT_EQ(0, ParserGetProgress(hParser, &n));
        EXPECT_LT(n, 100);
        EXPECT_EQ(0, ParserHoldFile(hParser, 0));
        ASSERT_TRUE(held.collector.WaitEnd(120));
        EXPECT_EQ(nWhole, held.collector.m_entries.size());
        ParserDestroy(hWhole);
        ParserDestroy(hParser);
    }
}

namespace {

std::mutex g_logLock;
std::string g_log;

void CaptureLog(const char* pszText)
{
    std::lock_guard<std::mutex> guard(g_logLock);
    g_log += pszText;
}

} // namespace

TEST(FileApi, IndexesAFileOfTheOutsideStore)
{
    FileModeTest::Adapter adapter;
    ASSERT_TRUE(adapter.Load()) << "test adapter missing: " << FileModeTest::Adapter::Path();
    const std::string small = FileModeTest::SmallH264();
    ASSERT_FALSE(small.empty());
    const std::vector<uint8_t> bytes = KavroTest::readFile(small);
    const std::vector<Entry> local = IndexWhole(small);
    adapter.pfnConfigure(KavroTest::mediaDir().c_str(), "alice", "s3cret");

    const std::string url = "yxf://alice:s3cret@store.local:9000/filemode_small.h264";
    CCollector collector;
    const int hParser = ParserCreateFile(url.c_str(), &CCollector::OnIndex, &collector);
    ASSERT_GT(hParser, 0);
    ASSERT_TRUE(collector.WaitEnd(60));
    {
        std::lock_guard<std::mutex> guard(collector.m_lock);
        ASSERT_EQ(local.size(), collector.m_entries.size());
        for (size_t i = 0; i < local.size(); ++i)
            EXPECT_EQ(local[i].index.nFrameOffset, collector.m_entries[i].index.nFrameOffset);
        // Frames are read back through the store too.
        ExpectFramesMatchFile(hParser, collector.m_entries, bytes);
    }
    EXPECT_GT(adapter.GetStats().connections,
              0); // the pass's file and the one frames are read from
    ParserDestroy(hParser);
    EXPECT_EQ(0, adapter.GetStats().connections);
    EXPECT_EQ(0, adapter.GetStats().files);

    // A refused login gives no handle, and the log names the address without
    // its password.
    Kavro::Infra::attachPrintProc(Kavro::Infra::PrintProc(&CaptureLog));
    EXPECT_EQ(0, ParserCreateFile("yxf://alice:wrong-pw@store.local:9000/filemode_small.h264",
                                  nullptr, nullptr));
    Kavro::Infra::detachPrintProc(Kavro::Infra::PrintProc(&CaptureLog));
    std::lock_guard<std::mutex> guard(g_logLock);
    EXPECT_NE(std::string::npos, g_log.find("yxf://alice:***@store.local:9000/filemode_small.h264"))
        << g_log;
    EXPECT_EQ(std::string::npos, g_log.find("wrong-pw")) << g_log;
}
