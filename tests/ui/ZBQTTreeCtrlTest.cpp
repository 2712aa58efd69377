// The tree: insertion and navigation through item handles, check boxes and
// their propagation by clicks, highlights, text copies, data and icons, and
// the mouse and keys reported to the sink.
#include "ui/qt/ZBQTTreeCtrl.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <QTest>

#include <gtest/gtest.h>

#include "SkinFixture.h"
#include "UiTestApp.h"
#include "ui/ZBUI.h"

namespace {

using namespace KavroTest;

// These two stand for a place in the tree and not for an item. They may be passed to the tree's
// methods but never to Item(), which would treat them as pointers to real items.
void* const kRoot = reinterpret_cast<void*>(TVI_ROOT);
void* const kLast = reinterpret_cast<void*>(TVI_LAST);

// Logs the kind of each event with its numbers and leaves out item handles and points, so the
// tests can compare plain strings or count them. The order of the entries is the order of the
// calls.
class TreeSink : public IZBTreeCtrlEvent {
public:
    std::vector<std::string> log;
    void OnItemDbClick(void*, POINT&) override { log.push_back("dblclick"); }
    int OnItemClick(void*, unsigned int) override
    {
        log.push_back("click");
        return 1;
    }
    void OnItemCheckStateChanged(void*, int checked) override
    {
        log.push_back("changed " + std::to_string(checked));
    }
    void OnItemCheckBoxClick(void*, unsigned int checkable) override
    {
        log.push_back("box " + std::to_string(checkable));
    }
    void OnDlgKeyDown(unsigned int modifiers, unsigned int key) override
    {
        log.push_back("key " + std::to_string(modifiers) + " " + std::to_string(key));
    }
};

class ZBQTTreeCtrlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        uiTestApp();
        tree = std::make_unique<CZBQTTreeCtrl>(&sink);
        // The last argument asks for check boxes; CheckBoxesOnlyWhenAsked creates a second tree
        // with 0 there to show the difference.
        tree->Create(WS_VISIBLE, RECT{0, 0, 300, 400}, nullptr, 9, 1);
    }
    void* Add(const wchar_t* text, void* parent = kRoot, void* after = kLast)
    {
        return tree->InsertItem(text, parent, after);
    }
    std::wstring Text(void* item)
    {
        wchar_t buf[32] = {};
        tree->GetTreeItemText(item, buf, 32);
        return buf;
    }
    // A handle is the address of a QTreeWidgetItem. This gives the tests Qt's own view of an item,
    // to check what the tree's methods have set. The cast is unchecked, so the handle must belong
    // to an item that still exists.
    static QTreeWidgetItem* Item(void* h) { return static_cast<QTreeWidgetItem*>(h); }
    // A click on the item's check box, as a user makes it.
    void ClickBox(void* h)
    {
        // The rectangle is in viewport coordinates, which is why the click goes to the viewport
        // and not to the tree. It is empty for an item under a collapsed parent, so callers expand
        // the tree first.
        const QRect r = tree->visualItemRect(Item(h));
        QStyleOptionViewItem option;
        option.rect = r;
        // Without this feature the style would not reserve room for a check box, and the rectangle
        // asked for below would be of no use.
        option.features = QStyleOptionViewItem::HasCheckIndicator;
        const QRect box = tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator,
                                                        &option, tree.get());
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, box.center());
    }

    // Declared before the tree so that it is destroyed after it; the tree is given its address in
    // SetUp.
    TreeSink sink;
    std::unique_ptr<CZBQTTreeCtrl> tree;
};

