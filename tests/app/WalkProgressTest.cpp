// The indexing walk of whole-file sources in the application: a recording
// cut before its index, a Matroska without cues and an ASF without its index
// are read through before their first frame is fed. The task's progress
// rises with the walk, then with the frames fed; a pause during the walk
// holds it where it is, and the resume goes on from there to the output an
// uninterrupted task makes; the program's close during the walk ends it and
// leaves nothing behind. A file with its index is not read through: its
// frames take the whole progress. The command-line program shows the walk's
// progress and answers an interrupt during it.
#include <gtest/gtest.h>

#include <QDir>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "CliTestSupport.h"
#include "ConvertTestSupport.h"
#include "FileAnalzyer/FileManipulate.h"
#include "app/ConvertListener.h"
#include "app/FrameSource.h"
#include "app/MainFrameListener.h"

using namespace ConvertTest;
using Kavro::StreamParser::IFileReadWatcher;

namespace {

// Two seconds of noisy 640x480 H.264 (about 15 MB in 50 pictures): a walk
// through it reads many windows.
std::vector<std::string> NoisyVideo(std::vector<std::string> more)
{
    return With({"-f", "lavfi", "-i", "testsrc2=size=640x480:rate=25,noise=alls=40:allf=t", "-t",
                 "2", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-qp", "16",
                 "-pix_fmt", "yuv420p"},
                more);
}
// Its parameter sets before every key picture, so that it converts cut
// before its index with no whole recording beside it; the index at the end.
std::string NoisyMp4()
{
    return KavroTest::makeMedia("walk_noisy.mp4",
                                NoisyVideo({"-x264-params", "repeat-headers=1", "-f", "mp4"}));
}
// Written as a live stream: no cues.
std::string NoisyMkv()
{
    return KavroTest::makeMedia("walk_noisy.mkv", NoisyVideo({"-live", "1", "-f", "matroska"}));
}
std::string NoisyAsf()
{
    return KavroTest::makeMedia("walk_noisy.asf", NoisyVideo({"-vtag", "H264", "-f", "asf"}));
}

uint64_t Le64(const std::vector<uint8_t>& b, size_t n)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | b[n + size_t(i)];
    return v;
}

bool WriteHead(const std::vector<uint8_t>& bytes, size_t nBytes, const std::string& to)
{
    FILE* pOut = std::fopen(to.c_str(), "wb");
    if (!pOut)
        return false;
    const bool bOk = std::fwrite(bytes.data(), 1, nBytes, pOut) == nBytes;
    return std::fclose(pOut) == 0 && bOk;
}

// The ASF up to the end of its data object, without the index objects that
// followed it. False when nothing followed it.
bool CutAfterAsfData(const std::string& from, const std::string& to)
{
    const std::vector<uint8_t> bytes = KavroTest::readFile(from);
    if (bytes.size() < 30)
        return false;
    const uint64_t nHeader = Le64(bytes, 16);
    if (nHeader > bytes.size() - 24)
        return false;
    const uint64_t nData = Le64(bytes, size_t(nHeader) + 16);
    if (nData == 0 || nData >= bytes.size() - nHeader)
        return false;
    return WriteHead(bytes, size_t(nHeader + nData), to);
}

bool HoldsMatroskaCues(const std::string& path)
{
    const std::vector<uint8_t> bytes = KavroTest::readFile(path);
    const uint8_t kCues[] = {0x1C, 0x53, 0xBB, 0x6B};
    return std::search(bytes.begin(), bytes.end(), kCues, kCues + 4) != bytes.end();
}

// Descriptors of this process open on the file.
int OpenDescriptorsOn(const std::string& path)
{
    int nOpen = 0;
    DIR* pDir = ::opendir("/proc/self/fd");
    if (!pDir)
        return -1;
    while (dirent* pEntry = ::readdir(pDir)) {
        char szTarget[4096];
        const std::string link = std::string("/proc/self/fd/") + pEntry->d_name;
        const ssize_t n = ::readlink(link.c_str(), szTarget, sizeof szTarget - 1);
        if (n > 0 && path == std::string(szTarget, size_t(n)))
            ++nOpen;
    }
    ::closedir(pDir);
    return nOpen;
}

// Watches one task through the engine: the progress its worker tells (with
// the frames fed by then), the worker's looks at the walk (the engine's
// hook), and the reads of the walk (those of threads other than the
// worker's). The walk is paced by the looks: each sixteenth of the file it
// enters waits for the worker's next look, so that the walk is seen at many
// points whatever the machine's speed. With a hold set, the worker stays at
// its first look at a progress of at least that much while the task converts.
class WalkWatch : public ConvertListener, public IFileReadWatcher {
public:
    struct Told {
        int nPercent;
        uint64_t nFed;
    };

