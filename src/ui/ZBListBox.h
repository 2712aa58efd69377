// Facades of the list box and the group box, and their event interfaces.
#pragma once
#include "ui/ZBWinTypes.h"

class IZBListBoxEvent {
public:
    // Called on a mouse press, a release and a move over the list box.
    virtual void LISTBOX_OnMousePress() = 0;
    virtual void LISTBOX_OnMouseRelease() = 0;
    virtual void LISTBOX_OnMouseMove() = 0;

protected:
    ~IZBListBoxEvent() = default;
};

class IZBGroupBoxEvent {
public:
    // Never called by the group box.
    virtual void GROUPBOX_OnReserved1() = 0;
    virtual void GROUPBOX_OnReserved2() = 0;
    virtual void GROUPBOX_OnReserved3() = 0;

protected:
    ~IZBGroupBoxEvent() = default;
};

class CZBListBox {
public:
    explicit CZBListBox(IZBListBoxEvent* pEvent) : m_pEvent(pEvent) {}
    virtual ~CZBListBox() {}

    virtual int Create(unsigned long, const RECT&, void*, unsigned int) { return 0; }
    virtual void SetCursor() {}
    virtual int SetSkin() { return 0; }
    virtual void ShowWindow(int) {}
    virtual void MoveWindow(RECT*) {}
    virtual void MoveWindow(int, int, int, int) {}
    virtual int GetCount() const { return 0; }
    // Copies the entry's text into a buffer of nMaxCount characters.
    virtual int GetText(int, wchar_t*, int) const { return 0; }
    virtual int GetCurSel() const { return 0; }
    virtual int SetCurSel(int) { return 0; }
    virtual int AddString(const wchar_t*) { return 0; }
    virtual int DeleteString(unsigned int) { return 0; }

    IZBListBoxEvent* GetEvent() const { return m_pEvent; }

protected:
    IZBListBoxEvent* m_pEvent;
};

class CZBGroupBox {
public:
    explicit CZBGroupBox(IZBGroupBoxEvent* pEvent) : m_pEvent(pEvent) {}
    virtual ~CZBGroupBox() {}

    virtual int Create(const wchar_t*, unsigned long, const RECT&, void*, unsigned int)
    {
        return 0;
    }
    virtual void SetCursor() {}
    virtual int SetSkin() { return 0; }
    virtual void ShowWindow(int) {}
    virtual void MoveWindow(RECT*) {}
    virtual void MoveWindow(int, int, int, int) {}
    virtual void SetWindowTextW(const wchar_t*) {}
    virtual int GetWindowTextW(wchar_t*, int) const { return 0; }

    IZBGroupBoxEvent* GetEvent() const { return m_pEvent; }

protected:
    IZBGroupBoxEvent* m_pEvent;
};
