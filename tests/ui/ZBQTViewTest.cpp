// The view panel under the offscreen platform: geometry, painting, mouse
// reports, sink callbacks, child rows and the dispatch of commands.
#include "ui/qt/ZBQTView.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <QImage>
#include <QMouseEvent>
#include <QPalette>

#include <gtest/gtest.h>

#include "UiTestApp.h"
#include "ui/ZBCustomEvent.h"
#include "ui/ZBUI.h"

namespace {

// Checks how a view reports to its sink, and how it sizes, paints and arranges itself. The sink
// turns calls into short texts and lists of points; a test drives the view by direct calls or sent
// Qt events and then compares what was recorded. Sent events are handled before the call returns,
// so the lists can be read on the next line. A sink is declared ahead of its view because deleting
// the view still calls OnDestroy on it. Rectangles given to Create and MoveWindow include their
// right and bottom edges.
class ToolBarSink : public IZBViewEvent {
    ZB_DECLARE_MESSAGE_MAP()
public:
    int OnCreate() override
    {
        events.push_back("create");
        return 0;
    }
    void OnDestroy() override { events.push_back("destroy"); }
    void OnSize(unsigned int type, int cx, int cy) override
    {
        events.push_back("size " + std::to_string(type) + " " + std::to_string(cx) + "x" +
                         std::to_string(cy));
    }
    void OnLButtonDown(unsigned int, POINT pt) override { down.push_back(pt); }
    void OnLButtonDblClk(unsigned int, POINT pt) override { dbl.push_back(pt); }

    void OnHelp() { events.push_back("help"); }
    LRESULT OnClose(WPARAM param, LPARAM id)
    {
        events.push_back("close " + std::to_string(param) + " " + std::to_string(id));
        return 0;
    }

    std::vector<std::string> events;
    std::vector<POINT> down, dbl;
};

// Ids missing from this map, such as command 3002, reach no handler, and the command test relies
// on that.
ZB_BEGIN_MESSAGE_MAP(ToolBarSink)
ZB_ON_COMMAND(3001, &ToolBarSink::OnHelp)
ZB_ON_UIMESSAGE(2, &ToolBarSink::OnClose)
ZB_END_MESSAGE_MAP()

class ZBQTViewTest : public ::testing::Test {
protected:
    // Qt needs an application object before the first widget is constructed, so it is obtained
    // before the test body runs.
    void SetUp() override { KavroTest::uiTestApp(); }
};

QColor pixel(QWidget& w, int x, int y)
{
    // Grabbing renders the widget together with its children, so a grab of the parent also shows
    // what a view on top of it paints. The coordinates are those of the grabbed widget.
    return w.grab().toImage().pixelColor(x, y);
}

void sendMouse(QWidget* target, QEvent::Type type, QPoint local)
{
    // The view takes its position from this event and not from the real cursor, so both the local
    // and the matching global point are filled in.
    QMouseEvent ev(type, QPointF(local), QPointF(target->mapToGlobal(local)), Qt::LeftButton,
                   Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &ev);
}

} // namespace

