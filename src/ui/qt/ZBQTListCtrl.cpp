/*
 * Runs a table whose cells hold text items or small container widgets with a check box, progress
 * bar, picture or buttons. Four tables (m_buttons, m_checks, m_progress, m_checkContainers)
 * remember which row a widget belongs to, and inserting, removing and sorting rows must keep them
 * in step with the Qt model, because clicks and progress updates are resolved through them. User
 * actions leave as custom events sent synchronously to the parent widget and as direct calls on
 * m_pEvent. A receiver may destroy the list, so code that goes on after such a call checks a
 * guarded pointer first.
 */
#include "ui/qt/ZBQTListCtrl.h"

#include <algorithm>
#include <cstring>

#include <QCoreApplication>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPersistentModelIndex>
#include <QScrollBar>
#include <QStyle>

#include "ui/ZBCustomEvent.h"
#include "ui/ZBSkinValue.h"
#include "ui/qt/ZBQTButton.h"
#include "ui/qt/ZBQTProgressCtrl.h"
#include "ui/qt/ZBQTRadioBox.h"
#include "ui/qt/ZBQTStatic.h"
#include "ui/qt/ZBQTView.h"
#include "ui/ZBLog.h"

namespace {
const unsigned long kChildStyle = 0x10010000UL; // visible, tab stop
const unsigned long kProgressStyle = 0x10000000UL;
const COLORREF kTransparent = 0xFFFFFFFFu;
// RADIO_OnClicked tells the header box from a row box by these ids, and the same numbers go to the
// parent as WM_COMMAND ids.
const unsigned kHeaderCheckId = 2132;
const unsigned kRowCheckId = 2133;
// In the order of SetItemWidget's three tips, not in numeric order: the first tip's button is
// 2137.
const unsigned kButtonIds[3] = {2137, 2134, 2135};
// Id of the bar that AddOperateBtn puts in column 2; DeleteOperateBtn finds that bar only when it
// is given the same number.
const unsigned kOperateProgressId = 1222;
// Side of check boxes and pictures, and also the height of the bars made by SetItemProgress.
const int kCheckSize = 16;
const int kButtonSize = 24;
// Background set by SetRowColor. It lasts until PaintRowStripe runs for the row again, which
// SetItemText does.
const QColor kMarkedRow(230, 110, 100);

// The skin and header texts arrive wide and travel through UTF-8.
QString ToQt(const wchar_t* text)
{
    return WideToQString(text);
}
} // namespace

CZBQTListCtrl::CZBQTListCtrl(IZBListCtrlEvent* pEvent)
    : QTableWidget(nullptr), CZBListCtrl(pEvent), m_nControlId(-1), m_bCreateFlag(true),
      m_evenRowColor(252, 252, 252), m_oddRowColor(246, 247, 250), m_nRowHeight(30),
      m_nHeaderHeight(40), m_nEditRow(-1), m_nEditColumn(-1), m_bSortEnabled(false),
      m_bSortConnected(false), m_bNextOrder(false), m_bFirstSort(false), m_nHorizontalMax(0),
      m_bScrollPending(false)
{
    auto* header = new QHeaderView(Qt::Horizontal, this);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A header constructed by hand does not react to clicks by default; without this
    // sectionClicked would not fire and sorting by header could not start.
    header->setSectionsClickable(true);
    // The last visible column takes whatever width the others leave, so a width set for it is not
    // what the user sees.
    header->setStretchLastSection(true);
    setHorizontalHeader(header);

    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Qt opens no editor by itself; editing starts from the double-click handlers, which call
    // editItem or openPersistentEditor.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalHeader()->hide();
    setFocusPolicy(Qt::NoFocus);

    connect(this, &QTableWidget::itemDoubleClicked, this, &CZBQTListCtrl::OnItemDBClicked);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this,
            &CZBQTListCtrl::OnHeaderPosChanged);
    // Keeps m_nHorizontalMax current, which OnHeaderPosChanged needs to recognise the rightmost
    // scroll position.
    connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, &CZBQTListCtrl::OnrangeChanged);
    connect(horizontalScrollBar(), &QScrollBar::sliderMoved, this,
            &CZBQTListCtrl::OnHeaderPosChanged1);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this,
            &CZBQTListCtrl::OnVerPosBarChanged);
}

// Signals are cut first, then the picture containers are deleted while the sink part of this
// object still exists. Left to the QObject destructor, they would report to a part that is already
// gone. Containers that Qt deleted earlier read as null here, and deleting null does nothing.
CZBQTListCtrl::~CZBQTListCtrl()
{
    // Children outlive this part of the object: nothing may call back into it.
    horizontalScrollBar()->disconnect(this);
    verticalScrollBar()->disconnect(this);
    horizontalHeader()->disconnect(this);
    // Covers the connections where the list is both sender and receiver, such as
    // itemDoubleClicked, doubleClicked and itemChanged.
    disconnect(this, nullptr, this, nullptr);
    for (CZBQTButton* button : m_buttons.Widgets())
        button->disconnect(this);
    // Picture containers report their destruction to their sink, which is us.
    for (const QPointer<CZBQTView>& container : m_pictureContainers)
        delete container.data();
}

// The style is ignored. pParent must have been a QWidget* when it became void*, since the cast
// back adjusts no base-class offset. That parent receives the events of SendNotify and
// SendCommand, with nID naming this list in the notifications. Qt hides a widget whose parent
// changes, so under a parent already on screen the list appears only after ShowWindow.
int CZBQTListCtrl::Create(unsigned long, const RECT& rect, void* pParent, unsigned int nID,
                          bool bFlag)
{
    setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    setParent(static_cast<QWidget*>(pParent));
    m_nControlId = static_cast<int>(nID);
    m_bCreateFlag = bFlag;
    return 1;
}

