/*
 * Two recursive locks hide their state behind an Internal pointer, so the header needs no standard
 * mutex. CMutex leans on std::recursive_mutex, while CReentrantMutex builds re-entry from a plain
 * std::mutex, an owner id and a count.
 */
#include "Infra3/Mutex.h"

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/Platform.h"

namespace Kavro {
namespace Infra {

struct CMutex::Internal {
    std::recursive_mutex m_lock;
};

CMutex::CMutex() : m_internal(new Internal) {}

CMutex::~CMutex()
{
    delete m_internal;
    m_internal = nullptr;
}

bool CMutex::enter()
{
    m_internal->m_lock.lock();
    return true;
}

bool CMutex::tryEnter()
{
    return m_internal->m_lock.try_lock();
}

bool CMutex::leave()
{
    m_internal->m_lock.unlock();
    return true;
}

struct CReentrantMutex::Internal {
    std::mutex m_lock;
    int32_t m_count = 0;
    // Read without the lock: only the owner can find its own id here.
    std::atomic<int32_t> m_owner{0};
};

CReentrantMutex::CReentrantMutex() : m_internal(new Internal) {}

CReentrantMutex::~CReentrantMutex()
{
    delete m_internal;
    m_internal = nullptr;
}

bool CReentrantMutex::enter()
{
    const int32_t self = Platform::currentThreadId();
    if (m_internal->m_owner.load() == self) {
        ++m_internal->m_count;
        return true;
    }
    // Owner and count are written only once the lock is held, so waiting threads cannot disturb
    // them.
    m_internal->m_lock.lock();
    m_internal->m_owner.exchange(self);
    m_internal->m_count = 1;
    return true;
}

bool CReentrantMutex::leave()
{
    if (--m_internal->m_count == 0) {
        // The owner is cleared before the unlock; afterwards it could wipe the id of the next
        // holder.
        m_internal->m_owner.exchange(0);
        m_internal->m_lock.unlock();
    }
    return true;
}

} // namespace Infra
} // namespace Kavro
