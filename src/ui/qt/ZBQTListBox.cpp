/*
 * Offers a Qt list widget through index-based calls and passes mouse events to the sink. Rows are
 * counted from 0, and -1 stands for no row or a refused index.
 */
#include "ui/qt/ZBQTListBox.h"

#include <algorithm>

#include "ui/ZBSkinValue.h"

CZBQTListBox::CZBQTListBox(IZBListBoxEvent* pEvent) : QListWidget(nullptr), CZBListBox(pEvent) {}

int CZBQTListBox::Create(unsigned long dwStyle, const RECT& rect, void* pParent, unsigned int)
{
    setParent(static_cast<QWidget*>(pParent));
    setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    setVisible((dwStyle & WS_VISIBLE) != 0);
    return 1;
}

void CZBQTListBox::ShowWindow(int nShow)
{
    setVisible(nShow != 0);
}

void CZBQTListBox::MoveWindow(RECT* lpRect)
{
    if (!lpRect)
        return;
    // The last row and column belong to the rectangle: top 0 and bottom 49 give a height of 50.
    MoveWindow(lpRect->left, lpRect->top, lpRect->right - lpRect->left + 1,
               lpRect->bottom - lpRect->top + 1);
}

void CZBQTListBox::MoveWindow(int x, int y, int nWidth, int nHeight)
{
    setGeometry(x, y, nWidth, nHeight);
}

int CZBQTListBox::GetCount() const
{
    return count();
}

int CZBQTListBox::GetText(int nIndex, wchar_t* szBuffer, int nMaxCount) const
{
    if (nIndex < 0 || nIndex >= GetCount())
        return -1;
    const std::wstring text = QStringToWide(item(nIndex)->text());
    // Cut to the buffer's capacity with a terminator; the full length is returned.
    if (szBuffer && nMaxCount > 0) {
        // For "Hello" and a capacity of 3, "He" and a zero are written and 5 is returned.
        const size_t n = std::min(text.size(), static_cast<size_t>(nMaxCount - 1));
        std::copy(text.begin(), text.begin() + n, szBuffer);
        szBuffer[n] = L'\0';
    }
    return static_cast<int>(text.size());
}

int CZBQTListBox::GetCurSel() const
{
    return currentRow();
}

int CZBQTListBox::SetCurSel(int nIndex)
{
    // An index of -1 is refused too, so this call cannot clear the selection.
    if (nIndex < 0 || nIndex >= count())
        return -1;
    setCurrentRow(nIndex);
    return currentRow();
}

int CZBQTListBox::AddString(const wchar_t* szText)
{
    addItem(szText ? QString::fromWCharArray(szText) : QString());
    return count() - 1;
}

int CZBQTListBox::DeleteString(unsigned int nIndex)
{
    // takeItem passes ownership to the caller, so the item must be deleted here. A bad index
    // removes nothing; the result is the number of rows left in either case.
    if (nIndex < static_cast<unsigned>(count()))
        delete takeItem(static_cast<int>(nIndex));
    return count();
}

// The base handler is not called, so a click by itself selects no row; a sink that wants this has
// to use SetCurSel.
void CZBQTListBox::mousePressEvent(QMouseEvent*)
{
    if (m_pEvent)
        m_pEvent->LISTBOX_OnMousePress();
}

void CZBQTListBox::mouseReleaseEvent(QMouseEvent*)
{
    if (m_pEvent)
        m_pEvent->LISTBOX_OnMouseRelease();
}

void CZBQTListBox::mouseMoveEvent(QMouseEvent*)
{
    if (m_pEvent)
        m_pEvent->LISTBOX_OnMouseMove();
}
