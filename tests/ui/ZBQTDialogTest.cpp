// The skinned dialog under the offscreen platform: frame composition and
// placement, caption buttons, mask, dragging, keys, timers, modal runs,
// custom events, drops and closing.
#include "ui/qt/ZBQTDialog.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QFontMetrics>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include "SkinFixture.h"
#include "UiTestApp.h"
#include "ui/ZBCustomEvent.h"
#include "ui/ZBUI.h"

namespace {

using namespace KavroTest;

// Most callbacks write to one log so that their order can be checked, while drops, timers and keys
// have vectors of their own. Commands and UI messages come in through the message map.
class DialogSink : public IZBDialogEvent {
    ZB_DECLARE_MESSAGE_MAP()
public:
    int OnInitDialog(int nFromCreate) override
    {
        log.push_back("init " + std::to_string(nFromCreate));
        return 1;
    }
    void Dlg_OnOK() override { log.push_back("ok"); }
    void Dlg_OnCancel() override { log.push_back("cancel"); }
    void OnDlgSize(unsigned int, int& w, int& h) override
    {
        log.push_back("size " + std::to_string(w) + "x" + std::to_string(h));
        w = 1; // ignored by the window
    }
    // The answer decides whether the window closes: 0 lets it, anything else, as the tests set it,
    // keeps it open.
    int Dlg_Close() override
    {
        log.push_back("close");
        return veto;
    }
    void Dlg_Destroy() override { log.push_back("destroy"); }
    void OnDlgFileDrop(const wchar_t* path) override { drops.push_back(path); }
    void OnDlgTimer(unsigned int id) override { timers.push_back(id); }
    void OnDlgKeyDown(unsigned int mods, unsigned int key) override { keys.push_back({mods, key}); }
    void OnDlgShowWindow(int show, unsigned int status) override
    {
        log.push_back("show " + std::to_string(show) + " " + std::to_string(status));
    }

    // Logs its own text, so the map's handler can be told from Dlg_OnCancel when one cancel
    // command reaches both.
    void OnCancelButton() { log.push_back("map cancel"); }
    // Parameter first, then id: an event with 42 and 7 gives "ui 42 7".
    LRESULT OnUi(WPARAM param, LPARAM id)
    {
        log.push_back("ui " + std::to_string(param) + " " + std::to_string(id));
        return 0;
    }

    int veto = 0;
    std::vector<std::string> log;
    std::vector<std::wstring> drops;
    std::vector<unsigned int> timers;
    std::vector<std::pair<unsigned int, unsigned int>> keys;
};

// The cancel command and UI message 7 have entries; a command such as IDOK has none and gets only
// the dialog's own handling.
ZB_BEGIN_MESSAGE_MAP(DialogSink)
ZB_ON_COMMAND(IDCANCEL, &DialogSink::OnCancelButton)
ZB_ON_UIMESSAGE(7, &DialogSink::OnUi)
ZB_END_MESSAGE_MAP()

// A sink without a message map.
class PlainSink : public IZBDialogEvent {
public:
    int OnInitDialog(int) override { return 1; }
    void Dlg_OnOK() override { log.push_back("ok"); }
    void Dlg_OnCancel() override { log.push_back("cancel"); }
    std::vector<std::string> log;
};

// A sink that destroys its own window when told OK or Cancel.
class SelfDestroyingSink : public IZBDialogEvent {
public:
    int OnInitDialog(int) override { return 1; }
    void Dlg_OnOK() override
    {
        // Logged before the window is destroyed, so that "destroy" follows it in the log. Nothing
        // touches the window after the destroy call.
        log.push_back("ok");
        DestroyZBDialog(window);
    }
    void Dlg_OnCancel() override
    {
        log.push_back("cancel");
        DestroyZBDialog(window);
    }
    void Dlg_Destroy() override { log.push_back("destroy"); }
    // Filled in by the test after creation, because the factory needs the sink before there is a
    // window.
    CZBDialog* window = nullptr;
    std::vector<std::string> log;
};

// Looks for a whole entry, not a part of one, and says nothing about its place or how often it
// occurs.
bool Has(const std::vector<std::string>& log, const std::string& entry)
{
    return std::find(log.begin(), log.end(), entry) != log.end();
}

class ZBQTDialogTest : public ::testing::Test {
protected:
    // The application comes before anything that draws, and the frame picture before any dialog
    // that is skinned with it.
    void SetUp() override
    {
        uiTestApp();
        skin = std::make_unique<SkinFolder>();
        skin->DialogFrame("Frame.png");
    }
    void TearDown() override { skin.reset(); }

