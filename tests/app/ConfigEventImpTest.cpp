// The setup dialog: what it shows from the settings, the free-space figure,
// what OK stores (and refuses), and that Cancel stores nothing.
#include "common/FileChooser.h"
#include "app/ConfigEventImp.h"

#include <filesystem>
#include <string>

#include <QFileDialog>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

#include "DialogTestSupport.h"
#include "app/ConfigRegistry.h"
#include "app/ConvertManager.h"
#include "app/MainFrameEventImp.h"
#include "common/TempDir.h"

namespace {

using namespace KavroTest;

// Every test gets a dialog built over known settings: a temporary folder, 3 conversions at once
// and 20 GB reported free. The dialog reads and writes the process-wide
// CConfigRegistry::Instance(), so SetUp saves both values and TearDown puts them back; otherwise
// one test's OK would change the next test's start.
class ConfigDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        appTestApp();
        ASSERT_FALSE(dir.path().empty());
        CConfigRegistry& config = CConfigRegistry::Instance();
        savedDirectory = config.m_strGeneralDirectory;
        savedMax = config.m_nMaxAllowedTask;
        // Both values must be in place before CreateInstance, because the dialog is filled at
        // creation: ShowsTheStoredSettings reads its controls without calling ResetDialog.
        config.m_strGeneralDirectory = Wide(dir.path() + "/stored/");
        config.m_nMaxAllowedTask = 3;
        setup = CConfigEventImp::CreateInstance(nullptr);
        ASSERT_NE(nullptr, setup->GetDialog());
    }
    void TearDown() override
    {
        setup.reset();
        CConfigRegistry& config = CConfigRegistry::Instance();
        config.m_strGeneralDirectory = savedDirectory;
        config.m_nMaxAllowedTask = savedMax;
    }
    static std::wstring Wide(const std::string& text)
    {
        return QString::fromStdString(text).toStdWString();
    }
    void TypeDirectory(const std::wstring& text)
    {
        setup->GetDirectoryEdit()->SetWindowTextW(text.c_str());
    }

    // Members are destroyed in reverse order, so the folder and the free-space stub outlive the
    // dialog declared after them.
    TempDir dir;
    FreeSpaceStub space{20 * kGB};
    std::wstring savedDirectory;
    int savedMax = 0;
    std::shared_ptr<CConfigEventImp> setup;
};

TEST_F(ConfigDlgTest, ShowsTheStoredSettings)
{
    EXPECT_FALSE(Widget(setup->GetDialog())->isVisible());
    EXPECT_EQ(QSize(418, 300), Widget(setup->GetDialog())->size());
    EXPECT_EQ(CConfigRegistry::Instance().m_strGeneralDirectory,
              EditText(setup->GetDirectoryEdit()));
    EXPECT_EQ(10, setup->GetTaskCombo()->GetCount());
    // The list runs from 1 to 10, so the index is the count less one: a stored 3 sits at index 2.
    EXPECT_EQ(2, setup->GetTaskCombo()->GetCurSel()); // "3"
    EXPECT_EQ(L"20.00GB", StaticText(setup->GetFreeSpaceText()));
}

TEST_F(ConfigDlgTest, FreeSpaceFigure)
{
    struct Case {
        int64_t free;
        const wchar_t* figure;
    };
    // The unit changes at exactly 1 GB: one megabyte less still reads 1023.00MB, while 1 GB itself
    // reads 1.00GB. A negative figure means the space is not known.
    const Case cases[] = {
        {512 * kMB, L"512.00MB"},  {20 * kGB, L"20.00GB"}, {kGB, L"1.00GB"},
        {kGB - kMB, L"1023.00MB"}, {-1, L"Unknown size"},
    };
    for (const Case& c : cases) {
        FreeSpaceStub stub(c.free);
        setup->UpdateFreeSpace();
        EXPECT_EQ(c.figure, StaticText(setup->GetFreeSpaceText()));
    }
}

