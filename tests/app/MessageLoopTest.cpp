// Message loops and their pumps: the Qt pump on the GUI thread (posts from
// worker threads, the wake-up event, events between tasks) and the worker pump
// (waking, quitting, priorities).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QEvent>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/task/ZBConcreteTask.h"
#include "app/task/ZBMessageLoop.h"
#include "app/task/ZBMessageLoopManager.h"
#include "app/task/ZBThreadEx.h"
#include "platform/Platform.h"

using namespace TamborixBase;

namespace {

// Target of the GUI-thread tasks: checks the thread and the order per poster.
class GuiRecorder {
public:
    explicit GuiRecorder(int nPosters) : lastSeq(nPosters, -1) {}
    void Note(int poster, int seq)
    {
        if (Kavro::Platform::currentThreadId() != guiThread)
            ++offThread;
        if (seq != lastSeq[poster] + 1)
            ++outOfOrder;
        lastSeq[poster] = seq;
        ++count;
    }
    int guiThread = Kavro::Platform::currentThreadId();
    std::vector<int> lastSeq;
    int offThread = 0;
    int outOfOrder = 0;
    int count = 0;
};

// Registers a fresh Qt-pump loop as loop 1 for one test and removes it after.
class QtLoopFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        KavroTest::appTestApp();
        m_pLoop = CZBMessageLoop::Create(ZB_LOOP_QT);
        m_pLoop->SetThreadId(static_cast<unsigned int>(Kavro::Platform::currentThreadId()));
        CZBMessageLoopManager::Instance()->Register(m_pLoop, ML_MAIN);
    }
    void TearDown() override
    {
        CZBMessageLoopManager::Instance()->Register(nullptr, ML_MAIN);
        m_pLoop.reset();
        QCoreApplication::processEvents();
    }
    std::shared_ptr<CZBMessageLoop> m_pLoop;
};

// Records the order of worker-thread tasks under a lock.
class WorkerRecorder {
public:
    void Note(int n)
    {
        std::lock_guard<std::mutex> guard(lock);
        order.push_back(n);
        cond.notify_all();
    }
    bool WaitFor(size_t n, int nLimitMs = 30000)
    {
        std::unique_lock<std::mutex> guard(lock);
        return cond.wait_for(guard, std::chrono::milliseconds(nLimitMs),
                             [&] { return order.size() >= n; });
    }
    std::vector<int> Order()
    {
        std::lock_guard<std::mutex> guard(lock);
        return order;
    }
    std::mutex lock;
    std::condition_variable cond;
    std::vector<int> order;
};

} // namespace

