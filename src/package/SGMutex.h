// CSGMutex: the lock with which the MP4 and Matroska packers serialise their
// operations (the holder may enter again), and its scoped lock.
#pragma once
#include <mutex>

namespace Kavro {
namespace StreamPackage {

class CSGMutex {
public:
    CSGMutex();
    virtual ~CSGMutex();
    CSGMutex(const CSGMutex&) = delete;
    CSGMutex& operator=(const CSGMutex&) = delete;

    // Both do nothing when the lock could not be made.
    void Lock();
    void Unlock();

private:
    std::recursive_mutex* m_pSection;
};

class CSGAutoMutexLock {
public:
    explicit CSGAutoMutexLock(CSGMutex& mutex);
    virtual ~CSGAutoMutexLock();
    CSGAutoMutexLock(const CSGAutoMutexLock&) = delete;
    CSGAutoMutexLock& operator=(const CSGAutoMutexLock&) = delete;

    void Lock();
    void Unlock();

private:
    CSGMutex& m_mutex;
    bool m_bHeld;
};

} // namespace StreamPackage
} // namespace Kavro
