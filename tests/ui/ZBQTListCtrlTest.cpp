// The list control: the task table as the application builds it, rows and
// columns, stripes, item data, row clicks and their notifications, header
// sorting, and the cell widgets (progress bars, check boxes, buttons) kept in
// step with their rows.
#include "ui/qt/ZBQTListCtrl.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QHeaderView>
#include <QProgressBar>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "SkinFixture.h"
#include "ui/ZBCustomEvent.h"
#include "UiTestApp.h"
#include "ui/ZBUI.h"
#include "ui/qt/ZBQTButton.h"
#include "ui/qt/ZBQTProgressCtrl.h"
#include "ui/qt/ZBQTRadioBox.h"

namespace {

using namespace KavroTest;

// A parent window that logs what the list sends it; notify records are read
// while they exist, during the send.
class ListParent : public QWidget {
public:
    ListParent() { resize(900, 500); }
    std::vector<std::string> log;

protected:
    // Each message becomes one text line, so a test can compare a whole exchange, order included,
    // with a vector of strings. The sender's id is appended to all three forms, which gives "sort
    // 1 id 1206" for a sort and "command 273 2134 id 2134", with the id twice, for a command.
    void customEvent(QEvent* e) override
    {
        // The static_cast below is valid only for this event type, so other custom events have to
        // leave here.
        if (e->type() != CZBCustomEvent::EventType())
            return;
        auto* ev = static_cast<CZBCustomEvent*>(e);
        std::string line;
        // Sorts are also WM_NOTIFY messages, but their parameter points to a plain int. They must
        // be picked out before the general branch, which would read that int as a much larger
        // NMITEMACTIVATE record.
        if (ev->m_nMessage == WM_NOTIFY && ev->m_nCode == ZB_NM_SORT) {
            line = "sort " + std::to_string(*reinterpret_cast<int*>(ev->m_param));
        } else if (ev->m_nMessage == WM_NOTIFY) {
            auto* rec = reinterpret_cast<NMITEMACTIVATE*>(ev->m_param);
            // The widest possible values (a 10-digit code, two 11-character ints and 16 hex
            // digits) make 71 characters, so the line is not cut short.
            char buf[96];
            snprintf(buf, sizeof buf, "notify %u row %d col %d data %llx", ev->m_nCode, rec->iItem,
                     rec->iSubItem, static_cast<unsigned long long>(rec->lParam));
            line = buf;
        } else {
            line = "command " + std::to_string(ev->m_nMessage) + " " + std::to_string(ev->m_nID);
        }
        log.push_back(line + " id " + std::to_string(ev->m_nID));
    }
};

// Writes the list's direct calls into a log owned elsewhere. The fixture passes the parent
// window's log, so calls to the sink and messages to the parent stand in one sequence and their
// relative order can be checked. The vector must outlive the calls made through this sink.
class ListSink final : public IZBListCtrlEvent {
public:
    explicit ListSink(std::vector<std::string>* log) : m_log(log) {}
    void Selection_OnMouseRelease(int any) override
    {
        m_log->push_back("release " + std::to_string(any));
    }
    void OnButton(int id, int row) override
    {
        m_log->push_back("button " + std::to_string(id) + " row " + std::to_string(row));
    }

private:
    std::vector<std::string>* m_log;
};

// The style the main window gives its task list.
ListCtrlStyle TaskListStyle()
{
    ListCtrlStyle s;
    s.strEvenRowColor = L"f6f7fa";
    s.strOddRowColor = L"FcFcFc";
    s.strColor3 = L"FCE2C6";
    s.strColor4 = L"FAB400";
    s.strColor5 = L"000000";
    s.nSpare1 = 13;
    s.nSpare2 = 13;
    // Many expected positions below follow from these two heights, with the remainder halved in
    // whole numbers: in a row of 30 a bar of 23 starts at (30-23)/2 = 3, a button of 24 at 3 and a
    // check box of 16 at 7. In the header of 40 a check box starts at 12.
    s.nHeaderHeight = 40;
    s.nRowHeight = 30;
    return s;
}

// Pixels whose colours differ clearly; edges may be smoothed a little differently.
int DifferentPixels(const QImage& a, const QImage& b)
{
    // Images of unequal size cannot be compared point by point, so all of the first image's pixels
    // count as different and an "almost equal" check fails.
    if (a.size() != b.size())
        return a.width() * a.height();
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            // The three channel differences are added up and alpha is ignored. A pixel off by 16
            // in each channel sums to 48 and still passes as equal; one more step in one channel
            // makes it count.
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            if (std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) +
                    std::abs(p.blue() - q.blue()) >
                48)
                ++count;
        }
    return count;
}

// Needs more than 32 bits, so item data cut to an int anywhere on its way shows up as a mismatch.
// Adding the row number makes each task's value distinct and tells after a move which row it came
// from: row 2 carries 0x7f12345678900002.
const uintptr_t kTaskBase = static_cast<uintptr_t>(0x7f12345678900000ULL);

class ZBQTListCtrlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs an application object before the first widget is constructed, so this call
        // precedes the parent window.
        uiTestApp();
        parent = std::make_unique<ListParent>();
        sink = std::make_unique<ListSink>(&parent->log);
    }
    void TearDown() override
    {
        // The parent window goes while the sink still exists. Deletions that were only posted are
        // then carried out at once, so that none is left to run during the next test.
        parent.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Set up as the main window sets up its task list, with rows appended as
    // it appends tasks: no item in the progress column.
    CZBQTListCtrl* MakeTaskList(int rows)
    {
        // The list is driven through its facade, as the application does it, and handed back as
        // the concrete class so that tests can also use the Qt table functions.
        CZBListCtrl* facade = CreateZBListCtrl(sink.get());
        EXPECT_NE(facade, nullptr);
        ListCtrlStyle style = TaskListStyle();
        // A row takes its height when it is inserted and keeps it after a later skin change, so
        // the skin has to be set before the first task is added.
        EXPECT_EQ(facade->SetSkin(&style), 1);
        // 1206 is the control id which the logged lines from the list carry at their end as "id
        // 1206".
        EXPECT_EQ(facade->Create(0x10010001, RECT{15, 15, 15, 697}, parent.get(), 1206, true), 1);
        // Header sorting starts switched off; a test that sorts by clicking must enable it first.
        facade->SetHeaderSortEnable(0);
        facade->SetSortIndicatorShown(0);
        facade->SetShowGrid(0);
        facade->SetExtendedStyle(0x20);
        const wchar_t* headings[] = {L"Status", L"File Name", L"Progress", L"Output Format"};
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(facade->InsertColumn(c, headings[c], 0, -1, -1), c);
        RECT rect{10, 10, 869, 409};
        facade->MoveWindow(&rect);
        // Widths come after the last InsertColumn, because inserting a column spreads the widths
        // evenly again and would discard them.
        facade->SetColumnWidth(0, 80);
        facade->SetColumnWidth(1, 250);
        facade->SetColumnWidth(2, 300);
        for (int r = 0; r < rows; ++r)
            AddTask(facade, r);
        facade->ShowWindow(1);
        parent->show();
        auto* list = dynamic_cast<CZBQTListCtrl*>(facade);
        // Clicks and cell rectangles are meaningful only once the window is up, so the list is
        // returned after it has become visible.
        EXPECT_TRUE(waitFor([&] { return list->isVisible(); }));
        return list;
    }
    // Appends one task. The row passed in must equal the current item count, since the insertion
    // goes to the end and the later calls address the cell by this number.
    static void AddTask(CZBListCtrl* list, int row)
    {
        EXPECT_EQ(list->InsertItem(list->GetItemCount(), L""), row);
        // The data is stored after the item of column 0 exists and that cell's text is not set
        // again here: giving column 0 a new text item would reset the data to 0.
        EXPECT_EQ(list->SetItemData(row, kTaskBase + row), 1);
        const std::wstring name = L"file" + std::to_wstring(row) + L".mp4";
        EXPECT_EQ(list->SetItemText(row, 1, name.c_str()), 1);
        ImageButtonStyle button;
        // Puts a progress bar of 270 by 23 with id 1222 into column 2. No text is ever set there,
        // so the cell holds a widget but no table item.
        list->AddOperateBtn(row, 2, L"", 1222, button, 270, 23);
        list->SetItemShow(row, 2, 1222, true);
        list->SetProgress(row, 0);
        EXPECT_EQ(list->SetItemText(row, 3, L"Standard MP4 Format"), 1);
    }
    // The progress bar shown in the cell, or null.
    static QProgressBar* BarAt(CZBQTListCtrl* list, int row, int column = 2)
    {
        // The cell widget is a container and the bar is a child of it. A missing row, a cell
        // without a widget and a container without a bar all come back as null, so callers can
        // test for absence.
        QWidget* cell = list->indexWidget(list->model()->index(row, column));
        return cell ? cell->findChild<QProgressBar*>() : nullptr;
    }
    static QPoint CellCentre(CZBQTListCtrl* list, int row, int column)
    {
        // The point is in viewport coordinates, so clicks made with it have to be sent to the
        // viewport and not to the list itself, whose origin also takes in the header.
        return list->visualRect(list->model()->index(row, column)).center();
    }
    static std::wstring Text(CZBListCtrl* list, int row, int column)
    {
        // GetItemText writes no terminator. The zeroed buffer is one character longer than the
        // length passed, so the string always ends, and a failed call yields an empty string.
        wchar_t buf[251] = {};
        list->GetItemText(row, column, buf, 250);
        return buf;
    }

    std::unique_ptr<ListParent> parent;
    std::unique_ptr<ListSink> sink;
};

TEST_F(ZBQTListCtrlTest, TaskListShowsProgressAndKeepsPointerData)
{
    CZBQTListCtrl* list = MakeTaskList(3);
    EXPECT_EQ(list->GetItemCount(), 3);
    EXPECT_EQ(list->horizontalHeader()->height(), 40);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(list->rowHeight(r), 30);
        EXPECT_EQ(list->GetItemData(r), kTaskBase + r) << "64-bit data of row " << r;
        EXPECT_EQ(list->item(r, 2), nullptr) << "no item under the progress bar";
    }
    EXPECT_EQ(Text(list, 1, 1), L"file1.mp4");

    QProgressBar* bar = BarAt(list, 1);
    ASSERT_NE(bar, nullptr);
    // The geometry is relative to the cell's container: 10 in from the left and 3 down, which
    // centres 23 pixels in a row of 30.
    EXPECT_EQ(bar->geometry(), QRect(10, 3, 270, 23));
    EXPECT_TRUE(bar->isVisibleTo(list));

    // Only the middle bar is moved; both neighbours must stay at 0, which rules out an index that
    // is off by one in either direction.
    list->SetProgress(1, 42);
    EXPECT_EQ(bar->text(), QString("42%"));
    EXPECT_EQ(BarAt(list, 0)->value(), 0);
    EXPECT_EQ(BarAt(list, 2)->value(), 0);

    // The grab of the table shows the bar as a bar at 42 looks on its own.
    CZBQTProgressCtrl reference(nullptr);
    reference.Create(0, RECT{0, 0, 270, 23}, nullptr, 1222);
    reference.SetPos(42);
    const QImage expected = reference.grab().toImage();
    reference.SetPos(0);
    const QImage atZero = reference.grab().toImage();
    const QImage table = list->grab().toImage();
    // The grab covers the whole list, header included, so the bar's corner is first translated
    // into list coordinates before its area is cut out.
    const QPoint origin = bar->mapTo(list, QPoint(0, 0));
    const QImage shown = table.copy(QRect(origin, QSize(270, 23)));
    // Of 6210 pixels fewer than 124 may differ from a bar at 42, while more than 1242 must differ
    // from a bar at 0. The second check shows that the comparison can tell the two states apart
    // and does not pass on a blank picture.
    const int pixels = 270 * 23;
    EXPECT_LT(DifferentPixels(shown, expected), pixels / 50);
    EXPECT_GT(DifferentPixels(shown, atZero), pixels / 5);
}

