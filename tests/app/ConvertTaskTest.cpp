// Whole conversions through the main window: tasks added as the new-task
// dialog adds them, converted by the scheduler and its workers, shown through
// the updates posted to message loop 1, and every output read back.
#include <gtest/gtest.h>

#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ConvertTestSupport.h"

using namespace ConvertTest;

namespace {

const char* const kFormats[] = {"flv", "avi", "asf", "jqv", "ps", "ts", "mp4"};

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    return bool(out);
}

int CountInState(const std::vector<std::shared_ptr<ConvertFile>>& items, int nState)
{
    return int(
        std::count_if(items.begin(), items.end(), [&](const std::shared_ptr<ConvertFile>& p) {
            return p->GetState() == nState;
        }));
}

} // namespace

// --- every source kind to every format -------------------------------------

struct SourceCase {
    const char* name;
    std::string (*make)();
};

class EveryFormat : public MainFrameFixture, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(EveryFormat, ConvertsWithEveryFrameAndShowsTheStates)
{
    std::string src = GetParam().make();
    ASSERT_FALSE(src.empty());
    int nSourceFrames = ProbeVideoFrames(src);
    ASSERT_GT(nSourceFrames, 0);
    std::string out = m_dir.file("out");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(out)));

    KavroTest::TraceCapture trace(1);
    m_pManager->SetMaxTask(7);
    std::vector<std::shared_ptr<ConvertFile>> items;
    for (const char* szFormat : kFormats) {
        auto pItem = Add(src, out, szFormat);
        ASSERT_TRUE(pItem) << szFormat;
        EXPECT_EQ(ConvertFile::kWaiting, pItem->m_nShownState);
        items.push_back(pItem);
    }
    ASSERT_TRUE(WaitEnded(items));

    for (const auto& pItem : items) {
        std::string format = pItem->m_szFormat;
        SCOPED_TRACE(format);
        EXPECT_EQ(ConvertFile::kFinished, pItem->GetState());
        EXPECT_EQ(ConvertFile::kFinished, pItem->m_nShownState);
        EXPECT_EQ(100, pItem->m_nShownPercent);
        std::string base = QFileInfo(QString::fromStdString(src)).completeBaseName().toStdString();
        EXPECT_EQ(out + "/" + base + "." + format, pItem->m_szOutputPath);
        EXPECT_EQ(nSourceFrames, OutputVideoFrames(pItem->m_szOutputPath, format));
    }
    EXPECT_EQ(7, m_pFrame->GetCompleteCount());
    // Each task showed converting, then its end state.
    int nStatePosts = 0;
    for (const std::string& line : trace.lines())
        if (line.find("PostMessage") != std::string::npos &&
            line.find("ChangeUIState1") != std::string::npos)
            ++nStatePosts;
    EXPECT_EQ(14, nStatePosts);
}

INSTANTIATE_TEST_SUITE_P(Sources, EveryFormat,
                         ::testing::Values(SourceCase{"ts", &SourceTs}, SourceCase{"ps", &SourcePs},
                                           SourceCase{"flv", &SourceFlv}),
                         [](const ::testing::TestParamInfo<SourceCase>& i) {
                             return std::string(i.param.name);
                         });

// --- the task limit --------------------------------------------------------

class TaskLimit : public MainFrameFixture, public ::testing::WithParamInterface<int> {};

