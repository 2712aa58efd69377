/*
 * Edits either a date or a time, as fixed at construction, and reports each change to a sink as a
 * system time record. The skin is applied purely as a style sheet, with no painting here. User
 * edits and the setters both end in Qt's dateTimeChanged, so OnDateTimeChanged is the single way
 * out to the sink.
 */
#include "ui/qt/ZBQTDateTimeCtrl.h"

#include "ui/ZBSkinValue.h"

CZBQTDateTimeCtrl::CZBQTDateTimeCtrl(IZBDateTimeCtrlEvent* pEvent, int bDateMode)
    : QDateTimeEdit(nullptr), CZBDateTimeCtrl(pEvent), m_bDateMode(bDateMode), m_nControlId(-1),
      m_nOriginStyle(0)
{
    // The format only selects which sections are shown. The value behind it holds both date and
    // time, so GetDate also works in time mode.
    setDisplayFormat(bDateMode ? "yyyy-MM-dd" : "hh:mm:ss");
    // Stepping past the end of a section goes round to its other end, such as seconds from 59 to
    // 0.
    setWrapping(true);
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    connect(this, &QDateTimeEdit::dateTimeChanged, this, &CZBQTDateTimeCtrl::OnDateTimeChanged,
            Qt::DirectConnection);
}

int CZBQTDateTimeCtrl::Create(unsigned long, const RECT& rect, void* pParent, unsigned int nID)
{
    setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    // Changing the parent hides the widget and the style argument is ignored, so the caller has to
    // use ShowWindow.
    setParent(static_cast<QWidget*>(pParent));
    m_nControlId = static_cast<int>(nID);
    return 1;
}

int CZBQTDateTimeCtrl::SetSkin(ImageDateTimeStyle* pStyle)
{
    // SetOriginStyle(1) has to come before this call to keep Qt's own look; it does not remove a
    // sheet that is already set.
    if (m_nOriginStyle == 1 || !pStyle)
        return 0;
    auto url = [](const std::wstring& name) { return SkinImagePath(name.c_str()); };
    // The order of the rules matters: a button pressed by the mouse is also hovered, and of two
    // equally specific rules the later one wins, so pressed must follow hover. Hover repeats the
    // normal picture.
    setStyleSheet(
        "QDateTimeEdit { padding: 0 8px; border-image: url(" + url(pStyle->strDateTimeBack) +
        ");}" + "QDateTimeEdit::up-button {width: 21px; border-image: url(" +
        url(pStyle->strUpNormal) + ");}" + "QDateTimeEdit::up-button:hover {border-image: url(" +
        url(pStyle->strUpNormal) + ");}" + "QDateTimeEdit::up-button:pressed {border-image: url(" +
        url(pStyle->strUpPressed) + ");}" +
        "QDateTimeEdit::up-button:disabled {border-image: url(" + url(pStyle->strUpDisabled) +
        ");}" + "QDateTimeEdit::down-button {width: 21px; border-image: url(" +
        url(pStyle->strDownNormal) + ");}" +
        "QDateTimeEdit::down-button:hover {border-image: url(" + url(pStyle->strDownNormal) +
        ");}" + "QDateTimeEdit::down-button:pressed {border-image: url(" +
        url(pStyle->strDownPressed) + ");}" +
        "QDateTimeEdit::down-button:disabled {border-image: url(" + url(pStyle->strDownDisabled) +
        ");}");
    return 1;
}

void CZBQTDateTimeCtrl::ShowWindow(int nShow)
{
    setVisible(nShow != 0);
}

void CZBQTDateTimeCtrl::MoveWindow(RECT* lpRect)
{
    if (!lpRect)
        return;
    setGeometry(lpRect->left, lpRect->top, lpRect->right - lpRect->left + 1,
                lpRect->bottom - lpRect->top + 1);
}

void CZBQTDateTimeCtrl::MoveWindow(int x, int y, int nWidth, int nHeight)
{
    setGeometry(x, y, nWidth, nHeight);
}

void CZBQTDateTimeCtrl::EnableWindow(int bEnable)
{
    setEnabled(bEnable != 0);
}

void CZBQTDateTimeCtrl::GetWindowRect(RECT* lpRect)
{
    // In the widget's own coordinates, with right and bottom inside: 120 x 24 gives 0, 0, 119, 23.
    // MoveWindow's added one turns that back into the same size, but at position 0, 0.
    if (lpRect)
        *lpRect = RECT{0, 0, width() - 1, height() - 1};
}

int CZBQTDateTimeCtrl::GetTime(_ZB_SYSTEMTIME* pTime) const
{
    if (!pTime)
        return 0;
    const QTime t = time();
    // Only the time fields are written; the rest of the record keeps its contents, so GetTime and
    // GetDate can fill one record together.
    pTime->wHour = static_cast<uint16_t>(t.hour());
    pTime->wMinute = static_cast<uint16_t>(t.minute());
    pTime->wSecond = static_cast<uint16_t>(t.second());
    return 1;
}

int CZBQTDateTimeCtrl::GetDate(_ZB_SYSTEMTIME* pTime) const
{
    if (!pTime)
        return 0;
    const QDate d = date();
    pTime->wYear = static_cast<uint16_t>(d.year());
    pTime->wMonth = static_cast<uint16_t>(d.month());
    pTime->wDay = static_cast<uint16_t>(d.day());
    return 1;
}

int CZBQTDateTimeCtrl::SetTime(_ZB_SYSTEMTIME* pTime)
{
    if (!pTime)
        return 0;
    // A real change reaches the sink before this returns. SetTime followed by SetDate can
    // therefore report twice, first with the new time and the old date.
    setTime(QTime(pTime->wHour, pTime->wMinute, pTime->wSecond, 0));
    return 1;
}

int CZBQTDateTimeCtrl::SetDate(_ZB_SYSTEMTIME* pTime)
{
    if (!pTime)
        return 0;
    setDate(QDate(pTime->wYear, pTime->wMonth, pTime->wDay));
    return 1;
}

void CZBQTDateTimeCtrl::SetOriginStyle(int nStyle)
{
    m_nOriginStyle = nStyle;
}

void CZBQTDateTimeCtrl::OnDateTimeChanged(const QDateTime& value)
{
    if (!m_pEvent)
        return;
    const QDate d = value.date();
    const QTime t = value.time();
    // Day of week and milliseconds are not carried: zero.
    _ZB_SYSTEMTIME record{static_cast<uint16_t>(d.year()),
                          static_cast<uint16_t>(d.month()),
                          0,
                          static_cast<uint16_t>(d.day()),
                          static_cast<uint16_t>(t.hour()),
                          static_cast<uint16_t>(t.minute()),
                          static_cast<uint16_t>(t.second()),
                          0};
    // Until Create has stored an id, changes are reported with -1.
    m_pEvent->DTN_DateTimeChange(m_nControlId, 0, record);
}