    std::unique_ptr<SkinFolder> skin;
};

// A dialog made by the factory, skinned with the fixture frame; declared after
// its sink, so it goes first.
std::unique_ptr<CZBQTDialog> Make(IZBDialogEvent* sink, const DialogStyle& style)
{
    CZBDialog* facade = CreateZBDialog(sink, nullptr, 0);
    EXPECT_NE(facade, nullptr);
    // The pointer takes ownership, so the dialog is deleted at the end of the test's scope.
    std::unique_ptr<CZBQTDialog> dialog(static_cast<CZBQTDialog*>(facade));
    // The copy dies when this function returns, so the dialog can use the pointer only during the
    // call.
    DialogStyle copy = style;
    dialog->SetSkin(&copy);
    return dialog;
}

QColor Pixel(QWidget* w, int x, int y)
{
    return w->grab().toImage().pixelColor(x, y);
}

TEST_F(ZBQTDialogTest, FramePiecesTitleAndCaptionButtonsAtTheirPlaces)
{
    skin->Plain("close_n.png", 24, 24, QColor(255, 128, 0));
    skin->Plain("close_h.png", 24, 24, QColor(0, 128, 255));
    DialogSink sink;
    DialogStyle s = DialogSkin(L"400,300");
    // A negative left is counted from the right edge: 400 - 30 = 370. The 24 pixel wide button
    // covers 370 to 393, and x = 380 is inside it.
    s.strCloseButtonRect = L"-30,2,24,24";
    s.strCloseNormalImage = L"close_n.png";
    s.strCloseHoverImage = L"close_h.png";
    s.strCornerSize = L"6,6";
    auto dlg = Make(&sink, s);
    dlg->SetWindowTextW(L"Settings");
    dlg->ShowWindow(1);
    ASSERT_EQ(dlg->size(), QSize(400, 300));

    // The pairs of points sit on the seams. The tiles end at 389 and the right corner starts at
    // 390, so a run one pixel too long or too short fails.
    struct Case {
        int x, y;
        QColor colour;
        const char* what;
    } cases[] = {
        {2, 20, kTopLeft, "top-left corner"},
        {10, 26, kTopTile, "first top tile"},
        {389, 26, kTopTile, "last top tile"},
        {390, 26, kTopRight, "top-right corner"},
        {0, 150, kSide, "left edge"},
        {399, 150, kSide, "right edge"},
        {200, 150, kInside, "inside"},
        {5, 295, kBottomLeft, "bottom-left corner"},
        {200, 295, kBottomTile, "bottom tile"},
        {395, 292, kBottomRight, "bottom-right corner"},
        {380, 10, QColor(255, 128, 0), "close button from the right edge"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Pixel(dlg.get(), c.x, c.y), c.colour) << c.what;

    ASSERT_NE(dlg->TitleLabel(), nullptr);
    EXPECT_EQ(dlg->TitleLabel()->text(), "Settings");
    EXPECT_EQ(dlg->TitleLabel()->x(), 15);
    EXPECT_EQ(dlg->TitleLabel()->y(), 8);

    // The offscreen platform does not clip, but the shape is set.
    const QRegion mask = dlg->mask();
    EXPECT_FALSE(mask.isEmpty());
    EXPECT_FALSE(mask.contains(QPoint(0, 0)));
    EXPECT_FALSE(mask.contains(QPoint(399, 299)));
    EXPECT_TRUE(mask.contains(QPoint(200, 150)));
    EXPECT_TRUE(mask.contains(QPoint(6, 0)));

    // Hovering the close button shows its hover picture.
    QMouseEvent hover(QEvent::MouseMove, QPointF(380, 10), dlg->mapToGlobal(QPointF(380, 10)),
                      Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dlg.get(), &hover);
    EXPECT_EQ(Pixel(dlg.get(), 380, 10), QColor(0, 128, 255));
    EXPECT_TRUE(Has(sink.log, "size 400x300"));
    EXPECT_TRUE(Has(sink.log, "show 1 0"));
}

// The skin's title colour and weight hold against a style sheet that colours
// every widget's text (the program's own sheet does), before and after a
// later skin.
TEST_F(ZBQTDialogTest, TitleTakesTheSkinsColourAndWeightOverAStyleSheet)
{
    // The rows cover names in either case and numbers: 700 counts as bold and 400 does not.
    struct Case {
        const wchar_t* colour;
        const wchar_t* weight;
        QColor expected;
        bool bold;
    } cases[] = {{L"FFFFFF", L"Bold", QColor(Qt::white), true},
                 {L"FFFFFF", L"bold", QColor(Qt::white), true},
                 {L"333333", L"normal", QColor(0x33, 0x33, 0x33), false},
                 {L"FFFFFF", L"700", QColor(Qt::white), true},
                 {L"FFFFFF", L"400", QColor(Qt::white), false}};
    for (const Case& c : cases) {
        DialogSink sink;
        CZBDialog* facade = CreateZBDialog(&sink, nullptr, 0);
        std::unique_ptr<CZBQTDialog> dlg(static_cast<CZBQTDialog*>(facade));
        // Set before the skin, so the sheet's text colour competes with the skin's from the start.
        dlg->setStyleSheet("QWidget { color: #3c424c; }");
        DialogStyle s = DialogSkin(L"400,300");
        s.strTitleColor = c.colour;
        s.strFontWeight = c.weight;
        dlg->SetSkin(&s);
        dlg->SetWindowTextW(L"A title of some length");
        QLabel* title = dlg->TitleLabel();
        ASSERT_NE(title, nullptr);
        // Qt applies a style sheet's colours and fonts when a widget is polished. Without this
        // call the checks could read values from before the sheet had its say.
        title->ensurePolished();
        EXPECT_EQ(title->palette().color(QPalette::WindowText), c.expected) << c.weight;
        EXPECT_EQ(title->font().bold(), c.bold) << c.weight;
        // Bold text is wider, so a label measured in the dialog's normal font would cut off the
        // end of its title.
        EXPECT_GE(title->width(), QFontMetrics(title->font()).horizontalAdvance(title->text()))
            << "the title is measured in its own font";

        // A later skin changes the title that is already there.
        s.strTitleColor = L"102030";
        s.strFontWeight = L"normal";
        // The label pointer from before is used again below, so the skin has to change the
        // existing label and not replace it.
        dlg->SetSkin(&s);
        title->ensurePolished();
        EXPECT_EQ(title->palette().color(QPalette::WindowText), QColor(0x10, 0x20, 0x30));
        EXPECT_FALSE(title->font().bold());
    }
}

TEST_F(ZBQTDialogTest, SkinSizeCentresTheWindowOnTheScreen)
{
    DialogSink sink;
    auto dlg = Make(&sink, DialogSkin(L"400,300"));
    const QRect area = dlg->screen()->availableGeometry();
    EXPECT_EQ(dlg->size(), QSize(400, 300));
    // The free space is split evenly: on an area 800 wide starting at 0, the left edge would be
    // (800 - 400) / 2 = 200.
    EXPECT_EQ(dlg->pos(), QPoint(area.left() + (area.width() - 400) / 2,
                                 area.top() + (area.height() - 300) / 2));

    // No window size in the skin: size and place stay.
    dlg->MoveWindow(10, 20, 250, 200);
    DialogStyle s = DialogSkin(L"");
    dlg->SetSkin(&s);
    EXPECT_EQ(dlg->geometry(), QRect(10, 20, 250, 200));

    // Both edges count as inside: 309 - 10 + 1 = 300 and 209 - 10 + 1 = 200. The client rectangle
    // follows the same rule, so its right edge is 299.
    RECT r{10, 10, 309, 209};
    dlg->MoveWindow(&r);
    EXPECT_EQ(dlg->size(), QSize(300, 200));
    RECT client{};
    dlg->GetDlgClientRect(&client);
    EXPECT_EQ(client.right, 299);
    EXPECT_EQ(client.bottom, 199);
}

TEST_F(ZBQTDialogTest, FrameCacheIsCroppedOrComposedAndAZeroWidthTileEnds)
{
    DialogSink sink;
    auto dlg = Make(&sink, DialogSkin(L""));
    dlg->MoveWindow(0, 0, 140, 100);
    dlg->ShowWindow(1);
    QImage frame(skin->Path("Frame.png"));
    // A window smaller than the frame picture gets its top-left part unchanged. Both sides are
    // converted because QImage treats different formats as unequal.
    EXPECT_EQ(dlg->SkinFrame().m_frameCache.convertToFormat(QImage::Format_ARGB32),
              frame.copy(0, 0, 140, 100).convertToFormat(QImage::Format_ARGB32));

    dlg->MoveWindow(0, 0, 400, 300);
    EXPECT_EQ(dlg->SkinFrame().m_frameCache.size(), QSize(400, 300));
    EXPECT_EQ(dlg->SkinFrame().m_frameCache.pixelColor(395, 295), kBottomRight);

    // Tiles without extent along their run are skipped instead of looped on.
    DialogStyle s = DialogSkin(L"");
    // The third number is the width of the top tile and the fourth the height of the side tile.
    // With 0, tiling would never advance along its run.
    s.strTopRect = L"30,0,0,27";
    s.strLeftMidRect = L"0,110,1,0";
    dlg->SetSkin(&s);
    dlg->MoveWindow(0, 0, 500, 400);
    // Getting here at all shows that composing ended, and the size shows that it was done for the
    // new window.
    EXPECT_EQ(dlg->SkinFrame().m_frameCache.size(), QSize(500, 400));
}

TEST_F(ZBQTDialogTest, CaptionButtonsFromTheRightEdgeFollowLaterResizes)
{
    DialogSink sink;
    DialogStyle s = DialogSkin(L"");
    // The close button is given from the right edge and the minimise button from the left, to
    // compare how each follows a resize.
    s.strCloseButtonRect = L"-40,2,24,24";
    s.strMinButtonRect = L"300,2,24,24";
    auto dlg = Make(&sink, s);
    dlg->MoveWindow(0, 0, 400, 300);
    dlg->ShowWindow(1);
    // The first resize reports no old size: nothing moves by a width change.
    EXPECT_EQ(dlg->SkinFrame().ButtonPlace(1).x(), 360);
    EXPECT_EQ(dlg->SkinFrame().ButtonPlace(3).x(), 300);
    dlg->MoveWindow(0, 0, 500, 300);
    // The window grew by 100, and both buttons move by that much: 360 to 460 and 300 to 400.
    EXPECT_EQ(dlg->SkinFrame().ButtonPlace(1).x(), 460);
    EXPECT_EQ(dlg->SkinFrame().ButtonPlace(3).x(), 400);
    EXPECT_EQ(dlg->SkinFrame().m_captionStrip, QRect(0, 0, 500, 27));
}

TEST_F(ZBQTDialogTest, TitleAlignmentIsCaseSensitive)
{
    struct Case {
        const wchar_t* align;
        // Negative values stand for places that depend on the measured text width and are worked
        // out in the loop.
        int expectedX; // -1: centred, -2: right
    } cases[] = {{L"Center", 15}, {L"center", -1}, {L"right", -2}, {L"left", 15}};
    // "Center" with a capital is not recognised and falls back to the left place, 15, just as
    // "left" gives.
    for (const Case& c : cases) {
        DialogSink sink;
        DialogStyle s = DialogSkin(L"");
        s.strTitleAlign = c.align;
        auto dlg = Make(&sink, s);
        dlg->MoveWindow(0, 0, 400, 200);
        dlg->SetWindowTextW(L"About");
        ASSERT_NE(dlg->TitleLabel(), nullptr);
        // The label is one pixel wider than its text. With a width of 41, centred gives (400 - 41)
        // / 2 = 179 and right gives 359.
        const int w = QFontMetrics(dlg->font()).horizontalAdvance("About") + 1;
        const int expected = c.expectedX == -1   ? (400 - w) / 2
                             : c.expectedX == -2 ? 400 - w
                                                 : c.expectedX;
        EXPECT_EQ(dlg->TitleLabel()->x(), expected)
            << QString::fromWCharArray(c.align).toStdString();
    }
}

TEST_F(ZBQTDialogTest, DragInTheCaptionStripMovesTheWindowButNotWhenMaximised)
{
    DialogSink sink;
    auto dlg = Make(&sink, DialogSkin(L""));
    dlg->MoveWindow(100, 100, 300, 200);
    dlg->ShowWindow(1);
    // The start position is read only once the window is really on the screen, so a late placement
    // cannot be taken for a drag.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    const QPoint start = dlg->pos();
    QTest::mousePress(dlg.get(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 10));
    QTest::mouseMove(dlg.get(), QPoint(80, 30));
    // The window has moved under the pointer, so the release point is worked out from the cursor.
    // Using (80, 30) again would name a place another 30 by 20 further on.
    QTest::mouseRelease(dlg.get(), Qt::LeftButton, Qt::NoModifier,
                        dlg->mapFromGlobal(QCursor::pos()));
    EXPECT_EQ(dlg->pos(), start + QPoint(30, 20));

    // A press below the caption strip moves nothing.
    const QPoint moved = dlg->pos();
    // y = 100 is well below the caption, which is 27 high.
    QTest::mousePress(dlg.get(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 100));
    QTest::mouseMove(dlg.get(), QPoint(90, 140));
    QTest::mouseRelease(dlg.get(), Qt::LeftButton, Qt::NoModifier, QPoint(90, 140));
    EXPECT_EQ(dlg->pos(), moved);

    dlg->MacShowMaximize(true);
    EXPECT_EQ(dlg->IsDlgZoomed(), 1);
    const QPoint maximised = dlg->pos();
    QTest::mousePress(dlg.get(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 10));
    QTest::mouseMove(dlg.get(), QPoint(80, 30));
    QTest::mouseRelease(dlg.get(), Qt::LeftButton, Qt::NoModifier, QPoint(80, 30));
    EXPECT_EQ(dlg->pos(), maximised);
    dlg->MacShowMaximize(false);
    EXPECT_EQ(dlg->IsDlgZoomed(), 0);
}

TEST_F(ZBQTDialogTest, CaptionButtonsCloseAndMaximiseThroughQueuedSignals)
{
    DialogSink sink;
    DialogStyle s = DialogSkin(L"");
    // At a width of 300 the close button covers x from 270 to 293 and the maximise button from 240
    // to 263, so the clicks at 280 and 250 hit one each.
    s.strCloseButtonRect = L"-30,2,24,24";
    s.strMaxButtonRect = L"-60,2,24,24";
    auto dlg = Make(&sink, s);
    dlg->MoveWindow(0, 0, 300, 200);
    dlg->ShowWindow(1);

    sink.veto = 1;
    QTest::mouseClick(dlg.get(), Qt::LeftButton, Qt::NoModifier, QPoint(280, 10));
    EXPECT_FALSE(Has(sink.log, "close")) << "queued: not yet";
    // The wait lets the event loop run, which delivers the queued signal.
    EXPECT_TRUE(waitFor([&] { return Has(sink.log, "close"); }));
    EXPECT_TRUE(dlg->isVisible()) << "the sink vetoed";

    QTest::mouseClick(dlg.get(), Qt::LeftButton, Qt::NoModifier, QPoint(250, 10));
    EXPECT_FALSE(dlg->isMaximized()) << "queued: not yet";
    EXPECT_TRUE(waitFor([&] { return dlg->isMaximized(); }));
    EXPECT_EQ(dlg->IsDlgZoomed(), 1);

    sink.veto = 0;
    dlg->close();
    EXPECT_FALSE(dlg->isVisible());
}

TEST_F(ZBQTDialogTest, KeysReachTheSinkAsWin32Codes)
{
    DialogSink sink;
    auto dlg = Make(&sink, DialogSkin(L""));
    dlg->ShowWindow(1);
    // Keys without a code, such as A and F4, are still reported, but as 0, so each press gives
    // exactly one entry.
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        unsigned int wantMods, wantKey;
    } cases[] = {{Qt::Key_Left, Qt::ControlModifier | Qt::AltModifier, 0x13, 37},
                 {Qt::Key_A, Qt::NoModifier, 0, 0},
                 {Qt::Key_Return, Qt::NoModifier, 0, 13},
                 {Qt::Key_Escape, Qt::NoModifier, 0, 27},
                 {Qt::Key_Space, Qt::ShiftModifier, 0x10, 32},
                 {Qt::Key_F1, Qt::NoModifier, 0, 112},
                 {Qt::Key_F4, Qt::NoModifier, 0, 0}};
    for (const Case& c : cases) {
        sink.keys.clear();
        QKeyEvent press(QEvent::KeyPress, c.key, c.mods);
        QCoreApplication::sendEvent(dlg.get(), &press);
        // Stops the test before the entry is read if nothing was reported.
        ASSERT_EQ(sink.keys.size(), 1u);
        EXPECT_EQ(sink.keys[0].first, c.wantMods) << c.key;
        EXPECT_EQ(sink.keys[0].second, c.wantKey) << c.key;
    }
    EXPECT_TRUE(dlg->isVisible()) << "Escape does not close the dialog by itself";
}

TEST_F(ZBQTDialogTest, TimersFireUntilKilledAndCanStartAgain)
{
    DialogSink sink;
    auto dlg = Make(&sink, DialogSkin(L""));
    const unsigned int first = dlg->SetDlgTimer(5, 10);
    EXPECT_NE(first, 0u);
    // Starting an id that already runs returns the value of the running timer and adds no second
    // one.
    EXPECT_EQ(dlg->SetDlgTimer(5, 500), first);
    EXPECT_TRUE(waitFor([&] { return sink.timers.size() >= 2; }));
    for (unsigned int id : sink.timers)
        EXPECT_EQ(id, 5u);
    // Killing returns 1 only if that id was running, so the second call and the unknown id 6 give
    // 0.
    EXPECT_EQ(dlg->KillDlgTimer(5), 1);
    EXPECT_EQ(dlg->KillDlgTimer(5), 0);
    EXPECT_EQ(dlg->KillDlgTimer(6), 0);
    // The id is free again once killed.
    EXPECT_NE(dlg->SetDlgTimer(5, 10), 0u);
    EXPECT_EQ(dlg->KillDlgTimer(5), 1);
}

TEST_F(ZBQTDialogTest, ModalRunsEndWithOneForOkAndTwoForCancel)
{
    struct Case {
        std::function<void(CZBQTDialog*)> end;
        int result;
        const char* logged;
    } cases[] = {
        {[](CZBQTDialog* d) { d->MFCOK(); }, 1, "ok"},
        {[](CZBQTDialog* d) { d->MFCCancel(); }, 2, "cancel"},
        {[](CZBQTDialog* d) { d->SendDlgMessage(WM_CLOSE, 0, 0); }, 2, "cancel"},
        // A command with id 2 rejects after the map's own handler.
        {[](CZBQTDialog* d) {
             // The event can live on the stack because sendEvent handles it before returning;
             // postEvent would need one on the heap.
             CZBCustomEvent ev(WM_COMMAND, 0, 0, IDCANCEL);
             QCoreApplication::sendEvent(d, &ev);
         },
         2, "map cancel"},
    };
    for (const Case& c : cases) {
        DialogSink sink;
        auto dlg = Make(&sink, DialogSkin(L""));
        // Queued before the modal run starts, because DoModalDlg blocks until the dialog ends.
        // Capturing the row by reference is fine for the same reason.
        QTimer::singleShot(0, dlg.get(), [&c, d = dlg.get()] { c.end(d); });
        EXPECT_EQ(dlg->DoModalDlg(), c.result);
        // A modal run announces itself with 0, while Create passes 1.
        EXPECT_TRUE(Has(sink.log, "init 0"));
        EXPECT_TRUE(Has(sink.log, c.logged));
    }
    DialogSink sink;
    auto dlg = Make(&sink, DialogSkin(L""));
    CZBCustomEvent ev(WM_COMMAND, 0, 0, IDCANCEL);
    QTimer::singleShot(0, dlg.get(), [&ev, d = dlg.get()] { QCoreApplication::sendEvent(d, &ev); });
    dlg->DoModalDlg();
    // Both positions are in the same vector, so comparing the iterators compares the order of the
    // calls.
    auto mapped = std::find(sink.log.begin(), sink.log.end(), "map cancel");
    auto cancelled = std::find(sink.log.begin(), sink.log.end(), "cancel");
    ASSERT_NE(mapped, sink.log.end());
    EXPECT_LT(mapped, cancelled) << "the map's handler runs first";
}

TEST_F(ZBQTDialogTest, CustomEventsGoThroughTheMapAndOkCancelAlwaysApply)
{
    DialogSink sink;
    auto dlg = Make(&sink, DialogSkin(L""));
    dlg->ShowWindow(1);
    // The third argument arrives as the parameter and the fourth as the id, which picks the map
    // entry for 7.
    CZBCustomEvent ui(ZB_WM_UIMESSAGE, ZB_WM_UIMESSAGE, 42, 7);
    QCoreApplication::sendEvent(dlg.get(), &ui);
    EXPECT_TRUE(Has(sink.log, "ui 42 7"));
    CZBCustomEvent ok(WM_COMMAND, 0, 0, IDOK);
    QCoreApplication::sendEvent(dlg.get(), &ok);
    EXPECT_TRUE(Has(sink.log, "ok"));
    EXPECT_FALSE(dlg->isVisible());

    // Without a message map only OK and Cancel happen.
    PlainSink plain;
    auto plainDlg = Make(&plain, DialogSkin(L""));
    plainDlg->ShowWindow(1);
    // Neither OK nor Cancel, so without a map this id leaves no trace.
    CZBCustomEvent other(WM_COMMAND, 0, 0, 99);
    QCoreApplication::sendEvent(plainDlg.get(), &other);
    EXPECT_TRUE(plain.log.empty());
    CZBCustomEvent cancel(WM_COMMAND, 0, 0, IDCANCEL);
    QCoreApplication::sendEvent(plainDlg.get(), &cancel);
    EXPECT_EQ(plain.log, std::vector<std::string>{"cancel"});
    EXPECT_FALSE(plainDlg->isVisible());

    // Without a sink nothing happens at all.
    auto bare = Make(nullptr, DialogSkin(L""));
    bare->ShowWindow(1);
    // The same event that closed the dialog before has no effect here, so the window stays up.
    QCoreApplication::sendEvent(bare.get(), &cancel);
    EXPECT_TRUE(bare->isVisible());
}

// Every way to OK or Cancel leaves the window alone once the sink destroyed it.
TEST_F(ZBQTDialogTest, SinkMayDestroyItsWindowFromOkAndCancel)
{
    struct Case {
        // Names the route in failure messages, since several rows expect the same log.
        const char* how;
        std::function<void(CZBQTDialog*)> end;
        const char* logged;
    } cases[] = {
        {"MFCOK", [](CZBQTDialog* d) { d->MFCOK(); }, "ok"},
        {"MFCCancel", [](CZBQTDialog* d) { d->MFCCancel(); }, "cancel"},
        {"WM_CLOSE", [](CZBQTDialog* d) { d->SendDlgMessage(WM_CLOSE, 0, 0); }, "cancel"},
        {"command 1",
         [](CZBQTDialog* d) {
             CZBCustomEvent ev(WM_COMMAND, 0, 0, IDOK);
             QCoreApplication::sendEvent(d, &ev);
         },
         "ok"},
        {"command 2",
         [](CZBQTDialog* d) {
             CZBCustomEvent ev(WM_COMMAND, 0, 0, IDCANCEL);
             QCoreApplication::sendEvent(d, &ev);
         },
         "cancel"},
    };
    for (const Case& c : cases) {
        SelfDestroyingSink sink;
        CZBDialog* facade = CreateZBDialog(&sink, nullptr, 0);
        ASSERT_NE(facade, nullptr);
        // Set before anything can end the dialog, because the sink destroys the window through
        // this pointer.
        sink.window = facade;
        auto* dlg = static_cast<CZBQTDialog*>(facade);
        // Turns null when the dialog is deleted. The sink does the deleting, so there is no
        // unique_ptr, which would delete the dialog a second time.
        QPointer<CZBQTDialog> alive(dlg);
        dlg->ShowWindow(1);
        c.end(dlg);
        EXPECT_TRUE(alive.isNull()) << c.how;
        // The exact log shows that neither answer comes twice and that "destroy" is last: for
        // MFCOK it is "ok", "destroy".
        EXPECT_EQ(sink.log, (std::vector<std::string>{c.logged, "destroy"})) << c.how;
        EXPECT_EQ(sink.GetUIWnd(), nullptr) << c.how;
    }
}

TEST_F(ZBQTDialogTest, OnlyTheFirstDroppedLocalFileIsReported)
{
    DialogSink sink;
    auto dlg = Make(&sink, DialogSkin(L""));
    dlg->ShowWindow(1);
    // Plays a whole drop: the enter event must be accepted first, since Qt sends no drop to a
    // widget that refused it. The data lives until both events are handled.
    auto drop = [d = dlg.get()](const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(d, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent ev(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(d, &ev);
    };
    drop({QUrl::fromLocalFile("/tmp/a.mp4"), QUrl::fromLocalFile("/tmp/b.mp4"),
          QUrl::fromLocalFile("/tmp/c.mp4")});
    drop({QUrl("https://example.org/clip.mp4")});
    // The three local files give one report and the web address none, so both drops together leave
    // a single entry.
    ASSERT_EQ(sink.drops.size(), 1u);
    EXPECT_EQ(sink.drops[0], L"/tmp/a.mp4");
}

TEST_F(ZBQTDialogTest, CreateTitlesAndDestroyUnbindsTheSink)
{
    DialogSink sink;
    CZBDialog* facade = CreateZBDialog(&sink, nullptr, 0);
    ASSERT_NE(facade, nullptr);
    // The facade is not declared as a widget, so dynamic_cast finds the widget part of the same
    // object at run time.
    QWidget* widget = dynamic_cast<QWidget*>(facade);
    EXPECT_EQ(sink.GetUIWnd(), widget);
    EXPECT_EQ(facade->GetUIWnd(), widget);
    EXPECT_EQ(widget->metaObject()->className(), std::string("CZBQTDialog"));
    EXPECT_EQ(static_cast<CZBDialog*>(widget->qt_metacast("CZBDialog")), facade);
    EXPECT_EQ(facade->Create(L"Title", nullptr), 1);
    EXPECT_TRUE(Has(sink.log, "init 1"));
    EXPECT_TRUE(widget->windowFlags() & Qt::FramelessWindowHint);
    // The dialog is gone after this call, so neither the facade nor the widget may be used below;
    // only the sink is asked.
    DestroyZBDialog(facade);
    EXPECT_EQ(sink.GetUIWnd(), nullptr);
    EXPECT_EQ(sink.log.back(), "destroy");
}

} // namespace