// Apply the skin before adding rows: InsertItem gives a row the height known at that moment, and
// cell widgets are centred with it when they are made. Returns 0 for a null style, otherwise 1,
// even if the image could not be loaded.
int CZBQTListCtrl::SetSkin(ListCtrlStyle* pStyle)
{
    if (!pStyle)
        return 0;
    QImage image;
    image.load(SkinImagePath(pStyle->strImage.c_str()));
    m_skinImage = image;

    const std::wstring* rects[20] = {
        &pStyle->strRect1,  &pStyle->strRect2,  &pStyle->strRect3,  &pStyle->strRect4,
        &pStyle->strRect5,  &pStyle->strRect6,  &pStyle->strRect7,  &pStyle->strRect8,
        &pStyle->strRect9,  &pStyle->strRect10, &pStyle->strRect11, &pStyle->strRect12,
        &pStyle->strRect13, &pStyle->strRect14, &pStyle->strRect15, &pStyle->strRect16,
        &pStyle->strRect17, &pStyle->strRect18, &pStyle->strRect19, &pStyle->strRect20};
    const std::wstring* modes[20] = {
        &pStyle->strMode1,  &pStyle->strMode2,  &pStyle->strMode3,  &pStyle->strMode4,
        &pStyle->strMode5,  &pStyle->strMode6,  &pStyle->strMode7,  &pStyle->strMode8,
        &pStyle->strMode9,  &pStyle->strMode10, &pStyle->strMode11, &pStyle->strMode12,
        &pStyle->strMode13, &pStyle->strMode14, &pStyle->strMode15, &pStyle->strMode16,
        &pStyle->strMode17, &pStyle->strMode18, &pStyle->strMode19, &pStyle->strMode20};
    // Entry i pairs strRect(i+1) with strMode(i+1). An empty rectangle text leaves that slice as
    // an earlier skin set it.
    for (int i = 0; i < 20; ++i) {
        if (rects[i]->empty())
            continue;
        m_slices[i].rect = TextToQRect(rects[i]->c_str());
        // The comparison is exact: any other text, also one in different case, means no
        // stretching.
        m_slices[i].bStretch = (*modes[i] == L"stretch");
        m_slices[i].bValid = true;
    }

    m_nHeaderHeight = pStyle->nHeaderHeight;
    m_nRowHeight = pStyle->nRowHeight;
    m_evenRowColor = HexTextToQColor(pStyle->strEvenRowColor.c_str());
    m_oddRowColor = HexTextToQColor(pStyle->strOddRowColor.c_str());
    horizontalHeader()->setFixedHeight(m_nHeaderHeight);
    return 1;
}

void CZBQTListCtrl::ShowWindow(int nShow)
{
    setVisible(nShow != 0);
}

// Right and bottom count as inside the rectangle, hence the added 1: left 0 and right 99 give a
// width of 100. Create takes the plain difference instead.
void CZBQTListCtrl::MoveWindow(RECT* lpRect)
{
    if (!lpRect)
        return;
    MoveWindow(lpRect->left, lpRect->top, lpRect->right - lpRect->left + 1,
               lpRect->bottom - lpRect->top + 1);
}

void CZBQTListCtrl::MoveWindow(int x, int y, int nWidth, int nHeight)
{
    setGeometry(x, y, nWidth, nHeight);
}

int CZBQTListCtrl::GetItemCount() const
{
    return rowCount();
}

// The row's value lives in the item of column 0. An index out of range gives -1; a row without
// that item gives 0, the same as a stored 0.
DWORD_PTR CZBQTListCtrl::GetItemData(int nRow) const
{
    if (!RowInRange(nRow))
        return static_cast<DWORD_PTR>(-1);
    const QTableWidgetItem* it = item(nRow, 0);
    if (!it)
        return 0;
    return static_cast<DWORD_PTR>(it->data(Qt::UserRole).value<quintptr>());
}

// Returns the number of units copied, or -1 for a cell out of range. No terminator is written, so
// the caller has to end the string at the returned count: "Report" with nLength 4 copies "Repo"
// and returns 4. A cell without an item reads as empty text.
int CZBQTListCtrl::GetItemText(int nRow, int nColumn, wchar_t* szBuffer, int nLength) const
{
    if (!RowInRange(nRow) || nColumn < 0 || nColumn >= columnCount())
        return -1;
    const QTableWidgetItem* it = item(nRow, nColumn);
    const std::wstring text = QStringToWide(it ? it->text() : QString());
    // A negative length counts as 0, and a null buffer also brings the count to 0, so the copy
    // below then touches nothing.
    int n = std::min<int>(std::max(nLength, 0), static_cast<int>(text.size()));
    if (!szBuffer)
        n = 0;
    std::copy(text.begin(), text.begin() + n, szBuffer);
    return n;
}

// Needs the item of column 0, which InsertItem creates. Returns 0 if the row or that item does not
// exist.
int CZBQTListCtrl::SetItemData(int nRow, DWORD_PTR data)
{
    if (!RowInRange(nRow))
        return 0;
    QTableWidgetItem* it = item(nRow, 0);
    if (!it)
        return 0;
    it->setData(Qt::UserRole, QVariant::fromValue<quintptr>(static_cast<quintptr>(data)));
    return 1;
}

// Puts a new item in the cell, and Qt deletes the old one with its icon, tool tip, flags and user
// data. Set the text first, then SetItemIcon, SetToolTipText or SetItemEditable; for column 0 the
// same goes for SetItemData.
int CZBQTListCtrl::SetItemText(int nRow, int nColumn, const wchar_t* szText)
{
    if (!RowInRange(nRow) || nColumn < 0 || nColumn >= columnCount())
        return 0;
    auto* it = new QTableWidgetItem(ToQt(szText));
    ApplyColumnAlignment(it, nColumn);
    setItem(nRow, nColumn, it);
    // The new item has no background of its own yet, so the row is striped again.
    PaintRowStripe(nRow);
    return 1;
}

// nColumn may equal the current number of labels, which appends. The last two parameters are
// ignored. Returns the column, or -1 if it is out of range.
int CZBQTListCtrl::InsertColumn(int nColumn, const wchar_t* szHeading, int nHidden, int, int)
{
    if (nColumn < 0 || nColumn > m_headerLabels.size())
        return -1;
    m_headerLabels.insert(nColumn, ToQt(szHeading));
    setColumnCount(m_headerLabels.size());
    // All columns get equal shares again: a 600 pixel wide list with three columns gives 200 each.
    // Widths chosen through SetColumnWidth are lost here, so set them after the last column is
    // inserted.
    const int w = width() / columnCount();
    for (int c = 0; c < columnCount(); ++c)
        QTableWidget::setColumnWidth(c, w);
    if (nHidden == 1)
        QTableWidget::setColumnHidden(nColumn, true);
    setHorizontalHeaderLabels(m_headerLabels);
    return nColumn;
}

void CZBQTListCtrl::SetColumnHeaderText(int nColumn, const wchar_t* szText)
{
    if (nColumn < 0 || nColumn >= m_headerLabels.size())
        return;
    m_headerLabels[nColumn] = ToQt(szText);
    setHorizontalHeaderLabels(m_headerLabels);
}

