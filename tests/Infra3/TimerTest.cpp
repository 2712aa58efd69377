// Timers: periodic and one-shot timers on the pooled callback threads, stopping,
// the timer table and the idle limit of the pool. Timing checks allow for a
// loaded machine: counts within bounds, never exact times.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Infra3/Thread.h"
#include "Infra3/Timer.h"
#include "ThreadTestSupport.h"
#include "platform/Platform.h"

using namespace Kavro::Infra;
using ThreadTestSupport::countLines;
using ThreadTestSupport::PrintCapture;
using ThreadTestSupport::waitFor;

namespace {

typedef std::chrono::steady_clock Clock;

long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string threadName(int id)
{
    Kavro::Infra::flex_string name;
    if (!CThreadManager::instance()->getThreadName(id, name))
        return "<none>";
    return std::string(name.c_str());
}

// Counts calls and records what each call saw; an optional sleep makes the
// callback slow, an optional action runs inside it.
struct Recorder {
    std::atomic<int> calls{0};
    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};
    std::atomic<int> lastParameter{0};
    std::atomic<int> sleepMs{0};
    std::function<void()> action;

    std::mutex mutex;
    std::set<int> threadIds;
    std::vector<std::string> threadNames;

    void onTimer(int parameter)
    {
        const int now = ++inside;
        int seen = maxInside;
        while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
        }
        lastParameter = parameter;
        {
            std::lock_guard<std::mutex> guard(mutex);
            const int tid = Kavro::Platform::currentThreadId();
            threadIds.insert(tid);
            threadNames.push_back(threadName(tid));
        }
        if (action)
            action();
        if (sleepMs)
            CThread::sleep(sleepMs);
        --inside;
        ++calls;
    }

    TimerProc proc() { return TimerProc(&Recorder::onTimer, this); }
};

// A gate that callbacks wait at until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable cond;
    bool open = false;
    std::atomic<int> waiting{0};
    std::set<int> threadIds;

    void onTimer(int)
    {
        std::unique_lock<std::mutex> guard(mutex);
        threadIds.insert(Kavro::Platform::currentThreadId());
        ++waiting;
        cond.wait(guard, [&] { return open; });
    }
    void release()
    {
        std::lock_guard<std::mutex> guard(mutex);
        open = true;
        cond.notify_all();
    }
};

// Opens the gate when the test leaves early, before the timer's Stop waits
// for a callback held at it.
struct GateOpener {
    Gate& gate;
    ~GateOpener() { gate.release(); }
};

std::string printedTimers()
{
    PrintCapture capture(4);
    return capture.during([] { CTimerManager::instance()->printTimers(); });
}

std::string printedThreads()
{
    PrintCapture capture(4);
    return capture.during([] { CThreadManager::instance()->printThreads(); });
}

// The table line of the named timer, split into words; empty when absent.
std::vector<std::string> timerRow(const std::string& table, const std::string& name)
{
    std::istringstream lines(table);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        // Words from the name on; the print prefix comes before it.
        std::vector<std::string> row;
        std::string word;
        while (words >> word) {
            if (word == name)
                row.clear();
            row.push_back(word);
        }
        if (!row.empty() && row[0] == name)
            return row;
    }
    return {};
}

// Lets the timer manager go through at least ms of its own schedule: a
// one-shot timer started now is handed out after every turn due before it.
// Checks that a stopped or fired timer stays quiet wait for this, not for a
// wall-clock time a loaded machine may not give the manager.
void passTimerTurns(int ms)
{
    Recorder marker;
    CTimer timer("Marker");
    ASSERT_TRUE(timer.Start(marker.proc(), static_cast<unsigned int>(ms), 0));
    EXPECT_TRUE(waitFor([&] { return marker.calls == 1; }));
}

} // namespace

