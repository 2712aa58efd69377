/*
 * Runs a one-column QTreeWidget behind calls that pass opaque handles, which ItemOf turns back
 * into item pointers. Operations that insert, delete, check or highlight an item hold a Suspend,
 * so the signals they cause do not reach the sink. User input takes another path: mousePressEvent
 * remembers an item hit in its check zone, Qt toggles the box, OnItemChanged reports the new
 * state, and OnItemClick carries it to descendants and ancestors. m_highlights and m_pCheckItem
 * keep raw item pointers, so they must be cleared before an item is freed.
 */
#include "ui/qt/ZBQTTreeCtrl.h"

#include <algorithm>
#include <functional>

#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

#include "ui/ZBSkinValue.h"

namespace {
const int kCheckZone = 20; // the check box's part of an item's rectangle

QTreeWidgetItem* ParentOrNull(QTreeWidgetItem* item)
{
    return item ? item->parent() : nullptr;
}
} // namespace

CZBQTTreeCtrl::Suspend::Suspend(CZBQTTreeCtrl* tree) : m_pTree(tree)
{
    // Holders can nest. With two alive the count goes 0, 1, 2, 1, 0: the signals are cut on
    // leaving 0 and restored on the return to it.
    if (m_pTree->m_nSuspended++ == 0)
        m_pTree->DisconnectSignals();
}

CZBQTTreeCtrl::Suspend::~Suspend()
{
    if (--m_pTree->m_nSuspended == 0)
        m_pTree->ConnectSignals();
}

CZBQTTreeCtrl::CZBQTTreeCtrl(IZBTreeCtrlEvent* pEvent)
    : QTreeWidget(nullptr), CZBTreeCtrl(pEvent), m_bCheckOnInsert(true), m_bUserCheckable(true),
      m_bSkipNextChange(false), m_nControlId(-1), m_nItemHeight(16), m_nSuspended(0),
      m_pCheckItem(nullptr), m_textColor(Qt::white), m_hiliteColor(0, 255, 0)
{
    setColumnCount(1);
    header()->hide();
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    header()->setStretchLastSection(false);
    setFocusPolicy(Qt::ClickFocus);
    setAnimated(true);
    setIconSize(QSize(50, 50));
    setMouseTracking(true);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    ConnectSignals();
}

CZBQTTreeCtrl::~CZBQTTreeCtrl()
{
    // The QTreeWidget base still has to destroy its items after this body, when the part that owns
    // the slots is gone, so the signals are cut first.
    DisconnectSignals();
}

// Must alternate with DisconnectSignals: connect adds a further connection on each call, so two
// calls in a row would run the slots twice per signal.
void CZBQTTreeCtrl::ConnectSignals()
{
    connect(this, &QTreeWidget::itemChanged, this, &CZBQTTreeCtrl::OnItemChanged);
    connect(this, &QTreeWidget::itemClicked, this, &CZBQTTreeCtrl::OnItemClick);
    connect(this, &QTreeWidget::currentItemChanged, this, &CZBQTTreeCtrl::OnCurItemChanged);
}

void CZBQTTreeCtrl::DisconnectSignals()
{
    disconnect(this, &QTreeWidget::itemChanged, this, &CZBQTTreeCtrl::OnItemChanged);
    disconnect(this, &QTreeWidget::itemClicked, this, &CZBQTTreeCtrl::OnItemClick);
    disconnect(this, &QTreeWidget::currentItemChanged, this, &CZBQTTreeCtrl::OnCurItemChanged);
}

bool CZBQTTreeCtrl::IsRoot(void* hItem)
{
    return reinterpret_cast<uintptr_t>(hItem) == TVI_ROOT;
}

// Null passes through the cast, so callers need one test for null and both markers. Any other
// value is taken as a live item pointer. Where the root marker means the top level, IsRoot has to
// be asked separately.
QTreeWidgetItem* CZBQTTreeCtrl::ItemOf(void* hItem)
{
    const uintptr_t value = reinterpret_cast<uintptr_t>(hItem);
    if (value == TVI_ROOT || value == TVI_LAST)
        return nullptr;
    return static_cast<QTreeWidgetItem*>(hItem);
}

