// CThread start and stop, the thread manager's table and deadlines, priorities
// and the loading controller.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Infra3/Thread.h"
#include "Infra3/Time.h"
#include "ThreadTestSupport.h"
#include "platform/Platform.h"

using namespace Kavro::Infra;
using ThreadTestSupport::PrintCapture;
using ThreadTestSupport::waitFor;

namespace {

// Runs the given body as its threadProc; by default loops until stopped.
class TestThread : public CThread {
public:
    // The body receives the thread it runs on, so it can poll looping() or call DestroyThread() on
    // that same object.
    typedef std::function<void(TestThread&)> Body;

    explicit TestThread(const char* name, Body body = Body(), int priority = 64, int policy = 0,
                        int stackSize = 0)
        : CThread(name, priority, policy, stackSize), m_body(std::move(body))
    {
    }
    // Waits for the body before any member goes away: threadProc() uses m_body, passes and
    // bodyTid, which belong to this class and are destroyed before ~CThread() runs. The poll is
    // also needed when looping() is already false, because cancelThread() clears the flag without
    // waiting for the body to end.
    ~TestThread() override
    {
        if (looping())
            DestroyThread();
        while (!isThreadOver())
            sleep(1);
    }

    // Atomic because the worker writes it while the test thread reads it. A restart does not reset
    // it.
    std::atomic<int> passes{0};
    std::atomic<int> bodyTid{-1};

protected:
    void threadProc() override
    {
        bodyTid = Kavro::Platform::currentThreadId();
        // A supplied body runs once and decides for itself whether to heed looping(); returning
        // from it ends the thread.
        if (m_body) {
            m_body(*this);
            return;
        }
        while (looping()) {
            ++passes;
            sleep(1);
        }
    }

private:
    Body m_body;
};

// Asks the manager by id and touches no CThread, so it can be called after the object has been
// deleted.
bool hasThread(int id)
{
    return CThreadManager::instance()->hasThread(id);
}

std::string threadName(int id)
{
    Kavro::Infra::flex_string name;
    // The marker keeps an unknown id apart from a listed thread whose name is empty, which is a
    // valid case.
    if (!CThreadManager::instance()->getThreadName(id, name))
        return "<none>";
    return std::string(name.c_str());
}

// Builds the exact row to search for in the printed table, so the widths and spacing must match
// that output character by character. The name is right-aligned to 24 columns, the id to 8 and the
// priority to 3. The newline at the end makes sure nothing follows the state.
std::string tableLine(const char* name, int tid, int priority, const char* state)
{
    char line[128];
    std::snprintf(line, sizeof(line), "%24s   %8d  %3d  %s\n", name, tid, priority, state);
    return line;
}

std::string printedTable()
{
    PrintCapture capture(4);
    return capture.during([] { CThreadManager::instance()->printThreads(); });
}

} // namespace

TEST(ThreadTest, StartsListsAndStops)
{
    TestThread thread("StartStop");
    EXPECT_TRUE(thread.isThreadOver());
    EXPECT_EQ(thread.threadId(), -1);

    ASSERT_TRUE(thread.CreateThread());
    EXPECT_TRUE(thread.looping());
    // A successful CreateThread() does not mean the id is known yet, so both conditions are
    // polled. The body stores bodyTid before its first increment of passes, hence passes > 0 makes
    // the comparison of the two ids valid.
    ASSERT_TRUE(waitFor([&] { return thread.threadId() != -1 && thread.passes > 0; }));
    // Kept in a local because the table is asked for this id again after the thread has stopped.
    const int tid = thread.threadId();
    EXPECT_EQ(tid, thread.bodyTid.load());
    EXPECT_NE(tid, Kavro::Platform::currentThreadId());
    EXPECT_TRUE(hasThread(tid));
    EXPECT_EQ(threadName(tid), "StartStop");

    EXPECT_TRUE(thread.DestroyThread());
    // DestroyThread from another thread returns only after the body ended.
    EXPECT_TRUE(thread.isThreadOver());
    EXPECT_FALSE(thread.looping());
    EXPECT_FALSE(hasThread(tid));
    const int passes = thread.passes;
    // Five times the pause in the default loop, so a body that was still running would raise the
    // count.
    CThread::sleep(5);
    EXPECT_EQ(thread.passes.load(), passes);
}