    WalkWatch(const std::shared_ptr<ConvertListener>& pInner, uint64_t nSize)
        : m_pInner(pInner), m_nSize(nSize)
    {
    }

    void TaskState(const std::shared_ptr<ConvertFile>& pItem, int nState,
                   const std::string& strReason) override
    {
        if (nState == ConvertFile::kConverting) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_pItem = pItem;
            m_worker = std::this_thread::get_id();
        }
        m_pInner->TaskState(pItem, nState, strReason);
    }
    void TaskProgress(const std::shared_ptr<ConvertFile>& pItem, int nPercent) override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_told.push_back({nPercent, pItem->m_nPosition});
        }
        m_changed.notify_all();
        m_pInner->TaskProgress(pItem, nPercent);
    }
    void TaskFinished(const std::shared_ptr<ConvertFile>& pItem) override
    {
        m_pInner->TaskFinished(pItem);
    }

    void OnLook(ConvertFile& item)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (item.m_nPosition != 0)
            return;
        ++m_nLooks;
        m_changed.notify_all();
        if (m_nHoldAt <= 0 || m_told.empty() || m_told.back().nPercent < m_nHoldAt)
            return;
        m_bHeld = true;
        // The state changes without a signal. The limit only keeps a broken
        // test from hanging.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
        while (m_nHoldAt > 0 && item.GetState() == ConvertFile::kConverting &&
               std::chrono::steady_clock::now() < deadline)
            m_changed.wait_for(lock, std::chrono::milliseconds(5));
    }

    void FileRead(uint64_t nAt, const void*, int64_t nLen) override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_pItem || std::this_thread::get_id() == m_worker)
            return;
        m_nWalkBytes += uint64_t(nLen);
        m_nWalkEnd = std::max(m_nWalkEnd, nAt + uint64_t(nLen));
        m_nLowestSinceMark = std::min(m_nLowestSinceMark, nAt);
        const uint64_t nPart = m_nSize > 0 ? nAt * 16 / m_nSize : 0;
        if (nPart <= m_nPart)
            return;
        m_nPart = nPart;
        const uint64_t nLooks = m_nLooks;
        const std::shared_ptr<ConvertFile> pItem = m_pItem;
        // A worker that ended (paused) looks no more: the walk is let go.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
        while (m_nLooks == nLooks && pItem->m_bWorkerActive &&
               std::chrono::steady_clock::now() < deadline)
            m_changed.wait_for(lock, std::chrono::milliseconds(5));
    }

    void HoldAt(int nPercent)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_nHoldAt = nPercent;
            m_bHeld = false;
        }
        m_changed.notify_all();
    }
    bool Held()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_bHeld;
    }
    std::vector<Told> TakeTold()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_told;
    }
    uint64_t WalkBytes()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_nWalkBytes;
    }
    uint64_t WalkEnd()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_nWalkEnd;
    }
    // The lowest offset the walk read since the last mark.
    void Mark()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_nLowestSinceMark = std::numeric_limits<uint64_t>::max();
    }
    uint64_t LowestSinceMark()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_nLowestSinceMark;
    }

private:
    std::shared_ptr<ConvertListener> m_pInner;
    const uint64_t m_nSize;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::shared_ptr<ConvertFile> m_pItem;
    std::thread::id m_worker;
    std::vector<Told> m_told;
    uint64_t m_nLooks = 0;
    uint64_t m_nPart = 0;
    uint64_t m_nWalkBytes = 0;
    uint64_t m_nWalkEnd = 0;
    uint64_t m_nLowestSinceMark = std::numeric_limits<uint64_t>::max();
    int m_nHoldAt = 0;
    bool m_bHeld = false;
};

uint64_t SizeOf(const std::string& path)
{
    return uint64_t(QFileInfo(QString::fromStdString(path)).size());
}

class WalkProgress : public MainFrameFixture {
protected:
    void TearDown() override
    {
        if (m_pWatch) {
            m_pWatch->HoldAt(0);
            Kavro::StreamParser::UnwatchFileReads(m_pWatch);
        }
        if (m_pManager)
            m_pManager->SetMainFrame(m_pFrame);
        MainFrameFixture::TearDown();
    }

