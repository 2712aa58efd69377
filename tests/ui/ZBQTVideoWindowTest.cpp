// The split-screen video window under the offscreen platform: presets and
// layout text through the facade, painting of dividers, focus frame and
// frames, focus by click, exchange by dragging, layout editing, and the play
// window's aspect fit, frame rendering and zoom.
#include "ui/video/ZBQTVideoWindow.h"

#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include "UiTestApp.h"
#include "ui/ZBUI.h"
#include "ui/video/ZBQTVideoWindowPlayWnd.h"
#include "ui/video/ZBQTVideoWindowSubWnd.h"

namespace {

// Layout changes are only counted, while the other events go into a list of texts, so a test can
// compare the exact cell events without layout reports mixed in. Each text has two numbers;
// "bound" has only one to give and fills the second with -1.
class Sink : public IZBVideoWindowEvent {
public:
    void OnLayoutChanged() override { ++layoutChanges; }
    void OnFocusWndChanged(int now, int before) override { add("focus", now, before); }
    void OnSubWndExchanged(int from, int to) override { add("exchange", from, to); }
    void OnSubWinBoundChanged(int id) override { add("bound", id, -1); }
    void VideoWidow_OnLButtonDown(int index, int id, POINT&) override { add("down", index, id); }
    void VideoWidow_OnLButtonUp(int index, int id, POINT&) override { add("up", index, id); }

    void add(const char* what, int a, int b)
    {
        events.push_back(std::string(what) + " " + std::to_string(a) + " " + std::to_string(b));
    }
    // Returns the events so far and empties the list, so each comparison covers only what happened
    // since the last one.
    std::vector<std::string> Take()
    {
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }

    int layoutChanges = 0;
    std::vector<std::string> events;
};

// The window comes from the library's factory and must go back through its matching function, not
// through delete. Tests declare the sink before the window, so the window is destroyed while its
// sink still exists.
struct WindowDeleter {
    void operator()(CZBVideoWindow* w) const { DestroyZBVideoWindow(w); }
};
using WindowPtr = std::unique_ptr<CZBVideoWindow, WindowDeleter>;

class ZBQTVideoWindowTest : public ::testing::Test {
protected:
    void SetUp() override { KavroTest::uiTestApp(); }

    // A shown window of 400 x 300 pixels made through the library's factory.
    WindowPtr Make(int mode, IZBVideoWindowEvent* sink, int a = 6, int b = 6)
    {
        // The last two numbers multiply to the count of sub-windows made: 6 x 6 is enough for the
        // largest preset, while 2 x 2 leaves cell 4 of a nine-cell layout without one.
        WindowPtr window(CreateZBVideoWindow(mode, sink, a, b));
        EXPECT_TRUE(window);
        // The RECT is inclusive here: 0 to 399 and 0 to 299 make 400 x 300 pixels. EXPECT is used
        // because googletest's ASSERT macros cannot stand in a function that returns a value.
        EXPECT_EQ(window->Create(L"video", RECT{0, 0, 399, 299}, nullptr, 7), 1);
        window->ShowWindow(1);
        // One pass may post work for the next, so several are made. After this the count of layout
        // changes is settled and a test can take it as its starting point.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents(); // the first resize's report
        return window;
    }
    // Gives the tests the Qt class behind the facade. The name does not get in the way of
    // Qt::LeftButton and the like, because only namespaces and types are looked up before "::".
    // The cast is unchecked and relies on the factory making this class.
    static CZBQTVideoWindow* Qt(const WindowPtr& w)
    {
        return static_cast<CZBQTVideoWindow*>(w.get());
    }
    static QColor Pixel(const WindowPtr& w, int x, int y)
    {
        // grab() paints the window and its children into a picture at once, so no paint event has
        // to be waited for.
        return Qt(w)->grab().toImage().pixelColor(x, y);
    }
    static void Mouse(const WindowPtr& w, QEvent::Type type, QPoint at,
                      Qt::MouseButton button = Qt::LeftButton)
    {
        CZBQTVideoWindow* q = Qt(w);
        // The fifth argument is the set of buttons held after the event, so a release passes none.
        // A move passes the given button as held; tests that only hover pass NoButton.
        QMouseEvent ev(type, QPointF(at), QPointF(q->mapToGlobal(at)), button,
                       type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button),
                       Qt::NoModifier);
        QCoreApplication::sendEvent(q, &ev);
    }
    // With two different points this is a drag: the button goes down in one cell and up in
    // another.
    static void Click(const WindowPtr& w, QPoint from, QPoint to)
    {
        Mouse(w, QEvent::MouseButtonPress, from);
        Mouse(w, QEvent::MouseButtonRelease, to);
    }
};

