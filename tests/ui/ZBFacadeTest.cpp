// Facades without a widget keep their defaults; facades report their sink and
// bound window; skin records start empty; the preset video layouts.
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/ZBControlBar.h"
#include "ui/ZBIPAddressCtrl.h"
#include "ui/ZBMonthCalCtrl.h"
#include "ui/ZBTabCtrl.h"
#include "ui/ZBUI.h"

namespace {

// The handlers stay empty because the test needs the sink only for its address, which GetEvent
// must hand back.
class TabSink : public IZBTabCtrlEvent {
public:
    void TAB_OnReserved1() override {}
    void TAB_OnReserved2() override {}
    void TAB_OnReserved3() override {}
};

class DialogSink : public IZBDialogEvent {
public:
    int OnInitDialog(int) override { return 0; }
};

// Cuts the text at each separator and keeps empty pieces, so fields hold their positions: "a//b"
// gives "a", "" and "b". Empty text gives no pieces at all.
std::vector<std::string> split(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep))
        parts.push_back(part);
    // getline reports nothing after a final separator, so the empty last piece is added by hand:
    // "a/" gives "a" and "".
    if (!text.empty() && text.back() == sep)
        parts.push_back("");
    return parts;
}

// A preset taken apart. The text holds six fields parted by slashes: rows, columns, window count,
// reference size, dividers, window rectangles. A divider has six numbers: a key, an open flag (0
// is closed), then left, top, right and bottom. A window rectangle has only the last four.
struct Layout {
    int rows = 0, columns = 0, windows = 0;
    std::string reference;
    std::vector<std::vector<int>> dividers, windowRects;
};

Layout parseLayout(const char* text)
{
    Layout l;
    std::vector<std::string> fields = split(text, '/');
    EXPECT_EQ(fields.size(), 6u) << text;
    // EXPECT records the failure but goes on, and ASSERT cannot be used in a function that returns
    // a value. This return keeps the indexing below within the vector; the caller then sees zero
    // counts.
    if (fields.size() != 6)
        return l;
    l.rows = std::stoi(fields[0]);
    l.columns = std::stoi(fields[1]);
    l.windows = std::stoi(fields[2]);
    l.reference = fields[3];
    // Turns "0:0:400:300" into four ints. Records are parted by '-', so a negative number cannot
    // be written in this format. stoi throws on a piece that is not a number, which fails the
    // test.
    auto numbers = [](const std::string& s) {
        std::vector<int> v;
        for (const auto& p : split(s, ':'))
            v.push_back(std::stoi(p));
        return v;
    };
    // A 1 x 1 grid has no neighbours, so its divider field is empty and the list stays empty.
    if (!fields[4].empty())
        for (const auto& d : split(fields[4], '-'))
            l.dividers.push_back(numbers(d));
    for (const auto& w : split(fields[5], '-'))
        l.windowRects.push_back(numbers(w));
    return l;
}

} // namespace

TEST(ZBFacade, DefaultsOfFacadesWithoutAWidget)
{
    TabSink tabSink;
    CZBTabCtrl tab(&tabSink);
    tab.InsertItem(0, L"one");
    tab.InsertItem(1, L"two");
    // Items inserted before a widget exists are not kept, so the count stays 0 after two inserts.
    EXPECT_EQ(tab.GetItemCount(), 0);
    EXPECT_EQ(tab.Create(0, RECT{0, 0, 1, 1}, nullptr, 1), 0);
    EXPECT_EQ(tab.GetEvent(), &tabSink);

    CZBPlayControlPanel panel(nullptr);
    // The status is likewise not remembered: reading it back gives 0, not the pressed value just
    // set.
    panel.SetControlStatus(CONTROL_PLAY, CONTROL_STATUS_PRESSED);
    EXPECT_EQ(panel.GetControlStatus(CONTROL_PLAY), 0);

    CZBIPAddressCtrl ip(nullptr);
    // 7 is a marker: it must survive the call, which shows that a failed read leaves the caller's
    // variable untouched.
    unsigned long address = 7;
    EXPECT_EQ(ip.GetAddress(address), 0);
    EXPECT_EQ(address, 7ul);

    // Results that differ from 0, null and false.
    EXPECT_EQ(CZBDialog().DoModalDlg(), -1);
    EXPECT_EQ(CZBComboBox(nullptr).GetCurSel(), -1);
    EXPECT_TRUE(CZBButton().IsEnabled());
    EXPECT_EQ(CZBListCtrl(nullptr).IsSelected(0), 1);
    CZBVideoWindow video(nullptr);
    EXPECT_EQ(video.GetCurrentSubWinIndex(), -1);
    EXPECT_EQ(video.GetSubWinID(0), -1);
    EXPECT_EQ(video.GetSubWinIndexFromID(0), -1);
    EXPECT_EQ(CZBVideoInFocus().Create(L"", 0, RECT{}, nullptr, 0), 1);
    EXPECT_EQ(CZBHorizontalScene().SetSkin(nullptr), 1);
    EXPECT_EQ(CZBVerticalSceneC().Create(L"", 0, RECT{}, nullptr, 0), 1);
    EXPECT_EQ(CZBSimulationScene().SetSkin(nullptr), 1);
    // Overrides nothing, so the call below reaches the interface's own OnItemClick and its default
    // answer of 1.
    class TreeSink : public IZBTreeCtrlEvent {
    } treeSink;
    EXPECT_EQ(treeSink.OnItemClick(nullptr, 0), 1);
    EXPECT_EQ(CZBPlayProgressPanel(nullptr).GetPosition(0), 0);
}