TEST_F(QtLoopFixture, TenThousandPostsFromWorkerThreadsRunOnTheGuiThreadInOrder)
{
    const int kPosters = 4;
    const int kPerPoster = 2500;
    auto recorder = std::make_shared<GuiRecorder>(kPosters);
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([p, recorder] {
            for (int i = 0; i < kPerPoster; ++i) {
                std::shared_ptr<CZBMessageLoop> loop =
                    CZBMessageLoopManager::Instance()->GetMessageLoop(ML_MAIN);
                loop->PostTask(MakeTask(&GuiRecorder::Note, recorder, p, i));
                // Pauses now and then let the pump go idle and need a wake-up.
                if (i % 250 == 249)
                    std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
    }
    bool done =
        KavroTest::runEventsUntil([&] { return recorder->count == kPosters * kPerPoster; }, 180000);
    for (auto& t : posters)
        t.join();
    ASSERT_TRUE(done) << recorder->count;
    EXPECT_EQ(0, recorder->offThread);
    EXPECT_EQ(0, recorder->outOfOrder);
    EXPECT_TRUE(m_pLoop->IsIdle());
}

TEST_F(QtLoopFixture, TaskPostedBeforeTheEventLoopRunsOnItsFirstPasses)
{
    auto recorder = std::make_shared<GuiRecorder>(1);
    m_pLoop->PostTask(MakeTask(&GuiRecorder::Note, recorder, 0, 0));
    m_pLoop->PostTask(nullptr);
    EXPECT_TRUE(KavroTest::runEventsUntil([&] { return recorder->count == 1; }, 30000));
}

TEST_F(QtLoopFixture, OtherEventsAreDeliveredBetweenTwoTasks)
{
    // Each task posts an event to a counter; with one task per event-loop pass
    // every task sees the events of all tasks before it.
    struct Counter : QObject {
        void customEvent(QEvent*) override { ++seen; }
        int seen = 0;
    };
    struct Probe {
        void Step(int k)
        {
            seenAt.push_back(counter->seen);
            (void)k;
            QCoreApplication::postEvent(counter, new QEvent(QEvent::User));
        }
        Counter* counter = nullptr;
        std::vector<int> seenAt;
    };
    Counter counter;
    auto probe = std::make_shared<Probe>();
    probe->counter = &counter;
    std::thread poster([this, probe] {
        for (int k = 0; k < 10; ++k)
            m_pLoop->PostTask(MakeTask(&Probe::Step, probe, k));
    });
    poster.join();
    ASSERT_TRUE(KavroTest::runEventsUntil([&] { return counter.seen == 10; }, 30000));
    EXPECT_EQ(std::vector<int>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), probe->seenAt);
}

TEST(WorkerLoopTest, EveryPostToAWaitingPumpIsRun)
{
    auto thread = CZBThreadEx_Qt::Create(ZB_LOOP_WORKER, 0);
    ASSERT_EQ(0, thread->Start());
    std::shared_ptr<CZBMessageLoop> loop = thread->GetMessageLoop();
    auto recorder = std::make_shared<WorkerRecorder>();
    // One post at a time: each lands while the pump waits or is about to.
    const int kPosts = 1000;
    bool allRan = true;
    for (int i = 0; i < kPosts && allRan; ++i) {
        loop->PostTask(MakeTask(&WorkerRecorder::Note, recorder, i));
        allRan = recorder->WaitFor(static_cast<size_t>(i + 1));
    }
    loop->Quit();
    ASSERT_TRUE(allRan) << recorder->Order().size();
    std::vector<int> order = recorder->Order();
    for (int i = 0; i < kPosts; ++i)
        ASSERT_EQ(i, order[static_cast<size_t>(i)]);
}

TEST(WorkerLoopTest, TasksRunOnTheLoopsThreadNormalBeforeLowPriority)
{
    struct Chain {
        void Note(int n)
        {
            threads.push_back(Kavro::Platform::currentThreadId());
            recorder->Note(n);
        }
        // While it runs, a normal task is posted: it goes before the next low one.
        void PostNormal(int n)
        {
            Note(n);
            loop->PostTask(MakeTask(&Chain::Note, self.lock(), 100));
        }
        std::shared_ptr<WorkerRecorder> recorder = std::make_shared<WorkerRecorder>();
        std::shared_ptr<CZBMessageLoop> loop;
        std::weak_ptr<Chain> self;
        std::vector<int> threads;
    };
    auto thread = CZBThreadEx_Qt::Create(ZB_LOOP_WORKER, 0);
    auto chain = std::make_shared<Chain>();
    chain->self = chain;
    chain->loop = thread->GetMessageLoop();
    chain->loop->PostLowPriorityTask(MakeTask(&Chain::PostNormal, chain, 1));
    chain->loop->PostLowPriorityTask(MakeTask(&Chain::Note, chain, 2));
    chain->loop->PostTask(MakeTask(&Chain::Note, chain, 0));
    ASSERT_EQ(0, thread->Start());
    ASSERT_TRUE(chain->recorder->WaitFor(4));
    chain->loop->Quit();
    EXPECT_EQ(std::vector<int>({0, 1, 100, 2}), chain->recorder->Order());
    for (int tid : chain->threads)
        EXPECT_EQ(static_cast<int>(chain->loop->GetThreadId()), tid);
    chain->loop.reset();
}

TEST(WorkerLoopTest, QuitEndsAWaitingPumpAndLaterPostsStayQueued)
{
    auto thread = CZBThreadEx_Qt::Create(ZB_LOOP_WORKER, 0);
    ASSERT_EQ(0, thread->Start());
    std::shared_ptr<CZBMessageLoop> loop = thread->GetMessageLoop();
    // Quit waits for the loop's thread to end.
    loop->Quit();
    auto recorder = std::make_shared<WorkerRecorder>();
    loop->PostTask(MakeTask(&WorkerRecorder::Note, recorder, 1));
    EXPECT_FALSE(loop->IsIdle());
    // A second run after Quit returns at once without running anything.
    loop->Run();
    EXPECT_TRUE(recorder->Order().empty());
}

TEST(WorkerLoopTest, LoopOfAnotherTypeHasNoPump)
{
    std::shared_ptr<CZBMessageLoop> loop = CZBMessageLoop::Create(7);
    EXPECT_EQ(nullptr, loop->GetControl());
    loop->Run();
    loop->Quit();
    EXPECT_NE(nullptr, CZBMessageLoop::Create(ZB_LOOP_WORKER)->GetControl());
}