// The top level grows to first, a, a2, b, c, and b gets the children b1, b2, b3 with deep under b2
// and deeper under deep. Names are inserted out of order on purpose, so that sibling order proves
// where InsertItem placed them.
TEST_F(ZBQTTreeCtrlTest, InsertAndNavigate)
{
    void* a = Add(L"a");
    void* b = Add(L"b");
    void* c = Add(L"c");
    void* afterA = Add(L"a2", kRoot, a);
    EXPECT_EQ(tree->GetRootItem(), a);
    EXPECT_EQ(tree->GetNextSiblingItem(a), afterA);
    EXPECT_EQ(tree->GetNextSiblingItem(afterA), b);
    EXPECT_EQ(tree->GetNextSiblingItem(c), nullptr);
    EXPECT_EQ(tree->GetPrevSiblingItem(a), nullptr);
    EXPECT_EQ(tree->GetPrevSiblingItem(b), afterA);
    void* first = Add(L"first", kRoot, nullptr); // not a top-level item: goes first
    EXPECT_EQ(tree->GetRootItem(), first);
    // A null parent is refused and is not taken to mean the root.
    EXPECT_EQ(Add(L"x", nullptr), nullptr);

    void* b1 = Add(L"b1", b);
    void* b3 = Add(L"b3", b);
    // Inserted after b3 exists, so this shows that the "after" handle also works below the top
    // level.
    void* b2 = Add(L"b2", b, b1);
    void* deep = Add(L"deep", b2);
    void* deeper = Add(L"deeper", deep);
    EXPECT_EQ(tree->GetChildItem(b), b1);
    EXPECT_EQ(tree->GetNextSiblingItem(b1), b2);
    EXPECT_EQ(tree->GetNextSiblingItem(b3), nullptr);
    EXPECT_EQ(tree->GetPrevSiblingItem(b1), nullptr);
    EXPECT_EQ(tree->GetParentItem(b2), b);
    EXPECT_EQ(tree->GetParentItem(b), nullptr);
    EXPECT_EQ(tree->GetChildItem(kRoot), first);
    EXPECT_EQ(tree->GetChildItem(c), nullptr);
    EXPECT_EQ(tree->GetChildItem(nullptr), nullptr);
    EXPECT_EQ(tree->GetChildrenCount(b), 3u);
    EXPECT_EQ(tree->GetChildrenCount(nullptr), 0u);
    // The answer is the number of direct children, not just yes or no.
    EXPECT_EQ(tree->ItemHasChildren(kRoot), 5);
    EXPECT_EQ(tree->ItemHasChildren(deep), 1);
    // Five top-level items, three children, one grandchild; the fourth level is not counted.
    EXPECT_EQ(tree->GetCount(), 9u);
    (void)deeper;

    EXPECT_EQ(tree->FindChildItem(L"c", kRoot), c);
    // The search from the root covers only the top level, while a search from an item goes down
    // two levels: from b it finds b2 and deep but not deeper.
    EXPECT_EQ(tree->FindChildItem(L"b2", kRoot), nullptr);
    EXPECT_EQ(tree->FindChildItem(L"b2", b), b2);
    EXPECT_EQ(tree->FindChildItem(L"deep", b), deep);
    EXPECT_EQ(tree->FindChildItem(L"deeper", b), nullptr);
    EXPECT_EQ(tree->FindChildItem(L"b1", nullptr), nullptr);

    // Deleting b takes its whole subtree along, leaving first, a, a2 and c. The handles b, b1, b2,
    // b3, deep and deeper are dead from here on and must not be used.
    EXPECT_EQ(tree->DeleteItem(b), 1);
    EXPECT_EQ(tree->DeleteItem(nullptr), 0);
    EXPECT_EQ(tree->GetCount(), 4u);
    EXPECT_EQ(tree->DeleteAllItems(), 1);
    EXPECT_EQ(tree->GetRootItem(), nullptr);
    // An empty tree does not count as fully checked.
    EXPECT_EQ(tree->IsAllItemCheck(), 0);
}