TEST_F(ZBQTListCtrlTest, RowClickReachesSinkAndParent)
{
    CZBQTListCtrl* list = MakeTaskList(3);
    struct Case {
        const char* where;
        int row;
        int column;
    };
    // Clicks on a text cell, on the icon column and on the progress bar
    // (whose cell holds a widget and no item) all select the whole row.
    const Case cases[] = {{"name cell", 1, 1}, {"status cell", 2, 0}, {"progress bar", 0, 2}};
    for (const Case& c : cases) {
        // The log is compared as a whole after each click, so whatever earlier steps wrote has to
        // go first.
        parent->log.clear();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, CellCentre(list, c.row, c.column));
        char expected[96];
        // The expected column is 0 for every case, although columns 1, 0 and 2 are clicked: a row
        // click reports the row and its data, not the cell. The sink's line comes before the
        // parent's.
        snprintf(expected, sizeof expected, "notify 2 row %d col 0 data %llx id 1206", c.row,
                 static_cast<unsigned long long>(kTaskBase + c.row));
        EXPECT_EQ(parent->log, (std::vector<std::string>{"release 1", expected})) << c.where;
        std::set<int> rows;
        list->GetSelectRow(rows);
        EXPECT_EQ(rows, (std::set<int>{c.row})) << c.where;
        EXPECT_EQ(list->IsSelected(c.row), 1) << c.where;
    }

    // A release that leaves nothing selected reports 0 and notifies nobody.
    list->clearSelection();
    parent->log.clear();
    // Three rows of 30 fill only the top 90 pixels of the viewport, so a point 5 above its lower
    // edge hits no row.
    const QPoint below(20, list->viewport()->height() - 5);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, below);
    EXPECT_EQ(parent->log, (std::vector<std::string>{"release 0"}));
}

TEST_F(ZBQTListCtrlTest, RowClickWithoutParentOnlyTellsTheSink)
{
    // The fixture's sink writes to the parent window's log, so this list without a parent gets a
    // log of its own. It is declared first and therefore destroyed last, after the sink and the
    // list that use it.
    std::vector<std::string> log;
    ListSink quiet(&log);
    CZBQTListCtrl list(&quiet);
    list.InsertColumn(0, L"A", 0, 0, 0);
    list.resize(200, 200);
    list.InsertItem(0, L"x");
    list.show();
    ASSERT_TRUE(waitFor([&] { return list.isVisible(); }));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, CellCentre(&list, 0, 0));
    EXPECT_EQ(log, (std::vector<std::string>{"release 1"}));
    EXPECT_EQ(list.IsSelected(0), 1);
}

TEST_F(ZBQTListCtrlTest, HeaderSortAlternatesAndNotifies)
{
    CZBQTListCtrl* list = MakeTaskList(0);
    // The starting order "bca" is neither ascending nor descending, so either sorted result proves
    // that rows really moved. The data values base+0, +1 and +2 belong to b, c and a.
    const wchar_t* names[] = {L"b", L"c", L"a"};
    for (int r = 0; r < 3; ++r) {
        list->InsertItem(r, L"");
        list->SetItemData(r, kTaskBase + r);
        list->SetItemText(r, 1, names[r]);
    }
    list->SetHeaderSortEnable(1);
    QHeaderView* header = list->horizontalHeader();
    auto clickHeader = [&](int column) {
        // Aims at the middle of the section, since a press near a section's edge can start a
        // column resize instead of a click.
        const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, 10));
    };
    auto column1 = [&] {
        std::wstring s;
        for (int r = 0; r < list->GetItemCount(); ++r)
            s += Text(list, r, 1);
        return s;
    };

    // The first plain click sorts descending and the following ones alternate: cba, abc, cba.
    clickHeader(1);
    EXPECT_EQ(column1(), L"cba");
    EXPECT_TRUE(header->isSortIndicatorShown());
    clickHeader(1);
    EXPECT_EQ(column1(), L"abc");
    clickHeader(1);
    EXPECT_EQ(column1(), L"cba");
    // The number after "sort" is the clicked column and not the direction, so all three lines are
    // the same although the order alternates.
    EXPECT_EQ(parent->log,
              (std::vector<std::string>{"sort 1 id 1206", "sort 1 id 1206", "sort 1 id 1206"}));

    // Column 0 never sorts; a column whose first cell holds a widget neither.
    parent->log.clear();
    // This click leaves the rows as they are and sends no message, but it does take the sort
    // indicator away.
    clickHeader(0);
    EXPECT_FALSE(header->isSortIndicatorShown());
    EXPECT_EQ(column1(), L"cba");
    // Places a widget in the first row of column 2. That is enough to block sorting by this
    // column, even through the forced call on the next line.
    list->AddOperateBtn(0, 2, L"", 1222, ImageButtonStyle(), 100, 20);
    list->EmitHeadClickFun(2);
    EXPECT_TRUE(parent->log.empty());

    // A forced click sorts ascending; plain clicks go on from where they were.
    list->EmitHeadClickFun(1);
    // The three clicks above ended on descending, so ascending is due next. The forced sort does
    // not use up that turn: the next click gives abc once more, and only the one after it cba.
    EXPECT_EQ(column1(), L"abc");
    clickHeader(1);
    EXPECT_EQ(column1(), L"abc"); // the alternation was due to sort ascending
    clickHeader(1);
    EXPECT_EQ(column1(), L"cba");

    // Rows keep their data through sorting.
    for (int r = 0; r < 3; ++r) {
        const std::wstring name = Text(list, r, 1);
        // With the rows now in the order c, b, a, the expected data is base+1, base+0 and base+2.
        const uintptr_t expected = kTaskBase + (name == L"b" ? 0 : name == L"c" ? 1 : 2);
        EXPECT_EQ(list->GetItemData(r), expected);
    }

    // Disabled: clicks do nothing.
    parent->log.clear();
    list->SetHeaderSortEnable(0);
    clickHeader(1);
    EXPECT_EQ(column1(), L"cba");
    EXPECT_TRUE(parent->log.empty());
}

