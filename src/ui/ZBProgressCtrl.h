// Facade of the skinned progress bar and its event interface.
#pragma once
#include "ui/ZBStyles.h"
#include "ui/ZBWinTypes.h"

// Declares a progress bar's operations with defaults that do nothing, returning 0 where there is a
// result, and the interface its owner supplies. The callbacks are pure virtual, so an owner class
// has to define all three before it can be instantiated.
class IZBProgressCtrlEvent {
public:
    // Never called by the progress bar.
    virtual void PROGRESS_OnReserved1() = 0;
    virtual void PROGRESS_OnReserved2() = 0;
    virtual void PROGRESS_OnReserved3() = 0;

protected:
    ~IZBProgressCtrlEvent() = default;
};

class CZBProgressCtrl {
public:
    explicit CZBProgressCtrl(IZBProgressCtrlEvent* pEvent) : m_pEvent(pEvent) {}
    virtual ~CZBProgressCtrl() {}

    virtual int Create(unsigned long, const RECT&, void*, unsigned int) { return 0; }
    virtual void SetCursor() {}
    virtual int SetSkin(ImageProgressCtrlStyle*) { return 0; }
    virtual void ShowWindow(int) {}
    virtual void MoveWindow(RECT*) {}
    // A derived class that overrides just one MoveWindow hides the other for calls made on the
    // derived type, unless a using declaration brings both in.
    virtual void MoveWindow(int, int, int, int) {}
    virtual int ModifyStyleEx(unsigned long, unsigned long, unsigned int) { return 0; }
    virtual int GetPos() { return 0; }
    // Leaves both references as the caller set them.
    virtual void GetRange(int&, int&) {}
    virtual void SetPos(int) {}
    virtual void SetRange(int, int) {}
    virtual int SetStep(int) { return 0; }
    virtual int StepIt() { return 0; }
    virtual void SetTextVisible(int) {}

    IZBProgressCtrlEvent* GetEvent() const { return m_pEvent; }

protected:
    IZBProgressCtrlEvent* m_pEvent;
};