TEST(ThreadTest, SecondStartWhileRunningFails)
{
    TestThread thread("Twice");
    ASSERT_TRUE(thread.CreateThread());
    PrintCapture capture(3);
    // The refused start must leave the running thread untouched: the DestroyThread() below still
    // has to succeed.
    EXPECT_FALSE(thread.CreateThread());
    EXPECT_NE(capture.text().find("CThread::CreateThread() thread 'Twice' is still running!"),
              std::string::npos)
        << capture.text();
    EXPECT_TRUE(thread.DestroyThread());
}

TEST(ThreadTest, DestroyStatesAndRestart)
{
    TestThread thread("Restart");
    PrintCapture capture(3);

    // A thread that was never started is refused with "has exited!", while one already stopped by
    // DestroyThread() is refused with "has been destroyed!". Both calls return false, so only the
    // text tells the two states apart.
    std::string text = capture.during([&] { EXPECT_FALSE(thread.DestroyThread()); });
    EXPECT_NE(text.find("CThread::DestroyThread() thread 'Restart' has exited!"), std::string::npos)
        << text;

    ASSERT_TRUE(thread.CreateThread());
    ASSERT_TRUE(waitFor([&] { return thread.threadId() != -1; }));
    const int firstTid = thread.threadId();
    EXPECT_TRUE(thread.DestroyThread());

    text = capture.during([&] { EXPECT_FALSE(thread.DestroyThread()); });
    EXPECT_NE(text.find("CThread::DestroyThread() thread 'Restart' has been destroyed!"),
              std::string::npos)
        << text;

    // The same object starts a new platform thread after its body ended.
    const int passesBefore = thread.passes;
    // The counter carries on from the first run, so new activity is measured against passesBefore
    // and not against zero.
    ASSERT_TRUE(thread.CreateThread());
    ASSERT_TRUE(waitFor([&] { return thread.threadId() != -1 && thread.passes > passesBefore; }));
    EXPECT_NE(thread.threadId(), firstTid);
    EXPECT_TRUE(hasThread(thread.threadId()));
    EXPECT_TRUE(thread.DestroyThread());
}

TEST(ThreadTest, StartAfterBodyEndedByItself)
{
    std::atomic<int> runs{0};
    TestThread thread("Once", [&](TestThread&) { ++runs; });
    for (int round = 1; round <= 3; ++round) {
        ASSERT_TRUE(thread.CreateThread());
        // CreateThread() refuses while the thread is running, so each round has to see the end of
        // the previous one. The wait also relies on isThreadOver() being false as soon as
        // CreateThread() returns; otherwise it could pass before the body ran and runs would be
        // one short.
        ASSERT_TRUE(waitFor([&] { return thread.isThreadOver(); }));
        EXPECT_EQ(runs.load(), round);
    }
    PrintCapture capture(3);
    // Ending by itself counts as exited, not destroyed, so the message is the same as for a thread
    // that never ran.
    EXPECT_FALSE(thread.DestroyThread());
    EXPECT_NE(capture.text().find("has exited!"), std::string::npos);
}

TEST(ThreadTest, DestroyFromInsideReturnsAtOnce)
{
    // These three are declared before the thread so that they outlive it: its destructor waits for
    // the body, which writes to them by reference.
    std::atomic<int> result{-1};
    std::atomic<int> loopsAfter{0};
    std::atomic<bool> done{false};
    TestThread thread("SelfStop", [&](TestThread& self) {
        // Waiting for the body here would mean the thread waiting for itself. The call therefore
        // has to clear the loop flag, report success and return while the body is still running.
        result = self.DestroyThread() ? 1 : 0;
        // If the flag were still set, this loop would spin and count; zero passes shows it was
        // cleared before DestroyThread() returned.
        while (self.looping())
            ++loopsAfter;
        done = true;
    });
    ASSERT_TRUE(thread.CreateThread());
    ASSERT_TRUE(waitFor([&] { return thread.isThreadOver(); }));
    EXPECT_EQ(result.load(), 1);
    EXPECT_TRUE(done.load());
    EXPECT_EQ(loopsAfter.load(), 0);
}

