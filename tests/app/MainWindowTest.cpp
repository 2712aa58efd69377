// The main window around the task list: the rows a task gets, the buttons
// the selected task's state allows, Start, Pause, Delete, the Directory
// target, the column widths and the manual.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QFile>
#include <QStandardPaths>
#include <QTableWidget>

#include <cwchar>
#include <string>
#include <vector>

#include "ConvertTestSupport.h"
#include "DialogTestSupport.h"
#include "app/ConfigRegistry.h"
#include "ui/qt/ZBQTButton.h"
#include "ui/qt/ZBQTStatic.h"

using namespace ConvertTest;

namespace {

// Tasks stay where they are put: the scheduler starts none.
class MainWindow : public MainFrameFixture {
protected:
    // The limit of 0 is set after the base SetUp and before a test adds a task, so states set by
    // hand are not overtaken by a conversion. If the cast fails, the fatal assertion in SetUp
    // keeps the test body from running with a null table.
    void SetUp() override
    {
        MainFrameFixture::SetUp();
        m_pManager->SetMaxTask(0);
        m_pTable = dynamic_cast<QTableWidget*>(m_pFrame->GetTaskList());
        ASSERT_TRUE(m_pTable);
    }

    // Finds the button by its control id among all descendants of the window. A missing id records
    // a failure besides returning false, so a caller that expects a disabled button cannot pass by
    // accident.
    bool Enabled(unsigned int nId)
    {
        for (CZBQTButton* pButton : m_pFrame->GetUIWnd()->findChildren<CZBQTButton*>())
            if (pButton->GetControlId() == nId)
                return pButton->isEnabled();
        ADD_FAILURE() << "no button " << nId;
        return false;
    }

    // A negative row leaves nothing selected. The buttons are refreshed explicitly because the
    // tests change a task's state directly with SetState, often while the same row stays selected.
    void Select(int nRow)
    {
        m_pTable->clearSelection();
        if (nRow >= 0)
            m_pFrame->GetTaskList()->SetItemSelected(&nRow, 1, true);
        m_pFrame->RefreshButtons();
    }

    // The zeroed buffer is one character longer than the length passed, so the text stays
    // terminated, and a cell that yields nothing reads as an empty string.
    std::wstring Cell(int nRow, int nColumn)
    {
        wchar_t text[256] = {};
        m_pFrame->GetTaskList()->GetItemText(nRow, nColumn, text, 255);
        return text;
    }

    // Recognizes the label by its fixed wording. Without such a label the result is empty, so a
    // search for "number:1" in it fails the check.
    std::wstring CountLine()
    {
        for (CZBQTStatic* pStatic : m_pFrame->GetUIWnd()->findChildren<CZBQTStatic*>()) {
            wchar_t text[500] = {};
            pStatic->GetStaticText(text, 499);
            if (std::wcsstr(text, L"Complete task number:"))
                return text;
        }
        return L"";
    }

    // The status line's note on the task that ended last.
    std::wstring NoteLine()
    {
        wchar_t text[500] = {};
        if (CZBStatic* pNote = m_pFrame->GetNoteText())
            pNote->GetStaticText(text, 499);
        return text;
    }

    QTableWidget* m_pTable = nullptr;
};

} // namespace

TEST_F(MainWindow, TaskRowShowsNameAndFormat)
{
    auto pItem = Add("/in/x.y.jqv", m_dir.path(), "mp4");
    ASSERT_TRUE(pItem);
    EXPECT_EQ(m_dir.path() + "/x.y.mp4", pItem->m_szOutputPath); // cut at the last dot
    ASSERT_EQ(1, m_pTable->rowCount());
    EXPECT_EQ(L"x.y.jqv", Cell(0, 1));
    EXPECT_EQ(L"Standard MP4 Format", Cell(0, 3));
    EXPECT_EQ(0, m_pFrame->FindTaskRow(pItem.get()));
}

