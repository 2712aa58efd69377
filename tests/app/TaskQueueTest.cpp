// Tasks and task queues: order, the swap between the two queues, binding of
// the call's arguments and the target's lifetime.
#include "app/task/ZBConcreteTask.h"
#include "app/task/ZBTaskQueue.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace TamborixBase;

namespace {

// Stands in for the main window: records the calls it receives.
class Recorder {
public:
    void Note(int n) { calls.push_back(n); }
    void NoteTwo(std::string name, int percent)
    {
        calls.push_back(static_cast<int>(name.size()) * 1000 + percent);
    }
    int Value(int n) { return n; }
    std::vector<int> calls;
};

std::shared_ptr<CZBTask> Note(const std::shared_ptr<Recorder>& target, int n)
{
    return MakeTask(&Recorder::Note, target, n);
}

} // namespace

TEST(TaskQueueTest, EmptyQueueRunsNothing)
{
    CZBTaskQueue queue;
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_EQ(0, queue.ProcessOne());
    queue.Push(nullptr);
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_EQ(0, queue.ProcessOne());
}

TEST(TaskQueueTest, TasksRunOnePerCallInPostingOrderAcrossTheSwap)
{
    auto target = std::make_shared<Recorder>();
    CZBTaskQueue queue;
    for (int i = 1; i <= 3; ++i)
        queue.Push(Note(target, i));
    EXPECT_FALSE(queue.IsEmpty());

    // The first call moves all three over; the queue then counts as empty
    // although two of them have not run.
    EXPECT_EQ(1, queue.ProcessOne());
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_EQ(std::vector<int>({1}), target->calls);

    queue.Push(Note(target, 4));
    EXPECT_FALSE(queue.IsEmpty());
    EXPECT_EQ(1, queue.ProcessOne());
    EXPECT_EQ(1, queue.ProcessOne());
    // The fourth waited in the incoming queue until the three had run.
    EXPECT_EQ(std::vector<int>({1, 2, 3}), target->calls);
    EXPECT_FALSE(queue.IsEmpty());
    EXPECT_EQ(1, queue.ProcessOne());
    EXPECT_EQ(std::vector<int>({1, 2, 3, 4}), target->calls);
    EXPECT_EQ(0, queue.ProcessOne());
}

TEST(TaskQueueTest, ArgumentsAreCopiedAtCreationAndTheTargetIsShared)
{
    auto target = std::make_shared<Recorder>();
    std::string name = "abc";
    std::shared_ptr<CZBTask> two = MakeTask(&Recorder::NoteTwo, target, name, 42);
    name = "changed later";
    std::shared_ptr<CZBTask> withResult = MakeTask(&Recorder::Value, target, 7);
    EXPECT_GT(target.use_count(), 1);

    EXPECT_EQ(1, two->Run());
    EXPECT_EQ(1, withResult->Run());
    EXPECT_EQ(std::vector<int>({3042}), target->calls);
}

TEST(TaskQueueTest, QueuedTaskKeepsItsTargetAliveAndIsReleasedAfterItsRun)
{
    auto target = std::make_shared<Recorder>();
    std::weak_ptr<Recorder> weakTarget = target;
    std::weak_ptr<CZBTask> weakTask;
    CZBTaskQueue queue;
    {
        std::shared_ptr<CZBTask> task = Note(target, 9);
        weakTask = task;
        queue.Push(task);
    }
    target.reset();
    ASSERT_FALSE(weakTarget.expired());
    EXPECT_EQ(1, queue.ProcessOne());
    EXPECT_TRUE(weakTask.expired());
    EXPECT_TRUE(weakTarget.expired());
}

TEST(TaskQueueTest, ClearReleasesBothQueues)
{
    auto target = std::make_shared<Recorder>();
    CZBTaskQueue queue;
    queue.Push(Note(target, 1));
    queue.Push(Note(target, 2));
    ASSERT_EQ(1, queue.ProcessOne()); // the second now waits in the working queue
    queue.Push(Note(target, 3));
    queue.Clear();
    EXPECT_EQ(1, target.use_count());
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_EQ(0, queue.ProcessOne());
}

TEST(TaskQueueTest, TaskThatThrowsLeavesTheQueueAndIsNotRunAgain)
{
    struct Thrower {
        void Fail()
        {
            ++runs;
            throw 1;
        }
        int runs = 0;
    };
    auto target = std::make_shared<Thrower>();
    CZBTaskQueue queue;
    queue.Push(MakeTask(&Thrower::Fail, target));
    EXPECT_THROW(queue.ProcessOne(), int);
    EXPECT_EQ(0, queue.ProcessOne());
    EXPECT_EQ(1, target->runs);
}