TEST_P(TaskLimit, RunsAtMostTheLimitInRowOrder)
{
    const int nLimit = GetParam();
    std::string src = SourceLargeTs();
    ASSERT_FALSE(src.empty());
    // Every conversion is held after its first block until the test has seen
    // the limit reached.
    m_gate.Hold();
    std::vector<std::shared_ptr<ConvertFile>> items;
    for (const char* name : {"one.ts", "two.ts", "three.ts"}) {
        std::string copy = m_dir.file(name);
        ASSERT_TRUE(CopyFile(src, copy));
        items.push_back(Add(copy, m_dir.path(), "mp4"));
        ASSERT_TRUE(items.back());
    }
    m_pManager->SetMaxTask(nLimit);

    bool bOrderKept = true;
    auto check = [&] {
        EXPECT_LE(m_pManager->GetRunningCount(), nLimit);
        EXPECT_LE(CountInState(items, ConvertFile::kConverting), nLimit);
        // A task has started only when every task above it has ended.
        for (size_t k = 1; k < items.size() && nLimit == 1; ++k)
            if (items[k]->GetState() != ConvertFile::kWaiting)
                for (size_t j = 0; j < k; ++j)
                    if (items[j]->GetState() != ConvertFile::kFinished)
                        bOrderKept = false;
    };
    ASSERT_TRUE(KavroTest::runEventsUntil(
        [&] {
            check();
            return m_gate.HeldCount() == size_t(nLimit);
        },
        240000));
    EXPECT_EQ(nLimit, CountInState(items, ConvertFile::kConverting));
    // The held ones are the first rows.
    for (int k = 0; k < nLimit; ++k)
        EXPECT_TRUE(m_gate.WasHeld(items[k].get())) << k;
    EXPECT_EQ(3 - nLimit, CountInState(items, ConvertFile::kWaiting));
    m_gate.Open();
    ASSERT_TRUE(KavroTest::runEventsUntil(
        [&] {
            check();
            return std::all_of(items.begin(), items.end(), Ended);
        },
        240000));
    EXPECT_TRUE(bOrderKept);
    for (const auto& pItem : items)
        EXPECT_EQ(ConvertFile::kFinished, pItem->GetState()) << pItem->m_szSourcePath;
}

INSTANTIATE_TEST_SUITE_P(Limits, TaskLimit, ::testing::Values(1, 3));

// A worker whose task ends takes the next waiting one itself only within
// the limit: one lowered while two run (the setup dialog) holds for it too.
TEST_F(MainFrameFixture, LoweredLimitKeepsAnEndingWorkerFromTheNextTask)
{
    std::string src = SourceLargeTs();
    ASSERT_FALSE(src.empty());
    m_gate.Hold();
    std::vector<std::shared_ptr<ConvertFile>> items;
    for (const char* name : {"one.ts", "two.ts", "three.ts", "four.ts"}) {
        std::string copy = m_dir.file(name);
        ASSERT_TRUE(CopyFile(src, copy));
        items.push_back(Add(copy, m_dir.path(), "ts"));
        ASSERT_TRUE(items.back());
    }
    m_pManager->SetMaxTask(2);
    ASSERT_TRUE(KavroTest::runEventsUntil([&] { return m_gate.HeldCount() == 2; }, 240000));
    m_pManager->SetMaxTask(1);
    // The first task's worker is let go (paused) while the second stays held:
    // counted with it, that worker is over the limit and ends.
    ASSERT_TRUE(items[0]->ChangeState(ConvertFile::kConverting, ConvertFile::kPaused));
    ASSERT_TRUE(KavroTest::runEventsUntil(
        [&] { return m_pManager->GetRunningCount() == 1 && !items[0]->m_bWorkerActive; }, 60000))
        << m_pManager->GetRunningCount() << " running";
    EXPECT_EQ(ConvertFile::kConverting, items[1]->GetState());
    EXPECT_EQ(ConvertFile::kWaiting, items[2]->GetState());
    EXPECT_EQ(ConvertFile::kWaiting, items[3]->GetState());
    m_gate.Open();
    ASSERT_TRUE(KavroTest::runEventsUntil(
        [&] {
            EXPECT_LE(CountInState(items, ConvertFile::kConverting), 1);
            return std::all_of(items.begin() + 1, items.end(), Ended);
        },
        240000));
    for (size_t k = 1; k < items.size(); ++k)
        EXPECT_EQ(ConvertFile::kFinished, items[k]->GetState()) << k;
}