TEST_F(ZBQTTreeCtrlTest, TextDataAndState)
{
    void* a = Add(L"hello");
    wchar_t buf[6] = {L'#', L'#', L'#', L'#', L'#', 0};
    // Capacity 3 holds two characters and the zero, yet the result is the full length 5, so a
    // caller can tell that the text was cut. The comparison covers five characters to show that
    // nothing was written past the capacity.
    EXPECT_EQ(tree->GetTreeItemText(a, buf, 3), 5);
    EXPECT_EQ(std::wstring(buf, 5), std::wstring(L"he\0##", 5));
    EXPECT_EQ(tree->GetTreeItemText(nullptr, buf, 3), -1);
    // With the root handle the getter reads the first top-level item, here the only one.
    EXPECT_EQ(Text(kRoot), L"hello");
    wchar_t untouched[2] = {L'#', 0};
    // Capacity 0 still returns the length but must not write even a terminator.
    EXPECT_EQ(tree->GetTreeItemText(a, untouched, 0), 5);
    EXPECT_EQ(untouched[0], L'#');

    // The value needs more than 32 bits where DWORD_PTR is 64 bits wide, so storing it through an
    // int would lose its upper half.
    const DWORD_PTR wide = static_cast<DWORD_PTR>(0x7fedcba987654321ULL);
    EXPECT_EQ(tree->GetItemData(a), 0u);
    EXPECT_EQ(tree->SetItemData(a, wide), 1);
    EXPECT_EQ(tree->GetItemData(a), wide);
    EXPECT_EQ(tree->SetItemData(nullptr, 1), 0);
    // A null handle gives all bits set, which keeps it apart from the 0 of an item that has no
    // data yet.
    EXPECT_EQ(tree->GetItemData(nullptr), static_cast<DWORD_PTR>(-1));

    EXPECT_EQ(tree->GetItemState(a, 0), 0u);
    Item(a)->setSelected(true);
    EXPECT_EQ(tree->GetItemState(a, 0), 1u);
    EXPECT_EQ(tree->GetItemState(nullptr, 0), static_cast<unsigned>(-1));

    // Row height and text colour that hold while no skin has been set.
    EXPECT_EQ(Item(a)->sizeHint(0).height(), 16);
    EXPECT_EQ(Item(a)->foreground(0).color(), QColor(Qt::white));
    RECT client{};
    tree->GetClientRect(&client);
    // Right and bottom are the last pixels inside the tree, one less than its width and height.
    EXPECT_EQ(client.right, tree->width() - 1);
    EXPECT_EQ(client.bottom, tree->height() - 1);
}

// SetSkin comes before the items are added, and the new items then carry its height and colours.
// The colour texts are six hex digits in the order red, green, blue.
TEST_F(ZBQTTreeCtrlTest, SkinIconsAndHighlights)
{
    SkinFolder skin;
    skin.Plain("on.png", 8, 8, QColor(200, 0, 0));
    skin.Plain("off.png", 8, 8, QColor(0, 0, 200));
    UITreeCtrlStyle style;
    style.nTreeItemHeight = 24;
    style.strTreeTextColor = L"102030";
    style.strTreeHiliteColor = L"A0B0C0";
    style.strTreeIconOn = L"on.png";
    style.strTreeIconOff = L"off.png";
    EXPECT_EQ(tree->SetSkin(&style), 1);

    void* top = Add(L"top");
    void* child = Add(L"child", top);
    EXPECT_EQ(Item(child)->sizeHint(0).height(), 24);
    EXPECT_EQ(Item(child)->foreground(0).color(), QColor(0x10, 0x20, 0x30));

    // SetItemIcon looks an item up by its data and not by its handle, so the data must be set
    // first. The item sits on the second level, so the search has to go below the top. No item
    // holds 78, and that call returns 0.
    tree->SetItemData(child, 77);
    EXPECT_EQ(tree->SetItemIcon(77, 1), 1);
    EXPECT_EQ(Item(child)->icon(0).pixmap(8, 8).toImage().pixelColor(4, 4), QColor(200, 0, 0));
    EXPECT_EQ(tree->SetItemIcon(77, 0), 1);
    EXPECT_EQ(Item(child)->icon(0).pixmap(8, 8).toImage().pixelColor(4, 4), QColor(0, 0, 200));
    EXPECT_EQ(tree->SetItemIcon(78, 1), 0);

    tree->SetItemHilight(child, 1);
    EXPECT_EQ(tree->IsItemHilight(child), 1);
    EXPECT_EQ(tree->IsAnyChildItemHilight(top), 1);
    EXPECT_EQ(tree->IsAnyChildItemHilight(kRoot), 0) << "only direct children count";
    EXPECT_EQ(Item(child)->foreground(0).color(), QColor(0xA0, 0xB0, 0xC0));
    // Ending the highlight must bring back the skin's text colour, not a built-in one.
    tree->SetItemHilight(child, 0);
    EXPECT_EQ(tree->IsItemHilight(child), 0);
    EXPECT_EQ(Item(child)->foreground(0).color(), QColor(0x10, 0x20, 0x30));

    // Highlighted again so that the deletion below meets an item that is still highlighted. Its
    // highlight must end with it, both for the old handle and for the parent's question about its
    // children.
    tree->SetItemHilight(child, 1);
    tree->DeleteItem(child);
    EXPECT_EQ(tree->IsItemHilight(child), 0);
    EXPECT_EQ(tree->IsAnyChildItemHilight(top), 0);
    EXPECT_EQ(tree->IsItemHilight(nullptr), 0);
    EXPECT_EQ(tree->IsAnyChildItemHilight(nullptr), 0);
}

