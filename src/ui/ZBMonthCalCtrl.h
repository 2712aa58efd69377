// Facade of a month calendar that no widget implements: only its defaults exist.
#pragma once
#include "ui/ZBStyles.h"
#include "ui/ZBWinTypes.h"

// Declares a calendar's operations with defaults that do nothing, returning 0 where a result is
// due. The owner's one callback already has an empty body, so an owner may leave it alone; the
// pointer to the owner is stored but not deleted here.
class IZBMonthCalCtrlEvent {
public:
    virtual void MONTHCAL_DateSelected(unsigned int, _ZB_SYSTEMTIME) {}

protected:
    ~IZBMonthCalCtrlEvent() = default;
};

class CZBMonthCalCtrl {
public:
    explicit CZBMonthCalCtrl(IZBMonthCalCtrlEvent* pEvent) : m_pEvent(pEvent) {}
    virtual ~CZBMonthCalCtrl() {}

    virtual int Create(unsigned long, const RECT&, void*, unsigned int) { return 0; }
    virtual void SetCursor() {}
    virtual int SetSkin(ImageMonthCalStyle*) { return 0; }
    virtual void ShowWindow(int) {}
    virtual void MoveWindow(RECT*) {}
    virtual void MoveWindow(int, int, int, int) {}
    virtual void GetClientRect(RECT*) {}
    // Returns 0 without touching the record, so its fields keep their earlier contents.
    virtual int GetCurSel(_ZB_SYSTEMTIME*) const { return 0; }
    virtual int GetToday(_ZB_SYSTEMTIME*) const { return 0; }
    virtual int SetCurSel(_ZB_SYSTEMTIME*) { return 0; }
    virtual void SetToday(_ZB_SYSTEMTIME*) {}

    IZBMonthCalCtrlEvent* GetEvent() const { return m_pEvent; }

protected:
    IZBMonthCalCtrlEvent* m_pEvent;
};
