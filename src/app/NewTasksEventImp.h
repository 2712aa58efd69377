// The new-task dialog: the list of source recordings, the output directory
// and format, an optional reference recording (a whole recording of the same
// camera, for sources cut before their index), the space the outputs need
// against the free space, and Start Conversion, which hands each source to
// the main window as a task.
#pragma once
#include <memory>
#include <string>

#include <QStringList>
#include <QWidget>

#include "ui/ZBButton.h"
#include "ui/ZBCheckBox.h"
#include "ui/ZBComboBox.h"
#include "ui/ZBDialog.h"
#include "ui/ZBEditCtrl.h"
#include "ui/ZBListCtrl.h"
#include "ui/ZBStatic.h"

class CMainFrameEventImp;

// One source of the list, kept as its row's item data.
struct NewTaskEntry {
    char name[501];  // the file name part of the path
    char path[1001]; // the whole path in the local 8-bit code page
    // The reference recording chosen for the tasks started with it (a whole
    // path like path), "" none: the parser looks beside the source.
    char reference[1001];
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
    enum : unsigned int {
        kEnterKeyId = 3017,
        kAddId = 1203,
        kDeleteId = 1204,
        kClearId = 1205,
        kListId = 1206,
        kStartId = 1207,
        kDirectoryEditId = 1208,
        kChangeDirId = 1209,
        kCancelId = 1210,
        kGeneralCheckId = 1219,
        kFormatComboId = 1220,
        kReferenceEditId = 1221,
        kBrowseReferenceId = 1222,
    };
    static constexpr COLORREF kRed = 0x0000FF;
    static constexpr COLORREF kGreen = 0x007800;

    static std::shared_ptr<CNewTasksEventImp>
    CreateInstance(const std::shared_ptr<CMainFrameEventImp>& pMainFrame);

    explicit CNewTasksEventImp(const std::shared_ptr<CMainFrameEventImp>& pMainFrame);
    ~CNewTasksEventImp() override;

    // Non-zero (from Create) builds the controls; 0 (the modal run) does nothing.
    int OnInitDialog(int nFromCreate) override;
    void Dlg_OnOK() override {}
    void Dlg_OnCancel() override {}
    void Dlg_Destroy() override;
    // Escape closes the dialog as Cancel does; Enter does nothing.
    void OnDlgKeyDown(unsigned int nFlags, unsigned int nKey) override;

    int BuildDialog();
    CZBDialog* GetDialog() const { return m_pDialog; }
    // Empties the list, clears the check box and shows the general directory.
    void ResetDialog();
    void Retranslate();
    // Cuts a path to its file name without extension, in place.
    static void GetBaseName(char* szPath);
    // The file chooser's filters in the language: every format the program
    // reads first, "All files" last.
    static QString SourceNameFilter(int nLanguage);
    // Regular files in the folder whose names are not valid UTF-8 (which the
    // chooser cannot list), with those bytes written as \xNN.
    static QStringList UnlistableNames(const std::string& strFolder);

    void OnEnterKey() {}
    void OnBtnAdd();
    void OnBtnChangeDir();
    void OnBtnCancel();
    void OnBtnStart();
    void OnBtnDelete();
    void OnBtnClear();
    // Chooses the reference recording with a file chooser.
    void OnBtnBrowseReference();

    // Appends the files not listed yet, in order; what the Add button does
    // with the files its chooser returns.
    void AddFiles(const QStringList& files);
    // 1 when a row holds exactly this path.
    bool IsFileListed(const char* szPath) const;
    void UpdateSpaceInfo();
    void RenumberRows();
    void ClearFiles();

    // The state the space figure shows, for inspection.
    bool IsNoSpace() const { return m_bNoSpace; }
    COLORREF GetSpaceColour() const { return m_spaceColour; }
    // Format code of a combo index: none for 0, "jqv" for an unknown index.
    static std::string FormatCodeOf(int nIndex);

    // The controls, for inspection.
    CZBListCtrl* GetFileList() const { return m_pFileList; }
    CZBComboBox* GetFormatCombo() const { return m_pFormat; }
    CZBEditCtrl* GetDirectoryEdit() const { return m_pDirectory; }
    CZBCheckBox* GetGeneralCheck() const { return m_pGeneral; }
    CZBStatic* GetSpaceText() const { return m_pSpace; }
    CZBButton* GetCloseButton() const { return m_pClose; }
    CZBButton* GetAddButton() const { return m_pAdd; }
    CZBButton* GetStartButton() const { return m_pStart; }
    CZBEditCtrl* GetReferenceEdit() const { return m_pReference; }
    CZBButton* GetBrowseReferenceButton() const { return m_pBrowseReference; }

private:
    CNewTasksEventImp(const CNewTasksEventImp&) = delete;
    CNewTasksEventImp& operator=(const CNewTasksEventImp&) = delete;

    NewTaskEntry* EntryAt(int nRow) const;
    void FreeEntries();
    std::wstring GetEditText(int nMaxChars) const;
    std::string GetOutputDir() const;
    std::string GetOutputFormat() const;
    bool CheckOutputSettings();
    // The reference field as a whole path in the local 8-bit code page ("" for
    // an empty field); false, after a message, when it names no readable
    // regular file or does not fit a task's field.
    bool CheckReference(std::string& strReference);
    void Warn(const std::wstring& strText);

    CZBDialog* m_pDialog;
    std::weak_ptr<CMainFrameEventImp> m_pMainFrame;
    bool m_bNoSpace;
    COLORREF m_spaceColour;
    CZBStatic* m_pTasksTitle;
    CZBStatic* m_pOutputTitle;
    CZBStatic* m_pSpaceLabel;
    CZBStatic* m_pSpace;
    CZBStatic* m_pFormatLabel;
    CZBStatic* m_pDirectoryLabel;
    CZBStatic* m_pGeneralLabel;
    CZBButton* m_pAdd;
    CZBButton* m_pDelete;
    CZBButton* m_pClear;
    CZBButton* m_pStart;
    CZBButton* m_pCancel;
    CZBButton* m_pClose;
    CZBButton* m_pChangeDir;
    CZBButton* m_pBrowseReference;
    CZBStatic* m_pReferenceLabel;
    CZBEditCtrl* m_pReference;
    CZBListCtrl* m_pFileList;
    CZBComboBox* m_pFormat;
    CZBEditCtrl* m_pDirectory;
    // The files the last AddFiles refused, one per line (also shown in a message).
    std::wstring m_strLastRefused;
    CZBCheckBox* m_pGeneral;
};