TEST(ZBFacade, SinkAndBoundWindow)
{
    // With no sink there is no window to ask for, and each facade must answer null rather than go
    // through the null pointer.
    EXPECT_EQ(CZBDialog(nullptr).GetUIWnd(), nullptr);
    EXPECT_EQ(CZBView(nullptr).GetUIWnd(), nullptr);
    EXPECT_EQ(CZBControlBar(nullptr).GetUIWnd(), nullptr);
    EXPECT_EQ(CZBWndTabBar(nullptr).GetUIWnd(), nullptr);
    EXPECT_EQ(CZBFrameWnd(nullptr).GetUIWnd(), nullptr);

    DialogSink sink;
    CZBDialog dialog(&sink);
    // Copying a facade copies the pointer to its sink, so both then report the same object. The
    // sink has to outlive both.
    CZBDialog copy(dialog);
    EXPECT_EQ(copy.GetEvent(), &sink);
    CZBButton button(nullptr);
    CZBButton buttonCopy(button);
    EXPECT_EQ(buttonCopy.GetEvent(), nullptr);

    IZBWndTabBarEvent bar;
    // Any address will do here, as the test only compares pointers.
    int window = 0;
    bar.SetUIWnd(&window);
    EXPECT_EQ(CZBWndTabBar(&bar).GetUIWnd(), &window);

    IZBViewEvent viewSink;
    // The address is that of an int, not of a widget, so it may be stored and cleared but must not
    // be used as a QWidget.
    viewSink.SetUIWnd(reinterpret_cast<QWidget*>(&window));
    CZBView view(&viewSink); // a view facade unbinds its sink until its widget binds it
    EXPECT_EQ(viewSink.GetUIWnd(), nullptr);
}

TEST(ZBFacade, SkinRecordsStartEmptyAndCopyWhole)
{
    DialogStyle dialog;
    EXPECT_TRUE(dialog.strFrameImage.empty());
    EXPECT_TRUE(dialog.strTitleRect.empty());
    EXPECT_TRUE(dialog.strCustomDownImage.empty());
    ListCtrlStyle list;
    EXPECT_TRUE(list.strColor5.empty());
    EXPECT_EQ(list.nRowHeight, 0);

    ImageButtonStyle button;
    button.strNormalImage = L"close-normal.png";
    button.strExtra4 = L"spare";
    // Checks a field in everyday use and a spare one, so a copy that skipped the spare fields
    // would be noticed.
    ImageButtonStyle copy(button);
    EXPECT_EQ(copy.strNormalImage, L"close-normal.png");
    EXPECT_EQ(copy.strExtra4, L"spare");
}

