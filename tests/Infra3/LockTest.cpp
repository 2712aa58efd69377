// Locks, semaphores and thread-local slots.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <thread>
#include <vector>

#include "Infra3/Mutex.h"
#include "Infra3/Semaphore.h"
#include "Infra3/ThreadLocalSlot.h"

using namespace Kavro::Infra;

namespace {

// steady_clock does not jump when the system time is changed, so measured waits stay meaningful.
typedef std::chrono::steady_clock Clock;

// The cast drops the fraction: 9.9 ms counts as 9. Lower bounds on a wait must allow for that.
long long elapsedMs(Clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Runs body on threads and checks that the protected counter saw every step.
template <class Enter, class Leave>
void hammer(Enter enter, Leave leave)
{
    const int threads = 4;
    const int rounds = 2000;
    long counter = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                enter();
                // Read and write are separate steps on a plain long, so two threads inside at once
                // can lose an update: both read 5 and both write 6. With working enter and leave
                // the total is 4 * 2000 = 8000.
                long seen = counter;
                counter = seen + 1;
                leave();
            }
        });
    }
    for (std::thread& w : workers)
        w.join();
    EXPECT_EQ(counter, static_cast<long>(threads) * rounds);
}

} // namespace

// A successful tryEnter by the holder counts as an entry too, so the three entries here need three
// leaves before another thread gets in.
TEST(MutexTest, HolderMayEnterAgainAndOthersCannotTry)
{
    CMutex mutex;
    EXPECT_TRUE(mutex.enter());
    EXPECT_TRUE(mutex.enter());
    EXPECT_TRUE(mutex.tryEnter());

    // Starts as true so that the false checked below must come from tryEnter. The try runs on
    // another thread because the holder itself would succeed.
    bool otherGot = true;
    std::thread([&] { otherGot = mutex.tryEnter(); }).join();
    EXPECT_FALSE(otherGot);

    EXPECT_TRUE(mutex.leave());
    EXPECT_TRUE(mutex.leave());
    std::thread([&] { otherGot = mutex.tryEnter(); }).join();
    EXPECT_FALSE(otherGot) << "one entry is still held";

    EXPECT_TRUE(mutex.leave());
    std::thread([&] {
        otherGot = mutex.tryEnter();
        // The entry belongs to the thread that made it, so this thread gives it back before it
        // ends.
        if (otherGot)
            mutex.leave();
    }).join();
    EXPECT_TRUE(otherGot);
}

TEST(MutexTest, GuardsCounterAcrossThreads)
{
    CMutex mutex;
    hammer([&] { mutex.enter(); }, [&] { mutex.leave(); });
}