// ChangeUIState1 gets the state and the reason as arguments, and the row must show those. Here the
// task itself is already kFinished while the posted update says kConverting, so reading the live
// state would show up as a wrong m_nShownState.
TEST_F(MainWindow, RowShowsThePostedStateAndReasonNotTheLiveOnes)
{
    auto pItem = Add("/in/r.ts", m_dir.path(), "mp4");
    ASSERT_TRUE(pItem);
    // The task has moved on since the update was posted.
    pItem->SetState(ConvertFile::kFinished);
    m_pFrame->ChangeUIState1(pItem, ConvertFile::kConverting, "");
    EXPECT_EQ(ConvertFile::kConverting, pItem->m_nShownState);
    // A task that is merely converting has not ended, so it must not appear in the note line.
    EXPECT_EQ(std::wstring::npos, NoteLine().find(L"r.ts:"));

    m_pFrame->ChangeUIState1(pItem, ConvertFile::kFailed, ConvertManager::kReasonNoFrame);
    EXPECT_EQ(ConvertFile::kFailed, pItem->m_nShownState);
    ASSERT_TRUE(m_pTable->item(0, 1));
    // The reason goes to two places: the tooltip of the name cell holds the bare text, and the
    // note line puts the file name in front of it.
    EXPECT_EQ(QString::fromLatin1(ConvertManager::kReasonNoFrame), m_pTable->item(0, 1)->toolTip());
    EXPECT_NE(std::wstring::npos, NoteLine().find(L"r.ts: No frame reached the output."));
}

// Start is allowed only for a paused task, Pause for a waiting or converting one, and Delete for
// every listed state but converting. New task and Directory do not depend on a selection.
TEST_F(MainWindow, ButtonsFollowTheSelectedTask)
{
    auto pItem = Add("/in/a.ts", m_dir.path(), "ts");
    ASSERT_TRUE(pItem);
    struct Case {
        int state;
        bool start, pause, remove;
    } cases[] = {
        {ConvertFile::kWaiting, false, true, true},
        {ConvertFile::kPaused, true, false, true},
        {ConvertFile::kFinished, false, false, true},
        {ConvertFile::kConverting, false, true, false},
        {ConvertFile::kFailed, false, false, true},
    };
    for (const Case& c : cases) {
        pItem->SetState(c.state);
        // Selecting again after each SetState is what refreshes the buttons; without it they would
        // still reflect the previous case.
        Select(0);
        EXPECT_EQ(c.start, Enabled(CMainFrameEventImp::kIdStart)) << c.state;
        EXPECT_EQ(c.pause, Enabled(CMainFrameEventImp::kIdPause)) << c.state;
        EXPECT_EQ(c.remove, Enabled(CMainFrameEventImp::kIdDelete)) << c.state;
    }
    Select(-1);
    EXPECT_FALSE(Enabled(CMainFrameEventImp::kIdStart));
    EXPECT_FALSE(Enabled(CMainFrameEventImp::kIdPause));
    EXPECT_FALSE(Enabled(CMainFrameEventImp::kIdDelete));
    EXPECT_TRUE(Enabled(CMainFrameEventImp::kIdNewTask));
    EXPECT_TRUE(Enabled(CMainFrameEventImp::kIdDirectory));
    // The loop leaves the task in kFailed; it goes back to kPaused, a state the scheduler does not
    // pick up, before the fixture is torn down.
    pItem->SetState(ConvertFile::kPaused);
}

// The handlers are called directly, not through the buttons, so they must check the state
// themselves. For example, Pause on a finished task leaves it kFinished although no disabled
// button stands in the way.
TEST_F(MainWindow, StartAndPauseChangeOnlyWhatTheyMay)
{
    auto pItem = Add("/in/a.ts", m_dir.path(), "ts");
    ASSERT_TRUE(pItem);
    struct Case {
        int before;
        // A pointer to member lets one table drive both commands; the loop applies it to the
        // frame's raw pointer.
        void (CMainFrameEventImp::*command)();
        int after;
    } cases[] = {
        {ConvertFile::kWaiting, &CMainFrameEventImp::OnPause, ConvertFile::kPaused},
        {ConvertFile::kConverting, &CMainFrameEventImp::OnPause, ConvertFile::kPaused},
        {ConvertFile::kPaused, &CMainFrameEventImp::OnStart, ConvertFile::kWaiting},
        {ConvertFile::kFinished, &CMainFrameEventImp::OnPause, ConvertFile::kFinished},
        {ConvertFile::kFinished, &CMainFrameEventImp::OnStart, ConvertFile::kFinished},
        {ConvertFile::kFailed, &CMainFrameEventImp::OnStart, ConvertFile::kFailed},
    };
    for (const Case& c : cases) {
        pItem->SetState(c.before);
        Select(0);
        (m_pFrame.get()->*c.command)();
        EXPECT_EQ(c.after, pItem->GetState()) << c.before;
    }
    pItem->SetState(ConvertFile::kPaused);
}

