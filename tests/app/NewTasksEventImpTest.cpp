// The new-task dialog: adding, deleting, clearing and renumbering sources,
// the space figure against the free space, the checks of Start Conversion and
// the tasks it hands to the main window.
#include "common/FileChooser.h"
#include "app/NewTasksEventImp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QFileDialog>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include "DialogTestSupport.h"
#include "app/ConfigRegistry.h"
#include "app/ConvertFile.h"
#include "app/ConvertManager.h"
#include "app/MainFrameEventImp.h"
#include "common/TempDir.h"

namespace {

using namespace KavroTest;

// Each test starts with a newly made dialog that has no main window behind it, an empty temp
// folder of its own and a configuration whose general folder points into that temp folder. A test
// that looks at the tasks handed over replaces the dialog with one made on a CMainFrameEventImp,
// because the fixture's own dialog gets a null one and has no manager to look at.
class NewTasksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes before the dialog is made, since Qt widgets need an existing application object.
        appTestApp();
        ASSERT_FALSE(dir.path().empty());
        // The configuration is one object for the whole process, so the value changed here has to
        // be saved and put back, or it would leak into the tests that run after this one. It is
        // changed before the dialog is created, so that a folder read from it lies in the temp
        // folder and not in the user's own.
        CConfigRegistry& config = CConfigRegistry::Instance();
        savedDirectory = config.m_strGeneralDirectory;
        config.m_strGeneralDirectory = Wide(dir.path() + "/out/");
        dialog = CNewTasksEventImp::CreateInstance(nullptr);
        ASSERT_NE(nullptr, dialog->GetDialog());
        ASSERT_NE(nullptr, dialog->GetFileList());
    }
    void TearDown() override
    {
        // The dialog goes first, while the configuration still holds the test's folder; only then
        // does the old value come back.
        dialog.reset();
        CConfigRegistry::Instance().m_strGeneralDirectory = savedDirectory;
    }

    // Treats the text as UTF-8 on its way to wide characters, so it is meant for valid UTF-8 names
    // only; the test with odd bytes writes its expected text as a literal instead.
    static std::wstring Wide(const std::string& text)
    {
        return QString::fromStdString(text).toStdWString();
    }
    // A file of that size without writing it (sparse).
    std::string MakeFile(const std::string& name, int64_t size = 1000)
    {
        const std::string path = dir.path() + "/" + name;
        // Opening with "wb" empties a file that is already there, so a test can make the same name
        // again with another size and get exactly that size.
        FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(nullptr, f);
        if (f) {
            // Extends the empty file to the wanted length without writing data, so the files of 2
            // GB used below take next to no disk space and no time.
            EXPECT_EQ(0, ftruncate(fileno(f), size));
            std::fclose(f);
        }
        return path;
    }
    std::wstring Cell(int row, int column)
    {
        // Zeroed, so a cell that yields no text reads as an empty string. 600 characters leave
        // ample room for the longest name used here, 255 bytes.
        wchar_t text[600] = {};
        dialog->GetFileList()->GetItemText(row, column, text, 600);
        return text;
    }
    // Reads the list from top to bottom, so comparing the result checks the order and the number
    // of rows along with the texts. Column 0 holds the row number and column 1 the file name
    // without its folder.
    std::vector<std::wstring> Column(int column)
    {
        std::vector<std::wstring> cells;
        for (int i = 0; i < dialog->GetFileList()->GetItemCount(); ++i)
            cells.push_back(Cell(i, column));
        return cells;
    }
    void SelectRow(int row)
    {
        // The selection is made on the Qt table itself, as a user's click would do, because
        // OnBtnDelete takes no row and works on what is selected. The ASSERT leaves only this
        // helper, not the calling test.
        auto* table = qobject_cast<QTableView*>(Widget(dialog->GetFileList()));
        ASSERT_NE(nullptr, table);
        table->selectRow(row);
    }
    void SetDirectory(const std::string& text)
    {
        dialog->GetDirectoryEdit()->SetWindowTextW(Wide(text).c_str());
    }

    TempDir dir;
    std::wstring savedDirectory;
    // Declared after the folder and also reset in TearDown, so the dialog is gone before the
    // folder object is destroyed.
    std::shared_ptr<CNewTasksEventImp> dialog;
};

TEST_F(NewTasksTest, AddsEachPathOnceAndNumbersTheRows)
{
    // One name is the beginning of the other, which would expose a comparison by prefix or by
    // substring. Five paths are passed in two calls; the second a.ps and the second b.ts are
    // dropped, one repeated across calls and one within a call, which leaves three rows.
    const std::string a = MakeFile("a.ps"), bak = MakeFile("a.ps.bak"), b = MakeFile("b.ts");
    dialog->AddFiles({QString::fromStdString(bak), QString::fromStdString(a)});
    // The whole path counts: a.ps is not taken for the listed a.ps.bak, nor the other way.
    dialog->AddFiles(
        {QString::fromStdString(a), QString::fromStdString(b), QString::fromStdString(b)});
    EXPECT_EQ((std::vector<std::wstring>{L"1", L"2", L"3"}), Column(0));
    EXPECT_EQ((std::vector<std::wstring>{L"a.ps.bak", L"a.ps", L"b.ts"}), Column(1));
    EXPECT_TRUE(dialog->IsFileListed(a.c_str()));
    // A path that is merely the beginning of listed ones does not count as listed.
    EXPECT_FALSE(dialog->IsFileListed((dir.path() + "/a").c_str()));
}