std::string LayoutText(const WindowPtr& w)
{
    char buffer[8192] = {};
    EXPECT_EQ(w->GetLayout(buffer, sizeof buffer), 1);
    return buffer;
}

} // namespace

TEST_F(ZBQTVideoWindowTest, PresetsGiveTheirWindowCountsAndBadTextIsRefused)
{
    Sink sink;
    WindowPtr window = Make(0, &sink);
    EXPECT_EQ(window->GetCurrentSubWinCount(), 1);
    // Taken after Make, which lets the first resize report; the counts below are relative to it.
    const int start = sink.layoutChanges;
    const int expected[] = {1, 4, 6, 8, 9, 13, 16, 20, 25, 36};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(window->SetDefaultLayout(static_cast<DEFAULT_LAYOUT>(i)), 1);
        EXPECT_EQ(window->GetCurrentSubWinCount(), expected[i]) << "preset " << i;
    }
    // Each of the ten presets reports once, even the first, which leaves the window at the single
    // cell it already had.
    EXPECT_EQ(sink.layoutChanges, start + 10);

    // The refused calls that follow must leave no trace: the layout text stays the same and the
    // sink hears nothing.
    const std::string before = LayoutText(window);
    EXPECT_EQ(window->SetDefaultLayout(static_cast<DEFAULT_LAYOUT>(10)), 0);
    EXPECT_EQ(window->SetDefaultLayout(static_cast<DEFAULT_LAYOUT>(-1)), 0);
    for (const char* bad :
         {"", "0/0/0/400:300//", "2/2/4/400:300", "1/1/1/400:300//0:0:1", "a/b/c/d/e/f"})
        EXPECT_EQ(window->SetLayout(bad), 0) << bad;
    EXPECT_EQ(window->SetLayout(nullptr), 0);
    EXPECT_EQ(LayoutText(window), before);
    EXPECT_EQ(sink.layoutChanges, start + 10);
    EXPECT_EQ(window->SetRows(0), 0);
    EXPECT_EQ(window->SetColumns(257), 0);

    // The written text reads back to itself.
    ASSERT_EQ(window->SetLayout(before.c_str()), 1);
    EXPECT_EQ(LayoutText(window), before);

    // The buffer must hold the terminating zero too.
    std::vector<char> exact(before.size(), 'x');
    EXPECT_EQ(window->GetLayout(exact.data(), static_cast<int>(exact.size())), 0);
    EXPECT_EQ(exact[0], 'x');
    std::vector<char> fits(before.size() + 1, 'x');
    EXPECT_EQ(window->GetLayout(fits.data(), static_cast<int>(fits.size())), 1);
    EXPECT_EQ(std::string(fits.data()), before);
}

