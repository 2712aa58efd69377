// Facade of the image check box and the callbacks it makes.
#pragma once
#include "ui/ZBStyles.h"
#include "ui/ZBWinTypes.h"

// Connects a check box to the listener given at construction, with stub operations for a derived
// class to override. The callbacks carry no control id, so a listener serving several boxes cannot
// tell them apart by the arguments.
class IZBCheckBoxEvent {
public:
    virtual void BTN_OnLButtonDown() {}
    virtual void BTN_OnLButtonUp() {}
    virtual void BTN_OnMouseMove() {}
    virtual void ChangeCheckState(int) {}

protected:
    ~IZBCheckBoxEvent() = default;
};

class CZBCheckBox {
public:
    explicit CZBCheckBox(IZBCheckBoxEvent* pEvent) : m_pEvent(pEvent) {}
    virtual ~CZBCheckBox() {}

    // The text is UTF-8.
    virtual int Create(const char*, unsigned long, const RECT&, void*, unsigned int) { return 0; }
    virtual void SetCursor() {}
    virtual void ShowWindow(int) {}
    virtual void MoveWindow(RECT*) {}
    virtual void MoveWindow(int, int, int, int) {}
    virtual void SetCheck(int) {}
    // The base leaves the int unwritten, so set it before the call.
    virtual int GetCheck(int*) const { return 0; }
    virtual int GetWindowTextW(wchar_t*, int) const { return 0; }
    virtual void SetWindowTextW(const wchar_t*) {}
    virtual int SetSkin(ImageCheckBox*) { return 0; }
    virtual void EnableWindow(int) {}

    IZBCheckBoxEvent* GetEvent() const { return m_pEvent; }

protected:
    // Not owned, and null if the caller passed null.
    IZBCheckBoxEvent* m_pEvent;
};
