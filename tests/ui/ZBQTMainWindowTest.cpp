// The skinned main window under the offscreen platform: its own maximising,
// centring, keys, closing with Cancel and what it does not do (modal runs).
#include "ui/qt/ZBQTMainWindow.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "SkinFixture.h"
#include "UiTestApp.h"
#include "ui/ZBCustomEvent.h"
#include "ui/ZBUI.h"

namespace {

using namespace KavroTest;

// Keeps the callbacks in the order they came, as short strings. Keys go to lists of their own, so
// log holds just the steps of the window's life and a test can look at its last entry. The window
// calls back into this object until it is deleted, so a sink must outlive its window.
class MainSink : public IZBDialogEvent {
public:
    int OnInitDialog(int n) override
    {
        log.push_back("init " + std::to_string(n));
        return 1;
    }
    void Dlg_OnOK() override { log.push_back("ok"); }
    // Records whether the sink still names a window at the moment of the call. That is how a test
    // can tell unbinding before Dlg_OnCancel from unbinding after it.
    void Dlg_OnCancel() override { log.push_back(GetUIWnd() ? "cancel bound" : "cancel unbound"); }
    int Dlg_Close() override
    {
        log.push_back("close");
        return veto;
    }
    void Dlg_Destroy() override { log.push_back("destroy"); }
    void OnDlgKeyDown(unsigned int m, unsigned int k) override { down.push_back({m, k}); }
    void OnDlgKeyUp(unsigned int m, unsigned int k) override { up.push_back({m, k}); }

    // The answer of Dlg_Close: nonzero refuses the close and the window stays visible, 0 lets it
    // go.
    int veto = 0;
    std::vector<std::string> log;
    std::vector<std::pair<unsigned int, unsigned int>> down, up;
};

bool Has(const std::vector<std::string>& log, const std::string& entry)
{
    return std::find(log.begin(), log.end(), entry) != log.end();
}

class ZBQTMainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        uiTestApp();
        skin = std::make_unique<SkinFolder>();
        skin->DialogFrame("FrameMain.png");
    }
    std::unique_ptr<SkinFolder> skin;
};

// Builds a skinned window on the screen, without a parent, and hands ownership to the caller.
// Declare the sink before the result, so that it is destroyed after the window and can still take
// Dlg_Destroy.
std::unique_ptr<CZBQTMainWindow> MakeMain(IZBDialogEvent* sink, const wchar_t* windowSize)
{
    CZBDialog* facade = CreateZBMainWindow(sink, nullptr);
    // EXPECT, because an ASSERT macro returns without a value and does not compile in a function
    // that returns one.
    EXPECT_NE(facade, nullptr);
    std::unique_ptr<CZBQTMainWindow> wnd(static_cast<CZBQTMainWindow*>(facade));
    DialogStyle s = DialogSkin(windowSize);
    s.strFrameImage = L"FrameMain.png";
    // The strip starts at 0,0 and reaches down to 60, so the presses at (50, 10) below land on the
    // caption.
    s.strTitleRect = L"0,0,1000,60";
    wnd->SetSkin(&s);
    return wnd;
}

TEST_F(ZBQTMainWindowTest, CentresMaximisesToTheWorkAreaAndBack)
{
    MainSink sink;
    auto wnd = MakeMain(&sink, L"600,400");
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(wnd->size(), QSize(600, 400));
    // The size comes from the skin and the place from the work area: with an area 800 wide
    // starting at 0, x is (800 - 600) / 2 = 100.
    EXPECT_EQ(wnd->pos(), QPoint(area.left() + (area.width() - 600) / 2,
                                 area.top() + (area.height() - 400) / 2));
    wnd->ShowWindow(1);
    // Taken after showing, so a restore is compared with the geometry the window really had on
    // screen.
    const QRect normal = wnd->geometry();

    wnd->MacShowMaximize(true);
    EXPECT_EQ(wnd->geometry(), area);
    // The zoomed state is the window's own. Code that needs it must ask IsDlgZoomed, as
    // isMaximized answers false even now.
    EXPECT_EQ(wnd->IsDlgZoomed(), 1);
    EXPECT_FALSE(wnd->isMaximized()) << "Qt's own state stays normal";

    // No drag while it fills the work area.
    QTest::mousePress(wnd.get(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 10));
    QTest::mouseMove(wnd.get(), QPoint(90, 40));
    QTest::mouseRelease(wnd.get(), Qt::LeftButton, Qt::NoModifier, QPoint(90, 40));
    EXPECT_EQ(wnd->geometry(), area);

    // A second call restores, as MacShowMaximize(false) would.
    wnd->MacShowMaximize(true);
    EXPECT_EQ(wnd->geometry(), normal);
    EXPECT_EQ(wnd->IsDlgZoomed(), 0);
    // Maximised once more, to check that an explicit false leads back to the same geometry as the
    // repeated true.
    wnd->MacShowMaximize(true);
    wnd->MacShowMaximize(false);
    EXPECT_EQ(wnd->geometry(), normal);

    // Restored, the caption strip drags again.
    QTest::mousePress(wnd.get(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 10));
    // Points are local to the window. The move lies 20,20 from the press, so the window shifts by
    // that much. At the release the window has already moved, so local (70, 30) is another point
    // on the screen, and the expected position shows that the release adds no second shift.
    QTest::mouseMove(wnd.get(), QPoint(70, 30));
    QTest::mouseRelease(wnd.get(), Qt::LeftButton, Qt::NoModifier, QPoint(70, 30));
    EXPECT_EQ(wnd->pos(), normal.topLeft() + QPoint(20, 20));
}

