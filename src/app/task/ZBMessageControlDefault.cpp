/*
 * Runs a loop's tasks on the thread that calls Run, until Quit. Each pass tries the normal queue
 * and turns to the low-priority one only when no normal task ran; with neither, it sleeps on the
 * event. Posts and Quit wake it through ScheduleWork.
 */
#include "app/task/ZBMessageControlDefault.h"

#include "soft_base/ZBBase.h"
#include "soft_base/ZBSystem.h"

namespace TamborixBase {

namespace {
const unsigned int kPauseAfterTaskMs = 5;
}

CZBMessageControl_Default::CZBMessageControl_Default(const std::shared_ptr<CDelegate>& pDelegate)
    : m_pDelegate(pDelegate), m_nRunning(1)
{
    m_wakeEvent.Create(1, 1);
}

CZBMessageControl_Default::~CZBMessageControl_Default()
{
    if (m_nRunning.load() == 1)
        Quit();
    m_wakeEvent.Close();
}

void CZBMessageControl_Default::Run()
{
    // Holding the delegate for the whole of Run keeps it alive while tasks run; if it is already
    // gone, Run returns at once.
    std::shared_ptr<CDelegate> pDelegate = m_pDelegate.lock();
    if (!pDelegate)
        return;
    while (m_nRunning.load() != 0) {
        if (pDelegate->DoWork() || pDelegate->DoLowPriorityWork()) {
            ZB_SOFT_BASE::CZBSystem::SleepMs(kPauseAfterTaskMs);
            continue;
        }
        m_pumpLock.Lock();
        // A post or a Quit that came in after the tests above must not be
        // slept through: both set the event under this lock.
        if (!pDelegate->IsIdle() || m_nRunning.load() == 0) {
            m_pumpLock.Unlock();
            continue;
        }
        m_wakeEvent.Reset();
        m_pumpLock.Unlock();
        m_wakeEvent.Wait(ZB_SOFT_BASE::ZB_INFINITE);
    }
}

void CZBMessageControl_Default::ScheduleWork()
{
    ZB_SOFT_BASE::CZBAutoMutexLock guard(&m_pumpLock);
    m_wakeEvent.Set();
}

void CZBMessageControl_Default::ScheduleWork2()
{
    ScheduleWork();
}

void CZBMessageControl_Default::Quit()
{
    // Cleared before the wake-up, so the woken loop finds 0 and ends instead of sleeping again.
    m_nRunning.store(0);
    ScheduleWork();
}

} // namespace TamborixBase