// --- output names and failures ---------------------------------------------

TEST_F(MainFrameFixture, OutputNamesNeverTakeAnExistingFileOrTheSource)
{
    std::string src = SourceTs();
    ASSERT_FALSE(src.empty());
    std::string out = m_dir.file("out");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(out)));
    m_pManager->SetMaxTask(3);

    // The same source twice: one task.
    std::vector<std::shared_ptr<ConvertFile>> items;
    items.push_back(Add(src, out, "ts"));
    ASSERT_TRUE(items.back());
    EXPECT_FALSE(Add(src, out, "ts"));

    // Three sources named alike from three folders.
    for (const char* folder : {"x", "y", "z"}) {
        std::string dir = m_dir.file(folder);
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir)));
        ASSERT_TRUE(CopyFile(src, dir + "/a.ts"));
        items.push_back(Add(dir + "/a.ts", out, "mp4"));
        ASSERT_TRUE(items.back());
    }
    EXPECT_EQ(out + "/a.mp4", items[1]->m_szOutputPath);
    EXPECT_EQ(out + "/a(1).mp4", items[2]->m_szOutputPath);
    EXPECT_EQ(out + "/a(2).mp4", items[3]->m_szOutputPath);

    // An unrelated file already there keeps its bytes.
    ASSERT_TRUE(WriteText(out + "/b.avi", "not ours"));
    ASSERT_TRUE(CopyFile(src, m_dir.file("b.ts")));
    items.push_back(Add(m_dir.file("b.ts"), out, "avi"));
    ASSERT_TRUE(items.back());
    EXPECT_EQ(out + "/b(1).avi", items.back()->m_szOutputPath);

    // A source in the output folder whose name is the output's: never its own output.
    std::string self = out + "/c.mp4";
    ASSERT_TRUE(CopyFile(src, self));
    items.push_back(Add(self, out, "mp4"));
    ASSERT_TRUE(items.back());
    EXPECT_EQ(out + "/c(1).mp4", items.back()->m_szOutputPath);

    ASSERT_TRUE(WaitEnded(items));
    for (const auto& pItem : items) {
        EXPECT_EQ(ConvertFile::kFinished, pItem->GetState()) << pItem->m_szOutputPath;
        EXPECT_GT(ProbeVideoFrames(pItem->m_szOutputPath), 0) << pItem->m_szOutputPath;
    }
    EXPECT_EQ("not ours", ReadText(out + "/b.avi"));
    EXPECT_EQ(KavroTest::readFile(src), KavroTest::readFile(self));

    // Deleting frees the task's name: the same task is accepted again.
    EXPECT_TRUE(m_pManager->RemoveFile(items[0].get()));
    EXPECT_TRUE(Add(src, out, "ts"));
}

TEST_F(MainFrameFixture, NameThatIsNotValidTextTakesANumberedOutputBesideAnExistingFile)
{
    std::string src = SourceTs();
    ASSERT_FALSE(src.empty());
    std::string out = m_dir.file("out");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(out)));
    // Byte names, copied without a round trip through text.
    const std::string source = m_dir.file("v\xff.ts");
    std::filesystem::copy_file(src, source);
    ASSERT_TRUE(WriteText(out + "/v\xff.mp4", "not ours"));
    auto pItem = Add(source, out, "mp4");
    ASSERT_TRUE(pItem);
    EXPECT_EQ(out + "/v\xff(1).mp4", std::string(pItem->m_szOutputPath));
    ASSERT_TRUE(WaitEnded({pItem}));
    EXPECT_EQ(ConvertFile::kFinished, pItem->GetState()) << pItem->m_strShownReason;
    EXPECT_EQ("not ours", ReadText(out + "/v\xff.mp4"));
}