TEST(ReentrantMutexTest, SecondThreadWaitsForFinalLeave)
{
    CReentrantMutex mutex;
    mutex.enter();
    mutex.enter();
    mutex.leave(); // count 1: still held

    // The other thread notes whether the final leave had happened when it got
    // in: an order, not a time, so a slow machine cannot fake either outcome.
    std::atomic<bool> released{false};
    std::atomic<int> gotAfterRelease{-1};
    std::thread other([&] {
        mutex.enter();
        gotAfterRelease = released.load() ? 1 : 0;
        mutex.leave();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a chance to get in wrongly

    // Set before the leave: in the other order the waiter could get in first, read false and fail
    // the test although the mutex worked.
    released = true;
    mutex.leave();
    other.join();
    EXPECT_EQ(gotAfterRelease.load(), 1);
}

TEST(ReentrantMutexTest, NestedEntriesGuardCounterAcrossThreads)
{
    CReentrantMutex mutex;
    hammer(
        [&] {
            // A mutex that did not count entries would block its own holder at the second enter.
            mutex.enter();
            mutex.enter();
        },
        [&] {
            mutex.leave();
            mutex.leave();
        });
}

TEST(SemaphoreTest, CountsAndTimeouts)
{
    CSemaphore sem(0);
    EXPECT_EQ(sem.tryPend(), -1);
    EXPECT_EQ(sem.post(), 0);
    EXPECT_EQ(sem.tryPend(), 0);
    EXPECT_EQ(sem.tryPend(), -1);

    Clock::time_point start = Clock::now();
    EXPECT_EQ(sem.pend(10u), -1);
    const long long waited = elapsedMs(start);
    // The bound is 9 for a 10 ms wait because elapsedMs cuts fractions. The upper bound is wide so
    // that a busy machine does not fail the test.
    EXPECT_GE(waited, 9);
    EXPECT_LT(waited, 30000);

    EXPECT_EQ(sem.pend(0u), -1);
    sem.post();
    EXPECT_EQ(sem.pend(0u), 0);

    CSemaphore two(2);
    EXPECT_EQ(two.tryPend(), 0);
    // A pend without a limit would hang on a count of 0; one of the two units is still left here,
    // so it returns at once.
    EXPECT_EQ(two.pend(), 0);
    EXPECT_EQ(two.tryPend(), -1);
}

TEST(SemaphoreTest, PostPastMaximumFails)
{
    // The count starts at the largest signed 32-bit value, so a post has no room until tryPend
    // takes one unit.
    CSemaphore full(0x7FFFFFFF);
    EXPECT_EQ(full.post(), -1);
    EXPECT_EQ(full.tryPend(), 0);
    EXPECT_EQ(full.post(), 0);
}

TEST(SemaphoreTest, WaitersWakeOnPost)
{
    CSemaphore sem(0);
    // Each waiter counts 1 only when it returned after the posts began.
    std::atomic<bool> posted{false};
    std::atomic<int> results{0};
    // A wrong return adds 100, so the sum 2 needs both waiters to succeed after the posts began;
    // 101 or 200 would show one or two failures.
    std::thread unlimited([&] { results += sem.pend() == 0 && posted ? 1 : 100; });
    std::thread limited([&] { results += sem.pend(60000u) == 0 && posted ? 1 : 100; });
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a chance to return wrongly
    posted = true;
    sem.post();
    sem.post();
    unlimited.join();
    limited.join();
    EXPECT_EQ(results.load(), 2);
}

TEST(SemaphoreTest, ProducersAndConsumersBalance)
{
    CSemaphore sem(0);
    const int items = 1000;
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < 2; ++c) {
        threads.emplace_back([&] {
            for (int i = 0; i < items; ++i) {
                // The time limit makes a lost post end in a low count instead of a hang. Two
                // producers post 1000 units each, so 2000 must be taken and the count must end at
                // 0.
                if (sem.pend(5000u) == 0)
                    ++taken;
            }
        });
    }
    for (int p = 0; p < 2; ++p) {
        threads.emplace_back([&] {
            for (int i = 0; i < items; ++i)
                sem.post();
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(taken.load(), 2 * items);
    EXPECT_EQ(sem.tryPend(), -1);
}

TEST(SemaphoreDeathTest, NegativeCountIsAnInternalError)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // other tests leave threads running
    // The block runs in a child process, so the failed assertion ends that process and not the
    // test program.
    EXPECT_DEATH({ CSemaphore sem(-1); },
                 ::testing::HasSubstr(
                     "***** Internal Program Error - assertion (m_internal->m_handle) failed in "
                     "Kavro::Infra::CSemaphore::CSemaphore(int)"));
}

TEST(ThreadLocalSlotTest, ValuesArePrivateToEachThread)
{
    CThreadLocalSlot slot;
    ASSERT_TRUE(slot.isValid());

    // Starts as non-null so that the null checked below must have been written by get.
    void* value = reinterpret_cast<void*>(1);
    EXPECT_TRUE(slot.get(&value));
    EXPECT_EQ(value, nullptr) << "a thread that never set reads null";

    int mine = 0;
    EXPECT_TRUE(slot.set(&mine));

    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            void* seen = reinterpret_cast<void*>(1);
            if (!slot.get(&seen) || seen != nullptr)
                ++wrong;
            // i * 8 + t differs between threads because t is below 8: for i = 1 the four threads
            // store 8, 9, 10 and 11. A value leaking from another thread is therefore noticed.
            for (intptr_t i = 1; i < 200; ++i) {
                slot.set(reinterpret_cast<void*>(i * 8 + t));
                void* back = nullptr;
                slot.get(&back);
                if (back != reinterpret_cast<void*>(i * 8 + t))
                    ++wrong;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    // The other threads wrote to the same slot, yet this thread must still read the pointer it set
    // before they started.
    EXPECT_TRUE(slot.get(&value));
    EXPECT_EQ(value, &mine);
}

TEST(ThreadLocalSlotTest, SlotsAreIndependent)
{
    CThreadLocalSlot a;
    CThreadLocalSlot b;
    a.set(reinterpret_cast<void*>(7));
    void* value = nullptr;
    b.get(&value);
    EXPECT_EQ(value, nullptr);
    a.get(&value);
    EXPECT_EQ(value, reinterpret_cast<void*>(7));
}
