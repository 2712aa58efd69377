// The setup dialog: the general output directory and the number of
// conversions allowed at once.
#pragma once
#include <QWidget>

#include <memory>

#include "ui/ZBUI.h"

class CMainFrameEventImp;

class CConfigEventImp : public IZBDialogEvent,
                        public IZBButtonEvent,
                        public IZBEditCtrlEvent,
                        public IZBCheckBoxEvent,
                        public IZBListCtrlEvent,
                        public IZBComboBoxEvent,
                        public QWidget {
    ZB_DECLARE_MESSAGE_MAP()

public:
    static std::shared_ptr<CConfigEventImp>
    CreateInstance(const std::shared_ptr<CMainFrameEventImp>& pMainFrame);

    explicit CConfigEventImp(const std::shared_ptr<CMainFrameEventImp>& pMainFrame);
    ~CConfigEventImp() override;
    CConfigEventImp(const CConfigEventImp&) = delete;
    CConfigEventImp& operator=(const CConfigEventImp&) = delete;

    int BuildDialog();
    // The tool bar centres it and runs it modally.
    CZBDialog* GetDialog() const { return m_pDialog; }
    // The saved settings into the controls, before every showing.
    void ResetDialog();
    void Retranslate();

    int OnInitDialog(int nFromCreate) override;
    void Dlg_OnOK() override {}
    void Dlg_OnCancel() override {}
    void Dlg_Destroy() override {}
    void OnDlgKeyDown(unsigned int nFlags, unsigned int nKey) override;

    void OnBtnOK();
    void OnBtnChangeDir();
    void OnBtnCancel();
    void OnEnterKey();

private:
    CZBDialog* m_pDialog;
    std::weak_ptr<CMainFrameEventImp> m_pMainFrame;
};
