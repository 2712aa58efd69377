// Facade of the view panel and the event interface of the classes that own a
// view (tool bars, panels); the view dispatches commands through their map.
#pragma once
#include "ui/ZBEventBase.h"
#include "ui/ZBWinTypes.h"

class QWidget;

// Kinds of window a view may be told about; nothing reads them.
enum WINDOW_TYPE {
    ZB_WINDOW_DIALOG = 0,
    ZB_WINDOW_VIEW = 1,
};

// Besides receiving events, the sink stores the window of its view, so an owner can reach the
// widget from its own object. The stored pointer is not owned, and nothing in this class clears it
// when the widget dies.
class IZBViewEvent : public CZBEventBase {
public:
    IZBViewEvent() : m_pUIWnd(nullptr) {}
    // The copy refers to the same widget as the original; no second window comes into being.
    IZBViewEvent(const IZBViewEvent& other) : CZBEventBase(other), m_pUIWnd(other.m_pUIWnd) {}
    IZBViewEvent& operator=(const IZBViewEvent& other)
    {
        CZBEventBase::operator=(other);
        m_pUIWnd = other.m_pUIWnd;
        return *this;
    }
    ~IZBViewEvent() override {}

    // Null here and in GetThisMessageIDs means that the class brings no message map of its own; a
    // sink that wants commands dispatched overrides both.
    const ZB_MSGMAP* GetZBMessageMap() const override { return nullptr; }
    int* GetThisMessageIDs() override { return nullptr; }
    virtual int OnCreate() { return 0; }
    virtual void OnDestroy() {}
    virtual void OnSize(unsigned int, int, int) {}
    virtual void OnLButtonDown(unsigned int, POINT) {}
    virtual void OnLButtonDblClk(unsigned int, POINT) {}

    QWidget* GetUIWnd() const { return m_pUIWnd; }
    void SetUIWnd(QWidget* pWnd) { m_pUIWnd = pWnd; }

private:
    QWidget* m_pUIWnd;
};

class CZBView {
public:
    // Clears the sink's cached message ids and its bound window.
    explicit CZBView(IZBViewEvent* pEvent) : m_pEvent(pEvent)
    {
        // A sink passed to a second view loses the window of the first one here, so set the window
        // only after the view is constructed.
        if (m_pEvent) {
            m_pEvent->ResetMessageIDCache();
            m_pEvent->SetUIWnd(nullptr);
        }
    }
    // Copying shares the sink without the reset done above, so a window already bound to it stays
    // bound.
    CZBView(const CZBView& other) : m_pEvent(other.m_pEvent) {}
    CZBView& operator=(const CZBView& other)
    {
        m_pEvent = other.m_pEvent;
        return *this;
    }
    virtual ~CZBView() {}

    virtual int Create(const wchar_t*, const wchar_t*, unsigned long, const RECT&, void*,
                       unsigned int)
    {
        return 0;
    }
    virtual void ShowWindow(int) {}
    virtual void SetBackground(const wchar_t*) {}
    virtual void MoveWindow(RECT*) {}
    virtual void MoveWindow(int, int, int, int) {}
    virtual void GetViewClientRect(RECT*) {}
    virtual void GetViewWindowRect(RECT*) {}
    virtual void Screen2Client(POINT*) {}
    virtual void Screen2Client(RECT*) {}
    virtual int isShow() { return 0; }
    virtual int isWindow() { return 0; }
    virtual int SubclassWindow() { return 0; }
    virtual void* UnsubclassWindow() { return nullptr; }
    virtual void SetRoundCornerRadius(unsigned int) {}
    virtual void SetBGClr(COLORREF) {}
    virtual void SetParentWindow(void*, WINDOW_TYPE) {}

    // The window is read from the sink, not from the view: it is null without a sink or before
    // SetUIWnd, and two views that share a sink report the same window.
    QWidget* GetUIWnd() const { return m_pEvent ? m_pEvent->GetUIWnd() : nullptr; }
    IZBViewEvent* GetEvent() const { return m_pEvent; }

protected:
    IZBViewEvent* m_pEvent;
};