namespace {

// Frees itself at the end of its body, as fire-and-forget workers do.
class SelfDeletingThread : public CThread {
public:
    // The atomic belongs to the caller and must outlive the thread, which writes to it as its last
    // step.
    explicit SelfDeletingThread(std::atomic<int>* tid) : CThread("SelfDelete"), m_tid(tid) {}

protected:
    void threadProc() override
    {
        // Copied to the stack because m_tid is gone after delete this.
        std::atomic<int>* tid = m_tid;
        const int id = Kavro::Platform::currentThreadId();
        delete this;
        // Stored only after the delete, so a value other than -1 tells the test that the object no
        // longer exists.
        tid->store(id);
    }

private:
    std::atomic<int>* m_tid;
};

} // namespace

// The body goes on using the thread's record after threadProc returned (the
// manager's list, the "leave" line): deleting the CThread there must not free
// it. AddressSanitizer reports the use otherwise.
TEST(ThreadTest, DeletedOnItsOwnThread)
{
    PrintCapture capture(6); // the "leave" line reads the record too
    for (int round = 0; round < 3; ++round) {
        std::atomic<int> tid{-1};
        // The thread owns itself, so the test never deletes it. Once started, the pointer may
        // dangle at any moment, which is why the checks after the start use only tid.
        SelfDeletingThread* thread = new SelfDeletingThread(&tid);
        ASSERT_TRUE(thread->CreateThread());
        ASSERT_TRUE(waitFor([&] { return tid.load() != -1; }));
        // Out of the list once the body is past the record's last readers.
        ASSERT_TRUE(waitFor([&] { return !hasThread(tid.load()); }));
        // The captured text grows over all three rounds, so the id is part of the search to count
        // this round's line alone. There is no further wait, so the check relies on the line being
        // printed before the thread drops out of the table.
        EXPECT_EQ(ThreadTestSupport::countLines(capture.text(),
                                                "ThreadBody leave name = SelfDelete, id = " +
                                                    std::to_string(tid.load())),
                  1);
    }
}

TEST(ThreadTest, CancelClearsLoopWithoutWaiting)
{
    TestThread thread("Cancel");
    {
        PrintCapture capture(3);
        EXPECT_FALSE(thread.cancelThread());
        EXPECT_NE(capture.text().find("CThread::cancelThread() thread 'Cancel' not exist!"),
                  std::string::npos);
    }
    ASSERT_TRUE(thread.CreateThread());
    // Unlike DestroyThread(), this only clears the flag. The body may still be in its sleep when
    // the call returns, so the end is polled for below.
    EXPECT_TRUE(thread.cancelThread());
    EXPECT_FALSE(thread.looping());
    EXPECT_TRUE(waitFor([&] { return thread.isThreadOver(); }));
}

TEST(ThreadTest, TerminateStopsButReportsFailure)
{
    PrintCapture capture(3);
    TestThread idle("NeverRun");
    std::string text = capture.during([&] { EXPECT_FALSE(idle.TerminateThread()); });
    EXPECT_NE(text.find("handle is null, can't be terminated"), std::string::npos) << text;

    TestThread thread("Terminate");
    ASSERT_TRUE(thread.CreateThread());
    // The false result does not mean that the thread is still running: it is expected to be over
    // on return, and the next line checks that without waiting.
    EXPECT_FALSE(thread.TerminateThread());
    EXPECT_TRUE(thread.isThreadOver());
}

TEST(ThreadTest, ConcurrentStartsLetOneWin)
{
    // Repeated with a fresh object because a race shows up only in some interleavings.
    for (int round = 0; round < 10; ++round) {
        TestThread thread("Race");
        PrintCapture capture(0);
        std::atomic<int> wins{0};
        std::vector<std::thread> callers;
        for (int i = 0; i < 4; ++i)
            callers.emplace_back([&] { wins += thread.CreateThread() ? 1 : 0; });
        // The callers hold references to thread and wins, so all of them must finish before the
        // count is read and the thread is stopped.
        for (std::thread& caller : callers)
            caller.join();
        EXPECT_EQ(wins.load(), 1);
        EXPECT_TRUE(thread.DestroyThread());
    }
}

