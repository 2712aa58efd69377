// The setup dialog: the general output directory with the free space of its
// volume, and how many conversions may run at once (1 to 10). Built hidden
// by the main window, run modally by the tool bar's setup button.
#pragma once
#include <memory>

#include <QWidget>

#include "ui/ZBButton.h"
#include "ui/ZBCheckBox.h"
#include "ui/ZBComboBox.h"
#include "ui/ZBDialog.h"
#include "ui/ZBEditCtrl.h"
#include "ui/ZBListCtrl.h"
#include "ui/ZBStatic.h"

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
    enum : unsigned int {
        kEnterKeyId = 3017,
        kDirectoryEditId = 1212,
        kChangeDirId = 1213,
        kTaskComboId = 1214,
        kOKId = 1223,
        kCancelId = 1225,
    };

    static std::shared_ptr<CConfigEventImp>
    CreateInstance(const std::shared_ptr<CMainFrameEventImp>& pMainFrame);

    explicit CConfigEventImp(const std::shared_ptr<CMainFrameEventImp>& pMainFrame);
    ~CConfigEventImp() override;

    // Non-zero (from Create) builds the controls; 0 (the modal run) does nothing.
    int OnInitDialog(int nFromCreate) override;
    void Dlg_OnOK() override {}
    void Dlg_OnCancel() override {}
    void Dlg_Destroy() override {}
    // Neither Enter nor Esc closes the dialog.
    void OnDlgKeyDown(unsigned int nFlags, unsigned int nKey) override;

    int BuildDialog();
    CZBDialog* GetDialog() const { return m_pDialog; }
    // Shows the stored settings again: directory, its free space, task count.
    void ResetDialog();
    void Retranslate();

    void OnEnterKey() {}
    void OnBtnOK();
    void OnBtnChangeDir();
    void OnBtnCancel();
    void UpdateFreeSpace();

    // The controls, for inspection.
    CZBEditCtrl* GetDirectoryEdit() const { return m_pDirectory; }
    CZBComboBox* GetTaskCombo() const { return m_pTaskCount; }
    CZBStatic* GetFreeSpaceText() const { return m_pFreeSpace; }
    CZBButton* GetOKButton() const { return m_pOK; }
    CZBButton* GetCancelButton() const { return m_pCancel; }
    CZBButton* GetCloseButton() const { return m_pClose; }
    CZBButton* GetChangeDirButton() const { return m_pChangeDir; }

private:
    CConfigEventImp(const CConfigEventImp&) = delete;
    CConfigEventImp& operator=(const CConfigEventImp&) = delete;

    std::wstring GetEditText() const;

    CZBDialog* m_pDialog;
    std::weak_ptr<CMainFrameEventImp> m_pMainFrame;
    CZBStatic* m_pGeneralTitle;
    CZBStatic* m_pOtherTitle;
    CZBStatic* m_pMaxTaskLabel;
    CZBStatic* m_pFreeSpaceLabel;
    CZBStatic* m_pFreeSpace;
    CZBButton* m_pChangeDir;
    CZBButton* m_pOK;
    CZBButton* m_pCancel;
    CZBButton* m_pClose;
    CZBComboBox* m_pTaskCount;
    CZBEditCtrl* m_pDirectory;
};
