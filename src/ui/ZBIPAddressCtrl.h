// Facade of an IP address field that no widget implements: only its defaults exist.
#pragma once
#include "ui/ZBWinTypes.h"

// Lets owners program against an address field in which each operation is an empty default:
// setters drop their arguments, and methods with a result return 0. The owner's event pointer is
// taken at construction and handed back unchanged by GetEvent; none of the bodies here calls
// through it.
class IZBIPAddressCtrlEvent {
public:
    virtual void IPADDR_OnReserved1() = 0;
    virtual void IPADDR_OnReserved2() = 0;
    virtual void IPADDR_OnReserved3() = 0;

protected:
    ~IZBIPAddressCtrlEvent() = default;
};

class CZBIPAddressCtrl {
public:
    explicit CZBIPAddressCtrl(IZBIPAddressCtrlEvent* pEvent) : m_pEvent(pEvent) {}
    virtual ~CZBIPAddressCtrl() {}

    virtual int Create(unsigned long, const RECT&, void*, unsigned int) { return 0; }
    virtual void SetCursor() {}
    virtual int SetSkin() { return 0; }
    virtual void ShowWindow(int) {}
    virtual void MoveWindow(RECT*) {}
    virtual void MoveWindow(int, int, int, int) {}
    virtual void SetAddress(unsigned long) {}
    virtual void SetAddress(unsigned char, unsigned char, unsigned char, unsigned char) {}
    virtual int GetAddress(unsigned long&) { return 0; }
    // The four references are left unwritten, so the caller's variables keep whatever they held
    // before the call.
    virtual int GetAddress(unsigned char&, unsigned char&, unsigned char&, unsigned char&)
    {
        return 0;
    }
    virtual void ClearAddress() {}

    IZBIPAddressCtrlEvent* GetEvent() const { return m_pEvent; }

protected:
    IZBIPAddressCtrlEvent* m_pEvent;
};