TEST_F(ZBQTTreeCtrlTest, CheckBoxesOnlyWhenAsked)
{
    void* boxed = Add(L"boxed");
    // Qt draws a check box only when the item has a valid check state, so the presence of this
    // value is what decides whether there is a box.
    EXPECT_TRUE(Item(boxed)->data(0, Qt::CheckStateRole).isValid());
    EXPECT_EQ(tree->GetCheck(boxed), 0);

    CZBQTTreeCtrl plain(nullptr);
    plain.Create(0, RECT{0, 0, 10, 10}, nullptr, 1, 0);
    void* item = plain.InsertItem(L"x", kRoot, kLast);
    EXPECT_FALSE(Item(item)->data(0, Qt::CheckStateRole).isValid());

    // SetCheck is quiet; partly checked counts as checked.
    sink.log.clear();
    EXPECT_EQ(tree->SetCheck(boxed, 1), 1);
    EXPECT_EQ(tree->GetCheck(boxed), 1);
    EXPECT_TRUE(sink.log.empty());
    // Set through Qt directly to reach the third state, since SetCheck is only used with 0 and 1
    // here.
    Item(boxed)->setCheckState(0, Qt::PartiallyChecked);
    EXPECT_EQ(tree->GetCheck(boxed), 1);
    EXPECT_EQ(tree->SetCheck(nullptr, 1), 0);
    EXPECT_EQ(tree->GetCheck(nullptr), 0);
}

