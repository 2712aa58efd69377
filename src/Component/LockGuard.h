// Scoped hold of a base-library lock (CMutex or CReentrantMutex) inside the
// component library; unlock() leaves early for code that must run unlocked.
#pragma once

namespace Kavro {
namespace Component {
namespace Detail {

template <class M>
class TLockGuard {
public:
    explicit TLockGuard(M& lock) : m_lock(lock), m_bHeld(true) { m_lock.enter(); }
    ~TLockGuard()
    {
        if (m_bHeld)
            m_lock.leave();
    }

    TLockGuard(const TLockGuard&) = delete;
    TLockGuard& operator=(const TLockGuard&) = delete;

    void lock()
    {
        if (!m_bHeld) {
            m_lock.enter();
            m_bHeld = true;
        }
    }
    void unlock()
    {
        if (m_bHeld) {
            m_lock.leave();
            m_bHeld = false;
        }
    }

private:
    M& m_lock;
    bool m_bHeld;
};

} // namespace Detail
} // namespace Component
} // namespace Kavro
