/*
 * Runs status callbacks from a fixed array of slots guarded by one mutex. fire copies an attached
 * callback out of its slot, calls it with the mutex released, then looks for the slot again to
 * take back the running count it added. detach can wait for that count to reach 0, and attach may
 * shift whole slots, so a slot index is good only while the mutex stays held.
 */
#include "Component/StatusProcList.h"

#include <chrono>
#include <thread>

#include "Component/LockGuard.h"
#include "Infra3/Time.h"
#include "platform/Platform.h"

namespace Kavro {
namespace Component {

namespace {

typedef Detail::TLockGuard<Infra::CMutex> MutexGuard;

const unsigned int kAnyType = 0xFFFFFFFFu;

} // namespace

// A capacity of 0 or less gives no slots; the scans then find nothing and attach answers -3.
StatusProcList::StatusProcList(int capacity)
    : m_capacity(capacity), m_count(0), m_slots(capacity > 0 ? capacity : 0), m_firingThread(-1)
{
}

int StatusProcList::count()
{
    MutexGuard guard(m_mutex);
    return m_count;
}

// Call with m_mutex held; the index is stale once it is released.
int StatusProcList::findAttached(const IClient::StatusProc& proc) const
{
    for (int i = 0; i < m_capacity; ++i) {
        if (m_slots[i].state == 1 && m_slots[i].proc == proc)
            return i;
    }
    return -1;
}

int StatusProcList::attach(const IClient::StatusProc& proc, int position)
{
    if (proc.type() == 0)
        return -4;
    if (proc.type() == kAnyType)
        return -5;
    MutexGuard guard(m_mutex);
    if (findAttached(proc) >= 0)
        return -2;
    int target = -1;
    if (position == posFirstFree) {
        for (int i = 0; i < m_capacity && target < 0; ++i) {
            if (m_slots[i].state == 0)
                target = i;
        }
    } else if (position == posLast) {
        int freeSlot = -1;
        for (int i = m_capacity - 1; i >= 0 && freeSlot < 0; --i) {
            if (m_slots[i].state == 0)
                freeSlot = i;
        }
        // Closes the gap at the last free slot: A, free, B, C becomes A, B, C, C, and the new
        // callback overwrites the spare copy at the end. Whole slots move, so their running counts
        // go with them.
        if (freeSlot >= 0) {
            for (int i = freeSlot; i < m_capacity - 1; ++i)
                m_slots[i] = m_slots[i + 1];
            target = m_capacity - 1;
        }
    } else if (position == posFirst) {
        int freeSlot = -1;
        for (int i = 0; i < m_capacity && freeSlot < 0; ++i) {
            if (m_slots[i].state == 0)
                freeSlot = i;
        }
        // The mirror case: with A, B, free, C the slots up to the gap move back one, giving A, A,
        // B, C, and slot 0 is overwritten.
        if (freeSlot >= 0) {
            for (int i = freeSlot; i > 0; --i)
                m_slots[i] = m_slots[i - 1];
            target = 0;
        }
    }
    if (target < 0)
        return -3;
    Slot& slot = m_slots[target];
    slot.proc = proc;
    slot.state = 1;
    slot.running = 0;
    slot.durationUs = 0;
    return ++m_count;
}

int StatusProcList::detach(const IClient::StatusProc& proc, bool wait)
{
    if (proc.type() == 0)
        return -4;
    const bool detachAll = proc.type() == kAnyType;
    bool found = false;
    MutexGuard guard(m_mutex);
    for (;;) {
        const int index = findAttached(proc);
        if (index < 0)
            break;
        Slot& slot = m_slots[index];
        // The firing thread must not wait here: from inside its own callback, the count would
        // never drop.
        if (wait && slot.running > 0 && Platform::currentThreadId() != m_firingThread) {
            // Slots may move while unlocked: look the callback up again.
            guard.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            guard.lock();
            continue;
        }
        slot.state = 0;
        slot.proc.clear();
        --m_count;
        found = true;
        if (!detachAll)
            return m_count;
    }
    return found ? m_count : -1;
}

void StatusProcList::fire(void* data, const ClassID& classId, const TComPtr<IClient>& client,
                          IClient::Status status, int value)
{
    MutexGuard guard(m_mutex);
    m_firingThread = Platform::currentThreadId();
    for (int i = 0; i < m_capacity; ++i) {
        if (m_slots[i].state != 1)
            continue;
        // A copy is called because the slot may be moved or cleared once the lock is released.
        const IClient::StatusProc proc = m_slots[i].proc;
        ++m_slots[i].running;
        guard.unlock();
        const uint64_t start = Infra::CTime::monotonicMicroseconds();
        proc(data, classId, client, status, value);
        const uint64_t end = Infra::CTime::monotonicMicroseconds();
        guard.lock();
        // The callback may have moved (or gone) while the lock was released.
        int index = i;
        if (!(m_slots[index].state == 1 && m_slots[index].proc == proc &&
              m_slots[index].running > 0))
            index = findAttached(proc);
        // A callback detached and attached again during the call has a count of 0, which must not
        // be decremented.
        if (index >= 0 && m_slots[index].running > 0) {
            m_slots[index].durationUs = end >= start ? end - start : 1;
            --m_slots[index].running;
        }
    }
}

} // namespace Component
} // namespace Kavro
