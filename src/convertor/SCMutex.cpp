/*
 * Wraps a heap-allocated recursive mutex and its scoped holder; a failed allocation leaves the
 * pointer null, which each operation checks before locking.
 */
#include "convertor/SCMutex.h"

#include <new>

namespace Kavro {
namespace StreamConvertor {

CSCMutex::CSCMutex() : m_pSection(new (std::nothrow) std::recursive_mutex) {}

CSCMutex::~CSCMutex()
{
    delete m_pSection;
}

void CSCMutex::enter()
{
    if (m_pSection)
        m_pSection->lock();
}

void CSCMutex::leave()
{
    if (m_pSection)
        m_pSection->unlock();
}

bool CSCMutex::tryEnter()
{
    return !m_pSection || m_pSection->try_lock();
}

CSCAutoMutexLock::CSCAutoMutexLock(CSCMutex* pMutex) : m_pMutex(pMutex), m_bLocked(true)
{
    if (m_pMutex)
        m_pMutex->enter();
}

CSCAutoMutexLock::~CSCAutoMutexLock()
{
    unlock();
}

void CSCAutoMutexLock::unlock()
{
    if (!m_bLocked)
        return;
    // Cleared before leaving, so a second call, such as the destructor's, returns above and the
    // recursive count drops once.
    m_bLocked = false;
    if (m_pMutex)
        m_pMutex->leave();
}

} // namespace StreamConvertor
} // namespace Kavro
