// Facade of the image radio box and the callbacks it makes.
#pragma once
#include "ui/ZBStyles.h"
#include "ui/ZBWinTypes.h"

// Receives the radio box's click and show notifications. Both bodies are empty, so a sink
// overrides just what it needs. The protected, non-virtual destructor stops code from deleting a
// sink through this interface; its owner destroys it by its own type.
class IZBRadioBoxEvent {
public:
    virtual void RADIO_OnClicked(int, int, POINT) {}
    virtual void RADIO_OnShowWindow(int, unsigned int, int) {}

protected:
    ~IZBRadioBoxEvent() = default;
};

// Gives callers one abstract-looking surface whose defaults do nothing and answer 0, so a concrete
// control has to override whatever it supports. An override of one MoveWindow form hides the other
// unless both are overridden or brought in with a using declaration.
class CZBRadioBox {
public:
    explicit CZBRadioBox(IZBRadioBoxEvent* pEvent) : m_pEvent(pEvent) {}
    virtual ~CZBRadioBox() {}

    virtual int Create(const wchar_t*, unsigned long, const RECT&, void*, unsigned int)
    {
        return 0;
    }
    virtual void SetCursor() {}
    virtual int SetSkin(ImageRadioBox*) { return 0; }
    virtual void ShowWindow(int) {}
    virtual void MoveWindow(RECT*) {}
    virtual void MoveWindow(int, int, int, int) {}
    virtual void SetCheck(int) {}
    virtual int GetCheck() const { return 0; }
    virtual int GetWindowTextW(wchar_t*, int) const { return 0; }
    virtual void SetWindowTextW(const wchar_t*) {}
    virtual void SetBoldHeavy(int) {}
    virtual void SetTextColor(unsigned long) {}
    virtual void SetTextOffset(int) {}
    virtual void SetTextAlign(unsigned long) {}
    virtual void GetRadioClientRect(RECT*) {}
    virtual void GetRadioWindowRect(RECT*) {}
    virtual void SetImageInfo(void*, void*) {}
    virtual void SetBkColor(unsigned long) {}
    virtual void SetBkRect(bool) {}
    virtual void SetTooltipEnable(int) {}
    virtual void SetToolTipText(const wchar_t*) {}
    virtual int IsWindowVisible() { return 0; }
    virtual int IsWindow() { return 0; }
    virtual void Invalidate(int) {}
    virtual void SetEnabled(int) {}
    virtual void EnableAnimation(int) {}
    virtual void SetExpendBGImge(int) {}

    IZBRadioBoxEvent* GetEvent() const { return m_pEvent; }

protected:
    // Borrowed: the destructor leaves it alone, and it may be null, so test it before calling
    // back.
    IZBRadioBoxEvent* m_pEvent;
};
