// A client's status callbacks: a fixed number of slots that are fired in slot
// order, with the lock released around each call so callbacks may attach and detach.
#pragma once

#include <cstdint>
#include <vector>

#include "Component/ComPtr.h"
#include "Infra3/Mutex.h"

namespace Kavro {
namespace Component {

class StatusProcList {
public:
    // Where attach puts a callback.
    enum Position {
        posFirstFree = 0, // the first free slot
        posLast = 1,      // behind every attached callback
        posFirst = 2,     // before every attached callback
    };

    explicit StatusProcList(int capacity);

    StatusProcList(const StatusProcList&) = delete;
    StatusProcList& operator=(const StatusProcList&) = delete;

    // The new count, or -4 empty callback, -5 wildcard type, -2 already
    // attached, -3 no free slot or unknown position.
    int attach(const IClient::StatusProc& proc, int position);
    // The new count, or -4 empty callback, -1 not attached. With wait, a running
    // call of the slot is waited for unless the caller is the firing thread. A
    // wildcard-type callback detaches every equal slot.
    int detach(const IClient::StatusProc& proc, bool wait);
    void fire(void* data, const ClassID& classId, const TComPtr<IClient>& client,
              IClient::Status status, int value);

    int count();

private:
    struct Slot {
        IClient::StatusProc proc;
        int state = 0; // 0 free, 1 attached
        uint8_t running = 0;
        uint64_t durationUs = 0;
    };

    int findAttached(const IClient::StatusProc& proc) const;

    int m_capacity;
    int m_count;
    std::vector<Slot> m_slots;
    Infra::CMutex m_mutex;
    int m_firingThread;
};

} // namespace Component
} // namespace Kavro
