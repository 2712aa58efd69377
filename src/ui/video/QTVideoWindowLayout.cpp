/*
 * Models a grid whose cells are joined into windows by removing dividers. The divider map is the
 * source: changes to the grid, the size or the divider states go there first, and RebuildWindows
 * then derives the window rectangles and their count from it. An edit by mouse takes two calls,
 * SelectDividerAt to gather the dividers that must change together and ToggleSelectedDividers to
 * invert them. ToString writes the whole state as text, and FromString takes it back as written,
 * without deriving anything anew.
 */
#include "ui/video/QTVideoWindowLayout.h"

#include <vector>

#include <QStringList>

CQTVideoWindowLayout::CQTVideoWindowLayout(int nRows, int nColumns, int nWidth, int nHeight)
    : m_nRows(1), m_nColumns(1), m_nWindowCount(1), m_referenceSize(nWidth, nHeight)
{
    // A count out of range leaves the 1 from the initializer list. The divider map is still empty
    // here, so ApplyGrid creates every divider as present and each cell starts as its own window.
    if (nRows >= 1 && nRows <= kMaxCells)
        m_nRows = nRows;
    if (nColumns >= 1 && nColumns <= kMaxCells)
        m_nColumns = nColumns;
    m_nWindowCount = m_nRows * m_nColumns;
    ApplyGrid(m_nRows, m_nColumns);
    RebuildWindows();
}

CQTVideoWindowLayout::CQTVideoWindowLayout(const CQTVideoWindowLayout& other)
    : m_mapDividers(other.m_mapDividers), m_mapWindows(other.m_mapWindows),
      m_mapSelection(other.m_mapSelection), m_nRows(other.m_nRows), m_nColumns(other.m_nColumns),
      m_nWindowCount(other.m_nWindowCount), m_referenceSize(other.m_referenceSize)
{
}

CQTVideoWindowLayout& CQTVideoWindowLayout::operator=(const CQTVideoWindowLayout& other)
{
    if (this == &other)
        return *this;
    m_nRows = other.m_nRows;
    m_nColumns = other.m_nColumns;
    m_nWindowCount = other.m_nWindowCount;
    // The copied divider rectangles belong to the other layout's size, so that size is adopted
    // first and Resize then converts them to the size kept here. If both sizes are equal, Resize
    // returns 0 without doing anything, and the windows still have to be rebuilt.
    QSize keep = m_referenceSize;
    m_referenceSize = other.m_referenceSize;
    m_mapSelection.clear();
    m_mapDividers = other.m_mapDividers;
    if (!Resize(keep.width(), keep.height()))
        RebuildWindows();
    return *this;
}

QRect CQTVideoWindowLayout::CellRect(int r, int c) const
{
    const int W = m_referenceSize.width(), H = m_referenceSize.height();
    // Integer division leaves a remainder, which the last column and row absorb so that the cells
    // fill the area: width 400 with 3 columns gives 133, 133 and 134.
    const int w = W / m_nColumns, h = H / m_nRows;
    return QRect(c * w, r * h, w + (c == m_nColumns - 1 ? W % m_nColumns : 0),
                 h + (r == m_nRows - 1 ? H % m_nRows : 0));
}

QRect CQTVideoWindowLayout::DividerRect(int nKey) const
{
    const int W = m_referenceSize.width(), H = m_referenceSize.height();
    const int w = W / m_nColumns, h = H / m_nRows;
    const int r = (nKey >> 8) & 0xFF, c = nKey & 0xFF;
    // The strip is centred on the boundary between two cells and overlaps each by 5 pixels: with
    // width 400 and 4 columns, the first vertical divider covers x 95 to 104.
    if (IsVertical(nKey))
        return QRect((c + 1) * w - 5, r * h, 10, h + (r == m_nRows - 1 ? H % m_nRows : 0));
    return QRect(c * w, (r + 1) * h - 5, w + (c == m_nColumns - 1 ? W % m_nColumns : 0), 10);
}

void CQTVideoWindowLayout::ApplyGrid(int nRows, int nColumns)
{
    // The counts must be set before dividers are added, because DividerRect divides the size by
    // them.
    m_nRows = nRows;
    m_nColumns = nColumns;
    std::map<int, LayoutDivider> grid;
    auto add = [&](int key) {
        // A divider known from the old grid keeps its state, a new one starts as present. Keys
        // outside the new grid are dropped by the swap, so shrinking and growing again brings them
        // back as present.
        auto it = m_mapDividers.find(key);
        grid[key] =
            LayoutDivider{it == m_mapDividers.end() ? 1 : it->second.nState, DividerRect(key)};
    };
    for (int r = 0; r < nRows; ++r)
        for (int c = 0; c < nColumns; ++c) {
            if (c < nColumns - 1)
                add(VerticalKey(r, c));
            if (r < nRows - 1)
                add(HorizontalKey(r, c));
        }
    m_mapDividers.swap(grid);
}