TEST_F(NewTasksTest, DeleteRenumbersAndClearEmpties)
{
    QStringList files;
    for (int i = 1; i <= 5; ++i)
        files << QString::fromStdString(MakeFile("s" + std::to_string(i) + ".ps"));
    dialog->AddFiles(files);
    // Row indexes start at 0 while the shown numbers start at 1. Deleting row 1 removes s2 and
    // moves s3 up into its place, so the second deletion of row 1 removes s3, and s1, s4 and s5
    // remain. The row is selected anew each time so that the result does not depend on what stays
    // selected after a deletion.
    SelectRow(1);
    dialog->OnBtnDelete();
    SelectRow(1);
    dialog->OnBtnDelete();
    EXPECT_EQ((std::vector<std::wstring>{L"1", L"2", L"3"}), Column(0));
    EXPECT_EQ((std::vector<std::wstring>{L"s1.ps", L"s4.ps", L"s5.ps"}), Column(1));
    // Each row still carries its own source after renumbering.
    EXPECT_TRUE(dialog->IsFileListed((dir.path() + "/s4.ps").c_str()));
    EXPECT_FALSE(dialog->IsFileListed((dir.path() + "/s2.ps").c_str()));

    // Clear resets the check box as well as the rows, so it is set first to make that visible.
    dialog->GetGeneralCheck()->SetCheck(1);
    dialog->OnBtnClear();
    EXPECT_EQ(0, dialog->GetFileList()->GetItemCount());
    // Starts at 1, so a GetCheck that wrote nothing would fail the check below instead of passing
    // by chance.
    int checked = 1;
    dialog->GetGeneralCheck()->GetCheck(&checked);
    EXPECT_EQ(0, checked);
}

// Pins down both the text and the verdict for pairs of source total and free space. The verdict
// has to come from the byte counts and not from the shown numbers: 900.00MB/1.50GB has the larger
// number on the left and still fits, while 2.00GB/512.00MB has the smaller one there and does not.
TEST_F(NewTasksTest, SpaceFigureCountsTheRealTotal)
{
    struct Case {
        const char* name;
        int64_t sources;
        int64_t free;
        const wchar_t* figure;
        bool noSpace;
    };
    // Sizes are multiplied before they are divided, because 19 / 10 alone would be cut to 1 in
    // integer arithmetic. Each side picks its own unit with 1024 MB to the GB, so 8 * kGB / 10
    // shows as 819.20MB. Equal amounts, 1.5 GB against 1.5 GB, still count as enough space.
    const Case cases[] = {
        {"1.9 GB against 1.5 GB", 19 * kGB / 10, 15 * kGB / 10, L"1.90GB/1.50GB", true},
        {"2 GB against 1.2 GB", 2 * kGB, 12 * kGB / 10, L"2.00GB/1.20GB", true},
        {"900 MB against 0.8 GB", 900 * kMB, 8 * kGB / 10, L"900.00MB/819.20MB", true},
        {"900 MB against 1.5 GB", 900 * kMB, 15 * kGB / 10, L"900.00MB/1.50GB", false},
        {"1.5 GB against 1.5 GB", 15 * kGB / 10, 15 * kGB / 10, L"1.50GB/1.50GB", false},
        {"2 GB against 512 MB", 2 * kGB, 512 * kMB, L"2.00GB/512.00MB", true},
        {"0.5 GB against 20 GB", kGB / 2, 20 * kGB, L"512.00MB/20.00GB", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every round uses the same two paths, which would be skipped as already listed if the
        // rows of the round before were still there.
        dialog->ClearFiles();
        // Two sources, so that the total is what counts.
        dialog->AddFiles({QString::fromStdString(MakeFile("one.ps", c.sources / 2)),
                          QString::fromStdString(MakeFile("two.ps", c.sources - c.sources / 2))});
        // The stub begins after the files were added, so the figure has to be worked out again by
        // the explicit call below.
        FreeSpaceStub space(c.free);
        dialog->UpdateSpaceInfo();
        EXPECT_EQ(c.figure, StaticText(dialog->GetSpaceText()));
        EXPECT_EQ(c.noSpace, dialog->IsNoSpace());
        EXPECT_EQ(c.noSpace ? CNewTasksEventImp::kRed : CNewTasksEventImp::kGreen,
                  dialog->GetSpaceColour());
    }
}

// When the free space cannot be read, the text says so, but the verdict and the colour stay as the
// last readable figure left them. The first step therefore sets them to red with 2 GB against 1
// GB, and the second must not turn them green.
TEST_F(NewTasksTest, UnreadableFreeSpaceKeepsTheLastColour)
{
    dialog->AddFiles({QString::fromStdString(MakeFile("big.ps", 2 * kGB))});
    {
        // The inner block ends this stub before the next one begins, so the two are not active
        // together.
        FreeSpaceStub space(kGB);
        dialog->UpdateSpaceInfo();
    }
    // A free space of -1 stands for one that could not be read.
    FreeSpaceStub unreadable(-1);
    dialog->UpdateSpaceInfo();
    EXPECT_EQ(L"2.00GB/Unknown size", StaticText(dialog->GetSpaceText()));
    EXPECT_TRUE(dialog->IsNoSpace());
    EXPECT_EQ(CNewTasksEventImp::kRed, dialog->GetSpaceColour());
}

TEST_F(NewTasksTest, StartRefusesWithTheMessages)
{
    const std::string source = MakeFile("clip.ts");
    // 243 bytes, which is still a legal file name on Linux. As an output it becomes 240 + 4 for
    // ".mp4", and the folder in front takes the whole path past the limit of 255 bytes.
    const std::string longName = std::string(240, 'n') + ".ts";
    struct Case {
        const char* name;
        int format;
        std::string directory;
        std::string file;
        std::wstring message;
    };
    // Each case breaks a single condition and keeps the others good, so the message shown can only
    // come from that one check. Format 0 is the entry that stands for no choice; a path in the
    // network style is refused like a relative one.
    const std::vector<Case> cases = {
        {"no format", 0, dir.path() + "/out", source, L"Please select output format!"},
        {"relative folder", 7, "relative/out", source, L"Target folder path error!"},
        {"network path", 7, "\\\\server\\share", source, L"Target folder path error!"},
        {"empty folder", 7, "", source, L"Target folder path error!"},
        {"path of 256 bytes", 7, dir.path() + "/out", MakeFile(longName),
         L"File path must be shorter than 256 bytes! Choose a shorter output folder or rename "
         L"the file. Not converted:\n" +
             Wide(longName)},
    };
    // Plenty of space, so that the question about missing space does not add a second box to the
    // count.
    FreeSpaceStub space(20 * kGB);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialog->ClearFiles();
        dialog->AddFiles({QString::fromStdString(c.file)});
        dialog->GetFormatCombo()->SetCurSel(c.format);
        SetDirectory(c.directory);
        // Made after AddFiles, so it counts only the boxes that OnBtnStart brings up.
        MessageBoxWatcher boxes;
        dialog->OnBtnStart();
        ASSERT_EQ(1u, boxes.Texts().size());
        EXPECT_EQ(c.message, boxes.Texts()[0]);
        // A refused start keeps the row, so the user can correct the setting and try again without
        // adding the file anew.
        EXPECT_EQ(1, dialog->GetFileList()->GetItemCount());
    }
}

