// The About dialog: banner, version, copyright and the web-site link.
#pragma once
#include <memory>

#include "ui/ZBUI.h"

class CMainFrameEventImp;

class CAboutDlgEventImp : public IZBDialogEvent, public IZBButtonEvent {
    ZB_DECLARE_MESSAGE_MAP()

public:
    static std::shared_ptr<CAboutDlgEventImp>
    CreateInstance(const std::shared_ptr<CMainFrameEventImp>& pMainFrame);

    explicit CAboutDlgEventImp(const std::shared_ptr<CMainFrameEventImp>& pMainFrame);
    ~CAboutDlgEventImp() override;
    CAboutDlgEventImp(const CAboutDlgEventImp&) = delete;
    CAboutDlgEventImp& operator=(const CAboutDlgEventImp&) = delete;

    int BuildDialog();
    // The tool bar centres it and runs it modally.
    CZBDialog* GetDialog() const { return m_pDialog; }
    void Retranslate();

    int OnInitDialog(int nFromCreate) override;
    void Dlg_OnOK() override {}
    void Dlg_OnCancel() override {}
    void Dlg_Destroy() override {}
    void OnDlgKeyDown(unsigned int nFlags, unsigned int nKey) override;

    void OnWebSite();

private:
    CZBDialog* m_pDialog;
    std::weak_ptr<CMainFrameEventImp> m_pMainFrame;
};
