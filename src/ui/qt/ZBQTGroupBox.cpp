/*
 * Places a Qt group box under its parent with a title, and moves it on request.
 */
#include "ui/qt/ZBQTGroupBox.h"

CZBQTGroupBox::CZBQTGroupBox(IZBGroupBoxEvent* pEvent) : QGroupBox(nullptr), CZBGroupBox(pEvent) {}

int CZBQTGroupBox::Create(const wchar_t* szTitle, unsigned long dwStyle, const RECT& rect,
                          void* pParent, unsigned int)
{
    setParent(static_cast<QWidget*>(pParent));
    setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    setTitle(szTitle ? QString::fromWCharArray(szTitle) : QString());
    // Set after setParent, which hides the widget when its parent changes.
    setVisible((dwStyle & WS_VISIBLE) != 0);
    return 1;
}

void CZBQTGroupBox::MoveWindow(RECT* lpRect)
{
    if (!lpRect)
        return;
    // Both edges are included: left 10 and right 109 give a width of 100.
    setGeometry(lpRect->left, lpRect->top, lpRect->right - lpRect->left + 1,
                lpRect->bottom - lpRect->top + 1);
}

void CZBQTGroupBox::MoveWindow(int x, int y, int nWidth, int nHeight)
{
    setGeometry(x, y, nWidth, nHeight);
}