TEST_F(ZBQTMainWindowTest, KeysKeepQtCodesExceptTheMappedOnes)
{
    MainSink sink;
    auto wnd = MakeMain(&sink, L"");
    // One key and the code the sink should get for it. F4, F1, Escape and Right arrive as Windows
    // virtual key codes. Return keeps its Qt value, which is not the Windows 13, so a sink must
    // compare it with Qt::Key_Return. Key_A is 0x41 in both sets.
    struct Case {
        Qt::Key key;
        unsigned int code;
    } cases[] = {{Qt::Key_F4, 115},
                 {Qt::Key_F1, 112},
                 {Qt::Key_Escape, 27},
                 {Qt::Key_Right, 39},
                 {Qt::Key_Return, static_cast<unsigned int>(Qt::Key_Return)},
                 {Qt::Key_A, static_cast<unsigned int>(Qt::Key_A)}};
    for (const Case& c : cases) {
        // Emptied for each key, so the size checks below count one press and one release.
        sink.down.clear();
        sink.up.clear();
        QKeyEvent press(QEvent::KeyPress, c.key, Qt::ControlModifier);
        QKeyEvent release(QEvent::KeyRelease, c.key, Qt::ControlModifier);
        QCoreApplication::sendEvent(wnd.get(), &press);
        QCoreApplication::sendEvent(wnd.get(), &release);
        // ASSERT, since the lines below index element 0 and an empty list must stop the test
        // first.
        ASSERT_EQ(sink.down.size(), 1u);
        ASSERT_EQ(sink.up.size(), 1u);
        EXPECT_EQ(sink.down[0], std::make_pair(0x11u, c.code)) << c.key;
        EXPECT_EQ(sink.up[0], std::make_pair(0x11u, c.code)) << c.key;
    }
}

TEST_F(ZBQTMainWindowTest, CancelUnbindsAtOnceAndAVetoedCloseBindsAgain)
{
    MainSink sink;
    auto wnd = MakeMain(&sink, L"");
    wnd->ShowWindow(1);
    // A modal run is refused with -1 at once, and the log stays empty.
    EXPECT_EQ(wnd->DoModalDlg(), -1);
    EXPECT_TRUE(sink.log.empty()) << "no modal run, no OnInitDialog";

    sink.veto = 1;
    wnd->MFCCancel();
    // A vetoed close binds the sink again, so a null here also shows that the close has not run
    // inside MFCCancel: it is still waiting for the event loop.
    EXPECT_EQ(sink.GetUIWnd(), nullptr);
    EXPECT_TRUE(Has(sink.log, "cancel unbound"));
    // Runs the event loop until the delayed close has asked the sink, which refuses because veto
    // is 1.
    EXPECT_TRUE(waitFor([&] { return Has(sink.log, "close"); }));
    EXPECT_TRUE(wnd->isVisible());
    EXPECT_EQ(sink.GetUIWnd(), wnd.get()) << "the window stays, so the sink names it again";

    // OK only tells the sink; a command with id 1 does the same.
    wnd->MFCOK();
    // The last argument carries the command id.
    CZBCustomEvent ok(WM_COMMAND, 0, 0, IDOK);
    QCoreApplication::sendEvent(wnd.get(), &ok);
    // One entry from MFCOK and one from the command. Neither closes the window.
    EXPECT_EQ(std::count(sink.log.begin(), sink.log.end(), "ok"), 2);
    EXPECT_TRUE(wnd->isVisible());

    sink.veto = 0;
    wnd->SendDlgMessage(WM_CLOSE, 0, 0);
    EXPECT_TRUE(waitFor([&] { return !wnd->isVisible(); }));
    // The close has hidden the window but not deleted it, so the pointer still owns it.
    // Dlg_Destroy must be the last thing the sink hears.
    wnd.reset();
    EXPECT_EQ(sink.log.back(), "destroy");
    EXPECT_EQ(sink.GetUIWnd(), nullptr) << "no window is named after it is gone";
}