// nRow may equal the row count, which appends. Only the cell of column 0 receives an item; the
// others stay empty until SetItemText or a widget fills them. Returns the row, or -1 if it is out
// of range.
int CZBQTListCtrl::InsertItem(int nRow, const wchar_t* szText)
{
    // Creating and colouring items raises itemChanged, which would reach the parent as if the user
    // had edited. Reporting resumes with SetItemEdit or a double click in column 5.
    StopWatchingItems();
    if (nRow < 0 || nRow > rowCount())
        return -1;
    // Taken before insertRow, which raises the count. An appended row needs no shifting, since the
    // tables grow when a widget is added to them.
    const bool bInside = nRow < rowCount();
    insertRow(nRow);
    if (bInside) {
        // Rows below moved down with their widgets; the tables follow them.
        m_buttons.RowInserted(nRow);
        m_checks.RowInserted(nRow);
        m_progress.RowInserted(nRow);
        // The map is rebuilt because its keys are the row numbers: inserting at row 1 turns keys
        // 0, 1, 2 into 0, 2, 3.
        QMap<int, QPointer<CZBQTView>> moved;
        for (auto it = m_checkContainers.cbegin(); it != m_checkContainers.cend(); ++it)
            moved.insert(it.key() >= nRow ? it.key() + 1 : it.key(), it.value());
        m_checkContainers = moved;
    }
    auto* it = new QTableWidgetItem(ToQt(szText));
    ApplyColumnAlignment(it, 0);
    setItem(nRow, 0, it);
    setRowHeight(nRow, m_nRowHeight);
    PaintRowStripe(nRow);
    // A row added at the end is brought into view, also below the visible
    // part: once, when control returns to the event loop, for a run of rows.
    if (!bInside && !m_bScrollPending) {
        // While this is set, further appends queue nothing: a thousand rows added in one go cause
        // one scroll. Since the list is the context of the queued call, Qt drops the call if the
        // list is destroyed first.
        m_bScrollPending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before scrolling, so that a row appended from here on can queue the next
                // scroll.
                m_bScrollPending = false;
                scrollToBottom();
            },
            Qt::QueuedConnection);
    }
    return nRow;
}

void CZBQTListCtrl::PaintRowStripe(int nRow)
{
    if (rowCount() <= 0 || !RowInRange(nRow))
        return;
    // Counted from 0: rows 0 and 2 get the even colour, rows 1 and 3 the odd one.
    const QColor& colour = (nRow % 2) ? m_oddRowColor : m_evenRowColor;
    // Cells without an item stay without one: a dummy item would change what
    // the selection and the text getters report.
    for (int c = 0; c < columnCount(); ++c)
        if (QTableWidgetItem* it = item(nRow, c))
            it->setBackground(colour);
}

// Runs when an item is created, so items that exist before SetColumnTextAlign keep their
// alignment. A column without an entry keeps Qt's default.
void CZBQTListCtrl::ApplyColumnAlignment(QTableWidgetItem* pItem, int nColumn)
{
    auto found = m_columnAlign.constFind(nColumn);
    if (found != m_columnAlign.constEnd())
        pItem->setTextAlignment(Qt::Alignment(found.value()));
}

// Translates format bits into Qt flags for items created later. Right (0x2) is tested before
// centre (0x1), so 0x3 means right, and without either the text is left-aligned. For example, 0x5
// gives horizontal centre from 0x1 and vertical centre from 0x4.
void CZBQTListCtrl::SetColumnTextAlign(int nColumn, unsigned int nFormat)
{
    int flags;
    if (nFormat & 0x2)
        flags = Qt::AlignRight;
    else if (nFormat & 0x1)
        flags = Qt::AlignHCenter;
    else
        flags = Qt::AlignLeft;
    if (nFormat & 0x4)
        flags |= Qt::AlignVCenter;
    if (nFormat & 0x10) {
        flags |= Qt::TextWrapAnywhere | Qt::TextDontClip;
        flags &= ~Qt::TextSingleLine;
    }
    if (nFormat & 0x20) {
        flags |= Qt::TextSingleLine;
        flags &= ~Qt::TextWordWrap;
    }
    m_columnAlign[nColumn] = flags;
}

int CZBQTListCtrl::DeleteAllItems()
{
    for (int r = 0; r < rowCount(); ++r) {
        if (cellWidget(r, 7))
            removeCellWidget(r, 7);
        if (cellWidget(r, 0))
            removeCellWidget(r, 0);
    }
    // Qt deletes widgets removed from a cell later, from the event loop, so the guarded pointers
    // would not be null yet. Emptying the tables puts the old widgets out of reach at once.
    m_buttons.Clear();
    m_checks.Clear();
    m_progress.Clear();
    m_checkContainers.clear();
    setRowCount(0);
    return 1;
}

// Later entries move up by one: removing row 2 drops key 2, turns key 3 into 2 and leaves key 1
// alone.
void CZBQTListCtrl::RemoveRow(int nRow)
{
    removeRow(nRow);
    // The row's widgets go with it; the progress table is kept in step by
    // DeleteOperateBtn, which callers run before removing a row.
    m_buttons.RowRemoved(nRow);
    m_checks.RowRemoved(nRow);
    QMap<int, QPointer<CZBQTView>> moved;
    for (auto it = m_checkContainers.cbegin(); it != m_checkContainers.cend(); ++it) {
        if (it.key() != nRow)
            moved.insert(it.key() > nRow ? it.key() - 1 : it.key(), it.value());
    }
    m_checkContainers = moved;
}

// newRowOf is indexed by the old row and holds the new one: {2, 0, 1} says that old row 0 is now
// row 2. The position of the open editor is translated too, so that CloseOpenEditor still finds
// its item.
void CZBQTListCtrl::RowsMoved(const QVector<int>& newRowOf)
{
    m_buttons.RowsMoved(newRowOf);
    m_checks.RowsMoved(newRowOf);
    m_progress.RowsMoved(newRowOf);
    QMap<int, QPointer<CZBQTView>> moved;
    for (auto it = m_checkContainers.cbegin(); it != m_checkContainers.cend(); ++it)
        if (it.key() >= 0 && it.key() < newRowOf.size())
            moved.insert(newRowOf[it.key()], it.value());
    m_checkContainers = moved;
    if (m_nEditRow >= 0 && m_nEditRow < newRowOf.size())
        m_nEditRow = newRowOf[m_nEditRow];
}

