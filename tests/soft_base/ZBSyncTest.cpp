// Threads, events and locks of the wrappers.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Platform.h"
#include "soft_base/ZBBase.h"
#include "soft_base/ZBEvent.h"
#include "soft_base/ZBMutex.h"
#include "soft_base/ZBThread.h"

using namespace ZB_SOFT_BASE;
using Clock = std::chrono::steady_clock;

namespace {

long elapsedMs(Clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

} // namespace

TEST(ZBEvent, WaitCodesAndResetKinds)
{
    CZBEvent never;
    EXPECT_EQ(never.Wait(0), -1);
    EXPECT_EQ(never.Wait(ZB_INFINITE), -1);
    EXPECT_EQ(never.Set(), 0);
    EXPECT_EQ(never.Reset(), 0);
    EXPECT_EQ(never.Close(), 1);

    // Automatic reset: one successful wait clears it.
    CZBEvent autoEvent;
    ASSERT_EQ(autoEvent.Create(0, 0), 1);
    auto start = Clock::now();
    EXPECT_EQ(autoEvent.Wait(40), ZB_WAIT_TIMEOUT);
    EXPECT_GE(elapsedMs(start), 35);
    EXPECT_EQ(autoEvent.Set(), 1);
    EXPECT_EQ(autoEvent.Wait(0), ZB_WAIT_OBJECT_0);
    EXPECT_EQ(autoEvent.Wait(0), ZB_WAIT_TIMEOUT);

    // Manual reset: stays signalled until Reset.
    CZBEvent manual;
    ASSERT_EQ(manual.Create(1, 1), 1);
    EXPECT_EQ(manual.Wait(0), ZB_WAIT_OBJECT_0);
    EXPECT_EQ(manual.Wait(10), ZB_WAIT_OBJECT_0);
    EXPECT_EQ(manual.Reset(), 1);
    EXPECT_EQ(manual.Wait(0), ZB_WAIT_TIMEOUT);

    EXPECT_EQ(manual.Close(), 1);
    EXPECT_EQ(manual.Wait(0), -1);
    EXPECT_EQ(manual.Set(), 0);
    EXPECT_EQ(manual.Close(), 1);
    ASSERT_EQ(manual.Create(1, 0), 1); // usable again
    EXPECT_EQ(manual.Wait(0), ZB_WAIT_OBJECT_0);
}

// A waiter that destroys the event as soon as its wait returns (a thread
// start handshake does this) must not free it under a Set still signalling.
TEST(ZBEvent, WaiterMayDestroyTheEventRightAfterItsWait)
{
    for (int round = 0; round < 200; ++round) {
        auto* ev = new CZBEvent;
        ASSERT_EQ(ev->Create(0, 0), 1);
        std::thread waiter([ev] {
            EXPECT_EQ(ev->Wait(ZB_INFINITE), ZB_WAIT_OBJECT_0);
            delete ev;
        });
        ev->Set();
        waiter.join();
    }
}

TEST(ZBEvent, SetWakesWaitersAcrossThreads)
{
    // A long wait ends as soon as another thread sets the event.
    CZBEvent ev;
    ASSERT_EQ(ev.Create(0, 0), 1);
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ev.Set();
    });
    auto start = Clock::now();
    EXPECT_EQ(ev.Wait(10000), ZB_WAIT_OBJECT_0);
    EXPECT_LT(elapsedMs(start), 5000);
    setter.join();

    // Automatic reset releases one waiter per Set; manual reset releases all.
    for (int manualReset : {0, 1}) {
        SCOPED_TRACE(manualReset);
        CZBEvent gate;
        ASSERT_EQ(gate.Create(0, manualReset), 1);
        std::atomic<int> woken{0};
        std::thread waiters[3];
        for (auto& t : waiters)
            t = std::thread([&] {
                if (gate.Wait(60000) == ZB_WAIT_OBJECT_0)
                    ++woken;
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate.Set();
        const int expected = manualReset ? 3 : 1;
        for (int i = 0; i < 6000 && woken.load() < expected; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(woken.load(), expected);
        // The automatic one went back to unsignalled with its one release.
        if (!manualReset) {
            EXPECT_NE(gate.Wait(0), ZB_WAIT_OBJECT_0);
        }
        // Setting an event that is still signalled adds nothing: one Set per
        // remaining waiter, each after the previous one was taken.
        for (int i = 0; i < 6000 && woken.load() < 3; ++i) {
            gate.Set();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (auto& t : waiters)
            t.join();
        EXPECT_EQ(woken.load(), 3);
    }
}

namespace {

struct ThreadProbe {
    CZBEvent release;
    std::atomic<int> runs{0};
    std::atomic<int> tid{0};
    std::atomic<int> finished{0};
    void* seenParam = nullptr;
};

unsigned int probeRoutine(void* param)
{
    ThreadProbe* probe = static_cast<ThreadProbe*>(param);
    probe->seenParam = param;
    probe->tid = Kavro::Platform::currentThreadId();
    ++probe->runs;
    probe->release.Wait(ZB_INFINITE);
    ++probe->finished;
    return 7;
}

} // namespace

TEST(ZBThread, CreateWaitAndRunningState)
{
    ThreadProbe probe;
    ASSERT_EQ(probe.release.Create(0, 1), 1);
    CZBThread thread;
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.Wait(0), -1);

    unsigned int id = 0;
    ASSERT_EQ(thread.Create(0, probeRoutine, &probe, 0, &id), 1);
    EXPECT_TRUE(thread.IsRunning());
    ASSERT_NE(thread.GetHandleRecord(), nullptr);
    EXPECT_EQ(thread.GetHandleRecord()->bCreated, 1);
    EXPECT_NE(thread.GetHandleRecord()->hThread, nullptr);

    // A second Create on a running thread starts nothing.
    EXPECT_EQ(thread.Create(0, probeRoutine, &probe, 0, nullptr), 1);
    EXPECT_EQ(thread.Wait(30), ZB_WAIT_TIMEOUT);
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_EQ(thread.Terminate(0), 0);
    EXPECT_TRUE(thread.IsRunning());

    probe.release.Set();
    EXPECT_EQ(thread.Wait(5000), ZB_WAIT_OBJECT_0);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.GetHandleRecord()->hThread, nullptr);
    EXPECT_EQ(probe.runs.load(), 1);
    EXPECT_EQ(probe.seenParam, &probe);
    EXPECT_EQ(static_cast<int>(id), probe.tid.load());
    EXPECT_NE(probe.tid.load(), Kavro::Platform::currentThreadId());
    EXPECT_EQ(thread.Wait(0), -1);

    // The object can start another thread once the first was waited for.
    probe.release.Reset();
    ASSERT_EQ(thread.Create(64 * 1024, probeRoutine, &probe, 0, nullptr), 1);
    probe.release.Set();
    EXPECT_EQ(thread.Wait(ZB_INFINITE), ZB_WAIT_OBJECT_0);
    EXPECT_EQ(probe.runs.load(), 2);
}

TEST(ZBThread, DestroyingLetsTheThreadRunOn)
{
    ThreadProbe* probe = new ThreadProbe; // outlives the thread object
    ASSERT_EQ(probe->release.Create(0, 1), 1);
    auto start = Clock::now();
    {
        CZBThread thread;
        ASSERT_EQ(thread.Create(0, probeRoutine, probe, 0, nullptr), 1);
    }
    EXPECT_LT(elapsedMs(start), 30000);
    for (int i = 0; i < 6000 && probe->runs.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(probe->runs.load(), 1);
    probe->release.Set();
    for (int i = 0; i < 6000 && probe->finished.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(probe->finished.load(), 1);
    delete probe;
    EXPECT_EQ(CZBThread().Create(0, nullptr, nullptr, 0, nullptr), 0);
}

template <class Mutex, class AutoLock>
struct LockPair {
    typedef Mutex MutexType;
    typedef AutoLock AutoLockType;
};

template <class T>
class ZBLock : public ::testing::Test {
};
typedef ::testing::Types<LockPair<CZBMutex, CZBAutoMutexLock>,
                         LockPair<CZBToolMutex, CZBToolAutoMutexLock>>
    LockTypes;
TYPED_TEST_SUITE(ZBLock, LockTypes);

TYPED_TEST(ZBLock, ReentrantAndScoped)
{
    typename TypeParam::MutexType mutex;
    auto tryFromOtherThread = [&mutex] {
        int got = 0;
        std::thread([&] {
            got = mutex.TryLock();
            if (got)
                mutex.Unlock();
        }).join();
        return got;
    };

    mutex.Lock();
    mutex.Lock(); // the holder may enter again
    EXPECT_EQ(mutex.TryLock(), 1);
    mutex.Unlock();
    mutex.Unlock();
    EXPECT_EQ(tryFromOtherThread(), 0);
    mutex.Unlock();
    EXPECT_EQ(tryFromOtherThread(), 1);

    {
        typename TypeParam::AutoLockType lock(&mutex);
        EXPECT_EQ(tryFromOtherThread(), 0);
    }
    EXPECT_EQ(tryFromOtherThread(), 1);

    {
        typename TypeParam::AutoLockType lock(&mutex);
        lock.Unlock();
        EXPECT_EQ(tryFromOtherThread(), 1);
        lock.Lock(); // not marked locked: the destructor leaves nothing
        EXPECT_EQ(tryFromOtherThread(), 0);
    }
    EXPECT_EQ(tryFromOtherThread(), 0);
    mutex.Unlock();
    EXPECT_EQ(tryFromOtherThread(), 1);

    // Two threads counting under the lock lose no update.
    int counter = 0;
    auto work = [&] {
        for (int i = 0; i < 10000; ++i) {
            typename TypeParam::AutoLockType lock(&mutex);
            ++counter;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 20000);
}
