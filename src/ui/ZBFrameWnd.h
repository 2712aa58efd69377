// Facades of the frame window and the child window, and their event
// interfaces; each event object keeps the facade that bound itself to it.
#pragma once
#include "ui/ZBStyles.h"
#include "ui/ZBWinTypes.h"

// Pairs a frame window and a child window with event objects that their owners implement. Each
// facade holds only its event pointer; the bound window is kept in the event object, so GetUIWnd
// on the facade goes through it and yields null without an event or before a binding. The window
// operations are stubs for derived classes to override.
class IZBFrameEvent {
public:
    IZBFrameEvent() : m_pUIWnd(nullptr) {}
    IZBFrameEvent(const IZBFrameEvent& other) : m_pUIWnd(other.m_pUIWnd) {}
    IZBFrameEvent& operator=(const IZBFrameEvent& other)
    {
        m_pUIWnd = other.m_pUIWnd;
        return *this;
    }

    // Implemented by the frame's owner; the frame never calls it.
    virtual void Frame_OnReserved() = 0;
    virtual void OnDistroy() {}

    void* GetUIWnd() const { return m_pUIWnd; }
    void SetUIWnd(void* pWnd) { m_pUIWnd = pWnd; }

protected:
    // Protected and non-virtual, so outside code cannot delete through the interface; the owner
    // destroys its own type.
    ~IZBFrameEvent() = default;

private:
    // Not owned. The type is lost here, so a reader must cast back to the same pointer type that
    // was passed to SetUIWnd.
    void* m_pUIWnd;
};

class IZBChildWndEvent {
public:
    IZBChildWndEvent() : m_pUIWnd(nullptr) {}
    IZBChildWndEvent(const IZBChildWndEvent& other) : m_pUIWnd(other.m_pUIWnd) {}
    IZBChildWndEvent& operator=(const IZBChildWndEvent& other)
    {
        m_pUIWnd = other.m_pUIWnd;
        return *this;
    }

    // This interface has no message map: an override receives the number and chooses the action
    // itself.
    virtual void Dlg_OnCommand(unsigned int) {}
    virtual int OnCreate() { return 0; }
    virtual void OnDestroy() {}

    void* GetUIWnd() const { return m_pUIWnd; }
    void SetUIWnd(void* pWnd) { m_pUIWnd = pWnd; }

protected:
    ~IZBChildWndEvent() = default;

private:
    void* m_pUIWnd;
};

// Declared early because CreateChildWnd returns a pointer to it before its definition.
class CZBChildWnd;

class CZBFrameWnd {
public:
    explicit CZBFrameWnd(IZBFrameEvent* pEvent) : m_pEvent(pEvent) {}
    virtual ~CZBFrameWnd() {}

    virtual int Create(const wchar_t*, const wchar_t*, unsigned long, const RECT&, void*,
                       const wchar_t*, unsigned long, void*)
    {
        return 0;
    }
    // The base creates nothing, so callers must be ready for null.
    virtual CZBChildWnd* CreateChildWnd() { return nullptr; }
    virtual void ShowWindow(int) {}
    virtual void DockControlBar(void*, unsigned int, const RECT*) {}
    virtual void UIEnableDocking(unsigned long) {}
    virtual void SetSkin(DialogStyle*) {}

    void* GetUIWnd() const { return m_pEvent ? m_pEvent->GetUIWnd() : nullptr; }

protected:
    // Not owned; GetUIWnd tolerates null.
    IZBFrameEvent* m_pEvent;
};

class CZBChildWnd {
public:
    explicit CZBChildWnd(IZBChildWndEvent* pEvent) : m_pEvent(pEvent) {}
    virtual ~CZBChildWnd() {}

    // The title is UTF-8.
    virtual int Create(unsigned int, const char*, int) { return 0; }
    virtual void ShowWindow(int) {}

    void* GetUIWnd() const { return m_pEvent ? m_pEvent->GetUIWnd() : nullptr; }

protected:
    IZBChildWndEvent* m_pEvent;
};