TEST_F(MainFrameFixture, EmptyOrUnreadableSourceEndsFailedWithItsReasonAndNoOutput)
{
    std::string empty = m_dir.file("empty.ts");
    ASSERT_TRUE(WriteText(empty, ""));
    std::string garbage = m_dir.file("noise.ts");
    ASSERT_TRUE(WriteText(garbage, std::string(300000, '\x5a')));
    m_pManager->SetMaxTask(3);
    struct Case {
        std::string source;
        const char* format;
        std::set<std::string> reasons; // any of these
    };
    const std::vector<Case> cases = {
        {empty, "mp4", {ConvertManager::kReasonSourceEmpty}},
        {empty, "ts", {ConvertManager::kReasonSourceEmpty}},
        {garbage, "ps", {ConvertManager::kReasonNoFrame, ConvertManager::kReasonUnsupportedSource}},
        {garbage, "avi", {ConvertManager::kReasonNoFrame, ConvertManager::kReasonUnsupportedSource}},
        {m_dir.file("missing.ts"), "asf", {ConvertManager::kReasonSourceUnreadable}},
    };
    std::vector<std::shared_ptr<ConvertFile>> items;
    ASSERT_NO_FATAL_FAILURE(ConvertEach(cases, &items));
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& pItem = items[i];
        SCOPED_TRACE(pItem->m_szOutputPath);
        EXPECT_EQ(ConvertFile::kFailed, pItem->GetState());
        EXPECT_LT(pItem->m_nShownPercent, 100);
        // The row shows why, and the failed task leaves no file behind.
        EXPECT_EQ(1u, cases[i].reasons.count(pItem->m_strShownReason)) << pItem->m_strShownReason;
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(pItem->m_szOutputPath)));
    }
    EXPECT_EQ(0, m_pFrame->GetCompleteCount());
    // The status line names the last failed file and its reason.
    std::wstring note = m_pFrame->GetLastNote();
    EXPECT_NE(std::wstring::npos, note.find(L".ts: ")) << QString::fromStdWString(note).toStdString();
}

// A failed task removes the output it created, but not a file that took its
// name meanwhile (the user's own, moved there while the task ran).
TEST_F(MainFrameFixture, FailedTaskLeavesAFileThatReplacedItsOutput)
{
    std::string garbage = m_dir.file("noise.ts");
    ASSERT_TRUE(WriteText(garbage, std::string(300000, '\x5a')));
    std::string outDir = m_dir.file("out");
    ASSERT_TRUE(std::filesystem::create_directory(outDir));
    for (const char* format : {"ps", "ts"}) {
        SCOPED_TRACE(format);
        std::string user = m_dir.file(std::string("user_") + format + ".bin");
        ASSERT_TRUE(WriteText(user, "the user's"));
        std::atomic<bool> bMoved{false};
        m_pManager->SetBlockHook([&](ConvertFile& item) {
            if (!bMoved.exchange(true))
                std::rename(user.c_str(), item.m_szOutputPath);
        });
        auto pItem = Add(garbage, outDir, format);
        ASSERT_TRUE(pItem);
        ASSERT_TRUE(WaitEnded({pItem}));
        m_pManager->SetBlockHook(nullptr);
        EXPECT_EQ(ConvertFile::kFailed, pItem->GetState());
        ASSERT_TRUE(bMoved.load()) << "the task ended before its first block was done";
        EXPECT_EQ("the user's", ReadText(pItem->m_szOutputPath));
    }
}

// --- pause, start again, close ---------------------------------------------

class PauseResume : public MainFrameFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(PauseResume, ContinuesFromTheSavedByte)
{
    const std::string format = GetParam();
    std::string src = SourceLargeTs();
    ASSERT_FALSE(src.empty());
    uint64_t nSize = uint64_t(QFileInfo(QString::fromStdString(src)).size());
    // The worker is held once it has fed 40 % of the source.
    std::shared_ptr<ConvertFile> pItem;
    ASSERT_NO_FATAL_FAILURE(AddPausedAt(src, format.c_str(), nSize * 4 / 10, &pItem));
    uint64_t nSaved = pItem->m_nPosition;
    EXPECT_GT(nSaved, 0u);
    EXPECT_LT(nSaved, nSize);
    EXPECT_EQ(0u, nSaved % ConvertManager::kBlockSize);

