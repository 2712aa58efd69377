// Message maps: the tables through which a window's event class names the
// commands, notifications and UI messages it handles, the lookup, and the
// root of the event interfaces that own such a table.
#pragma once
#include <cstdint>
#include <cstring>

#include "ui/ZBWinTypes.h"

class CZBEventBase;

// Handler as stored in a table; cast back to its kind's signature before a call.
typedef void (CZBEventBase::*ZB_PMSG)();
typedef void (CZBEventBase::*ZB_PMSG_NOTIFY)(NMHDR* pHeader, long* pResult);
typedef LRESULT (CZBEventBase::*ZB_PMSG_UIMESSAGE)(WPARAM wParam, LPARAM lParam);

// Handlers of every kind share one member-pointer representation for the class;
// the table keeps them in the generic type and each kind restores its own.
template <typename To, typename From>
inline To ZBHandlerCast(From pfn)
{
    static_assert(sizeof(To) == sizeof(From), "member pointers of one class share a size");
    To to;
    std::memcpy(&to, &pfn, sizeof to);
    return to;
}

// Signature kinds of a table entry.
enum ZBMsgSig : uint32_t {
    ZBSig_end = 0,    // ends the table
    ZBSig_vv = 1,     // void handler()
    ZBSig_notify = 2, // void handler(NMHDR*, long* result)
    ZBSig_wl = 3,     // LRESULT handler(WPARAM, LPARAM)
};

struct ZB_MSGMAP_ENTRY {
    uint32_t nMessage; // WM_COMMAND, WM_NOTIFY or ZB_WM_UIMESSAGE
    uint32_t nCode;    // notification code; 0 for commands
    uint32_t nID;      // first id matched
    uint32_t nLastID;  // last id matched (equal to nID for one id)
    uint32_t nSig;     // ZBMsgSig
    ZB_PMSG pfn;
};

struct ZB_MSGMAP {
    const ZB_MSGMAP_ENTRY* lpEntries;
};

// The first entry in table order whose message and code are equal and whose
// id range holds the id; null when the end entry comes first.
const ZB_MSGMAP_ENTRY* FindMessageMapEntry(const ZB_MSGMAP_ENTRY* lpEntry, uint32_t nMsg,
                                           uint32_t nCode, uint32_t nID);

class CZBEventBase {
public:
    CZBEventBase() : m_pMessageIDs(nullptr) {}
    // A copy starts without the cached ids; an assigned-to object keeps its own.
    CZBEventBase(const CZBEventBase&) : m_pMessageIDs(nullptr) {}
    CZBEventBase& operator=(const CZBEventBase&) { return *this; }
    virtual ~CZBEventBase();

    virtual const ZB_MSGMAP* GetZBMessageMap() const = 0;
    // Ids of the map's UI-message entries ended by -1, or null; the base has none.
    virtual int* GetThisMessageIDs() { return nullptr; }

    // Run the handler of a command (kind 1 only).
    void Dlg_OnCommand(unsigned int nID);
    // Run the handler of a notification; the code's upper 16 bits are dropped.
    void OnNotifyClick(unsigned int nCode, unsigned int nID, NMHDR* pHeader, long* pResult);
    // Run the handler of a UI message (kind 3 only).
    void OnUIMessage(unsigned int nCode, unsigned int nID, WPARAM wParam, LPARAM lParam);

    // Drops the cached ids so that the next request rebuilds them.
    void ResetMessageIDCache();

    // What a table entry stores: members of this class that turn this object
    // into the class that owns the table and run its handler there. A handler
    // pointer converted to this class and called on this object would run
    // with the owner's address typed as this class, which is wrong whenever
    // the event interface is not the owner's first base.
    // F may be a handler of a base of T; the conversion checks its signature.
    template <typename T, auto F>
    void ZBThunkVV()
    {
        constexpr void (T::*pfn)() = F;
        (static_cast<T*>(this)->*pfn)();
    }
    template <typename T, auto F>
    void ZBThunkNotify(NMHDR* pHeader, long* pResult)
    {
        constexpr void (T::*pfn)(NMHDR*, long*) = F;
        (static_cast<T*>(this)->*pfn)(pHeader, pResult);
    }
    template <typename T, auto F>
    LRESULT ZBThunkWL(WPARAM wParam, LPARAM lParam)
    {
        constexpr LRESULT (T::*pfn)(WPARAM, LPARAM) = F;
        return (static_cast<T*>(this)->*pfn)(wParam, lParam);
    }

protected:
    // Builds the cached ids from the map on the first call and returns them.
    int* BuildThisMessageIDs();

private:
    int* m_pMessageIDs; // owned; released by ResetMessageIDCache and the destructor
};

