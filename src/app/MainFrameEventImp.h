// The program's main window: tool bar, the five task buttons, the task list
// that shows the engine's tasks, and the completed-tasks line. It turns the
// new-task dialog's files into tasks, shows what the workers post, and stops
// the conversions and saves the settings when it closes.
#pragma once
#include <QString>
#include <QStringList>

#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "app/ConvertFile.h"
#include "app/TaskNaming.h"
#include "ui/ZBUI.h"

class ConvertManager;
class CToolBarEventImp;
class CAboutDlgEventImp;
class CConfigEventImp;
class CNewTasksEventImp;
struct NewTaskEntry;

class CMainFrameEventImp : public IZBDialogEvent,
                           public IZBEditCtrlEvent,
                           public IZBComboBoxEvent,
                           public IZBListCtrlEvent,
                           public std::enable_shared_from_this<CMainFrameEventImp> {
    ZB_DECLARE_MESSAGE_MAP()

public:
    // Control ids.
    enum {
        kIdNewTask = 1008,
        kIdTaskList = 1206,
        kIdStart = 1215,
        kIdPause = 1216,
        kIdDelete = 1217,
        kIdDirectory = 1218,
        kIdProgressCell = 1222,
    };

    // Makes the window, shows it and starts the scheduler.
    static std::shared_ptr<CMainFrameEventImp> Create();

    CMainFrameEventImp();
    ~CMainFrameEventImp() override;
    CMainFrameEventImp(const CMainFrameEventImp&) = delete;
    CMainFrameEventImp& operator=(const CMainFrameEventImp&) = delete;

    int OnInitDialog(int nFromCreate) override;
    void OnDlgSize(unsigned int nType, int& nWidth, int& nHeight) override;
    // The file-name column's width for a window of that size.
    int FileNameColumnWidth(int nWidth, int nHeight) const;
    int Dlg_Close() override;
    void OnDlgKeyDown(unsigned int nFlags, unsigned int nKey) override;
    void OnMsgScreenLock(int) override {}

    // One task for the file into szOutputDir in szFormat ("mp4", "avi", ...).
    // The same source with the same requested output twice makes one task; a
    // taken or existing output gets a number suffix ("a(1).mp4").
    void AddTask(const NewTaskEntry* pEntry, const char* szOutputDir, const char* szFormat);

    // Posted by the workers, with the state and reason the task had when posted.
    void ChangeUIState1(std::shared_ptr<ConvertFile> pItem, int nState, std::string strReason);
    void SetPos(std::shared_ptr<ConvertFile> pItem, int nPercent);
    // Called by a worker directly.
    void IncreaseCompleteCount();
    int GetCompleteCount();

    // The reason's lines in the interface language.
    static std::wstring TranslateReason(const std::string& strReason);
    const std::wstring& GetLastNote() const { return m_strLastNote; }
    // Puts the text on the status line's note (what start-up has to say).
    void ShowNote(const std::wstring& strText);
    // Lists the files in the New Task dialog: the open dialog takes them, or
    // the dialog opens with them.
    void OpenFiles(const QStringList& files);
    CZBStatic* GetCountText() const { return m_pCountText; }
    CZBStatic* GetNoteText() const { return m_pNoteText; }

    // The row showing the item, or -1; the same cost at any list length.
    int FindTaskRow(const ConvertFile* pItem);
    void UpdateTaskState(int nState, int nRow);

    CZBDialog* GetMainDialog() const { return m_pMainDialog; }
    CZBListCtrl* GetTaskList() const { return m_pTaskList; }
    std::shared_ptr<CAboutDlgEventImp> GetAboutDlg() const { return m_pAboutDlg; }
    std::shared_ptr<CConfigEventImp> GetConfigDlg() const { return m_pConfigDlg; }
    std::shared_ptr<CNewTasksEventImp> GetNewTasksDlg() const { return m_pNewTasksDlg; }
    std::shared_ptr<CToolBarEventImp> GetToolBar() const { return m_pToolBar; }
    ConvertManager* GetManager() const { return m_pManager; }

    // Setup dialog OK and tool bar Close.
    void SetMaxTask(int nMaxTask);
    void StopConvert();

    void SetIgnoreSize(int nIgnore) { m_nIgnoreSize = nIgnore; }
    int GetIgnoreSize() const { return m_nIgnoreSize; }

    // Task commands (the message map routes the buttons here).
    void OnTaskListClick(NMHDR* pHeader, long* pResult);
    void RefreshButtons();
    void OnNewTask();
    void OnStart();
    void OnPause();
    void OnDelete();
    void OnDirectory();

    // Closing: pauses the tasks, waits for the workers, drops the tasks.
    void PauseAllAndWait();
    void DeleteAllTasks();

    // The path the Directory command shows for the selected task (the
    // output file, else its folder) or, with none selected, the general directory.
    std::string GetDirectoryTarget();
    // The manual when its translated name is a ".pdf" inside the program
    // folder, else empty.
    static QString ManualPath();

private:
    void BuildWindow();
    void CreateButtons();
    void CreateTaskList();
    void CreateCountText();
    void UpdateCountText();
    // Places the count and the note on the status line of a window that wide.
    void LayoutStatusLine();
    std::shared_ptr<ConvertFile> ItemOfRow(int nRow);
    // The selected rows, lowest first.
    std::set<int> SelectedRows();

    // Removes the task's row and moves the rows after it up in m_taskRows.
    void ForgetTaskRow(int nRow);

    std::mutex m_taskListLock;
    // Each task's row in the task list, kept with every row added or removed:
    // progress updates arrive for any task at any time.
    std::unordered_map<const ConvertFile*, int> m_taskRows;
    std::mutex m_completeCountLock;
    ConvertManager* m_pManager;
    // The outputs' names, as new tasks get them.
    TaskNaming m_naming;
    CZBDialog* m_pMainDialog;
    int m_nIgnoreSize;
    std::shared_ptr<CToolBarEventImp> m_pToolBar;
    std::shared_ptr<CAboutDlgEventImp> m_pAboutDlg;
    std::shared_ptr<CConfigEventImp> m_pConfigDlg;
    std::shared_ptr<CNewTasksEventImp> m_pNewTasksDlg;
    bool m_bNewTasksOpen = false; // the New Task dialog runs its modal loop
    CZBListCtrl* m_pTaskList;
    CZBButton* m_pBtnNewTask;
    CZBButton* m_pBtnStart;
    CZBButton* m_pBtnPause;
    CZBButton* m_pBtnDelete;
    CZBButton* m_pBtnDirectory;
    CZBStatic* m_pCountText;
    // Right of the count: the note on the latest task that ended.
    CZBStatic* m_pNoteText = nullptr;
    int m_nStatusWidth = 1000;
    int m_nCompleteCount;
    // The status line's note on the task that ended last: its reason, its
    // warning or that it finished.
    std::wstring m_strLastNote;
    bool m_bClosed;
};
