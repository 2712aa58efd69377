/*
 * Draws a check box or radio button from eight state pictures and reports clicks to a sink and to
 * the parent. The checked state is the class's own m_bChecked, toggled on mouse release or set by
 * SetCheck, and paintEvent picks the picture from it together with m_nState, which the mouse
 * handlers maintain. Click handlers may destroy the control, so the release path checks that it
 * still exists before going on. An optional fade runs on hover and release.
 */
#include "ui/qt/ZBQTRadioBox.h"

#include <algorithm>
#include <cmath>

#include <QCoreApplication>
#include <QEasingCurve>
#include <QMouseEvent>
#include <QPainter>

#include "ui/ZBCustomEvent.h"
#include "ui/ZBSkinValue.h"

namespace {
// The values index the picture tables in paintEvent, so their order must match those tables.
enum { StateNormal = 0, StateHover = 1, StatePressed = 2, StateDisabled = 3 };
} // namespace

CZBQTRadioBox::CZBQTRadioBox(IZBRadioBoxEvent* pEvent)
    : QRadioButton(nullptr), CZBRadioBox(pEvent), m_nState(StateNormal), m_bChecked(false),
      m_bFillWhole(true), m_font(font()), m_nTextOffset(0), m_nControlId(-1),
      m_nAlignment(Qt::AlignCenter | Qt::TextSingleLine), m_fPicTransparence(1.0f), m_bAnimation(0),
      m_nTile(0)
{
}

CZBQTRadioBox::~CZBQTRadioBox()
{
    delete m_pAnimation.data();
}

int CZBQTRadioBox::Create(const wchar_t* szText, unsigned long dwStyle, const RECT& rect,
                          void* pParent, unsigned int nID)
{
    setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    setText(WideToQString(szText));
    m_nControlId = static_cast<int>(nID);
    // Qt radio buttons with the same parent exclude each other by default; this lets each one
    // toggle independently.
    setAutoExclusive(false);
    setCheckable(true);
    setParent(static_cast<QWidget*>(pParent));
    // Must follow setParent, which hides the widget.
    setVisible((dwStyle & WS_VISIBLE) != 0);
    return 1;
}

int CZBQTRadioBox::SetSkin(ImageRadioBox* pStyle)
{
    if (!pStyle)
        return 0;
    // The order fixes each picture's index in m_pictures, which paintEvent relies on.
    const std::wstring* names[8] = {&pStyle->strCheckedNormal,   &pStyle->strCheckedHover,
                                    &pStyle->strCheckedPressed,  &pStyle->strUncheckedNormal,
                                    &pStyle->strUncheckedHover,  &pStyle->strUncheckedPressed,
                                    &pStyle->strCheckedDisabled, &pStyle->strUncheckedDisabled};
    for (int i = 0; i < 8; ++i) {
        // An empty name, like a failed load below, keeps the picture already in that slot, so a
        // skin can replace just some of them.
        if (names[i]->empty())
            continue;
        QImage image;
        if (image.load(SkinImagePath(names[i]->c_str())))
            m_pictures[i] = image;
    }
    return 1;
}

void CZBQTRadioBox::ShowWindow(int nShow)
{
    setVisible(nShow != 0);
}

void CZBQTRadioBox::MoveWindow(RECT* lpRect)
{
    if (!lpRect)
        return;
    MoveWindow(lpRect->left, lpRect->top, lpRect->right - lpRect->left + 1,
               lpRect->bottom - lpRect->top + 1);
}

void CZBQTRadioBox::MoveWindow(int x, int y, int nWidth, int nHeight)
{
    setGeometry(x, y, nWidth, nHeight);
}

// Changes the state silently: neither the sink nor the parent is told, so a click handler can call
// it without causing another click report.
void CZBQTRadioBox::SetCheck(int nCheck)
{
    m_bChecked = nCheck != 0;
    m_nState = StateNormal;
    update();
}

int CZBQTRadioBox::GetCheck() const
{
    return m_bChecked ? 1 : 0;
}

int CZBQTRadioBox::GetWindowTextW(wchar_t* szBuffer, int nMaxCount) const
{
    if (!szBuffer || nMaxCount <= 0)
        return 0;
    const std::wstring wide = QStringToWide(text());
    // One place is kept for the terminator, which the result does not count: with nMaxCount 5,
    // "Checked" yields "Chec" and returns 4.
    const size_t n = std::min(wide.size(), static_cast<size_t>(nMaxCount - 1));
    wide.copy(szBuffer, n);
    szBuffer[n] = L'\0';
    return static_cast<int>(n);
}

