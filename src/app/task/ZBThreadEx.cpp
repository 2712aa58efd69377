#include "app/task/ZBThreadEx.h"

#include "platform/Platform.h"
#include "soft_base/ZBBase.h"

namespace TamborixBase {

void CThreadHandle::SetStarted(int nThreadId)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_nThreadId = nThreadId;
    m_bStarted = true;
}

void CThreadHandle::SetEnded()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bEnded = true;
    }
    m_cond.notify_all();
}

void CThreadHandle::WaitEnded()
{
    std::unique_lock<std::mutex> guard(m_lock);
    if (!m_bStarted)
        return;
    m_cond.wait(guard, [this] { return m_bEnded; });
}

bool CThreadHandle::IsEmpty() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return !m_bStarted;
}

int CThreadHandle::GetThreadId() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nThreadId;
}

std::shared_ptr<CZBThreadEx_Qt> CZBThreadEx_Qt::Create(int nLoopType, int nReserved)
{
    std::shared_ptr<CZBThreadEx_Qt> pThread = std::make_shared<CZBThreadEx_Qt>();
    pThread->m_pData = std::make_shared<CZBThreadData>();
    pThread->m_pData->loopType = nLoopType;
    pThread->m_pData->reserved = nReserved;
    pThread->m_pLoop = CZBMessageLoop::Create(nLoopType);
    return pThread;
}

unsigned int CZBThreadEx_Qt::ThreadEntry(void* pParameter)
{
    // The copy keeps the thread object alive while the thread runs.
    std::shared_ptr<CZBThreadEx::CDelegate> pSelf =
        *static_cast<std::shared_ptr<CZBThreadEx::CDelegate>*>(pParameter);
    pSelf->RunThread();
    return 0;
}

int CZBThreadEx_Qt::Start()
{
    if (m_bStarted)
        return 0;
    ZB_SOFT_BASE::CZBEvent& startEvent = m_pData->startEvent;
    startEvent.Create(1, 1);
    startEvent.Reset();
    std::shared_ptr<CZBThreadEx::CDelegate> pSelf = shared_from_this();
    if (!m_thread.Create(0, &CZBThreadEx_Qt::ThreadEntry, &pSelf, 0, nullptr)) {
        // Without a thread no start signal would ever come.
        startEvent.Close();
        return -1;
    }
    m_bStarted = true;
    // The event is left open: the new thread may still be inside Set when the
    // wait returns; it goes with the thread data.
    startEvent.Wait(ZB_SOFT_BASE::ZB_INFINITE);
    m_pLoop->SetThreadHandle(m_pHandle);
    return 0;
}

void CZBThreadEx_Qt::RunThread()
{
    int nThreadId = Kavro::Platform::currentThreadId();
    m_pHandle->SetStarted(nThreadId);
    m_pData->startEvent.Set();
    m_pLoop->SetThreadId(static_cast<unsigned int>(nThreadId));
    m_pLoop->Run();
    m_pHandle->SetEnded();
}

} // namespace TamborixBase
