// The plain frame window and child window behind the CZBFrameWnd and
// CZBChildWnd facades: a title, visibility and (for the frame) a place and a
// parent; no skin, no painting of their own, no callbacks.
#pragma once
#include <QFrame>
#include <QWidget>

#include "ui/ZBFrameWnd.h"

class CZBQTFrame : public QFrame, public CZBFrameWnd {
public:
    CZBQTFrame() : CZBQTFrame(nullptr) {}
    explicit CZBQTFrame(IZBFrameEvent* pEvent);

    int Create(const wchar_t* szClassName, const wchar_t* szWindowName, unsigned long dwStyle,
               const RECT& rect, void* pParent, const wchar_t* szMenuName, unsigned long dwExStyle,
               void* pContext) override;
    CZBChildWnd* CreateChildWnd() override { return nullptr; }
    void ShowWindow(int nShow) override { setVisible(nShow != 0); }
    void DockControlBar(void*, unsigned int, const RECT*) override {}
    void UIEnableDocking(unsigned long) override {}
    void SetSkin(DialogStyle*) override {}
};

class CZBQTChildWnd : public QWidget, public CZBChildWnd {
    Q_OBJECT

public:
    CZBQTChildWnd() : CZBQTChildWnd(nullptr) {}
    explicit CZBQTChildWnd(IZBChildWndEvent* pEvent);

    // The title is UTF-8; no parent and no place: a top-level window.
    int Create(unsigned int nID, const char* szTitle, int bShow) override;
    void ShowWindow(int nShow) override { setVisible(nShow != 0); }
};