// The set is input and output: selected rows are added to whatever it holds, and the rows already
// in it are deleted as well. On return it holds the row numbers from before the deletion.
void CZBQTListCtrl::DeleteSelectedItems(std::set<int>& rows)
{
    GetSelectRow(rows);
    // From the highest row down, so that the numbers still to come stay valid. With rows 1 and 3,
    // removing 1 first would make the old row 3 row 2.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const int r = *it;
        if (r < 0 || r >= rowCount())
            continue;
        if (cellWidget(r, 7))
            removeCellWidget(r, 7);
        RemoveRow(r);
    }
}

// Works on the selection model directly, so the view's selection mode does not limit it, and no
// click is reported from here. Rows not named keep their state; those out of range are skipped.
void CZBQTListCtrl::SetItemSelected(int* pRows, int nCount, bool bSelect)
{
    if (!pRows || columnCount() <= 0)
        return;
    for (int i = 0; i < nCount; ++i) {
        const int r = pRows[i];
        if (!RowInRange(r))
            continue;
        QItemSelection range(model()->index(r, 0), model()->index(r, columnCount() - 1));
        selectionModel()->select(range, bSelect ? QItemSelectionModel::Select
                                                : QItemSelectionModel::Deselect);
    }
}

int CZBQTListCtrl::SetColumnWidth(int nColumn, int nWidth)
{
    QTableWidget::setColumnWidth(nColumn, nWidth);
    return 1;
}

void CZBQTListCtrl::SetItemIcon(int nRow, int nColumn, const wchar_t* szPath)
{
    if (QTableWidgetItem* it = item(nRow, nColumn))
        it->setIcon(QIcon(ToQt(szPath)));
}

// The header gets the same name as the list, so a style sheet rule by object name can match either
// of them.
void CZBQTListCtrl::SetObjectName(const wchar_t* szName)
{
    const QString name = ToQt(szName);
    horizontalHeader()->setObjectName(name);
    setObjectName(name);
}

void CZBQTListCtrl::SetHorizontalHeaderVisible(int bVisible)
{
    horizontalHeader()->setVisible(bVisible != 0);
}

void CZBQTListCtrl::ScrollToBottom()
{
    scrollToBottom();
}

void CZBQTListCtrl::SetToolTipText(int nRow, int nColumn, const wchar_t* szText)
{
    if (QTableWidgetItem* it = item(nRow, nColumn))
        it->setToolTip(ToQt(szText));
}

void CZBQTListCtrl::SetShowGrid(int bShow)
{
    setShowGrid(bShow != 0);
}

void CZBQTListCtrl::EnableWindow(int bEnable)
{
    setEnabled(bEnable != 0);
}

void CZBQTListCtrl::SetSelectionStyle(unsigned int nMode)
{
    // nMode is a position in this table; 5 and above leave the mode as it is.
    static const QAbstractItemView::SelectionMode modes[] = {
        QAbstractItemView::NoSelection, QAbstractItemView::SingleSelection,
        QAbstractItemView::MultiSelection, QAbstractItemView::ExtendedSelection,
        QAbstractItemView::ContiguousSelection};
    if (nMode < 5)
        setSelectionMode(modes[nMode]);
}

// Double clicks in this column open an editor from now on, see OnItemDBClicked. Adding a column
// twice has no further effect, as the search there stops at the first match.
void CZBQTListCtrl::EditorMode(int nColumn)
{
    m_editableColumns.append(nColumn);
}

// Judged by the item of column 0 alone: a row whose first cell holds just a widget reads as not
// selected, although GetSelectRow reports it.
int CZBQTListCtrl::IsSelected(int nRow)
{
    const QTableWidgetItem* it = item(nRow, 0);
    return (it && it->isSelected()) ? 1 : 0;
}

// Adds to the set without clearing it; the set folds the many cells of a row into one entry.
void CZBQTListCtrl::GetSelectRow(std::set<int>& rows)
{
    // Every selected cell counts, also one without an item (a widget cell).
    for (const QModelIndex& index : selectionModel()->selectedIndexes())
        rows.insert(index.row());
}

void CZBQTListCtrl::SetHeaderSortEnable(int bEnable)
{
    // The connection is made once and stays. Turning sorting off only clears m_bSortEnabled, which
    // OnHeaderClicked tests first.
    if (bEnable && !m_bSortConnected) {
        connect(horizontalHeader(), &QHeaderView::sectionClicked, this,
                &CZBQTListCtrl::OnHeaderClicked);
        m_bSortConnected = true;
    }
    if (!bEnable)
        horizontalHeader()->setSortIndicatorShown(false);
    m_bSortEnabled = bEnable != 0;
}

void CZBQTListCtrl::SetColumnHidden(int nColumn, bool bHidden)
{
    QTableWidget::setColumnHidden(nColumn, bHidden);
}

// Hides the column header; the row header is already hidden by the constructor.
void CZBQTListCtrl::SetVerticalHeaderHide()
{
    horizontalHeader()->hide();
}

void CZBQTListCtrl::SetSortIndicatorShown(int bShow)
{
    horizontalHeader()->setSortIndicatorShown(bShow != 0);
}

void CZBQTListCtrl::SetItemEditable(int nRow, int nColumn)
{
    QTableWidgetItem* it = item(nRow, nColumn);
    if (!it)
        return;
    it->setFlags(it->flags() | Qt::ItemIsEditable);
    // One connection however often it is asked for: each further one would
    // report every edit once more.
    connect(this, &QAbstractItemView::doubleClicked, this, &CZBQTListCtrl::OnWidgetItemDBClicked,
            Qt::UniqueConnection);
}

// Puts back the text that OnWidgetItemDBClicked saved, which undoes the user's edit. Watching
// stops meanwhile, so that the restored text is not itself reported as an edit. There is one saved
// text, that of the latest double click in column 5.
void CZBQTListCtrl::SetItemEdit(int nRow, int nColumn)
{
    QTableWidgetItem* it = item(nRow, nColumn);
    if (!it)
        return;
    StopWatchingItems();
    it->setText(m_strSavedText);
    connect(this, &QTableWidget::itemChanged, this, &CZBQTListCtrl::OnWidgetItemChanged,
            Qt::UniqueConnection);
}

void CZBQTListCtrl::StopWatchingItems()
{
    disconnect(this, &QTableWidget::itemChanged, this, &CZBQTListCtrl::OnWidgetItemChanged);
}

void CZBQTListCtrl::SetRowColor(int nRow)
{
    if (rowCount() <= 0 || !RowInRange(nRow))
        return;
    for (int c = 0; c < columnCount(); ++c)
        if (QTableWidgetItem* it = item(nRow, c))
            it->setBackground(kMarkedRow);
}

