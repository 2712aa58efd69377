// The file analyser's open path and codes, its thread wrapper, and what it
// answers before a parser exists.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "FileAnalzyer/FileAnalyzer.h"
#include "FileAnalzyer/SPThread.h"
#include "FileTestSupport.h"
#include "StreamAnalzyer/StreamTypeDetector.h"
#include "common/TempDir.h"

using namespace Kavro::StreamParser;
using KavroTest::TempDir;

namespace {

std::atomic<int> g_nEndCalls{0};

int CountEnd(void*, FrameInfo* pFrame, IndexInfo*, int nProgress, void*)
{
    if (pFrame == nullptr && nProgress == 100)
        ++g_nEndCalls;
    return 0;
}

class CCountingThread : public CSPThread {
public:
    int Run() override
    {
        while (!m_bQuit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_nSelfStop = Stop();
        return 0;
    }
    std::atomic<bool> m_bQuit{false};
    std::atomic<int> m_nSelfStop{1};
};

// A body that stops itself at once, possibly before Start has stored the thread.
class CSelfStoppingThread : public CSPThread {
public:
    ~CSelfStoppingThread() override { Stop(); }
    int Run() override
    {
        m_nSelfStop = Stop();
        return 0;
    }
    std::atomic<int> m_nSelfStop{1};
};

} // namespace

TEST(FileAnalyzer, OpenAnswersWithTheCodeOfWhatFailed)
{
    TempDir dir;
    const std::string empty = dir.file("empty.bin");
    std::ofstream(empty).close();
    const std::string tiny = dir.file("tiny.h264");
    {
        // Too short to be recognised: detection wants some kilobytes.
        std::ofstream out(tiny, std::ios::binary);
        out.write("\0\0\0\1\x67\x42\0\x1e", 8);
    }
    const std::string small = FileModeTest::SmallH264();
    struct Case {
        const char* pszName;
        int nType;
        std::string path;
        int nCode;
    };
    const Case cases[] = {
        {"missing file", 0, dir.file("none.bin"), 11},
        {"directory", 0, dir.path(), 11},
        {"empty file", 0, empty, 3},
        {"unrecognised", 0, tiny, 3},
        {"type without file parser", STREAM_TYPE_PS, small, 3},
        {"unknown type", 77, small, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CFileAnalyzer analyzer;
        g_nEndCalls = 0;
        EXPECT_EQ(c.nCode, analyzer.Open(c.nType, c.path.c_str(), &CountEnd, nullptr, nullptr));
        EXPECT_EQ(c.nCode, analyzer.GetLastError());
        int nPercent = 0;
        EXPECT_EQ(0, analyzer.GetProgress(&nPercent));
        EXPECT_EQ(100, nPercent);
        EXPECT_FALSE(analyzer.IsRunning());
        // Without a parser the queries answer 6; all but ReadFrame record it.
        IndexInfo index{};
        FrameInfo frame;
        int nCount = 0;
        EXPECT_EQ(6, analyzer.ReadFrame(&index, &frame));
        EXPECT_EQ(c.nCode, analyzer.GetLastError());
        EXPECT_EQ(6, analyzer.GetIndexCount(-1, &nCount));
        EXPECT_EQ(6, analyzer.GetLastError());
        EXPECT_EQ(6, analyzer.GetIndexList(-1, &index, &frame, 1, &nCount));
        EXPECT_EQ(6, analyzer.GetFrameByIndex(0, &index, &frame));
        EXPECT_EQ(0, g_nEndCalls.load());
    }
}

TEST(FileAnalyzer, DetectsRunsAndEndsWithOneFinalCall)
{
    const std::string small = FileModeTest::SmallH264();
    ASSERT_FALSE(small.empty());
    g_nEndCalls = 0;
    CFileAnalyzer analyzer;
    EXPECT_EQ(0, analyzer.SetKey(1, reinterpret_cast<const uint8_t*>("0123456789abcdef"), 16));
    EXPECT_EQ(0, analyzer.SetKey(
                     1, reinterpret_cast<const uint8_t*>("0123456789abcdef0123456789abcdef"), 32));
    ASSERT_EQ(0, analyzer.Open(0, small.c_str(), &CountEnd, nullptr, nullptr));
    EXPECT_EQ(STREAM_TYPE_RAW_H264, analyzer.GetStreamType());
    for (int i = 0; i < 2000 && g_nEndCalls == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(1, g_nEndCalls.load());
    analyzer.Close();
    EXPECT_EQ(0, analyzer.GetLastError());
    EXPECT_EQ(1, g_nEndCalls.load());
    // After Close the parser is gone.
    int nCount = 0;
    EXPECT_EQ(6, analyzer.GetIndexCount(-1, &nCount));
}

// Detection used to read a whole unrecognised file on the caller's thread.
// It gives up after the detector's limit: an H.264 stream behind 64 MiB of
// zeros (a sparse 512 MB file) is not looked for, one behind 4 MiB is found.
TEST(FileAnalyzer, DetectionGivesUpAfterTheLimit)
{
    const std::string small = FileModeTest::SmallH264();
    ASSERT_FALSE(small.empty());
    const std::vector<uint8_t> bytes = KavroTest::readFile(small);
    ASSERT_FALSE(bytes.empty());
    TempDir dir;
    struct Case {
        const char* pszName;
        off_t nAt;
        int nCode;
    };
    const Case cases[] = {
        {"behind 4 MiB", 4 << 20, 0},
        {"behind 64 MiB", 64 << 20, 3},
    };
    static_assert(CStreamTypeDetector::kGiveUpBytes < (64 << 20) - CFileAnalyzer::kDetectReadSize,
                  "the far stream lies beyond the limit");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string path = dir.file(std::string("zeros") + std::to_string(c.nAt) + ".bin");
        const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
                  pwrite(fd, bytes.data(), bytes.size(), c.nAt));
        ASSERT_EQ(0, ftruncate(fd, 512 << 20));
        close(fd);

        g_nEndCalls = 0;
        CFileAnalyzer analyzer;
        EXPECT_EQ(c.nCode, analyzer.Open(0, path.c_str(), &CountEnd, nullptr, nullptr));
        EXPECT_EQ(c.nCode == 0 ? STREAM_TYPE_RAW_H264 : STREAM_TYPE_UNKNOWN,
                  analyzer.GetStreamType());
        analyzer.Close();
    }
}

// A key the cipher or the file parser refuses used to be taken without a
// word. The cipher's refusal comes at SetKey (the key held before stays), the
// parser's at Open.
TEST(FileAnalyzer, RefusedKeyIsReported)
{
    const std::string small = FileModeTest::SmallH264();
    ASSERT_FALSE(small.empty());
    const uint8_t* pKey = reinterpret_cast<const uint8_t*>("0123456789abcdef0123");
    {
        CFileAnalyzer analyzer;
        ASSERT_EQ(0, analyzer.SetKey(1, pKey, 16));
        for (int nLen : {8, 15, 20})
            EXPECT_EQ(6, analyzer.SetKey(1, pKey, nLen)) << nLen;
        EXPECT_EQ(6, analyzer.GetLastError());
        // A raw H.264 parser takes any key: only the cipher could refuse it.
        g_nEndCalls = 0;
        EXPECT_EQ(0, analyzer.Open(0, small.c_str(), &CountEnd, nullptr, nullptr));
        analyzer.Close();
    }
    {
        // The QJAV file parser takes AES keys only; the type is given, so the
        // file's bytes do not matter before the key is handed over.
        CFileAnalyzer analyzer;
        ASSERT_EQ(0, analyzer.SetKey(2, pKey, 16));
        EXPECT_EQ(6, analyzer.Open(STREAM_TYPE_QJAV, small.c_str(), &CountEnd, nullptr, nullptr));
        EXPECT_EQ(6, analyzer.GetLastError());
        EXPECT_FALSE(analyzer.IsRunning());
    }
    {
        CFileAnalyzer analyzer;
        ASSERT_EQ(0, analyzer.SetKey(0, nullptr, 0)); // clearing the key is no refusal
        g_nEndCalls = 0;
        EXPECT_EQ(0, analyzer.Open(STREAM_TYPE_QJAV, small.c_str(), &CountEnd, nullptr, nullptr));
        analyzer.Close();
    }
}

// Callers may wait for progress 100 instead of the final call, so the progress
// must reach 100 when the pass ends, also when it parsed nothing.
TEST(FileAnalyzer, ProgressIsCompleteOnceThePassEnded)
{
    TempDir dir;
    const std::string path = dir.file("few.h264");
    {
        std::ofstream out(path, std::ios::binary);
        out.write("\0\0\0\1\x09\xF0\0\0\0\1\x09\xF0", 12);
    }
    struct Case {
        const char* pszName;
        int64_t nRangeLength; // -1 = no range
    };
    const Case cases[] = {
        {"whole file", -1},
        {"empty range", 0},
        {"range of four bytes", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        g_nEndCalls = 0;
        CFileAnalyzer analyzer;
        if (c.nRangeLength >= 0)
            analyzer.SetRange(0, 0, static_cast<uint32_t>(c.nRangeLength), 0);
        ASSERT_EQ(0,
                  analyzer.Open(STREAM_TYPE_RAW_H264, path.c_str(), &CountEnd, nullptr, nullptr));
        for (int i = 0; i < 2000 && g_nEndCalls == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(1, g_nEndCalls.load());
        int nPercent = -1;
        EXPECT_EQ(0, analyzer.GetProgress(&nPercent));
        EXPECT_EQ(100, nPercent);
    }
}

// The body's own Stop is refused even when it runs before Start returns; the
// thread is still joined when the object goes (no std::terminate).
TEST(SPThread, BodyStoppingItselfAtOnceIsRefusedAndStillJoined)
{
    for (int i = 0; i < 200; ++i) {
        CSelfStoppingThread thread;
        ASSERT_TRUE(thread.Start());
        EXPECT_EQ(0, thread.Stop());
        EXPECT_EQ(-1, thread.m_nSelfStop.load()) << "round " << i;
    }
}

TEST(SPThread, RunsStopsAndRefusesToJoinItself)
{
    // Waits for the condition with a limit that only a broken thread reaches.
    auto waitFor = [](const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    };
    CCountingThread thread;
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(0, thread.Stop());
    ASSERT_TRUE(thread.Start());
    EXPECT_FALSE(thread.Start());
    EXPECT_TRUE(thread.IsRunning());
    // The body asks to stop itself only once Start has returned, so the
    // thread object it compares itself with is this one.
    thread.m_bQuit = true;
    EXPECT_TRUE(waitFor([&] { return !thread.IsRunning(); }));
    EXPECT_EQ(0, thread.Stop());
    EXPECT_EQ(-1, thread.m_nSelfStop.load());
    EXPECT_NE(0, thread.GetThreadId());
    // It can be started again once stopped.
    thread.m_bQuit = false;
    thread.m_nSelfStop = 1;
    ASSERT_TRUE(thread.Start());
    thread.m_bQuit = true;
    EXPECT_EQ(0, thread.Stop());
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(-1, thread.m_nSelfStop.load());
}

namespace {

// A gate the body waits at; opened by the test.
struct Latch {
    std::mutex lock;
    std::condition_variable changed;
    bool bOpen = false;
    void Wait()
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [this] { return bOpen; });
    }
    void Open()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            bOpen = true;
        }
        changed.notify_all();
    }
};