// One task is really converted, so that it counts as complete and leaves a file, while the other
// never runs. The order matters: the limit is still 0 while both are added, and the second is
// paused before the limit rises to 1, or the scheduler could take it up as well.
TEST_F(MainWindow, DeleteDropsTheTaskAndLowersTheCountForAFinishedOne)
{
    std::string src = SourceTs();
    ASSERT_FALSE(src.empty());
    auto pDone = Add(src, m_dir.path(), "ts");
    auto pBusy = Add("/in/b.ts", m_dir.path(), "ts");
    ASSERT_TRUE(pDone && pBusy);
    pBusy->SetState(ConvertFile::kPaused); // the scheduler leaves it
    m_pManager->SetMaxTask(1);
    ASSERT_TRUE(WaitEnded({pDone}));
    // WaitEnded alone does not tell how the task ended, and the count below is expected to be 1
    // for a finished one.
    ASSERT_EQ(ConvertFile::kFinished, pDone->GetState());
    EXPECT_EQ(1, m_pFrame->GetCompleteCount());
    EXPECT_NE(std::wstring::npos, CountLine().find(L"number:1"));

    // A converting task is not deleted.
    pBusy->SetState(ConvertFile::kConverting);
    // Row 1 is the task marked as converting by hand. Both rows must remain, and the state then
    // returns to kPaused so that the scheduler still leaves it alone.
    Select(1);
    m_pFrame->OnDelete();
    EXPECT_EQ(2, m_pTable->rowCount());
    pBusy->SetState(ConvertFile::kPaused);

    // Removing the finished task in row 0 takes the count from 1 to 0 and moves the remaining task
    // up from row 1 to row 0. FindTaskRow gives -1 for the task that is gone.
    Select(0);
    m_pFrame->OnDelete();
    EXPECT_EQ(1, m_pTable->rowCount());
    EXPECT_EQ(0, m_pFrame->GetCompleteCount());
    EXPECT_NE(std::wstring::npos, CountLine().find(L"number:0"));
    EXPECT_EQ(1u, m_pManager->GetItems().size());
    EXPECT_EQ(0, m_pFrame->FindTaskRow(pBusy.get()));
    EXPECT_EQ(-1, m_pFrame->FindTaskRow(pDone.get()));
    // Its name is free again, but its output stays on disk and is not taken over.
    auto pAgain = Add(src, m_dir.path(), "ts");
    ASSERT_TRUE(pAgain);
    // The first run's app_src.ts is still on disk, so the same source now gets the suffix (1)
    // instead of writing over that file.
    EXPECT_EQ(m_dir.path() + "/app_src(1).ts", pAgain->m_szOutputPath);
    pAgain->SetState(ConvertFile::kPaused);
    // A task that wrote nothing leaves its plain name to the next one.
    Select(0);
    // Row 0 is still the paused b.ts task, since new tasks are added below it. It never ran, so no
    // b.ts exists and the next task gets the name without a suffix.
    m_pFrame->OnDelete();
    auto pNew = Add("/in/b.ts", m_dir.path(), "ts");
    ASSERT_TRUE(pNew);
    EXPECT_EQ(m_dir.path() + "/b.ts", pNew->m_szOutputPath);
    pNew->SetState(ConvertFile::kPaused);
}

