// The engine's bookkeeping without conversions: which output paths are taken,
// which task the scheduler picks next, the single-instance lock and socket.
#include <gtest/gtest.h>

#include <QString>

#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <memory>
#include <string>
#include <vector>

#include "app/ConvertManager.h"
#include "app/SingleInstance.h"
#include "common/TempDir.h"
#include "convertor/IStreamToStream.h"
#include "convertor/PaddedSets.h"
#include "convertor/StreamConvertorInit.h"

namespace {

std::shared_ptr<ConvertFile> Item(const char* szSource, const char* szOutput)
{
    return std::make_shared<ConvertFile>(szSource, "name", szOutput, "mp4");
}

} // namespace

TEST(ConvertManager, CheckFileTellsTakenOutputsApart)
{
    ConvertManager manager;
    auto a = Item("/in/a.ts", "/out/a.mp4");
    manager.AddFile(a);
    struct Case {
        const char* source;
        const char* output;
        int expected;
    } cases[] = {
        {"/in/a.ts", "/out/b.mp4", 0}, // output free
        {"/in/a.ts", "/out/a.mp4", 1}, // same task
        {"/in/b.ts", "/out/a.mp4", 2}, // output taken by another source
        {"/in/A.ts", "/out/a.mp4", 2}, // names compare exactly
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, manager.CheckFile(c.source, c.output)) << c.source << " " << c.output;

    EXPECT_TRUE(manager.RemoveFile(a.get()));
    EXPECT_EQ(0, manager.CheckFile("/in/a.ts", "/out/a.mp4"));
    EXPECT_TRUE(manager.GetItems().empty());
}

