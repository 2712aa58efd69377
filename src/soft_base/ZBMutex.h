// Re-entrant locks of the wrappers and their scope guards: CZBMutex with
// CZBAutoMutexLock, and the identical pair CZBToolMutex / CZBToolAutoMutexLock
// (derived from them, adding nothing).
#pragma once

namespace ZB_SOFT_BASE {

class CZBMutex {
public:
    CZBMutex();
    virtual ~CZBMutex();
    CZBMutex(const CZBMutex&) = delete;
    CZBMutex& operator=(const CZBMutex&) = delete;

    // The holding thread may lock again; each Lock needs its Unlock.
    void Lock();
    void Unlock();
    // 1 when taken at once, 0 when held by another thread or no lock exists.
    int TryLock();

private:
    void* m_pSection; // the lock; null when it could not be allocated
};

class CZBAutoMutexLock {
public:
    explicit CZBAutoMutexLock(CZBMutex* pMutex);
    virtual ~CZBAutoMutexLock();
    CZBAutoMutexLock(const CZBAutoMutexLock&) = delete;
    CZBAutoMutexLock& operator=(const CZBAutoMutexLock&) = delete;

    // Leaves early; the destructor then leaves nothing.
    void Unlock();
    // Enters again without marking it locked: the caller must Unlock it itself.
    void Lock();

private:
    CZBMutex* m_pMutex;
    int m_nLocked;
};

// The same lock and guard under the names the tool code uses.
class CZBToolMutex : public CZBMutex {};

class CZBToolAutoMutexLock : public CZBAutoMutexLock {
public:
    explicit CZBToolAutoMutexLock(CZBToolMutex* pMutex) : CZBAutoMutexLock(pMutex) {}
};

} // namespace ZB_SOFT_BASE
