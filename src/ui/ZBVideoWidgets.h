// Facades of the small video-surveillance widgets: number spinner, image
// strip, animated picture and focus-value curve, with their event interfaces.
#pragma once
#include "ui/ZBStyles.h"
#include "ui/ZBWinTypes.h"

// Direction argument of CZBImagePanel::SetScrollType.
enum DISPLAY_TYPE {
    DISPLAY_HORIZONTAL = 0,
    DISPLAY_VERTICAL = 1,
};

// The destructor is protected and not virtual, so a sink cannot be deleted through this interface;
// whoever created it keeps ownership. The empty body lets a sink override only what it needs.
class IZBNumSpinerEvent {
public:
    virtual void OnCurrentNumChanged(unsigned int, int) {}

protected:
    ~IZBNumSpinerEvent() = default;
};

class IZBImagePanelEvent {
public:
    virtual void IMGPNL_OnPlayImage(const wchar_t*) {}

protected:
    ~IZBImagePanelEvent() = default;
};

// Types the sink only.
class IZBPictureExEvent {};

// Facade with inert defaults: a method that the widget does not override does nothing or returns
// 0. Callers hold this type only, so changing a signature here without changing the widget
// silently leaves the default in effect, unless the widget marks its method with override.
class CZBNumSpiner {
public:
    explicit CZBNumSpiner(IZBNumSpinerEvent* pEvent = nullptr) : m_pEvent(pEvent) {}
    // Has to stay virtual, because DestroyZBNumSpiner deletes the widget through this type.
    virtual ~CZBNumSpiner() {}

    virtual int Create(const wchar_t*, const RECT&, void*, unsigned int) { return 0; }
    virtual void SetRange(int, int) {}
    // The default leaves both references untouched, so initialise them before the call.
    virtual void GetRange(int&, int&) {}
    virtual void SetStep(int) {}
    virtual int GetStep() { return 0; }
    virtual void SetCurrentNum(int) {}
    virtual int GetCurrentNum() { return 0; }
    virtual void StepUp() {}
    virtual void StepDown() {}
    virtual int SetSkin(ImageNumSpinerStyle*) { return 0; }
    virtual void ShowWindow(int) {}
    virtual void MoveWindow(RECT*) {}
    // A derived class that declares just one of the two MoveWindow overloads hides the other for
    // calls made through the derived type.
    virtual void MoveWindow(int, int, int, int) {}
    virtual void EnableWindow(int) {}
    virtual void SetCircleStep(int) {}
    virtual void SetOriginStyle(int) {}

    IZBNumSpinerEvent* GetEvent() const { return m_pEvent; }

protected:
    // Borrowed and possibly null, since the constructor defaults to null; test it before each
    // call.
    IZBNumSpinerEvent* m_pEvent;
};

class CZBImagePanel {
public:
    explicit CZBImagePanel(IZBImagePanelEvent* pEvent = nullptr) : m_pEvent(pEvent) {}
    virtual ~CZBImagePanel() {}

    virtual int Create(const wchar_t*, const RECT&, void*, unsigned int) { return 0; }
    virtual void SetCursor() {}
    virtual int SetSkin(UIImagePanelStyle*) { return 0; }
    virtual void ShowWindow(int) {}
    virtual void MoveWindow(RECT*) {}
    virtual void MoveWindow(int, int, int, int) {}
    // An override must repeat the const, otherwise it becomes a separate method and this 0 is
    // returned.
    virtual int GetCount() const { return 0; }
    virtual int AddItem(const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*,
                        const wchar_t*)
    {
        return 0;
    }
    virtual void ClearItems() {}
    virtual void DelByItemName(const wchar_t*) {}
    virtual void SetScrollType(DISPLAY_TYPE) {}
    // The default is null rather than an empty string, so check before reading the text.
    virtual const wchar_t* GetHotImagePath() { return nullptr; }

    IZBImagePanelEvent* GetEvent() const { return m_pEvent; }

protected:
    IZBImagePanelEvent* m_pEvent;
};

class CZBPictureEx {
public:
    explicit CZBPictureEx(IZBPictureExEvent* pEvent = nullptr) : m_pEvent(pEvent) {}
    virtual ~CZBPictureEx() {}

    virtual int Create(const wchar_t*, unsigned long, const RECT&, void*, unsigned int)
    {
        return 0;
    }
    virtual void SetCursor() {}
    virtual int SetSkin() { return 0; }
    virtual void ShowWindow(int) {}
    virtual void MoveWindow(RECT*) {}
    virtual void MoveWindow(int, int, int, int) {}
    virtual int Draw() { return 0; }
    virtual int Load(const wchar_t*, int) { return 0; }

    IZBPictureExEvent* GetEvent() const { return m_pEvent; }

protected:
    // Its interface has no methods, so the pointer serves only to hand the sink back through
    // GetEvent.
    IZBPictureExEvent* m_pEvent;
};

// No sink.
class CZBVideoInFocus {
public:
    CZBVideoInFocus() {}
    virtual ~CZBVideoInFocus() {}

    // Unlike the other facades in this header, the defaults of Create and SetSkin here return 1,
    // so a 1 does not prove that a widget overrode them. AddPointY still defaults to 0.
    virtual int Create(const wchar_t*, unsigned long, const RECT&, void*, unsigned int)
    {
        return 1;
    }
    virtual void SetCursor() {}
    virtual int SetSkin(ImageButtonStyle*) { return 1; }
    virtual void ShowWindow(int) {}
    virtual void MoveWindow(RECT*) {}
    virtual void MoveWindow(int, int, int, int) {}
    virtual int AddPointY(int) { return 0; }
    virtual void SetMode(int) {}
    virtual void ClearPointY() {}
    virtual void SetString(const wchar_t*, int) {}
};
