// The plain functions: start-up, style sheet, the library's custom message
// sent and posted, the screen rectangle, factories and destroy functions.
#include "ui/ZBUI.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include "UiTestApp.h"
#include "common/TempDir.h"
#include "common/TestProcess.h"
#include "ui/ZBLibraryState.h"
#include "ui/qt/ZBQTView.h"

namespace {

// Checks the free functions of the library against real widgets and the running application. The
// message tests use a sink that counts calls and keeps the last arguments, which shows whether a
// message was handled at once, queued or dropped. Other tests change state shared by the whole
// process, such as the style sheet, the current directory and the skin folder. The screen test
// needs a different screen and therefore runs itself again in a child process.
class WaitSink : public IZBViewEvent {
    ZB_DECLARE_MESSAGE_MAP()
public:
    LRESULT OnClose(WPARAM param, LPARAM id)
    {
        ++closes;
        lastParam = param;
        lastId = id;
        return 0;
    }
    int closes = 0;
    WPARAM lastParam = 0;
    LPARAM lastId = 0;
};

ZB_BEGIN_MESSAGE_MAP(WaitSink)
ZB_ON_UIMESSAGE(2, &WaitSink::OnClose)
ZB_END_MESSAGE_MAP()

// A plain object that counts the custom events that reach it.
class CountingObject : public QObject {
public:
    int seen = 0;

protected:
    // Qt passes events of the user types to this method, so counting here needs no knowledge of
    // the library's own event class.
    void customEvent(QEvent*) override { ++seen; }
};

class ZBUITest : public ::testing::Test {
protected:
    void SetUp() override { KavroTest::uiTestApp(); }
};

} // namespace

TEST_F(ZBUITest, SendRunsTheHandlerBeforeReturning)
{
    WaitSink sink;
    CZBQTView view(&sink);
    SendZBMessage(&view, 2, nullptr);
    EXPECT_EQ(sink.closes, 1);
    EXPECT_EQ(sink.lastParam, 0u);
    // The message id arrives as the second argument and the payload as the first, where a null
    // payload reads as 0.
    EXPECT_EQ(sink.lastId, 2);

    int payload = 0;
    SendZBMessage(&view, 2, &payload);
    // The pointer itself is handed over, not a copy of what it points to, so the receiver sees the
    // caller's object.
    EXPECT_EQ(sink.lastParam, reinterpret_cast<WPARAM>(&payload));
    SendZBMessage(&view, 3, nullptr); // no entry for id 3
    SendZBMessage(nullptr, 2, nullptr);
    EXPECT_EQ(sink.closes, 2);
}

TEST_F(ZBUITest, PostFromAnotherThreadArrivesOnTheNextLoopPass)
{
    WaitSink sink;
    CZBQTView view(&sink);
    std::thread worker([&view] { PostZBMessage(&view, 2, nullptr); });
    // Joining makes sure the message is queued before the count is checked, and that the thread is
    // done with the view before it is destroyed.
    worker.join();
    EXPECT_EQ(sink.closes, 0) << "posting only queues";

    QElapsedTimer timer;
    timer.start();
    // The time limit turns a lost message into a failed check instead of a test that hangs.
    while (sink.closes == 0 && timer.elapsed() < 10000)
        QCoreApplication::processEvents();
    EXPECT_EQ(sink.closes, 1);
    EXPECT_EQ(sink.lastId, 2);
}

TEST_F(ZBUITest, PostToANonWidgetOrNullQueuesNothing)
{
    CountingObject plain;
    PostZBMessage(&plain, 2, nullptr);
    PostZBMessage(nullptr, 2, nullptr);
    // The queue is emptied before the count is read, so 0 means that nothing was posted and not
    // that it is still waiting.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(plain.seen, 0);

    SendZBMessage(&plain, 2, nullptr); // sending does not ask for a widget
    EXPECT_EQ(plain.seen, 1);
}

TEST_F(ZBUITest, StyleSheetFromFileAndMissingFileKeepsIt)
{
    KavroTest::TempDir dir("zbui");
    std::string css = dir.file("Style.css");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is loaded. The two bytes in the comment are one UTF-8 character and would change if the
    // file were read in another encoding.
    std::ofstream(css) << "QPushButton { color: #123456; } /* \xC3\xA9 */\n";

    ZBSetApplication(KavroTest::uiTestApp());
    // A known sheet is set first, so that a failed load which cleared it would be noticed.
    qApp->setStyleSheet(QStringLiteral("QWidget {}"));
    ZBLoadStyleSheet(std::wstring(L"/no/such/folder/Style.css"));
    EXPECT_EQ(qApp->styleSheet(), QStringLiteral("QWidget {}"));

    ZBLoadStyleSheet(QString::fromStdString(css).toStdWString());
    EXPECT_EQ(qApp->styleSheet(),
              QString::fromUtf8("QPushButton { color: #123456; } /* \xC3\xA9 */\n"));
    // The application outlives this test, so the sheet is removed again for the tests that follow.
    qApp->setStyleSheet(QString());
}