TEST(TimerTest, PeriodicTimerFiresAtItsPeriodOnPooledThreads)
{
    Recorder rec;
    CTimer timer("Periodic");
    const auto start = Clock::now();
    ASSERT_TRUE(timer.Start(rec.proc(), 0, 20, 42));
    // Delay 0 hands the first call out at once.
    ASSERT_TRUE(waitFor([&] { return rec.calls >= 1; }));
    EXPECT_TRUE(timer.isStarted());
    ASSERT_TRUE(waitFor([&] { return rec.calls >= 5; }));
    EXPECT_TRUE(timer.Stop());
    const long long elapsed = msSince(start);
    const int calls = rec.calls;

    // One call at once plus one per whole period at most; missed periods are
    // dropped (a loaded machine may give fewer, never more).
    const long long expected = elapsed / 20 + 1;
    EXPECT_LE(calls, expected + 1) << "elapsed " << elapsed;
    EXPECT_EQ(rec.lastParameter.load(), 42);
    EXPECT_EQ(rec.maxInside.load(), 1);
    EXPECT_FALSE(timer.isStarted());
    EXPECT_FALSE(timer.isCalling());

    {
        std::lock_guard<std::mutex> guard(rec.mutex);
        EXPECT_EQ(rec.threadIds.count(Kavro::Platform::currentThreadId()), 0u);
        for (const std::string& name : rec.threadNames)
            EXPECT_EQ(name, "Periodic")
                << "a pooled thread carries the timer's name while it calls";
    }

    passTimerTurns(60);
    EXPECT_EQ(rec.calls.load(), calls) << "no call after Stop";
}

TEST(TimerTest, OneShotTimerFiresOnce)
{
    Recorder rec;
    CTimer timer("OneShot");
    ASSERT_TRUE(timer.Start(rec.proc(), 30, 0, 7));
    EXPECT_TRUE(timer.isStarted());
    EXPECT_FALSE(timer.isFired());
    ASSERT_TRUE(waitFor([&] { return rec.calls >= 1; }));
    passTimerTurns(80);
    EXPECT_EQ(rec.calls.load(), 1);
    EXPECT_EQ(rec.lastParameter.load(), 7);
    EXPECT_FALSE(timer.isStarted());
    EXPECT_TRUE(timer.isFired());

    // A fired one-shot can be started again.
    ASSERT_TRUE(timer.Start(rec.proc(), 0, 0, 8));
    EXPECT_TRUE(waitFor([&] { return rec.calls >= 2; }));
    passTimerTurns(30);
    EXPECT_EQ(rec.calls.load(), 2);
}

TEST(TimerTest, SlowCallbackSkipsTurnsAndNeverOverlaps)
{
    Recorder rec;
    rec.sleepMs = 50;
    CTimer timer("Slow");
    const auto start = Clock::now();
    ASSERT_TRUE(timer.Start(rec.proc(), 0, 10));
    ASSERT_TRUE(waitFor([&] { return rec.calls >= 3; }));
    EXPECT_TRUE(timer.Stop());
    const long long elapsed = msSince(start);
    EXPECT_EQ(rec.maxInside.load(), 1);
    EXPECT_GE(rec.calls.load(), 2);
    EXPECT_LE(rec.calls.load(), elapsed / 50 + 1) << "elapsed " << elapsed;
}

TEST(TimerTest, StopWaitsForRunningCallback)
{
    Recorder rec;
    Gate gate;
    rec.action = [&] { gate.onTimer(0); };
    CTimer timer("StopWaits");
    ASSERT_TRUE(timer.Start(rec.proc(), 0, 1000));
    ASSERT_TRUE(waitFor([&] { return rec.inside == 1; }));
    EXPECT_TRUE(timer.isCalling());
    PrintCapture capture(4);
    // The callback is held until Stop has said that it waits for it.
    std::thread opener([&] {
        waitFor([&] { return capture.text().find("wait callback exit!") != std::string::npos; });
        gate.release();
    });
    EXPECT_TRUE(timer.Stop());
    opener.join();
    EXPECT_EQ(rec.calls.load(), 1) << "Stop returned before the callback did";
    EXPECT_FALSE(timer.isCalling());
    EXPECT_NE(capture.text().find("CTimer::Stop 'StopWaits' wait callback exit!"),
              std::string::npos);
}