// Cancel by every path leaves the window alone once the sink destroyed it.
TEST_F(ZBQTMainWindowTest, SinkMayDestroyItsWindowFromCancel)
{
    // Deletes the window from inside its own callback. Window code that calls Dlg_OnCancel must
    // therefore not touch a member after it returns, on whichever path the cancel came.
    class SelfDestroyingSink : public IZBDialogEvent {
    public:
        int OnInitDialog(int) override { return 1; }
        void Dlg_OnCancel() override
        {
            log.push_back("cancel");
            DestroyZBMainWindow(window);
        }
        void Dlg_Destroy() override { log.push_back("destroy"); }
        // Filled in after creation, because the factory needs the sink before there is a window to
        // name.
        CZBDialog* window = nullptr;
        std::vector<std::string> log;
    };
    // One way to cancel and its name for the failure message. The direct call, the close message
    // and the command with id IDCANCEL must all end alike.
    struct Case {
        const char* how;
        std::function<void(CZBQTMainWindow*)> end;
    } cases[] = {
        {"MFCCancel", [](CZBQTMainWindow* w) { w->MFCCancel(); }},
        {"WM_CLOSE", [](CZBQTMainWindow* w) { w->SendDlgMessage(WM_CLOSE, 0, 0); }},
        {"command 2",
         [](CZBQTMainWindow* w) {
             CZBCustomEvent ev(WM_COMMAND, 0, 0, IDCANCEL);
             QCoreApplication::sendEvent(w, &ev);
         }},
    };
    for (const Case& c : cases) {
        SelfDestroyingSink sink;
        CZBDialog* facade = CreateZBMainWindow(&sink, nullptr);
        ASSERT_NE(facade, nullptr);
        sink.window = facade;
        // A plain pointer, as the sink does the deleting; a unique_ptr would delete the window a
        // second time.
        auto* wnd = static_cast<CZBQTMainWindow*>(facade);
        // QPointer turns null when the object dies, so the end can be checked without touching
        // freed memory.
        QPointer<CZBQTMainWindow> alive(wnd);
        wnd->ShowWindow(1);
        c.end(wnd);
        EXPECT_TRUE(alive.isNull()) << c.how;
        // The whole log is compared, so a second cancel or a second destroy fails as well.
        EXPECT_EQ(sink.log, (std::vector<std::string>{"cancel", "destroy"})) << c.how;
        QCoreApplication::processEvents(); // nothing queued for the window runs later
    }
}

TEST_F(ZBQTMainWindowTest, TitleAtTheLeftAlsoTitlesTheWindow)
{
    MainSink sink;
    auto wnd = MakeMain(&sink, L"600,400");
    // Create runs OnInitDialog with 1 before it returns, and sets the window title besides the
    // label.
    EXPECT_EQ(wnd->Create(L"Converter", nullptr), 1);
    EXPECT_TRUE(Has(sink.log, "init 1"));
    EXPECT_EQ(wnd->windowTitle(), "Converter");
    ASSERT_NE(wnd->TitleLabel(), nullptr);
    EXPECT_EQ(wnd->TitleLabel()->pos(), QPoint(15, 8));
    // The meta object gives this name only if the class has its own Q_OBJECT; without it the name
    // of a base class would come back.
    EXPECT_EQ(wnd->metaObject()->className(), std::string("CZBQTMainWindow"));
    EXPECT_TRUE(wnd->windowFlags() & Qt::FramelessWindowHint);
    // Starting a timer id that already runs gives the same answer as the first start.
    EXPECT_EQ(wnd->SetDlgTimer(3, 10), wnd->SetDlgTimer(3, 10));
    EXPECT_EQ(wnd->KillDlgTimer(3), 1);
    EXPECT_NE(wnd->SetDlgTimer(3, 10), 0u) << "a killed id starts again";
}

TEST_F(ZBQTMainWindowTest, CentresInItsParent)
{
    MainSink sink; // outlives the parent, which deletes the window
    QWidget parent;
    // Placed away from 0,0 so that a mix-up of screen and parent coordinates would show. The
    // expected place is (600 - 200) / 2 = 200 and (400 - 100) / 2 = 150, without the parent's
    // 50,60.
    parent.setGeometry(50, 60, 600, 400);
    CZBDialog* facade = CreateZBMainWindow(&sink, &parent);
    ASSERT_NE(facade, nullptr);
    // Not held by a unique_ptr: the parent deletes its children, so a second owner would free the
    // window twice.
    auto* wnd = static_cast<CZBQTMainWindow*>(facade);
    DialogStyle s = DialogSkin(L"200,100");
    s.strFrameImage = L"FrameMain.png";
    wnd->SetSkin(&s);
    // Without a window type in its flags it is a child: the parent's own coordinates.
    EXPECT_EQ(wnd->pos(), QPoint(200, 150));
    EXPECT_EQ(wnd->size(), QSize(200, 100));
}

} // namespace
