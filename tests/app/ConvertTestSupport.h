// Shared pieces of the conversion tests: ffmpeg-made sources, frame counts of
// outputs (ffprobe, or the project's parser for JQV), and a fixture that
// brings up the main window with message loop 1 in a folder of its own.
#pragma once
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "StreamAnalzyer/StreamParser.h"
#include "app/ConfigPersistent.h"
#include "app/ConvertManager.h"
#include "app/MainFrameEventImp.h"
#include "app/NewTasksEventImp.h"
#include "app/task/ZBMessageLoop.h"
#include "app/task/ZBMessageLoopManager.h"
#include "common/TempDir.h"
#include "common/TestMedia.h"
#include "common/TestProcess.h"
#include "platform/Platform.h"

namespace ConvertTest {

inline std::vector<std::string> VideoArgs(const char* szQuality)
{
    return {"-f",         "lavfi",    "-i",       "testsrc2=size=320x240:rate=25",
            "-f",         "lavfi",    "-i",       "sine=frequency=440:sample_rate=48000",
            "-t",         "2",        "-c:v",     "libx264",
            "-profile:v", "baseline", "-g",       "25",
            "-qp",        szQuality,  "-pix_fmt", "yuv420p"};
}

using KavroTest::With;

// Two seconds of H.264 with AAC (TS, FLV) or MPEG audio (PS).
inline std::string SourceTs()
{
    return KavroTest::makeMedia("app_src.ts",
                                With(VideoArgs("20"), {"-c:a", "aac", "-f", "mpegts"}));
}
inline std::string SourcePs()
{
    return KavroTest::makeMedia("app_src.ps", With(VideoArgs("20"), {"-c:a", "mp2", "-f", "vob"}));
}
inline std::string SourceFlv()
{
    return KavroTest::makeMedia("app_src.flv", With(VideoArgs("20"), {"-c:a", "aac", "-f", "flv"}));
}
// Two seconds of noisy 640x480 video at a high rate (several megabytes): a
// conversion lasts long enough to be watched, paused or closed on.
// A noisy 640x480 H.264 + AAC TS of the given length, large enough that a
// conversion takes a while.
inline std::string SourceLargeTs(int nSeconds = 2)
{
    const std::string strSeconds = std::to_string(nSeconds);
    return KavroTest::makeMedia(
        nSeconds == 2 ? "app_large.ts" : "app_large_" + strSeconds + "s.ts",
        {"-f",         "lavfi",    "-i",      "testsrc2=size=640x480:rate=25,noise=alls=40:allf=t",
         "-f",         "lavfi",    "-i",      "sine=frequency=440:sample_rate=48000",
         "-t",         strSeconds, "-c:v",    "libx264",
         "-profile:v", "baseline", "-preset", "ultrafast",
         "-g",         "25",       "-qp",     "16",
         "-pix_fmt",   "yuv420p",  "-c:a",    "aac",
         "-f",         "mpegts"});
}

// Video frames ffprobe counts in the file; -1 when it finds no video.
inline int ProbeVideoFrames(const std::string& path)
{
    auto lines = KavroTest::ffprobeLines(path, {"-count_frames", "-select_streams", "v:0",
                                                "-show_entries", "stream=nb_read_frames"});
    return lines.empty() ? -1 : std::atoi(lines[0].c_str());
}

// One decoding pass over every stream of a file: what ffmpeg printed besides
// its frame lines ("" for a clean decode; a failed run or a missing video
// stream gives text too) and the video frames it decoded.
struct Decoded {
    std::string errors;
    int nVideoFrames = 0;
};
inline Decoded DecodeWholeFile(const std::string& path)
{
    // The video goes out as stream 0; a frame line starts with its stream's
    // index and a comma.
    KavroTest::ProcessResult r = KavroTest::runProcess(
        {"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:v:0", "-map", "0:a?",
         "-fps_mode", "passthrough", "-f", "framecrc", "-"},
        {}, true);
    Decoded result;
    if (r.exitCode != 0)
        result.errors = "ffmpeg exit " + std::to_string(r.exitCode) + ": ";
    size_t nAt = 0;
    while (nAt < r.out.size()) {
        size_t nEnd = r.out.find('\n', nAt);
        if (nEnd == std::string::npos)
            nEnd = r.out.size();
        const std::string line = r.out.substr(nAt, nEnd - nAt);
        nAt = nEnd + 1;
        const size_t nDigits = line.find_first_not_of("0123456789");
        if (line.empty() || line[0] == '#')
            continue;
        if (nDigits > 0 && nDigits != std::string::npos && line[nDigits] == ',') {
            if (std::atoi(line.c_str()) == 0)
                ++result.nVideoFrames;
            continue;
        }
        result.errors += line + "\n";
    }
    return result;
}

// Video frames (or, with bAnyType, frames of any kind) the project's parser
// finds in the file.
inline int ParsedVideoFrames(const std::string& path, bool bAnyType = false)
{
    std::vector<uint8_t> bytes = KavroTest::readFile(path);
    int h = ParserCreateStream(1048576);
    if (h == 0)
        return -1;
    int count = 0;
    Kavro::StreamParser::FrameInfo frame;
    auto drain = [&] {
        while (ParserGetOneFrame(h, &frame) == 0)
            if ((bAnyType || frame.nFrameType == Kavro::StreamParser::FRAME_TYPE_VIDEO) &&
                frame.nParseState == Kavro::StreamParser::PARSE_STATE_OK)
                ++count;
    };
    for (size_t i = 0; i < bytes.size(); i += 65536) {
        ParserInputData(h, bytes.data() + i, int(std::min<size_t>(65536, bytes.size() - i)));
        drain();
    }
    ParserFlushStream(h);
    drain();
    ParserDestroy(h);
    return count;
}

inline int OutputVideoFrames(const std::string& path, const std::string& format)
{
    return format == "jqv" ? ParsedVideoFrames(path) : ProbeVideoFrames(path);
}

inline uint32_t Be32(const std::vector<uint8_t>& b, size_t n)
{
    return uint32_t(b[n]) << 24 | uint32_t(b[n + 1]) << 16 | uint32_t(b[n + 2]) << 8 | b[n + 3];
}

// The recording up to its movie box, written to to: what a camera leaves when
// the power goes before the index is written. False when it has no movie box.
inline bool CutBeforeIndex(const std::string& from, const std::string& to)
{
    const std::vector<uint8_t> bytes = KavroTest::readFile(from);
    size_t nAt = 0;
    while (nAt + 8 <= bytes.size()) {
        uint64_t nSize = Be32(bytes, nAt);
        if (nSize == 1 && nAt + 16 <= bytes.size())
            nSize = uint64_t(Be32(bytes, nAt + 8)) << 32 | Be32(bytes, nAt + 12);
        if (std::string(bytes.begin() + long(nAt) + 4, bytes.begin() + long(nAt) + 8) == "moov") {
            FILE* pOut = std::fopen(to.c_str(), "wb");
            if (!pOut)
                return false;
            const bool bOk = std::fwrite(bytes.data(), 1, nAt, pOut) == nAt;
            return std::fclose(pOut) == 0 && bOk;
        }
        if (nSize < 8 || nSize > bytes.size() - nAt)
            return false;
        nAt += size_t(nSize);
    }
    return false;
}

// Every decoded frame of every stream, with its time and checksum: two
// outputs that give the same lines show the same pictures and sound.
inline std::string DecodedFrames(const std::string& path)
{
    KavroTest::ProcessResult r = KavroTest::runProcess(
        {"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0", "-f", "framemd5", "-"});
    return r.exitCode == 0 ? r.out : "ffmpeg exit " + std::to_string(r.exitCode);
}

inline bool CopyFile(const std::string& from, const std::string& to)
{
    return QFile::copy(QString::fromStdString(from), QString::fromStdString(to));
}

// Holds conversions at a known point: installed as the engine's block hook, a
// worker that has fed a block (and is at least at the given byte; a whole
// file's source counts frames) waits there
// while the gate is held and its task is still converting. A pause, a close or
// Open lets it go on; nothing depends on how long a source is.
class ConversionGate {
public:
    void Hold(uint64_t nFromByte = 0)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bHolding = true;
        m_nFromByte = nFromByte;
    }
    void Open()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_bHolding = false;
        }
        m_changed.notify_all();
    }
    // Tasks that have been held (so far) at the gate.
    size_t HeldCount()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_held.size();
    }
    bool WasHeld(const ConvertFile* pItem)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_held.count(pItem) != 0;
    }
    void OnBlock(ConvertFile& item)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_bHolding || item.m_nPosition < m_nFromByte)
            return;
        m_held.insert(&item);
        // The state changes without a signal: it is looked at every few
        // milliseconds. The limit only keeps a broken test from hanging.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (m_bHolding && item.GetState() == ConvertFile::kConverting &&
               std::chrono::steady_clock::now() < deadline)
            m_changed.wait_for(lock, std::chrono::milliseconds(5));
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_bHolding = false;
    uint64_t m_nFromByte = 0;
    std::set<const ConvertFile*> m_held;
};