TEST_F(NewTasksTest, NoSpaceAsksAndCancelStops)
{
    dialog->AddFiles({QString::fromStdString(MakeFile("big.ps", 2 * kGB))});
    // Format 0 is left in on purpose: it makes the check after the space question fail with a
    // message of its own, which shows whether the start went on. It also proves that the space
    // question comes before the format check.
    dialog->GetFormatCombo()->SetCurSel(0);
    FreeSpaceStub space(kGB);
    dialog->UpdateSpaceInfo();
    ASSERT_TRUE(dialog->IsNoSpace());
    {
        // The number is the answer given to the boxes: 2 is Cancel and 1, used further down, is
        // OK. After Cancel no second box may follow.
        MessageBoxWatcher boxes(2);
        dialog->OnBtnStart();
        ASSERT_EQ(1u, boxes.Texts().size());
        EXPECT_EQ(L"No space, are you sure to continue?", boxes.Texts()[0]);
    }
    // OK goes on to the next check.
    MessageBoxWatcher boxes(1);
    dialog->OnBtnStart();
    // Two boxes now: the space question, answered with OK, and then the refusal for the format.
    ASSERT_EQ(2u, boxes.Texts().size());
    EXPECT_EQ(L"Please select output format!", boxes.Texts()[1]);
}

TEST_F(NewTasksTest, CheckedBoxStoresTheGeneralDirectory)
{
    // Neither "made" nor "made/here" exists yet, so the start has to create both levels.
    const std::string out = dir.path() + "/made/here";
    SetDirectory(out);
    dialog->GetFormatCombo()->SetCurSel(7);
    dialog->GetGeneralCheck()->SetCheck(1);
    FreeSpaceStub space(20 * kGB);
    {
        // Stored even though there is nothing to convert yet, which is said.
        MessageBoxWatcher boxes;
        dialog->OnBtnStart();
        EXPECT_EQ(1u, boxes.Texts().size());
    }
    // The folder is stored with a slash at its end although it was typed without one. Folder
    // creation and storing both come before the check for an empty list, which is why they are
    // done even though nothing was converted.
    EXPECT_EQ(Wide(out + "/"), CConfigRegistry::Instance().m_strGeneralDirectory);
    EXPECT_TRUE(std::filesystem::is_directory(out));

    // The folder field is filled again from the configuration, so it shows the stored form with
    // the slash and not the text typed above.
    dialog->ResetDialog();
    EXPECT_EQ(Wide(out + "/"), EditText(dialog->GetDirectoryEdit()));
    // The format stays chosen between showings.
    EXPECT_EQ(7, dialog->GetFormatCombo()->GetCurSel());
}