TEST(ZBVideoLayout, PresetsHaveTheirGridsWindowsAndJoins)
{
    // The two slashes in a row are the empty divider field of a grid with a single cell.
    EXPECT_STREQ(CZBVideoWindow::GetDefaultLayout(LAYOUT_1), "1/1/1/400:300//0:0:400:300");
    // Key 65792 is 0x10100: the flag 0x10000 for a divider to the right of its cell, row 1, column
    // 0. Cells are 200 x 150, so it runs from x 195 to 205 and from y 150 to 300.
    EXPECT_STREQ(CZBVideoWindow::GetDefaultLayout(LAYOUT_4),
                 "2/2/4/400:300/"
                 "1:1:200:145:400:155-0:1:0:145:200:155-65792:1:195:150:205:300-65536:1:195:0:205:"
                 "150/200:150:400:300-0:150:200:300-200:0:400:150-0:0:200:150");
    EXPECT_STREQ(
        CZBVideoWindow::GetDefaultLayout(LAYOUT_6),
        "3/3/6/400:300/"
        "2:1:266:95:399:105-1:0:133:95:266:105-0:0:0:95:133:105-66049:1:261:200:271:300-"
        "66048:1:128:200:138:300-65793:1:261:100:271:200-65792:0:128:100:138:200-258:1:266:195:399:"
        "205-"
        "257:1:133:195:266:205-256:1:0:195:133:205-65537:1:261:0:271:100-65536:0:128:0:138:100/"
        "266:200:399:300-133:200:266:300-0:200:133:300-266:100:399:200-266:0:399:100-0:0:266:200");
    // 10 is one past the last preset and -1 one before the first; both must give null instead of
    // reading outside the table.
    EXPECT_EQ(CZBVideoWindow::GetDefaultLayout(static_cast<DEFAULT_LAYOUT>(10)), nullptr);
    EXPECT_EQ(CZBVideoWindow::GetDefaultLayout(static_cast<DEFAULT_LAYOUT>(-1)), nullptr);

    struct Expect {
        int rows, columns, windows, closed;
    };
    // Indexed by the preset's enum value, so the order of the rows matters. The last number counts
    // dividers whose flag is 0, those inside a joined window.
    const Expect expected[10] = {{1, 1, 1, 0},  {2, 2, 4, 0},  {3, 3, 6, 4},  {4, 4, 8, 12},
                                 {3, 3, 9, 0},  {4, 4, 13, 4}, {4, 4, 16, 0}, {6, 6, 20, 24},
                                 {5, 5, 25, 0}, {6, 6, 36, 0}};
    for (int i = 0; i < 10; ++i) {
        Layout l = parseLayout(CZBVideoWindow::GetDefaultLayout(static_cast<DEFAULT_LAYOUT>(i)));
        const Expect& e = expected[i];
        EXPECT_EQ(l.rows, e.rows) << i;
        EXPECT_EQ(l.columns, e.columns) << i;
        EXPECT_EQ(l.windows, e.windows) << i;
        EXPECT_EQ(static_cast<int>(l.windowRects.size()), e.windows) << i;
        EXPECT_EQ(l.reference, "400:300") << i;
        // Horizontal borders plus vertical ones: a 3 x 3 grid has 2 * 3 + 3 * 2 = 12.
        size_t dividers = static_cast<size_t>((e.rows - 1) * e.columns + e.rows * (e.columns - 1));
        EXPECT_EQ(l.dividers.size(), dividers) << i;
        int closed = 0;
        std::set<int> keys;
        // Whole-number division, as in the presets: three columns are 133 wide and cover 399 of
        // the 400 units.
        const int cw = 400 / e.columns, ch = 300 / e.rows;
        long long area = 0;
        for (const auto& d : l.dividers) {
            // Stops the test here, since the lines below index up to d[5].
            ASSERT_EQ(d.size(), 6u) << i;
            keys.insert(d[0]);
            if (d[1] == 0)
                ++closed;
            // Key 66049 is 0x10201. Its low 16 bits are 513, giving row 2 and column 1; with cells
            // of 133 x 100 the divider starts at x = 2 * 133 - 5 = 261 and y = 200.
            int row = (d[0] & 0xFFFF) / 256, col = d[0] & 0xFF;
            if (d[0] & 0x10000) { // right of the cell, 10 units wide, centred on the border
                EXPECT_EQ(d[2], (col + 1) * cw - 5) << i;
                EXPECT_EQ(d[4] - d[2], 10) << i;
                EXPECT_EQ(d[3], row * ch) << i;
            } else { // under the cell
                EXPECT_EQ(d[3], (row + 1) * ch - 5) << i;
                EXPECT_EQ(d[5] - d[3], 10) << i;
                EXPECT_EQ(d[2], col * cw) << i;
            }
        }
        // The size check above would accept a key listed twice in place of another; the set of
        // keys does not.
        EXPECT_EQ(keys.size(), dividers) << "one divider per pair of neighbours, preset " << i;
        EXPECT_EQ(closed, e.closed) << i;
        for (const auto& w : l.windowRects) {
            ASSERT_EQ(w.size(), 4u) << i;
            // A window, joined or not, must start on a cell corner.
            EXPECT_EQ(w[0] % cw, 0) << i;
            EXPECT_EQ(w[1] % ch, 0) << i;
            area += static_cast<long long>(w[2] - w[0]) * (w[3] - w[1]);
        }
        // Compared with the cells' total, not with 400 x 300, because of the rounding. In the
        // six-window preset, five windows of 133 x 100 and one of 266 x 200 make 119700, which is
        // 399 * 300.
        EXPECT_EQ(area, static_cast<long long>(cw) * e.columns * ch * e.rows)
            << "windows tile the grid, preset " << i;
    }
}
