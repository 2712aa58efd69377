// The split-screen layout model: cell and divider geometry, window labelling,
// grid changes, divider merge and split, and the layout string.
#include "ui/video/QTVideoWindowLayout.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/ZBVideoWindow.h"

namespace {

std::string Text(const CQTVideoWindowLayout& layout)
{
    QString out;
    EXPECT_EQ(layout.ToString(out), 1);
    return out.toStdString();
}

std::vector<int> StateZeroKeys(const CQTVideoWindowLayout& layout)
{
    std::vector<int> keys;
    for (const auto& d : layout.m_mapDividers)
        if (d.second.nState == 0)
            keys.push_back(d.first);
    return keys;
}

// A layout read from text and resized to its own size, as the video window does.
CQTVideoWindowLayout Read(const char* text, int width = 400, int height = 300)
{
    CQTVideoWindowLayout layout;
    EXPECT_EQ(layout.FromString(text), 1) << text;
    if (!layout.Resize(width, height))
        layout.RebuildWindows();
    return layout;
}

} // namespace

TEST(QTVideoWindowLayout, CellAndDividerGeometryCarryTheRemainders)
{
    CQTVideoWindowLayout layout(3, 3, 400, 300);
    EXPECT_EQ(layout.GetWindowCount(), 9);
    EXPECT_EQ(layout.m_mapDividers.size(), 12u);
    // 133 px cells, the last column 134 px.
    EXPECT_EQ(layout.m_mapWindows.at(0), QRect(0, 0, 133, 100));
    EXPECT_EQ(layout.m_mapWindows.at(2), QRect(266, 0, 134, 100));
    EXPECT_EQ(layout.m_mapDividers.at(CQTVideoWindowLayout::HorizontalKey(0, 2)).rect,
              QRect(266, 95, 134, 10));
    EXPECT_EQ(layout.m_mapDividers.at(CQTVideoWindowLayout::VerticalKey(0, 0)).rect,
              QRect(128, 0, 10, 100));

    CQTVideoWindowLayout odd(2, 1, 10, 7);
    EXPECT_EQ(odd.m_mapWindows.at(1), QRect(0, 3, 10, 4));
    EXPECT_EQ(odd.m_mapDividers.at(0).rect, QRect(0, -2, 10, 10));
}

TEST(QTVideoWindowLayout, RemovedDividersJoinCellsIntoWindows)
{
    CQTVideoWindowLayout layout(2, 2, 400, 300);
    layout.m_mapDividers.at(CQTVideoWindowLayout::VerticalKey(0, 0)).nState = 0;
    layout.RebuildWindows();
    ASSERT_EQ(layout.GetWindowCount(), 3);
    EXPECT_EQ(layout.m_mapWindows.at(0), QRect(0, 0, 400, 150));
    EXPECT_EQ(layout.m_mapWindows.at(1), QRect(0, 150, 200, 150));
    EXPECT_EQ(layout.m_mapWindows.at(2), QRect(200, 150, 200, 150));
}

