// Facade of the skinned combo box and the callback it makes.
#pragma once
#include "ui/ZBStyles.h"
#include "ui/ZBWinTypes.h"

// Connects a combo box to the listener given at construction and provides stub list operations for
// a derived class to override. Taken together, the stubs describe an empty list that accepts calls
// and keeps nothing.
class IZBComboBoxEvent {
public:
    virtual void SelectChanged(int, int) {}

protected:
    ~IZBComboBoxEvent() = default;
};

class CZBComboBox {
public:
    explicit CZBComboBox(IZBComboBoxEvent* pEvent) : m_pEvent(pEvent) {}
    virtual ~CZBComboBox() {}

    virtual int Create(unsigned long, const RECT&, void*, unsigned int) { return 0; }
    virtual void SetCursor() {}
    virtual int SetSkin(ImageComboBoxStyle*) { return 0; }
    virtual void ShowWindow(int) {}
    virtual void MoveWindow(RECT*) {}
    virtual void MoveWindow(int, int, int, int) {}
    virtual int AddString(const wchar_t*) { return 0; }
    virtual int DeleteString(unsigned int) { return 0; }
    // Copies the item's text into a buffer of nMaxCount characters.
    virtual int GetLBText(int, wchar_t*, int) const { return 0; }
    // -1 means no selection; 0 would read as the first item of a zero-based list.
    virtual int GetCurSel() const { return -1; }
    virtual int SetCurSel(int) { return 0; }
    virtual int GetCount() const { return 0; }
    virtual void EnableWindow(int) {}
    virtual void SetOriginStyle(int) {}
    virtual void Clear() {}
    virtual void ResetContent() {}

    IZBComboBoxEvent* GetEvent() const { return m_pEvent; }

protected:
    // Not owned; the listener must live as long as it can be called through this pointer.
    IZBComboBoxEvent* m_pEvent;
};