TEST(ThreadTest, NamesAreCutAndDefaulted)
{
    struct Case {
        const char* given;
        const char* shown;
    };
    // The 40-character name is cut to its first 31 characters. A null name becomes "Nonamed",
    // while an empty one is kept as it is.
    const Case cases[] = {
        {"0123456789012345678901234567890123456789", "0123456789012345678901234567890"},
        {nullptr, "Nonamed"},
        {"", ""},
        {"Short", "Short"},
    };
    for (const Case& c : cases) {
        TestThread thread(c.given);
        ASSERT_TRUE(thread.CreateThread());
        // The id is read again on each poll because it is -1 until the thread has started.
        ASSERT_TRUE(waitFor([&] { return hasThread(thread.threadId()); }));
        EXPECT_EQ(threadName(thread.threadId()), c.shown);
        // Renaming a running thread must show in the manager at once, and null falls back to the
        // default name just as in the constructor.
        thread.setName(c.given ? "Renamed" : nullptr);
        EXPECT_EQ(threadName(thread.threadId()), c.given ? "Renamed" : "Nonamed");
        EXPECT_TRUE(thread.DestroyThread());
    }
    EXPECT_EQ(threadName(-12345), "<none>");
}

TEST(ThreadTest, PriorityLevels)
{
    struct Case {
        int priority;
        int policy;
        ThreadPriorityLevel level;
    };
    // Lower numbers are more urgent, and the pairs sit on both sides of each boundary: 5 is still
    // TimeCritical and 6 is Highest, 126 is Lowest and 127 is Idle. Policy 1 overrides the number,
    // so 127 turns from Idle into TimeCritical.
    const Case cases[] = {
        {1, 0, ThreadPriorityTimeCritical},  {5, 0, ThreadPriorityTimeCritical},
        {6, 0, ThreadPriorityHighest},       {59, 0, ThreadPriorityHighest},
        {60, 0, ThreadPriorityAboveNormal},  {63, 0, ThreadPriorityAboveNormal},
        {64, 0, ThreadPriorityNormal},       {68, 0, ThreadPriorityNormal},
        {69, 0, ThreadPriorityBelowNormal},  {72, 0, ThreadPriorityBelowNormal},
        {73, 0, ThreadPriorityLowest},       {126, 0, ThreadPriorityLowest},
        {127, 0, ThreadPriorityIdle},        {200, 0, ThreadPriorityIdle},
        {64, 1, ThreadPriorityTimeCritical}, {127, 1, ThreadPriorityTimeCritical},
    };
    for (const Case& c : cases)
        EXPECT_EQ(threadPriorityLevel(c.priority, c.policy), c.level)
            << c.priority << "/" << c.policy;
}

TEST(ThreadTest, PriorityIsAppliedOrIgnoredWithoutFailing)
{
    // Lowering a thread's priority needs no privilege, so it must take effect.
    std::atomic<int> idleNice{-100};
    TestThread idle(
        "IdlePrio",
        [&](TestThread&) {
            errno = 0;
            // On Linux the nice value belongs to the single thread and 0 means the calling one, so
            // it has to be read inside the body.
            idleNice = getpriority(PRIO_PROCESS, 0);
        },
        127);
    ASSERT_TRUE(idle.CreateThread());
    ASSERT_TRUE(waitFor([&] { return idle.isThreadOver(); }));
    EXPECT_EQ(idleNice.load(), threadNiceValue(ThreadPriorityIdle));

    // A real-time request that the process may not be allowed still starts.
    std::atomic<bool> ran{false};
    // Priority 1 with policy 1 asks for the time-critical level. Only the start and the run of the
    // body are checked, not whether the request took effect.
    TestThread rt(
        "RealTime", [&](TestThread&) { ran = true; }, 1, 1);
    EXPECT_TRUE(rt.CreateThread());
    EXPECT_TRUE(waitFor([&] { return rt.isThreadOver(); }));
    EXPECT_TRUE(ran.load());
}

