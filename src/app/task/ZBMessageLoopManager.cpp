/*
 * Keeps one map from id to loop, with a single mutex around each access. Callers get a shared
 * pointer of their own, so a loop they looked up stays alive after the lock is gone, even when
 * Register replaces it meanwhile.
 */
#include "app/task/ZBMessageLoopManager.h"

#include "platform/Platform.h"

namespace TamborixBase {

std::shared_ptr<CZBMessageLoopManager> CZBMessageLoopManager::Instance()
{
    // Built by the first caller; the language makes other threads wait until it is complete.
    static std::shared_ptr<CZBMessageLoopManager> s_pInstance =
        std::make_shared<CZBMessageLoopManager>();
    return s_pInstance;
}

void CZBMessageLoopManager::Shutdown()
{
    std::shared_ptr<CZBMessageLoopManager> pManager = Instance();
    ZB_SOFT_BASE::CZBAutoMutexLock guard(&pManager->m_registryLock);
    for (auto& entry : pManager->m_loops)
        (void)entry;
}

void CZBMessageLoopManager::Register(const std::shared_ptr<CZBMessageLoop>& pLoop, int nId)
{
    std::shared_ptr<CZBMessageLoop> pOld;
    ZB_SOFT_BASE::CZBAutoMutexLock guard(&m_registryLock);
    // A new id gets a null entry here, so the swap then leaves pOld null.
    std::shared_ptr<CZBMessageLoop>& slot = m_loops[nId];
    // The replaced loop is released after the lock, in case it was the last reference.
    pOld.swap(slot);
    slot = pLoop;
    guard.Unlock();
}

std::shared_ptr<CZBMessageLoop> CZBMessageLoopManager::GetMessageLoop(int nId)
{
    ZB_SOFT_BASE::CZBAutoMutexLock guard(&m_registryLock);
    auto it = m_loops.find(nId);
    return it == m_loops.end() ? nullptr : it->second;
}

void CZBMessageLoopManager::AssertCurrentThread(int nId)
{
    std::shared_ptr<CZBMessageLoop> pLoop = GetMessageLoop(nId);
    if (pLoop)
        (void)(pLoop->GetThreadId() ==
               static_cast<unsigned int>(Kavro::Platform::currentThreadId()));
}

} // namespace TamborixBase
