// The main window with a long task list: each progress update, opening Setup
// and Start Conversion in New Task are answered as fast at 10,000 rows as
// with a short list, and a list longer than the convertor's handle table
// still converts.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ConvertTestSupport.h"
#include "DialogTestSupport.h"
#include "app/ConfigEventImp.h"
#include "app/ToolBarEventImp.h"
#include "convertor/StreamConvManager.h"

using namespace ConvertTest;

class TaskListScale : public MainFrameFixture {
protected:
    void SetUp() override
    {
        MainFrameFixture::SetUp();
        // Nothing converts: the tasks only fill the list.
        if (m_pManager)
            m_pManager->SetMaxTask(0);
    }

    // Adds tasks (sources that need not exist) until the list has nRows.
    void FillTo(int nRows)
    {
        NewTaskEntry entry;
        for (int i = m_pFrame->GetTaskList()->GetItemCount(); i < nRows; ++i) {
            std::memset(&entry, 0, sizeof entry);
            const std::string name = "src" + std::to_string(i) + ".ts";
            std::strncpy(entry.name, name.c_str(), sizeof entry.name - 1);
            std::strncpy(entry.path, m_dir.file(name).c_str(), sizeof entry.path - 1);
            m_pFrame->AddTask(&entry, m_dir.path().c_str(), "mp4");
        }
        ASSERT_EQ(nRows, m_pFrame->GetTaskList()->GetItemCount());
        QCoreApplication::processEvents();
    }

    // Mean microseconds of one progress update, half to the first row's task
    // and half to the last row's.
    double ProgressUpdateMicros()
    {
        auto items = m_pManager->GetItems();
        const std::shared_ptr<ConvertFile> ends[] = {items.front(), items.back()};
        const int kUpdates = 2000;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < kUpdates; ++i)
            m_pFrame->SetPos(ends[i % 2], i % 100);
        return clock.nsecsElapsed() / 1000.0 / kUpdates;
    }

    // Milliseconds from the click until the modal dialog is up and its event
    // loop answers, then it is closed.
    template <typename Open>
    qint64 MillisUntilAnswered(QWidget* pDialog, Open open)
    {
        QElapsedTimer clock;
        qint64 nAnswered = -1;
        KavroTest::WhenShown(pDialog, [&] {
            QTimer::singleShot(0, pDialog, [&, pDialog] {
                nAnswered = clock.elapsed();
                static_cast<QDialog*>(pDialog)->done(7);
            });
        });
        QTimer::singleShot(60000, pDialog, [pDialog] { static_cast<QDialog*>(pDialog)->done(7); });
        clock.start();
        open();
        return nAnswered;
    }
};