    // The watch over the source's task: the window goes on showing it.
    void Watch(const std::string& source)
    {
        m_pWatch = std::make_shared<WalkWatch>(std::make_shared<MainFrameListener>(m_pFrame),
                                               SizeOf(source));
        m_pManager->SetListener(m_pWatch);
        std::weak_ptr<WalkWatch> weak = m_pWatch;
        m_pManager->SetBlockHook([weak](ConvertFile& item) {
            if (auto pWatch = weak.lock())
                pWatch->OnLook(item);
        });
        Kavro::StreamParser::WatchFileReads(source.c_str(), m_pWatch);
    }

    std::string Out(const char* szName)
    {
        const std::string out = m_dir.file(szName);
        EXPECT_TRUE(QDir().mkpath(QString::fromStdString(out)));
        return out;
    }

    std::shared_ptr<WalkWatch> m_pWatch;
};

// The walked sources, made in the test's folder from the cached recordings.
struct WalkedCase {
    const char* name;
    std::string (*recording)();
    bool (*make)(const std::string& from, const std::string& to);
};

void PrintTo(const WalkedCase& c, std::ostream* os)
{
    *os << c.name;
}

bool CopyWithoutCues(const std::string& from, const std::string& to)
{
    return !HoldsMatroskaCues(from) && CopyFile(from, to);
}

const WalkedCase kWalked[] = {
    {"cut.mp4", &NoisyMp4, &CutBeforeIndex},
    {"nocues.mkv", &NoisyMkv, &CopyWithoutCues},
    {"noindex.asf", &NoisyAsf, &CutAfterAsfData},
};

class WalkedSource : public WalkProgress, public ::testing::WithParamInterface<WalkedCase> {
protected:
    std::string Make(const WalkedCase& c)
    {
        const std::string recording = c.recording();
        EXPECT_FALSE(recording.empty());
        const std::string path = m_dir.file(c.name);
        EXPECT_TRUE(c.make(recording, path)) << c.name;
        return path;
    }
};

// The progress rises with the walk, in the walk's share, before the first
// frame is fed; the frames fed take the rest; every picture reaches the output.
TEST_P(WalkedSource, ProgressRisesWithTheWalkThenTheFrames)
{
    const WalkedCase& c = GetParam();
    const std::string src = Make(c);
    ASSERT_FALSE(HasFailure());
    Watch(src);
    auto pItem = Add(src, Out("out"), "ts");
    ASSERT_TRUE(pItem);
    ASSERT_TRUE(WaitEnded({pItem}));
    ASSERT_EQ(ConvertFile::kFinished, pItem->GetState()) << pItem->m_strShownReason;
    EXPECT_EQ(100, pItem->m_nShownPercent);
    EXPECT_EQ(ProbeVideoFrames(c.recording()), ProbeVideoFrames(pItem->m_szOutputPath));

    // The walk read the file through.
    EXPECT_GE(m_pWatch->WalkEnd(), SizeOf(src) * 9 / 10);
    const std::vector<WalkWatch::Told> told = m_pWatch->TakeTold();
    ASSERT_FALSE(told.empty());
    std::vector<int> walked;
    int nLast = -1;
    bool bFramesSeen = false;
    for (const WalkWatch::Told& t : told) {
        EXPECT_GE(t.nPercent, nLast) << "the progress went back";
        nLast = t.nPercent;
        if (t.nFed == 0 && t.nPercent > 0) {
            EXPECT_FALSE(bFramesSeen);
            EXPECT_LE(t.nPercent, FrameSource::kWalkShare);
            walked.push_back(t.nPercent);
        }
        // Once frames are fed the walk's share is behind.
        if (t.nFed > 0) {
            if (!bFramesSeen)
                EXPECT_GE(t.nPercent, FrameSource::kWalkShare);
            bFramesSeen = true;
        }
    }
    EXPECT_GE(walked.size(), 3u) << "the walk was seen at too few points";
    EXPECT_EQ(100, told.back().nPercent);
}

INSTANTIATE_TEST_SUITE_P(Sources, WalkedSource, ::testing::ValuesIn(kWalked),
                         [](const ::testing::TestParamInfo<WalkedCase>& i) {
                             std::string name = i.param.name;
                             name[name.find('.')] = '_';
                             return name;
                         });