TEST_F(ZBQTViewTest, CreateSizesFromTheInclusiveRectangleAndBindsTheSink)
{
    ToolBarSink sink;
    QWidget parent;
    parent.resize(300, 200);
    parent.show(); // size events reach widgets that are on screen
    CZBView* facade = CreateZBView(&sink);
    ASSERT_NE(facade, nullptr);
    auto* view = dynamic_cast<CZBQTView*>(facade);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(sink.GetUIWnd(), view);
    EXPECT_EQ(facade->GetUIWnd(), view);
    // The cast must give the address of the CZBView part inside the widget, which may differ from
    // the address of the widget itself, so it is compared with the facade pointer.
    EXPECT_EQ(view->qt_metacast("CZBView"), static_cast<void*>(facade));

    EXPECT_EQ(facade->Create(nullptr, L"Tool bar", WS_VISIBLE, RECT{0, 0, 99, 29}, &parent, 77), 1);
    EXPECT_EQ(view->width(), 100);
    EXPECT_EQ(view->height(), 30);
    EXPECT_EQ(view->parentWidget(), &parent);
    EXPECT_EQ(view->windowTitle(), QStringLiteral("Tool bar"));
    EXPECT_EQ(view->GetControlId(), 77);
    EXPECT_FALSE(view->isHidden());
    EXPECT_EQ(facade->isWindow(), 0);
    // The client rectangle is inclusive as well: a width of 100 comes back as right = 99.
    RECT client;
    facade->GetViewClientRect(&client);
    EXPECT_EQ(client.left, 0);
    EXPECT_EQ(client.top, 0);
    EXPECT_EQ(client.right, 99);
    EXPECT_EQ(client.bottom, 29);
    ASSERT_FALSE(sink.events.empty());
    EXPECT_EQ(sink.events.back(), "create");
    // Create is the last event and the size is in the list too, so the sink hears of the size
    // before OnCreate runs.
    EXPECT_NE(std::find(sink.events.begin(), sink.events.end(), "size 0 100x30"),
              sink.events.end());

    // The width is 54 - 5 + 1 = 50 and the height 25 - 6 + 1 = 20.
    RECT moved{5, 6, 54, 25};
    facade->MoveWindow(&moved);
    EXPECT_EQ(view->geometry(), QRect(5, 6, 50, 20));
    EXPECT_EQ(sink.events.back(), "size 0 50x20");

    CZBView* hidden = CreateZBView(nullptr);
    hidden->Create(nullptr, L"", 0, RECT{0, 0, 9, 9}, &parent, 1);
    EXPECT_TRUE(dynamic_cast<QWidget*>(hidden)->isHidden()) << "no visible bit: hidden";
    DestroyZBView(hidden); // the parent keeps it and deletes it

    DestroyZBView(facade);
    EXPECT_EQ(sink.GetUIWnd(), view) << "DestroyZBView leaves the view to its parent";
    // Deleting the view takes it out of its parent, so the parent does not delete it again. The
    // sink must get OnDestroy and lose its pointer to the view.
    delete view;
    EXPECT_EQ(sink.events.back(), "destroy");
    EXPECT_EQ(sink.GetUIWnd(), nullptr);
}

TEST_F(ZBQTViewTest, PaintsItsColourBorderAndTransparency)
{
    QWidget parent;
    parent.resize(200, 100);
    QPalette pal = parent.palette();
    // Green is used by none of the view colours below, so a green pixel proves that the parent
    // shows through.
    pal.setColor(QPalette::Window, QColor(0, 200, 0));
    parent.setPalette(pal);
    parent.setAutoFillBackground(true);

    // The view lives on the stack and is declared after its parent, so it is destroyed first. In
    // the opposite order the parent would delete a stack object.
    CZBQTView view(nullptr);
    view.Create(nullptr, L"", WS_VISIBLE, RECT{10, 10, 109, 49}, &parent, 1);
    EXPECT_EQ(pixel(view, 50, 20), QColor(92, 101, 118)) << "default fill";

    // The lowest byte is red: 0x00E19350 gives red 0x50, green 0x93 and blue 0xE1.
    view.SetBGClr(0x00E19350);
    EXPECT_EQ(pixel(view, 50, 20), QColor(0x50, 0x93, 0xE1));

    // The view is 100 by 40, so (0, 0) and (99, 39) are its outermost corners, and a border one
    // pixel wide must cover both while leaving the middle alone.
    view.SetBorder(ZBRGB(255, 0, 0), 1);
    EXPECT_EQ(pixel(view, 0, 0), QColor(255, 0, 0));
    EXPECT_EQ(pixel(view, 99, 39), QColor(255, 0, 0));
    EXPECT_EQ(pixel(view, 50, 20), QColor(0x50, 0x93, 0xE1));

    view.SetBorder(0, 0);
    view.SetBGClr(0xFFFFFFFF); // alpha 0: the parent shows through
    // The view starts at (10, 10), so this parent pixel is the view's pixel (50, 20). A top byte
    // of 0xFF means see-through and 0x00 means opaque, as the next colour shows.
    EXPECT_EQ(pixel(parent, 60, 30), QColor(0, 200, 0));
    view.SetBGClr(0x000000FF);
    EXPECT_EQ(pixel(parent, 60, 30), QColor(255, 0, 0));

    view.SetBackground(L"no-such-image.png"); // stays with the colour
    EXPECT_EQ(pixel(view, 50, 20), QColor(255, 0, 0));
}