TEST(TimerTest, StopInsideOwnCallbackDoesNotWait)
{
    Recorder rec;
    CTimer timer("SelfStop");
    std::atomic<int> stopResult{-1};
    rec.action = [&] { stopResult = timer.Stop() ? 1 : 0; };
    ASSERT_TRUE(timer.Start(rec.proc(), 0, 20));
    ASSERT_TRUE(waitFor([&] { return rec.calls >= 1; }));
    EXPECT_EQ(stopResult.load(), 1);
    EXPECT_FALSE(timer.isStarted());
    passTimerTurns(60);
    EXPECT_EQ(rec.calls.load(), 1);
}

TEST(TimerTest, TimerDeletedInsideOwnCallback)
{
    Recorder rec;
    CTimer* timer = new CTimer("SelfDelete");
    rec.action = [&] { delete timer; };
    ASSERT_TRUE(timer->Start(rec.proc(), 0, 20));
    ASSERT_TRUE(waitFor([&] { return rec.calls >= 1; }));
    // The pooled thread must not touch the freed timer afterwards.
    passTimerTurns(60);
    EXPECT_EQ(rec.calls.load(), 1);
}

TEST(TimerTest, StopTimerAndRunOneShotNow)
{
    Recorder rec;
    CTimer timer("RunNow");
    EXPECT_FALSE(timer.stopTimer(false)) << "not started";

    ASSERT_TRUE(timer.Start(rec.proc(), 60000, 0, 3));
    EXPECT_TRUE(timer.stopTimer(true));
    EXPECT_TRUE(waitFor([&] { return rec.calls == 1; }));
    EXPECT_TRUE(timer.isFired());
    EXPECT_FALSE(timer.isStarted());

    // A periodic timer is only taken out of the schedule.
    ASSERT_TRUE(timer.Start(rec.proc(), 60000, 60000));
    EXPECT_TRUE(timer.stopTimer(true));
    EXPECT_FALSE(timer.isStarted());
    passTimerTurns(30);
    EXPECT_EQ(rec.calls.load(), 1);
}

TEST(TimerTest, RestartAndPeriodChangeMoveTheDueTime)
{
    Recorder rec;
    CTimer timer("Move");
    ASSERT_TRUE(timer.Start(rec.proc(), 60000, 0));
    ASSERT_TRUE(timer.Start(rec.proc(), 20, 0));
    EXPECT_TRUE(waitFor([&] { return rec.calls == 1; }));

    // Due 60 s away with a 60 s period; a 20 ms period brings it near.
    ASSERT_TRUE(timer.Start(rec.proc(), 60000, 60000));
    timer.setPeriod(20);
    EXPECT_TRUE(waitFor([&] { return rec.calls >= 3; }));
    EXPECT_TRUE(timer.Stop());
}

TEST(TimerTest, EqualDueTimesListNewestFirst)
{
    // The manager's clock moves every 10 ms; retry until both starts saw the
    // same clock value.
    for (int attempt = 0; attempt < 20; ++attempt) {
        CTimer first("EqualFirst");
        CTimer second("EqualSecond");
        ASSERT_TRUE(first.Start(TimerProc(), 60000, 0));
        ASSERT_TRUE(second.Start(TimerProc(), 60000, 0));
        const std::string table = printedTimers();
        const std::vector<std::string> a = timerRow(table, "EqualFirst");
        const std::vector<std::string> b = timerRow(table, "EqualSecond");
        ASSERT_GE(a.size(), 2u) << table;
        ASSERT_GE(b.size(), 2u) << table;
        if (a[1] != b[1])
            continue;
        EXPECT_LT(table.find("EqualSecond"), table.find("EqualFirst")) << table;
        return;
    }
    FAIL() << "the two starts never saw the same manager time";
}