int CZBQTTreeCtrl::Create(unsigned long dwStyle, const RECT& rect, void* pParent, unsigned int nID,
                          int bCheck)
{
    setParent(static_cast<QWidget*>(pParent));
    // The right and bottom edges are exclusive here: left 10 and right 110 give a width of 100,
    // while MoveWindow with the same RECT gives 101.
    setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    m_nControlId = static_cast<int>(nID);
    m_bCheckOnInsert = bCheck != 0;
    setVisible((dwStyle & WS_VISIBLE) != 0);
    return 1;
}

int CZBQTTreeCtrl::SetSkin(UITreeCtrlStyle* pStyle)
{
    if (!pStyle)
        return 1;
    m_textColor = HexTextToQColor(pStyle->strTreeTextColor.c_str());
    m_hiliteColor = HexTextToQColor(pStyle->strTreeHiliteColor.c_str());
    m_iconOn = QIcon(QPixmap(SkinImagePath(pStyle->strTreeIconOn.c_str())));
    m_iconOff = QIcon(QPixmap(SkinImagePath(pStyle->strTreeIconOff.c_str())));
    m_nItemHeight = pStyle->nTreeItemHeight;
    return 1;
}

void CZBQTTreeCtrl::ShowWindow(int nShow)
{
    setVisible(nShow != 0);
}

void CZBQTTreeCtrl::MoveWindow(RECT* lpRect)
{
    if (!lpRect)
        return;
    setGeometry(lpRect->left, lpRect->top, lpRect->right - lpRect->left + 1,
                lpRect->bottom - lpRect->top + 1);
}

void CZBQTTreeCtrl::MoveWindow(int x, int y, int nWidth, int nHeight)
{
    setGeometry(x, y, nWidth, nHeight);
}

void* CZBQTTreeCtrl::GetChildItem(void* hItem) const
{
    if (IsRoot(hItem))
        return topLevelItem(0);
    QTreeWidgetItem* item = ItemOf(hItem);
    return item ? item->child(0) : nullptr;
}

// Visits two levels and adds the child counts of the second, which brings in the third. A top item
// with two children, one of them having three of its own, counts 1 + (1 + 3) + (1 + 0) = 6.
unsigned int CZBQTTreeCtrl::GetCount() const
{
    unsigned int count = 0;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = topLevelItem(i);
        ++count;
        for (int j = 0; j < top->childCount(); ++j)
            count += 1 + static_cast<unsigned>(top->child(j)->childCount());
    }
    return count;
}

unsigned int CZBQTTreeCtrl::GetChildrenCount(void* hItem) const
{
    if (IsRoot(hItem))
        return static_cast<unsigned>(topLevelItemCount());
    QTreeWidgetItem* item = ItemOf(hItem);
    return item ? static_cast<unsigned>(item->childCount()) : 0;
}

DWORD_PTR CZBQTTreeCtrl::GetItemData(void* hItem) const
{
    QTreeWidgetItem* item = ItemOf(hItem);
    // -1 marks a missing item; an item that never had data stored yields 0, because an empty
    // QVariant converts to 0.
    if (!item)
        return static_cast<DWORD_PTR>(-1);
    return static_cast<DWORD_PTR>(item->data(0, Qt::UserRole).value<quintptr>());
}

int CZBQTTreeCtrl::GetTreeItemText(void* hItem, wchar_t* szBuffer, int nLength)
{
    QTreeWidgetItem* item = IsRoot(hItem) ? topLevelItem(0) : ItemOf(hItem);
    if (!item)
        return -1;
    const std::wstring text = QStringToWide(item->text(0));
    if (szBuffer && nLength > 0) {
        // One place is kept for the terminator: "Hello" with nLength 4 stores "Hel" and returns 5,
        // which tells the caller that the text was cut. A null buffer just measures.
        const size_t n = std::min(text.size(), static_cast<size_t>(nLength - 1));
        std::copy(text.begin(), text.begin() + n, szBuffer);
        szBuffer[n] = L'\0';
    }
    return static_cast<int>(text.size());
}

