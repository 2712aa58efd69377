/*
 * Builds a waitable event from a flag, a mutex and a condition variable. Set and Reset change the
 * flag under the lock, and Wait sleeps until it is true. The reset mode, fixed by Create, decides
 * how many waiters one Set lets through and whether Wait clears the flag.
 */
#include "soft_base/ZBEvent.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "soft_base/ZBBase.h"

namespace ZB_SOFT_BASE {

struct ZBEventObject {
    std::mutex lock;
    std::condition_variable cond;
    bool bSignalled = false;
    bool bManualReset = false;
};

// A failed allocation leaves the record null, which every method checks and reports as its failure
// value.
CZBEvent::CZBEvent() : m_pRecord(new (std::nothrow) ZBEventRecord{0, 0, nullptr}) {}

CZBEvent::~CZBEvent()
{
    Close();
    delete m_pRecord;
    m_pRecord = nullptr;
}

int CZBEvent::Create(int bInitialState, int bManualReset)
{
    if (!m_pRecord)
        return 0;
    // The earlier event is gone even when the new one cannot be allocated.
    Close();
    ZBEventObject* ev = new (std::nothrow) ZBEventObject;
    if (ev) {
        ev->bSignalled = bInitialState != 0;
        ev->bManualReset = bManualReset != 0;
        m_pRecord->hEvent = ev;
        m_pRecord->bManualReset = bManualReset;
        m_pRecord->bCreated = 1;
    } else {
        m_pRecord->bCreated = 0;
    }
    return m_pRecord->bCreated;
}

int CZBEvent::Close()
{
    if (!m_pRecord)
        return 0;
    if (!m_pRecord->bCreated)
        return 1;
    delete m_pRecord->hEvent;
    m_pRecord->hEvent = nullptr;
    m_pRecord->bCreated = 0;
    return 1;
}

int CZBEvent::Set()
{
    if (!m_pRecord || !m_pRecord->bCreated || !m_pRecord->hEvent)
        return 0;
    ZBEventObject* ev = m_pRecord->hEvent;
    // Notified under the lock: a waiter that closes the event as soon as its
    // wait returns cannot free it while this call still signals.
    std::lock_guard<std::mutex> guard(ev->lock);
    // The flag outlasts the call: with nobody waiting, the next Wait returns at once. It does not
    // count, so two Sets before a Wait release one automatic waiter.
    ev->bSignalled = true;
    if (ev->bManualReset)
        ev->cond.notify_all();
    else
        ev->cond.notify_one();
    return 1;
}

int CZBEvent::Reset()
{
    if (!m_pRecord || !m_pRecord->bCreated || !m_pRecord->hEvent)
        return 0;
    ZBEventObject* ev = m_pRecord->hEvent;
    std::lock_guard<std::mutex> guard(ev->lock);
    ev->bSignalled = false;
    return 1;
}

int CZBEvent::Wait(unsigned int milliseconds)
{
    if (!m_pRecord || !m_pRecord->bCreated || !m_pRecord->hEvent)
        return ZB_WAIT_FAILED;
    ZBEventObject* ev = m_pRecord->hEvent;
    std::unique_lock<std::mutex> guard(ev->lock);
    // Checked again on each wake-up, so a spurious one goes back to sleep, as does a waiter that
    // gets the lock only after a Reset.
    auto signalled = [ev] { return ev->bSignalled; };
    // Taken as a plain duration, 0xFFFFFFFF would end after about 49.7 days.
    if (milliseconds == ZB_INFINITE) {
        ev->cond.wait(guard, signalled);
    } else if (!ev->cond.wait_for(guard, std::chrono::milliseconds(milliseconds), signalled)) {
        return ZB_WAIT_TIMEOUT;
    }
    // Cleared under the lock that saw it set, so no second waiter can pass on the same signal.
    if (!ev->bManualReset)
        ev->bSignalled = false;
    return ZB_WAIT_OBJECT_0;
}

} // namespace ZB_SOFT_BASE
