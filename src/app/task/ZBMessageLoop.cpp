/*
 * Queues posted tasks and hands them to a pump, which is given the loop as its delegate to reach
 * the queues. A post queues first and wakes second, so a pump woken at once finds the task. The Do
 * methods run at most one task a call.
 */
#include "app/task/ZBMessageLoop.h"

#include <atomic>

#include "app/task/ZBMessageControlDefault.h"
#include "app/task/ZBMessageControlQt.h"
#include "app/task/ZBThreadEx.h"
#include "platform/Platform.h"

namespace TamborixBase {

std::shared_ptr<CZBMessageLoop> CZBMessageLoop::Create(int nType)
{
    // The loop must exist first, because a pump's constructor takes a shared pointer to it.
    std::shared_ptr<CZBMessageLoop> pLoop = std::make_shared<CZBMessageLoop>();
    if (nType == ZB_LOOP_QT)
        pLoop->m_pControl = std::make_shared<CZBMessageControl_Qt>(pLoop);
    else if (nType == ZB_LOOP_WORKER)
        pLoop->m_pControl = std::make_shared<CZBMessageControl_Default>(pLoop);
    return pLoop;
}

CZBMessageLoop::CZBMessageLoop() : m_nThreadId(0) {}

CZBMessageLoop::~CZBMessageLoop() = default;

void CZBMessageLoop::PostTask(const std::shared_ptr<CZBTask>& pTask)
{
    if (!pTask)
        return;
    m_queue.Push(pTask);
    if (m_pControl)
        m_pControl->ScheduleWork();
}

void CZBMessageLoop::PostLowPriorityTask(const std::shared_ptr<CZBTask>& pTask)
{
    if (!pTask)
        return;
    m_lowPriorityQueue.Push(pTask);
    if (m_pControl)
        m_pControl->ScheduleWork();
}

void CZBMessageLoop::DropPendingTasks()
{
    m_queue.Clear();
    m_lowPriorityQueue.Clear();
}

void CZBMessageLoop::Run()
{
    if (m_pControl)
        m_pControl->Run();
}

void CZBMessageLoop::Quit()
{
    if (m_pControl)
        m_pControl->Quit();
    // Waiting comes after the pump was told to stop, or it might not end. The loop's own thread
    // skips it: blocked here, it could never reach SetEnded.
    std::shared_ptr<CThreadHandle> pHandle = GetThreadHandle();
    if (pHandle && pHandle->GetThreadId() != Kavro::Platform::currentThreadId())
        pHandle->WaitEnded();
}

void CZBMessageLoop::SetThreadHandle(const std::shared_ptr<CThreadHandle>& pHandle)
{
    // The starting thread stores the handle while another may be in Quit, hence the atomic access
    // on both sides.
    std::atomic_store(&m_pThreadHandle, pHandle);
}

std::shared_ptr<CThreadHandle> CZBMessageLoop::GetThreadHandle() const
{
    return std::atomic_load(&m_pThreadHandle);
}

bool CZBMessageLoop::DoWork()
{
    return m_queue.ProcessOne() == 1;
}

bool CZBMessageLoop::DoReservedWork()
{
    return false;
}

bool CZBMessageLoop::DoLowPriorityWork()
{
    return m_lowPriorityQueue.ProcessOne() == 1;
}

bool CZBMessageLoop::IsIdle()
{
    // Three posts and one DoWork leave two tasks taken over, yet this returns true.
    return m_queue.IsEmpty() && m_lowPriorityQueue.IsEmpty();
}

} // namespace TamborixBase