class CHeldThread : public CSPThread {
public:
    int Run() override
    {
        m_gate.Wait();
        m_bEnded = true;
        return 0;
    }
    Latch m_gate;
    std::atomic<bool> m_bEnded{false};
};

// Opens the latch once every flag is set, or after a short while: a Stop that
// waits as it should is what keeps the flags unset, so then the time runs out.
void OpenWhenAllOrSoon(Latch& latch, std::vector<std::atomic<bool>*> flags, std::mutex& lock,
                       std::condition_variable& changed)
{
    std::unique_lock<std::mutex> guard(lock);
    changed.wait_for(guard, std::chrono::milliseconds(200), [&] {
        for (std::atomic<bool>* p : flags)
            if (!*p)
                return false;
        return true;
    });
    guard.unlock();
    latch.Open();
}

} // namespace

// A Stop that comes while another one joins waits for the same end: it never
// answers "ended" while the body still runs.
TEST(SPThread, SecondStopWaitsForTheBodyToEnd)
{
    CHeldThread thread;
    ASSERT_TRUE(thread.Start());
    std::thread first([&] { EXPECT_EQ(0, thread.Stop()); });
    // The first Stop has taken the thread once it marked it not running (the
    // body is held, so only Stop clears the mark).
    while (thread.IsRunning())
        std::this_thread::yield();
    std::mutex lock;
    std::condition_variable changed;
    std::atomic<bool> bReturned{false};
    std::thread opener(OpenWhenAllOrSoon, std::ref(thread.m_gate),
                       std::vector<std::atomic<bool>*>{&bReturned}, std::ref(lock),
                       std::ref(changed));
    EXPECT_EQ(0, thread.Stop());
    EXPECT_TRUE(thread.m_bEnded.load()) << "the second Stop returned while the body ran";
    {
        std::lock_guard<std::mutex> guard(lock);
        bReturned = true;
    }
    changed.notify_all();
    opener.join();
    first.join();
}