TEST(ThreadTest, StackSizeIsHonoured)
{
    struct Case {
        int requested;
        size_t atLeast;
    };
    // A request of 1 MiB must be met in full, while 100 bytes is far too small and must be raised
    // to at least 64 KiB.
    const Case cases[] = {{1024 * 1024, 1024 * 1024}, {100, 64 * 1024}};
    for (const Case& c : cases) {
        std::atomic<size_t> size{0};
        TestThread thread(
            "Stack",
            [&](TestThread&) {
                pthread_attr_t attr;
                // Reads the attributes of the running thread, not those requested at creation. If
                // it fails, size stays 0 and the comparison below fails.
                if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                    size_t bytes = 0;
                    pthread_attr_getstacksize(&attr, &bytes);
                    size = bytes;
                    pthread_attr_destroy(&attr);
                }
                // Printing needs its 8 KiB buffer on this stack.
                char text[64];
                std::snprintf(text, sizeof(text), "%d", c.requested);
            },
            64, 0, c.requested);
        ASSERT_TRUE(thread.CreateThread());
        ASSERT_TRUE(waitFor([&] { return thread.isThreadOver(); }));
        // A lower bound only, since the system may round the size up.
        EXPECT_GE(size.load(), c.atLeast) << c.requested;
    }
}

TEST(ThreadTest, LoadChecksPercent)
{
    // 1 and 100 are the accepted ends of the range; 0 and 101, one step beyond each, must abort
    // with the condition as text.
    CThread::load(1);
    CThread::load(100);
    // The threadsafe style runs the test binary again for the death test instead of continuing in
    // a plain fork, which matters in a process that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(CThread::load(0), "percent >= 1 && percent <= 100");
    EXPECT_DEATH(CThread::load(101), "percent >= 1 && percent <= 100");
}

TEST(ThreadManagerTest, DeadlinesShowInTheTable)
{
    std::atomic<int> setResult{-1};
    TestThread thread("Deadline", [&](TestThread& self) {
        // Applies to the calling thread, so it must be called in the body. The deadline is set
        // once and never renewed, so the later sleep of 20 is sure to overrun the 10.
        setResult = CThread::setTimeoutForCurrent(10) ? 1 : 0;
        while (self.looping())
            CThread::sleep(1);
    });
    ASSERT_TRUE(thread.CreateThread());
    ASSERT_TRUE(waitFor([&] { return setResult != -1; }));
    EXPECT_EQ(setResult.load(), 1);
    const int tid = thread.threadId();

    // Missed deadline: "Timeout" in the table and in the list of late threads.
    CThread::sleep(20);
    EXPECT_TRUE(thread.deadlinePassed());
    EXPECT_NE(printedTable().find(tableLine("Deadline", tid, 64, "Timeout")), std::string::npos);
    Kavro::Infra::flex_string late;
    EXPECT_TRUE(CThreadManager::instance()->getTimeoutThreads(late));
    EXPECT_NE(std::string(late.c_str()).find("Deadline(" + std::to_string(tid) + ")"),
              std::string::npos)
        << late.c_str();

    // 0 clears the deadline.
    thread.setTimeout(0);
    EXPECT_FALSE(thread.deadlinePassed());
    EXPECT_NE(printedTable().find(tableLine("Deadline", tid, 64, "Normal")), std::string::npos);
    // The string still holds the earlier result, so this also requires the call to replace its
    // content and not append to it. The return value is ignored because only this thread's entry
    // matters.
    CThreadManager::instance()->getTimeoutThreads(late);
    EXPECT_EQ(std::string(late.c_str()).find("Deadline("), std::string::npos);

    // A deadline in the future is not passed; the clock may also be given.
    thread.setTimeout(60000);
    EXPECT_FALSE(thread.deadlinePassed());
    // The second argument is the time the deadline counts from. With the clock at 1000 the base is
    // 990 and the deadline 995, so it has passed without any sleep.
    thread.setTimeout(5, CTime::monotonicMilliseconds() - 10);
    EXPECT_TRUE(thread.deadlinePassed());

    EXPECT_TRUE(thread.DestroyThread());
}

TEST(ThreadManagerTest, OnlyListedThreadsTakeACurrentDeadline)
{
    // Expects the calling thread not to be in the manager's table yet. The table test below
    // registers it as the main thread, so this test has to run before that one in the same
    // process.
    EXPECT_FALSE(CThread::setTimeoutForCurrent(10));
    std::atomic<int> fromStd{-1};
    // A plain std::thread is not started through CThread, so it has no record to hold a deadline.
    // The join makes the result ready to read.
    std::thread([&] { fromStd = CThread::setTimeoutForCurrent(10) ? 1 : 0; }).join();
    EXPECT_EQ(fromStd.load(), 0);
}