// The main window as start-up makes it, with message loop 1 on this thread;
// the current folder and the settings file are in a fresh folder.
class MainFrameFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        KavroTest::appTestApp();
        ASSERT_FALSE(m_dir.path().empty());
        m_strOldDir = QDir::currentPath();
        QDir::setCurrent(QString::fromStdString(m_dir.path()));
        SetConfigFilePath(m_dir.file("config.xml"));
        m_pLoop = TamborixBase::CZBMessageLoop::Create(TamborixBase::ZB_LOOP_QT);
        m_pLoop->SetThreadId(static_cast<unsigned int>(Kavro::Platform::currentThreadId()));
        TamborixBase::CZBMessageLoopManager::Instance()->Register(m_pLoop, TamborixBase::ML_MAIN);
        m_pFrame = CMainFrameEventImp::Create();
        ASSERT_TRUE(m_pFrame);
        m_pManager = m_pFrame->GetManager();
        m_pManager->SetMaxTask(1);
        m_pManager->SetBlockHook([this](ConvertFile& item) { m_gate.OnBlock(item); });
    }
    void TearDown() override
    {
        m_gate.Open();
        if (m_pFrame)
            m_pFrame->Dlg_Close();
        if (m_pManager)
            m_pManager->SetBlockHook(nullptr);
        QCoreApplication::processEvents();
        TamborixBase::CZBMessageLoopManager::Instance()->Register(nullptr, TamborixBase::ML_MAIN);
        m_pLoop.reset();
        m_pFrame.reset();
        QCoreApplication::processEvents();
        QDir::setCurrent(m_strOldDir);
        SetConfigFilePath("");
    }

    // Adds the file as the new-task dialog does; the new task, or null when
    // none was added.
    std::shared_ptr<ConvertFile> Add(const std::string& path, const std::string& outDir,
                                     const char* szFormat)
    {
        NewTaskEntry entry;
        std::memset(&entry, 0, sizeof entry);
        std::string name = path.substr(path.find_last_of('/') + 1);
        std::strncpy(entry.name, name.c_str(), sizeof entry.name - 1);
        std::strncpy(entry.path, path.c_str(), sizeof entry.path - 1);
        size_t before = m_pManager->GetItems().size();
        m_pFrame->AddTask(&entry, outDir.c_str(), szFormat);
        auto items = m_pManager->GetItems();
        return items.size() > before ? items.back() : nullptr;
    }

    // Adds a task that the gate holds once nHold bytes were fed, then pauses
    // it from the task list, as the user does, and waits for its worker to
    // stop. *ppItem is the paused task; use with ASSERT_NO_FATAL_FAILURE. The
    // output goes into outDir (the test's folder when empty).
    void AddPausedAt(const std::string& path, const char* szFormat, uint64_t nHold,
                     std::shared_ptr<ConvertFile>* ppItem, const std::string& outDir = "")
    {
        m_gate.Hold(nHold);
        auto pItem = Add(path, outDir.empty() ? m_dir.path() : outDir, szFormat);
        ASSERT_TRUE(pItem);
        *ppItem = pItem;
        ASSERT_TRUE(KavroTest::runEventsUntil(
            [&] { return m_gate.WasHeld(pItem.get()) || Ended(pItem); }, 240000));
        int nRow = 0;
        m_pFrame->GetTaskList()->SetItemSelected(&nRow, 1, true);
        m_pFrame->OnPause();
        ASSERT_EQ(ConvertFile::kPaused, pItem->GetState())
            << "the conversion ended before it could be paused: " << pItem->m_strReason;
        ASSERT_TRUE(KavroTest::runEventsUntil(
            [&] { return !pItem->m_bWorkerActive && pItem->m_nShownState == ConvertFile::kPaused; }));
    }

    static bool Ended(const std::shared_ptr<ConvertFile>& pItem)
    {
        int nState = pItem->m_nShownState;
        return !pItem->m_bWorkerActive &&
               (nState == ConvertFile::kFinished || nState == ConvertFile::kFailed);
    }

    // Converts the file into a folder "out" of the test's in every format
    // at once and waits for every task to end; *pItems: the tasks, in the
    // formats' order. Use with ASSERT_NO_FATAL_FAILURE.
    void ConvertInEveryFormat(const std::string& src, const std::vector<const char*>& formats,
                              std::vector<std::shared_ptr<ConvertFile>>* pItems)
    {
        const std::string out = m_dir.file("out");
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(out)));
        m_pManager->SetMaxTask(static_cast<int>(formats.size()));
        for (const char* szFormat : formats) {
            pItems->push_back(Add(src, out, szFormat));
            ASSERT_TRUE(pItems->back()) << szFormat;
        }
        ASSERT_TRUE(WaitEnded(*pItems));
    }

    // A task for each case (its source into its format, in the test folder),
    // then the GUI thread runs until every one has ended.
    template <class Cases>
    void ConvertEach(const Cases& cases, std::vector<std::shared_ptr<ConvertFile>>* pItems)
    {
        for (const auto& c : cases) {
            pItems->push_back(Add(c.source, m_dir.path(), c.format));
            ASSERT_TRUE(pItems->back()) << c.format;
        }
        ASSERT_TRUE(WaitEnded(*pItems));
    }

    // Runs the GUI thread until every task shows an end state.
    bool WaitEnded(const std::vector<std::shared_ptr<ConvertFile>>& items, int nLimitMs = 240000)
    {
        return KavroTest::runEventsUntil(
            [&] { return std::all_of(items.begin(), items.end(), Ended); }, nLimitMs);
    }

    ConversionGate m_gate;
    KavroTest::TempDir m_dir{"app_conv"};
    QString m_strOldDir;
    std::shared_ptr<TamborixBase::CZBMessageLoop> m_pLoop;
    std::shared_ptr<CMainFrameEventImp> m_pFrame;
    ConvertManager* m_pManager = nullptr;
};

} // namespace ConvertTest
