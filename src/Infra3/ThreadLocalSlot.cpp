/*
 * Gives each thread its own pointer under one POSIX key shared by the slot's users. The
 * constructor records in m_valid whether the key could be made, and the other methods test that
 * before they touch it.
 */
#include "Infra3/ThreadLocalSlot.h"

#include <pthread.h>

namespace Kavro {
namespace Infra {

struct CThreadLocalSlot::Internal {
    pthread_key_t m_key;
    bool m_valid;
};

CThreadLocalSlot::CThreadLocalSlot() : m_internal(new Internal)
{
    // No cleanup function is registered, so whoever stores a value must free it before the thread
    // ends.
    m_internal->m_valid = pthread_key_create(&m_internal->m_key, nullptr) == 0;
}

CThreadLocalSlot::~CThreadLocalSlot()
{
    if (m_internal->m_valid)
        pthread_key_delete(m_internal->m_key);
    delete m_internal;
    m_internal = nullptr;
}

bool CThreadLocalSlot::isValid() const
{
    return m_internal->m_valid;
}

bool CThreadLocalSlot::set(void* value)
{
    if (!m_internal->m_valid)
        return false;
    return pthread_setspecific(m_internal->m_key, value) == 0;
}

bool CThreadLocalSlot::get(void** value) const
{
    if (!m_internal->m_valid) {
        if (value)
            *value = nullptr;
        return false;
    }
    if (value)
        *value = pthread_getspecific(m_internal->m_key);
    return true;
}

} // namespace Infra
} // namespace Kavro
