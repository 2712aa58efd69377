// The library's one-column list of texts: a Qt list widget behind the list-box
// facade. Mouse activity goes to the sink only; entries are chosen through
// SetCurSel and the keyboard.
#pragma once
#include <QListWidget>

#include "ui/ZBListBox.h"

class CZBQTListBox : public QListWidget, public CZBListBox {
    Q_OBJECT

public:
    explicit CZBQTListBox(IZBListBoxEvent* pEvent);

    int Create(unsigned long dwStyle, const RECT& rect, void* pParent, unsigned int nID) override;
    void SetCursor() override {}
    int SetSkin() override { return 0; }
    void ShowWindow(int nShow) override;
    void MoveWindow(RECT* lpRect) override;
    void MoveWindow(int x, int y, int nWidth, int nHeight) override;
    int GetCount() const override;
    // Copies the entry into a buffer of nMaxCount units, cut with a terminator;
    // returns the entry's length, -1 for an index out of range.
    int GetText(int nIndex, wchar_t* szBuffer, int nMaxCount) const override;
    int GetCurSel() const override;
    int SetCurSel(int nIndex) override;
    int AddString(const wchar_t* szText) override;
    int DeleteString(unsigned int nIndex) override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
};
