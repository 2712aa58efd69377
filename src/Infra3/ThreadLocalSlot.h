// One slot of thread-local storage: a pointer-sized value private to each thread,
// behind a slot object shared by all threads.
#pragma once

namespace Kavro {
namespace Infra {

class CThreadLocalSlot {
public:
    CThreadLocalSlot();
    ~CThreadLocalSlot();

    CThreadLocalSlot(const CThreadLocalSlot&) = delete;
    CThreadLocalSlot& operator=(const CThreadLocalSlot&) = delete;

    // False when no slot could be allocated.
    bool isValid() const;
    // Stores the calling thread's value; false when the slot is invalid or the
    // platform refused.
    bool set(void* value);
    // The calling thread's value (null when it never set one); false (and
    // *value null) when the slot is invalid.
    bool get(void** value) const;

private:
    struct Internal;
    Internal* m_internal;
};

} // namespace Infra
} // namespace Kavro
