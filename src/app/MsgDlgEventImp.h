// The application's skinned question and warning box, and ShowMessageBox,
// which every window calls to ask or warn.
#pragma once
#include <string>

#include "ui/ZBButton.h"
#include "ui/ZBDialog.h"
#include "ui/ZBStatic.h"
#include "ui/ZBStyles.h"

class QWidget;

class CMsgDlgEventImp : public IZBDialogEvent, public IZBButtonEvent {
    ZB_DECLARE_MESSAGE_MAP()

public:
    // Mode 0 shows OK, 1 OK and Cancel, anything else no button; reserved is kept unread.
    CMsgDlgEventImp(const wchar_t* szText, const wchar_t* szCaption, int nMode, int nReserved);
    ~CMsgDlgEventImp() override;

    // 1 from Create builds nothing; 0 from the modal run builds the box.
    int OnInitDialog(int nFromCreate) override;
    void Dlg_OnOK() override {}
    void Dlg_OnCancel() override {}
    void OnDlgSize(unsigned int, int&, int&) override {}
    void Dlg_Destroy() override;
    void OnDlgKeyDown(unsigned int nFlags, unsigned int nKey) override;

    void BTN_OnLButtonDown(int nID, unsigned int nFlags, POINT pt) override;
    void BTN_OnLButtonUp(int nID, unsigned int nFlags, POINT pt) override;

    void SetDialog(CZBDialog* pDialog) { m_pDialog = pDialog; }
    // The dialog skin shared by the box, the new-task and the setup dialogs.
    static void FillSkin(DialogStyle* pStyle);
    void OnBtnClose();

    // The box's controls, for inspection; null before the box is built.
    CZBStatic* GetTextCtrl() const { return m_pText; }
    CZBButton* GetOKButton() const { return m_pOK; }
    CZBButton* GetCancelButton() const { return m_pCancel; }
    CZBButton* GetCloseButton() const { return m_pClose; }

    static const unsigned int kCloseId = 140;

private:
    CMsgDlgEventImp(const CMsgDlgEventImp&) = delete;
    CMsgDlgEventImp& operator=(const CMsgDlgEventImp&) = delete;

    CZBDialog* m_pDialog;
    CZBStatic* m_pText;
    CZBButton* m_pOK;
    CZBButton* m_pCancel;
    CZBButton* m_pClose;
    std::wstring m_strText;
    std::wstring m_strCaption;
    int m_nMode;
    int m_nReserved;
};

// Runs a box modally over the parent: 1 when accepted (OK, Enter), 2 when
// rejected or closed (Cancel, close button, Esc).
int ShowMessageBox(const wchar_t* szText, const wchar_t* szCaption, QWidget* pParent, int nMode,
                   int nReserved);
