#include "ui/qt/ZBQTFrame.h"

#include "ui/ZBSkinValue.h"

CZBQTFrame::CZBQTFrame(IZBFrameEvent* pEvent) : QFrame(nullptr), CZBFrameWnd(pEvent)
{
    if (m_pEvent)
        m_pEvent->SetUIWnd(static_cast<CZBFrameWnd*>(this));
}

int CZBQTFrame::Create(const wchar_t*, const wchar_t* szWindowName, unsigned long, const RECT& rect,
                       void* pParent, const wchar_t*, unsigned long, void*)
{
    // The window name crosses unconverted; a null one gives an empty title.
    setWindowTitle(szWindowName ? QString::fromWCharArray(szWindowName) : QString());
    setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    // Qt hides a widget whose parent changes: the frame shows only on ShowWindow(1).
    setParent(static_cast<QWidget*>(pParent));
    return 1;
}

CZBQTChildWnd::CZBQTChildWnd(IZBChildWndEvent* pEvent) : QWidget(nullptr), CZBChildWnd(pEvent)
{
    if (m_pEvent)
        m_pEvent->SetUIWnd(static_cast<CZBChildWnd*>(this));
}

int CZBQTChildWnd::Create(unsigned int, const char* szTitle, int bShow)
{
    setWindowTitle(Utf8ToQString(szTitle));
    setVisible(bShow != 0);
    return 1;
}
