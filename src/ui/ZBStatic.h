// Facades of the static text and the picture control, and their (never
// called) mouse callbacks.
#pragma once
#include "ui/ZBWinTypes.h"

class IZBStaticEvent {
public:
    virtual void STATIC_OnLButtonDown(unsigned int, unsigned int, POINT) {}
    virtual void STATIC_OnLButtonUp(unsigned int, unsigned int, POINT) {}
    virtual void STATIC_OnMouseMove(unsigned int, unsigned int, POINT) {}

protected:
    ~IZBStaticEvent() = default;
};

class IZBPictureCtrlEvent {
public:
    virtual void PICTRL_OnLButtonDown(unsigned int, unsigned int, POINT) {}
    virtual void PICTRL_OnLButtonUp(unsigned int, unsigned int, POINT) {}
    virtual void PICTRL_OnMouseMove(unsigned int, unsigned int, POINT) {}

protected:
    ~IZBPictureCtrlEvent() = default;
};

class CZBStatic {
public:
    explicit CZBStatic(IZBStaticEvent* pEvent = nullptr) : m_pEvent(pEvent) {}
    virtual ~CZBStatic() {}

    virtual int Create(const wchar_t*, unsigned long, const RECT&, void*, unsigned int)
    {
        return 0;
    }
    virtual void SetCursor() {}
    virtual int SetSkin() { return 0; }
    virtual void ShowWindow(int) {}
    virtual void MoveWindow(RECT*) {}
    virtual void MoveWindow(int, int, int, int) {}
    virtual int GetStaticText(wchar_t*, int) const { return 0; }
    virtual void SetStaticText(const wchar_t*) {}
    virtual void SetTextAlignFlag(unsigned int) {}
    virtual unsigned int GetTextAlignFlag() { return 0; }
    virtual void SetTextColor(COLORREF) {}
    virtual void SetTextBold(int) {}
    virtual void GetTextSize(int&, int&) {}
    virtual void SetBgColor(COLORREF, int) {}
    virtual void SetTextSize(int) {}
    virtual void GetStaticCtrolPos(RECT&) {}
    // On: the text stays on one line in the control's width, cut with an
    // ellipsis, the whole text its tooltip; the control no longer grows.
    virtual void SetEndEllipsis(int) {}
    // The width the text needs on one line in the control's font.
    virtual int GetTextExtent() { return 0; }

    IZBStaticEvent* GetEvent() const { return m_pEvent; }

protected:
    IZBStaticEvent* m_pEvent;
};

class CZBPictureCtrl {
public:
    explicit CZBPictureCtrl(IZBPictureCtrlEvent* pEvent) : m_pEvent(pEvent) {}
    virtual ~CZBPictureCtrl() {}

    virtual int Create(const wchar_t*, unsigned long, const RECT&, void*, unsigned int)
    {
        return 0;
    }
    virtual void SetCursor() {}
    virtual int SetSkin() { return 0; }
    virtual void ShowWindow(int) {}
    virtual void MoveWindow(RECT*) {}
    virtual void MoveWindow(int, int, int, int) {}
    virtual void SetImage(const wchar_t*) {}
    virtual void SetDrawPicture(int) {}
    virtual void* GetHWnd() { return nullptr; }
    virtual void SetWindowTextW(const wchar_t*) {}

    IZBPictureCtrlEvent* GetEvent() const { return m_pEvent; }

protected:
    IZBPictureCtrlEvent* m_pEvent;
};