// After a header sort every call that names a row reaches the widgets shown in
// that row, through more than one sort.
TEST_F(ZBQTListCtrlTest, CellWidgetsFollowTheirRowsThroughSorting)
{
    CZBQTListCtrl* list = MakeTaskList(3);
    const wchar_t* names[] = {L"b", L"c", L"a"};
    ImageButtonStyle style;
    ImageRadioBox box;
    for (int r = 0; r < 3; ++r) {
        // Each row ends up with three kinds of cell widget: the bar from the setup in column 2, a
        // button in column 3 and a check box in column 0. Each kind is addressed by a different
        // call below.
        list->SetItemText(r, 1, names[r]);
        list->SetItemWidget(r, 3, L"go", nullptr, nullptr, style, style, style);
        list->SetItemCheckWidget(r, 0, box);
    }
    list->SetHeaderSortEnable(1);
    // The three lookups ask the table again on every call. A widget pointer kept across a sort
    // could belong to another row by then.
    auto barShown = [&](int row) { return BarAt(list, row); };
    auto buttonShown = [&](int row) {
        return list->indexWidget(list->model()->index(row, 3))->findChild<CZBQTButton*>();
    };
    auto boxShown = [&](int row) {
        return list->indexWidget(list->model()->index(row, 0))->findChild<CZBQTRadioBox*>();
    };

    QHeaderView* header = list->horizontalHeader();
    struct Sort {
        const char* what;
        std::function<void()> run;
        const wchar_t* order; // column 1 from the top
    };
    // Two different orders are run one after the other. From b, c, a the first sort moves every
    // row and the second swaps the top and bottom ones, so a row mapping that is right only after
    // one sort fails in the second round. The first plain click sorts descending, hence "cba".
    const Sort sorts[] = {
        {"forced ascending", [&] { list->EmitHeadClickFun(1); }, L"abc"},
        {"clicked descending",
         [&] {
             const int x = header->sectionViewportPosition(1) + header->sectionSize(1) / 2;
             QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, 10));
         },
         L"cba"},
    };
    for (const Sort& sort : sorts) {
        sort.run();
        std::wstring column1;
        for (int r = 0; r < 3; ++r)
            column1 += Text(list, r, 1);
        ASSERT_EQ(column1, sort.order);
        const std::string what = sort.what;

        for (int r = 0; r < 3; ++r) {
            // Distinct values of 10, 20 and 30 show which bar a call has reached, not just that
            // some bar changed.
            list->SetProgress(r, 10 * (r + 1));
            EXPECT_EQ(barShown(r)->value(), 10 * (r + 1)) << what << " row " << r;
        }

        list->SetItemShow(1, 2, 1222, false);
        EXPECT_FALSE(barShown(1)->isVisibleTo(list)) << what;
        EXPECT_TRUE(barShown(0)->isVisibleTo(list)) << what;
        EXPECT_TRUE(barShown(2)->isVisibleTo(list)) << what;
        // The bar is shown again because the next round expects to begin with all bars visible.
        list->SetItemShow(1, 2, 1222, true);

        // The zeros are written explicitly because the first round leaves one box checked, and the
        // second sort then carries that row to another place.
        for (int r = 0; r < 3; ++r)
            list->SetCheck(r, r == 2 ? 1 : 0);
        for (int r = 0; r < 3; ++r) {
            EXPECT_EQ(boxShown(r)->GetCheck(), r == 2 ? 1 : 0) << what << " row " << r;
            EXPECT_EQ(list->IsCheck(r), r == 2 ? 1 : 0) << what << " row " << r;
        }

        list->SetBtnEnable(0, false);
        EXPECT_FALSE(buttonShown(0)->isEnabled()) << what;
        EXPECT_TRUE(buttonShown(1)->isEnabled()) << what;
        EXPECT_TRUE(buttonShown(2)->isEnabled()) << what;
        // A disabled widget ignores mouse clicks, so the button must be enabled again before it is
        // clicked below.
        list->SetBtnEnable(0, true);

        for (int r = 0; r < 3; ++r) {
            parent->log.clear();
            QTest::mouseClick(buttonShown(r), Qt::LeftButton, {}, QPoint(5, 5));
            // The line is searched for and not compared with the whole log, because clicking a
            // cell button also produces a row notification and a command.
            const std::string expected = "button 2137 row " + std::to_string(r);
            EXPECT_NE(std::find(parent->log.begin(), parent->log.end(), expected),
                      parent->log.end())
                << what << " row " << r;
        }
    }
}

