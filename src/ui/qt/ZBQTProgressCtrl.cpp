/*
 * Maps Win32-style calls onto Qt's progress bar, which itself holds position and range; only the
 * control id is stored here.
 */
#include "ui/qt/ZBQTProgressCtrl.h"

#include "ui/ZBSkinValue.h"

CZBQTProgressCtrl::CZBQTProgressCtrl(IZBProgressCtrlEvent* pEvent)
    : QProgressBar(nullptr), CZBProgressCtrl(pEvent), m_nControlId(-1)
{
    setAlignment(Qt::AlignCenter);
    setTextVisible(true);
    setAutoFillBackground(true);
}

int CZBQTProgressCtrl::Create(unsigned long dwStyle, const RECT& rect, void* pParent,
                              unsigned int nID)
{
    m_nControlId = static_cast<int>(nID);
    setParent(static_cast<QWidget*>(pParent));
    setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    // Comes after setParent, because Qt hides a widget when its parent changes.
    setVisible((dwStyle & WS_VISIBLE) != 0);
    return 1;
}

int CZBQTProgressCtrl::SetSkin(ImageProgressCtrlStyle* pStyle)
{
    if (!pStyle)
        return 0;
    const QString back = SkinImagePath(pStyle->strProgressBack.c_str());
    const QString chunk = SkinImagePath(pStyle->strProgressChunk.c_str());
    // Replaces the whole style sheet, so a second skin leaves nothing of the first.
    setStyleSheet(
        "QProgressBar { border: 1px solid grey;border-radius: 5px;background-image: url(" + back +
        ");} QProgressBar::chunk {background-image: url(" + chunk + ");}");
    return 1;
}

void CZBQTProgressCtrl::ShowWindow(int nShow)
{
    setVisible(nShow != 0);
}

void CZBQTProgressCtrl::MoveWindow(RECT* lpRect)
{
    if (!lpRect)
        return;
    // Right and bottom are inclusive here, while Create takes them as exclusive: 0 to 99 is 100
    // pixels wide here.
    setGeometry(lpRect->left, lpRect->top, lpRect->right - lpRect->left + 1,
                lpRect->bottom - lpRect->top + 1);
}

void CZBQTProgressCtrl::MoveWindow(int x, int y, int nWidth, int nHeight)
{
    setGeometry(x, y, nWidth, nHeight);
}

int CZBQTProgressCtrl::GetPos()
{
    return value();
}

void CZBQTProgressCtrl::GetRange(int& nMin, int& nMax)
{
    nMin = minimum();
    nMax = maximum();
}

void CZBQTProgressCtrl::SetPos(int nPos)
{
    // The bar's own setValue paints at once, which costs as much as the
    // widgets beside it (a bar per row of a long list): the new value is
    // painted with the window's next paint instead.
    if (!updatesEnabled()) {
        // Updates were already switched off elsewhere; running the steps below would switch them
        // back on too early.
        setValue(nPos);
        return;
    }
    setUpdatesEnabled(false);
    setValue(nPos);
    setUpdatesEnabled(true);
}

// Set the range before the position: Qt ignores a value outside the current range.
void CZBQTProgressCtrl::SetRange(int nMin, int nMax)
{
    setRange(nMin, nMax);
}

void CZBQTProgressCtrl::SetTextVisible(int bVisible)
{
    setTextVisible(bVisible != 0);
}