void* CZBQTTreeCtrl::GetNextSiblingItem(void* hItem) const
{
    QTreeWidgetItem* item = ItemOf(hItem);
    if (!item)
        return nullptr;
    // Top-level items have no parent item, so the widget gives their position. Past the last
    // sibling the index is out of range and the lookup returns null, which ends a caller's walk.
    if (QTreeWidgetItem* parent = item->parent())
        return parent->child(parent->indexOfChild(item) + 1);
    const int index = indexOfTopLevelItem(item);
    return index < 0 ? nullptr : topLevelItem(index + 1);
}

void* CZBQTTreeCtrl::GetParentItem(void* hItem) const
{
    return ParentOrNull(ItemOf(hItem));
}

void* CZBQTTreeCtrl::GetPrevSiblingItem(void* hItem) const
{
    QTreeWidgetItem* item = ItemOf(hItem);
    if (!item)
        return nullptr;
    const int index =
        item->parent() ? item->parent()->indexOfChild(item) : indexOfTopLevelItem(item);
    // Covers the first sibling at 0 as well as an item that was not found at -1.
    if (index <= 0)
        return nullptr;
    return item->parent() ? item->parent()->child(index - 1) : topLevelItem(index - 1);
}

void* CZBQTTreeCtrl::GetRootItem() const
{
    return topLevelItem(0);
}

void CZBQTTreeCtrl::ExpandTreeItem(void* hItem, unsigned int nCode)
{
    if (QTreeWidgetItem* item = ItemOf(hItem))
        item->setExpanded(nCode != 0);
}

void* CZBQTTreeCtrl::FindChildItem(const wchar_t* szText, void* hParent) const
{
    const QString text = WideToQString(szText);
    if (IsRoot(hParent)) {
        // The loop needs no bound: topLevelItem returns null past the end, and that null doubles
        // as the "not found" result. A root search compares top-level items alone.
        for (int i = 0;; ++i) {
            QTreeWidgetItem* top = topLevelItem(i);
            if (!top || top->text(0) == text)
                return top;
        }
    }
    QTreeWidgetItem* parent = ItemOf(hParent);
    if (!parent)
        return nullptr;
    // A child is tested before its own children, and these before the next child, so among equal
    // texts the earlier branch wins. Levels below the grandchildren are not searched.
    for (int i = 0; i < parent->childCount(); ++i) {
        QTreeWidgetItem* child = parent->child(i);
        if (child->text(0) == text)
            return child;
        for (int j = 0; j < child->childCount(); ++j)
            if (child->child(j)->text(0) == text)
                return child->child(j);
    }
    return nullptr;
}

int CZBQTTreeCtrl::SetItemData(void* hItem, DWORD_PTR data)
{
    QTreeWidgetItem* item = ItemOf(hItem);
    if (!item)
        return 0;
    item->setData(0, Qt::UserRole, QVariant::fromValue<quintptr>(static_cast<quintptr>(data)));
    return 1;
}

// Has to run before the item is deleted. It covers the whole subtree because deleting an item
// deletes its children too; a stale key could otherwise match a new item allocated at the same
// address and make it look highlighted.
void CZBQTTreeCtrl::Forget(QTreeWidgetItem* pItem)
{
    for (int i = 0; i < pItem->childCount(); ++i)
        Forget(pItem->child(i));
    m_highlights.remove(pItem);
    if (m_pCheckItem == pItem)
        m_pCheckItem = nullptr;
}

int CZBQTTreeCtrl::DeleteAllItems()
{
    Suspend suspend(this);
    m_highlights.clear();
    m_pCheckItem = nullptr;
    clear();
    return 1;
}

int CZBQTTreeCtrl::DeleteItem(void* hItem)
{
    QTreeWidgetItem* item = ItemOf(hItem);
    if (!item)
        return 0;
    Suspend suspend(this);
    Forget(item);
    delete item; // takes its children with it
    return 1;
}