    m_gate.Open();
    m_pFrame->OnStart();
    ASSERT_NE(ConvertFile::kPaused, pItem->GetState());
    ASSERT_TRUE(WaitEnded({pItem}));
    EXPECT_EQ(ConvertFile::kFinished, pItem->GetState());
    EXPECT_EQ(nSize, pItem->m_nPosition);
    // A restart from byte 0 would repeat frames; a gap would lose some.
    EXPECT_EQ(ProbeVideoFrames(src), ProbeVideoFrames(pItem->m_szOutputPath));
}

INSTANTIATE_TEST_SUITE_P(Paths, PauseResume, ::testing::Values("ts", "mp4"));

// Delete on a paused task finishes its output as far as the source was fed,
// on the last whole frame: it decodes without an error.
class PausedDelete : public MainFrameFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(PausedDelete, LeavesAnOutputThatDecodesToItsLastFrame)
{
    std::string src = SourceLargeTs();
    ASSERT_FALSE(src.empty());
    std::shared_ptr<ConvertFile> pItem;
    ASSERT_NO_FATAL_FAILURE(AddPausedAt(src, GetParam(), 10 * ConvertManager::kBlockSize, &pItem));
    std::string output = pItem->m_szOutputPath;
    EXPECT_TRUE(m_pManager->RemoveFile(pItem.get()));
    const Decoded decoded = DecodeWholeFile(output);
    EXPECT_GT(decoded.nVideoFrames, 0);
    EXPECT_EQ("", decoded.errors);
}

INSTANTIATE_TEST_SUITE_P(Formats, PausedDelete, ::testing::Values("mp4", "avi", "flv", "asf"));

// A paused stream task writes only into the file it made: when that file was
// moved away and the name now holds something else (or nothing), neither the
// close nor a start again writes there, nor into the moved file, and the task
// ends failed with its reason.
enum class NameHolds { OwnFile, OtherFile, LinkToOtherFile, Nothing };
enum class Then { Close, Resume };

struct ReplacedCase {
    const char* name;
    NameHolds holds;
    Then then;
};

class PausedOutputName : public MainFrameFixture,
                         public ::testing::WithParamInterface<ReplacedCase> {};

