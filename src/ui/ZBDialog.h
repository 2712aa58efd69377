// Facade of the skinned dialog and main window, and the event interface that
// the application's window classes implement (with their message map).
#pragma once
#include "ui/ZBEventBase.h"
#include "ui/ZBStyles.h"
#include "ui/ZBWinTypes.h"

// Splits a window into an event object, which the application derives from, and a facade that
// points to it. The bound widget is stored in the event object alone: SetUIWnd puts it there and
// the facade's GetUIWnd reads it back through the event pointer. Requests for message ids take the
// same route. The facade's window operations are stubs for a derived class to override.
class QWidget;

class IZBDialogEvent : public CZBEventBase {
public:
    IZBDialogEvent() : m_pUIWnd(nullptr) {}
    // The copy names the same widget but starts without cached ids, as the base copy constructor
    // sets that pointer to null.
    IZBDialogEvent(const IZBDialogEvent& other) : CZBEventBase(other), m_pUIWnd(other.m_pUIWnd) {}
    IZBDialogEvent& operator=(const IZBDialogEvent& other)
    {
        // Leaves this object's id array in place; sharing the other's array would make both
        // destructors delete it.
        CZBEventBase::operator=(other);
        m_pUIWnd = other.m_pUIWnd;
        return *this;
    }
    ~IZBDialogEvent() override {}

    // With a null map, the base's command, notification and UI message calls return without
    // running a handler. ZB_DECLARE_MESSAGE_MAP in a derived class overrides this and the id
    // getter together.
    const ZB_MSGMAP* GetZBMessageMap() const override { return nullptr; }
    int* GetThisMessageIDs() override { return nullptr; }
    // 1 from Create, 0 from DoModalDlg.
    virtual int OnInitDialog(int nFromCreate) = 0;
    virtual void Dlg_OnOK() {}
    virtual void Dlg_OnCancel() {}
    // The two ints are references, so an override can change the caller's values.
    virtual void OnDlgSize(unsigned int, int&, int&) {}
    // 1 keeps the window open.
    virtual int Dlg_Close() { return 0; }
    virtual void Dlg_Destroy() {}
    virtual void OnDlgNcActivate(int) {}
    virtual void OnDlgFileDrop(const wchar_t*) {}
    virtual void OnDlgMouseLeave() {}
    virtual void OnDlgMouseHover() {}
    virtual void OnDlgShowWindow(int, unsigned int) {}
    virtual void OnDlgTimer(unsigned int) {}
    virtual void OnDlgKeyDown(unsigned int, unsigned int) {}
    virtual void OnDlgKeyUp(unsigned int, unsigned int) {}
    virtual void OnMsgScreenLock(int) {}

    // The window bound to this event object, null until a window binds itself.
    QWidget* GetUIWnd() const { return m_pUIWnd; }
    void SetUIWnd(QWidget* pWnd) { m_pUIWnd = pWnd; }

private:
    // Not owned: the destructor does not delete the widget.
    QWidget* m_pUIWnd;
};

class CZBDialog {
public:
    // Clears the sink's cached message ids so that they are rebuilt on request.
    explicit CZBDialog(IZBDialogEvent* pEvent = nullptr) : m_pEvent(pEvent)
    {
        // The reset deletes the array, so a pointer obtained earlier from GetThisMessageIDs
        // dangles once another facade is built on the same event object.
        if (m_pEvent)
            m_pEvent->ResetMessageIDCache();
    }
    // Both facades then share one event object, and its cached ids are kept, unlike in the
    // constructor above.
    CZBDialog(const CZBDialog& other) : m_pEvent(other.m_pEvent) {}
    CZBDialog& operator=(const CZBDialog& other)
    {
        m_pEvent = other.m_pEvent;
        return *this;
    }
    virtual ~CZBDialog() {}

    // The array belongs to the event object; callers must not delete it.
    virtual int* GetThisMessageIDs() { return m_pEvent ? m_pEvent->GetThisMessageIDs() : nullptr; }
    virtual int CreateDlg(void*) { return 0; }
    virtual int DoModalDlg() { return -1; }
    virtual int Create(const wchar_t*, void*) { return 0; }
    virtual void ShowWindow(int) {}
    virtual void MoveWindow(RECT*) {}
    virtual void MoveWindow(int, int, int, int) {}
    virtual void MFCOK() {}
    virtual void MFCCancel() {}
    virtual void CenterWindow(void**) {}
    virtual void SetSkin(DialogStyle*) {}
    virtual void Screen2Client(POINT*) {}
    virtual void Screen2Client(RECT*) {}
    virtual void GetDlgClientRect(RECT*) {}
    virtual void GetDlgWindowRect(RECT*) {}
    virtual void SendDlgMessage(unsigned int, WPARAM, LPARAM) {}
    virtual int IsDlgZoomed() { return 0; }
    virtual void SetDrawBackGround(int) {}
    virtual int DlgIsWindow() { return 0; }
    virtual int SetDlgWindowPos(void*, int, int, int, int, unsigned int) { return 0; }
    virtual int ModifyDlgStyleEx(unsigned long, unsigned long, unsigned int) { return 0; }
    virtual void SetWindowTextW(const wchar_t*) {}
    virtual void SetDlgIcon(unsigned int) {}
    virtual void SetDlgIcon(const wchar_t*) {}
    virtual int IsDlgVisible() { return 0; }
    virtual void EnableNcLBtnDown(int) {}
    virtual unsigned int SetDlgTimer(unsigned int, unsigned int) { return 0; }
    virtual int KillDlgTimer(unsigned int) { return 0; }
    virtual void SetSizeRoundCorner(const wchar_t*) {}
    virtual void MacShowFullScreen(bool) {}
    virtual void MacShowMinimize(bool) {}
    virtual void MacShowMaximize(bool) {}
    virtual int HasFocus() { return 0; }
    virtual void SetFocus() {}
    virtual int IsActiveWindow() { return 0; }
    virtual void ActiveWindow() {}

    QWidget* GetUIWnd() const { return m_pEvent ? m_pEvent->GetUIWnd() : nullptr; }
    IZBDialogEvent* GetEvent() const { return m_pEvent; }

protected:
    IZBDialogEvent* m_pEvent;
};