void* CZBQTTreeCtrl::InsertItem(const wchar_t* szText, void* hParent, void* hAfter)
{
    if (!hParent)
        return nullptr;
    Suspend suspend(this);
    auto* item = new QTreeWidgetItem();
    const bool bLast = reinterpret_cast<uintptr_t>(hAfter) == TVI_LAST;
    QTreeWidgetItem* after = ItemOf(hAfter);
    // An item to insert after at index 2 puts the new one at 3. A null one, or one that is not a
    // child of this parent, has index -1, so the new item goes to the front at 0.
    if (IsRoot(hParent)) {
        if (bLast)
            addTopLevelItem(item);
        else
            insertTopLevelItem(indexOfTopLevelItem(after) + 1, item);
    } else {
        QTreeWidgetItem* parent = ItemOf(hParent);
        // The new item belongs to no tree yet, so it has to be freed here.
        if (!parent) {
            delete item;
            return nullptr;
        }
        if (bLast)
            parent->addChild(item);
        else
            parent->insertChild(parent->indexOfChild(after) + 1, item);
    }
    // Qt draws a box once an item has a check state, even an unchecked one. Without this call the
    // item has no box until some later call sets a state.
    if (m_bCheckOnInsert)
        item->setCheckState(0, Qt::Unchecked);
    const QString text = WideToQString(szText);
    item->setText(0, text);
    item->setForeground(0, QBrush(m_textColor));
    // A text 100 pixels wide gets 100 * 1.5 + 30 = 180. The header sizes its column to contents
    // and so follows this hint.
    const int w = static_cast<int>(QFontMetrics(item->font(0)).horizontalAdvance(text) * 1.5 + 30);
    item->setSizeHint(0, QSize(w, m_nItemHeight));
    return item;
}

unsigned int CZBQTTreeCtrl::GetItemState(void* hItem, unsigned int) const
{
    QTreeWidgetItem* item = ItemOf(hItem);
    if (!item)
        return static_cast<unsigned>(-1);
    return item->isSelected() ? 1 : 0;
}

int CZBQTTreeCtrl::SetCheck(void* hItem, int nState)
{
    QTreeWidgetItem* item = ItemOf(hItem);
    if (!item)
        return 0;
    // A state set here stays on this one item: the sink is not told, and parents and children keep
    // theirs, since propagation starts from OnItemClick.
    Suspend suspend(this);
    item->setCheckState(0, nState ? Qt::Checked : Qt::Unchecked);
    return 1;
}

int CZBQTTreeCtrl::GetCheck(void* hItem) const
{
    QTreeWidgetItem* item = ItemOf(hItem);
    return (item && item->checkState(0) != Qt::Unchecked) ? 1 : 0;
}

void CZBQTTreeCtrl::SetItemHilight(void* hItem, int bHilight)
{
    QTreeWidgetItem* item = ItemOf(hItem);
    if (!item)
        return;
    Suspend suspend(this);
    if (bHilight) {
        item->setForeground(0, QBrush(m_hiliteColor));
        m_highlights[item] = m_hiliteColor;
        scrollToItem(item, QAbstractItemView::EnsureVisible);
    } else {
        item->setForeground(0, QBrush(m_textColor));
        m_highlights.remove(item);
    }
}

int CZBQTTreeCtrl::IsItemHilight(void* hItem)
{
    QTreeWidgetItem* item = ItemOf(hItem);
    return (item && m_highlights.contains(item)) ? 1 : 0;
}

int CZBQTTreeCtrl::IsAnyChildItemHilight(void* hItem)
{
    const bool root = IsRoot(hItem);
    QTreeWidgetItem* item = ItemOf(hItem);
    if (!root && !item)
        return 0;
    // Looks at direct children and not at grandchildren. The root marker has no item behind it, so
    // its children come from the widget.
    for (int i = 0;; ++i) {
        QTreeWidgetItem* child = root ? topLevelItem(i) : item->child(i);
        if (!child)
            return 0;
        if (m_highlights.contains(child))
            return 1;
    }
}

// No Suspend is held here, unlike in SetCheck, so the items whose state changes go through
// OnItemChanged.
void CZBQTTreeCtrl::SetAllItemCheck(int nState)
{
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = topLevelItem(i);
        top->setCheckState(0, nState ? Qt::Checked : Qt::Unchecked);
        PropagateDown(top, nState != 0);
    }
}

int CZBQTTreeCtrl::IsAllItemCheck()
{
    // An empty tree would pass the loop below and count as checked, so it is answered first. The
    // loop tests top-level items alone.
    if (topLevelItemCount() == 0)
        return 0;
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (topLevelItem(i)->checkState(0) == Qt::Unchecked)
            return 0;
    return 1;
}

