// A task queue of a message loop: any thread pushes, the loop's own thread
// takes the posted tasks over in one swap and runs them one at a time.
#pragma once
#include <deque>
#include <memory>

#include "app/task/ZBTask.h"
#include "soft_base/ZBMutex.h"

namespace TamborixBase {

class CZBTaskQueue {
public:
    CZBTaskQueue() = default;
    virtual ~CZBTaskQueue();
    CZBTaskQueue(const CZBTaskQueue&) = delete;
    CZBTaskQueue& operator=(const CZBTaskQueue&) = delete;

    void Push(const std::shared_ptr<CZBTask>& pTask);
    // Whether nothing new was posted; tasks already taken over are not counted.
    bool IsEmpty();
    // Runs at most one task on the calling (the loop's) thread: 1 when one ran.
    virtual int ProcessOne();
    void Clear();

private:
    std::deque<std::shared_ptr<CZBTask>> m_incoming;
    std::deque<std::shared_ptr<CZBTask>> m_working;
    ZB_SOFT_BASE::CZBMutex m_lock;
};

} // namespace TamborixBase
