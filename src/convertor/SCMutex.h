// CSCMutex: the convertor's recursive lock (one per conversion handle), and
// CSCAutoMutexLock, its scoped holder.
#pragma once
#include <mutex>

namespace Kavro {
namespace StreamConvertor {

class CSCMutex {
public:
    CSCMutex();
    ~CSCMutex();
    CSCMutex(const CSCMutex&) = delete;
    CSCMutex& operator=(const CSCMutex&) = delete;

    // Both do nothing when the lock could not be made.
    void enter();
    void leave();
    // Takes the lock unless another thread holds it (false then); true
    // without a lock when it could not be made, as enter().
    bool tryEnter();

private:
    std::recursive_mutex* m_pSection;
};

class CSCAutoMutexLock {
public:
    explicit CSCAutoMutexLock(CSCMutex* pMutex);
    ~CSCAutoMutexLock();
    CSCAutoMutexLock(const CSCAutoMutexLock&) = delete;
    CSCAutoMutexLock& operator=(const CSCAutoMutexLock&) = delete;

    // Leaves early; the destructor then leaves nothing.
    void unlock();

private:
    CSCMutex* m_pMutex;
    bool m_bLocked;
};

} // namespace StreamConvertor
} // namespace Kavro