// The target is chosen in steps: the general directory without a selection, the output folder for
// a selected task with no file yet, and the output file itself once it exists.
TEST_F(MainWindow, DirectoryShowsTheOutputItsFolderOrTheGeneralDirectory)
{
    std::wstring saved = CConfigRegistry::Instance().m_strGeneralDirectory;
    CConfigRegistry::Instance().m_strGeneralDirectory = L"/data/general";
    Select(-1);
    EXPECT_EQ("/data/general", m_pFrame->GetDirectoryTarget());
    // The configuration is one instance shared by the whole process, so the changed directory is
    // put back. The check before it is not fatal, so this line is reached even when that check
    // fails.
    CConfigRegistry::Instance().m_strGeneralDirectory = saved;

    auto pItem = Add("/in/a.ts", m_dir.path(), "ts");
    ASSERT_TRUE(pItem);
    pItem->SetState(ConvertFile::kPaused);
    Select(0);
    EXPECT_EQ(m_dir.path(), m_pFrame->GetDirectoryTarget()); // nothing written yet
    // An empty file is enough to move the target from the folder to the file, because it is the
    // file's existence that counts and not its content or the task's state.
    QFile out(QString::fromLocal8Bit(pItem->m_szOutputPath));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.close();
    EXPECT_EQ(std::string(pItem->m_szOutputPath), m_pFrame->GetDirectoryTarget());
}

// The frame is given a width of 1000 and a height of 730. The fixed columns must come out as 73, a
// tenth of the height, and 365, half of it.
TEST_F(MainWindow, ColumnWidthsFollowTheHeight)
{
    int nWidth = 1000, nHeight = 730;
    m_pFrame->OnDlgSize(0, nWidth, nHeight);
    EXPECT_EQ(73, m_pTable->columnWidth(0));
    // The file-name column gives up what the format column needs (at most 401).
    EXPECT_EQ(m_pFrame->FileNameColumnWidth(nWidth, nHeight), m_pTable->columnWidth(1));
    EXPECT_LE(m_pTable->columnWidth(1), 401);
    EXPECT_EQ(365, m_pTable->columnWidth(2));
    // The last column fills what is left of the list.
}

TEST_F(MainWindow, ManualOpensOnlyFromTheProgramFolder)
{
    QString strPath = QString::fromStdWString(ZBGetAppDirPath()) + "/Operation Manual.pdf";
    // A copy left by an aborted run would break the check for an empty path, so it is removed
    // first. The file is removed again at the end because the program folder outlives the test.
    QFile::remove(strPath);
    EXPECT_TRUE(CMainFrameEventImp::ManualPath().isEmpty());
    QFile manual(strPath);
    ASSERT_TRUE(manual.open(QIODevice::WriteOnly));
    manual.close();
    // Qt's canonicalFilePath resolves symbolic links and returns an empty string for a file that
    // does not exist, so the comparison has to be made while the file is still there.
    EXPECT_EQ(QFileInfo(strPath).canonicalFilePath(), CMainFrameEventImp::ManualPath());
    QFile::remove(strPath);
}

// Without a file manager the Directory button still answers: a message names
// the folder the files are in.
TEST_F(MainWindow, DirectoryWithoutAFileManagerSaysWhereTheFilesAre)
{
    // Either a session bus or xdg-open could answer the request, and then no message box would be
    // due. The test therefore runs only where both are absent.
    if (QDBusConnection::sessionBus().isConnected() ||
        !QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        GTEST_SKIP() << "a file manager may answer here";
    auto pItem = Add("/in/a.ts", m_dir.path(), "ts");
    ASSERT_TRUE(pItem);
    pItem->SetState(ConvertFile::kPaused);
    Select(0);
    // The watcher has to exist before OnDirectory is called, since the box comes up during that
    // call.
    KavroTest::MessageBoxWatcher boxes;
    m_pFrame->OnDirectory();
    // Fatal, because the checks below index the first text.
    ASSERT_EQ(1u, boxes.Texts().size());
    EXPECT_NE(std::wstring::npos, boxes.Texts()[0].find(L"No file manager"));
    EXPECT_NE(std::wstring::npos,
              boxes.Texts()[0].find(QString::fromStdString(m_dir.path()).toStdWString()));
}
