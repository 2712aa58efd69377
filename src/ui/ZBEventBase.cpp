/*
 * Turns a message into a call of a handler in the sink's table. The three dispatch methods fetch
 * the map from the derived class, look up the first matching entry and check its signature kind
 * before calling. The same table supplies the list of UI message ids, built on request and cached
 * in the object.
 */
#include "ui/ZBEventBase.h"

#include <cstddef>
#include <new>

const ZB_MSGMAP_ENTRY* FindMessageMapEntry(const ZB_MSGMAP_ENTRY* lpEntry, uint32_t nMsg,
                                           uint32_t nCode, uint32_t nID)
{
    if (!lpEntry)
        return nullptr;
    // Both range ends match: 1000 to 1005 accepts 1005. A single-id entry must precede a range
    // that covers it, or it is not reached.
    for (; lpEntry->nSig != ZBSig_end; ++lpEntry) {
        if (lpEntry->nMessage == nMsg && lpEntry->nCode == nCode && lpEntry->nID <= nID &&
            nID <= lpEntry->nLastID)
            return lpEntry;
    }
    return nullptr;
}

CZBEventBase::~CZBEventBase()
{
    ResetMessageIDCache();
}

void CZBEventBase::ResetMessageIDCache()
{
    delete[] m_pMessageIDs;
    // Lets the destructor or a second reset run again without a double delete.
    m_pMessageIDs = nullptr;
}

int* CZBEventBase::BuildThisMessageIDs()
{
    if (m_pMessageIDs)
        return m_pMessageIDs;
    const ZB_MSGMAP* map = GetZBMessageMap();
    if (!map || !map->lpEntries)
        return nullptr;
    size_t count = 0;
    for (const ZB_MSGMAP_ENTRY* e = map->lpEntries; e->nSig != ZBSig_end; ++e)
        if (e->nMessage == ZB_WM_UIMESSAGE)
            ++count;
    // Null is not cached, so such a map is counted again on the next call.
    if (count == 0)
        return nullptr;
    // One extra slot holds the closing -1: two UI entries need three ints.
    int* ids = new (std::nothrow) int[count + 1];
    if (!ids)
        return nullptr;
    size_t i = 0;
    for (const ZB_MSGMAP_ENTRY* e = map->lpEntries; e->nSig != ZBSig_end; ++e)
        if (e->nMessage == ZB_WM_UIMESSAGE)
            ids[i++] = static_cast<int>(e->nID);
    ids[i] = -1;
    m_pMessageIDs = ids;
    return m_pMessageIDs;
}

void CZBEventBase::Dlg_OnCommand(unsigned int nID)
{
    const ZB_MSGMAP* map = GetZBMessageMap();
    if (!map)
        return;
    const ZB_MSGMAP_ENTRY* e = FindMessageMapEntry(map->lpEntries, WM_COMMAND, 0, nID);
    // Calling through a pointer of another signature would be undefined, so other kinds are
    // skipped.
    if (e && e->nSig == ZBSig_vv)
        (this->*(e->pfn))();
}

void CZBEventBase::OnNotifyClick(unsigned int nCode, unsigned int nID, NMHDR* pHeader,
                                 long* pResult)
{
    const ZB_MSGMAP* map = GetZBMessageMap();
    if (!map)
        return;
    // For example, code 0x00010005 is looked up as 5.
    const ZB_MSGMAP_ENTRY* e = FindMessageMapEntry(map->lpEntries, WM_NOTIFY, nCode & 0xFFFFu, nID);
    if (!e)
        return;
    // A handler without arguments leaves *pResult as the caller set it.
    if (e->nSig == ZBSig_vv)
        (this->*(e->pfn))();
    else if (e->nSig == ZBSig_notify)
        (this->*ZBHandlerCast<ZB_PMSG_NOTIFY>(e->pfn))(pHeader, pResult);
}

void CZBEventBase::OnUIMessage(unsigned int nCode, unsigned int nID, WPARAM wParam, LPARAM lParam)
{
    const ZB_MSGMAP* map = GetZBMessageMap();
    if (!map)
        return;
    const ZB_MSGMAP_ENTRY* e =
        FindMessageMapEntry(map->lpEntries, ZB_WM_UIMESSAGE, nCode & 0xFFFFu, nID);
    // The handler's LRESULT is dropped, since this method returns nothing.
    if (e && e->nSig == ZBSig_wl)
        (this->*ZBHandlerCast<ZB_PMSG_UIMESSAGE>(e->pfn))(wParam, lParam);
}