// Sorts as a header click would, but ascending. If sorting is disabled or the column cannot be
// sorted, the flag stays set and the next sort that does run is the ascending one.
void CZBQTListCtrl::EmitHeadClickFun(int nColumn)
{
    m_bFirstSort = true;
    OnHeaderClicked(nColumn);
}

// ---- notifications ----

void CZBQTListCtrl::SendNotify(uint32_t nCode, WPARAM param)
{
    QObject* target = parent();
    if (!target)
        return;
    // sendEvent returns only after the parent has handled the event, so the event may live on the
    // stack and param may point to a caller's local. The receiver must copy what it wants to keep.
    CZBCustomEvent event(WM_NOTIFY, nCode, param, static_cast<uint32_t>(m_nControlId));
    QCoreApplication::sendEvent(target, &event);
}

// lParam carries the data of the cell named, not of its row. The value from SetItemData therefore
// arrives when nColumn is 0; a cell without an item sends 0.
void CZBQTListCtrl::SendItemNotify(uint32_t nCode, int nRow, int nColumn)
{
    NMITEMACTIVATE record;
    std::memset(&record, 0, sizeof record);
    record.iItem = nRow;
    record.iSubItem = nColumn;
    if (const QTableWidgetItem* it = item(nRow, nColumn))
        record.lParam = static_cast<LPARAM>(it->data(Qt::UserRole).value<quintptr>());
    SendNotify(nCode, reinterpret_cast<WPARAM>(&record));
}

void CZBQTListCtrl::SendCommand(uint32_t nID)
{
    QObject* target = parent();
    if (!target)
        return;
    // Carries the id of the control that was used, whereas SendNotify carries the id of the list.
    CZBCustomEvent event(WM_COMMAND, 0, 0, nID);
    QCoreApplication::sendEvent(target, &event);
}

void CZBQTListCtrl::CloseOpenEditor()
{
    if (m_nEditRow < 0 || m_nEditColumn < 0)
        return;
    if (QTableWidgetItem* it = item(m_nEditRow, m_nEditColumn))
        closePersistentEditor(it);
}

// Shared by mouse clicks and cell buttons. The row becomes the sole selection before the parent is
// told, so its handler already finds it selected. The handler may delete the list: callers must
// not touch members afterwards without checking.
void CZBQTListCtrl::RowClick(int nRow, int nColumn)
{
    if (!RowInRange(nRow) || !parent())
        return;
    CloseOpenEditor();
    clearSelection();
    if (columnCount() > 0)
        setRangeSelected(QTableWidgetSelectionRange(nRow, 0, nRow, columnCount() - 1), true);
    SendItemNotify(ZB_NM_CLICK, nRow, nColumn);
}

void CZBQTListCtrl::mouseReleaseEvent(QMouseEvent* event)
{
    // The base class emits signals and the sink runs foreign code; either may delete the list, so
    // the pointer is tested after both calls.
    QPointer<CZBQTListCtrl> self(this);
    QTableWidget::mouseReleaseEvent(event);
    if (!self)
        return;
    if (m_pEvent)
        m_pEvent->Selection_OnMouseRelease(selectionModel()->hasSelection() ? 1 : 0);
    if (!self)
        return;
    // A whole row counts however many of its cells hold an item: widget
    // cells (a progress column) have none.
    const QModelIndexList rows = selectionModel()->selectedRows();
    // A click is reported only when exactly one row is selected, and with column 0 wherever the
    // mouse was.
    if (rows.size() == 1)
        RowClick(rows.first().row(), 0);
}

void CZBQTListCtrl::paintEvent(QPaintEvent* event)
{
    QTableWidget::paintEvent(event);
}

// Opens an editor if the column was registered through EditorMode, and remembers its cell for
// CloseOpenEditor. The double click is reported for other columns too.
void CZBQTListCtrl::OnItemDBClicked(QTableWidgetItem* pItem)
{
    if (!pItem || !parent())
        return;
    CloseOpenEditor();
    for (int column : m_editableColumns) {
        if (column != pItem->column())
            continue;
        setCurrentItem(pItem);
        openPersistentEditor(pItem);
        editItem(pItem);
        m_nEditRow = pItem->row();
        m_nEditColumn = pItem->column();
        break;
    }
    SendItemNotify(ZB_NM_DBLCLK, pItem->row(), pItem->column());
}

void CZBQTListCtrl::OnCellChanged(int, int, int)
{
    viewport()->update();
}

void CZBQTListCtrl::OnHeaderClicked(int nColumn)
{
    if (!m_bSortEnabled)
        return;
    QHeaderView* header = horizontalHeader();
    // Column 0 is not sortable, nor is a column whose first row holds a widget: row 0 stands for
    // the whole column in that test.
    if (nColumn <= 0 || cellWidget(0, nColumn)) {
        header->setSortIndicatorShown(false);
        return;
    }
    header->setSortIndicatorShown(true);
    Qt::SortOrder order;
    // A requested first sort is ascending and leaves m_bNextOrder alone. Otherwise the orders
    // alternate, starting with descending: m_bNextOrder begins false, so clicks give descending,
    // ascending, descending. The alternation is shared by the columns, not kept for each.
    if (m_bFirstSort) {
        order = Qt::AscendingOrder;
        m_bFirstSort = false;
    } else if (m_bNextOrder) {
        order = Qt::AscendingOrder;
        m_bNextOrder = false;
    } else {
        order = Qt::DescendingOrder;
        m_bNextOrder = true;
    }
    // The sort moves each row's cell widgets with the row; the tables that
    // find a row's widgets follow them through the rows' persistent indexes.
    QVector<QPersistentModelIndex> before;
    // One index per old row, taken before the sort; Qt updates persistent indexes when the model
    // reorders. If old row 0 ends up third, before[0].row() is 2 afterwards, and so is
    // newRowOf[0].
    before.reserve(rowCount());
    for (int r = 0; r < rowCount(); ++r)
        before.append(QPersistentModelIndex(model()->index(r, 0)));
    sortItems(nColumn, order);
    QVector<int> newRowOf(before.size());
    for (int r = 0; r < before.size(); ++r)
        newRowOf[r] = before[r].row();
    // Must come before the notification: a handler that calls SetProgress or SetCheck has to reach
    // the widgets by their new rows.
    RowsMoved(newRowOf);
    header->setSortIndicator(nColumn, order);
    int column = nColumn;
    // The parameter points to a local variable, valid only while the parent handles the event.
    SendNotify(ZB_NM_SORT, reinterpret_cast<WPARAM>(&column));
}