TEST_F(ConfigDlgTest, OkStoresBothAndCreatesTheFolder)
{
    // Neither "new" nor "level" exists yet, so OK has to create both levels. The path is typed
    // without a closing slash and must be stored with one.
    const std::string target = dir.path() + "/new/level";
    TypeDirectory(Wide(target));
    setup->GetTaskCombo()->SetCurSel(9); // "10"
    QWidget* ok = Widget(setup->GetOKButton());
    // A real click also checks that the button is wired to its handler; most other tests here call
    // OnBtnOK directly.
    QTest::mouseClick(ok, Qt::LeftButton, Qt::NoModifier, ok->rect().center());
    const CConfigRegistry& config = CConfigRegistry::Instance();
    EXPECT_EQ(Wide(target + "/"), config.m_strGeneralDirectory);
    EXPECT_EQ(10, config.m_nMaxAllowedTask);
    EXPECT_TRUE(std::filesystem::is_directory(target));
}

TEST_F(ConfigDlgTest, EveryTaskCountIsStoredAsShown)
{
    for (int n = 1; n <= 10; ++n) {
        // Refills the controls from the store, so each round starts from what the round before it
        // saved.
        setup->ResetDialog();
        setup->GetTaskCombo()->SetCurSel(n - 1);
        setup->OnBtnOK();
        EXPECT_EQ(n, CConfigRegistry::Instance().m_nMaxAllowedTask);
    }
}

TEST_F(ConfigDlgTest, BadFolderIsRefusedAndNothingStored)
{
    const std::wstring before = CConfigRegistry::Instance().m_strGeneralDirectory;
    // An empty path, a relative one, a network share and a folder below a plain file, which cannot
    // be created because file.txt is not a directory.
    const std::wstring refused[] = {L"", L"relative/folder", L"\\\\server\\share",
                                    Wide(dir.path() + "/file.txt/below")};
    FILE* f = std::fopen((dir.path() + "/file.txt").c_str(), "w");
    ASSERT_NE(nullptr, f);
    std::fclose(f);
    for (const std::wstring& text : refused) {
        SCOPED_TRACE(QString::fromStdWString(text).toStdString());
        // A new watcher for each path, so a size of 1 means one message for this refusal alone.
        MessageBoxWatcher boxes;
        TypeDirectory(text);
        // Index 6 would store 7. The count must still be 3 afterwards, which shows that a bad
        // folder holds back the valid count too.
        setup->GetTaskCombo()->SetCurSel(6);
        setup->OnBtnOK();
        ASSERT_EQ(1u, boxes.Texts().size());
        EXPECT_EQ(L"Target folder path error!", boxes.Texts()[0]);
        EXPECT_EQ(before, CConfigRegistry::Instance().m_strGeneralDirectory);
        EXPECT_EQ(3, CConfigRegistry::Instance().m_nMaxAllowedTask);
    }
}

TEST_F(ConfigDlgTest, FolderLongerThanTheProgramHoldsIsRefusedNeverCut)
{
    // Nested levels of 50 characters, so that every name stays short.
    auto folderOf = [&](size_t nChars) {
        std::string path = dir.path();
        // With a base of 20 characters and a target of 200, the loop goes 71, 122, 173 and stops,
        // as 224 would pass the target; the last name then takes 200 - 173 - 1 = 26 characters.
        // The base must be shorter than the target.
        while (path.size() + 51 < nChars)
            path += "/" + std::string(50, 'd');
        path += "/" + std::string(nChars - path.size() - 1, 'e');
        return path;
    };
    struct Case {
        size_t chars; // without the closing slash
        bool stored;
    };
    // The closing slash counts: 248 becomes 249 and is stored, 249 becomes 250 and is refused.
    const Case cases[] = {{200, true}, {248, true}, {249, false}, {300, false}, {499, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chars);
        const std::string folder = folderOf(c.chars);
        ASSERT_EQ(c.chars, folder.size());
        // Read again in each round, because the accepted rounds change the stored folder.
        const std::wstring before = CConfigRegistry::Instance().m_strGeneralDirectory;
        MessageBoxWatcher boxes;
        TypeDirectory(Wide(folder));
        setup->OnBtnOK();
        if (c.stored) {
            EXPECT_TRUE(boxes.Texts().empty());
            EXPECT_EQ(Wide(folder + "/"), CConfigRegistry::Instance().m_strGeneralDirectory);
        } else {
            ASSERT_EQ(1u, boxes.Texts().size());
            EXPECT_EQ(L"Target folder path is too long!", boxes.Texts()[0]);
            EXPECT_EQ(before, CConfigRegistry::Instance().m_strGeneralDirectory);
            // The length is checked before any folder is made, so a refusal leaves nothing on
            // disk.
            EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(folder)));
        }
    }
}

