// Facade of the tree control and the callbacks it makes. Item handles are
// opaque pointers; TVI_ROOT and TVI_LAST stand for the root and the end.
#pragma once
#include <cstdint>
#include <string>

#include "ui/ZBStyles.h"
#include "ui/ZBWinTypes.h"

// Skin of the tree control. The tree reads the item height, the text and
// highlight colours ("RRGGBB") and the two icon image names; the other fields
// describe the frame and are not read.
struct UITreeCtrlStyle {
    // The numbers start at 0, so a record that is only partly filled holds no indeterminate
    // values; the strings start empty by themselves.
    int32_t nBorderWidth = 0;
    int32_t nIndentation = 0;
    int32_t nIconWidth = 0;
    int32_t nIconHeight = 0;
    int32_t nItemSpacing = 0;
    // Stays 0 until the filler sets it.
    int32_t nTreeItemHeight = 0;
    std::wstring strTreeBackImage;
    std::wstring strTreeBackColor;
    std::wstring strTreeSelectColor;
    std::wstring strTreeBranchOpen;
    std::wstring strTreeBranchClosed;
    std::wstring strTreeTextColor;
    std::wstring strTreeHiliteColor;
    std::wstring strTreeIconOn;
    std::wstring strTreeIconOff;
};

// Passes clicks, check changes and keys to the owner, with item handles as untyped pointers. Every
// method has a default, so a sink overrides only what concerns it.
class IZBTreeCtrlEvent {
public:
    virtual void OnItemDbClick(void*, POINT&) {}
    // The one callback with an answer; a sink that doesn't override it returns 1.
    virtual int OnItemClick(void*, unsigned int) { return 1; }
    virtual void OnItemCheckStateChanged(void*, int) {}
    virtual void OnItemCheckBoxClick(void*, unsigned int) {}
    virtual void OnDlgKeyDown(unsigned int, unsigned int) {}

protected:
    ~IZBTreeCtrlEvent() = default;
};

// Describes the whole tree surface: building, walking, item data, checks, icons and highlights.
// The defaults hold no items, so handle queries answer null and counts answer 0. An implementation
// must repeat the exact signature, const included, or it declares a new method and callers going
// through the facade still reach the default.
class CZBTreeCtrl {
public:
    explicit CZBTreeCtrl(IZBTreeCtrlEvent* pEvent) : m_pEvent(pEvent) {}
    virtual ~CZBTreeCtrl() {}

    virtual int Create(unsigned long, const RECT&, void*, unsigned int, int) { return 0; }
    virtual void SetCursor() {}
    virtual int SetSkin(UITreeCtrlStyle*) { return 0; }
    virtual void ShowWindow(int) {}
    virtual void MoveWindow(RECT*) {}
    virtual void MoveWindow(int, int, int, int) {}
    // Null is the "no such item" answer of the walking methods, so a loop over siblings or
    // children ends on it.
    virtual void* GetChildItem(void*) const { return nullptr; }
    virtual unsigned int GetCount() const { return 0; }
    virtual unsigned int GetChildrenCount(void*) const { return 0; }
    virtual void* GetImageList(unsigned int) const { return nullptr; }
    // A result of 0 is ambiguous: it may be the stored data or merely the default answer.
    virtual DWORD_PTR GetItemData(void*) const { return 0; }
    // The default doesn't write to the buffer, not even a terminator, so look at the result before
    // reading the text.
    virtual int GetTreeItemText(void*, wchar_t*, int) { return 0; }
    virtual void* GetNextItem(void*, unsigned int) const { return nullptr; }
    virtual void* GetNextSiblingItem(void*) const { return nullptr; }
    virtual void* GetParentItem(void*) const { return nullptr; }
    virtual void* GetPrevSiblingItem(void*) const { return nullptr; }
    virtual void* GetRootItem() const { return nullptr; }
    virtual void ExpandTreeItem(void*, unsigned int) {}
    virtual void* FindChildItem(const wchar_t*, void*) const { return nullptr; }
    virtual void* SetImageList(void*, int) { return nullptr; }
    virtual int SetItemData(void*, DWORD_PTR) { return 0; }
    virtual int DeleteAllItems() { return 0; }
    virtual void SetItemImage(void*, int, int) {}
    // Both image numbers come back through references that stay unchanged when the default answers
    // 0.
    virtual int GetItemImage(void*, int&, int&) const { return 0; }
    virtual int DeleteItem(void*) { return 0; }
    virtual void* InsertItem(const wchar_t*, void*, void*) { return nullptr; }
    virtual unsigned int GetItemState(void*, unsigned int) const { return 0; }
    virtual int SetCheck(void*, int) { return 0; }
    virtual int GetCheck(void*) const { return 0; }
    virtual void SetItemHilight(void*, int) {}
    virtual int IsItemHilight(void*) { return 0; }
    virtual int IsAnyChildItemHilight(void*) { return 0; }
    virtual void SetAllItemCheck(int) {}
    virtual int IsAllItemCheck() { return 0; }
    virtual int ItemHasChildren(void*) const { return 0; }
    virtual int SetItemIcon(unsigned long, int) { return 0; }
    // There is no result to test here, and the default leaves the rectangle as it was, so
    // initialise it first.
    virtual void GetClientRect(RECT*) {}
    virtual void SetEnable(int) {}
    virtual void SetUserCheckable(int) {}
    virtual void SetItemUserCheckable(void*, int) {}

    IZBTreeCtrlEvent* GetEvent() const { return m_pEvent; }

protected:
    // The facade only stores this pointer and hands it back; it neither checks nor deletes it.
    IZBTreeCtrlEvent* m_pEvent;
};