void CZBQTListCtrl::OnWidgetItemDBClicked(QModelIndex index)
{
    QTableWidgetItem* it = item(index.row(), index.column());
    if (!it)
        return;
    // Edits are reported for column 5 alone. The old text is kept so that SetItemEdit can restore
    // it; a double click on an item in another column ends the reporting.
    if (index.column() == 5) {
        m_strSavedText = it->text();
        editItem(it);
        connect(this, &QTableWidget::itemChanged, this, &CZBQTListCtrl::OnWidgetItemChanged,
                Qt::UniqueConnection);
    } else {
        StopWatchingItems();
    }
}

// Qt raises this for changes made by code as well, such as a new text or background, which is why
// InsertItem and SetItemEdit stop watching first.
void CZBQTListCtrl::OnWidgetItemChanged(QTableWidgetItem* pItem)
{
    if (!pItem)
        return;
    SendItemNotify(ZB_NM_ITEMCHANGED, pItem->row(), pItem->column());
}

// ---- cell widgets ----

CZBQTView* CZBQTListCtrl::MakeCellContainer(IZBViewEvent* pSink)
{
    auto* container = new CZBQTView(pSink);
    // Gives the container an owner at once; setIndexWidget later moves it to the viewport.
    container->setParent(this);
    container->SetBGClr(kTransparent);
    // A cell widget that takes focus would keep the view from selecting its row.
    container->setFocusPolicy(Qt::NoFocus);
    return container;
}

void CZBQTListCtrl::PlaceContainer(int nRow, int nColumn, CZBQTView* pContainer)
{
    // The view takes ownership, and a widget already in the cell is removed and deleted. Its
    // controls die with it, which empties their guarded pointers in the row tables.
    setIndexWidget(model()->index(nRow, nColumn), pContainer);
    // Shown by the view wherever the row is; the next placement hides it if
    // the row is out of view.
    m_placedCells.append(pContainer);
}

// Replaces Qt's pass over all cell widgets with one over the rows in view, so its row work does
// not grow with the list. Widgets placed last time but not now are hidden, and m_placedCells
// carries that set from one pass to the next.
void CZBQTListCtrl::updateEditorGeometries()
{
    const int nRows = rowCount();
    if (nRows == 0 || columnCount() == 0) {
        QTableWidget::updateEditorGeometries();
        m_placedCells.clear();
        return;
    }
    // The rows in view, and the first two, whose widgets anchor the header's
    // check box when the list scrolls sideways.
    int nFirst = rowAt(0);
    int nLast = rowAt(std::max(0, viewport()->height() - 1));
    if (nFirst < 0)
        nFirst = 0;
    // rowAt gives -1 when the rows end above the bottom edge; then the last row closes the range.
    if (nLast < 0)
        nLast = nRows - 1;
    QList<int> rows;
    for (int r = 0; r < std::min(2, nRows); ++r)
        rows.append(r);
    // Starts at 2 at the earliest, so the first two rows are not listed twice: a view of rows 40
    // to 55 gives 0, 1, 40 to 55, a view of rows 0 to 10 gives 0 to 10.
    for (int r = std::max(nFirst, 2); r <= nLast; ++r)
        rows.append(r);

    QStyleOptionViewItem option;
    initViewItemOption(&option);
    QList<QPointer<QWidget>> placed;
    for (int r : rows) {
        for (int c = 0; c < columnCount(); ++c) {
            const QModelIndex index = model()->index(r, c);
            QWidget* pWidget = indexWidget(index);
            if (!pWidget)
                continue;
            option.rect = visualRect(index);
            // A hidden column has no valid rectangle. Its widget is left out of placed and so gets
            // hidden below if it was showing.
            if (!option.rect.isValid())
                continue;
            pWidget->show();
            if (QAbstractItemDelegate* pDelegate = itemDelegateForIndex(index))
                pDelegate->updateEditorGeometry(pWidget, option, index);
            placed.append(pWidget);
        }
    }
    for (const QPointer<QWidget>& pWidget : m_placedCells)
        if (pWidget && !placed.contains(pWidget))
            pWidget->hide();
    m_placedCells = placed;
}

void CZBQTListCtrl::scrollContentsBy(int dx, int dy)
{
    QTableWidget::scrollContentsBy(dx, dy);
    // Vertical scrolling brings in rows whose widgets were not placed yet. A sideways move keeps
    // the same rows, so no extra pass is needed.
    if (dy != 0)
        updateEditorGeometries();
}

bool CZBQTListCtrl::CellInRange(int nRow, int nColumn) const
{
    return RowInRange(nRow) && nColumn >= 0 && nColumn < columnCount();
}

void CZBQTListCtrl::SetItemCheckWidget(int nRow, int nColumn, ImageRadioBox style)
{
    if (!CellInRange(nRow, nColumn))
        return;
    // Centres the box in the row: a height of 30 gives (30 - 16) / 2 = 7.
    const int y = (m_nRowHeight - kCheckSize) / 2;
    CZBQTView* container = MakeCellContainer(nullptr);
    auto* box = new CZBQTRadioBox(static_cast<IZBRadioBoxEvent*>(this));
    box->SetSkin(&style);
    box->Create(L"", kChildStyle, RECT{0, 0, kCheckSize, kCheckSize}, container, kRowCheckId);
    box->setGeometry(0, y, kCheckSize, kCheckSize);
    // Registered by row, which is how SetCheck, IsCheck and the click handlers find the box. The
    // container owns it.
    m_checks.Add(box, nRow);
    container->SetViewVerticalOffset(y);
    container->AddViewCheck(box);
    PlaceContainer(nRow, nColumn, container);
    m_checkContainers[nRow] = container;
}

// The column is ignored. The container is a child of the list itself, not a cell widget, so Qt
// does not scroll it: OnHeaderPosChanged moves it. With a header height of 40 the box sits at y
// 12.
int CZBQTListCtrl::InsertColumnCheck(int, ImageRadioBox style)
{
    const int y = (m_nHeaderHeight - kCheckSize) / 2;
    auto* container = new CZBQTView(nullptr);
    container->setParent(this);
    m_pHeaderContainer = container;
    auto* box = new CZBQTRadioBox(static_cast<IZBRadioBoxEvent*>(this));
    m_pHeaderCheck = box;
    box->SetSkin(&style);
    box->Create(L"", kChildStyle, RECT{0, 0, kCheckSize, kCheckSize}, container, kHeaderCheckId);
    box->setGeometry(0, y, kCheckSize, kCheckSize);
    container->SetViewVerticalOffset(y);
    container->AddViewCheck(box);
    container->show();
    return 0;
}