TEST_F(ConfigDlgTest, CancelStoresNothingAndTheNextShowingIsFresh)
{
    const std::wstring before = CConfigRegistry::Instance().m_strGeneralDirectory;
    TypeDirectory(Wide(dir.path() + "/other/"));
    setup->GetTaskCombo()->SetCurSel(7);
    QWidget* cancel = Widget(setup->GetCancelButton());
    QTest::mouseClick(cancel, Qt::LeftButton, Qt::NoModifier, cancel->rect().center());
    EXPECT_EQ(before, CConfigRegistry::Instance().m_strGeneralDirectory);
    EXPECT_EQ(3, CConfigRegistry::Instance().m_nMaxAllowedTask);
    // Stands for the next showing: the typed folder and index 7 must give way to the stored
    // values.
    setup->ResetDialog();
    EXPECT_EQ(before, EditText(setup->GetDirectoryEdit()));
    EXPECT_EQ(2, setup->GetTaskCombo()->GetCurSel());
}

TEST_F(ConfigDlgTest, ModalRunEndsOnlyByButtonsNotKeys)
{
    QWidget* dialog = Widget(setup->GetDialog());
    bool stillOpen = false;
    // Set up before DoModalDlg, which does not return until the dialog ends. The visible state is
    // noted after both keys and before the click that closes it.
    WhenShown(dialog, [&] {
        QTest::keyClick(dialog, Qt::Key_Return);
        QTest::keyClick(dialog, Qt::Key_Escape);
        stillOpen = dialog->isVisible();
        QWidget* close = Widget(setup->GetCloseButton());
        QTest::mouseClick(close, Qt::LeftButton, Qt::NoModifier, close->rect().center());
    });
    // A way out if the close button fails: after 30 seconds the dialog ends with 7, so the test
    // fails against the expected 2 instead of hanging.
    QTimer::singleShot(30000, dialog, [dialog] { static_cast<QDialog*>(dialog)->done(7); });
    EXPECT_EQ(2, setup->GetDialog()->DoModalDlg());
    EXPECT_TRUE(stillOpen);
}

TEST_F(ConfigDlgTest, ChosenFolderEndsWithSlash)
{
    const std::string chosen = dir.path() + "/picked";
    std::filesystem::create_directories(chosen);
    bool answered = false;
    QTimer poll;
    // OnBtnChangeDir blocks while the chooser is open, so the answer has to come from a timer
    // running in the chooser's own event loop.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!chooser || answered)
            return;
        // Set before the chooser is driven, as that may process events and let the timer fire
        // again.
        answered = true;
        EXPECT_EQ(QFileDialog::Directory, chooser->fileMode());
        EXPECT_TRUE(chooser->testOption(QFileDialog::ShowDirsOnly));
        chooser->setDirectory(QString::fromStdString(chosen));
        KavroTest::ChooseTyped(chooser, QString::fromStdString(chosen), true);
    });
    poll.start(10);
    // Differs from the fixture's 20 GB, so the 512.00MB below proves that choosing a folder also
    // refreshes the figure.
    FreeSpaceStub stub(512 * kMB);
    setup->OnBtnChangeDir();
    EXPECT_TRUE(answered);
    EXPECT_EQ(Wide(chosen + "/"), EditText(setup->GetDirectoryEdit()));
    EXPECT_EQ(L"512.00MB", StaticText(setup->GetFreeSpaceText()));
}

TEST_F(ConfigDlgTest, OkHandsTheCountToTheSchedulerAtOnce)
{
    auto main = std::make_shared<CMainFrameEventImp>();
    // Replaces the fixture's dialog, which was made without a main window and so had no scheduler
    // to tell.
    setup = CConfigEventImp::CreateInstance(main);
    ConvertManager* manager = main->GetManager();
    const int before = manager->GetMaxTask();
    setup->GetTaskCombo()->SetCurSel(9);
    setup->OnBtnOK();
    EXPECT_EQ(10, manager->GetMaxTask());
    // A second OK on the same dialog checks that the limit can also go down, from 10 to 1.
    setup->GetTaskCombo()->SetCurSel(0);
    setup->OnBtnOK();
    EXPECT_EQ(1, manager->GetMaxTask());
    // The manager holds its own limit, which TearDown does not restore.
    manager->SetMaxTask(before);
}

} // namespace
