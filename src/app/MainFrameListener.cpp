/*
 * Carries the engine's updates to the main window. State and progress updates become tasks bound
 * to a window method and posted to the ML_MAIN loop, while a finished task raises the window's
 * count straight away on the calling thread. The window is held weakly, so updates that arrive
 * after it has gone are dropped.
 */
#include "app/MainFrameListener.h"

#include "app/AppUtils.h"
#include "app/ConvertManager.h"
#include "app/MainFrameEventImp.h"
#include "app/task/ZBConcreteTask.h"
#include "app/task/ZBMessageLoopManager.h"

using TamborixBase::CZBMessageLoopManager;

namespace {

const char kModuleName[] = "VOZEZuvarad";

} // namespace

// Defined with the window, so that the engine never needs the window's code.
void ConvertManager::SetMainFrame(const std::shared_ptr<CMainFrameEventImp>& pFrame)
{
    // A null frame removes the listener instead of installing one that could reach no window.
    SetListener(pFrame ? std::make_shared<MainFrameListener>(pFrame) : nullptr);
}

MainFrameListener::MainFrameListener(const std::shared_ptr<CMainFrameEventImp>& pFrame)
    : m_pFrame(pFrame)
{
}

void MainFrameListener::TaskState(const std::shared_ptr<ConvertFile>& pItem, int nState,
                                  const std::string& strReason)
{
    // The lock yields a strong pointer, so the window can't be destroyed between this test and the
    // post. A missing window, loop or item drops the update without a report.
    std::shared_ptr<CMainFrameEventImp> pFrame = m_pFrame.lock();
    auto pLoop = CZBMessageLoopManager::Instance()->GetMessageLoop(TamborixBase::ML_MAIN);
    if (!pFrame || !pLoop || !pItem)
        return;
    // The row shows what was posted, not what the task has reached by the
    // time the GUI thread gets to it.
    auto pTask = TamborixBase::MakeTask(&CMainFrameEventImp::ChangeUIState1, pFrame, pItem, nState,
                                        strReason);
    SetTaskTrace(pTask, TamborixBase::ML_MAIN, "Convert", __LINE__,
                 "&CMainFrameEventImp::ChangeUIState1", kModuleName, 1);
    pLoop->PostTask(pTask);
}

void MainFrameListener::TaskProgress(const std::shared_ptr<ConvertFile>& pItem, int nPercent)
{
    std::shared_ptr<CMainFrameEventImp> pFrame = m_pFrame.lock();
    auto pLoop = CZBMessageLoopManager::Instance()->GetMessageLoop(TamborixBase::ML_MAIN);
    if (!pFrame || !pLoop || !pItem)
        return;
    auto pTask = TamborixBase::MakeTask(&CMainFrameEventImp::SetPos, pFrame, pItem, nPercent);
    SetTaskTrace(pTask, TamborixBase::ML_MAIN, "Convert", __LINE__, "&CMainFrameEventImp::SetPos",
                 kModuleName, 1);
    pLoop->PostTask(pTask);
}

void MainFrameListener::TaskFinished(const std::shared_ptr<ConvertFile>&)
{
    // No loop is involved here, so the count can rise before the GUI thread has handled the state
    // posted for the same task.
    if (std::shared_ptr<CMainFrameEventImp> pFrame = m_pFrame.lock())
        pFrame->IncreaseCompleteCount();
}