// nID is the id by which SetItemShow and DeleteOperateBtn pick this bar; SetProgress takes the
// row's first bar whatever its id.
void CZBQTListCtrl::SetItemProgress(int nRow, int nColumn, int nID, ImageProgressCtrlStyle style)
{
    if (!CellInRange(nRow, nColumn))
        return;
    const int y = (m_nRowHeight - kCheckSize) / 2;
    CZBQTView* container = MakeCellContainer(nullptr);
    auto* bar = new CZBQTProgressCtrl(static_cast<IZBProgressCtrlEvent*>(this));
    bar->SetSkin(&style);
    bar->Create(kProgressStyle, RECT{0, 0, 100, kCheckSize}, container, static_cast<unsigned>(nID));
    bar->SetPos(0);
    bar->ModifyStyleEx(0x20000, 0, 0x20);
    m_progress.Add(bar, nRow);
    container->SetViewVerticalOffset(y);
    container->AddViewProgress(bar);
    PlaceContainer(nRow, nColumn, container);
}

void CZBQTListCtrl::AddOperateBtn(int nRow, int nColumn, const wchar_t*, unsigned int,
                                  ImageButtonStyle, int nWidth, int nHeight)
{
    if (!CellInRange(nRow, nColumn))
        return;
    const int y = (m_nRowHeight - nHeight) / 2;
    CZBQTView* container = MakeCellContainer(nullptr);
    // Only column 2 receives a control, a progress bar with a fixed id; other columns get an empty
    // container. The text, id and style arguments are ignored.
    if (nColumn == 2) {
        auto* bar = new CZBQTProgressCtrl(static_cast<IZBProgressCtrlEvent*>(this));
        bar->Create(kProgressStyle, RECT{0, 0, nWidth, nHeight}, container, kOperateProgressId);
        bar->SetPos(0);
        bar->ModifyStyleEx(0x20000, 0, 0x20);
        m_progress.Add(bar, nRow);
        container->SetViewVerticalOffset(y);
        container->AddViewProgress(bar);
    }
    PlaceContainer(nRow, nColumn, container);
}

void CZBQTListCtrl::SetItemWidget(int nRow, int nColumn, const wchar_t* szTip1,
                                  const wchar_t* szTip2, const wchar_t* szTip3,
                                  ImageButtonStyle style1, ImageButtonStyle style2,
                                  ImageButtonStyle style3)
{
    if (!CellInRange(nRow, nColumn))
        return;
    const int y = (m_nRowHeight - kButtonSize) / 2;
    CZBQTView* container = MakeCellContainer(nullptr);
    const wchar_t* tips[3] = {szTip1, szTip2, szTip3};
    ImageButtonStyle* styles[3] = {&style1, &style2, &style3};
    for (int k = 0; k < 3; ++k) {
        // A null tip means that this button is not made.
        if (!tips[k])
            continue;
        auto* button = new CZBQTButton(nullptr);
        button->setMinimumSize(kButtonSize, kButtonSize);
        button->setMaximumSize(kButtonSize, kButtonSize);
        button->Create(L"", kChildStyle, RECT{0, 0, kButtonSize, kButtonSize}, container,
                       kButtonIds[k]);
        // The first two buttons share the place at x 0 and the third starts at 18. SetItemShow can
        // show or hide each by its id.
        button->setGeometry(k == 2 ? 18 : 0, y, kButtonSize, kButtonSize);
        button->SetSkin(styles[k]);
        button->SetToolTipText(tips[k]);
        m_buttons.Add(button, nRow);
        // The third button keeps whatever offset an earlier one set.
        if (k < 2)
            container->SetViewVerticalOffset(y);
        container->AddViewButton(button);
        // The buttons are made without a sink, so their clicks arrive through this signal;
        // OnClicked identifies the button by sender().
        connect(button, &QPushButton::clicked, this, &CZBQTListCtrl::OnClicked);
    }
    PlaceContainer(nRow, nColumn, container);
}

void CZBQTListCtrl::SetItemPicture(int nRow, int nColumn, const wchar_t* szImage)
{
    if (!CellInRange(nRow, nColumn))
        return;
    const int y = (m_nRowHeight - kCheckSize) / 2;
    CZBQTView* container = MakeCellContainer(static_cast<IZBViewEvent*>(this));
    // Recorded because this container has the list as its sink: the destructor must delete it
    // before the list's own part is gone.
    m_pictureContainers.append(container);
    if (szImage) {
        auto* picture = new CZBQTPictureCtrl(nullptr);
        picture->Create(L"", kChildStyle, RECT{0, 0, kCheckSize, kCheckSize}, container, 0);
        picture->setGeometry(100, y, kCheckSize, kCheckSize);
        picture->SetImage(szImage);
        container->SetViewVerticalOffset(y);
    }
    PlaceContainer(nRow, nColumn, container);
}

int CZBQTListCtrl::SetCheck(int nRow, int nState)
{
    CZBQTRadioBox* box = m_checks.FirstOfRow(nRow);
    if (!box)
        return 0;
    box->SetCheck(nState);
    return 1;
}

// Returns 0 for an unchecked box and also for a row without one.
int CZBQTListCtrl::IsCheck(int nRow)
{
    CZBQTRadioBox* box = m_checks.FirstOfRow(nRow);
    return box ? box->GetCheck() : 0;
}

void CZBQTListCtrl::SetAllCheck(int nState)
{
    if (m_pHeaderCheck)
        m_pHeaderCheck->SetCheck(nState);
}

void CZBQTListCtrl::SetProgress(int nRow, int nPos)
{
    if (CZBQTProgressCtrl* bar = m_progress.FirstOfRow(nRow))
        bar->SetPos(nPos);
}

void CZBQTListCtrl::SetProgressFailed(int nRow, const wchar_t* szText)
{
    CZBQTProgressCtrl* bar = m_progress.FirstOfRow(nRow);
    if (!bar)
        return;
    // A null text ends the failed state and brings back the percentage, %p being Qt's placeholder
    // for it.
    bar->setFormat(szText ? WideToQString(szText) : QStringLiteral("%p%"));
    // The style sheet paints a failed bar in its own colours.
    bar->setProperty("failed", szText != nullptr);
    // Qt does not re-evaluate style sheet rules when a dynamic property changes; taking the style
    // off and applying it again makes the "failed" rule take effect or lapse.
    bar->style()->unpolish(bar);
    bar->style()->polish(bar);
    bar->update();
}