TEST_F(NewTasksTest, FormatCodes)
{
    // The position in this table is the index in the format box, which the other tests pass to
    // SetCurSel: 1 gives flv, 6 ts and 7 mp4. Index 0 has an empty code, and 8 and -1, which lie
    // outside the real choices, give jqv just as 4 does.
    const char* codes[] = {"", "flv", "avi", "asf", "jqv", "ps", "ts", "mp4", "jqv"};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(codes[i], CNewTasksEventImp::FormatCodeOf(i));
    EXPECT_EQ("jqv", CNewTasksEventImp::FormatCodeOf(-1));
}

TEST_F(NewTasksTest, CloseButtonCloses)
{
    QWidget* window = Widget(dialog->GetDialog());
    // Has to be set up before DoModalDlg, which does not return until the window is closed.
    WhenShown(window, [&] {
        QWidget* close = Widget(dialog->GetCloseButton());
        QTest::mouseClick(close, Qt::LeftButton, Qt::NoModifier, close->rect().center());
    });
    // Keeps a failure from hanging the run: if the click does not close the window, it is closed
    // after 30 seconds with 7, a result that differs from the expected 2. With the window as
    // context, Qt drops the call if the window is destroyed earlier.
    QTimer::singleShot(30000, window, [window] { static_cast<QDialog*>(window)->done(7); });
    EXPECT_EQ(2, dialog->GetDialog()->DoModalDlg());
}

// Enter, wherever the focus is, starts no conversion even when everything is
// ready to start; Escape closes the dialog as Cancel does.
TEST_F(NewTasksTest, EnterStartsNothingAndEscapeCloses)
{
    // A dialog with a real main window and a manager behind it is needed here, since a wrongly
    // started conversion would show up as a task in that manager.
    auto main = std::make_shared<CMainFrameEventImp>();
    dialog = CNewTasksEventImp::CreateInstance(main);
    ConvertManager* manager = main->GetManager();
    // Empties the manager first, so that any task found later must come from this test.
    manager->RemoveAll();
    QWidget* window = Widget(dialog->GetDialog());
    EXPECT_EQ(QStringLiteral("New Task"), window->windowTitle());
    dialog->AddFiles({QString::fromStdString(MakeFile("ready.ts"))});
    // File, format, folder and space are all in order, so a start would meet no refusal, and
    // pressing Enter is the only thing under test.
    dialog->GetFormatCombo()->SetCurSel(6);
    SetDirectory(dir.path() + "/out");
    FreeSpaceStub space(20 * kGB);
    struct Target {
        const char* name;
        QWidget* widget;
    } const targets[] = {
        {"window", window},
        {"Start Conversion", Widget(dialog->GetStartButton())},
        {"folder field", Widget(dialog->GetDirectoryEdit())},
    };
    std::vector<std::string> started;
    bool escapeClosed = false;
    WhenShown(window, [&] {
        MessageBoxWatcher boxes; // a refusal would be a start attempt too
        for (const Target& t : targets) {
            ASSERT_NE(nullptr, t.widget) << t.name;
            t.widget->setFocus();
            QTest::keyClick(t.widget, Qt::Key_Return);
            QTest::keyClick(t.widget, Qt::Key_Enter);
            // A start can show itself in three ways: the window closes, a task appears or a box
            // comes up. The state is not reset between targets, so once one of them has started
            // something the later ones are recorded too, and the first entry is the one that tells
            // the cause.
            if (!window->isVisible() || !manager->GetItems().empty() || !boxes.Texts().empty())
                started.push_back(t.name);
        }
        QTest::keyClick(window, Qt::Key_Escape);
        // Read before the fallback below, which would hide the window as well and make the result
        // meaningless.
        escapeClosed = !window->isVisible();
        if (!escapeClosed)
            static_cast<QDialog*>(window)->done(7);
    });
    // Also covers the ASSERT inside the callback, which leaves only the callback and would
    // otherwise keep the window open for good.
    QTimer::singleShot(30000, window, [window] { static_cast<QDialog*>(window)->done(7); });
    dialog->GetDialog()->DoModalDlg();
    // The message part is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(started.empty()) << "Enter started a conversion from " << started.front();
    EXPECT_TRUE(escapeClosed);
    EXPECT_TRUE(manager->GetItems().empty());
    manager->RemoveAll();
}

// Start Conversion with nothing to convert says so and leaves the dialog open.
TEST_F(NewTasksTest, StartWithoutFilesSaysNoFileWasChosen)
{
    dialog->GetFormatCombo()->SetCurSel(6);
    SetDirectory(dir.path() + "/out");
    FreeSpaceStub space(20 * kGB);
    QWidget* window = Widget(dialog->GetDialog());
    std::vector<std::wstring> texts;
    std::vector<QString> titles;
    bool stillOpen = false;
    WhenShown(window, [&] {
        {
            MessageBoxWatcher boxes;
            dialog->OnBtnStart();
            // Copied out because the watcher ends with this block, while the checks run after the
            // window has closed.
            texts = boxes.Texts();
            titles = boxes.Titles();
        }
        // Asked before done(7), which closes the window itself.
        stillOpen = window->isVisible();
        static_cast<QDialog*>(window)->done(7);
    });
    QTimer::singleShot(30000, window, [window] { static_cast<QDialog*>(window)->done(7); });
    dialog->GetDialog()->DoModalDlg();
    ASSERT_EQ(1u, texts.size());
    EXPECT_EQ(L"No file was chosen: add the files to convert first.", texts[0]);
    // A box is titled with its caption, not the program's name.
    EXPECT_EQ((std::vector<QString>{QStringLiteral("Prompt")}), titles);
    EXPECT_TRUE(stillOpen);
}

