// The list box (entries, current row, text copy, mouse to the sink only) and
// the group box (title, visibility, geometry).
#include "ui/qt/ZBQTListBox.h"

#include <string>
#include <vector>

#include <QTest>

#include <gtest/gtest.h>

#include "UiTestApp.h"
#include "ui/ZBUI.h"
#include "ui/qt/ZBQTGroupBox.h"

namespace {

using namespace KavroTest;

// Logs the mouse callbacks of the list box in order, so that a drag can be compared as one
// sequence. The list box tests check the values returned by the interface against the rows, then
// send mouse events straight to the viewport. The group box test uses no sink and compares each
// interface call with the state of the Qt widget, including calls that must change nothing.
class ListBoxSink : public IZBListBoxEvent {
public:
    std::vector<std::string> log;
    void LISTBOX_OnMousePress() override { log.push_back("press"); }
    void LISTBOX_OnMouseRelease() override { log.push_back("release"); }
    void LISTBOX_OnMouseMove() override { log.push_back("move"); }
};

class ZBQTListBoxTest : public ::testing::Test {
protected:
    void SetUp() override { uiTestApp(); }
};

TEST_F(ZBQTListBoxTest, EntriesAndCurrentRow)
{
    QWidget parent;
    CZBListBox* box = CreateZBListBox(nullptr);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->Create(WS_VISIBLE, RECT{5, 6, 105, 206}, &parent, 7), 1);
    auto* widget = dynamic_cast<CZBQTListBox*>(box);
    EXPECT_EQ(widget->geometry(), QRect(5, 6, 100, 200));
    EXPECT_EQ(widget->parentWidget(), &parent);

    EXPECT_EQ(box->GetCount(), 0);
    EXPECT_EQ(box->GetCurSel(), -1);
    EXPECT_EQ(box->AddString(L"ab"), 0);
    EXPECT_EQ(box->AddString(L"\u00e9t\u00e9"), 1);
    // Deleting returns the number of entries left; row 5 does not exist, so both stay and the
    // result is 2.
    EXPECT_EQ(box->DeleteString(5), 2);
    EXPECT_EQ(box->GetCount(), 2);

    EXPECT_EQ(box->SetCurSel(1), 1);
    // A row out of range, -1 included, gives -1 and keeps the current row, so -1 does not clear
    // the selection.
    EXPECT_EQ(box->SetCurSel(2), -1);
    EXPECT_EQ(box->SetCurSel(-1), -1);
    EXPECT_EQ(box->GetCurSel(), 1);

    struct Case {
        int index;
        int capacity;
        int result;
        std::wstring written;
    };
    // A valid row returns its full length whatever the capacity, which counts the terminator: row
    // 1 with capacity 2 gets one letter and a null but still returns 3. Capacity 0 or a bad row
    // writes nothing.
    const Case cases[] = {
        {0, 10, 2, L"ab"},      {1, 10, 3, L"\u00e9t\u00e9"}, {1, 2, 3, L"\u00e9"},
        {0, 0, 2, L"########"}, {2, 10, -1, L"########"},     {-1, 10, -1, L"########"},
    };
    for (const Case& c : cases) {
        // Eight marks and a terminator, fresh for each case, so an untouched buffer can still be
        // compared as a string.
        wchar_t buf[9] = L"########";
        EXPECT_EQ(box->GetText(c.index, buf, c.capacity), c.result) << c.index << " " << c.capacity;
        EXPECT_EQ(std::wstring(buf), c.written) << c.index << " " << c.capacity;
    }

    EXPECT_EQ(box->DeleteString(0), 1);
    wchar_t buf[8] = {};
    box->GetText(0, buf, 8);
    EXPECT_EQ(std::wstring(buf), L"\u00e9t\u00e9");
    // Deleted while the parent is alive, which takes it off the parent's list of children and
    // avoids a second delete.
    delete widget;
}

TEST_F(ZBQTListBoxTest, MouseGoesToTheSinkAndSelectsNothing)
{
    ListBoxSink sink;
    CZBQTListBox box(&sink);
    box.Create(WS_VISIBLE, RECT{0, 0, 200, 200}, nullptr, 1);
    box.AddString(L"one");
    box.AddString(L"two");
    ASSERT_TRUE(waitFor([&] { return box.isVisible(); }));
    const QPoint second = box.visualItemRect(box.item(1)).center();
    // A drag over the second entry: press, move with the button held, release.
    for (QEvent::Type type :
         {QEvent::MouseButtonPress, QEvent::MouseMove, QEvent::MouseButtonRelease}) {
        // Qt gives the buttons still down after the event, so a release has none. A move is the
        // reverse: no button caused it, but the left one is held.
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, QPointF(second), QPointF(box.viewport()->mapToGlobal(second)),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                          Qt::NoModifier);
        // Delivered before the call returns, so the log is complete after the loop without
        // waiting.
        QCoreApplication::sendEvent(box.viewport(), &event);
    }
    // Rules out only the row that was dragged over; the current row may be any other value.
    EXPECT_NE(box.GetCurSel(), 1);
    EXPECT_TRUE(box.selectedItems().isEmpty());
    EXPECT_EQ(sink.log, (std::vector<std::string>{"press", "move", "release"}));

    CZBQTListBox quiet(nullptr); // no sink: nothing to call, nothing breaks
    quiet.Create(WS_VISIBLE, RECT{0, 0, 50, 50}, nullptr, 2);
    QTest::mouseClick(quiet.viewport(), Qt::LeftButton, {}, QPoint(5, 5));
}

TEST_F(ZBQTListBoxTest, GroupBoxTitleVisibilityAndGeometry)
{
    QWidget parent;
    CZBGroupBox* group = CreateZBGroupBox(nullptr);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->Create(L"Options \u00e4", WS_VISIBLE, RECT{10, 20, 110, 70}, &parent, 3), 1);
    auto* widget = dynamic_cast<CZBQTGroupBox*>(group);
    EXPECT_EQ(widget->title(), QString::fromUtf8("Options ä"));
    EXPECT_EQ(widget->geometry(), QRect(10, 20, 100, 50));
    parent.show();
    EXPECT_TRUE(widget->isVisible());
    group->ShowWindow(0);
    EXPECT_TRUE(widget->isVisible()) << "ShowWindow leaves the frame as it is";

    wchar_t buf[4] = {L'x', L'x', L'x', 0};
    // Reading the title gives -1 and leaves the buffer alone; setting it below has no effect
    // either.
    EXPECT_EQ(group->GetWindowTextW(buf, 4), -1);
    EXPECT_EQ(std::wstring(buf), L"xxx");
    group->SetWindowTextW(L"new");
    EXPECT_EQ(widget->title(), QString::fromUtf8("Options ä"));

    RECT r{1, 2, 30, 40};
    group->MoveWindow(&r);
    // This overload counts the right and bottom edges as inside: 30 - 1 + 1 = 30 wide and 40 - 2 +
    // 1 = 39 high. Create() above took the plain difference, 110 - 10 = 100.
    EXPECT_EQ(widget->geometry(), QRect(1, 2, 30, 39));
    // The four numbers are x, y, width and height, used as they are.
    group->MoveWindow(3, 4, 5, 6);
    EXPECT_EQ(widget->geometry(), QRect(3, 4, 5, 6));

    CZBQTGroupBox hidden(nullptr);
    // The parent is already shown, so the missing WS_VISIBLE bit is what keeps this one hidden.
    hidden.Create(L"", 0, RECT{0, 0, 10, 10}, &parent, 4);
    EXPECT_FALSE(hidden.isVisible());
}

} // namespace
