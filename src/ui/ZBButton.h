// Facade of the image button and the callbacks it makes.
#pragma once
#include "ui/ZBStyles.h"
#include "ui/ZBWinTypes.h"

// Links a button to a single listener: the facade stores the listener pointer at construction and
// hands it back through GetEvent. Its operations are stubs with neutral results for a derived
// class to override. The callbacks have empty bodies too, so a listener overrides just those it
// needs.
class IZBButtonEvent {
public:
    virtual void BTN_OnLButtonDown(int, unsigned int, POINT) {}
    virtual void BTN_OnLButtonUp(int, unsigned int, POINT) {}
    virtual void BTN_OnMouseMove(int, unsigned int, POINT) {}
    virtual void BTN_OnMouseLeave(int, unsigned int, long) {}
    virtual void BTN_OnClicked(int) {}
    virtual void BTN_OnCustomerClicked() {}

protected:
    ~IZBButtonEvent() = default; // not deleted through the interface
};

class CZBButton {
public:
    explicit CZBButton(IZBButtonEvent* pEvent = nullptr) : m_pEvent(pEvent) {}
    virtual ~CZBButton() {}

    virtual int Create(const wchar_t*, unsigned long, const RECT&, void*, unsigned int)
    {
        return 0;
    }
    virtual void SetCursor() {}
    virtual int SetSkin(ImageButtonStyle*) { return 0; }
    virtual void ShowWindow(int) {}
    virtual void MoveWindow(RECT*) {}
    virtual void MoveWindow(int, int, int, int) {}
    virtual void EnableWindow(int) {}
    virtual void SetTextColor(unsigned long) {}
    virtual void SetTextOffset(int, int) {}
    virtual void SetTextAlign(unsigned int) {}
    virtual void SetTooltipEnable(int) {}
    virtual void SetToolTipText(const wchar_t*) {}
    // Writes at most nMaxCount - 1 characters and a terminating zero.
    virtual int GetWindowTextW(wchar_t*, int) const { return 0; }
    virtual void SetWindowTextW(const wchar_t*) {}
    virtual void GetBTNWindowRect(RECT*) {}
    virtual void EnableAnimation(int) {}
    // Reports enabled even after EnableWindow(0), because the base keeps no such state.
    virtual bool IsEnabled() { return true; }
    virtual void SetBoldHeavy(int) {}

    IZBButtonEvent* GetEvent() const { return m_pEvent; }

protected:
    // Not owned: the destructor leaves it alone, so the listener has to outlive its use here. It
    // is null by default, so test it before a callback.
    IZBButtonEvent* m_pEvent;
};
