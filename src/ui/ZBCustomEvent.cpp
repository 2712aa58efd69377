#include "ui/ZBCustomEvent.h"

#include "ui/ZBEventBase.h"

namespace {
// Taken before the program's own start-up code runs.
const QEvent::Type kRegisteredAtLoad = CZBCustomEvent::EventType();
} // namespace

QEvent::Type CZBCustomEvent::EventType()
{
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

CZBCustomEvent::CZBCustomEvent(uint32_t nMessage, uint32_t nCode, WPARAM param, uint32_t nID)
    : QEvent(EventType()), m_nMessage(nMessage), m_nCode(nCode), m_param(param), m_nID(nID)
{
}

CZBCustomEvent::~CZBCustomEvent() = default;

void DispatchZBCustomEvent(CZBEventBase* sink, const CZBCustomEvent* event)
{
    (void)kRegisteredAtLoad;
    if (!sink || !event)
        return;
    const ZB_MSGMAP* map = sink->GetZBMessageMap();
    if (!map)
        return;
    const ZB_MSGMAP_ENTRY* e =
        FindMessageMapEntry(map->lpEntries, event->m_nMessage, event->m_nCode, event->m_nID);
    if (!e)
        return;
    switch (e->nSig) {
    case ZBSig_vv:
        (sink->*(e->pfn))();
        break;
    case ZBSig_notify: {
        // The param is the sender's notify header; the handler's result has a
        // place of its own (an id is never a place to write to).
        long result = 0;
        (sink->*ZBHandlerCast<ZB_PMSG_NOTIFY>(e->pfn))(reinterpret_cast<NMHDR*>(event->m_param),
                                                       &result);
        break;
    }
    case ZBSig_wl:
        (sink->*ZBHandlerCast<ZB_PMSG_UIMESSAGE>(e->pfn))(event->m_param,
                                                          static_cast<LPARAM>(event->m_nID));
        break;
    default:
        break;
    }
}
