/*
 * Wraps a recursive mutex on the heap, and a scoped lock that can be released and taken again
 * before its scope ends. The scoped lock's flag records whether it still holds the mutex, so its
 * destructor does not unlock twice.
 */
#include "package/SGMutex.h"

#include <new>

namespace Kavro {
namespace StreamPackage {

CSGMutex::CSGMutex() : m_pSection(new (std::nothrow) std::recursive_mutex) {}

CSGMutex::~CSGMutex()
{
    delete m_pSection;
}

void CSGMutex::Lock()
{
    if (m_pSection)
        m_pSection->lock();
}

void CSGMutex::Unlock()
{
    if (m_pSection)
        m_pSection->unlock();
}

CSGAutoMutexLock::CSGAutoMutexLock(CSGMutex& mutex) : m_mutex(mutex), m_bHeld(true)
{
    m_mutex.Lock();
}

CSGAutoMutexLock::~CSGAutoMutexLock()
{
    if (m_bHeld)
        m_mutex.Unlock();
}

void CSGAutoMutexLock::Lock()
{
    if (m_bHeld)
        return; // a second enter would need a second leave
    m_mutex.Lock();
    m_bHeld = true;
}

void CSGAutoMutexLock::Unlock()
{
    // A repeated release must not undo another level of locking held by the same thread.
    if (!m_bHeld)
        return;
    m_mutex.Unlock();
    m_bHeld = false;
}

} // namespace StreamPackage
} // namespace Kavro