TEST_F(ZBQTVideoWindowTest, PaintsDividersFocusFrameAndRenderedFrame)
{
    WindowPtr window = Make(0, nullptr, 2, 2);
    ASSERT_EQ(window->SetDefaultLayout(LAYOUT_4), 1);
    // The layout has four cells of 200 x 150 pixels. Divider and background differ by only a few
    // steps in each channel, so the comparisons must be exact.
    const QColor background(54, 62, 77), divider(53, 59, 72), focus(70, 152, 237);
    // Horizontal divider under the right column: a 2-pixel bar centred on y = 150.
    EXPECT_EQ(Pixel(window, 300, 149), divider);
    EXPECT_EQ(Pixel(window, 300, 150), divider);
    EXPECT_EQ(Pixel(window, 300, 151), background) << "the border of the cell below";
    // Focus starts at cell 0: its 2-pixel border shows the focus colour.
    EXPECT_EQ(Pixel(window, 1, 60), focus);
    EXPECT_EQ(Pixel(window, 100, 1), focus);
    EXPECT_EQ(Pixel(window, 300, 1), background) << "cell 1 is not focused";
    EXPECT_EQ(Pixel(window, 100, 60), background) << "an empty cell shows the background";

    // Cell 1 is (200, 0) to (399, 149); its picture area (204 .. 396, 2 .. 147)
    // is the 4:3 fit inside the 2-pixel border.
    window->SetSubWinVideo(1, 1);
    // The border leaves 196 x 146 pixels. Height limits the fit: 146 / 3 is 48 in whole numbers,
    // times 4 is 192, so the picture starts (196 - 192) / 2 = 2 pixels in, at 204, and is one
    // pixel wider than 192, ending at 396.
    const int w = 160, h = 120;
    std::vector<uint32_t> red(static_cast<size_t>(w) * h, 0xFFFF0000u);
    EXPECT_EQ(window->RenderSubWin(1, reinterpret_cast<unsigned char*>(red.data()),
                                   RENDER_DATA_RGB32, w, h),
              1);
    // There are only four sub-windows, so number 9 is refused.
    EXPECT_EQ(window->RenderSubWin(9, reinterpret_cast<unsigned char*>(red.data()),
                                   RENDER_DATA_RGB32, w, h),
              0);
    QCoreApplication::processEvents();
    const QImage image = Qt(window)->grab().toImage();
    for (QPoint p : {QPoint(204, 2), QPoint(396, 147), QPoint(300, 75)})
        EXPECT_EQ(image.pixelColor(p), QColor(255, 0, 0)) << p.x() << "," << p.y();
    EXPECT_EQ(image.pixelColor(203, 75), QColor(0, 0, 0))
        << "a cell with video fills its margin black";
    EXPECT_EQ(image.pixelColor(397, 75), QColor(0, 0, 0));
    EXPECT_EQ(image.pixelColor(201, 75), background) << "the border stays";
}