TEST_F(TaskListScale, TenThousandRowsAnswerAsFastAsAHundred)
{
    ASSERT_NO_FATAL_FAILURE(FillTo(100));
    ProgressUpdateMicros(); // the first paints set up what later ones reuse
    const double dShort = ProgressUpdateMicros();
    ASSERT_NO_FATAL_FAILURE(FillTo(10000));
    ProgressUpdateMicros();
    const double dLong = ProgressUpdateMicros();
    std::printf("one progress update: %.2f us at 100 rows, %.2f us at 10000 rows\n", dShort, dLong);
    // A walk of the list costs a hundred times more at 10,000 rows.
    EXPECT_LT(dLong, 4 * dShort + 20) << dShort << " us at 100 rows";
    // The row reached is the task's own, also after rows before it went.
    auto items = m_pManager->GetItems();
    EXPECT_EQ(9999, m_pFrame->FindTaskRow(items.back().get()));
    int nFirst = 0;
    m_pFrame->GetTaskList()->SetItemSelected(&nFirst, 1, true);
    m_pFrame->OnDelete();
    EXPECT_EQ(-1, m_pFrame->FindTaskRow(items.front().get()));
    EXPECT_EQ(9998, m_pFrame->FindTaskRow(items.back().get()));
    EXPECT_EQ(0, m_pFrame->FindTaskRow(items[1].get()));
    m_pFrame->SetPos(items.back(), 42);
    EXPECT_EQ(42, items.back()->m_nShownPercent);

    // Setup and New Task with the long list.
    auto pConfig = m_pFrame->GetConfigDlg();
    ASSERT_TRUE(pConfig && pConfig->GetDialog());
    const qint64 nSetup = MillisUntilAnswered(KavroTest::Widget(pConfig->GetDialog()),
                                              [&] { m_pFrame->GetToolBar()->OnConfig(); });
    ASSERT_GE(nSetup, 0) << "Setup never came up";

    // New Task with one file, Start Conversion: the dialog closes and the
    // task is added.
    const std::string src = m_dir.file("one.ts");
    {
        std::ofstream(src) << "x";
    }
    auto pNew = m_pFrame->GetNewTasksDlg();
    ASSERT_TRUE(pNew && pNew->GetDialog());
    QWidget* pWindow = KavroTest::Widget(pNew->GetDialog());
    QElapsedTimer clock;
    qint64 nStart = -1;
    KavroTest::MessageBoxWatcher boxes;
    KavroTest::WhenShown(pWindow, [&] {
        pNew->AddFiles({QString::fromStdString(src)});
        pNew->GetFormatCombo()->SetCurSel(7);
        pNew->GetDirectoryEdit()->SetWindowTextW(
            QString::fromStdString(m_dir.file("out")).toStdWString().c_str());
        clock.start();
        pNew->OnBtnStart();
        // Answered when control is back in the event loop.
        QTimer::singleShot(0, [&] { nStart = clock.elapsed(); });
    });
    QTimer::singleShot(60000, pWindow, [pWindow] { static_cast<QDialog*>(pWindow)->done(7); });
    m_pFrame->OnNewTask();
    ASSERT_TRUE(KavroTest::runEventsUntil([&] { return nStart >= 0; }, 60000));
    EXPECT_TRUE(boxes.Texts().empty());
    EXPECT_FALSE(pWindow->isVisible());
    EXPECT_EQ(10000, m_pFrame->GetTaskList()->GetItemCount());
    std::printf("at 9999 rows: Setup up in %lld ms, Start Conversion answered in %lld ms\n",
                static_cast<long long>(nSetup), static_cast<long long>(nStart));
    EXPECT_LT(nSetup, 1000);
    EXPECT_LT(nStart, 1000);
}

// The convertor has a table of a few thousand conversion handles: a task
// holds one only while it converts or is paused mid-way, so a list longer
// than the table still converts the tasks added last. The tasks before them
// were paused before they started, as a user leaves a long list.
TEST_F(TaskListScale, ListLongerThanTheConvertersTableConvertsItsLastTasks)
{
    const std::string src = SourceTs();
    ASSERT_FALSE(src.empty());
    const int nWaiting = Kavro::StreamConvertor::CStreamConvManager::kMaxHandles + 100;
    ASSERT_NO_FATAL_FAILURE(FillTo(nWaiting));
    std::vector<int> rows(static_cast<size_t>(nWaiting), 0);
    for (int i = 0; i < nWaiting; ++i)
        rows[size_t(i)] = i;
    m_pFrame->GetTaskList()->SetItemSelected(rows.data(), nWaiting, true);
    m_pFrame->OnPause();
    m_pFrame->GetTaskList()->SetItemSelected(rows.data(), nWaiting, false);
    for (const auto& pItem : m_pManager->GetItems()) {
        ASSERT_EQ(ConvertFile::kPaused, pItem->GetState());
        ASSERT_FALSE(pItem->HoldsComponents());
    }

    const std::string out = m_dir.file("out");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(out)));
    m_pManager->SetMaxTask(2);
    std::vector<std::shared_ptr<ConvertFile>> items;
    for (const char* szFormat : {"ts", "mp4"}) {
        items.push_back(Add(src, out, szFormat));
        ASSERT_TRUE(items.back()) << szFormat;
    }
    ASSERT_TRUE(WaitEnded(items));
    for (const auto& pItem : items) {
        SCOPED_TRACE(pItem->m_szOutputPath);
        EXPECT_EQ(ConvertFile::kFinished, pItem->GetState()) << pItem->m_strShownReason;
        EXPECT_EQ(ProbeVideoFrames(src), ProbeVideoFrames(pItem->m_szOutputPath));
        EXPECT_FALSE(pItem->HoldsComponents());
    }
}
