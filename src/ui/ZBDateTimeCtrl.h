// Facade of the date or time editor and the callbacks it makes.
#pragma once
#include "ui/ZBStyles.h"
#include "ui/ZBWinTypes.h"

// Connects a date or time editor to the listener given at construction, with stub operations for a
// derived class to override.
class IZBDateTimeCtrlEvent {
public:
    virtual void DTN_DropDownMonthCal(int, unsigned int) {}
    // The time record arrives by value, so changes made by the listener stay in its own copy.
    virtual void DTN_DateTimeChange(int, unsigned int, _ZB_SYSTEMTIME) {}

protected:
    ~IZBDateTimeCtrlEvent() = default;
};

class CZBDateTimeCtrl {
public:
    explicit CZBDateTimeCtrl(IZBDateTimeCtrlEvent* pEvent) : m_pEvent(pEvent) {}
    virtual ~CZBDateTimeCtrl() {}

    virtual int Create(unsigned long, const RECT&, void*, unsigned int) { return 0; }
    virtual void SetCursor() {}
    virtual int SetSkin(ImageDateTimeStyle*) { return 0; }
    virtual void ShowWindow(int) {}
    virtual void MoveWindow(RECT*) {}
    virtual void MoveWindow(int, int, int, int) {}
    virtual void EnableWindow(int) {}
    virtual void GetWindowRect(RECT*) {}
    // The base returns 0 without touching the record, so its contents are usable only if the
    // caller filled it beforehand.
    virtual int GetTime(_ZB_SYSTEMTIME*) const { return 0; }
    virtual int GetDate(_ZB_SYSTEMTIME*) const { return 0; }
    virtual int SetTime(_ZB_SYSTEMTIME*) { return 0; }
    virtual int SetDate(_ZB_SYSTEMTIME*) { return 0; }
    virtual void SetOriginStyle(int) {}

    IZBDateTimeCtrlEvent* GetEvent() const { return m_pEvent; }

protected:
    // Not owned; may be null.
    IZBDateTimeCtrlEvent* m_pEvent;
};