int CZBQTTreeCtrl::ItemHasChildren(void* hItem) const
{
    if (IsRoot(hItem))
        return topLevelItemCount();
    QTreeWidgetItem* item = ItemOf(hItem);
    return item ? item->childCount() : 0;
}

int CZBQTTreeCtrl::SetItemIcon(unsigned long data, int bOn)
{
    auto matches = [data](QTreeWidgetItem* item) {
        return item->data(0, Qt::UserRole).value<quintptr>() == static_cast<quintptr>(data);
    };
    // The first match wins, a top item being tested before its children; the third level is not
    // searched. The inner break leaves one loop, and the !found condition then stops the outer
    // one.
    QTreeWidgetItem* found = nullptr;
    for (int i = 0; i < topLevelItemCount() && !found; ++i) {
        QTreeWidgetItem* top = topLevelItem(i);
        if (matches(top)) {
            found = top;
            break;
        }
        for (int j = 0; j < top->childCount(); ++j) {
            if (matches(top->child(j))) {
                found = top->child(j);
                break;
            }
        }
    }
    if (!found)
        return 0;
    found->setIcon(0, bOn ? m_iconOn : m_iconOff);
    return 1;
}

void CZBQTTreeCtrl::GetClientRect(RECT* lpRect)
{
    if (lpRect)
        *lpRect = RECT{0, 0, width() - 1, height() - 1};
}

void CZBQTTreeCtrl::SetEnable(int bEnable)
{
    setEnabled(bEnable != 0);
    if (bEnable == 1)
        setFocus();
}

void CZBQTTreeCtrl::SetUserCheckable(int bCheckable)
{
    m_bUserCheckable = bCheckable != 0;
    std::function<void(QTreeWidgetItem*)> descend = [&](QTreeWidgetItem* item) {
        for (int i = 0; i < item->childCount(); ++i) {
            QTreeWidgetItem* child = item->child(i);
            // setFlags makes Qt emit itemChanged although no check state changed. The flag lets
            // OnItemChanged swallow that one signal and is reset there, so it has to be set again
            // before the next setFlags.
            m_bSkipNextChange = true;
            child->setFlags(bCheckable ? child->flags() | Qt::ItemIsUserCheckable
                                       : child->flags() & ~Qt::ItemIsUserCheckable);
            descend(child);
        }
    };
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = topLevelItem(i);
        SetItemUserCheckable(top, bCheckable);
        descend(top);
    }
}

void CZBQTTreeCtrl::SetItemUserCheckable(void* hItem, int bCheckable)
{
    QTreeWidgetItem* item = ItemOf(hItem);
    m_bSkipNextChange = true;
    if (!item)
        return;
    item->setFlags(bCheckable ? item->flags() | Qt::ItemIsUserCheckable
                              : item->flags() & ~Qt::ItemIsUserCheckable);
}

void CZBQTTreeCtrl::PropagateDown(QTreeWidgetItem* pItem, bool bChecked)
{
    const Qt::CheckState state = bChecked ? Qt::Checked : Qt::Unchecked;
    for (int i = 0; i < pItem->childCount(); ++i) {
        QTreeWidgetItem* child = pItem->child(i);
        // Skipping an equal state avoids a needless signal, but the descent still goes on below
        // that child, because its own children may differ.
        if (child->checkState(0) != state)
            child->setCheckState(0, state);
        PropagateDown(child, bChecked);
    }
}

// Checking climbs while all siblings are checked; unchecking climbs regardless of them. With A
// checked and B just checked, their parent becomes checked and its own parent is examined next;
// unchecking B then unchecks the parent whatever A holds. A parent already in the wanted state
// ends the climb.
void CZBQTTreeCtrl::PropagateUp(QTreeWidgetItem* pItem, bool bChecked)
{
    for (QTreeWidgetItem* item = pItem; item;) {
        QTreeWidgetItem* parent = item->parent();
        if (!parent)
            return;
        const bool parentChecked = parent->checkState(0) == Qt::Checked;
        if (bChecked == parentChecked)
            return;
        if (bChecked) {
            for (int i = 0; i < parent->childCount(); ++i) {
                QTreeWidgetItem* sibling = parent->child(i);
                if (sibling != item && sibling->checkState(0) != Qt::Checked)
                    return;
            }
        }
        parent->setCheckState(0, bChecked ? Qt::Checked : Qt::Unchecked);
        item = parent;
    }
}