// The chooser's first filter takes every format the program reads, in either
// case, in both languages.
TEST(NewTasksChooser, DefaultFilterTakesEveryFormatTheProgramReads)
{
    // Patterns are matched with regard to case, so the upper-case names at the end pass only if
    // the filter provides for them explicitly.
    const char* const taken[] = {"a.vob", "a.mpg", "a.mpeg", "a.264", "a.h264", "a.265",
                                 "a.h265", "a.hevc", "a.m2v", "a.m4v", "a.svac", "a.jqv",
                                 "a.ts",  "a.ps",  "a.avi",  "a.flv", "a.wav",  "a.rm",
                                 "a.mp4", "a.mkv", "a.asf",  "A.VOB", "B.MPG",  "C.264"};
    // The whole-file formats have filters of their own too; the opposite
    // names stay out of them.
    const char* const wholeFile[] = {"a.mp4", "a.mov", "a.m4v", "a.3gp", "a.mkv", "a.asf", "a.wmv"};
    for (int lang : {0, 1}) {
        const QStringList filters = CNewTasksEventImp::SourceNameFilter(lang).split(";;");
        ASSERT_EQ(10, filters.size());
        // Takes the text between the first opening and the last closing bracket and splits it at
        // the spaces. For "X (*.ts *.ps)" the brackets are at 2 and 12, so 9 characters from
        // position 3 are taken, which gives "*.ts" and "*.ps".
        auto patternsOf = [](const QString& filter) {
            return filter.mid(filter.indexOf('(') + 1, filter.lastIndexOf(')') - filter.indexOf('(') - 1)
                .split(' ', Qt::SkipEmptyParts);
        };
        // The converted pattern is anchored at both ends, so the whole name has to match and not
        // just a part of it.
        auto matchesIn = [](const QStringList& patterns, const QString& name) {
            for (const QString& p : patterns)
                if (QRegularExpression(QRegularExpression::wildcardToRegularExpression(p))
                        .match(name)
                        .hasMatch())
                    return true;
            return false;
        };
        const QStringList patterns = patternsOf(filters.first());
        auto matches = [&](const QString& name) { return matchesIn(patterns, name); };
        for (const char* name : taken)
            EXPECT_TRUE(matches(QString::fromLatin1(name))) << lang << " " << name;
        EXPECT_FALSE(matches(QStringLiteral("notes.txt"))) << lang;
        EXPECT_TRUE(filters.last().endsWith(QStringLiteral("(*)"))) << lang;
        // The three filters before "all files" take the whole-file formats, and no stream format.
        QStringList whole;
        // With ten filters this runs over indexes 6, 7 and 8 and leaves out index 9, the filter
        // for all files, which would match everything and make the checks below worthless.
        for (int i = filters.size() - 4; i < filters.size() - 1; ++i)
            whole << patternsOf(filters[i]);
        for (const char* name : wholeFile)
            EXPECT_TRUE(matchesIn(whole, QString::fromLatin1(name))) << lang << " " << name;
        for (const char* name : {"a.ts", "a.ps", "a.avi", "a.flv"})
            EXPECT_FALSE(matchesIn(whole, QString::fromLatin1(name))) << lang << " " << name;
    }
}

// A file whose name is not UTF-8 cannot be listed by the chooser: the
// dialog names it (its odd bytes as \xNN) instead of hiding it.
TEST_F(NewTasksTest, ChooserNamesTheFilesItCannotList)
{
    // The bytes ff and fe cannot occur in UTF-8, while Linux accepts them in a name. The path goes
    // straight to fopen because a QString could not carry these bytes unchanged.
    const std::string bad = dir.path() + "/bad\xff\xfe.ts";
    FILE* f = std::fopen(bad.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::fclose(f);
    MakeFile("good.ts");
    // A folder with an equally odd name must not be reported: the list expected below holds the
    // file alone.
    ASSERT_EQ(0, ::mkdir((dir.path() + "/folder\xff").c_str(), 0700));
    EXPECT_EQ(QStringList{QStringLiteral("bad\\xff\\xfe.ts")},
              CNewTasksEventImp::UnlistableNames(dir.path()));

    bool answered = false;
    QTimer poll;
    // OnBtnAdd does not return while the chooser is open, so the answer has to come from a timer
    // that runs inside the chooser's own event loop. The timer keeps ticking while the chooser
    // closes, and the flag makes sure it is answered only once.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!chooser || answered)
            return;
        answered = true;
        chooser->setDirectory(QString::fromStdString(dir.path()));
        // Queued, so the chooser closes after this handler has returned and not in the middle of
        // it.
        QMetaObject::invokeMethod(chooser, "reject", Qt::QueuedConnection);
    });
    poll.start(10);
    FreeSpaceStub space(20 * kGB);
    MessageBoxWatcher boxes;
    dialog->OnBtnAdd();
    EXPECT_TRUE(answered);
    // The message comes up even though the chooser was cancelled and no file was added.
    ASSERT_EQ(1u, boxes.Texts().size());
    EXPECT_NE(std::wstring::npos, boxes.Texts()[0].find(L"not valid UTF-8"));
    EXPECT_NE(std::wstring::npos, boxes.Texts()[0].find(L"bad\\xff\\xfe.ts"));
    EXPECT_EQ(0, dialog->GetFileList()->GetItemCount());
}

