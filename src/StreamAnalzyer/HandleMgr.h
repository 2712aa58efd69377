// CHandleMgr: the process-wide table that maps the parser's integer handles to
// their analyser objects and keeps an object alive while a call runs on it.
#pragma once

#include <atomic>
#include <cstdint>

#include "StreamAnalzyer/FrameInfo.h"
#include "StreamAnalzyer/IGetError.h"
#include "StreamAnalzyer/LogicData.h"

namespace Kavro {
namespace StreamParser {

class CStreamAnalyzer;

enum HandleKind {
    HANDLE_KIND_FREE = -1,
    HANDLE_KIND_STREAM = 1, // a CStreamAnalyzer
    HANDLE_KIND_FILE = 2,   // a CFileAnalyzer
};

// One table entry. A slot is free when its object is null.
struct HandleSlot {
    CSPMutex lock; // guards the fields below
    // The analyser, owned; null when free. Atomic only so that the free-slot
    // search may peek at it without the lock.
    std::atomic<IGetError*> pObject;
    int32_t nKind;     // HandleKind
    int32_t nUseCount; // 1 for the creator, +1 per running call; -1 when free
    bool bDestroyed;   // the creator's reference was dropped (ParserDestroy)
};

// Handles are 1 to 4095; 0, negative values and 4096 on are invalid.
//
// Every interface function obtains its object with LockStream / LockFile and
// calls Release on every return path. The creator's reference is dropped by
// Destroy; the object is deleted when the last reference goes, so a call
// running on another thread keeps it alive. Once destroyed, a handle refuses
// new calls and a second Destroy, even while such a call still runs.
class CHandleMgr {
public:
    enum { MAX_HANDLES = 4096 };

    CHandleMgr();
    // Deletes every object still held.
    virtual ~CHandleMgr();
    CHandleMgr(const CHandleMgr&) = delete;
    CHandleMgr& operator=(const CHandleMgr&) = delete;

    // The table of the process, made on first use and destroyed at exit.
    static CHandleMgr& Instance();

    static bool IsValidHandle(int nHandle) { return nHandle > 0 && nHandle < MAX_HANDLES; }

    // Takes the lowest free slot for the object (use count 1) and returns its
    // number; -1 when every slot is taken (the object is not touched).
    int AddHandle(IGetError* pObject, int nKind);

    // The object when the handle holds one of that kind and is not destroyed,
    // with one more reference; null otherwise.
    IGetError* Lock(int nHandle, int nKind);
    CStreamAnalyzer* LockStream(int nHandle);
    // The object is the CFileAnalyzer given to AddHandle (static_cast it).
    IGetError* LockFile(int nHandle) { return Lock(nHandle, HANDLE_KIND_FILE); }

    // Drops one reference; at a count below 1 the object is deleted and the
    // slot freed. False for an invalid or empty handle.
    bool Release(int nHandle);
    // Drops the creator's reference (Release), once per handle: false for an
    // invalid, empty or already destroyed handle.
    bool Destroy(int nHandle);

    // The object's last error without taking a reference; 1 for an invalid,
    // empty or destroyed handle.
    int GetLastError(int nHandle);

    // Live objects in the table (tests, diagnostics).
    int GetCount();

private:
    // Marks the slot free (slot lock held) and returns the object, which the
    // caller deletes after unlocking: a file analyser joins its thread when
    // deleted, and that thread may be waiting for the same slot.
    static IGetError* FreeSlot(HandleSlot& slot);

    HandleSlot m_slots[MAX_HANDLES];
};

} // namespace StreamParser
} // namespace Kavro
