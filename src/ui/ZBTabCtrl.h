// Facade of a tab control that no widget implements: only its defaults exist.
#pragma once
#include "ui/ZBWinTypes.h"

// Unlike a sink with empty defaults, this one is pure virtual: a class must define all three
// methods before it can be instantiated.
class IZBTabCtrlEvent {
public:
    virtual void TAB_OnReserved1() = 0;
    virtual void TAB_OnReserved2() = 0;
    virtual void TAB_OnReserved3() = 0;

protected:
    ~IZBTabCtrlEvent() = default;
};

// Accepts every call but keeps no tabs; the sink pointer is its only state.
class CZBTabCtrl {
public:
    explicit CZBTabCtrl(IZBTabCtrlEvent* pEvent) : m_pEvent(pEvent) {}
    virtual ~CZBTabCtrl() {}

    virtual int Create(unsigned long, const RECT&, void*, unsigned int) { return 0; }
    virtual void SetCursor() {}
    virtual int SetSkin() { return 0; }
    virtual void ShowWindow(int) {}
    virtual void MoveWindow(RECT*) {}
    virtual void MoveWindow(int, int, int, int) {}
    // A result of 0 doesn't mean that a first tab exists, since GetItemCount also answers 0.
    virtual int GetCurSel() const { return 0; }
    virtual unsigned long GetExtendedStyle() { return 0; }
    virtual int GetItemCount() const { return 0; }
    virtual int SetCurSel(int) { return 0; }
    virtual unsigned long SetExtendedStyle(unsigned long, unsigned long) { return 0; }
    virtual int DeleteAllItems() { return 0; }
    virtual int DeleteItem(int) { return 0; }
    // Returns 0 without storing anything, so it can't be read as the index of a new tab.
    virtual long InsertItem(int, const wchar_t*) { return 0; }

    IZBTabCtrlEvent* GetEvent() const { return m_pEvent; }

protected:
    IZBTabCtrlEvent* m_pEvent;
};