TEST(ThreadManagerTest, TableListsMainThreadAndNewestFirst)
{
    std::string text = printedTable();
    EXPECT_NE(text.find("Threads:\n"), std::string::npos);
    EXPECT_NE(text.find("               Name            TID  Prior State\n"), std::string::npos);
    EXPECT_NE(text.find("_______________________________________________________\n"),
              std::string::npos);

    CThreadManager::instance()->registerMainThread();
    TestThread older("Older", TestThread::Body(), 70);
    TestThread newer("Newer", TestThread::Body(), 10);
    ASSERT_TRUE(older.CreateThread());
    // The older thread must be in the table before the newer one starts, or their order in the
    // printout would be left to chance.
    ASSERT_TRUE(waitFor([&] { return hasThread(older.threadId()); }));
    ASSERT_TRUE(newer.CreateThread());
    ASSERT_TRUE(waitFor([&] { return hasThread(newer.threadId()); }));

    text = printedTable();
    const size_t mainAt =
        text.find(tableLine("Main", Kavro::Platform::currentThreadId(), 64, "Normal"));
    const size_t newerAt = text.find(tableLine("Newer", newer.threadId(), 10, "Normal"));
    const size_t olderAt = text.find(tableLine("Older", older.threadId(), 70, "Normal"));
    ASSERT_NE(mainAt, std::string::npos) << text;
    ASSERT_NE(newerAt, std::string::npos) << text;
    ASSERT_NE(olderAt, std::string::npos) << text;
    // Offsets in the text stand for row order: Main stays on top although it was registered first,
    // and the others follow with the latest start first.
    EXPECT_LT(mainAt, newerAt);
    EXPECT_LT(newerAt, olderAt);

    EXPECT_TRUE(older.DestroyThread());
    EXPECT_TRUE(newer.DestroyThread());
    EXPECT_EQ(printedTable().find("Older"), std::string::npos);
}

TEST(LoadingControllerTest, CountersFollowTheWeights)
{
    struct Case {
        int x;
        int y;
        std::vector<std::pair<int, int>> ticks; // (c, d) after each tick
    };
    // A full cycle takes x + y ticks, and the last of them sets both counters back to 0. For 3:1
    // the sum of c and d goes 1, 2, 3 and the fourth tick gives (0, 0); the fifth begins the next
    // cycle with (0, 1) again.
    const Case cases[] = {
        {3, 1, {{0, 1}, {1, 1}, {2, 1}, {0, 0}, {0, 1}}},
        {1, 3, {{0, 1}, {1, 1}, {1, 2}, {0, 0}}},
        {2, 2, {{0, 1}, {1, 1}, {1, 2}, {0, 0}}},
    };
    for (const Case& c : cases) {
        CThreadLoadingController::Entry entry{c.x, c.y, 0, 0};
        for (size_t i = 0; i < c.ticks.size(); ++i) {
            CThreadLoadingController::step(entry);
            EXPECT_EQ(entry.c, c.ticks[i].first) << c.x << ":" << c.y << " tick " << i;
            EXPECT_EQ(entry.d, c.ticks[i].second) << c.x << ":" << c.y << " tick " << i;
        }
    }
}

TEST(LoadingControllerTest, RunsWhileEntriesAreAttached)
{
    CThreadLoadingController* controller = CThreadLoadingController::instance();
    // The controller is one shared instance, so this needs every earlier user in the process to
    // have detached its entries.
    EXPECT_TRUE(controller->isThreadOver());
    // Attaching the first entry starts the controller's thread; there is no explicit
    // CreateThread() here.
    controller->attach(7, 3, 1);
    controller->attach(8, 1, 1);
    ASSERT_TRUE(waitFor([&] { return hasThread(controller->threadId()); }));
    EXPECT_EQ(threadName(controller->threadId()), "ThreadLoadingControl");
    controller->detach(7);
    // One entry is still attached, so the thread must go on running.
    EXPECT_FALSE(controller->isThreadOver());
    controller->detach(8);
    // Checked without polling, so detaching the last entry must not return before the thread has
    // ended.
    EXPECT_TRUE(controller->isThreadOver());
}