// Paused during the walk, the task holds it where it is (other tasks
// convert meanwhile) and keeps its progress; the resume goes on from there,
// without reading the file from its start again, to the output an
// uninterrupted task makes.
TEST_F(WalkProgress, PauseDuringTheWalkHoldsItAndTheResumeGoesOn)
{
    const std::string src = m_dir.file("cut.mp4");
    ASSERT_TRUE(CutBeforeIndex(NoisyMp4(), src));
    const uint64_t nSize = SizeOf(src);
    Watch(src);
    m_pWatch->HoldAt(FrameSource::kWalkShare * 2 / 5);
    auto pItem = Add(src, Out("out"), "avi");
    ASSERT_TRUE(pItem);
    ASSERT_TRUE(KavroTest::runEventsUntil([&] { return m_pWatch->Held() || Ended(pItem); }));
    ASSERT_TRUE(m_pWatch->Held()) << "the walk ended before the hold: " << pItem->m_strShownReason;
    int nRow = 0;
    m_pFrame->GetTaskList()->SetItemSelected(&nRow, 1, true);
    m_pFrame->OnPause();
    ASSERT_EQ(ConvertFile::kPaused, pItem->GetState());
    ASSERT_TRUE(KavroTest::runEventsUntil(
        [&] { return !pItem->m_bWorkerActive && pItem->m_nShownState == ConvertFile::kPaused; }));
    const int nShown = pItem->m_nShownPercent;
    EXPECT_GT(nShown, 0);
    EXPECT_LT(nShown, FrameSource::kWalkShare);
    EXPECT_EQ(0u, pItem->m_nPosition);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(pItem->m_szOutputPath)));
    const uint64_t nRead = m_pWatch->WalkBytes();
    const uint64_t nEnd = m_pWatch->WalkEnd();
    EXPECT_LT(nEnd, nSize * 3 / 4);

    // Another task converts to its end while this one is paused: the walk
    // read nothing more meanwhile.
    auto pOther = Add(SourceTs(), Out("other"), "ts");
    ASSERT_TRUE(pOther);
    ASSERT_TRUE(WaitEnded({pOther}));
    EXPECT_EQ(ConvertFile::kFinished, pOther->GetState()) << pOther->m_strShownReason;
    EXPECT_EQ(nRead, m_pWatch->WalkBytes()) << "the paused walk went on reading";
    EXPECT_EQ(nShown, pItem->m_nShownPercent);

    m_pWatch->HoldAt(0);
    m_pWatch->Mark();
    m_pFrame->GetTaskList()->SetItemSelected(&nRow, 1, true);
    m_pFrame->OnStart();
    ASSERT_NE(ConvertFile::kPaused, pItem->GetState());
    ASSERT_TRUE(WaitEnded({pItem}));
    ASSERT_EQ(ConvertFile::kFinished, pItem->GetState()) << pItem->m_strShownReason;
    EXPECT_EQ(100, pItem->m_nShownPercent);
    // Gone on where it was held: a walk begun again reads the file's head.
    EXPECT_GE(m_pWatch->LowestSinceMark(), nEnd / 2);
    EXPECT_GE(m_pWatch->WalkEnd(), nSize * 9 / 10);

    // The same conversion uninterrupted.
    auto pWhole = Add(src, Out("whole"), "avi");
    ASSERT_TRUE(pWhole);
    ASSERT_TRUE(WaitEnded({pWhole}));
    ASSERT_EQ(ConvertFile::kFinished, pWhole->GetState()) << pWhole->m_strShownReason;
    const int nPictures = ProbeVideoFrames(NoisyMp4());
    EXPECT_EQ(nPictures, ProbeVideoFrames(pWhole->m_szOutputPath));
    EXPECT_EQ("", KavroTest::decodeErrors(pItem->m_szOutputPath));
    const std::string wholeFrames = DecodedFrames(pWhole->m_szOutputPath);
    EXPECT_GT(std::count(wholeFrames.begin(), wholeFrames.end(), '\n'), nPictures);
    EXPECT_EQ(wholeFrames, DecodedFrames(pItem->m_szOutputPath));
}

// The program's close during the walk returns at once: the task is left
// paused, the walk has ended short of the file's end and let the file go,
// and no output was made.
TEST_F(WalkProgress, CloseDuringTheWalkEndsItAndLeavesNothing)
{
    const std::string src = m_dir.file("cut.mp4");
    ASSERT_TRUE(CutBeforeIndex(NoisyMp4(), src));
    const std::string out = Out("out");
    Watch(src);
    m_pWatch->HoldAt(FrameSource::kWalkShare * 2 / 5);
    auto pItem = Add(src, out, "mp4");
    ASSERT_TRUE(pItem);
    ASSERT_TRUE(KavroTest::runEventsUntil([&] { return m_pWatch->Held() || Ended(pItem); }));
    ASSERT_TRUE(m_pWatch->Held()) << "the walk ended before the hold: " << pItem->m_strShownReason;
    EXPECT_GT(OpenDescriptorsOn(src), 0);

    m_pFrame->Dlg_Close();
    EXPECT_EQ(ConvertFile::kPaused, pItem->GetState());
    EXPECT_FALSE(pItem->m_bWorkerActive);
    EXPECT_EQ(0, OpenDescriptorsOn(src)) << "the walk still holds the source";
    EXPECT_LT(m_pWatch->WalkEnd(), SizeOf(src) * 3 / 4);
    EXPECT_TRUE(QDir(QString::fromStdString(out)).isEmpty()) << "an output was left behind";
}

