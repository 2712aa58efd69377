// Facade of the one-line edit control and the callbacks it makes.
#pragma once
#include "ui/ZBWinTypes.h"

// Connects a one-line edit control to the listener given at construction, with stub operations for
// a derived class to override. Text travels as wide characters in both directions.
class IZBEditCtrlEvent {
public:
    // The text lives only during the call.
    virtual void EDIT_OnTextChange(unsigned int, wchar_t*) {}
    virtual void EDIT_OnEnterPressed(unsigned int, wchar_t*) {}

protected:
    ~IZBEditCtrlEvent() = default;
};

class CZBEditCtrl {
public:
    explicit CZBEditCtrl(IZBEditCtrlEvent* pEvent) : m_pEvent(pEvent) {}
    virtual ~CZBEditCtrl() {}

    virtual int Create(unsigned long, const RECT&, void*, unsigned int, bool) { return 0; }
    virtual void SetCursor() {}
    virtual int SetSkin(const wchar_t*) { return 0; }
    virtual void ShowWindow(int) {}
    virtual void MoveWindow(RECT*) {}
    virtual void MoveWindow(int, int, int, int) {}
    // The base returns 0 and writes nothing, not even a terminating zero, so the buffer must not
    // be read as a string unless it was initialized.
    virtual int GetWindowTextW(wchar_t*, int) const { return 0; }
    virtual void SetWindowTextW(const wchar_t*) {}
    virtual void EnableWindow(int) {}
    virtual void SetReadOnly(int) {}
    virtual void GetEditCtrolPos(RECT&) {}
    virtual void SetRegExp() {}
    virtual void SetTextColor(unsigned long) {}

    IZBEditCtrlEvent* GetEvent() const { return m_pEvent; }

protected:
    // Not owned; may be null, so test it before a callback.
    IZBEditCtrlEvent* m_pEvent;
};
