// The new-task dialog: the user picks source files, an output directory and
// a format; Start Conversion hands each file to the main window's AddTask.
#pragma once
#include <QWidget>

#include <memory>

#include "ui/ZBUI.h"

class CMainFrameEventImp;

// One chosen source file, the item data of a row of the dialog's list.
struct NewTaskEntry {
    char name[501];  // the file name part of the path
    char path[1001]; // the full path, 8-bit
};

class CNewTasksEventImp : public IZBDialogEvent,
                          public IZBButtonEvent,
                          public IZBEditCtrlEvent,
                          public IZBCheckBoxEvent,
                          public IZBListCtrlEvent,
                          public IZBStaticEvent,
                          public IZBComboBoxEvent,
                          public QWidget {
    ZB_DECLARE_MESSAGE_MAP()

public:
    static std::shared_ptr<CNewTasksEventImp>
    CreateInstance(const std::shared_ptr<CMainFrameEventImp>& pMainFrame);

    explicit CNewTasksEventImp(const std::shared_ptr<CMainFrameEventImp>& pMainFrame);
    ~CNewTasksEventImp() override;
    CNewTasksEventImp(const CNewTasksEventImp&) = delete;
    CNewTasksEventImp& operator=(const CNewTasksEventImp&) = delete;

    int BuildDialog();
    // The main window centres it and runs it modally.
    CZBDialog* GetDialog() const { return m_pDialog; }
    // Empties the source list and puts the general directory into the edit.
    void ResetDialog();
    void Retranslate();

    int OnInitDialog(int nFromCreate) override;
    void Dlg_OnOK() override {}
    void Dlg_OnCancel() override {}
    void Dlg_Destroy() override;
    void OnDlgKeyDown(unsigned int nFlags, unsigned int nKey) override;

    void OnBtnAdd();
    void OnBtnChangeDir();
    void OnBtnDelete();
    void OnBtnClear();
    void OnBtnStart();
    void OnBtnCancel();
    void OnEnterKey();

private:
    CZBDialog* m_pDialog;
    std::weak_ptr<CMainFrameEventImp> m_pMainFrame;
};
