// The wait dialog: its animation placed in a 100 x 100 window, built once, and
// its modal run ended by a message posted from another thread.
#include "ui/ZBProgressDlgEventImp.h"

#include <atomic>
#include <memory>
#include <thread>

#include <QMovie>
#include <QTimer>

#include <gtest/gtest.h>

#include "SkinFixture.h"
#include "UiTestApp.h"
#include "ui/ZBUI.h"

namespace {

class WaitSink : public CProgressDlgEventImp {
public:
    using CProgressDlgEventImp::CProgressDlgEventImp;
    // Counts the cancel calls, so the test can tell an end by message from the guard timer hiding
    // the window.
    void Dlg_OnCancel() override { ++cancels; }
    std::atomic<int> cancels{0};
};

class ZBProgressDlgEventImpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KavroTest::uiTestApp();
        const std::wstring folder = QStringLiteral(KAVRO_SKIN_DIR).toStdWString();
        SetSkinDirectory(folder.c_str());
    }
};

TEST_F(ZBProgressDlgEventImpTest, PictureIsCentredAndBuiltOnce)
{
    // Declared before the dialog, so it is destroyed after it; the dialog is created with a
    // pointer to this sink.
    WaitSink sink(L"wait.gif", 40, 20);
    std::unique_ptr<CZBDialog> dlg(CreateZBDialog(&sink, nullptr, 0));
    sink.SetDialog(dlg.get());
    // A non-zero argument comes back as 1 and builds nothing yet; only the call with 0 creates the
    // picture.
    EXPECT_EQ(sink.OnInitDialog(1), 1);
    EXPECT_EQ(sink.GetPicture(), nullptr);

    EXPECT_EQ(sink.OnInitDialog(0), 0);
    QLabel* picture = sink.GetPicture();
    QMovie* movie = sink.GetMovie();
    ASSERT_NE(picture, nullptr);
    ASSERT_NE(movie, nullptr);
    // Centred in 100 x 100: (100 - 40) / 2 = 30 and (100 - 20) / 2 = 40.
    EXPECT_EQ(picture->geometry(), QRect(30, 40, 40, 20));
    EXPECT_EQ(picture->parentWidget(), sink.GetUIWnd());
    EXPECT_EQ(sink.GetUIWnd()->size(), QSize(100, 100));
    EXPECT_TRUE(movie->isValid()) << "the generated animation loads";
    EXPECT_EQ(movie->frameCount(), 12);

    // Repeating the call must keep the same label and movie, not add a second pair.
    EXPECT_EQ(sink.OnInitDialog(0), 0);
    EXPECT_EQ(sink.GetPicture(), picture);
    EXPECT_EQ(sink.GetMovie(), movie);
}

TEST_F(ZBProgressDlgEventImpTest, MessagePostedFromAnotherThreadEndsTheModalRun)
{
    WaitSink sink(L"wait.gif", 40, 40);
    std::unique_ptr<CZBDialog> dlg(CreateZBDialog(&sink, nullptr, 0));
    sink.SetDialog(dlg.get());
    QWidget* window = sink.GetUIWnd();
    // Only a guard against a hang: it hides the window without the Cancel path.
    QTimer::singleShot(30000, window, [window] { window->hide(); });
    std::thread poster;
    // A zero timer fires only once an event loop runs, so the thread starts and posts after
    // DoModalDlg has entered its loop.
    QTimer::singleShot(0, window, [&poster, window] {
        poster = std::thread([window] { PostZBMessage(window, IDCANCEL, nullptr); });
    });
    // 2 is the Win32 value of IDCANCEL, the id that was posted.
    EXPECT_EQ(dlg->DoModalDlg(), 2);
    // A std::thread that is still joinable when destroyed ends the process, so it is joined before
    // leaving.
    poster.join();
    EXPECT_EQ(sink.cancels.load(), 1) << "ended by the posted message";
}

TEST_F(ZBProgressDlgEventImpTest, MissingAnimationGivesAnEmptyPicture)
{
    WaitSink sink(L"no-such.gif", 10, 10);
    std::unique_ptr<CZBDialog> dlg(CreateZBDialog(&sink, nullptr, 0));
    sink.SetDialog(dlg.get());
    EXPECT_EQ(sink.OnInitDialog(0), 0);
    // A missing file still leaves a movie object and an answer of 0, so the failure shows only
    // through isValid, not through a null pointer.
    ASSERT_NE(sink.GetMovie(), nullptr);
    EXPECT_FALSE(sink.GetMovie()->isValid());
}

} // namespace