TEST(ConvertManager, OutputIsFreeOnlyWhenNoTaskAndNoFileHasItsBytes)
{
    KavroTest::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    // Names that are not valid UTF-8 are names all the same.
    const std::string existing = dir.path() + "/v\xff\xfe.mp4";
    const std::string other = dir.path() + "/v\xfe\xff.mp4";
    const std::string dangling = dir.path() + "/link.mp4";
    const std::string taken = dir.path() + "/t\xe9.mp4";
    FILE* f = std::fopen(existing.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::fclose(f);
    ASSERT_EQ(0, ::symlink((dir.path() + "/nowhere").c_str(), dangling.c_str()));
    ConvertManager manager;
    manager.AddFile(Item("/in/t.ts", taken.c_str()));
    struct Case {
        std::string path;
        bool free;
    } cases[] = {
        {existing, false},
        {other, true},
        {dangling, false},
        {taken, false},
        {dir.path() + "/t\xe8.mp4", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.free, manager.IsOutputFree(c.path)) << c.path;
    manager.RemoveAll();
}

TEST(ConvertManager, WaitingTaskIsPickedOnceAndOnlyWhileRunning)
{
    ConvertManager manager;
    auto first = Item("/in/1.ts", "/out/1.mp4");
    auto second = Item("/in/2.ts", "/out/2.mp4");
    manager.AddFile(first);
    manager.AddFile(second);
    EXPECT_FALSE(manager.FindWaitingFile()); // not started

    manager.SetMaxTask(0); // the scheduler starts nothing while it runs here
    manager.Start();
    first->SetState(ConvertFile::kPaused);
    EXPECT_EQ(second, manager.FindWaitingFile());
    // Marked as having a worker: not handed out again, even when waiting.
    EXPECT_FALSE(manager.FindWaitingFile());
    first->SetState(ConvertFile::kWaiting);
    EXPECT_EQ(first, manager.FindWaitingFile());
    manager.StopAndJoin();
    EXPECT_FALSE(manager.IsRunning());
    second->m_bWorkerActive = false;
    EXPECT_FALSE(manager.FindWaitingFile());
}

TEST(ConvertManager, DeletingAWaitingTaskKeepsAClaimedWorkerOff)
{
    ConvertManager manager;
    auto item = Item("/in/1.ts", "/out/1.mp4");
    manager.AddFile(item);
    item->SetState(ConvertFile::kConverting);
    EXPECT_FALSE(manager.RemoveFile(item.get())); // converting: kept
    EXPECT_EQ(1u, manager.GetItems().size());
    item->SetState(ConvertFile::kWaiting);
    EXPECT_TRUE(manager.RemoveFile(item.get()));
    // A worker that was about to claim it finds it paused.
    EXPECT_FALSE(item->ChangeState(ConvertFile::kWaiting, ConvertFile::kConverting));
}

// An ended task retired from a long batch's list: the engine lets it go
// and keeps only its output name taken (its source is in no task any more);
// a task that has not ended is never retired.
TEST(ConvertManager, RetiredTaskLeavesTheListAndKeepsItsNames)
{
    ConvertManager manager;
    struct Case {
        int state;
        bool retired;
    } cases[] = {
        {ConvertFile::kFinished, true}, {ConvertFile::kFailed, true},
        {ConvertFile::kWaiting, false}, {ConvertFile::kPaused, false},
        {ConvertFile::kConverting, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string source = "/in/" + std::to_string(++n) + ".ts";
        const std::string output = "/out/" + std::to_string(n) + ".mp4";
        auto item = Item(source.c_str(), output.c_str());
        item->m_strRequestedOutput = output;
        manager.AddFile(item);
        item->SetState(c.state);
        SCOPED_TRACE(c.state);
        EXPECT_EQ(c.retired, manager.Retire(item.get()));
        EXPECT_EQ(!c.retired, manager.FindItem(item.get()) != nullptr);
        // Nothing in the engine holds a retired task any more.
        EXPECT_EQ(c.retired ? 1 : 2, item.use_count());
        EXPECT_FALSE(manager.IsOutputFree(output));
        EXPECT_EQ(c.retired ? 2 : 1, manager.CheckFile(source, output));
        EXPECT_EQ(!c.retired, manager.HasTask(source, output));
        EXPECT_FALSE(manager.HasTask(source, output + ".other"));
        EXPECT_FALSE(manager.Retire(item.get())); // once
    }
    EXPECT_EQ(3u, manager.GetItems().size());
    // A name taken by a retired task is not given again.
    auto next = Item("/in/9.ts", "/out/1.mp4");
    next->m_strRequestedOutput = "/out/1.mp4";
    ASSERT_TRUE(manager.TakeNextOutputName(*next));
    EXPECT_STREQ("/out/1(1).mp4", next->m_szOutputPath);
    manager.RemoveAll();
    EXPECT_TRUE(manager.IsOutputFree("/out/1.mp4"));
}

// A batch of any length: each task is added, claimed, ended and retired in
// turn, and looking for the next waiting task passes no ended one, so that
// the scheduler's cost per task does not grow with the tasks done.
TEST(ConvertManager, LookForTheNextTaskPassesNoRetiredOne)
{
    ConvertManager manager;
    manager.SetMaxTask(0); // the scheduler starts nothing: the test claims
    manager.Start();
    const int nTasks = 3000;
    std::vector<std::shared_ptr<ConvertFile>> running;
    const uint64_t nBefore = manager.TasksLookedAt();
    for (int i = 0; i < nTasks; ++i) {
        const std::string name = std::to_string(i);
        manager.AddFile(Item(("/in/" + name + ".ts").c_str(), ("/out/" + name + ".mp4").c_str()));
        auto claimed = manager.FindWaitingFile();
        ASSERT_NE(nullptr, claimed) << i;
        claimed->SetState(ConvertFile::kConverting);
        running.push_back(claimed);
        // Four run at a time; the oldest ends.
        if (running.size() == 4) {
            running.front()->SetState(i % 7 ? ConvertFile::kFinished : ConvertFile::kFailed);
            EXPECT_TRUE(manager.Retire(running.front().get()));
            running.erase(running.begin());
        }
    }
    // Each look passes the running tasks and finds the new one.
    EXPECT_LE(manager.TasksLookedAt() - nBefore, uint64_t(nTasks) * 5);
    EXPECT_EQ(running.size(), manager.GetItems().size());
    // A retired task's output stays taken.
    EXPECT_FALSE(manager.IsOutputFree("/out/0.mp4"));
    manager.StopAndJoin();
    for (auto& item : running)
        item->m_bWorkerActive = false;
    manager.RemoveAll();
}

TEST(ConvertFile, FormatChoosesThePathAndFieldsAreCut)
{
    struct Case {
        const char* format;
        bool stream;
    } cases[] = {{"ps", true},   {"ts", true},   {"jqv", true}, {"mp4", false},
                 {"avi", false}, {"flv", false}, {"asf", false}};
    Kavro::StreamConvertor::StreamConvertorInit();
    for (const Case& c : cases) {
        ConvertFile item("/in/a.ts", "a.ts", "/out/a", c.format);
        EXPECT_EQ(c.stream, item.IsStreamFormat()) << c.format;
        // A waiting task holds no converter (and so none of the convertor's
        // handles); its start makes the one its format writes with.
        EXPECT_FALSE(item.HoldsComponents()) << c.format;
        EXPECT_TRUE(item.MakeComponents()) << c.format;
        EXPECT_EQ(c.stream, bool(item.m_pStreamToStream)) << c.format;
        EXPECT_EQ(!c.stream, bool(item.m_pStreamToFile)) << c.format;
        EXPECT_EQ(ConvertFile::kWaiting, item.GetState());
        EXPECT_EQ(0u, item.m_nPosition);
    }
    std::string longName(2000, 'n');
    ConvertFile item(longName.c_str(), longName.c_str(), longName.c_str(), "mp4mp4mp4mp4");
    EXPECT_EQ(ConvertFile::kSourcePathSize - 1, strlen(item.m_szSourcePath));
    EXPECT_EQ(ConvertFile::kSourceNameSize - 1, strlen(item.m_szSourceName));
    EXPECT_EQ(ConvertFile::kOutputPathSize - 1, strlen(item.m_szOutputPath));
    EXPECT_EQ(ConvertFile::kFormatSize - 1, strlen(item.m_szFormat));
}

TEST(SingleInstance, SecondHolderIsRefusedUntilTheFirstGoes)
{
    KavroTest::TempDir dir("app_lock");
    ASSERT_FALSE(dir.path().empty());
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    std::string path = SingleInstanceLockPath("Probe");
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(dir.path() + "/Probe-" + std::to_string(getuid()) + ".lock", path);

    EXPECT_EQ(1, AcquireSingleInstance(path));
    // A second open of the file is a second holder, as another process would be.
    EXPECT_EQ(0, AcquireSingleInstance(path));
    EXPECT_EQ(-1, AcquireSingleInstance(dir.file("no/such/folder.lock")));
}

TEST(SingleInstance, LaterStartReachesTheListenerOnlyThroughAnOwnSocket)
{
    KavroTest::TempDir dir("app_sock");
    ASSERT_FALSE(dir.path().empty());
    std::string path = dir.file("Probe.sock");

    // Nothing listens yet, and a plain file at the path is no instance.
    EXPECT_FALSE(AskRunningInstanceToShow(path));
    { std::ofstream(dir.file("plain.sock")) << "x"; }
    EXPECT_FALSE(AskRunningInstanceToShow(dir.file("plain.sock")));
    EXPECT_EQ(-1, ListenForLaterStarts(dir.file(std::string(200, 'n'))));

    int fd = ListenForLaterStarts(path);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(AcceptLaterStart(fd)); // nobody asked
    EXPECT_TRUE(AskRunningInstanceToShow(path));
    EXPECT_TRUE(AcceptLaterStart(fd));
    EXPECT_FALSE(AcceptLaterStart(fd));
    // A run that ended without removing its socket leaves no obstacle.
    ::close(fd);
    int again = ListenForLaterStarts(path);
    EXPECT_GE(again, 0);
    EXPECT_TRUE(AskRunningInstanceToShow(path));
    EXPECT_TRUE(AcceptLaterStart(again));
    ::close(again);
}

// What one block of a stream format expands to goes to the task's output
// while the block is converted, counted as written, once it grows past the
// component's bound; without an output the component keeps it for the
// packets fetched after the block.
TEST(ConvertFile, HandOnWritesAnExpandingBlockWhileItIsConverted)
{
    Kavro::StreamConvertor::StreamConvertorInit();
    // 1,500 pictures with 4 KB sets in front of each: some 7 MB of TS.
    PaddedSets::Bytes block = PaddedSets::Avi(1500, 2000);
    for (bool bOutput : {true, false}) {
        SCOPED_TRACE(bOutput ? "with an output" : "without one");
        KavroTest::TempDir dir("handon");
        const std::string out = dir.file("a.ts");
        ConvertFile item("/in/a.avi", "a.avi", out.c_str(), "ts");
        ASSERT_TRUE(item.MakeComponents());
        FILE* pOut = std::fopen(out.c_str(), "wb");
        ASSERT_NE(nullptr, pOut);
        {
            ConvertFile::HandOn handOn(item, bOutput ? pOut : nullptr);
            ASSERT_TRUE(item.m_pStreamToStream->input(block.data(), int32_t(block.size())));
        }
        const uint64_t nDuring = item.m_files.Written();
        ASSERT_EQ(0, std::fflush(pOut));
        EXPECT_EQ(long(nDuring), std::ftell(pOut));
        if (bOutput)
            EXPECT_GE(nDuring, 4u << 20);
        else
            EXPECT_EQ(0u, nDuring);
        ASSERT_TRUE(item.WritePackets(pOut));
        EXPECT_GT(item.m_files.Written(), 6000000u);
        EXPECT_EQ(long(item.m_files.Written()), std::ftell(pOut));
        std::fclose(pOut);
    }
}