TEST(NewTasksBaseName, CutsFolderAndExtension)
{
    struct Case {
        const char* path;
        const char* base;
    };
    // Only the last dot ends the name, so clip.tar.gz keeps "clip.tar". Only a forward slash
    // separates folders, so a backslash stays in the name, and a path that ends in a slash leaves
    // nothing.
    const Case cases[] = {
        {"/a/b/clip.ps", "clip"},
        {"clip.tar.gz", "clip.tar"},
        {"dir\\name", "dir\\name"},
        {"/a/back\\slash.ts", "back\\slash"},
        {"/a/b/", ""},
        {"noext", "noext"},
    };
    for (const Case& c : cases) {
        // GetBaseName cuts the text in place, so it needs a writable copy and cannot be given the
        // literal itself.
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%s", c.path);
        CNewTasksEventImp::GetBaseName(buffer);
        EXPECT_STREQ(c.base, buffer);
    }
}

TEST_F(NewTasksTest, StartConversionAddsTheTasks)
{
    auto main = std::make_shared<CMainFrameEventImp>();
    dialog = CNewTasksEventImp::CreateInstance(main);
    ConvertManager* manager = main->GetManager();
    manager->RemoveAll();
    // The dot inside second.clip.ps checks that just the last extension is replaced: the output is
    // second.clip.mp4.
    const std::string a = MakeFile("first.ts"), b = MakeFile("second.clip.ps");
    dialog->AddFiles({QString::fromStdString(a), QString::fromStdString(b)});
    dialog->GetFormatCombo()->SetCurSel(7);
    const std::string out = dir.path() + "/converted";
    SetDirectory(out);
    FreeSpaceStub space(20 * kGB);
    MessageBoxWatcher boxes;
    dialog->OnBtnStart();
    EXPECT_TRUE(boxes.Texts().empty());
    std::vector<std::shared_ptr<ConvertFile>> items = manager->GetItems();
    ASSERT_EQ(2u, items.size());
    EXPECT_STREQ(a.c_str(), items[0]->m_szSourcePath);
    EXPECT_EQ(out + "/first.mp4", std::string(items[0]->m_szOutputPath));
    EXPECT_EQ(out + "/second.clip.mp4", std::string(items[1]->m_szOutputPath));
    EXPECT_TRUE(std::filesystem::is_directory(out));
    // The rows stay until the next showing.
    EXPECT_EQ(2, dialog->GetFileList()->GetItemCount());
    // Takes the tasks out before the fixture lets go of the folder that holds their sources.
    manager->RemoveAll();
}

TEST_F(NewTasksTest, OnlyRegularFilesAreAddedAndTheOthersNamedInAMessage)
{
    const std::string regular = MakeFile("ok.ts");
    // Opening a pipe for reading blocks until someone opens it for writing, and nobody does here.
    // It carries a .ts name, so the extension alone would let it through.
    const std::string fifo = dir.path() + "/pipe.ts";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const std::string folder = dir.path() + "/folder.ts";
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const std::string missing = dir.path() + "/missing.ts";
    // Each part is short enough for a name, but 200 + 200 + 123 bytes and three slashes make 526,
    // to which the temp folder is added. None of these folders is created, so the path does not
    // exist either.
    const std::string tooLong = dir.path() + "/" + std::string(200, 'n') + "/" +
                                std::string(200, 'm') + "/" + std::string(120, 'o') + ".ts";
    const std::vector<std::string> refused = {fifo, folder, "/dev/null", missing, tooLong};
    QStringList files = {QString::fromStdString(regular)};
    for (const std::string& path : refused)
        files << QString::fromStdString(path);
    MessageBoxWatcher boxes;
    FreeSpaceStub space(20 * kGB);
    // A pipe among them must not stop the GUI thread (the space figure reads sizes).
    dialog->AddFiles(files);
    EXPECT_EQ((std::vector<std::wstring>{L"ok.ts"}), Column(1));
    // One box for all five refusals, not one for each, and the good file is listed all the same.
    ASSERT_EQ(1u, boxes.Texts().size());
    for (const std::string& path : refused)
        EXPECT_NE(std::wstring::npos, boxes.Texts()[0].find(Wide(path))) << path;
    EXPECT_EQ(std::wstring::npos, boxes.Texts()[0].find(Wide(regular)));
}

