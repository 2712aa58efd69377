// Facade of the skinned slider and the callback it makes.
#pragma once
#include "ui/ZBStyles.h"
#include "ui/ZBWinTypes.h"

// When the slider reports its position.
enum SLIDER_RESPONSE_MODE : int {
    SLIDER_RESPONSE_ON_CHANGE = 0,  // every change
    SLIDER_RESPONSE_ON_RELEASE = 1, // on release
};

// Carries position reports to the owner. The empty default makes handling optional, and the
// protected destructor prevents deletion through this type.
class IZBSliderCtrlEvent {
public:
    virtual void ZB_OnSliderPos(int, int) {}

protected:
    ~IZBSliderCtrlEvent() = default;
};

// Takes its response mode at Create and offers no setter to change it later. The defaults answer 0
// or do nothing.
class CZBSliderCtrl {
public:
    explicit CZBSliderCtrl(IZBSliderCtrlEvent* pEvent) : m_pEvent(pEvent) {}
    virtual ~CZBSliderCtrl() {}

    virtual int Create(unsigned long, const RECT&, void*, unsigned int, SLIDER_RESPONSE_MODE)
    {
        return 0;
    }
    virtual void SetCursor() {}
    virtual int SetSkin(ImageSliderStyle*) { return 0; }
    virtual void ShowWindow(int) {}
    virtual void MoveWindow(RECT*) {}
    virtual void MoveWindow(int, int, int, int) {}
    virtual int GetPos() const { return 0; }
    // The default leaves both references untouched, so callers should initialise them before
    // asking.
    virtual void GetRange(int&, int&) const {}
    virtual void SetPos(int) {}
    virtual void SetRange(int, int, int) {}
    virtual void SetTooltipEnable(int, int) {}
    virtual void EnableWindow(int) {}

    IZBSliderCtrlEvent* GetEvent() const { return m_pEvent; }

protected:
    // Borrowed from the creator and possibly null.
    IZBSliderCtrlEvent* m_pEvent;
};
