#include "app/task/ZBTaskQueue.h"

namespace TamborixBase {

CZBTaskQueue::~CZBTaskQueue()
{
    Clear();
}

void CZBTaskQueue::Push(const std::shared_ptr<CZBTask>& pTask)
{
    if (!pTask)
        return;
    ZB_SOFT_BASE::CZBAutoMutexLock guard(&m_lock);
    m_incoming.push_back(pTask);
}

bool CZBTaskQueue::IsEmpty()
{
    ZB_SOFT_BASE::CZBAutoMutexLock guard(&m_lock);
    return m_incoming.empty();
}

int CZBTaskQueue::ProcessOne()
{
    if (m_working.empty()) {
        ZB_SOFT_BASE::CZBAutoMutexLock guard(&m_lock);
        if (m_incoming.empty())
            return 0;
        m_incoming.swap(m_working);
    }
    // The entry leaves the queue before the run, so a task that throws is
    // never run a second time.
    std::shared_ptr<CZBTask> pTask = std::move(m_working.front());
    m_working.pop_front();
    pTask->Run();
    return 1;
}

void CZBTaskQueue::Clear()
{
    std::deque<std::shared_ptr<CZBTask>> incoming;
    std::deque<std::shared_ptr<CZBTask>> working;
    {
        ZB_SOFT_BASE::CZBAutoMutexLock guard(&m_lock);
        incoming.swap(m_incoming);
        working.swap(m_working);
    }
    // Released outside the lock: a task's destructor may post again.
}

} // namespace TamborixBase
