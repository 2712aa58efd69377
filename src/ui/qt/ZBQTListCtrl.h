// The library's table control: a Qt table widget behind the list-view-shaped
// facade. Reports mouse activity to its sink and, as notify events, to its
// parent window, and places check boxes, progress bars, buttons and pictures
// into cells.
#pragma once
#include <QColor>
#include <QImage>
#include <QList>
#include <QMap>
#include <QModelIndex>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QTableWidget>
#include <QVector>

#include "ui/ZBListCtrl.h"
#include "ui/ZBProgressCtrl.h"
#include "ui/ZBRadioBox.h"
#include "ui/ZBView.h"
#include "ui/qt/ZBQTListCellTable.h"
#include "ui/qt/ZBQTView.h"

class CZBQTButton;
class CZBQTProgressCtrl;
class CZBQTRadioBox;

class CZBQTListCtrl : public QTableWidget,
                      public CZBListCtrl,
                      public IZBRadioBoxEvent,
                      public IZBProgressCtrlEvent,
                      public IZBViewEvent {
    Q_OBJECT

public:
    explicit CZBQTListCtrl(IZBListCtrlEvent* pEvent);
    ~CZBQTListCtrl() override;

    int Create(unsigned long dwStyle, const RECT& rect, void* pParent, unsigned int nID,
               bool bFlag) override;
    void SetCursor() override {}
    int SetSkin(ListCtrlStyle* pStyle) override;
    void ShowWindow(int nShow) override;
    void MoveWindow(RECT* lpRect) override;
    void MoveWindow(int x, int y, int nWidth, int nHeight) override;
    int GetCheck(int) const override { return 0; }
    int GetColumn(int, void*) const override { return 0; }
    int GetItemCount() const override;
    // -1 for a row out of range, 0 for a row without a column-0 item.
    DWORD_PTR GetItemData(int nRow) const override;
    // Copies at most nLength units and no terminator; -1 out of range.
    int GetItemText(int nRow, int nColumn, wchar_t* szBuffer, int nLength) const override;
    void* GetFirstSelectedItemPosition() const override { return nullptr; }
    int GetNextSelectedItem(void*&) const override { return -1; }
    unsigned long GetExtendedStyle() override { return 0; }
    int SetCheck(int nRow, int nState) override;
    int SetItemData(int nRow, DWORD_PTR data) override;
    int SetItemText(int nRow, int nColumn, const wchar_t* szText) override;
    int SubItemHitTest(void*) override { return -1; }
    int InsertColumn(int nColumn, const wchar_t* szHeading, int nHidden, int, int) override;
    int InsertColumnCheck(int nColumn, ImageRadioBox style) override;
    int InsertItem(int nRow, const wchar_t* szText) override;
    unsigned long SetExtendedStyle(unsigned long) override { return 0; }
    int DeleteAllItems() override;
    void DeleteSelectedItems(std::set<int>& rows) override;
    void SetItemSelected(int* pRows, int nCount, bool bSelect) override;
    int SetColumnWidth(int nColumn, int nWidth) override;
    void SetColumnTextAlign(int nColumn, unsigned int nFormat) override;
    void SetItemWidget(int nRow, int nColumn, const wchar_t* szTip1, const wchar_t* szTip2,
                       const wchar_t* szTip3, ImageButtonStyle style1, ImageButtonStyle style2,
                       ImageButtonStyle style3) override;
    void SetItemProgress(int nRow, int nColumn, int nID, ImageProgressCtrlStyle style) override;
    void SetItemCheckWidget(int nRow, int nColumn, ImageRadioBox style) override;
    void SetItemIcon(int nRow, int nColumn, const wchar_t* szPath) override;
    void SetObjectName(const wchar_t* szName) override;
    void SetHorizontalHeaderVisible(int bVisible) override;
    void ScrollToBottom() override;
    void SetToolTipText(int nRow, int nColumn, const wchar_t* szText) override;
    void SetShowGrid(int bShow) override;
    void SetColumnHeaderText(int nColumn, const wchar_t* szText) override;
    void EnableWindow(int bEnable) override;
    void SetSelectionStyle(unsigned int nMode) override;
    void EditorMode(int nColumn) override;
    int IsSelected(int nRow) override;
    int IsCheck(int nRow) override;
    void GetSelectRow(std::set<int>& rows) override;
    void SetHeaderSortEnable(int bEnable) override;
    void SetColumnHidden(int nColumn, bool bHidden) override;
    void SetVerticalHeaderHide() override;
    void SetSortIndicatorShown(int bShow) override;
    void SetItemEditable(int nRow, int nColumn) override;
    void SetItemEdit(int nRow, int nColumn) override;
    void SetRowColor(int nRow) override;
    void EmitHeadClickFun(int nColumn) override;
    void AddOperateBtn(int nRow, int nColumn, const wchar_t* szText, unsigned int nID,
                       ImageButtonStyle style, int nWidth, int nHeight) override;
    void SetBtnEnable(int nRow, bool bEnable) override;
    void SetAllCheck(int nState) override;
    void SetItemShow(int nRow, int nColumn, unsigned int nID, bool bShow) override;
    void SetProgress(int nRow, int nPos) override;
    void SetProgressFailed(int nRow, const wchar_t* szText) override;
    void DeleteOperateBtn(int nRow, int nColumn, unsigned int nID) override;
    void SetItemPicture(int nRow, int nColumn, const wchar_t* szImage) override;
    void DeleteCheckedRows(std::set<int>&) override {}

    // Check-box clicks of the row boxes and the header box.
    void RADIO_OnClicked(int bChecked, int nID, POINT point) override;
    // The progress bars never call these.
    void PROGRESS_OnReserved1() override {}
    void PROGRESS_OnReserved2() override {}
    void PROGRESS_OnReserved3() override {}
    // A press on a picture cell, in viewport coordinates.
    void OnLButtonDown(unsigned int nFlags, POINT point) override;

    // State that the interface does not hand out, for inspection.
    int GetControlId() const { return m_nControlId; }
    int GetRowHeight() const { return m_nRowHeight; }
    int GetHeaderHeight() const { return m_nHeaderHeight; }
    QColor GetEvenRowColor() const { return m_evenRowColor; }
    QColor GetOddRowColor() const { return m_oddRowColor; }
    int GetColumnAlignment(int nColumn) const { return m_columnAlign.value(nColumn, -1); }
    CZBQTRadioBox* GetHeaderCheckBox() const { return m_pHeaderCheck; }
    CZBQTView* GetHeaderContainer() const { return m_pHeaderContainer; }

private slots:
    void OnAllCheckClicked();
    void OnItemDBClicked(QTableWidgetItem* pItem);
    void OnClicked();
    void OnCheckClicked(int bCheck);
    void OnCellChanged(int, int, int);
    void OnHeaderClicked(int nColumn);
    void OnWidgetItemDBClicked(QModelIndex index);
    void OnWidgetItemChanged(QTableWidgetItem* pItem);
    void OnrangeChanged(int nMin, int nMax);
    void OnHeaderPosChanged(int nPos);
    void OnVerPosBarChanged(int) {}
    void OnHeaderPosChanged1(int nPos);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

protected:
    // Places the cell widgets of the rows in view and hides the rest: the
    // view's own walk of every cell widget made each added row cost as much
    // as the whole list.
    void updateEditorGeometries() override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct SkinSlice {
        QRect rect;
        bool bValid = false;
        bool bStretch = false;
    };

    bool RowInRange(int nRow) const { return nRow >= 0 && nRow < rowCount(); }
    bool CellInRange(int nRow, int nColumn) const;
    void PaintRowStripe(int nRow);
    void ApplyColumnAlignment(QTableWidgetItem* pItem, int nColumn);
    void RowClick(int nRow, int nColumn);
    void SendNotify(uint32_t nCode, WPARAM param);
    void SendItemNotify(uint32_t nCode, int nRow, int nColumn);
    void SendCommand(uint32_t nID);
    void CloseOpenEditor();
    void StopWatchingItems();
    // A transparent container for a cell's widgets, owned by the table.
    CZBQTView* MakeCellContainer(IZBViewEvent* pSink);
    void PlaceContainer(int nRow, int nColumn, CZBQTView* pContainer);
    // Removes a row and drops its button and check-box entries.
    void RemoveRow(int nRow);
    // Rows were reordered: old row r is now row newRowOf[r].
    void RowsMoved(const QVector<int>& newRowOf);

    int m_nControlId;
    bool m_bCreateFlag;
    QStringList m_headerLabels;
    QColor m_evenRowColor;
    QColor m_oddRowColor;
    int m_nRowHeight;
    int m_nHeaderHeight;
    QMap<int, int> m_columnAlign;
    QList<int> m_editableColumns;
    int m_nEditRow;
    int m_nEditColumn;
    QString m_strSavedText;
    bool m_bSortEnabled;
    bool m_bSortConnected;
    bool m_bNextOrder;
    bool m_bFirstSort;
    int m_nHorizontalMax;
    bool m_bScrollPending; // a scroll to the newest row is queued
    QImage m_skinImage;
    SkinSlice m_slices[20];

    CZBQTListCellTable<CZBQTButton> m_buttons;
    CZBQTListCellTable<CZBQTRadioBox> m_checks;
    QMap<int, QPointer<CZBQTView>> m_checkContainers;
    CZBQTListCellTable<CZBQTProgressCtrl> m_progress;
    QList<QPointer<CZBQTView>> m_pictureContainers; // their sink is this control
    QPointer<CZBQTView> m_pHeaderContainer;
    QPointer<CZBQTRadioBox> m_pHeaderCheck;
    // Cell widgets shown by the last placement, and new ones not yet placed.
    QList<QPointer<QWidget>> m_placedCells;
};
