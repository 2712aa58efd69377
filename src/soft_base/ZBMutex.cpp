/*
 * The lock is a heap-allocated std::recursive_mutex behind a void pointer; if its allocation
 * failed, Lock and Unlock do nothing and TryLock gives 0, while the guard forwards to the CZBMutex
 * it was given, or to nothing when that is null.
 */
#include "soft_base/ZBMutex.h"

#include <mutex>
#include <new>

namespace ZB_SOFT_BASE {

namespace {

std::recursive_mutex* section(void* p)
{
    return static_cast<std::recursive_mutex*>(p);
}

} // namespace

CZBMutex::CZBMutex() : m_pSection(new (std::nothrow) std::recursive_mutex) {}

CZBMutex::~CZBMutex()
{
    delete section(m_pSection);
    m_pSection = nullptr;
}

void CZBMutex::Lock()
{
    if (m_pSection)
        section(m_pSection)->lock();
}

void CZBMutex::Unlock()
{
    if (m_pSection)
        section(m_pSection)->unlock();
}

int CZBMutex::TryLock()
{
    return m_pSection && section(m_pSection)->try_lock() ? 1 : 0;
}

CZBAutoMutexLock::CZBAutoMutexLock(CZBMutex* pMutex) : m_pMutex(pMutex), m_nLocked(1)
{
    if (m_pMutex)
        m_pMutex->Lock();
}

CZBAutoMutexLock::~CZBAutoMutexLock()
{
    // Unlock clears the flag, so an entry left early is not left a second time here.
    if (m_nLocked == 1 && m_pMutex)
        m_pMutex->Unlock();
}

void CZBAutoMutexLock::Unlock()
{
    if (m_pMutex)
        m_pMutex->Unlock();
    m_nLocked = 0;
}

void CZBAutoMutexLock::Lock()
{
    if (m_pMutex)
        m_pMutex->Lock();
}

} // namespace ZB_SOFT_BASE