TEST_P(PausedOutputName, IsWrittenOnlyWhileItHoldsTheTasksOwnFile)
{
    const ReplacedCase& c = GetParam();
    std::string src = SourceLargeTs();
    ASSERT_FALSE(src.empty());
    std::shared_ptr<ConvertFile> pItem;
    ASSERT_NO_FATAL_FAILURE(AddPausedAt(src, "ts", 10 * ConvertManager::kBlockSize, &pItem));

    const std::string output = pItem->m_szOutputPath;
    const std::string moved = m_dir.file("moved.ts");
    const std::string other = m_dir.file("other.bin");
    const std::string strOther = "someone else's file"; // 19 bytes, not the task's
    // A megabyte in, the TS writer may still hold every frame (it waits for
    // each stream before its first table): the file can be empty yet.
    const std::vector<uint8_t> ownBytes = KavroTest::readFile(output);
    if (c.holds != NameHolds::OwnFile) {
        ASSERT_EQ(0, std::rename(output.c_str(), moved.c_str()));
        if (c.holds == NameHolds::OtherFile) {
            ASSERT_TRUE(WriteText(output, strOther));
        }
        if (c.holds == NameHolds::LinkToOtherFile) {
            ASSERT_TRUE(WriteText(other, strOther));
            ASSERT_EQ(0, ::symlink(other.c_str(), output.c_str()));
        }
    }

    if (c.then == Then::Close) {
        EXPECT_EQ(0, m_pFrame->Dlg_Close());
    } else {
        m_gate.Open();
        m_pFrame->OnStart();
        ASSERT_TRUE(WaitEnded({pItem}));
    }

    struct stat st;
    if (c.holds == NameHolds::OwnFile) {
        // The control: the close appends what the writer held to the task's
        // own file (a start again is PauseResume's).
        EXPECT_EQ(ConvertFile::kPaused, pItem->GetState());
        ASSERT_EQ(0, ::stat(output.c_str(), &st));
        EXPECT_GT(uint64_t(st.st_size), ownBytes.size());
        return;
    }
    const std::string strReason = ConvertManager::kReasonOutputReplaced;
    EXPECT_EQ(ConvertFile::kFailed, pItem->GetState());
    EXPECT_EQ(strReason, pItem->m_strReason);
    if (c.then == Then::Resume) {
        EXPECT_EQ(ConvertFile::kFailed, pItem->m_nShownState);
        EXPECT_EQ(strReason, pItem->m_strShownReason);
    }
    // The task's moved file is as the pause left it; the name holds what the
    // user put there, byte for byte.
    EXPECT_TRUE(ownBytes == KavroTest::readFile(moved));
    switch (c.holds) {
    case NameHolds::OtherFile:
        ASSERT_EQ(0, ::lstat(output.c_str(), &st));
        EXPECT_EQ(strOther.size(), uint64_t(st.st_size))
            << uint64_t(st.st_size) - strOther.size() << " bytes were appended";
        EXPECT_TRUE(ReadText(output) == strOther);
        break;
    case NameHolds::LinkToOtherFile:
        ASSERT_EQ(0, ::lstat(output.c_str(), &st));
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        ASSERT_EQ(0, ::stat(other.c_str(), &st));
        EXPECT_EQ(strOther.size(), uint64_t(st.st_size))
            << uint64_t(st.st_size) - strOther.size() << " bytes were appended";
        EXPECT_TRUE(ReadText(other) == strOther);
        break;
    default:
        EXPECT_NE(0, ::lstat(output.c_str(), &st))
            << "a file of " << uint64_t(st.st_size) << " bytes was made under the name";
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stream, PausedOutputName,
    ::testing::Values(ReplacedCase{"OwnFileClose", NameHolds::OwnFile, Then::Close},
                      ReplacedCase{"OtherFileClose", NameHolds::OtherFile, Then::Close},
                      ReplacedCase{"OtherFileResume", NameHolds::OtherFile, Then::Resume},
                      ReplacedCase{"LinkClose", NameHolds::LinkToOtherFile, Then::Close},
                      ReplacedCase{"LinkResume", NameHolds::LinkToOtherFile, Then::Resume},
                      ReplacedCase{"RemovedClose", NameHolds::Nothing, Then::Close},
                      ReplacedCase{"RemovedResume", NameHolds::Nothing, Then::Resume}),
    [](const ::testing::TestParamInfo<ReplacedCase>& i) { return std::string(i.param.name); });

TEST_F(MainFrameFixture, ClosingPausesRunningConversionsAndSavesTheSettings)
{
    std::string src = SourceLargeTs();
    ASSERT_FALSE(src.empty());
    m_pManager->SetMaxTask(2);
    // Both conversions are held, a megabyte in, until the close pauses them:
    // enough for a readable partial output.
    m_gate.Hold(10 * ConvertManager::kBlockSize);
    std::vector<std::shared_ptr<ConvertFile>> items = {Add(src, m_dir.path(), "ts"),
                                                       Add(src, m_dir.path(), "mp4")};
    ASSERT_TRUE(items[0] && items[1]);
    ASSERT_TRUE(KavroTest::runEventsUntil(
        [&] {
            return (m_gate.HeldCount() == 2 &&
                    items[0]->m_nShownState == ConvertFile::kConverting &&
                    items[1]->m_nShownState == ConvertFile::kConverting) ||
                   Ended(items[0]) || Ended(items[1]);
        },
        240000));
    ASSERT_EQ(2, CountInState(items, ConvertFile::kConverting))
        << "a conversion ended before the close";

    EXPECT_EQ(0, m_pFrame->Dlg_Close());
    EXPECT_EQ(0, m_pManager->GetRunningCount());
    for (const auto& pItem : items) {
        EXPECT_EQ(ConvertFile::kPaused, pItem->GetState());
        EXPECT_FALSE(pItem->m_bWorkerActive);
    }
    EXPECT_TRUE(m_pManager->GetItems().empty());
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(m_dir.file("config.xml"))));
    // The partial outputs are readable: the stream one as written, the file
    // one finished by its component when the task was dropped.
    items.clear();
    EXPECT_GT(ProbeVideoFrames(m_dir.file("app_large.ts")), 0);
    EXPECT_GT(ProbeVideoFrames(m_dir.file("app_large.mp4")), 0);
}

