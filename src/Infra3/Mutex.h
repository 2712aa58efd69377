// Locks of the base library: CMutex (an ordinary lock that its holder may enter
// again) and CReentrantMutex (counts re-entries by its owner thread).
#pragma once

namespace Kavro {
namespace Infra {

class CMutex {
public:
    CMutex();
    ~CMutex();

    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    // Waits for and takes the lock; the holder may enter again and must leave
    // as often.
    bool enter();
    // Takes the lock only when it is free at once (or already held by the caller).
    bool tryEnter();
    bool leave();

private:
    struct Internal;
    Internal* m_internal;
};

class CReentrantMutex {
public:
    CReentrantMutex();
    ~CReentrantMutex();

    CReentrantMutex(const CReentrantMutex&) = delete;
    CReentrantMutex& operator=(const CReentrantMutex&) = delete;

    bool enter();
    // Only the owner may leave; the lock is released at the last leave.
    bool leave();

private:
    struct Internal;
    Internal* m_internal;
};

} // namespace Infra
} // namespace Kavro
