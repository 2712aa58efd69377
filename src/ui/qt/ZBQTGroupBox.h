// The library's titled frame: a Qt group box behind the group-box facade.
#pragma once
#include <QGroupBox>

#include "ui/ZBListBox.h"

class CZBQTGroupBox : public QGroupBox, public CZBGroupBox {
    Q_OBJECT

public:
    explicit CZBQTGroupBox(IZBGroupBoxEvent* pEvent);

    int Create(const wchar_t* szTitle, unsigned long dwStyle, const RECT& rect, void* pParent,
               unsigned int nID) override;
    void SetCursor() override {}
    int SetSkin() override { return 0; }
    // The frame stays as Create left it.
    void ShowWindow(int) override {}
    void MoveWindow(RECT* lpRect) override;
    void MoveWindow(int x, int y, int nWidth, int nHeight) override;
    void SetWindowTextW(const wchar_t*) override {}
    int GetWindowTextW(wchar_t*, int) const override { return -1; }
};