int CQTVideoWindowLayout::SetRows(int n)
{
    if (n <= 0 || n > kMaxCells || n == m_nRows)
        return 0;
    ApplyGrid(n, m_nColumns);
    RebuildWindows();
    return 1;
}

int CQTVideoWindowLayout::SetColumns(int n)
{
    if (n <= 0 || n > kMaxCells || n == m_nColumns)
        return 0;
    ApplyGrid(m_nRows, n);
    RebuildWindows();
    return 1;
}

int CQTVideoWindowLayout::Resize(int nWidth, int nHeight)
{
    if (QSize(nWidth, nHeight) == m_referenceSize)
        return 0;
    m_referenceSize = QSize(nWidth, nHeight);
    for (auto& entry : m_mapDividers)
        entry.second.rect = DividerRect(entry.first);
    RebuildWindows();
    return 1;
}

int CQTVideoWindowLayout::StateOf(int nKey) const
{
    auto it = m_mapDividers.find(nKey);
    // A divider without an entry counts as present, so a layout text that omits some never joins
    // cells by accident.
    return it == m_mapDividers.end() ? 1 : it->second.nState;
}

void CQTVideoWindowLayout::RebuildWindows()
{
    // Cells joined through removed dividers form one window. Regions are
    // labelled as wholes (flood fill), so every id handed out has cells and
    // ids follow the row-major order of each region's first cell.
    const int R = m_nRows, C = m_nColumns;
    std::vector<int> ids(static_cast<size_t>(R) * C, -1);
    std::vector<int> stack;
    int next = 0;
    for (int start = 0; start < R * C; ++start) {
        if (ids[start] != -1)
            continue;
        ids[start] = next;
        stack.push_back(start);
        while (!stack.empty()) {
            const int cell = stack.back();
            stack.pop_back();
            const int r = cell / C, c = cell % C;
            auto visit = [&](int other, int key) {
                if (ids[other] == -1 && StateOf(key) == 0) {
                    // Labelling the cell when it is pushed, not when it is popped, lets it enter
                    // the stack only once.
                    ids[other] = next;
                    stack.push_back(other);
                }
            };
            if (c < C - 1)
                visit(cell + 1, VerticalKey(r, c));
            if (c > 0)
                visit(cell - 1, VerticalKey(r, c - 1));
            if (r < R - 1)
                visit(cell + C, HorizontalKey(r, c));
            if (r > 0)
                visit(cell - C, HorizontalKey(r - 1, c));
        }
        ++next;
    }
    m_nWindowCount = next;
    m_mapWindows.clear();
    for (int cell = 0; cell < R * C; ++cell) {
        QRect rc = CellRect(cell / C, cell % C);
        auto it = m_mapWindows.find(ids[cell]);
        // A window's rectangle is the bounding box of its cells, which matches the region only
        // while that region is rectangular; ExtendSelection works towards this. In a 2 by 2 grid
        // with only the upper vertical divider removed, the cells get ids 0, 0, 1, 2 and window 0
        // spans the whole top row.
        if (it == m_mapWindows.end())
            m_mapWindows[ids[cell]] = rc;
        else
            it->second = it->second.united(rc);
    }
}

int CQTVideoWindowLayout::SelectDividerAt(const QPoint& point)
{
    m_mapSelection.clear();
    // Keys are visited in ascending order and vertical ones carry the higher flag bit, so where
    // two strips overlap at a crossing the horizontal divider wins.
    for (const auto& entry : m_mapDividers) {
        if (!entry.second.rect.contains(point))
            continue;
        m_mapSelection[entry.first] = entry.second.rect;
        // Clicking a present divider means merging, clicking a removed one means splitting; the
        // two extend by different rules.
        ExtendSelection(entry.first, entry.second.nState == 1);
        return 1;
    }
    return 0;
}

