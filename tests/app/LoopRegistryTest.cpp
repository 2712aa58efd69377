// The message-loop registry and the loop threads.
#include <memory>

#include <gtest/gtest.h>

#include "app/task/ZBMessageLoopManager.h"
#include "app/task/ZBThreadEx.h"

using namespace TamborixBase;

// The weak pointer tells who still owns the first loop. Once second takes id 12 the registry has
// let go of first, so the local shared pointer is its last owner and resetting that must expire
// it.
TEST(LoopRegistryTest, RegisterReplacesAndTheReplacedLoopLivesWhileHeld)
{
    auto registry = CZBMessageLoopManager::Instance();
    EXPECT_EQ(registry, CZBMessageLoopManager::Instance());
    auto first = CZBMessageLoop::Create(ZB_LOOP_WORKER);
    auto second = CZBMessageLoop::Create(ZB_LOOP_WORKER);
    std::weak_ptr<CZBMessageLoop> weakFirst = first;

    registry->Register(first, 12);
    EXPECT_EQ(first, registry->GetMessageLoop(12));
    registry->Register(second, 12);
    EXPECT_EQ(second, registry->GetMessageLoop(12));
    EXPECT_FALSE(weakFirst.expired());
    first.reset();
    EXPECT_TRUE(weakFirst.expired());

    // The registry pointer taken at the start is still used after Shutdown, and its entry for id
    // 12 must still be there.
    CZBMessageLoopManager::Shutdown();
    EXPECT_EQ(second, registry->GetMessageLoop(12));
    // Registering null clears an id, as the next test checks with ML_LOG.
    registry->Register(nullptr, 12);
}

TEST(LoopRegistryTest, UnregisteredIdGivesNullEveryTime)
{
    auto registry = CZBMessageLoopManager::Instance();
    // Asked twice on purpose: a failed lookup must not leave an entry behind that the second one
    // would return.
    EXPECT_EQ(nullptr, registry->GetMessageLoop(ML_LOG));
    EXPECT_EQ(nullptr, registry->GetMessageLoop(ML_LOG));
    auto loop = CZBMessageLoop::Create(ZB_LOOP_WORKER);
    registry->Register(loop, ML_LOG);
    EXPECT_EQ(loop, registry->GetMessageLoop(ML_LOG));
    registry->Register(nullptr, ML_LOG);
    EXPECT_EQ(nullptr, registry->GetMessageLoop(ML_LOG));
}

TEST(LoopRegistryTest, StartedThreadRunsItsLoopAndHandsOverItsHandle)
{
    auto thread = CZBThreadEx_Qt::Create(ZB_LOOP_WORKER, 0);
    std::shared_ptr<CZBMessageLoop> loop = thread->GetMessageLoop();
    ASSERT_NE(nullptr, loop);
    // The loop exists before its thread runs, but it has no handle until Start. The handle is read
    // right after Start with no wait, so it must be in place when Start returns.
    EXPECT_EQ(nullptr, loop->GetThreadHandle());
    ASSERT_EQ(0, thread->Start());
    std::shared_ptr<CThreadHandle> handle = loop->GetThreadHandle();
    ASSERT_NE(nullptr, handle);
    EXPECT_FALSE(handle->IsEmpty());
    EXPECT_NE(0, handle->GetThreadId());
    // A second start neither starts another thread nor waits.
    EXPECT_EQ(0, thread->Start());
    // The same handle object shows that the second Start left the running thread's handle alone.
    EXPECT_EQ(handle, loop->GetThreadHandle());

    CZBMessageLoopManager::Instance()->Register(loop, ML_HELPER);
    EXPECT_EQ(loop, CZBMessageLoopManager::Instance()->GetMessageLoop(ML_HELPER));
    CZBMessageLoopManager::Instance()->Register(nullptr, ML_HELPER);

    // The thread object may go first: the running thread keeps it alive.
    thread.reset();
    // The local loop pointer keeps the loop usable after the thread object is released here. The
    // handle must still give the thread id after Quit.
    loop->Quit();
    EXPECT_EQ(static_cast<unsigned int>(handle->GetThreadId()), loop->GetThreadId());
}
