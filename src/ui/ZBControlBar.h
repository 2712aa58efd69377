// Facades of a control bar and a window tab bar that no widget implements,
// and their event interfaces (which keep the window bound to them).
#pragma once
#include "ui/ZBWinTypes.h"

class IZBControlBarEvent {
public:
    IZBControlBarEvent() : m_pUIWnd(nullptr) {}
    IZBControlBarEvent(const IZBControlBarEvent& other) : m_pUIWnd(other.m_pUIWnd) {}
    IZBControlBarEvent& operator=(const IZBControlBarEvent& other)
    {
        m_pUIWnd = other.m_pUIWnd;
        return *this;
    }

    virtual void BAR_OnReserved() = 0;

    void* GetUIWnd() const { return m_pUIWnd; }
    void SetUIWnd(void* pWnd) { m_pUIWnd = pWnd; }

protected:
    ~IZBControlBarEvent() = default;

private:
    void* m_pUIWnd;
};

// No virtual operations at all: it only keeps the bound window.
class IZBWndTabBarEvent {
public:
    IZBWndTabBarEvent() : m_pUIWnd(nullptr) {}

    void* GetUIWnd() const { return m_pUIWnd; }
    void SetUIWnd(void* pWnd) { m_pUIWnd = pWnd; }

private:
    void* m_pUIWnd;
};

class CZBControlBar {
public:
    explicit CZBControlBar(IZBControlBarEvent* pEvent) : m_pEvent(pEvent) {}
    virtual ~CZBControlBar() {}

    virtual int Create(void*, unsigned int, unsigned long, const wchar_t*) { return 0; }

    void* GetUIWnd() const { return m_pEvent ? m_pEvent->GetUIWnd() : nullptr; }

protected:
    IZBControlBarEvent* m_pEvent;
};

class CZBWndTabBar {
public:
    explicit CZBWndTabBar(IZBWndTabBarEvent* pEvent) : m_pEvent(pEvent) {}
    virtual ~CZBWndTabBar() {}

    virtual int Create(void*, unsigned int) { return 0; }
    virtual void Add(void*) {}
    virtual void Remove(void*) {}

    void* GetUIWnd() const { return m_pEvent ? m_pEvent->GetUIWnd() : nullptr; }

protected:
    IZBWndTabBarEvent* m_pEvent;
};