void CQTVideoWindowLayout::ExtendSelection(int nFirst, bool bMerge)
{
    // Depth-first like a recursion over the junctions, on an explicit stack so
    // that large grids cannot exhaust the call stack. Each divider is extended
    // once, when it enters the selection, which also ends cycles.
    enum Kind { kJunction, kSelectExtend, kSelectIfPresent };
    struct Step {
        Kind kind;
        int nKey;
        int nJunction;
    };
    const int R = m_nRows, C = m_nColumns;
    auto selected = [&](int key) { return m_mapSelection.count(key) != 0; };
    // Selected dividers count as already removed, so each junction is judged by how it will look
    // after the toggle.
    auto counted = [&](int key) { return selected(key) ? 0 : StateOf(key); };
    std::vector<Step> stack;
    auto pushExtend = [&](int key) {
        // Junction 1 is pushed first so that junction 0, the left or upper end, is handled first.
        stack.push_back(Step{kJunction, key, 1});
        stack.push_back(Step{kJunction, key, 0});
    };
    pushExtend(nFirst);
    while (!stack.empty()) {
        Step step = stack.back();
        stack.pop_back();
        if (step.kind != kJunction) {
            auto it = m_mapDividers.find(step.nKey);
            if (it == m_mapDividers.end() || selected(step.nKey))
                continue;
            if (step.kind == kSelectIfPresent && it->second.nState != 1)
                continue;
            m_mapSelection[step.nKey] = it->second.rect;
            pushExtend(step.nKey);
            continue;
        }
        const int key = step.nKey, r = (key >> 8) & 0xFF, c = key & 0xFF;
        int x1, x2, y;
        if (!IsVertical(key)) {
            // For either direction, x1 and x2 are the dividers crossing at this end and y is the
            // one continuing beyond it. An end on the outer border has no junction and stops the
            // extension.
            if (step.nJunction == 0) {
                if (c <= 0)
                    continue;
                x1 = VerticalKey(r, c - 1), x2 = VerticalKey(r + 1, c - 1),
                y = HorizontalKey(r, c - 1);
            } else {
                if (c >= C - 1)
                    continue;
                x1 = VerticalKey(r, c), x2 = VerticalKey(r + 1, c), y = HorizontalKey(r, c + 1);
            }
        } else {
            if (step.nJunction == 0) {
                if (r <= 0)
                    continue;
                x1 = HorizontalKey(r - 1, c), x2 = HorizontalKey(r - 1, c + 1),
                y = VerticalKey(r - 1, c);
            } else {
                if (r >= R - 1)
                    continue;
                x1 = HorizontalKey(r, c), x2 = HorizontalKey(r, c + 1), y = VerticalKey(r + 1, c);
            }
        }
        if (bMerge) {
            const int s1 = counted(x1), s2 = counted(x2), sy = counted(y);
            // Two present crossings close off the merged window, so nothing more is needed. A
            // single one would leave an L-shaped region, so the continuation and that crossing go
            // too. Take a 2 by 2 grid whose left column is joined: clicking the upper vertical
            // divider also selects the lower one and the right horizontal one, and three windows
            // become one.
            if ((s1 == 1) != (s2 == 1)) {
                // Pushed in reverse: Y first, then the present crossings.
                stack.push_back(Step{kSelectIfPresent, x2, 0});
                stack.push_back(Step{kSelectIfPresent, x1, 0});
                stack.push_back(Step{kSelectExtend, y, 0});
            } else if (s1 == 0 && s2 == 0 && sy == 1) {
                // Nothing crosses here, so the line runs on as one edge and its next piece has to
                // go with it.
                stack.push_back(Step{kSelectExtend, y, 0});
            }
        } else if (StateOf(x1) == 0 && StateOf(x2) == 0 && StateOf(y) == 0 && !selected(y)) {
            // When splitting, the new line runs on through open space and ends at the first
            // junction where a divider is present. In a 2 by 2 grid joined into one window,
            // clicking the upper vertical divider selects the lower one as well, giving two
            // windows.
            stack.push_back(Step{kSelectExtend, y, 0});
        }
    }
}

int CQTVideoWindowLayout::ToggleSelectedDividers()
{
    if (m_mapSelection.empty())
        return 0;
    for (const auto& entry : m_mapSelection) {
        auto it = m_mapDividers.find(entry.first);
        // SetRows, SetColumns and FromString leave the selection alone, so a selected key may no
        // longer be in the grid.
        if (it != m_mapDividers.end())
            it->second.nState = it->second.nState ? 0 : 1;
    }
    RebuildWindows();
    return 1;
}