// An ended task keeps its row, state and output name; its converter goes with
// the end, while a paused one keeps the converter it resumes with.
TEST_F(MainFrameFixture, EndedTaskLetsItsConverterGoAndAPausedOneKeepsIt)
{
    std::string src = SourceTs();
    ASSERT_FALSE(src.empty());
    std::string empty = m_dir.file("empty.ts");
    ASSERT_TRUE(WriteText(empty, ""));
    std::shared_ptr<ConvertFile> pPaused;
    ASSERT_NO_FATAL_FAILURE(AddPausedAt(src, "ts", 0, &pPaused));
    EXPECT_TRUE(pPaused->HoldsComponents());
    m_gate.Open();

    struct Case {
        std::string source;
        const char* format;
        int state;
    } cases[] = {
        {src, "ps", ConvertFile::kFinished},
        {src, "mp4", ConvertFile::kFinished},
        {empty, "ts", ConvertFile::kFailed},
        {empty, "avi", ConvertFile::kFailed},
    };
    m_pManager->SetMaxTask(4);
    std::vector<std::shared_ptr<ConvertFile>> items;
    ASSERT_NO_FATAL_FAILURE(ConvertEach(cases, &items));
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& pItem = items[i];
        SCOPED_TRACE(pItem->m_szOutputPath);
        EXPECT_EQ(cases[i].state, pItem->GetState()) << pItem->m_strShownReason;
        EXPECT_FALSE(pItem->HoldsComponents());
        EXPECT_GE(m_pFrame->FindTaskRow(pItem.get()), 0);
        EXPECT_NE('\0', pItem->m_szOutputPath[0]);
    }
    EXPECT_TRUE(pPaused->HoldsComponents());
    // The paused one resumes with its converter and lets it go when it ends.
    int nRow = m_pFrame->FindTaskRow(pPaused.get());
    ASSERT_GE(nRow, 0);
    m_pFrame->GetTaskList()->SetItemSelected(&nRow, 1, true);
    m_pFrame->OnStart();
    ASSERT_TRUE(WaitEnded({pPaused}));
    EXPECT_EQ(ConvertFile::kFinished, pPaused->GetState()) << pPaused->m_strShownReason;
    EXPECT_FALSE(pPaused->HoldsComponents());
    EXPECT_EQ(ProbeVideoFrames(src), ProbeVideoFrames(pPaused->m_szOutputPath));
}

// What start-up has to say about the settings stands on the status line.
TEST_F(MainFrameFixture, StartUpNoteShowsOnTheStatusLine)
{
    const std::wstring note = L"The settings file could not be read whole.";
    m_pFrame->ShowNote(note);
    EXPECT_EQ(note, m_pFrame->GetLastNote());
    ASSERT_TRUE(m_pFrame->GetNoteText());
    wchar_t text[200] = {};
    m_pFrame->GetNoteText()->GetStaticText(text, 200);
    EXPECT_EQ(note, std::wstring(text));
}