// The opposite: a recording with its index is indexed from it without
// reading its frames; the frames take the whole progress.
TEST_F(WalkProgress, FileWithItsIndexGoesStraightToFrames)
{
    const std::string src = m_dir.file("whole.mp4");
    ASSERT_TRUE(CopyFile(NoisyMp4(), src));
    Watch(src);
    auto pItem = Add(src, Out("out"), "ts");
    ASSERT_TRUE(pItem);
    ASSERT_TRUE(WaitEnded({pItem}));
    ASSERT_EQ(ConvertFile::kFinished, pItem->GetState()) << pItem->m_strShownReason;
    EXPECT_EQ(ProbeVideoFrames(src), ProbeVideoFrames(pItem->m_szOutputPath));
    EXPECT_LT(m_pWatch->WalkBytes(), SizeOf(src) / 10) << "the index pass read the frames";
    const std::vector<WalkWatch::Told> told = m_pWatch->TakeTold();
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(100, told.back().nPercent);
}

// The command-line program prints the walk's progress before the first frame
// is fed, and an interrupt during the walk ends the run at once with no
// output left; the ended line and the report say so. The run after it makes
// the task's output under its own name, beside nothing else.
TEST_F(WalkProgress, CommandLineShowsTheWalkAndAnswersAnInterrupt)
{
    if (CliTest::CliPath().empty())
        GTEST_SKIP() << "the command-line program is not built";
    const std::string src = m_dir.file("cut.mp4");
    ASSERT_TRUE(CutBeforeIndex(NoisyMp4(), src));
    const std::string out = Out("cli");
    const std::string report = m_dir.file("cli.json");
    CliTest::CliCall call;
    call.args = {"-f", "ts", "-o", out, "--report", report, "--json", src};
    // The walk of a recording this size may end within one of the program's
    // looks at its tasks: the task waits in its walk once the walk has told
    // some progress, until the interrupt pauses it.
    call.env = {"ASAN_OPTIONS=detect_leaks=0", "KAVRO_TEST_HOLD_AT_FRAME=0"};
    int nWalkPercent = 0;
    call.onOutput = [&](pid_t pid, const std::string& strOut) {
        for (const auto& event : CliTest::JsonEvents(strOut)) {
            if (event.count("event") == 0 || event.at("event") != "progress")
                continue;
            const int nPercent = std::atoi(event.at("percent").c_str());
            if (nPercent > 0) {
                nWalkPercent = nPercent;
                ::kill(pid, SIGINT);
                return true;
            }
        }
        return false;
    };
    CliTest::CliResult r = CliTest::RunCli(call);
    EXPECT_GT(nWalkPercent, 0) << r.out << r.err;
    EXPECT_LT(nWalkPercent, FrameSource::kWalkShare) << "the walk's share was not seen";
    EXPECT_EQ(130, r.nStatus) << r.out << r.err;
    EXPECT_TRUE(QDir(QString::fromStdString(out)).isEmpty()) << "an output was left behind";
    int nEnded = 0;
    for (const auto& event : CliTest::JsonEvents(r.out))
        if (event.count("event") && event.at("event") == "ended") {
            ++nEnded;
            EXPECT_EQ("interrupted", event.at("state"));
            EXPECT_EQ("null", event.at("output"));
        }
    EXPECT_EQ(1, nEnded) << r.out;
    EXPECT_EQ(std::string::npos, r.err.find(" -> ")) << "an output named: " << r.err;
    const std::string strReport = CliTest::ReadWhole(report);
    EXPECT_EQ(std::string::npos, strReport.find("cut.ts")) << strReport;

    // Run again: the task's output under its first name, and only that.
    call.env = {"ASAN_OPTIONS=detect_leaks=0"};
    call.onOutput = nullptr;
    r = CliTest::RunCli(call);
    ASSERT_EQ(0, r.nStatus) << r.out << r.err;
    EXPECT_EQ(QStringList{"cut.ts"},
              QDir(QString::fromStdString(out)).entryList(QDir::Files | QDir::Hidden));
    EXPECT_EQ(ProbeVideoFrames(NoisyMp4()), ProbeVideoFrames(out + "/cut.ts"));
}

} // namespace