void CZBQTRadioBox::SetWindowTextW(const wchar_t* szText)
{
    setText(WideToQString(szText));
    update();
}

void CZBQTRadioBox::SetBoldHeavy(int bBold)
{
    QFont f = font();
    f.setBold(bBold != 0);
    // Both fonts are set: m_font serves the picture drawing in paintEvent, the widget font serves
    // Qt's own drawing.
    m_font = f;
    setFont(f);
    update();
}

void CZBQTRadioBox::SetTextColor(unsigned long clr)
{
    m_textColor = ColorRefToQColor(static_cast<COLORREF>(clr));
    update();
}

void CZBQTRadioBox::SetTextOffset(int nOffset)
{
    m_nTextOffset = nOffset;
    update();
}

// With neither flag the text is left-aligned; it is always a single line, centred vertically. The
// change shows at the next paint.
void CZBQTRadioBox::SetTextAlign(unsigned long nFlags)
{
    int alignment = Qt::AlignVCenter | Qt::TextSingleLine;
    if (nFlags & DT_CENTER)
        alignment |= Qt::AlignHCenter;
    if (nFlags & DT_RIGHT)
        alignment |= Qt::AlignRight;
    m_nAlignment = alignment;
}

void CZBQTRadioBox::GetRadioClientRect(RECT* lpRect)
{
    // Right and bottom are the last pixels inside, so a width of 100 gives right 99, the form
    // MoveWindow(RECT*) expects.
    if (lpRect)
        *lpRect = RECT{0, 0, width() - 1, height() - 1};
}

void CZBQTRadioBox::GetRadioWindowRect(RECT* lpRect)
{
    if (!lpRect)
        return;
    const QPoint tl = mapToGlobal(QPoint(0, 0));
    const QPoint br = mapToGlobal(QPoint(width() - 1, height() - 1));
    *lpRect = RECT{tl.x(), tl.y(), br.x(), br.y()};
}

void CZBQTRadioBox::SetBkColor(unsigned long clr)
{
    m_bkColor = ColorRefToQColor(static_cast<COLORREF>(clr));
    update();
}

void CZBQTRadioBox::SetBkRect(bool bWhole)
{
    m_bFillWhole = bWhole;
}

void CZBQTRadioBox::SetToolTipText(const wchar_t* szText)
{
    setToolTip(WideToQString(szText));
}

int CZBQTRadioBox::IsWindowVisible()
{
    return isVisible() ? 1 : 0;
}

void CZBQTRadioBox::SetEnabled(int bEnable)
{
    setEnabled(bEnable != 0);
}

void CZBQTRadioBox::EnableAnimation(int bEnable)
{
    m_bAnimation = bEnable;
}

void CZBQTRadioBox::SetExpendBGImge(int bTile)
{
    m_nTile = bTile;
}

void CZBQTRadioBox::SetPicTransparence(float fValue)
{
    m_fPicTransparence = fValue;
    repaint();
}

void CZBQTRadioBox::OnClicked(bool bChecked, QPoint point)
{
    QPointer<CZBQTRadioBox> self(this);
    if (m_pEvent)
        m_pEvent->RADIO_OnClicked(bChecked ? 1 : 0, m_nControlId, POINT{point.x(), point.y()});
    // The sink may have deleted this control or taken it from its parent. The command event is
    // sent only if both are still there, and it is handled before sendEvent returns.
    if (!self || !parent())
        return;
    CZBCustomEvent event(WM_COMMAND, 0, 0, static_cast<uint32_t>(m_nControlId));
    QCoreApplication::sendEvent(parent(), &event);
}

void CZBQTRadioBox::OnAnimationPicTransFinished()
{
    QObject* finished = sender();
    // A fade that has since been replaced deletes only itself, leaving the current one in
    // m_pAnimation untouched.
    if (finished && finished != m_pAnimation.data()) {
        finished->deleteLater();
        return;
    }
    if (m_pAnimation)
        m_pAnimation->deleteLater();
    m_pAnimation = nullptr;
}