int CQTVideoWindowLayout::ToString(QString& out) const
{
    // One row of two cells at 400 by 300 is written as
    // 1/2/2/400:300/65536:1:195:0:204:299/0:0:199:299-200:0:399:299. Right and bottom are the last
    // pixels inside, as QRect reports them.
    out = QString("%1/%2/%3/%4:%5/")
              .arg(m_nRows)
              .arg(m_nColumns)
              .arg(m_nWindowCount)
              .arg(m_referenceSize.width())
              .arg(m_referenceSize.height());
    QStringList dividers;
    for (const auto& entry : m_mapDividers) {
        const QRect& rc = entry.second.rect;
        dividers << QString("%1:%2:%3:%4:%5:%6")
                        .arg(entry.first)
                        .arg(entry.second.nState)
                        .arg(rc.left())
                        .arg(rc.top())
                        .arg(rc.right())
                        .arg(rc.bottom());
    }
    out += dividers.join('-') + '/';
    QStringList windows;
    for (const auto& entry : m_mapWindows) {
        const QRect& rc = entry.second;
        windows
            << QString("%1:%2:%3:%4").arg(rc.left()).arg(rc.top()).arg(rc.right()).arg(rc.bottom());
    }
    out += windows.join('-');
    return 1;
}

namespace {

// Splits an entry into exactly n decimal numbers; false when any is missing or malformed.
bool ReadNumbers(const QString& text, QChar sep, int n, int* out)
{
    // Empty parts are kept so that a doubled or trailing separator yields a part that toInt
    // refuses.
    const QStringList parts = text.split(sep, Qt::KeepEmptyParts);
    if (parts.size() != n)
        return false;
    for (int i = 0; i < n; ++i) {
        bool ok = false;
        out[i] = parts[i].toInt(&ok, 10);
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

int CQTVideoWindowLayout::FromString(const char* text)
{
    if (!text)
        return 0;
    // A single-cell layout has no dividers and therefore an empty fifth field; keeping empty parts
    // preserves the count of six.
    const QStringList fields = QString::fromUtf8(text).split('/', Qt::KeepEmptyParts);
    if (fields.size() != 6)
        return 0;
    // Everything is read into locals first, so a refused text changes nothing.
    int head[3];
    for (int i = 0; i < 3; ++i)
        if (!ReadNumbers(fields[i], QChar('/'), 1, &head[i]))
            return 0;
    const int rows = head[0], columns = head[1], count = head[2];
    if (rows <= 0 || rows > kMaxCells || columns <= 0 || columns > kMaxCells || count < 0)
        return 0;
    int size[2];
    if (!ReadNumbers(fields[3], QChar(':'), 2, size) || size[0] < 0 || size[1] < 0)
        return 0;

    std::map<int, LayoutDivider> dividers;
    if (!fields[4].isEmpty()) {
        for (const QString& entry : fields[4].split('-', Qt::KeepEmptyParts)) {
            int v[6];
            if (!ReadNumbers(entry, QChar(':'), 6, v))
                return 0;
            const int key = v[0], r = (key >> 8) & 0xFF, c = key & 0xFF;
            // The comparison demands that no bit beyond the flag and the two position bytes is
            // set, which also refuses negative keys. For a 2 by 2 grid, 65537 would be a vertical
            // divider right of the last column and is refused.
            const bool vertical = key == (kVerticalFlag | (key & 0xFFFF));
            const bool horizontal = key == (key & 0xFFFF);
            // Only dividers of the grid: others would be drawn and kept but never join cells.
            if (vertical ? (r >= rows || c >= columns - 1)
                         : (!horizontal || r >= rows - 1 || c >= columns))
                return 0;
            QRect rc;
            rc.setCoords(v[2], v[3], v[4], v[5]);
            dividers[key] = LayoutDivider{v[1], rc};
        }
    }
    std::map<int, QRect> windows;
    if (!fields[5].isEmpty()) {
        int id = 0;
        for (const QString& entry : fields[5].split('-', Qt::KeepEmptyParts)) {
            int v[4];
            if (!ReadNumbers(entry, QChar(':'), 4, v))
                return 0;
            QRect rc;
            rc.setCoords(v[0], v[1], v[2], v[3]);
            // Ids follow the order in the text, which is the ascending id order ToString writes.
            windows[id++] = rc;
        }
    }
    m_nRows = rows;
    m_nColumns = columns;
    m_nWindowCount = count;
    m_referenceSize = QSize(size[0], size[1]);
    m_mapDividers.swap(dividers);
    m_mapWindows.swap(windows);
    return 1;
}
