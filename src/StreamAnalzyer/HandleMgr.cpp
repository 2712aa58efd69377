/*
 * Keeps a fixed table of slots that turns integer handles into reference-counted objects.
 * AddHandle stores an object with one use, which belongs to the handle itself and is given up by
 * Destroy. Lock adds a use, and each successful Lock needs one Release. Whichever of Release and
 * Destroy drops the last use frees the slot and deletes the object. Each slot has its own mutex,
 * so work on one handle does not block another.
 */
#include "StreamAnalzyer/HandleMgr.h"

#include "StreamAnalzyer/FrameInfo.h"
#include "StreamAnalzyer/StreamAnalyzer.h"

namespace Kavro {
namespace StreamParser {

CHandleMgr::CHandleMgr()
{
    for (HandleSlot& slot : m_slots) {
        CSPAutoMutexLock guard(slot.lock);
        slot.pObject.store(nullptr);
        slot.nKind = HANDLE_KIND_FREE;
        slot.nUseCount = -1;
        slot.bDestroyed = false;
    }
}

CHandleMgr::~CHandleMgr()
{
    for (int i = 1; i < MAX_HANDLES; ++i) {
        HandleSlot& slot = m_slots[i];
        IGetError* pObject = nullptr;
        {
            CSPAutoMutexLock guard(slot.lock);
            if (slot.pObject.load() != nullptr)
                pObject = FreeSlot(slot);
        }
        delete pObject;
    }
}

CHandleMgr& CHandleMgr::Instance()
{
    static CHandleMgr s_table;
    return s_table;
}

// Call with the slot's lock held. Ownership passes to the caller, who deletes the object after
// unlocking, so its destructor never runs under the slot lock.
IGetError* CHandleMgr::FreeSlot(HandleSlot& slot)
{
    IGetError* pObject = slot.pObject.load();
    slot.pObject.store(nullptr);
    slot.nKind = HANDLE_KIND_FREE;
    slot.nUseCount = -1;
    slot.bDestroyed = false;
    return pObject;
}

int CHandleMgr::AddHandle(IGetError* pObject, int nKind)
{
    if (pObject == nullptr)
        return -1;
    for (int i = 1; i < MAX_HANDLES; ++i) {
        HandleSlot& slot = m_slots[i];
        // Unlocked peek that skips occupied slots cheaply; the test is repeated under the lock
        // because another thread may take the slot in between.
        if (slot.pObject.load(std::memory_order_relaxed) != nullptr)
            continue;
        CSPAutoMutexLock guard(slot.lock);
        if (slot.pObject.load() != nullptr)
            continue;
        slot.pObject.store(pObject);
        slot.nKind = nKind;
        slot.nUseCount = 1;
        slot.bDestroyed = false;
        return i;
    }
    return -1;
}

IGetError* CHandleMgr::Lock(int nHandle, int nKind)
{
    if (!IsValidHandle(nHandle))
        return nullptr;
    HandleSlot& slot = m_slots[nHandle];
    CSPAutoMutexLock guard(slot.lock);
    IGetError* pObject = slot.pObject.load();
    // After Destroy no new use can start, even while earlier ones keep the object alive.
    if (pObject == nullptr || slot.nKind != nKind || slot.bDestroyed)
        return nullptr;
    ++slot.nUseCount;
    return pObject;
}

CStreamAnalyzer* CHandleMgr::LockStream(int nHandle)
{
    return static_cast<CStreamAnalyzer*>(Lock(nHandle, HANDLE_KIND_STREAM));
}

bool CHandleMgr::Release(int nHandle)
{
    if (!IsValidHandle(nHandle))
        return false;
    HandleSlot& slot = m_slots[nHandle];
    IGetError* pDead = nullptr;
    {
        CSPAutoMutexLock guard(slot.lock);
        if (slot.pObject.load() == nullptr)
            return false;
        // With one Lock outstanding the count is 2: Destroy makes it 1 and the object survives,
        // then this Release makes it 0 and frees it.
        if (--slot.nUseCount < 1)
            pDead = FreeSlot(slot);
    }
    delete pDead;
    return true;
}

bool CHandleMgr::Destroy(int nHandle)
{
    if (!IsValidHandle(nHandle))
        return false;
    HandleSlot& slot = m_slots[nHandle];
    IGetError* pDead = nullptr;
    {
        CSPAutoMutexLock guard(slot.lock);
        if (slot.pObject.load() == nullptr || slot.bDestroyed)
            return false;
        // Makes a second Destroy fail instead of dropping a use that a Lock holder still owns.
        slot.bDestroyed = true;
        if (--slot.nUseCount < 1)
            pDead = FreeSlot(slot);
    }
    delete pDead;
    return true;
}

int CHandleMgr::GetLastError(int nHandle)
{
    if (!IsValidHandle(nHandle))
        return PARSER_ERR_INVALID_HANDLE;
    HandleSlot& slot = m_slots[nHandle];
    CSPAutoMutexLock guard(slot.lock);
    IGetError* pObject = slot.pObject.load();
    if (pObject == nullptr || slot.bDestroyed ||
        (slot.nKind != HANDLE_KIND_STREAM && slot.nKind != HANDLE_KIND_FILE))
        return PARSER_ERR_INVALID_HANDLE;
    // Called under the slot lock, which keeps the object from being freed meanwhile without taking
    // a use.
    return pObject->GetLastError();
}

int CHandleMgr::GetCount()
{
    int nCount = 0;
    for (int i = 1; i < MAX_HANDLES; ++i) {
        HandleSlot& slot = m_slots[i];
        CSPAutoMutexLock guard(slot.lock);
        // Destroyed objects still in use count too.
        if (slot.pObject.load() != nullptr)
            ++nCount;
    }
    return nCount;
}

} // namespace StreamParser
} // namespace Kavro