// Events name the cell position first and the sub-window's id second. Both are equal until an
// exchange, after which they must be kept apart: GetSubWinID goes from position to id and
// GetSubWinIndexFromID goes back.
TEST_F(ZBQTVideoWindowTest, ClickMovesFocusAndDragExchangesCells)
{
    Sink sink;
    WindowPtr window = Make(0, &sink, 3, 3);
    ASSERT_EQ(window->SetDefaultLayout(LAYOUT_4), 1);
    const QPoint cell[4] = {QPoint(100, 75), QPoint(300, 75), QPoint(100, 225), QPoint(300, 225)};

    Click(window, cell[0], cell[0]); // the focused cell: no focus event
    EXPECT_EQ(sink.Take(), (std::vector<std::string>{"down 0 0", "up 0 0"}));

    // Dragging from cell 0 to cell 3 swaps ids 0 and 3. The focus stays at position 0, which now
    // holds id 3, and so it is reported as moving from 0 to 3. The order is button up, exchange,
    // focus.
    Click(window, cell[0], cell[3]);
    EXPECT_EQ(sink.Take(),
              (std::vector<std::string>{"down 0 0", "up 3 3", "exchange 0 3", "focus 3 0"}));
    EXPECT_EQ(window->GetSubWinID(0), 3);
    EXPECT_EQ(window->GetSubWinID(3), 0);
    EXPECT_EQ(window->GetSubWinIndexFromID(3), 0);
    EXPECT_EQ(window->GetCurrentSubWinIndex(), 0) << "focus stays with the cell position";

    Click(window, cell[2], cell[2]);
    EXPECT_EQ(sink.Take(), (std::vector<std::string>{"down 2 2", "up 2 2", "focus 2 3"}));
    EXPECT_EQ(window->GetCurrentSubWinIndex(), 2);

    // No exchange while exchanging is off or in drag mode.
    window->EableSubWinExchange(0);
    Click(window, cell[1], cell[0]);
    window->EableSubWinExchange(1);
    window->SetDragMode(1);
    Click(window, cell[1], cell[0]);
    window->SetDragMode(0);
    EXPECT_EQ(window->GetSubWinID(0), 3);
    EXPECT_EQ(window->GetSubWinID(1), 1);
    sink.Take();

    // A layout with fewer windows moves the focus to cell 0's sub-window.
    ASSERT_EQ(window->SetDefaultLayout(LAYOUT_1), 1);
    // Position 0 still holds id 3 from the earlier exchange, and the focus was on id 2, hence
    // "focus 3 2".
    EXPECT_EQ(sink.Take(), (std::vector<std::string>{"focus 3 2"}));
    EXPECT_EQ(window->GetCurrentSubWinIndex(), 0);
    EXPECT_EQ(window->GetSubWinIndexFromID(2), -1) << "beyond the window count";
    // The argument is an id and not a position: with one cell left there is no position 3, but id
    // 3 is the one on show.
    EXPECT_EQ(window->SetFocusSubWin(3), 0) << "already focused";
}

TEST_F(ZBQTVideoWindowTest, HoveredCellWithVideoMakesRoomForTheButtons)
{
    Sink sink;
    WindowPtr window = Make(0, &sink, 2, 2);
    ASSERT_EQ(window->SetDefaultLayout(LAYOUT_4), 1);
    window->SetSubWinVideo(0, 1);
    window->SetSubWinVideo(1, 1);
    Mouse(window, QEvent::MouseMove, QPoint(100, 75), Qt::NoButton);
    EXPECT_EQ(sink.Take(), std::vector<std::string>{"bound 0 -1"});
    CZBQTVideoWindowPlayWnd* play0 = Qt(window)->GetSubWnd(0)->GetPlayWnd();
    // While hovered, the picture starts 24 pixels lower, and the strip above is left for the
    // buttons.
    EXPECT_EQ(play0->GetAreaRect().top(), 24);
    Mouse(window, QEvent::MouseMove, QPoint(110, 80), Qt::NoButton);
    EXPECT_TRUE(sink.Take().empty()) << "moving inside the same cell changes nothing";
    Mouse(window, QEvent::MouseMove, QPoint(300, 75), Qt::NoButton);
    // The newly entered cell is reported before the one that was left.
    EXPECT_EQ(sink.Take(), (std::vector<std::string>{"bound 1 -1", "bound 0 -1"}));
    // A cell of 200 x 150 less a 2-pixel border on each side gives 196 x 146.
    EXPECT_EQ(play0->GetAreaRect(), QRect(0, 0, 196, 146))
        << "the old cell gets its whole picture back";
    // Entering a cell without video brings no report of its own; the only one is for cell 1
    // getting its strip back.
    Mouse(window, QEvent::MouseMove, QPoint(100, 225), Qt::NoButton); // no video there
    EXPECT_EQ(sink.Take(), std::vector<std::string>{"bound 1 -1"});
}