void CZBQTTreeCtrl::OnItemChanged(QTreeWidgetItem* pItem, int)
{
    if (m_pEvent && !m_bSkipNextChange)
        m_pEvent->OnItemCheckStateChanged(pItem, pItem->checkState(0) == Qt::Checked ? 1 : 0);
    else
        m_bSkipNextChange = false;
}

void CZBQTTreeCtrl::OnItemClick(QTreeWidgetItem* pItem, int)
{
    // itemClicked arrives on release, after Qt has toggled the box, so checkState already gives
    // the new state to pass on. For the remembered item this replaces the sink's OnItemClick.
    if (pItem && pItem == m_pCheckItem) {
        const bool bChecked = pItem->checkState(0) == Qt::Checked;
        PropagateDown(pItem, bChecked);
        PropagateUp(pItem, bChecked);
    } else if (m_pEvent) {
        m_pEvent->OnItemClick(pItem, 0);
    }
}

void CZBQTTreeCtrl::RepaintParent()
{
    if (QWidget* parent = parentWidget())
        parent->update();
}

void CZBQTTreeCtrl::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    QTreeWidgetItem* item = itemAt(pos);
    if (event->button() == Qt::LeftButton && item) {
        const QRect rect = visualItemRect(item);
        // The zone is half-open: for an item whose rectangle starts at 40 it covers x from 40 to
        // 59.
        if (pos.x() >= rect.left() && pos.x() < rect.left() + kCheckZone) {
            const bool bCheckable = item->flags() & Qt::ItemIsUserCheckable;
            if (bCheckable)
                m_pCheckItem = item;
            if (m_pEvent)
                m_pEvent->OnItemCheckBoxClick(item, bCheckable ? 1 : 0);
        }
    }
    RepaintParent();
    // Comes last so that m_pCheckItem is set before Qt handles the press and later emits
    // itemClicked.
    QTreeWidget::mousePressEvent(event);
}

void CZBQTTreeCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    QTreeWidgetItem* item = itemAt(pos);
    if (event->button() != Qt::LeftButton || !item)
        return;
    QRect rect = visualItemRect(item);
    // setLeft moves the left edge and keeps the right one, so what remains is the item without its
    // check zone: a left of 40 becomes 60. The base handler is not called, so Qt's own
    // double-click actions, such as expanding the item, do not run.
    rect.setLeft(rect.left() + kCheckZone);
    if (rect.contains(pos) && m_pEvent) {
        POINT point{pos.x(), pos.y()};
        m_pEvent->OnItemDbClick(item, point);
    }
}

void CZBQTTreeCtrl::mouseMoveEvent(QMouseEvent* event)
{
    RepaintParent();
    QTreeWidget::mouseMoveEvent(event);
}

// The base handler is not called, so Qt's own key handling, such as moving the current item with
// the arrows, does not run. Keys outside the switch still reach the sink, with key 0.
void CZBQTTreeCtrl::keyPressEvent(QKeyEvent* event)
{
    unsigned int modifiers = 0;
    if (event->modifiers() & Qt::ShiftModifier)
        modifiers |= 0x10;
    if (event->modifiers() & Qt::ControlModifier)
        modifiers |= 0x11;
    if (event->modifiers() & Qt::AltModifier)
        modifiers |= 0x12;
    unsigned int key = 0;
    switch (event->key()) {
    case Qt::Key_Escape:
        key = 27;
        break;
    case Qt::Key_Space:
        key = 32;
        break;
    case Qt::Key_Left:
        key = 37;
        break;
    case Qt::Key_Right:
        key = 39;
        break;
    case Qt::Key_F1:
        key = 112;
        break;
    default:
        break;
    }
    if (m_pEvent)
        m_pEvent->OnDlgKeyDown(modifiers, key);
}
