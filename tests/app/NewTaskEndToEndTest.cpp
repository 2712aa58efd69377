// From the main window's New Task command to a finished output: a TS chosen
// with the Add button, MP4 chosen, Start Conversion, the task runs to its end,
// and the Directory command points at the output, which ffprobe reads.
#include <filesystem>
#include <string>

#include <QFileDialog>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include "common/FileChooser.h"
#include "ConvertTestSupport.h"
#include "DialogTestSupport.h"
#include "app/NewTasksEventImp.h"

namespace {

using namespace ConvertTest;
using namespace KavroTest;

void Click(CZBButton* pButton)
{
    QWidget* w = Widget(pButton);
    ASSERT_NE(nullptr, w);
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
}

TEST_F(MainFrameFixture, NewTaskToFinishedOutput)
{
    const std::string source = SourceTs();
    ASSERT_FALSE(source.empty());
    const std::string out = m_dir.path() + "/out";
    std::shared_ptr<CNewTasksEventImp> dialog = m_pFrame->GetNewTasksDlg();
    ASSERT_TRUE(dialog);
    QWidget* window = Widget(dialog->GetDialog());

    // The Add button's chooser takes the source.
    bool chose = false;
    QTimer chooserPoll;
    QObject::connect(&chooserPoll, &QTimer::timeout, [&] {
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!chooser || chose)
            return;
        chose = true;
        KavroTest::ChooseTyped(chooser, QString::fromStdString(source), true);
    });
    chooserPoll.start(10);

    bool started = false;
    WhenShown(window, [&] {
        Click(dialog->GetAddButton());
        EXPECT_EQ(1, dialog->GetFileList()->GetItemCount());
        dialog->GetFormatCombo()->SetCurSel(7);
        dialog->GetDirectoryEdit()->SetWindowTextW(
            QString::fromStdString(out).toStdWString().c_str());
        Click(dialog->GetStartButton());
        started = true;
    });
    QTimer::singleShot(60000, window, [window] { static_cast<QDialog*>(window)->done(7); });
    m_pFrame->OnNewTask();
    ASSERT_TRUE(chose);
    ASSERT_TRUE(started);
    EXPECT_FALSE(window->isVisible());

    auto items = m_pManager->GetItems();
    ASSERT_EQ(1u, items.size());
    ASSERT_TRUE(WaitEnded(items));
    EXPECT_EQ(ConvertFile::kFinished, items[0]->m_nShownState);
    const std::string output = items[0]->m_szOutputPath;
    EXPECT_EQ(out + "/app_src.mp4", output);
    ASSERT_TRUE(std::filesystem::exists(output));

    // The Directory command shows the selected task's output.
    auto* table = qobject_cast<QTableView*>(Widget(m_pFrame->GetTaskList()));
    ASSERT_NE(nullptr, table);
    table->selectRow(0);
    EXPECT_EQ(output, m_pFrame->GetDirectoryTarget());

    EXPECT_GT(ProbeVideoFrames(output), 0);
    EXPECT_TRUE(KavroTest::ffprobeLines(output, {"-show_entries", "format=format_name"}).size() ==
                1);
}

} // namespace