TEST_F(ZBQTVideoWindowTest, LayoutChangesReachTheSink)
{
    Sink sink;
    WindowPtr window = Make(0, &sink, 2, 2);
    const int start = sink.layoutChanges;
    EXPECT_EQ(window->SetRows(2), 1);
    EXPECT_EQ(window->SetColumns(2), 1);
    // Setting the number of rows it already has returns 0 and reports nothing, so only the two
    // real changes are counted.
    EXPECT_EQ(window->SetRows(2), 0);
    EXPECT_EQ(sink.layoutChanges, start + 2);
    EXPECT_EQ(window->GetCurrentSubWinCount(), 4);

    // A resize reports on a later pass of the event loop.
    window->MoveWindow(0, 0, 800, 600);
    EXPECT_EQ(sink.layoutChanges, start + 2);
    // The limit of 50 passes keeps a missing report from hanging the test; the check after the
    // loop then fails.
    for (int i = 0; i < 50 && sink.layoutChanges == start + 2; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(sink.layoutChanges, start + 3);
    EXPECT_EQ(Qt(window)->GetSubWnd(3)->GetCellRect(), QRect(400, 300, 400, 300));

    // More cells than sub-windows: only the existing ones are shown.
    EXPECT_EQ(window->SetDefaultLayout(LAYOUT_9), 1);
    EXPECT_EQ(window->GetCurrentSubWinCount(), 9);
    EXPECT_EQ(window->GetSubWinID(4), -1);
    EXPECT_EQ(window->GetSubWinHandle(4), nullptr);
    EXPECT_NE(window->GetSubWinHandle(3), nullptr);

    // A layout object with more cells than sub-windows is not applied.
    const int changes = sink.layoutChanges;
    EXPECT_EQ(Qt(window)->ApplyLayout(CQTVideoWindowLayout(3, 2, 400, 300)), 0);
    window->SetFocusSubWin(3);
    sink.Take();
    // The layout is made for 400 x 300, but once applied its reference size is the window's own
    // 800 x 600. Unlike SetDefaultLayout, this path leaves the focus on id 3, which no longer has
    // a cell, so its position reads -1.
    EXPECT_EQ(Qt(window)->ApplyLayout(CQTVideoWindowLayout(1, 2, 400, 300)), 1);
    EXPECT_EQ(sink.layoutChanges, changes + 1);
    EXPECT_EQ(window->GetCurrentSubWinCount(), 2);
    EXPECT_EQ(Qt(window)->GetLayoutObject()->GetReferenceSize(), QSize(800, 600));
    EXPECT_TRUE(sink.events.empty()) << "the focus does not move";
    EXPECT_EQ(window->GetCurrentSubWinIndex(), -1);
}

// In this mode the cells have no sub-windows, so ids and positions read -1 and rendering is
// refused. The mouse acts on dividers instead: a click removes the one under it and joins two
// cells, and a second click there brings it back.
TEST_F(ZBQTVideoWindowTest, LayoutEditingMergesAndSplitsWithTheMouse)
{
    Sink sink;
    WindowPtr window = Make(VIDEOWINDOW_MODE_LAYOUT, &sink);
    ASSERT_EQ(window->SetDefaultLayout(LAYOUT_4), 1);
    EXPECT_EQ(window->GetSubWinID(0), -1);
    EXPECT_EQ(window->GetSubWinIndexFromID(0), -1);
    EXPECT_EQ(window->RenderSubWin(0, nullptr, RENDER_DATA_RGB32, 1, 1), 0);

    const int before = sink.layoutChanges;
    // With cells of 200 x 150 this divider runs down x = 200 in the upper half, so removing it
    // joins only the two top cells and the count falls from 4 to 3.
    Mouse(window, QEvent::MouseMove, QPoint(200, 50)); // over the upper vertical divider
    EXPECT_EQ(Pixel(window, 200, 50), QColor(250, 0, 0)) << "hovered divider";
    Mouse(window, QEvent::MouseButtonPress, QPoint(200, 50));
    Mouse(window, QEvent::MouseButtonRelease, QPoint(200, 50));
    EXPECT_EQ(sink.layoutChanges, before + 1);
    EXPECT_EQ(window->GetCurrentSubWinCount(), 3);
    EXPECT_NE(LayoutText(window).find("65536:0:"), std::string::npos);
    // The probe is at y = 20 and not at the mouse position: the line is dashed, and the pixel has
    // to fall on a dash.
    EXPECT_EQ(Pixel(window, 200, 20), QColor(0, 250, 0))
        << "removed divider, still hovered, drawn dashed";

    Mouse(window, QEvent::MouseButtonPress, QPoint(200, 50));
    Mouse(window, QEvent::MouseButtonRelease, QPoint(200, 50));
    EXPECT_EQ(window->GetCurrentSubWinCount(), 4);
    EXPECT_EQ(sink.events, std::vector<std::string>{}) << "no cell events in layout editing";
}

TEST_F(ZBQTVideoWindowTest, PlayWindowFitsTheAreaToItsProportion)
{
    struct Case {
        QRect area;
        QSize proportion;
        QRect frame;
    };
    // The side that limits the fit keeps its full length; the other is computed in whole numbers,
    // centred, and made one pixel longer. For 500 x 300, 300 / 3 * 4 = 400 gives a left edge of
    // (500 - 400) / 2 = 50 and a width of 401. For 2 x 2, 2 / 4 * 3 is 0, so the height is 1. A
    // proportion of 0 x 0 returns the area unchanged.
    const Case cases[] = {
        {QRect(0, 0, 400, 300), QSize(4, 3), QRect(0, 0, 400, 301)},
        {QRect(0, 0, 500, 300), QSize(4, 3), QRect(50, 0, 401, 300)},
        {QRect(0, 0, 400, 400), QSize(4, 3), QRect(0, 50, 400, 301)},
        {QRect(3, 4, 120, 90), QSize(0, 0), QRect(3, 4, 120, 90)},
        {QRect(0, 0, 2, 2), QSize(4, 3), QRect(0, 1, 2, 1)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CZBQTVideoWindowPlayWnd::FitToProportion(c.area, c.proportion), c.frame)
            << c.area.width() << "x" << c.area.height();
}

TEST_F(ZBQTVideoWindowTest, PlayWindowKeepsOrResetsItsViewByFrameSize)
{
    CZBQTVideoWindowPlayWnd play(QRect(0, 0, 400, 300), QSize(4, 3));
    play.Create(L"", nullptr, 200);
    // Large enough for the biggest frame below; the smaller frames use the start of the same
    // buffer.
    std::vector<uint32_t> pixels(704 * 576, 0xFF00FF00u);
    auto* data = reinterpret_cast<unsigned char*>(pixels.data());

    EXPECT_EQ(play.RenderFrame(nullptr, 1, 704, 576), 0);
    EXPECT_EQ(play.RenderFrame(data, 1, 0, 576), 0);
    EXPECT_EQ(play.RenderFrame(data, 1, 704, -1), 0);

    play.SetVideo(1);
    EXPECT_EQ(play.RenderFrame(data, 1, 400, 300), 1);
    EXPECT_EQ(play.GetViewRect(), QRect(0, 0, 400, 300));
    // Wheel up at the centre: 20 frame pixels narrower, 15 lower at 4:3.
    play.ZoomView(0, QPoint(200, 150));
    // The margins are half of 20 and half of 15, the latter cut to 7, so the view stays centred as
    // far as whole pixels allow.
    EXPECT_EQ(play.GetViewRect(), QRect(10, 7, 380, 285));
    EXPECT_EQ(play.IsZoomed(), 1);
    play.RenderFrame(data, 1, 400, 300);
    EXPECT_EQ(play.GetViewRect(), QRect(10, 7, 380, 285)) << "same size keeps the zoomed view";
    play.RenderFrame(data, 1, 352, 288);
    // A frame of another size makes the old zoomed view meaningless, so the view goes back to the
    // whole frame.
    EXPECT_EQ(play.GetViewRect(), QRect(0, 0, 352, 288));
    play.RenderFrame(data, 1, 704, 576);
    EXPECT_EQ(play.GetViewRect(), QRect(0, 0, 704, 576));

    play.SetVideo(1);
    play.RenderFrame(data, 1, 12, 12);
    // 20 less than 12 would leave no view at all, so the step is dropped. The opposite step would
    // make the view larger than the frame and ends at the whole frame.
    play.ZoomView(0, QPoint(10, 10));
    EXPECT_EQ(play.GetViewRect(), QRect(0, 0, 12, 12)) << "a view below 10 x 10 stays";
    play.ZoomView(1, QPoint(10, 10));
    EXPECT_EQ(play.GetViewRect(), QRect(0, 0, 12, 12))
        << "zooming out past the frame shows the whole frame";
}

TEST_F(ZBQTVideoWindowTest, RenderTypeTwoStoresWithoutShowing)
{
    WindowPtr window = Make(0, nullptr, 1, 1);
    window->SetSubWinVideo(0, 1);
    std::vector<uint32_t> blue(64 * 48, 0xFF0000FFu);
    auto* data = reinterpret_cast<unsigned char*>(blue.data());
    // The call succeeds, yet even the full repaint made by Pixel() must not show the frame. The
    // same data sent as RGB32 then appears, which proves that the type made the difference and not
    // the frame.
    EXPECT_EQ(window->RenderSubWin(0, data, static_cast<RENDER_DATA_TYPE>(2), 64, 48), 1);
    EXPECT_NE(Pixel(window, 200, 150), QColor(0, 0, 255));
    EXPECT_EQ(window->RenderSubWin(0, data, RENDER_DATA_RGB32, 64, 48), 1);
    EXPECT_EQ(Pixel(window, 200, 150), QColor(0, 0, 255));
}

TEST_F(ZBQTVideoWindowTest, GeometryZoomStopsAtTheSkinsLimit)
{
    Sink sink;
    WindowPtr window(CreateZBVideoWindow(0, &sink, 1, 1));
    ImageVideoWindowStyle style;
    style.strBackColor = L"102030";
    style.strSolidWidth = L"3px";
    style.nMaxZoomWidth = 420;
    style.nMaxZoomHeight = 330;
    // The 0 does not mean that the style was refused: the background colour checked below comes
    // from it. The skin is set before Create here.
    EXPECT_EQ(window->SetSkin(&style), 0);
    window->Create(L"", RECT{0, 0, 399, 299}, nullptr, 1);
    window->ShowWindow(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(Pixel(window, 200, 150), QColor(0x10, 0x20, 0x30)) << "skin background colour";
    EXPECT_EQ(Pixel(window, 1, 1), QColor(0, 0, 0)) << "an empty colour text gives black";
    CZBQTVideoWindowPlayWnd* play = Qt(window)->GetSubWnd(0)->GetPlayWnd();
    const QRect frame = play->geometry();
    // ZoomAtPoint takes screen coordinates, so the centre is converted from the play window's own.
    const QPoint centre = play->mapToGlobal(play->rect().center());
    play->ZoomAtPoint(1, centre.x(), centre.y(), 20);
    EXPECT_EQ(play->IsZoomed(), 1);
    EXPECT_GT(play->geometry().width(), frame.width());
    EXPECT_LE(play->geometry().width(), 420);
    const QRect once = play->geometry();
    // The same step again would pass the limit of 420 x 330. It is dropped whole and not cut to
    // the limit, and the window still counts as zoomed.
    play->ZoomAtPoint(1, centre.x(), centre.y(), 20);
    EXPECT_EQ(play->geometry(), once) << "beyond the limit nothing changes";
    EXPECT_EQ(play->IsZoomed(), 1);
    // Resetting must restore exactly the geometry from before the first zoom and clear the zoomed
    // state with it.
    window->ResetSubWinSizeToMin(0);
    EXPECT_EQ(play->geometry(), frame);
    EXPECT_EQ(play->IsZoomed(), 0);
}