TEST_F(ZBQTListCtrlTest, DeletingRowsKeepsBarsInStepWithTheirRows)
{
    CZBQTListCtrl* list = MakeTaskList(6);
    // Every bar gets a value that names its original row, so after the deletion a bar showing 13
    // is known to come from row 3.
    for (int r = 0; r < 6; ++r)
        list->SetProgress(r, 10 + r);

    // As the main window deletes task 2: its bar first, then the selected row.
    list->DeleteOperateBtn(2, 1, 1222); // another column: nothing
    EXPECT_NE(BarAt(list, 2), nullptr);
    list->DeleteOperateBtn(2, 2, 1222);
    EXPECT_EQ(BarAt(list, 2), nullptr);
    int row = 2;
    list->SetItemSelected(&row, 1, true);
    std::set<int> rows;
    // The set is both input and output: rows already in it are removed along with the selected
    // ones, and afterwards it holds all the numbers removed. Here it goes in empty and returns
    // {2}.
    list->DeleteSelectedItems(rows);
    EXPECT_EQ(rows, (std::set<int>{2}));
    ASSERT_EQ(list->GetItemCount(), 5);
    // Runs the deletions Qt has only queued. Widgets of the removed row are then really gone, and
    // a pointer still kept to one of them would be stale in the calls that follow.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Maps each new row number to its old one. Row 2, for example, was row 3, so it must show data
    // base+3 and a bar at 13 until SetProgress sets it to 52.
    const int before[] = {0, 1, 3, 4, 5};
    for (int r = 0; r < 5; ++r) {
        EXPECT_EQ(list->GetItemData(r), kTaskBase + before[r]);
        ASSERT_NE(BarAt(list, r), nullptr);
        EXPECT_EQ(BarAt(list, r)->value(), 10 + before[r]) << r;
        list->SetProgress(r, 50 + r);
        EXPECT_EQ(BarAt(list, r)->value(), 50 + r) << "SetProgress reaches the bar of row " << r;
    }
    list->SetItemShow(3, 2, 1222, false);
    EXPECT_FALSE(BarAt(list, 3)->isVisibleTo(list));
    EXPECT_TRUE(BarAt(list, 4)->isVisibleTo(list));

    // Everything goes; later calls find nothing and touch nothing.
    EXPECT_EQ(list->DeleteAllItems(), 1);
    EXPECT_EQ(list->GetItemCount(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The table is empty now, so even row 0 is out of range; these three calls have to return
    // without looking up a widget.
    list->SetProgress(0, 5);
    list->SetItemShow(0, 2, 1222, true);
    list->DeleteOperateBtn(0, 2, 1222);
}

TEST_F(ZBQTListCtrlTest, ALongListShowsTheCellWidgetsOfTheRowsInView)
{
    const int kRows = 300;
    CZBQTListCtrl* list = MakeTaskList(kRows);
    QWidget* viewport = list->viewport();
    auto cell = [&](int r) { return list->indexWidget(list->model()->index(r, 2)); };
    // A row's widget is shown where its row is in view, at the row's place,
    // and hidden elsewhere (the first two rows keep theirs as anchors).
    auto checkPlacement = [&](const char* when) {
        int nInView = 0;
        for (int r = 0; r < list->GetItemCount(); ++r) {
            // The rectangle is in viewport coordinates, and a row cut off at the top or bottom
            // edge counts as in view as soon as it overlaps by a pixel.
            const QRect rowRect = list->visualRect(list->model()->index(r, 2));
            const bool bInView = rowRect.intersects(viewport->rect());
            ASSERT_NE(cell(r), nullptr) << when << " row " << r;
            if (bInView || r < 2) {
                EXPECT_TRUE(cell(r)->isVisibleTo(list)) << when << " row " << r;
                // Rows 0 and 1 are compared as well when they are scrolled out. Their row top is
                // then negative, so the visible widget must lie above the viewport and not remain
                // over other rows.
                EXPECT_EQ(cell(r)->geometry().top(), rowRect.top()) << when << " row " << r;
            } else {
                EXPECT_FALSE(cell(r)->isVisibleTo(list)) << when << " row " << r;
            }
            nInView += bInView;
        }
        // The bounds keep the check from passing emptily: with no rows in view the placement would
        // go untested, and with all 300 in view the hiding would.
        EXPECT_GT(nInView, 5) << when;
        EXPECT_LT(nInView, 20) << when;
    };
    checkPlacement("at the top");

    list->scrollToBottom();
    // Lets the work queued by scrolling finish, so that the placement is checked in its settled
    // state.
    QCoreApplication::processEvents();
    checkPlacement("at the bottom");
    // The last row's bar takes its progress and its button its click.
    list->SetProgress(kRows - 1, 77);
    EXPECT_EQ(BarAt(list, kRows - 1)->value(), 77);

    // Rows added and removed while scrolled: the widgets follow their rows.
    AddTask(list, kRows);
    int row = kRows - 3;
    list->SetItemSelected(&row, 1, true);
    std::set<int> removed;
    list->DeleteSelectedItems(removed);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    ASSERT_EQ(list->GetItemCount(), kRows);
    checkPlacement("after adding and removing");
    EXPECT_EQ(BarAt(list, kRows - 2)->value(), 77);

    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
    QCoreApplication::processEvents();
    checkPlacement("in the middle");
}

TEST_F(ZBQTListCtrlTest, RemovedRowsLeaveNoWidgetBehind)
{
    // Rows removed without DeleteOperateBtn, and cells whose widgets were
    // replaced: no later call may reach a widget Qt deleted.
    CZBQTListCtrl* list = MakeTaskList(4);
    ImageRadioBox box;
    ImageButtonStyle button;
    for (int r = 0; r < 4; ++r) {
        list->SetItemCheckWidget(r, 0, box);
        list->SetItemWidget(r, 3, L"a", L"b", nullptr, button, button, button);
    }
    // Row 3 had two buttons in this cell and now has one, so the two earlier buttons must no
    // longer be reachable by row.
    list->SetItemWidget(3, 3, L"only", nullptr, nullptr, button, button, button); // replaces
    list->SetCheck(3, 1);
    // Removing row 1 moves row 2 to 1 and row 3 to 2; the numbers used from here on are the new
    // ones.
    int rows[] = {1};
    list->SetItemSelected(rows, 1, true);
    std::set<int> removed;
    list->DeleteSelectedItems(removed);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(list->GetItemCount(), 3);

    // The former row 3 is row 2 now, with its check box and single button.
    EXPECT_EQ(list->IsCheck(2), 1);
    EXPECT_EQ(list->IsCheck(1), 0);
    EXPECT_EQ(list->SetCheck(3, 1), 0);
    // The loop runs one past the last row on purpose. It also asks row 2 for button 2134, which
    // went when that cell was refilled with a single button.
    for (int r = 0; r < 4; ++r) {
        list->SetItemShow(r, 3, 2134, true);
        list->SetProgress(r, 1);
    }
    list->SetBtnEnable(2, false);
    auto buttonsOf = [&](int r) {
        QWidget* cell = list->indexWidget(list->model()->index(r, 3));
        return cell ? cell->findChildren<CZBQTButton*>() : QList<CZBQTButton*>();
    };
    ASSERT_EQ(buttonsOf(2).size(), 1);
    EXPECT_FALSE(buttonsOf(2)[0]->isEnabled());
    ASSERT_EQ(buttonsOf(1).size(), 2);
    EXPECT_TRUE(buttonsOf(1)[0]->isEnabled());

    // A button of a row below the removed one reports its new row.
    parent->log.clear();
    // The second button of the cell has the id 2134. Its row was 2 when it was made and must now
    // be reported as 1.
    QTest::mouseClick(buttonsOf(1)[1], Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_FALSE(parent->log.empty());
    // Entry 0 is the row notification, which comes before the button's own line.
    EXPECT_EQ(parent->log[1], "button 2134 row 1");
}

TEST_F(ZBQTListCtrlTest, SelectedRowsGoFromTheBottomUp)
{
    CZBQTListCtrl* list = MakeTaskList(5);
    // Style 2 is multiple selection; without it rows 3 and 1 could not be selected together. The 9
    // in the array lies beyond the five rows and is skipped.
    list->SetSelectionStyle(2);
    int rows[] = {3, 1, 9};
    list->SetItemSelected(rows, 3, true);
    EXPECT_EQ(list->IsSelected(1), 1);
    EXPECT_EQ(list->IsSelected(3), 1);
    EXPECT_EQ(list->IsSelected(0), 0);
    // Rows 4, 3 and 1 go and the old rows 0 and 2 stay. Working upwards from row 1 would shift the
    // old row 3 to 2 and the wrong rows would be removed.
    std::set<int> removed{4};
    list->DeleteSelectedItems(removed);
    // Row 4 was asked for too: each is removed while its number is still valid.
    EXPECT_EQ(removed, (std::set<int>{1, 3, 4}));
    ASSERT_EQ(list->GetItemCount(), 2);
    EXPECT_EQ(list->GetItemData(0), kTaskBase + 0);
    EXPECT_EQ(list->GetItemData(1), kTaskBase + 2);

    // The first array entry is 3, which no longer exists in a list of two rows. A null array is
    // accepted whatever count comes with it, and neither call may leave a selection.
    list->SetItemSelected(rows, 1, false);
    list->SetItemSelected(nullptr, 3, true);
    std::set<int> none;
    list->GetSelectRow(none);
    EXPECT_TRUE(none.empty());
}

TEST_F(ZBQTListCtrlTest, PressOnAPictureCellMakesItsRowCurrent)
{
    SkinFolder skin;
    skin.Plain("pic.png", 16, 16, QColor(10, 200, 10));
    CZBQTListCtrl* list = MakeTaskList(3);
    list->SetItemPicture(2, 3, L"pic.png");
    QWidget* cell = list->indexWidget(list->model()->index(2, 3));
    ASSERT_NE(cell, nullptr);
    // The picture lies at x 100 and y (30-16)/2 = 7, so the point (105, 10) is inside it.
    QWidget* picture = cell->childAt(105, 10);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->geometry(), QRect(100, 7, 16, 16));
    EXPECT_EQ(cell->grab().toImage().pixelColor(105, 10), QColor(10, 200, 10));

    parent->log.clear();
    // The click goes to the cell widget itself, to the left of the picture. The viewport does not
    // get this press directly, yet the row must become current and selected.
    QTest::mouseClick(cell, Qt::LeftButton, {}, QPoint(40, 10));
    EXPECT_EQ(list->currentRow(), 2);
    EXPECT_EQ(list->IsSelected(2), 1);
    list->SetItemPicture(1, 3, nullptr); // an empty picture cell
    EXPECT_NE(list->indexWidget(list->model()->index(1, 3)), nullptr);
}

TEST_F(ZBQTListCtrlTest, InsertInsideAddsARowWithoutReplacingAnother)
{
    CZBQTListCtrl* list = MakeTaskList(3);
    list->SetProgress(1, 11);
    list->SetProgress(2, 22);
    // The old rows 1 and 2 move to 2 and 3, while the new row starts with data 0 and no bar.
    EXPECT_EQ(list->InsertItem(1, L"new"), 1);
    ASSERT_EQ(list->GetItemCount(), 4);
    EXPECT_EQ(Text(list, 1, 0), L"new");
    EXPECT_EQ(list->GetItemData(1), 0u);
    EXPECT_EQ(list->GetItemData(2), kTaskBase + 1);
    EXPECT_EQ(Text(list, 2, 1), L"file1.mp4");
    EXPECT_EQ(list->rowHeight(1), 30);
    // The bars moved down with their rows, and so did the rows they answer to.
    list->SetProgress(2, 33);
    EXPECT_EQ(BarAt(list, 2)->value(), 33);
    EXPECT_EQ(BarAt(list, 3)->value(), 22);
    EXPECT_EQ(BarAt(list, 1), nullptr);

    // With four rows, positions 0 to 4 are valid and 4 would append. Both 5 and -1 are refused
    // with -1 and add nothing.
    EXPECT_EQ(list->InsertItem(5, L"x"), -1);
    EXPECT_EQ(list->InsertItem(-1, L"x"), -1);
    EXPECT_EQ(list->GetItemCount(), 4);
}

TEST_F(ZBQTListCtrlTest, ButtonCellsPlaceClickAndReport)
{
    CZBQTListCtrl* list = MakeTaskList(2);
    ImageButtonStyle style;
    list->SetItemWidget(1, 3, L"one", L"two", L"three", style, style, style);
    QWidget* cell = list->indexWidget(list->model()->index(1, 3));
    ASSERT_NE(cell, nullptr);
    QList<CZBQTButton*> buttons = cell->findChildren<CZBQTButton*>();
    ASSERT_EQ(buttons.size(), 3);
    // Buttons are 24 wide with a gap of 9, so each starts 33 further right: 10, 43, 76. The id
    // depends on the tip's position: 2137 for the first, 2134 for the second and 2135 for the
    // third.
    const int xs[] = {10, 43, 76};
    const unsigned ids[] = {2137, 2134, 2135};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(buttons[k]->geometry(), QRect(xs[k], 3, 24, 24)) << k;
        EXPECT_EQ(buttons[k]->GetControlId(), ids[k]);
    }

    parent->log.clear();
    QTest::mouseClick(buttons[1], Qt::LeftButton, {}, QPoint(5, 5));
    char click[96];
    snprintf(click, sizeof click, "notify 2 row 1 col 0 data %llx id 1206",
             static_cast<unsigned long long>(kTaskBase + 1));
    // The row is selected and reported first, then the sink hears of the button, then the parent
    // gets the command. There is no "release" line, unlike for a click on the viewport.
    EXPECT_EQ(parent->log,
              (std::vector<std::string>{click, "button 2134 row 1", "command 273 2134 id 2134"}));
    EXPECT_EQ(list->IsSelected(1), 1);

    // Tip 1 missing: two buttons; only tip 3: one button at the container's top.
    list->SetItemWidget(0, 3, nullptr, L"", L"t", style, style, style);
    buttons = list->indexWidget(list->model()->index(0, 3))->findChildren<CZBQTButton*>();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->GetControlId(), 2134u);
    EXPECT_EQ(buttons[1]->GetControlId(), 2135u);
    list->SetItemWidget(0, 1, nullptr, nullptr, L"t", style, style, style);
    buttons = list->indexWidget(list->model()->index(0, 1))->findChildren<CZBQTButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->geometry(), QRect(10, 0, 24, 24));

    // A button with the id hides instead of the row's bar.
    list->SetItemWidget(1, 3, L"x", nullptr, nullptr, style, style, style);
    // Column 2 is named, but the id 2137 belongs to the button in column 3, so the bar with its id
    // 1222 must stay visible.
    list->SetItemShow(1, 2, 2137, false);
    EXPECT_TRUE(BarAt(list, 1)->isVisibleTo(list));
}