// A region reached from two sides (right, then down into a cell that a later
// cell joins from the left) gets one id and no id is left without cells.
TEST(QTVideoWindowLayout, MergedRegionsGetOneIdAndIdsHaveNoGaps)
{
    const int expected[] = {1, 4, 6, 8, 9, 13, 16, 20, 25, 36};
    for (int i = 0; i < 10; ++i) {
        CQTVideoWindowLayout layout =
            Read(CZBVideoWindow::GetDefaultLayout(static_cast<DEFAULT_LAYOUT>(i)));
        EXPECT_EQ(layout.GetWindowCount(), expected[i]) << "preset " << i;
        ASSERT_EQ(static_cast<int>(layout.m_mapWindows.size()), expected[i]);
        EXPECT_EQ(layout.m_mapWindows.rbegin()->first, expected[i] - 1);
    }
    CQTVideoWindowLayout preset3 = Read(CZBVideoWindow::GetDefaultLayout(LAYOUT_8));
    EXPECT_EQ(preset3.m_mapWindows.at(0), QRect(0, 0, 300, 225));
    CQTVideoWindowLayout preset7 = Read(CZBVideoWindow::GetDefaultLayout(LAYOUT_20));
    EXPECT_EQ(preset7.m_mapWindows.at(0), QRect(0, 0, 198, 150));
    EXPECT_EQ(preset7.m_mapWindows.at(1), QRect(198, 0, 202, 150));
    EXPECT_EQ(preset7.m_mapWindows.at(2), QRect(0, 150, 66, 50));

    // A U shape: the bottom row joins two columns that are separate above.
    CQTVideoWindowLayout u(2, 3, 300, 200);
    for (int key :
         {CQTVideoWindowLayout::HorizontalKey(0, 0), CQTVideoWindowLayout::HorizontalKey(0, 2),
          CQTVideoWindowLayout::VerticalKey(1, 0), CQTVideoWindowLayout::VerticalKey(1, 1)})
        u.m_mapDividers.at(key).nState = 0;
    u.RebuildWindows();
    EXPECT_EQ(u.GetWindowCount(), 2);
    EXPECT_EQ(u.m_mapWindows.at(0), QRect(0, 0, 300, 200));
    EXPECT_EQ(u.m_mapWindows.at(1), QRect(100, 0, 100, 100));
}

TEST(QTVideoWindowLayout, RowsAndColumnsKeepStatesOfSurvivingDividers)
{
    CQTVideoWindowLayout layout(2, 2, 400, 300);
    layout.m_mapDividers.at(CQTVideoWindowLayout::VerticalKey(0, 0)).nState = 0;
    EXPECT_EQ(layout.SetRows(3), 1);
    EXPECT_EQ(layout.GetRows(), 3);
    EXPECT_EQ(layout.m_mapDividers.size(), 7u);
    EXPECT_EQ(StateZeroKeys(layout), std::vector<int>{CQTVideoWindowLayout::VerticalKey(0, 0)});
    EXPECT_EQ(layout.m_mapDividers.at(CQTVideoWindowLayout::VerticalKey(2, 0)).rect,
              QRect(195, 200, 10, 100));
    EXPECT_EQ(layout.GetWindowCount(), 5);

    EXPECT_EQ(layout.SetColumns(1), 1);
    EXPECT_EQ(layout.m_mapDividers.size(), 2u);
    EXPECT_TRUE(StateZeroKeys(layout).empty());
    EXPECT_EQ(layout.m_mapDividers.at(CQTVideoWindowLayout::HorizontalKey(1, 0)).rect,
              QRect(0, 195, 400, 10));

    struct Refused {
        int rows, columns;
    };
    for (Refused r : {Refused{0, 1}, Refused{-1, 1}, Refused{3, 0}, Refused{257, 1},
                      Refused{3, 257}, Refused{3, 1}}) {
        CQTVideoWindowLayout copy = layout;
        int result = r.rows != layout.GetRows() ? copy.SetRows(r.rows) : copy.SetColumns(r.columns);
        EXPECT_EQ(result, 0) << r.rows << "x" << r.columns;
        EXPECT_EQ(Text(copy), Text(layout));
    }
    EXPECT_EQ(layout.SetColumns(256), 1);
    EXPECT_EQ(layout.GetWindowCount(), 3 * 256);
}

TEST(QTVideoWindowLayout, ResizeAndAssignment)
{
    CQTVideoWindowLayout layout(2, 2, 400, 300);
    layout.m_mapWindows.clear();
    EXPECT_EQ(layout.Resize(400, 300), 0);
    EXPECT_TRUE(layout.m_mapWindows.empty()); // nothing done
    EXPECT_EQ(layout.Resize(800, 600), 1);
    EXPECT_EQ(layout.m_mapWindows.at(3), QRect(400, 300, 400, 300));
    EXPECT_EQ(layout.m_mapDividers.at(CQTVideoWindowLayout::VerticalKey(0, 0)).rect,
              QRect(395, 0, 10, 300));

    CQTVideoWindowLayout other(3, 3, 400, 300);
    other.m_mapDividers.at(0).nState = 0;
    layout.SelectDividerAt(QPoint(400, 100));
    layout = other;
    EXPECT_EQ(layout.GetReferenceSize(), QSize(800, 600));
    EXPECT_EQ(layout.GetRows(), 3);
    EXPECT_EQ(layout.GetWindowCount(), 8);
    EXPECT_TRUE(layout.m_mapSelection.empty());
    EXPECT_EQ(layout.m_mapWindows.at(0), QRect(0, 0, 266, 400));
}

