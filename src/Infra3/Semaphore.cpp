/*
 * Wraps an unnamed POSIX semaphore, shared by the threads of one process, behind a private record.
 * The constructor records success as a non-null handle, which the waits assert and which post and
 * the destructor test. Waits interrupted by a signal start again, and platform results are reduced
 * to 0 or -1.
 */
#include "Infra3/Semaphore.h"

#include <semaphore.h>

#include <cerrno>
#include <ctime>

#include "Infra3/Assert.h"

namespace Kavro {
namespace Infra {

struct CSemaphore::Internal {
    sem_t m_sem;
    sem_t* m_handle = nullptr; // null when the semaphore could not be made
};

CSemaphore::CSemaphore(int initialCount) : m_internal(new Internal)
{
    // A negative count is refused before the cast, which would turn -1 into a huge unsigned count.
    if (initialCount >= 0 &&
        sem_init(&m_internal->m_sem, 0, static_cast<unsigned>(initialCount)) == 0)
        m_internal->m_handle = &m_internal->m_sem;
    KAVRO_ASSERT(m_internal->m_handle);
}

CSemaphore::~CSemaphore()
{
    if (m_internal->m_handle)
        sem_destroy(m_internal->m_handle);
    delete m_internal;
    m_internal = nullptr;
}

int CSemaphore::pend()
{
    KAVRO_ASSERT(m_internal->m_handle);
    int rc;
    while ((rc = sem_wait(m_internal->m_handle)) != 0 && errno == EINTR) {
    }
    return rc == 0 ? 0 : -1;
}

int CSemaphore::pend(unsigned int milliseconds)
{
    KAVRO_ASSERT(m_internal->m_handle);
    // Monotonic deadline: a change of the wall clock must not stretch the wait.
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    // The nanoseconds must stay below one second or the wait is refused: 700000000 plus 500 ms
    // gives 1200000000, carried to one second more and 200000000.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    int rc;
    // The deadline is absolute, so a retry after a signal does not lengthen the wait.
    while ((rc = sem_clockwait(m_internal->m_handle, CLOCK_MONOTONIC, &deadline)) != 0 &&
           errno == EINTR) {
    }
    return rc == 0 ? 0 : -1;
}

int CSemaphore::tryPend()
{
    KAVRO_ASSERT(m_internal->m_handle);
    int rc;
    while ((rc = sem_trywait(m_internal->m_handle)) != 0 && errno == EINTR) {
    }
    return rc == 0 ? 0 : -1;
}

int CSemaphore::post()
{
    if (!m_internal->m_handle)
        return -1;
    return sem_post(m_internal->m_handle) == 0 ? 0 : -1;
}

} // namespace Infra
} // namespace Kavro