// Declaring and defining a class's map:
//
//   class CMyDlg : public IZBDialogEvent {
//       ZB_DECLARE_MESSAGE_MAP()
//       void OnOkButton();
//   };
//   ZB_BEGIN_MESSAGE_MAP(CMyDlg)
//       ZB_ON_COMMAND(1001, &CMyDlg::OnOkButton)
//   ZB_END_MESSAGE_MAP()
#define ZB_DECLARE_MESSAGE_MAP()                                                                   \
public:                                                                                            \
    const ZB_MSGMAP* GetZBMessageMap() const override;                                             \
    int* GetThisMessageIDs() override                                                              \
    {                                                                                              \
        return BuildThisMessageIDs();                                                              \
    }

// The table is built once, on the first call, and never changes afterwards.
#define ZB_BEGIN_MESSAGE_MAP(theClass)                                                             \
    const ZB_MSGMAP* theClass::GetZBMessageMap() const                                             \
    {                                                                                              \
        using ZBThisClass [[maybe_unused]] = theClass;                                             \
        static const ZB_MSGMAP_ENTRY entries[] = {

#define ZB_END_MESSAGE_MAP()                                                                       \
    {                                                                                              \
        0, 0, 0, 0, ZBSig_end, nullptr                                                             \
    }                                                                                              \
    }                                                                                              \
    ;                                                                                              \
    static const ZB_MSGMAP map = {entries};                                                        \
    return &map;                                                                                   \
    }

// Each entry holds the base's thunk for the handler, so that a call needs
// only the sink's interface; the thunk checks the handler's signature.
#define ZB_PMSG_OF_VV(fn) static_cast<ZB_PMSG>(&CZBEventBase::ZBThunkVV<ZBThisClass, fn>)
#define ZB_PMSG_OF_NOTIFY(fn)                                                                      \
    ZBHandlerCast<ZB_PMSG>(                                                                        \
        static_cast<ZB_PMSG_NOTIFY>(&CZBEventBase::ZBThunkNotify<ZBThisClass, fn>))
#define ZB_PMSG_OF_WL(fn)                                                                          \
    ZBHandlerCast<ZB_PMSG>(                                                                        \
        static_cast<ZB_PMSG_UIMESSAGE>(&CZBEventBase::ZBThunkWL<ZBThisClass, fn>))

#define ZB_ON_COMMAND(id, fn) {WM_COMMAND, 0, (id), (id), ZBSig_vv, ZB_PMSG_OF_VV(fn)},
#define ZB_ON_COMMAND_RANGE(id, idLast, fn)                                                        \
    {WM_COMMAND, 0, (id), (idLast), ZBSig_vv, ZB_PMSG_OF_VV(fn)},
#define ZB_ON_NOTIFY(code, id, fn)                                                                 \
    {WM_NOTIFY, (code), (id), (id), ZBSig_notify, ZB_PMSG_OF_NOTIFY(fn)},
#define ZB_ON_NOTIFY_RANGE(code, id, idLast, fn)                                                   \
    {WM_NOTIFY, (code), (id), (idLast), ZBSig_notify, ZB_PMSG_OF_NOTIFY(fn)},
// A notification handled by a handler without arguments.
#define ZB_ON_NOTIFY_VV(code, id, fn) {WM_NOTIFY, (code), (id), (id), ZBSig_vv, ZB_PMSG_OF_VV(fn)},
// A UI message sent with SendZBMessage or PostZBMessage.
#define ZB_ON_UIMESSAGE(id, fn)                                                                    \
    {ZB_WM_UIMESSAGE, ZB_WM_UIMESSAGE, (id), (id), ZBSig_wl, ZB_PMSG_OF_WL(fn)},