TEST(TimerTest, TableShowsTimersAndRunningTime)
{
    Recorder rec;
    Gate gate;
    rec.action = [&] { gate.onTimer(0); }; // held while the table is read
    CTimer timer("TableTimer");
    GateOpener opener{gate};
    ASSERT_TRUE(timer.Start(rec.proc(), 20, 5000, 0, 900));
    timer.setRunningTimeCount(true);
    ASSERT_TRUE(waitFor([&] { return rec.inside == 1; }));

    std::vector<std::string> row = timerRow(printedTimers(), "TableTimer");
    // Name, next time, running time, period, "used/", time-out, state.
    ASSERT_EQ(row.size(), 7u);
    EXPECT_EQ(row[3], "5000");
    EXPECT_EQ(row[5], "900");
    EXPECT_EQ(row[6], "Running");
    CThread::sleep(30); // the callback runs 30 ms at least
    gate.release();

    ASSERT_TRUE(waitFor([&] { return rec.calls == 1 && !timer.isCalling(); }));
    const std::string table = printedTimers();
    EXPECT_NE(table.find("Timers: ( "), std::string::npos);
    EXPECT_NE(table.find(
                  "            Name            NextTime RunningTime Period   Used/Timeout State\n"),
              std::string::npos);
    row = timerRow(table, "TableTimer");
    ASSERT_EQ(row.size(), 7u) << table;
    EXPECT_GE(std::stoll(row[2]), 20) << "running time in ms";
    EXPECT_EQ(row[4], "0/");
    EXPECT_EQ(row[6], "Idle");
    EXPECT_TRUE(timer.Stop());
    EXPECT_TRUE(timerRow(printedTimers(), "TableTimer").empty());
}

TEST(TimerTest, CallbackTimeoutShowsInThreadTable)
{
    Recorder rec;
    Gate gate;
    rec.action = [&] { gate.onTimer(0); }; // held past its deadline until checked
    CTimer timer("LateCallback");
    GateOpener opener{gate};
    ASSERT_TRUE(timer.Start(rec.proc(), 0, 0, 0, 10));
    ASSERT_TRUE(waitFor([&] { return rec.inside == 1; }));
    Kavro::Infra::flex_string late;
    EXPECT_TRUE(waitFor([&] {
        CThreadManager::instance()->getTimeoutThreads(late);
        return std::string(late.c_str()).find("LateCallback(") != std::string::npos;
    }));
    EXPECT_EQ(countLines(printedThreads(), "LateCallback"), 1);
    gate.release();

    // Back in the pool the thread has no deadline and its idle name.
    ASSERT_TRUE(waitFor([&] { return !timer.isCalling(); }));
    CThreadManager::instance()->getTimeoutThreads(late);
    EXPECT_EQ(std::string(late.c_str()).find("LateCallback("), std::string::npos);
    EXPECT_EQ(countLines(printedThreads(), "LateCallback"), 0);
}

TEST(TimerTest, PoolKeepsTheIdleLimit)
{
    CTimerManager::instance()->setMaxIdleThreads(2);
    Gate gate;
    std::vector<std::unique_ptr<CTimer>> timers;
    for (int i = 0; i < 5; ++i) {
        timers.emplace_back(new CTimer("Gated"));
        ASSERT_TRUE(timers.back()->Start(TimerProc(&Gate::onTimer, &gate), 0, 0));
    }
    ASSERT_TRUE(waitFor([&] { return gate.waiting == 5; }));
    EXPECT_EQ(gate.threadIds.size(), 5u) << "five busy callbacks need five pooled threads";
    EXPECT_EQ(countLines(printedThreads(), "Gated"), 5);

    gate.release();
    EXPECT_TRUE(waitFor([&] {
        const std::string table = printedThreads();
        return countLines(table, "[Pooled]") == 2 && countLines(table, "Gated") == 0;
    })) << printedThreads();

    // The two kept threads serve the next calls.
    Recorder rec;
    CTimer again("Again");
    ASSERT_TRUE(again.Start(rec.proc(), 0, 0));
    ASSERT_TRUE(waitFor([&] { return rec.calls == 1; }));
    EXPECT_TRUE(waitFor([&] { return countLines(printedThreads(), "[Pooled]") == 2; }));
    CTimerManager::instance()->setMaxIdleThreads(-1);
}

TEST(TimerTest, ManagerThreadIsListed)
{
    CTimerManager::instance();
    EXPECT_TRUE(waitFor([] { return countLines(printedThreads(), "TimerManager") == 1; }))
        << printedThreads();
}
