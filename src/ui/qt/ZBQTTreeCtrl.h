// The library's tree: a one-column Qt tree widget behind the tree-view-shaped
// facade. Item handles are the items themselves. Optional check boxes pass
// their state down to children and up to parents; chosen items can be
// highlighted; clicks, check changes and keys go to the sink.
#pragma once
#include <QColor>
#include <QIcon>
#include <QMap>
#include <QTreeWidget>

#include "ui/ZBTreeCtrl.h"

class CZBQTTreeCtrl : public QTreeWidget, public CZBTreeCtrl {
    Q_OBJECT

public:
    explicit CZBQTTreeCtrl(IZBTreeCtrlEvent* pEvent);
    ~CZBQTTreeCtrl() override;

    int Create(unsigned long dwStyle, const RECT& rect, void* pParent, unsigned int nID,
               int bCheck) override;
    void SetCursor() override {}
    int SetSkin(UITreeCtrlStyle* pStyle) override;
    void ShowWindow(int nShow) override;
    void MoveWindow(RECT* lpRect) override;
    void MoveWindow(int x, int y, int nWidth, int nHeight) override;
    void* GetChildItem(void* hItem) const override;
    // Items of the first three levels.
    unsigned int GetCount() const override;
    unsigned int GetChildrenCount(void* hItem) const override;
    void* GetImageList(unsigned int) const override { return nullptr; }
    DWORD_PTR GetItemData(void* hItem) const override;
    // Cut to nLength - 1 units with a terminator; returns the text's full length.
    int GetTreeItemText(void* hItem, wchar_t* szBuffer, int nLength) override;
    void* GetNextItem(void*, unsigned int) const override { return nullptr; }
    void* GetNextSiblingItem(void* hItem) const override;
    void* GetParentItem(void* hItem) const override;
    void* GetPrevSiblingItem(void* hItem) const override;
    void* GetRootItem() const override;
    void ExpandTreeItem(void* hItem, unsigned int nCode) override;
    void* FindChildItem(const wchar_t* szText, void* hParent) const override;
    void* SetImageList(void*, int) override { return nullptr; }
    int SetItemData(void* hItem, DWORD_PTR data) override;
    int DeleteAllItems() override;
    void SetItemImage(void*, int, int) override {}
    int GetItemImage(void*, int&, int&) const override { return 1; }
    int DeleteItem(void* hItem) override;
    void* InsertItem(const wchar_t* szText, void* hParent, void* hAfter) override;
    unsigned int GetItemState(void* hItem, unsigned int nMask) const override;
    int SetCheck(void* hItem, int nState) override;
    int GetCheck(void* hItem) const override;
    void SetItemHilight(void* hItem, int bHilight) override;
    int IsItemHilight(void* hItem) override;
    int IsAnyChildItemHilight(void* hItem) override;
    void SetAllItemCheck(int nState) override;
    int IsAllItemCheck() override;
    int ItemHasChildren(void* hItem) const override;
    int SetItemIcon(unsigned long data, int bOn) override;
    void GetClientRect(RECT* lpRect) override;
    void SetEnable(int bEnable) override;
    void SetUserCheckable(int bCheckable) override;
    void SetItemUserCheckable(void* hItem, int bCheckable) override;

    int GetControlId() const { return m_nControlId; }
    int GetItemHeight() const { return m_nItemHeight; }

private slots:
    void OnItemChanged(QTreeWidgetItem* pItem, int nColumn);
    void OnItemClick(QTreeWidgetItem* pItem, int nColumn);
    void OnCurItemChanged(QTreeWidgetItem*, QTreeWidgetItem*) {}

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Disconnects the item signals while an operation of the facade runs.
    class Suspend {
    public:
        explicit Suspend(CZBQTTreeCtrl* tree);
        ~Suspend();

    private:
        CZBQTTreeCtrl* m_pTree;
    };

    // The item a handle names; null for null and for the root and last markers.
    static QTreeWidgetItem* ItemOf(void* hItem);
    static bool IsRoot(void* hItem);
    void ConnectSignals();
    void DisconnectSignals();
    void Forget(QTreeWidgetItem* pItem);
    void PropagateDown(QTreeWidgetItem* pItem, bool bChecked);
    void PropagateUp(QTreeWidgetItem* pItem, bool bChecked);
    void RepaintParent();

    bool m_bCheckOnInsert;
    bool m_bUserCheckable;
    bool m_bSkipNextChange;
    int m_nControlId;
    int m_nItemHeight;
    int m_nSuspended;
    QTreeWidgetItem* m_pCheckItem; // cleared when the item is deleted
    QColor m_textColor;
    QColor m_hiliteColor;
    QIcon m_iconOn;
    QIcon m_iconOff;
    QMap<QTreeWidgetItem*, QColor> m_highlights;
};