TEST_F(NewTasksTest, OutputFolderLongerThanTheProgramHoldsIsRefusedNeverCut)
{
    auto main = std::make_shared<CMainFrameEventImp>();
    dialog = CNewTasksEventImp::CreateInstance(main);
    ConvertManager* manager = main->GetManager();
    manager->RemoveAll();
    dialog->AddFiles({QString::fromStdString(MakeFile("a.ts"))});
    dialog->GetFormatCombo()->SetCurSel(6);
    // Builds a path of exactly nChars bytes below the temp folder, which must itself be shorter
    // than that. Parts of 51 bytes are added while they fit, and a last part fills the rest. With
    // a temp folder of 20 bytes and nChars 249 it grows to 224, and a slash and 24 letters
    // complete it. Short parts keep each name legal, so that only the total length can be the
    // reason for a refusal.
    auto folderOf = [&](size_t nChars) {
        std::string path = dir.path();
        while (path.size() + 51 < nChars)
            path += "/" + std::string(50, 'd');
        path += "/" + std::string(nChars - path.size() - 1, 'e');
        return path;
    };
    FreeSpaceStub space(20 * kGB);
    // 249 bytes is already too long for a folder although a whole path may have 255, since a file
    // name has to follow it.
    for (size_t nChars : {249u, 250u, 300u, 499u}) {
        SCOPED_TRACE(nChars);
        const std::string folder = folderOf(nChars);
        SetDirectory(folder);
        MessageBoxWatcher boxes;
        dialog->OnBtnStart();
        ASSERT_EQ(1u, boxes.Texts().size());
        EXPECT_EQ(L"Target folder path is too long!", boxes.Texts()[0]);
        // The refusal has to come before anything is created; a path cut to fit would show up as a
        // stray folder or as a task.
        EXPECT_FALSE(std::filesystem::exists(folder));
        EXPECT_TRUE(manager->GetItems().empty());
    }
    // One that fits is taken whole.
    const std::string folder = folderOf(230);
    SetDirectory(folder);
    MessageBoxWatcher boxes;
    dialog->OnBtnStart();
    EXPECT_TRUE(boxes.Texts().empty());
    auto items = manager->GetItems();
    ASSERT_EQ(1u, items.size());
    // 230 bytes of folder and 5 for "/a.ts" make 235, below the limit, and the comparison shows
    // that no byte was lost.
    EXPECT_EQ(folder + "/a.ts", std::string(items[0]->m_szOutputPath));
    manager->RemoveAll();
}

TEST_F(NewTasksTest, ChooserOffersAllFilesLastAndTakesEveryTypedName)
{
    const char* const names[] = {"one.ts", "two.ps", "three.mp4", "four.mkv",
                                 "five.asf", "six.avi", "seven.flv"};
    // Builds the form in which a file chooser takes several names in one line: each in double
    // quotes, with spaces between them.
    QString typed;
    for (const char* name : names) {
        MakeFile(name);
        typed += QStringLiteral("\"%1\" ").arg(QString::fromLatin1(name));
    }
    bool answered = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!chooser || answered)
            return;
        answered = true;
        const QStringList filters = chooser->nameFilters();
        EXPECT_EQ(10, filters.size());
        EXPECT_EQ(QStringLiteral("All files (*)"), filters.last());
        // The typed names have no folder, so they are looked up in the one set here; it has to be
        // set before they are typed.
        chooser->setDirectory(QString::fromStdString(dir.path()));
        chooser->selectNameFilter(filters.last());
        KavroTest::ChooseTyped(chooser, typed.trimmed(), true);
    });
    poll.start(10);
    FreeSpaceStub space(20 * kGB);
    MessageBoxWatcher boxes;
    dialog->OnBtnAdd();
    EXPECT_TRUE(answered);
    EXPECT_EQ(7, dialog->GetFileList()->GetItemCount());
    EXPECT_TRUE(boxes.Texts().empty());
}

TEST_F(NewTasksTest, AddButtonTakesTheChosenFiles)
{
    const std::string a = MakeFile("one.ts", 3 * kMB), b = MakeFile("two.ps", kMB);
    bool answered = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!chooser || answered)
            return;
        answered = true;
        // The mode that lets the user pick several files at once, all of which must exist.
        EXPECT_EQ(QFileDialog::ExistingFiles, chooser->fileMode());
        chooser->setDirectory(QString::fromStdString(dir.path()));
        KavroTest::ChooseTyped(chooser, "\"one.ts\" \"two.ps\"", true);
    });
    poll.start(10);
    FreeSpaceStub space(20 * kGB);
    dialog->OnBtnAdd();
    EXPECT_TRUE(answered);
    EXPECT_EQ((std::vector<std::wstring>{L"one.ts", L"two.ps"}), Column(1));
    // 3 MB and 1 MB make 4.00MB. Nothing here calls UpdateSpaceInfo, so the figure shows that
    // adding files refreshes it.
    EXPECT_EQ(L"4.00MB/20.00GB", StaticText(dialog->GetSpaceText()));
}

} // namespace