TEST_F(ZBQTListCtrlTest, CheckBoxesAndCheckAll)
{
    CZBQTListCtrl* list = MakeTaskList(3);
    ImageRadioBox style;
    EXPECT_EQ(list->InsertColumnCheck(0, style), 0);
    for (int r = 0; r < 3; ++r)
        list->SetItemCheckWidget(r, 0, style);
    CZBQTRadioBox* all = list->GetHeaderCheckBox();
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->geometry(), QRect(10, 12, 16, 16));
    auto rowBox = [&](int r) {
        return list->indexWidget(list->model()->index(r, 0))->findChild<CZBQTRadioBox*>();
    };
    EXPECT_EQ(rowBox(0)->geometry(), QRect(10, 7, 16, 16));

    // The header box copies its state to every row box.
    parent->log.clear();
    // One click on the header box sets all three row boxes but sends a single command, with the
    // header box's own id 2132; the row boxes change silently.
    QTest::mouseClick(all, Qt::LeftButton, {}, QPoint(5, 5));
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(list->IsCheck(r), 1);
    EXPECT_EQ(parent->log, (std::vector<std::string>{"command 273 2132 id 2132"}));

    // Clearing a row box clears the header box; checking the last one sets it.
    parent->log.clear();
    // The other two boxes are still checked, so checking this one again completes the set and the
    // header box goes back to 1. Each click on a row box sends one command with id 2133.
    QTest::mouseClick(rowBox(1), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(all->GetCheck(), 0);
    QTest::mouseClick(rowBox(1), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(all->GetCheck(), 1);
    EXPECT_EQ(parent->log,
              (std::vector<std::string>{"command 273 2133 id 2133", "command 273 2133 id 2133"}));

    EXPECT_EQ(list->SetCheck(2, 0), 1);
    EXPECT_EQ(list->IsCheck(2), 0);
    list->SetAllCheck(0);
    EXPECT_EQ(all->GetCheck(), 0);
    EXPECT_EQ(list->IsCheck(0), 1) << "SetAllCheck leaves the row boxes";
}

TEST_F(ZBQTListCtrlTest, ColumnsRowsTextAndData)
{
    CZBQTListCtrl list(nullptr);
    list.resize(300, 200);
    EXPECT_EQ(list.InsertColumn(0, L"A", 0, 0, 0), 0);
    EXPECT_EQ(list.InsertColumn(1, L"B", 0, 0, 0), 1);
    // An uneven width makes the reset visible: the next insertion brings three columns into 300
    // pixels, and each becomes 100 wide.
    list.SetColumnWidth(1, 40);
    // Inserting at 0 pushes A and B to columns 1 and 2.
    EXPECT_EQ(list.InsertColumn(0, L"N", 2, 0, 0), 0);
    // Three columns exist, so 3 would append and 4 is refused, just like a negative index.
    EXPECT_EQ(list.InsertColumn(4, L"X", 0, 0, 0), -1);
    EXPECT_EQ(list.InsertColumn(-1, L"X", 0, 0, 0), -1);
    ASSERT_EQ(list.columnCount(), 3);
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ(list.columnWidth(c), 100) << "widths reset to a third";
    EXPECT_EQ(list.horizontalHeaderItem(0)->text(), QString("N"));
    EXPECT_EQ(list.horizontalHeaderItem(2)->text(), QString("B"));
    EXPECT_FALSE(list.isColumnHidden(0)) << "hidden flag 2 does not hide";
    EXPECT_EQ(list.InsertColumn(3, L"H", 1, 0, 0), 3);
    EXPECT_TRUE(list.isColumnHidden(3));
    list.SetColumnHeaderText(1, L"Ä");
    EXPECT_EQ(list.horizontalHeaderItem(1)->text(), QString::fromUtf8("Ä"));

    EXPECT_EQ(list.InsertItem(0, L"abcdef"), 0);
    // The filler shows exactly what is written: three of the six characters are copied and the
    // fourth place still holds its '#'.
    wchar_t buf[8] = {L'#', L'#', L'#', L'#', L'#', L'#', L'#', L'#'};
    EXPECT_EQ(list.GetItemText(0, 0, buf, 3), 3);
    EXPECT_EQ(std::wstring(buf, 4), L"abc#") << "no terminator";
    EXPECT_EQ(list.GetItemText(0, 1, buf, 3), 0) << "a cell without item is empty";
    // A missing row or column gives -1, which keeps it apart from an existing but empty cell with
    // 0.
    EXPECT_EQ(list.GetItemText(1, 0, buf, 3), -1);
    EXPECT_EQ(list.GetItemText(0, 4, buf, 3), -1);

    EXPECT_EQ(list.GetItemData(0), 0u);
    // A missing row reads as the value with all bits set, so item data of that value could not be
    // told from a failed call.
    EXPECT_EQ(list.GetItemData(1), static_cast<DWORD_PTR>(-1));
    EXPECT_EQ(list.SetItemData(1, 5), 0);
    EXPECT_EQ(list.SetItemText(1, 0, L"x"), 0);
    EXPECT_EQ(list.SetItemText(0, 3, L"x"), 1);
    EXPECT_EQ(list.SetItemText(0, 4, L"x"), 0);
    // The top bit is set and the two halves differ, so both a cut to 32 bits and a sign extension
    // would change the value.
    const DWORD_PTR wide = static_cast<DWORD_PTR>(0xFEDCBA9876543210ULL);
    EXPECT_EQ(list.SetItemData(0, wide), 1);
    EXPECT_EQ(list.GetItemData(0), wide);
    list.SetItemText(0, 0, L"new");
    EXPECT_EQ(list.GetItemData(0), 0u) << "a new text item drops the data";

    list.SetVerticalHeaderHide();
    EXPECT_TRUE(list.horizontalHeader()->isHidden());
    EXPECT_TRUE(list.verticalHeader()->isHidden());
    list.SetSelectionStyle(2);
    // 7 is not a known style and leaves the multiple selection set by the call before.
    list.SetSelectionStyle(7);
    EXPECT_EQ(list.selectionMode(), QAbstractItemView::MultiSelection);
}

TEST_F(ZBQTListCtrlTest, ColumnAlignmentFromTextFormat)
{
    struct Case {
        unsigned format;
        int flags;
    };
    // The flags add up bit by bit. Format 0x5 is 0x1 (gives 0x4) with 0x4 (adds 0x80), so 0x84.
    // Bit 0x20 adds 0x100 and bit 0x10 adds 0x2200. With 0x1 and 0x2 both set, 0x2 wins.
    const Case cases[] = {
        {0x0, 0x1},  {0x1, 0x4},    {0x2, 0x2},     {0x3, 0x2},
        {0x5, 0x84}, {0x22, 0x102}, {0x10, 0x2201}, {0x30, 0x2301},
    };
    CZBQTListCtrl list(nullptr);
    list.InsertColumn(0, L"A", 0, 0, 0);
    for (const Case& c : cases) {
        list.SetColumnTextAlign(0, c.format);
        EXPECT_EQ(list.GetColumnAlignment(0), c.flags) << std::hex << c.format;
    }
    // The format is set before the row is inserted, and the new item takes its alignment from the
    // column.
    list.SetColumnTextAlign(0, 0x5);
    list.InsertItem(0, L"x");
    EXPECT_EQ(list.item(0, 0)->textAlignment(), 0x84);
}

TEST_F(ZBQTListCtrlTest, RowStripesFollowTheSkin)
{
    CZBQTListCtrl list(nullptr);
    list.InsertColumn(0, L"A", 0, 0, 0);
    list.InsertColumn(1, L"B", 0, 0, 0);
    list.InsertItem(0, L"a");
    list.InsertItem(1, L"b");
    list.SetItemText(1, 1, L"b1");
    // No skin has been set here, so these are the list's built-in stripes. They equal the task
    // list's colours: fc is 252, and f6, f7, fa are 246, 247, 250. Row 0 has the colour the style
    // calls odd, as if rows were counted from one.
    EXPECT_EQ(list.item(0, 0)->background().color(), QColor(252, 252, 252));
    EXPECT_EQ(list.item(1, 0)->background().color(), QColor(246, 247, 250));
    EXPECT_EQ(list.item(1, 1)->background().color(), QColor(246, 247, 250));
    // After the top row is gone, the former row 1 is row 0 and still has its old colour, since
    // stripes are given when an item is made.
    list.removeRow(0);
    EXPECT_EQ(list.item(0, 0)->background().color(), QColor(246, 247, 250))
        << "removing a row does not restripe";

    ListCtrlStyle empty;
    empty.nHeaderHeight = 25;
    empty.nRowHeight = 20;
    EXPECT_EQ(list.SetSkin(&empty), 1);
    EXPECT_EQ(list.SetSkin(nullptr), 0);
    // The header takes its new height at once, while the row height applies only to rows inserted
    // from now on.
    EXPECT_EQ(list.horizontalHeader()->height(), 25);
    list.InsertItem(1, L"c");
    EXPECT_EQ(list.item(1, 0)->background().color(), QColor(0, 0, 0));
    EXPECT_EQ(list.rowHeight(1), 20);
    EXPECT_EQ(list.rowHeight(0), 30) << "existing rows keep their height";

    list.SetRowColor(1);
    EXPECT_EQ(list.item(1, 0)->background().color(), QColor(230, 110, 100));
}

// The events a double click brings: press, release, press, double click, release.
void DoubleClick(CZBQTListCtrl* list, int row, int column)
{
    const QPointF at = list->visualRect(list->model()->index(row, column)).center();
    for (QEvent::Type type :
         {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonPress,
          QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
        // On a release the button is named as the cause but is no longer among those held down.
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, list->viewport()->mapToGlobal(at), Qt::LeftButton, held,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(list->viewport(), &event);
    }
}

TEST_F(ZBQTListCtrlTest, DoubleClickNotifies)
{
    CZBQTListCtrl* list = MakeTaskList(2);
    list->EditorMode(1);
    parent->log.clear();
    DoubleClick(list, 1, 1);
    // A double click reports the real column but data 0, unlike a row click, which reports column
    // 0 and the row's data. The line is searched for because the single presses and releases write
    // to the log too.
    EXPECT_NE(
        std::find(parent->log.begin(), parent->log.end(), "notify 3 row 1 col 1 data 0 id 1206"),
        parent->log.end())
        << ::testing::PrintToString(parent->log);
}

TEST_F(ZBQTListCtrlTest, EditedCellsOfColumnFiveAreWatched)
{
    CZBQTListCtrl* list = MakeTaskList(0);
    list->InsertColumn(4, L"E", 0, 0, 0);
    list->InsertColumn(5, L"F", 0, 0, 0);
    for (int c = 0; c < 6; ++c)
        list->SetColumnWidth(c, 100);
    list->InsertItem(0, L"r0");
    list->SetItemText(0, 5, L"old");
    list->SetItemText(0, 4, L"four");
    list->SetItemEditable(0, 5);
    list->SetItemEditable(0, 5); // asking twice does not report twice
    list->SetItemEditable(0, 4);
    auto changes = [&] {
        // Searching backwards from position 0 tests only for the prefix. The space after 10 keeps
        // longer codes such as 100 from matching.
        return std::count_if(parent->log.begin(), parent->log.end(),
                             [](const std::string& l) { return l.rfind("notify 10 ", 0) == 0; });
    };

    // The double click starts the watching and saves the text "old". It also logs lines of its
    // own, so the log is cleared after it and not before.
    DoubleClick(list, 0, 5);
    parent->log.clear();
    // Setting the item's text changes the table as a finished edit would, without the need to
    // drive an editor widget.
    list->item(0, 5)->setText("typed");
    EXPECT_EQ(parent->log, (std::vector<std::string>{"notify 10 row 0 col 5 data 0 id 1206"}));
    // The caller rejects the edit: the saved text comes back without a report.
    list->SetItemEdit(0, 5);
    EXPECT_EQ(Text(list, 0, 5), L"old");
    EXPECT_EQ(changes(), 1);

    // A double click elsewhere, or a new row, ends the watching.
    DoubleClick(list, 0, 4);
    parent->log.clear();
    list->item(0, 5)->setText("again");
    EXPECT_EQ(changes(), 0);
    // Watching has to be started again first, or the zero below would only repeat the effect of
    // the double click on column 4.
    DoubleClick(list, 0, 5);
    list->InsertItem(1, L"r1");
    parent->log.clear();
    list->item(0, 5)->setText("more");
    EXPECT_EQ(changes(), 0);
}

TEST_F(ZBQTListCtrlTest, CastsByInterfaceName)
{
    CZBQTListCtrl list(nullptr);
    // The list has several base classes, which may lie at different addresses within the object.
    // The expected pointer is therefore cast to the named interface before it becomes void*, and a
    // caller must cast the result back to that same interface.
    EXPECT_EQ(list.qt_metacast("CZBListCtrl"),
              static_cast<void*>(static_cast<CZBListCtrl*>(&list)));
    EXPECT_EQ(list.qt_metacast("IZBRadioBoxEvent"),
              static_cast<void*>(static_cast<IZBRadioBoxEvent*>(&list)));
    EXPECT_EQ(list.qt_metacast("IZBProgressCtrlEvent"),
              static_cast<void*>(static_cast<IZBProgressCtrlEvent*>(&list)));
    EXPECT_EQ(list.qt_metacast("IZBViewEvent"),
              static_cast<void*>(static_cast<IZBViewEvent*>(&list)));
    EXPECT_STREQ(list.metaObject()->className(), "CZBQTListCtrl");
}

} // namespace
