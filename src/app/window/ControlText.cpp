// The control-text helpers of AppUtils.h: they need the window controls, so
// they live with the window, not with the engine.
#include "app/AppUtils.h"

#include <cstring>
#include <cwchar>

#include "app/TextConvert.h"
#include "ui/ZBUI.h"

namespace {

// In bytes, without the terminator. A text has no more wide characters than bytes, so a buffer of
// 251 holds the longest one accepted.
const size_t kMaxCtrlTextBytes = 250;

template <class Ctrl, class Setter>
void SetCtrlTextNarrow(Ctrl* pCtrl, const char* szText, Setter setter)
{
    // A longer text is refused, not cut: 250 bytes are shown, while 251 leave the control as it
    // was.
    if (!pCtrl || !szText || std::strlen(szText) > kMaxCtrlTextBytes)
        return;
    wchar_t text[kMaxCtrlTextBytes + 1] = {};
    if (NarrowToWide(szText, text, static_cast<int>(kMaxCtrlTextBytes + 1), 0) == 0)
        return;
    (pCtrl->*setter)(text);
}

} // namespace

void SetCtrlTextA(CZBStatic* pCtrl, const char* szText)
{
    SetCtrlTextNarrow(pCtrl, szText, &CZBStatic::SetStaticText);
}

void SetCtrlTextA(CZBEditCtrl* pCtrl, const char* szText)
{
    SetCtrlTextNarrow(pCtrl, szText, &CZBEditCtrl::SetWindowTextW);
}

void SetCtrlTextInt(CZBStatic* pCtrl, int nValue)
{
    if (!pCtrl)
        return;
    // Room for the longest int, "-2147483648": 11 characters and the terminator.
    wchar_t text[12];
    IntToWideText(nValue, text);
    pCtrl->SetStaticText(text);
}

void SetCtrlTextInt(CZBEditCtrl* pCtrl, int nValue)
{
    if (!pCtrl)
        return;
    wchar_t text[12];
    IntToWideText(nValue, text);
    pCtrl->SetWindowTextW(text);
}

void SetListItemTextA(CZBListCtrl* pList, int nRow, int nColumn, const char* szText)
{
    if (!pList)
        return;
    // As long as it is: a file name alone may take 255 bytes.
    CNarrowToWide text(szText ? szText : "", 0);
    // A null text empties the cell, and so does a conversion that yields no buffer; the setters
    // above leave the old text instead.
    pList->SetItemText(nRow, nColumn, text.Get() ? text.Get() : L"");
}

void SetListItemInt(CZBListCtrl* pList, int nRow, int nColumn, int nValue)
{
    if (!pList)
        return;
    wchar_t text[12];
    IntToWideText(nValue, text);
    pList->SetItemText(nRow, nColumn, text);
}

void SetListItemTextW(CZBListCtrl* pList, int nRow, int nColumn, const wchar_t* szText)
{
    if (pList)
        pList->SetItemText(nRow, nColumn, szText);
}

int GetListItemTextW(CZBListCtrl* pList, int nRow, int nColumn, wchar_t* pBuffer, int nSize)
{
    // A null list gives 0 and leaves pBuffer untouched, so the caller can't rely on a terminator
    // there.
    return pList ? pList->GetItemText(nRow, nColumn, pBuffer, nSize) : 0;
}

std::wstring GetWholeEditText(CZBEditCtrl* pCtrl)
{
    // Filled with zeros, so a null control gives an empty string.
    std::wstring text(static_cast<size_t>(kReadEditChars) + 1, L'\0');
    if (pCtrl)
        pCtrl->GetWindowTextW(&text[0], kReadEditChars + 1);
    // Cuts the string at the first zero; without this its size would stay kReadEditChars + 1, and
    // comparing or appending would include the padding.
    text.resize(std::wcslen(text.c_str()));
    return text;
}