namespace {
Latch* g_pIndexGate = nullptr;
int HoldIndex(void*, FrameInfo*, IndexInfo*, int, void*)
{
    g_pIndexGate->Wait();
    return 0;
}
} // namespace

// Two Close calls at once (a pass still running) drop the parser once.
TEST(FileAnalyzer, ConcurrentClosesDeleteTheParserOnce)
{
    const std::string small = FileModeTest::SmallH264();
    ASSERT_FALSE(small.empty());
    for (int nRound = 0; nRound < 5; ++nRound) {
        Latch gate;
        g_pIndexGate = &gate;
        CFileAnalyzer analyzer;
        ASSERT_EQ(0, analyzer.Open(0, small.c_str(), &HoldIndex, nullptr, nullptr));
        std::mutex lock;
        std::condition_variable changed;
        std::atomic<bool> bFirst{false}, bSecond{false};
        auto close = [&](std::atomic<bool>* pDone) {
            analyzer.Close();
            {
                std::lock_guard<std::mutex> guard(lock);
                *pDone = true;
            }
            changed.notify_all();
        };
        std::thread a(close, &bFirst), b(close, &bSecond);
        OpenWhenAllOrSoon(gate, {&bFirst, &bSecond}, lock, changed);
        a.join();
        b.join();
        int nCount = -1;
        EXPECT_NE(0, analyzer.GetIndexCount(0, &nCount)); // no parser any more
    }
    g_pIndexGate = nullptr;
}
