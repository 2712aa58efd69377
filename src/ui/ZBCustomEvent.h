// The library's Qt event: a Win32-like message (command, notification or UI
// message) sent by controls to their parent window and by SendZBMessage and
// PostZBMessage, and its dispatch through the receiving sink's message map.
#pragma once
#include <cstdint>

#include <QEvent>

#include "ui/ZBWinTypes.h"

class CZBEventBase;

class CZBCustomEvent : public QEvent {
public:
    CZBCustomEvent(uint32_t nMessage, uint32_t nCode, WPARAM param, uint32_t nID);
    ~CZBCustomEvent() override;

    // Registered once with Qt's custom event types and kept for the process.
    static QEvent::Type EventType();

    uint32_t m_nMessage;
    uint32_t m_nCode;
    WPARAM m_param; // pointer-sized: may carry a notify header or the caller's pointer
    uint32_t m_nID;
};

// Runs the sink's map entry for the event's message, code and id: kind 1 with no
// arguments, kind 2 with the param as the notify header and a zeroed result,
// kind 3 with the param and the id. Nothing happens without a sink, map or entry.
void DispatchZBCustomEvent(CZBEventBase* sink, const CZBCustomEvent* event);