TEST(QTVideoWindowLayout, MergeSelectsTheDividersThatKeepWindowsRectangular)
{
    using L = CQTVideoWindowLayout;
    struct Case {
        const char* name;
        int rows, columns;
        std::vector<int> removed; // state 0 before the selection
        QPoint point;
        std::vector<int> selected;
        int windowsAfter;
    };
    const std::vector<Case> cases = {
        {"lone horizontal between present verticals",
         2,
         2,
         {},
         QPoint(300, 150),
         {L::HorizontalKey(0, 1)},
         3},
        {"vertical beside a merged pair pulls its continuation and crossing",
         2,
         2,
         {L::HorizontalKey(0, 0)},
         QPoint(200, 50),
         {L::HorizontalKey(0, 1), L::VerticalKey(0, 0), L::VerticalKey(1, 0)},
         1},
        {"nothing at the point", 2, 2, {}, QPoint(50, 50), {}, 4},
    };
    for (const Case& c : cases) {
        L layout(c.rows, c.columns, 400, 300);
        for (int key : c.removed)
            layout.m_mapDividers.at(key).nState = 0;
        layout.RebuildWindows();
        EXPECT_EQ(layout.SelectDividerAt(c.point), c.selected.empty() ? 0 : 1) << c.name;
        std::vector<int> keys;
        for (const auto& s : layout.m_mapSelection)
            keys.push_back(s.first);
        EXPECT_EQ(keys, c.selected) << c.name;
        EXPECT_EQ(layout.ToggleSelectedDividers(), c.selected.empty() ? 0 : 1) << c.name;
        EXPECT_EQ(layout.GetWindowCount(), c.windowsAfter) << c.name;
        EXPECT_EQ(layout.m_mapSelection.size(), c.selected.size())
            << "the selection stays: " << c.name;
    }
}

TEST(QTVideoWindowLayout, MergeThenSplitRestoresTheGrid)
{
    // Merging the centre of a 4x4 grid makes one 2x2 window; clicking a removed
    // divider of it restores the run it continues.
    CQTVideoWindowLayout layout(4, 4, 400, 300);
    const QRect hv = layout.m_mapDividers.at(CQTVideoWindowLayout::HorizontalKey(1, 1)).rect;
    ASSERT_EQ(layout.SelectDividerAt(hv.center()), 1);
    layout.ToggleSelectedDividers();
    // The horizontal under (1,1) only joins two cells: still rectangular.
    EXPECT_EQ(layout.GetWindowCount(), 15);
    const QRect hv2 = layout.m_mapDividers.at(CQTVideoWindowLayout::HorizontalKey(1, 2)).rect;
    ASSERT_EQ(layout.SelectDividerAt(hv2.center()), 1);
    layout.ToggleSelectedDividers();
    EXPECT_EQ(layout.GetWindowCount(), 14); // two tall windows side by side
    // The vertical between them pulls in its continuation below.
    const QRect vv = layout.m_mapDividers.at(CQTVideoWindowLayout::VerticalKey(1, 1)).rect;
    ASSERT_EQ(layout.SelectDividerAt(vv.center()), 1);
    EXPECT_EQ(layout.m_mapSelection.size(), 2u);
    layout.ToggleSelectedDividers();
    EXPECT_EQ(layout.GetWindowCount(), 13);
    EXPECT_EQ(StateZeroKeys(layout), (std::vector<int>{257, 258, 65793, 66049}));
    EXPECT_EQ(layout.m_mapWindows.at(5), QRect(100, 75, 200, 150));

    // Split: the removed horizontal (1,1) meets only removed dividers at its
    // right junction, so its continuation comes back with it.
    ASSERT_EQ(layout.SelectDividerAt(hv.center()), 1);
    layout.ToggleSelectedDividers();
    EXPECT_EQ(StateZeroKeys(layout), (std::vector<int>{65793, 66049}));
    EXPECT_EQ(layout.GetWindowCount(), 14);

    // A whole run of removed dividers meeting removed neighbours comes back at once.
    CQTVideoWindowLayout row(1, 4, 400, 300);
    for (auto& d : row.m_mapDividers)
        d.second.nState = 0;
    row.RebuildWindows();
    EXPECT_EQ(row.GetWindowCount(), 1);
    ASSERT_EQ(row.SelectDividerAt(QPoint(100, 10)), 1);
    EXPECT_EQ(row.m_mapSelection.size(), 1u); // verticals meet no junction in one row

    CQTVideoWindowLayout column(3, 3, 300, 300);
    for (int r = 0; r < 3; ++r)
        column.m_mapDividers.at(CQTVideoWindowLayout::VerticalKey(r, 0)).nState = 0;
    for (int c = 0; c < 2; ++c) {
        column.m_mapDividers.at(CQTVideoWindowLayout::HorizontalKey(0, c)).nState = 0;
        column.m_mapDividers.at(CQTVideoWindowLayout::HorizontalKey(1, c)).nState = 0;
    }
    column.RebuildWindows();
    EXPECT_EQ(column.GetWindowCount(), 4);
    ASSERT_EQ(column.SelectDividerAt(QPoint(100, 50)), 1);
    EXPECT_EQ(column.m_mapSelection.size(), 3u); // the whole vertical run
    column.ToggleSelectedDividers();
    EXPECT_EQ(Text(column).substr(0, 6), "3/3/5/");
}

