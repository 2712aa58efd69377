/*
 * Turns the signals of a Qt line edit into two reports to the sink: text changed and edit
 * committed. Both go through Report, which adds the control number stored by Create. Return
 * commits in OnKeyPressed and then gives the focus away; focusOutEvent would commit through
 * editingFinishe as well, so m_bLeavingAfterReturn silences it for that moment. A loss of focus
 * without Return commits by the second path alone.
 */
#include "ui/qt/ZBQTEditCtrl.h"

#include <algorithm>
#include <string>

#include <QFocusEvent>
#include <QImage>
#include <QPalette>
#include <QPointer>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include "ui/ZBSkinValue.h"

CZBQTEditCtrl::CZBQTEditCtrl(IZBEditCtrlEvent* pEvent)
    : QLineEdit(nullptr), CZBEditCtrl(pEvent), m_nControlId(-1), m_bLeavingAfterReturn(false)
{
    setAutoFillBackground(true);
    setFrame(false);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    connect(this, &QLineEdit::textChanged, this, &CZBQTEditCtrl::OnTextChange,
            Qt::DirectConnection);
    connect(this, &QLineEdit::returnPressed, this, &CZBQTEditCtrl::OnKeyPressed,
            Qt::DirectConnection);
    // editingFinished is not used: since Qt 6 it stays silent on a focus loss
    // without a change, so the commit on leaving is taken from the focus event.
}

CZBQTEditCtrl::~CZBQTEditCtrl() = default;

int CZBQTEditCtrl::Create(unsigned long dwStyle, const RECT& rect, void* pParent, unsigned int nID,
                          bool bPassword)
{
    setObjectName("Others");
    setParent(static_cast<QWidget*>(pParent));
    setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    m_nControlId = static_cast<int>(nID);
    // Comes after setParent, which hides the widget when its parent changes.
    setVisible((dwStyle & WS_VISIBLE) != 0);
    if (bPassword)
        setEchoMode(QLineEdit::Password);
    return 1;
}

int CZBQTEditCtrl::SetSkin(const wchar_t* szImage)
{
    QImage image;
    if (szImage)
        image.load(SkinImagePath(szImage));
    QPalette pal = palette();
    // The picture is a texture brush, so it repeats when smaller than the field. A null name or a
    // failed load gives an empty brush and removes an earlier picture.
    pal.setBrush(QPalette::Base, image.isNull() ? QBrush() : QBrush(image));
    setPalette(pal);
    return 1;
}

void CZBQTEditCtrl::ShowWindow(int nShow)
{
    setVisible(nShow != 0);
}

void CZBQTEditCtrl::MoveWindow(RECT* lpRect)
{
    if (!lpRect)
        return;
    // The right and bottom edges are included: left 10 and right 109 give a width of 100.
    setGeometry(lpRect->left, lpRect->top, lpRect->right - lpRect->left + 1,
                lpRect->bottom - lpRect->top + 1);
}

void CZBQTEditCtrl::MoveWindow(int x, int y, int nWidth, int nHeight)
{
    setGeometry(x, y, nWidth, nHeight);
}

int CZBQTEditCtrl::GetWindowTextW(wchar_t* szBuffer, int nMaxCount) const
{
    const std::wstring wide = QStringToWide(text());
    if (szBuffer && nMaxCount > 0) {
        // With "ABCDE" and nMaxCount 4, three characters and a zero are written and 5 is returned,
        // so a caller can tell that the text was cut.
        const size_t n = std::min(wide.size(), static_cast<size_t>(nMaxCount - 1));
        wide.copy(szBuffer, n);
        szBuffer[n] = L'\0';
    }
    return static_cast<int>(wide.size());
}

void CZBQTEditCtrl::SetWindowTextW(const wchar_t* szText)
{
    // A text that differs from the present one is reported to the sink like typed input, because
    // textChanged fires for both.
    setText(szText ? QString::fromWCharArray(szText) : QString());
}

void CZBQTEditCtrl::EnableWindow(int bEnable)
{
    setEnabled(bEnable != 0);
}

void CZBQTEditCtrl::SetReadOnly(int bReadOnly)
{
    // Also undoes an earlier EnableWindow(0), whatever bReadOnly is.
    setEnabled(true);
    setReadOnly(bReadOnly != 0);
}

void CZBQTEditCtrl::GetEditCtrolPos(RECT& rect)
{
    rect = QRectToRect(geometry());
}

void CZBQTEditCtrl::SetRegExp()
{
    // Owned by the field, so a later call's validator does not leak the earlier one.
    setValidator(new QRegularExpressionValidator(QRegularExpression("[A-Za-z0-9]+$"), this));
}

void CZBQTEditCtrl::SetEditStyle(const wchar_t* szName)
{
    setObjectName(WideToQString(szName));
    setStyleSheet("QLineEdit{background-color:rgb(253,253,253);color:black;border-width:0;padding-"
                  "left:0;padding-right:0;"
                  "border-style:outset}");
}

void CZBQTEditCtrl::Report(bool bEnter, const QString& value)
{
    if (!m_pEvent)
        return;
    // The sink gets a zero-terminated copy that lives only during the call.
    std::wstring wide = QStringToWide(value);
    if (bEnter)
        m_pEvent->EDIT_OnEnterPressed(static_cast<unsigned int>(m_nControlId), wide.data());
    else
        m_pEvent->EDIT_OnTextChange(static_cast<unsigned int>(m_nControlId), wide.data());
}

void CZBQTEditCtrl::OnTextChange(const QString& strText)
{
    Report(false, strText);
}

void CZBQTEditCtrl::OnKeyPressed()
{
    if (!m_pEvent)
        return;
    // The sink may destroy the field.
    QPointer<CZBQTEditCtrl> self(this);
    Report(true, text());
    if (!self)
        return;
    m_bLeavingAfterReturn = true;
    // The focus event is handled inside this call, so the flag needs to be set only around it.
    clearFocus();
    m_bLeavingAfterReturn = false;
}

void CZBQTEditCtrl::editingFinishe()
{
    if (!m_pEvent || m_bLeavingAfterReturn)
        return;
    Report(true, text());
}

void CZBQTEditCtrl::focusOutEvent(QFocusEvent* e)
{
    QLineEdit::focusOutEvent(e);
    // A popup (context menu) taking the focus does not end the edit; an
    // unacceptable text finishes nothing, as with Return.
    if (e->reason() == Qt::PopupFocusReason)
        return;
    if (!hasAcceptableInput())
        return;
    editingFinishe();
}
