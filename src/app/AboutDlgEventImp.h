// The About dialog: banner, version and copyright texts and a web link, all
// from the language file. Built hidden by the main window, run modally by
// the tool bar's About command.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "ui/ZBButton.h"
#include "ui/ZBDialog.h"
#include "ui/ZBStatic.h"
#include "ui/ZBStyles.h"

class CMainFrameEventImp;

class CAboutDlgEventImp : public IZBDialogEvent, public IZBButtonEvent {
    ZB_DECLARE_MESSAGE_MAP()

public:
    static const unsigned int kLinkId = 148;
    static const int kLinkCapacity = 128;

    static std::shared_ptr<CAboutDlgEventImp>
    CreateInstance(const std::shared_ptr<CMainFrameEventImp>& pMainFrame);

    explicit CAboutDlgEventImp(const std::shared_ptr<CMainFrameEventImp>& pMainFrame);
    ~CAboutDlgEventImp() override;

    // 1 from Create builds the controls; 0 from the modal run does nothing.
    int OnInitDialog(int nFromCreate) override;
    void Dlg_OnOK() override {}
    void Dlg_OnCancel() override {}
    void Dlg_Destroy() override {}
    // Escape and Enter both close the dialog as cancelled.
    void OnDlgKeyDown(unsigned int nFlags, unsigned int nKey) override;

    void BTN_OnLButtonDown(int nID, unsigned int nFlags, POINT pt) override;
    void BTN_OnLButtonUp(int nID, unsigned int nFlags, POINT pt) override;
    void BTN_OnMouseMove(int nID, unsigned int nFlags, POINT pt) override;
    void BTN_OnMouseLeave(int nID, unsigned int nFlags, long lParam) override;

    int BuildDialog();
    CZBDialog* GetDialog() const { return m_pDialog; }
    void Retranslate();
    void OnWebSite();

    static void FillSkin(DialogStyle* pStyle);
    // Opens the link only when it is an http or https address; answers whether it did.
    static bool OpenWebLink(const std::string& strUtf8);
    // Where links go; the shell's opener unless replaced (tests).
    static void SetUrlOpener(std::function<void(const std::string&)> opener);

    CZBStatic* GetVersionText() const { return m_pVersion; }
    CZBStatic* GetCopyrightText() const { return m_pCopyright; }
    CZBButton* GetLinkButton() const { return m_pLink; }
    CZBButton* GetCloseButton() const { return m_pClose; }

private:
    CAboutDlgEventImp(const CAboutDlgEventImp&) = delete;
    CAboutDlgEventImp& operator=(const CAboutDlgEventImp&) = delete;

    CZBDialog* m_pDialog;
    std::weak_ptr<CMainFrameEventImp> m_pMainFrame;
    CZBPictureCtrl* m_pPicture;
    CZBStatic* m_pVersion;
    CZBStatic* m_pCopyright;
    CZBButton* m_pLink;
    CZBButton* m_pClose;
};