TEST(QTVideoWindowLayout, TextIsStableThroughWriteReadWrite)
{
    CQTVideoWindowLayout one(1, 1, 400, 300);
    EXPECT_EQ(Text(one), "1/1/1/400:300//0:0:399:299");
    for (int i = 0; i < 10; ++i) {
        CQTVideoWindowLayout layout =
            Read(CZBVideoWindow::GetDefaultLayout(static_cast<DEFAULT_LAYOUT>(i)));
        const std::string first = Text(layout);
        CQTVideoWindowLayout again;
        ASSERT_EQ(again.FromString(first.c_str()), 1) << first;
        EXPECT_EQ(Text(again), first) << "preset " << i;
    }
}

TEST(QTVideoWindowLayout, BadTextIsRefusedWithoutChange)
{
    const char* const bad[] = {
        "1/1/1/400:300",                                // four fields
        "1/1/1/400:300//0:0:399:299/",                  // seven fields
        "0/1/1/400:300//0:0:399:299",                   // no rows
        "1/0/1/400:300//0:0:399:299",                   // no columns
        "x/1/1/400:300//0:0:399:299",                   // rows not a number
        "257/1/1/400:300//0:0:399:299",                 // beyond one byte of the key
        "1/1/1/400//0:0:399:299",                       // size without ':'
        "1/1/1/400:abc//0:0:399:299",                   // size not a number
        "1/2/2/400:300/65536:1:195/0:0:1:1",            // divider entry too short
        "1/2/2/400:300/65536:1:195:0:205:300-/0:0:1:1", // empty divider entry
        "1/2/2/400:300/65537:1:195:0:205:300/0:0:1:1",  // divider outside the grid
        "1/2/2/400:300/131072:1:195:0:205:300/0:0:1:1", // not a divider key
        "1/1/1/400:300//0:0:399",                       // window entry too short
        "1/1/-1/400:300//0:0:399:299",                  // negative count
        "",
    };
    CQTVideoWindowLayout layout(2, 2, 400, 300);
    const std::string before = Text(layout);
    for (const char* text : bad) {
        EXPECT_EQ(layout.FromString(text), 0) << text;
        EXPECT_EQ(Text(layout), before) << text;
    }
    EXPECT_EQ(layout.FromString(nullptr), 0);
    // A missing window field is fine: the windows come from the rebuild.
    EXPECT_EQ(layout.FromString("1/2/2/400:300/65536:0:195:0:205:300/"), 1);
    layout.RebuildWindows();
    EXPECT_EQ(layout.GetWindowCount(), 1);
}