void CZBQTRadioBox::StartPicTransAnimation()
{
    if (!m_bAnimation)
        return;
    // A disabled control lets its running fade finish; an enabled one restarts it from the
    // beginning.
    if (m_pAnimation && m_pAnimation->state() == QAbstractAnimation::Running && !isEnabled())
        return;
    if (m_pAnimation) {
        m_pAnimation->stop();
        m_pAnimation->deleteLater();
    }
    // Dips the opacity from 1 to 0.5 at half time, 150 ms, and back to 1.
    QPropertyAnimation* fade = new QPropertyAnimation(this, "picTransparence");
    fade->setDuration(300);
    fade->setKeyValueAt(0.0, 1.0f);
    fade->setKeyValueAt(0.5, 0.5f);
    fade->setKeyValueAt(1.0, 1.0f);
    fade->setEasingCurve(QEasingCurve::OutInBack);
    connect(fade, &QAbstractAnimation::finished, this, &CZBQTRadioBox::OnAnimationPicTransFinished);
    m_pAnimation = fade;
    // Qt must not delete the fade when it ends, as the finished slot does that.
    fade->start(QAbstractAnimation::KeepWhenStopped);
}

void CZBQTRadioBox::mousePressEvent(QMouseEvent* e)
{
    m_nState = StatePressed;
    update();
    QRadioButton::mousePressEvent(e);
}

void CZBQTRadioBox::mouseReleaseEvent(QMouseEvent* e)
{
    QPointer<CZBQTRadioBox> self(this);
    m_nState = StateNormal;
    const QPoint point = e->position().toPoint();
    if (rect().contains(point)) {
        // Toggled before the report, so a handler that calls GetCheck sees the new state. A
        // release outside the control changes nothing.
        m_bChecked = !m_bChecked;
        OnClicked(m_bChecked, point);
        if (!self)
            return;
    }
    QRadioButton::mouseReleaseEvent(e);
    if (!self)
        return;
    update();
    StartPicTransAnimation();
}

void CZBQTRadioBox::enterEvent(QEnterEvent* e)
{
    m_nState = StateHover;
    StartPicTransAnimation();
    QRadioButton::enterEvent(e);
    update();
}

void CZBQTRadioBox::leaveEvent(QEvent* e)
{
    m_nState = StateNormal;
    QRadioButton::leaveEvent(e);
    update();
}

void CZBQTRadioBox::paintEvent(QPaintEvent* e)
{
    if (!isEnabled())
        m_nState = StateDisabled;
    // Checked pictures are fields 0..2 and 6, unchecked 3..5 and 7.
    static const int kChecked[4] = {0, 1, 2, 6}, kUnchecked[4] = {3, 4, 5, 7};
    if (m_nState < 0 || m_nState > 3) {
        QRadioButton::paintEvent(e);
        return;
    }
    // For example, checked and hovered takes picture 1, while unchecked and disabled takes picture
    // 7.
    const QImage& picture = m_pictures[m_bChecked ? kChecked[m_nState] : kUnchecked[m_nState]];
    if (picture.isNull()) {
        QRadioButton::paintEvent(e);
        return;
    }
    QPainter painter(this);
    painter.setOpacity(m_fPicTransparence);
    const int pw = picture.width(), ph = picture.height();
    // Rounds down for tall pictures as well: height 20 with a 25-pixel picture gives -3, where
    // integer division would give -2.
    const int dy = static_cast<int>(std::floor((height() - ph) / 2.0));
    QRect pictureRect(0, dy, pw, ph);
    if (m_bkColor.isValid()) {
        if (m_bFillWhole)
            painter.fillRect(rect(), m_bkColor);
        else
            painter.fillRect(QRect(pw, 2, width() - pw, height() - 4), m_bkColor);
    }
    painter.drawImage(pictureRect, picture);
    // A zero step would never end the loop, hence the width test. A 30-pixel picture in a width of
    // 100 is repeated at x = 30 and 60.
    if (m_nTile == 1 && pw > 0) {
        for (pictureRect.translate(pw, 0); pictureRect.x() + pictureRect.width() < width();
             pictureRect.translate(pw, 0))
            painter.drawImage(pictureRect, picture);
    }
    painter.setPen(m_textColor);
    painter.setFont(m_font);
    // The text area starts five pixels past the picture plus the offset: a 16-pixel picture and
    // offset 0 put it at x = 21.
    painter.drawText(rect().adjusted(pw + m_nTextOffset + 5, 0, 0, 0), m_nAlignment, text());
}