TEST_F(ZBUITest, ApplicationFolderBecomesTheCurrentDirectory)
{
    ZBInitialize();
    ZBSetApplication(KavroTest::uiTestApp());
    std::wstring dir = ZBGetAppDirPath();
    EXPECT_EQ(QString::fromStdWString(dir), QCoreApplication::applicationDirPath());
    // The current directory changes for the whole process, so relative paths used after this point
    // start from the application folder.
    EXPECT_EQ(QDir::currentPath(), QCoreApplication::applicationDirPath());
    ZBSetSkinDirectory((dir + L"/Skin/").c_str());
    EXPECT_EQ(ZBLibraryState::SkinDirectory(), QCoreApplication::applicationDirPath() + "/Skin/");
}

TEST_F(ZBUITest, ScreenRectOfAFullHdOffscreenScreen)
{
    // The marker in the environment separates the two runs. Without it the child would take the
    // lower path as well and start another child.
    if (getenv("KAVRO_UI_SCREEN_CHILD")) {
        // Runs in a process of its own, started below with a 1920 x 1080 screen.
        RECT r{1, 1, 1, 1};
        // The fixture has already made the application, but the library does not use it until
        // ZBSetApplication is called. The ones in the rectangle show that zeros are really
        // written.
        ZBGetScreenRect(&r);
        EXPECT_EQ(r.left, 0);
        EXPECT_EQ(r.right, 0) << "no application object yet";
        EXPECT_EQ(r.bottom, 0);
        ZBSetApplication(KavroTest::uiTestApp());
        ZBGetScreenRect(&r);
        EXPECT_EQ(r.left, 0);
        EXPECT_EQ(r.top, 0);
        // The rectangle is inclusive, so a width of 1920 ends at 1919 and a height of 1080 at
        // 1079.
        EXPECT_EQ(r.right, 1919);
        EXPECT_EQ(r.bottom, 1079);
        ZBGetScreenRect(nullptr);
        return;
    }
    KavroTest::TempDir dir("zbscreen");
    std::string config = dir.file("screens.json");
    std::ofstream(config)
        << R"({"screens": [{"name": "FullHd", "x": 0, "y": 0, "width": 1920, "height": 1080,)"
        << R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
    char self[4096];
    // readlink does not terminate the text, so one byte is held back for the zero set below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    // The platform reads its screens when the application is created, which has already happened
    // here, so a new process is needed. The filter repeats this test's name and must change with
    // it.
    KavroTest::ProcessResult child = KavroTest::runProcess(
        {self, "--gtest_filter=ZBUITest.ScreenRectOfAFullHdOffscreenScreen"},
        {"KAVRO_UI_SCREEN_CHILD=1", "QT_QPA_PLATFORM=offscreen:configfile=" + config}, true);
    EXPECT_EQ(child.exitCode, 0) << child.out;
    // A filter that matches nothing can also end with exit code 0, so the output must confirm that
    // one test passed.
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

TEST_F(ZBUITest, FactoriesAndDestroyFunctions)
{
    CZBHorizontalScene* scene = CreateZBHorizontalScene();
    ASSERT_NE(scene, nullptr);
    // A QPointer turns null when its object is deleted, so it can be checked after the destroy
    // call without touching freed memory.
    QPointer<QWidget> sceneWidget(dynamic_cast<QWidget*>(scene));
    ASSERT_FALSE(sceneWidget.isNull());
    DestroyZBHorizontalScene(scene);
    EXPECT_TRUE(sceneWidget.isNull());

    // Deleting the facade part deletes the whole widget.
    for (CZBDialog* dlg :
         {CreateZBDialog(nullptr, nullptr, 0), CreateZBMainWindow(nullptr, nullptr)}) {
        ASSERT_NE(dlg, nullptr);
        QPointer<QWidget> widget(dynamic_cast<QWidget*>(dlg));
        ASSERT_FALSE(widget.isNull());
        DestroyZBDialog(dlg);
        EXPECT_TRUE(widget.isNull());
    }
    CZBButton* button = CreateZBButton(nullptr);
    ASSERT_NE(button, nullptr);
    QPointer<QWidget> buttonWidget(dynamic_cast<QWidget*>(button));
    DestroyZBButton(button);
    EXPECT_TRUE(buttonWidget.isNull());

    // Null is accepted by these destroy functions; the test passes if none of them crashes.
    DestroyZBDialog(nullptr);
    DestroyZBMainWindow(nullptr);
    DestroyZBButton(nullptr);
    DestroyZBStatic(nullptr);
    DestroyZBView(nullptr);
    DestroyZBVideoWindow(nullptr);

    QWidget parent;
    CZBView* view = CreateZBView(nullptr);
    ASSERT_NE(view, nullptr);
    view->Create(nullptr, L"", WS_VISIBLE, RECT{0, 0, 9, 9}, &parent, 1);
    QPointer<QWidget> alive(dynamic_cast<QWidget*>(view));
    // Unlike the dialog and button functions above, this one leaves the widget alive. The parent
    // on the stack deletes it at the end of the test.
    DestroyZBView(view);
    EXPECT_FALSE(alive.isNull()) << "the view stays with its parent";
    EXPECT_EQ(alive->parentWidget(), &parent);
}

TEST_F(ZBUITest, Utf8ToLocal8BitTakesTheBufferCapacity)
{
    char out[8];
    // Eight bytes hold seven digits and the terminating zero.
    ZBUtf8ToLocal8Bit("0123456789", out, sizeof out);
    EXPECT_STREQ(out, "0123456");
}