// Names are shown and kept whole: a backslash is a character of a Linux name,
// and a 255-byte name fills its row.
TEST_F(NewTasksTest, NamesAreListedAndConvertedWhole)
{
    // 252 letters and ".ts" make 255 bytes, the longest name that common Linux file systems
    // accept.
    const std::string longName = std::string(252, 'n') + ".ts";
    const std::string backslash = MakeFile("back\\slash.ts");
    const std::string longest = MakeFile(longName);
    dialog->AddFiles({QString::fromStdString(backslash), QString::fromStdString(longest)});
    ASSERT_EQ(2, dialog->GetFileList()->GetItemCount());
    EXPECT_EQ(L"back\\slash.ts", Cell(0, 1));
    EXPECT_EQ(Wide(longName), Cell(1, 1));
}

// Start Conversion refuses only the file whose output path would be too long,
// and says so with the reason first and the name wrapped or cut below it.
TEST_F(NewTasksTest, StartRefusesATooLongOutputForThatFileAlone)
{
    auto main = std::make_shared<CMainFrameEventImp>();
    dialog = CNewTasksEventImp::CreateInstance(main);
    ConvertManager* manager = main->GetManager();
    manager->RemoveAll();
    // With ".flv" the output name alone has 256 bytes, so this file is too long whatever the
    // output folder is, while the other two fit easily.
    const std::string longName = std::string(252, 'n') + ".ts";
    std::vector<std::string> files = {MakeFile("back\\slash.ts"), MakeFile(longName),
                                      MakeFile("short.ps")};
    QStringList list;
    for (const std::string& f : files)
        list << QString::fromStdString(f);
    dialog->AddFiles(list);
    dialog->GetFormatCombo()->SetCurSel(1);
    const std::string out = dir.path() + "/converted";
    SetDirectory(out);
    FreeSpaceStub space(20 * kGB);
    MessageBoxWatcher boxes;
    dialog->OnBtnStart();
    std::vector<std::shared_ptr<ConvertFile>> items = manager->GetItems();
    // The long file stands between the two good ones, so a start that gave up at the first refusal
    // would leave one task instead of two.
    ASSERT_EQ(2u, items.size());
    EXPECT_EQ(out + "/back\\slash.flv", std::string(items[0]->m_szOutputPath));
    EXPECT_EQ(out + "/short.flv", std::string(items[1]->m_szOutputPath));
    ASSERT_EQ(1u, boxes.Texts().size());
    const std::wstring text = boxes.Texts()[0];
    const std::wstring reason = L"File path must be shorter than 256 bytes! Choose a shorter "
                                L"output folder or rename the file. Not converted:\n";
    EXPECT_EQ(reason, text.substr(0, reason.size()));
    // The 255-byte name whole: the box wraps it.
    EXPECT_EQ(Wide(longName), text.substr(reason.size()));
    manager->RemoveAll();
}

// A source path longer than a task holds is refused for its length, with
// that reason, not as a file that is not regular.
TEST_F(NewTasksTest, TooLongSourcePathIsRefusedForItsLength)
{
    std::string deep = dir.path();
    // Creates one level at a time, since mkdir makes only the last part of a path. Each level adds
    // 201 bytes, so the loop ends below 4001, and with "/clip.ts" the path stays within the 4096
    // bytes Linux allows in one call. The file can therefore really be created, and its length is
    // the only reason to refuse it.
    for (int i = 0; deep.size() < 3800; ++i) {
        deep += "/" + std::string(200, char('a' + i % 26));
        ASSERT_TRUE(::mkdir(deep.c_str(), 0700) == 0 || errno == EEXIST) << deep;
    }
    const std::string file = deep + "/clip.ts";
    {
        // The block closes the stream, so the file is complete on disk before it is added.
        std::ofstream(file) << "x";
    }
    const std::string missing = dir.path() + "/missing.ts";
    MessageBoxWatcher boxes;
    dialog->AddFiles({QString::fromStdString(file), QString::fromStdString(missing)});
    EXPECT_EQ(0, dialog->GetFileList()->GetItemCount());
    ASSERT_EQ(1u, boxes.Texts().size());
    const std::wstring text = boxes.Texts()[0];
    // The two reasons share one box, with a blank line between them. The missing file comes first
    // although it was passed second, so the parts are ordered by reason and not by the order of
    // the files.
    const std::wstring notRegular =
        L"Only existing regular files can be added. Not added:\n" + Wide(missing) + L"\n\n";
    EXPECT_EQ(notRegular, text.substr(0, notRegular.size()));
    const std::wstring tooLong = L"Paths longer than 500 bytes cannot be converted: move the "
                                 L"files to a shorter path. Not added:\n";
    EXPECT_EQ(tooLong, text.substr(notRegular.size(), tooLong.size()));
    // The name is cut to its start and end: the box stays readable.
    const std::wstring shown = text.substr(notRegular.size() + tooLong.size());
    // 200 characters from the start of the path are kept, and the other 201 hold the cut and the
    // end, so the file name at the very end can still be read.
    EXPECT_EQ(401u, shown.size()) << QString::fromStdWString(shown).toStdString();
    EXPECT_EQ(Wide(file.substr(0, 200)), shown.substr(0, 200));
    EXPECT_EQ(L"clip.ts", shown.substr(shown.size() - 7));
}