TEST_F(ZBQTViewTest, ReportsPressesInParentAndDoubleClicksInOwnCoordinates)
{
    ToolBarSink sink;
    QWidget parent;
    parent.resize(300, 200);
    CZBQTView view(&sink);
    view.Create(nullptr, L"", WS_VISIBLE, RECT{20, 30, 119, 79}, &parent, 1);

    sendMouse(&view, QEvent::MouseButtonPress, QPoint(5, 5));
    sendMouse(&view, QEvent::MouseButtonDblClick, QPoint(5, 5));
    // The view sits at (20, 30), so the press at (5, 5) is reported as (25, 35), while the double
    // click keeps (5, 5). A single entry here also shows that a double click is not reported as a
    // second press.
    ASSERT_EQ(sink.down.size(), 1u);
    EXPECT_EQ(sink.down[0].x, 25);
    EXPECT_EQ(sink.down[0].y, 35);
    ASSERT_EQ(sink.dbl.size(), 1u);
    EXPECT_EQ(sink.dbl[0].x, 5);
    EXPECT_EQ(sink.dbl[0].y, 5);

    CZBQTView silent(nullptr); // without a sink nothing is reported and nothing breaks
    silent.Create(nullptr, L"", WS_VISIBLE, RECT{0, 0, 9, 9}, &parent, 1);
    sendMouse(&silent, QEvent::MouseButtonPress, QPoint(1, 1));
}

TEST_F(ZBQTViewTest, CommandEventsRunTheSinksEntryOnly)
{
    ToolBarSink sink;
    CZBQTView view(&sink);
    // Drops whatever was recorded during construction, so the list can be compared as a whole.
    sink.events.clear();

    CZBCustomEvent help(WM_COMMAND, 0, 0, 3001);
    QCoreApplication::sendEvent(&view, &help);
    EXPECT_EQ(sink.events, (std::vector<std::string>{"help"}));

    sink.events.clear();
    CZBCustomEvent ok(WM_COMMAND, 0, 0, IDOK); // a view has no OK path
    QCoreApplication::sendEvent(&view, &ok);
    CZBCustomEvent other(WM_COMMAND, 0, 0, 3002);
    QCoreApplication::sendEvent(&view, &other);
    EXPECT_TRUE(sink.events.empty());

    CZBQTView noSink(nullptr);
    // sendEvent does not take ownership of the event, so the one on the stack can be sent a second
    // time.
    QCoreApplication::sendEvent(&noSink, &help);
}

TEST_F(ZBQTViewTest, ChildRowsAndRoundedCorners)
{
    CZBQTView view(nullptr);
    view.resize(200, 40);
    // The offset is set before the children are added and becomes their y position.
    view.SetViewVerticalOffset(3);
    std::vector<QWidget*> buttons;
    for (int i = 0; i < 3; ++i) {
        auto* b = new QWidget;
        b->resize(24, 20);
        // The view becomes the parent of the added widget and so deletes it later. Positions
        // advance by the width plus a gap of 9: 10, then 10 + 24 + 9 = 43, then 76.
        view.AddViewButton(b);
        buttons.push_back(b);
    }
    auto* check = new QWidget;
    check->resize(16, 16);
    view.AddViewCheck(check); // rows are independent
    EXPECT_EQ(buttons[0]->pos(), QPoint(10, 3));
    EXPECT_EQ(buttons[1]->pos(), QPoint(43, 3));
    EXPECT_EQ(buttons[2]->pos(), QPoint(76, 3));
    EXPECT_EQ(check->pos(), QPoint(10, 3));
    EXPECT_EQ(buttons[2]->parentWidget(), &view);
    EXPECT_EQ(buttons[2]->size(), QSize(24, 20));

    CZBQTView plain(nullptr);
    plain.show();
    plain.resize(100, 40);
    EXPECT_TRUE(plain.mask().isEmpty()) << "radius 0 sets no mask";

    CZBQTView round(nullptr);
    round.SetRoundCornerRadius(10);
    // Shown before it is resized, so that the resize event arrives at once and the mask can be
    // read straight afterwards.
    round.show();
    round.resize(100, 40);
    QRegion mask = round.mask();
    EXPECT_FALSE(mask.isEmpty());
    EXPECT_FALSE(mask.contains(QPoint(0, 0)));
    EXPECT_FALSE(mask.contains(QPoint(99, 39)));
    EXPECT_TRUE(mask.contains(QPoint(50, 20)));
    // With a radius of 10 the top edge is straight again from x = 10, and the left edge is
    // straight at half height, so both points belong to the mask.
    EXPECT_TRUE(mask.contains(QPoint(10, 0)));
    EXPECT_TRUE(mask.contains(QPoint(0, 20)));
}