void CZBQTListCtrl::SetItemShow(int nRow, int, unsigned int nID, bool bShow)
{
    // The column is ignored. Buttons are searched first, and a bar is looked for only if no button
    // of the row has the id.
    CZBQTButton* button =
        m_buttons.FirstOfRow(nRow, [nID](CZBQTButton* b) { return b->GetControlId() == nID; });
    if (button) {
        button->ShowWindow(bShow ? 1 : 0);
        return;
    }
    CZBQTProgressCtrl* bar = m_progress.FirstOfRow(
        nRow, [nID](CZBQTProgressCtrl* b) { return b->GetControlId() == static_cast<int>(nID); });
    if (bar)
        bar->ShowWindow(bShow ? 1 : 0);
}

void CZBQTListCtrl::SetBtnEnable(int nRow, bool bEnable)
{
    for (CZBQTButton* button : m_buttons.OfRow(nRow))
        button->EnableWindow(bEnable ? 1 : 0);
}

// Call this once for a row, directly before removing it: it also shifts the progress table, so
// after deleting for row 3 the bar of row 4 is found under 3. Without the removal, progress
// updates would go to the wrong rows. Any column but 2 does nothing, not even the shift.
void CZBQTListCtrl::DeleteOperateBtn(int nRow, int nColumn, unsigned int nID)
{
    if (nColumn != 2)
        return;
    for (CZBQTProgressCtrl* bar : m_progress.TakeFromRow(nRow, [nID](CZBQTProgressCtrl* b) {
             return b->GetControlId() == static_cast<int>(nID);
         })) {
        bar->ShowWindow(0);
        delete bar;
    }
    // The caller removes the row next: later bars move up with their rows.
    m_progress.RowRemoved(nRow);
}

void CZBQTListCtrl::RADIO_OnClicked(int bChecked, int nID, POINT)
{
    if (nID == static_cast<int>(kHeaderCheckId))
        OnAllCheckClicked();
    else
        OnCheckClicked(bChecked);
}

void CZBQTListCtrl::OnCheckClicked(int bCheck)
{
    ZB_LOG_DEBUG("OnCheckClicked");
    // The header box shows whether all rows are checked. Checking a row needs a look at the
    // others: with three rows, the header is set only once the third is checked. Unchecking one
    // settles it without a search.
    if (bCheck) {
        int all = 1;
        for (CZBQTRadioBox* box : m_checks.Widgets()) {
            if (box->GetCheck() == 0) {
                all = 0;
                break;
            }
        }
        if (m_pHeaderCheck)
            m_pHeaderCheck->SetCheck(all);
    } else if (m_pHeaderCheck) {
        m_pHeaderCheck->SetCheck(0);
    }
    // Sent last, so the parent's handler finds the header box already up to date.
    SendCommand(kRowCheckId);
}

// Copies the header's state to the row boxes, then sends one command for the whole change. Without
// a header box the state is 0.
void CZBQTListCtrl::OnAllCheckClicked()
{
    const int state = m_pHeaderCheck ? m_pHeaderCheck->GetCheck() : 0;
    for (CZBQTRadioBox* box : m_checks.Widgets())
        box->SetCheck(state);
    SendCommand(kHeaderCheckId);
}

void CZBQTListCtrl::OnClicked()
{
    QPointer<CZBQTButton> button = qobject_cast<CZBQTButton*>(sender());
    if (!button)
        return;
    // Looked up at click time, because inserting, deleting or sorting may have moved the button
    // since it was made.
    const int row = m_buttons.RowOf(button);
    if (row < 0)
        return;
    // Read before RowClick: the parent's handler may delete the row and the button with it. The
    // click goes out in three steps: the item notification, OnButton on the sink, then the
    // command, with a check in between that the list still exists.
    const unsigned id = button->GetControlId();
    QPointer<CZBQTListCtrl> self(this);
    RowClick(row, 0);
    if (!self)
        return;
    if (m_pEvent)
        m_pEvent->OnButton(static_cast<int>(id), row);
    if (!self)
        return;
    SendCommand(id);
}

void CZBQTListCtrl::OnLButtonDown(unsigned int, POINT point)
{
    if (QTableWidgetItem* it = itemAt(QPoint(point.x, point.y)))
        setCurrentItem(it);
}

void CZBQTListCtrl::OnrangeChanged(int, int nMax)
{
    m_nHorizontalMax = nMax;
}

// Keeps the header's check box and the widgets of columns 6 and 7 aligned while scrolling
// sideways. Without a header container nothing is moved.
void CZBQTListCtrl::OnHeaderPosChanged(int nPos)
{
    if (!m_pHeaderContainer)
        return;
    // The box takes its x from the widget in column 0 of row 0, or of row 1 once scrolled;
    // updateEditorGeometries keeps both rows placed for this.
    const int anchorRow = nPos != 0 ? 1 : 0;
    if (rowCount() == 0) {
        m_pHeaderContainer->setVisible(nPos == 0);
    } else if (QWidget* anchor = indexWidget(model()->index(anchorRow, 0))) {
        m_pHeaderContainer->move(anchor->x(), m_pHeaderContainer->y());
    }
    if (m_progress.IsEmpty())
        return;

    // Sums column widths from first to last, both included, clipped to the existing columns; an
    // empty range gives 0.
    auto widthSum = [this](int first, int last) {
        int sum = 0;
        for (int c = std::max(first, 0); c <= last && c < columnCount(); ++c)
            sum += columnWidth(c);
        return sum;
    };
    int x6;
    int x7;
    // By default a Qt table scrolls sideways by whole columns, so nPos serves as the first visible
    // column. With columns of 100 and nPos 2, x6 is the width of columns 2 to 5, 400, and x7 is
    // 500. At the far right the positions are measured back from the right edge: with a width of
    // 600 and eight columns, x6 is 600 - 200 = 400.
    if (nPos < m_nHorizontalMax) {
        x6 = widthSum(nPos, 5);
        x7 = widthSum(nPos, 6);
    } else {
        x6 = width() - widthSum(6, columnCount() - 1);
        x7 = width() - widthSum(7, columnCount() - 1);
    }
    for (int r = 0; r < rowCount(); ++r) {
        if (QWidget* w = indexWidget(model()->index(r, 6)))
            w->move(x6, w->y());
        if (QWidget* w = indexWidget(model()->index(r, 7)))
            w->move(x7, w->y());
    }
}

void CZBQTListCtrl::OnHeaderPosChanged1(int nPos)
{
    ZB_LOG_DEBUG("h1 pos change %d", nPos);
}
