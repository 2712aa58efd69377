// The handle table: slot numbering, kinds, reference counting across threads.
// Each test has a table of its own, holding small objects that count their
// own deletion.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "StreamAnalzyer/HandleMgr.h"

using namespace Kavro::StreamParser;

namespace {

// The deletion counter lives outside the object, since it is read after the object is gone. Giving
// objects different nError values lets a test tell which one a handle led to.
class CCounted : public IGetError {
public:
    CCounted(std::atomic<int>* pDeleted, int nError = 0) : m_pDeleted(pDeleted), m_nError(nError) {}
    // The table holds its objects as IGetError, so the count depends on the destructor being
    // virtual in the base.
    ~CCounted() override { ++*m_pDeleted; }
    int GetLastError() override { return m_nError; }

private:
    std::atomic<int>* m_pDeleted;
    int m_nError;
};

class HandleMgrTest : public ::testing::Test {
protected:
    // Held by pointer so that a test can end the table early with reset() and then look at the
    // counter.
    std::unique_ptr<CHandleMgr> table = std::make_unique<CHandleMgr>();
    std::atomic<int> deleted{0};
};

TEST_F(HandleMgrTest, InvalidHandlesAreRefusedEverywhere)
{
    // One live object is needed here: in an empty table the refusals below would prove less, and
    // the checks after the loop show that it was left alone.
    const int h = table->AddHandle(new CCounted(&deleted), HANDLE_KIND_STREAM);
    ASSERT_EQ(1, h);
    // 4095 is the last handle, so 4096 is the first one past the end, while 2 is in range but has
    // no object.
    for (int bad : {0, -1, 4096, 4097, INT_MIN, INT_MAX, 2 /* free slot */}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(nullptr, table->Lock(bad, HANDLE_KIND_STREAM));
        EXPECT_EQ(nullptr, table->LockFile(bad));
        EXPECT_FALSE(table->Release(bad));
        EXPECT_FALSE(table->Destroy(bad));
        EXPECT_EQ(PARSER_ERR_INVALID_HANDLE, table->GetLastError(bad));
    }
    EXPECT_EQ(0, deleted.load());
    EXPECT_EQ(1, table->GetCount());
}

TEST_F(HandleMgrTest, HandlesRunFromOneTo4095AndAFullTableRefuses)
{
    // The loop hands out 1 to 4095, which makes MAX_HANDLES 4096 and leaves 0 as a number that is
    // no handle.
    for (int i = 1; i < CHandleMgr::MAX_HANDLES; ++i)
        ASSERT_EQ(i, table->AddHandle(new CCounted(&deleted), HANDLE_KIND_STREAM));
    EXPECT_EQ(4095, table->GetCount());
    EXPECT_NE(nullptr, table->Lock(4095, HANDLE_KIND_STREAM));
    EXPECT_TRUE(table->Release(4095));

    // The table does not take over an object it has no room for.
    CCounted extra(&deleted);
    // The object is on the stack, so a table that kept it would later delete memory that did not
    // come from new. After -1 the caller still owns the object.
    EXPECT_EQ(-1, table->AddHandle(&extra, HANDLE_KIND_STREAM));
    EXPECT_EQ(0, deleted.load());

    // A freed slot is handed out again, the lowest first.
    EXPECT_TRUE(table->Destroy(17));
    EXPECT_EQ(1, deleted.load());
    // In the full table 17 is the only free slot. It returns with another kind, so a handle number
    // says nothing about its kind, and an old copy of 17 now names the new object.
    EXPECT_EQ(17, table->AddHandle(new CCounted(&deleted), HANDLE_KIND_FILE));
}

TEST_F(HandleMgrTest, NullObjectTakesNoSlot)
{
    EXPECT_EQ(-1, table->AddHandle(nullptr, HANDLE_KIND_STREAM));
    EXPECT_EQ(0, table->GetCount());
}

TEST_F(HandleMgrTest, KindsAreKeptApart)
{
    const int hStream = table->AddHandle(new CCounted(&deleted, 13), HANDLE_KIND_STREAM);
    const int hFile = table->AddHandle(new CCounted(&deleted, 11), HANDLE_KIND_FILE);
    // A wrong kind gives null, just as a dead handle does, so there is no reference to give back.
    EXPECT_EQ(nullptr, table->LockFile(hStream));
    EXPECT_EQ(nullptr, table->Lock(hFile, HANDLE_KIND_STREAM));
    IGetError* pFile = table->LockFile(hFile);
    ASSERT_NE(nullptr, pFile);
    EXPECT_EQ(11, pFile->GetLastError());
    EXPECT_TRUE(table->Release(hFile));
    // The last error is asked for either kind.
    EXPECT_EQ(13, table->GetLastError(hStream));
    EXPECT_EQ(11, table->GetLastError(hFile));
    EXPECT_EQ(0, deleted.load());
}

TEST_F(HandleMgrTest, DestroyTwiceAndUseAfterDestroy)
{
    const int h = table->AddHandle(new CCounted(&deleted), HANDLE_KIND_STREAM);
    EXPECT_TRUE(table->Destroy(h));
    // No call holds a lock, so Destroy drops the last reference and the object is gone when it
    // returns.
    EXPECT_EQ(1, deleted.load());
    EXPECT_FALSE(table->Destroy(h));
    EXPECT_EQ(nullptr, table->Lock(h, HANDLE_KIND_STREAM));
    EXPECT_EQ(PARSER_ERR_INVALID_HANDLE, table->GetLastError(h));
    EXPECT_EQ(0, table->GetCount());
}

TEST_F(HandleMgrTest, RunningCallKeepsTheObjectAliveAcrossDestroy)
{
    const int h = table->AddHandle(new CCounted(&deleted, 5), HANDLE_KIND_STREAM);
    std::promise<void> locked;
    std::promise<void> destroyed;
    std::shared_future<void> destroyedDone = destroyed.get_future().share();
    std::atomic<int> seenError{-1};
    // Starting at -1 separates a thread that got no object from one that really read 0.
    std::atomic<int> deletedBeforeRelease{-1};

    std::thread call([&] {
        IGetError* pObject = table->Lock(h, HANDLE_KIND_STREAM);
        // Signalled after Lock, so the Destroy below cannot come first, and signalled even for a
        // null result, so the main thread does not wait forever.
        locked.set_value();
        destroyedDone.wait();
        if (pObject != nullptr) {
            seenError = pObject->GetLastError(); // still alive: ASan would see a freed object
            deletedBeforeRelease = deleted.load();
            table->Release(h);
        }
    });
    locked.get_future().wait();
    // Only EXPECT is used until the join: an ASSERT would return with the thread still joinable,
    // which ends the program.
    EXPECT_TRUE(table->Destroy(h));
    // Destroyed: new calls and a second destroy are refused even though the
    // object is still there for the running call.
    EXPECT_EQ(nullptr, table->Lock(h, HANDLE_KIND_STREAM));
    EXPECT_FALSE(table->Destroy(h));
    EXPECT_EQ(PARSER_ERR_INVALID_HANDLE, table->GetLastError(h));
    // The slot stays counted until the running call releases it.
    EXPECT_EQ(1, table->GetCount());
    destroyed.set_value();
    call.join();

    EXPECT_EQ(5, seenError.load());
    EXPECT_EQ(0, deletedBeforeRelease.load());
    EXPECT_EQ(1, deleted.load());
    EXPECT_EQ(0, table->GetCount());
}

TEST_F(HandleMgrTest, ConcurrentCreatorsNeverShareASlot)
{
    const int kThreads = 4;
    const int kEach = 200;
    // Sized before the threads start, so the outer vector does not move and each thread appends to
    // a vector of its own without a lock.
    std::vector<std::vector<int>> handles(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                handles[t].push_back(table->AddHandle(new CCounted(&deleted), HANDLE_KIND_STREAM));
        });
    }
    for (std::thread& t : threads)
        t.join();
    std::set<int> all;
    for (const std::vector<int>& v : handles)
        all.insert(v.begin(), v.end());
    // The set drops duplicates. 800 distinct values with 1 the smallest and 800 the largest leave
    // no gap and no -1.
    EXPECT_EQ(static_cast<size_t>(kThreads * kEach), all.size());
    EXPECT_EQ(1, *all.begin());
    EXPECT_EQ(kThreads * kEach, *all.rbegin());
}

TEST_F(HandleMgrTest, ReleaseBelowOneFreesAndTableDeletesTheRestAtTheEnd)
{
    const int h1 = table->AddHandle(new CCounted(&deleted), HANDLE_KIND_STREAM);
    table->AddHandle(new CCounted(&deleted), HANDLE_KIND_FILE);
    // A call that raised the count and released it leaves the creator's reference.
    ASSERT_NE(nullptr, table->Lock(h1, HANDLE_KIND_STREAM));
    EXPECT_TRUE(table->Release(h1));
    EXPECT_EQ(0, deleted.load());
    // Both objects still have their creator's reference, and the table's destructor deletes them,
    // one of each kind.
    table.reset();
    EXPECT_EQ(2, deleted.load());
}

} // namespace