TEST_F(ZBQTTreeCtrlTest, ClicksOnCheckBoxesPropagate)
{
    void* top = Add(L"top");
    void* other = Add(L"other");
    void* a = Add(L"a", top);
    void* b = Add(L"b", top);
    void* a1 = Add(L"a1", a);
    void* a2 = Add(L"a2", a);
    // A click needs an item's place on screen, so each level must be open and the window shown
    // before ClickBox is used.
    tree->expandAll();
    tree->show();
    ASSERT_TRUE(waitFor([&] { return tree->isVisible(); }));

    // Two of the three leaves are checked by the program, which neither reports nor changes the
    // parents. That leaves a2 as the one click that completes a and, because b is checked too,
    // top.
    tree->SetCheck(a1, 1);
    tree->SetCheck(b, 1);
    sink.log.clear();
    // The last unchecked grandchild completes its parent, which completes the top.
    ClickBox(a2);
    EXPECT_EQ(tree->GetCheck(a2), 1);
    EXPECT_EQ(tree->GetCheck(a), 1);
    EXPECT_EQ(tree->GetCheck(top), 1);
    EXPECT_EQ(tree->GetCheck(other), 0);
    ASSERT_FALSE(sink.log.empty());
    // The box click is reported before the changes it causes. The three changes are a2, a and top.
    EXPECT_EQ(sink.log[0], "box 1");
    EXPECT_EQ(std::count(sink.log.begin(), sink.log.end(), "changed 1"), 3);

    // Clearing a grandchild clears every ancestor, but not the siblings.
    ClickBox(a1);
    EXPECT_EQ(tree->GetCheck(a1), 0);
    EXPECT_EQ(tree->GetCheck(a), 0);
    EXPECT_EQ(tree->GetCheck(top), 0);
    EXPECT_EQ(tree->GetCheck(a2), 1);
    EXPECT_EQ(tree->GetCheck(b), 1);

    // Checking a parent pushes the state down.
    ClickBox(a);
    EXPECT_EQ(tree->GetCheck(a1), 1);
    EXPECT_EQ(tree->GetCheck(a2), 1);
    // Top becomes checked again only because b kept its check through the clearing above; with a
    // and b both checked it is complete.
    EXPECT_EQ(tree->GetCheck(top), 1);

    // A click on the text is a plain click for the sink.
    sink.log.clear();
    const QRect r = tree->visualItemRect(Item(b));
    // 40 pixels from the item's left edge is past the check box and on the text, so neither a box
    // click nor a change may appear in the log.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 40, r.center().y()));
    EXPECT_EQ(sink.log, (std::vector<std::string>{"click"}));
    sink.log.clear();
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 40, r.center().y()));
    // Only the double click is counted, because a double click also brings ordinary presses whose
    // entries do not matter here.
    EXPECT_EQ(std::count(sink.log.begin(), sink.log.end(), "dblclick"), 1);

    // Not user-checkable: the box reports 0, nothing changes or propagates,
    // and taking the flag away is not reported as a check change.
    sink.log.clear();
    tree->SetUserCheckable(0);
    EXPECT_TRUE(sink.log.empty());
    EXPECT_FALSE(Item(a1)->flags() & Qt::ItemIsUserCheckable);
    tree->DeleteItem(a); // also forgets it as the last pressed box
    ClickBox(b);
    EXPECT_EQ(tree->GetCheck(b), 1);
    // Only the first entry is compared; what counts is that the box click reports 0 and that b
    // keeps its check.
    EXPECT_EQ(sink.log.front(), "box 0");

    // The flag binds only the user: the program can still set and clear all the checks.
    tree->SetAllItemCheck(0);
    EXPECT_EQ(tree->GetCheck(b), 0);
    EXPECT_EQ(tree->IsAllItemCheck(), 0);
    tree->SetAllItemCheck(1);
    EXPECT_EQ(tree->GetCheck(b), 1);
    EXPECT_EQ(tree->IsAllItemCheck(), 1);
}

// Keys and modifiers arrive as Windows virtual key codes: 16 for Shift, 17 for Control, 18 for
// Alt. Only one modifier is passed on, and Control wins over Shift. A key without a translation,
// such as Down here, is still reported, with code 0.
TEST_F(ZBQTTreeCtrlTest, KeysGoToTheSink)
{
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* expected;
    };
    const Case cases[] = {
        {Qt::Key_Escape, Qt::NoModifier, "key 0 27"},
        {Qt::Key_Space, Qt::ShiftModifier, "key 16 32"},
        {Qt::Key_Left, Qt::ControlModifier, "key 17 37"},
        {Qt::Key_Right, Qt::AltModifier, "key 18 39"},
        {Qt::Key_F1, Qt::ShiftModifier | Qt::ControlModifier, "key 17 112"},
        {Qt::Key_Down, Qt::NoModifier, "key 0 0"},
    };
    void* a = Add(L"a");
    Add(L"b");
    // The current item has another below it, so an arrow key handled by Qt itself would move away
    // from it and fail the last check.
    tree->setCurrentItem(Item(a));
    for (const Case& c : cases) {
        sink.log.clear();
        QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers);
        QCoreApplication::sendEvent(tree.get(), &event);
        EXPECT_EQ(sink.log, (std::vector<std::string>{c.expected})) << c.expected;
    }
    EXPECT_EQ(tree->currentItem(), Item(a)) << "keys do not move the current item";
}

} // namespace
