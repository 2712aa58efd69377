// Facade of the list control (a table of rows with cell widgets) and the
// callbacks it makes to its owner.
#pragma once
#include <cstdint>
#include <set>

#include "ui/ZBStyles.h"
#include "ui/ZBWinTypes.h"

// Record that the list's click, double-click and item-change notifications
// point to, laid out as the Win32 item-activate notification. It lives only
// while the notification is sent. lParam is the row's item data, pointer-sized.
struct NMITEMACTIVATE {
    NMHDR hdr;
    int32_t iItem;
    int32_t iSubItem;
    uint32_t uNewState;
    uint32_t uOldState;
    uint32_t uChanged;
    POINT ptAction;
    LPARAM lParam;
    uint32_t uKeyFlags;
};

class IZBListCtrlEvent {
public:
    // 1 when at least one item is selected after the release.
    virtual void Selection_OnMouseRelease(int) {}
    virtual void OnButton(int, int) {}

protected:
    ~IZBListCtrlEvent() = default;
};

class CZBListCtrl {
public:
    explicit CZBListCtrl(IZBListCtrlEvent* pEvent) : m_pEvent(pEvent) {}
    virtual ~CZBListCtrl() {}

    virtual int Create(unsigned long, const RECT&, void*, unsigned int, bool) { return 0; }
    virtual void SetCursor() {}
    virtual int SetSkin(ListCtrlStyle*) { return 0; }
    virtual void ShowWindow(int) {}
    virtual void MoveWindow(RECT*) {}
    virtual void MoveWindow(int, int, int, int) {}
    virtual int GetCheck(int) const { return 0; }
    virtual int GetColumn(int, void*) const { return 0; }
    virtual int GetItemCount() const { return 0; }
    // Row data is pointer-sized: callers keep record pointers there.
    virtual DWORD_PTR GetItemData(int) const { return 0; }
    virtual int GetItemText(int, int, wchar_t*, int) const { return 0; }
    virtual void* GetFirstSelectedItemPosition() const { return nullptr; }
    virtual int GetNextSelectedItem(void*&) const { return 0; }
    virtual unsigned long GetExtendedStyle() { return 0; }
    virtual int SetCheck(int, int) { return 0; }
    virtual int SetItemData(int, DWORD_PTR) { return 0; }
    virtual int SetItemText(int, int, const wchar_t*) { return 0; }
    virtual int SubItemHitTest(void*) { return 0; }
    virtual int InsertColumn(int, const wchar_t*, int, int, int) { return 0; }
    virtual int InsertColumnCheck(int, ImageRadioBox) { return 0; }
    virtual int InsertItem(int, const wchar_t*) { return 0; }
    virtual unsigned long SetExtendedStyle(unsigned long) { return 0; }
    virtual int DeleteAllItems() { return 0; }
    virtual void DeleteSelectedItems(std::set<int>&) {}
    virtual void SetItemSelected(int*, int, bool) {}
    virtual int SetColumnWidth(int, int) { return 0; }
    virtual void SetColumnTextAlign(int, unsigned int) {}
    virtual void SetItemWidget(int, int, const wchar_t*, const wchar_t*, const wchar_t*,
                               ImageButtonStyle, ImageButtonStyle, ImageButtonStyle)
    {
    }
    virtual void SetItemProgress(int, int, int, ImageProgressCtrlStyle) {}
    virtual void SetItemCheckWidget(int, int, ImageRadioBox) {}
    virtual void SetItemIcon(int, int, const wchar_t*) {}
    virtual void SetObjectName(const wchar_t*) {}
    virtual void SetHorizontalHeaderVisible(int) {}
    virtual void ScrollToBottom() {}
    virtual void SetToolTipText(int, int, const wchar_t*) {}
    virtual void SetShowGrid(int) {}
    virtual void SetColumnHeaderText(int, const wchar_t*) {}
    virtual void EnableWindow(int) {}
    virtual void SetSelectionStyle(unsigned int) {}
    virtual void EditorMode(int) {}
    virtual int IsSelected(int) { return 1; }
    virtual int IsCheck(int) { return 0; }
    virtual void GetSelectRow(std::set<int>&) {}
    virtual void SetHeaderSortEnable(int) {}
    virtual void SetColumnHidden(int, bool) {}
    virtual void SetVerticalHeaderHide() {}
    virtual void SetSortIndicatorShown(int) {}
    virtual void SetItemEditable(int, int) {}
    virtual void SetItemEdit(int, int) {}
    virtual void SetRowColor(int) {}
    virtual void EmitHeadClickFun(int) {}
    virtual void AddOperateBtn(int, int, const wchar_t*, unsigned int, ImageButtonStyle, int, int)
    {
    }
    virtual void SetBtnEnable(int, bool) {}
    virtual void SetAllCheck(int) {}
    virtual void SetItemShow(int, int, unsigned int, bool) {}
    virtual void SetProgress(int, int) {}
    // A text shown on the row's progress bar in place of its percentage, the
    // bar marked as failed; null shows the percentage again.
    virtual void SetProgressFailed(int, const wchar_t*) {}
    virtual void DeleteOperateBtn(int, int, unsigned int) {}
    virtual void SetItemPicture(int, int, const wchar_t*) {}
    virtual void DeleteCheckedRows(std::set<int>&) {}

    IZBListCtrlEvent* GetEvent() const { return m_pEvent; }

protected:
    IZBListCtrlEvent* m_pEvent;
};
