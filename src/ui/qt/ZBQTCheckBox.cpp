/*
 * Draws a two-state button from eight skin pictures and reports clicks to a sink and to the
 * parent. Mouse, enter and leave handlers store a state through ChangeState, and paintEvent
 * combines it with the enabled and checked flags into an index into the picture array. SetSkin
 * fills that array in the order of the index enum, and resizeEvent reshapes the stored pictures to
 * the widget's size. A release flips the flag before Qt sees the event, so code reached through
 * the clicked signal reads the new value.
 */
#include "ui/qt/ZBQTCheckBox.h"

#include <algorithm>

#include <QCoreApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include "ui/ZBCustomEvent.h"
#include "ui/ZBSkinValue.h"

namespace {
enum { StateHover = 0, StatePressed = 1, StateNormal = 2, StateReleased = 4 };
// Doubles as the index into m_pictures, so the order must match the names array in SetSkin:
// UncheckedHover is 4, and names[4] is strUncheckedHover.
enum {
    CheckedNormal,
    CheckedHover,
    CheckedPressed,
    UncheckedNormal,
    UncheckedHover,
    UncheckedPressed,
    CheckedDisabled,
    UncheckedDisabled
};
} // namespace

CZBQTCheckBox::CZBQTCheckBox(IZBCheckBoxEvent* pEvent)
    : QPushButton(nullptr), CZBCheckBox(pEvent), m_nState(StateNormal), m_bChecked(false),
      m_nControlId(0)
{
    // A direct connection runs the slot inside the emission of clicked, so the parent has handled
    // the command before Qt's release handler returns.
    connect(this, &QPushButton::clicked, this, &CZBQTCheckBox::OnCheckStateChanged,
            Qt::DirectConnection);
}

CZBQTCheckBox::~CZBQTCheckBox() = default;

int CZBQTCheckBox::Create(const char* szText, unsigned long, const RECT& rect, void* pParent,
                          unsigned int nID)
{
    setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    setText(Utf8ToQString(szText));
    // The void pointer must have been made from a QWidget*, because this cast cannot adjust a
    // pointer to another base. Changing the parent also hides the widget, so it has to be shown
    // with ShowWindow afterwards.
    setParent(static_cast<QWidget*>(pParent));
    m_nControlId = nID;
    return 1;
}

void CZBQTCheckBox::ShowWindow(int nShow)
{
    setVisible(nShow != 0);
}

void CZBQTCheckBox::MoveWindow(RECT* lpRect)
{
    if (!lpRect)
        return;
    // Right and bottom count as inside here: 10 to 109 gives a width of 100. Create takes them as
    // outside, so there the same width needs 10 to 110.
    setGeometry(lpRect->left, lpRect->top, lpRect->right - lpRect->left + 1,
                lpRect->bottom - lpRect->top + 1);
}

void CZBQTCheckBox::MoveWindow(int x, int y, int nWidth, int nHeight)
{
    setGeometry(x, y, nWidth, nHeight);
}

void CZBQTCheckBox::SetCheck(int nCheck)
{
    // Setting the flag from code only repaints; neither the sink nor the parent is told. A value
    // such as 2 passes this test even when the box is checked, and is stored as true.
    if (nCheck == (m_bChecked ? 1 : 0))
        return;
    m_bChecked = nCheck != 0;
    update();
}

int CZBQTCheckBox::GetCheck(int* pCheck) const
{
    if (pCheck)
        *pCheck = m_bChecked ? 1 : 0;
    return 0;
}

int CZBQTCheckBox::GetWindowTextW(wchar_t* szBuffer, int nMaxCount) const
{
    if (!szBuffer || nMaxCount <= 0)
        return 0;
    const std::wstring wide = QStringToWide(text());
    // One place is kept for the zero, which copy() does not write: eight characters with nMaxCount
    // 5 give n = 4, the zero at index 4 and a return of 4.
    const size_t n = std::min(wide.size(), static_cast<size_t>(nMaxCount - 1));
    wide.copy(szBuffer, n);
    szBuffer[n] = L'\0';
    return static_cast<int>(n);
}

void CZBQTCheckBox::SetWindowTextW(const wchar_t* szText)
{
    setText(WideToQString(szText));
}

int CZBQTCheckBox::SetSkin(ImageCheckBox* pStyle)
{
    if (!pStyle)
        return 0;
    const std::wstring* names[8] = {&pStyle->strCheckedNormal,   &pStyle->strCheckedHover,
                                    &pStyle->strCheckedPressed,  &pStyle->strUncheckedNormal,
                                    &pStyle->strUncheckedHover,  &pStyle->strUncheckedPressed,
                                    &pStyle->strCheckedDisabled, &pStyle->strUncheckedDisabled};
    for (int i = 0; i < 8; ++i) {
        // An empty name leaves its picture alone, so a record with a few names changes just those
        // pictures.
        if (names[i]->empty())
            continue;
        QImage image;
        // A picture that does not load keeps what was there.
        if (image.load(SkinImagePath(names[i]->c_str())))
            m_pictures[i] = image;
    }
    return 1;
}

void CZBQTCheckBox::EnableWindow(int bEnable)
{
    setEnabled(bEnable != 0);
}

void CZBQTCheckBox::OnCheckStateChanged()
{
    // The parent's handler may destroy the check box.
    QPointer<CZBQTCheckBox> self(this);
    // sendEvent returns only after the parent has handled the event, which is why the event can
    // live on the stack. m_pEvent is a member, so self has to be tested before it is read.
    if (parent()) {
        CZBCustomEvent event(WM_COMMAND, 0, 0, m_nControlId);
        QCoreApplication::sendEvent(parent(), &event);
    }
    if (self && m_pEvent)
        m_pEvent->ChangeCheckState(static_cast<int>(m_nControlId));
}

void CZBQTCheckBox::ChangeState(int nState)
{
    if (m_nState == nState)
        return;
    m_nState = nState;
    update();
}

void CZBQTCheckBox::mousePressEvent(QMouseEvent* e)
{
    if (m_pEvent)
        m_pEvent->BTN_OnLButtonDown();
    ChangeState(StatePressed);
    QPushButton::mousePressEvent(e);
}

void CZBQTCheckBox::mouseReleaseEvent(QMouseEvent* e)
{
    QPointer<CZBQTCheckBox> self(this);
    ChangeState(StateHover);
    // The sink may destroy the check box in either call below, so self is tested after each one
    // before a member or the base class is touched.
    if (m_pEvent)
        m_pEvent->BTN_OnLButtonUp();
    if (!self)
        return;
    // Flips on every release, also one outside the widget after a press inside.
    m_bChecked = !m_bChecked;
    update();
    if (m_pEvent)
        m_pEvent->ChangeCheckState(static_cast<int>(m_nControlId));
    if (!self)
        return;
    // Comes last because the base class emits clicked from here when the release hits the button.
    // For an unchecked box the flag is already true by then, so a parent that calls GetCheck while
    // handling the command gets 1.
    QPushButton::mouseReleaseEvent(e);
}

void CZBQTCheckBox::mouseMoveEvent(QMouseEvent* e)
{
    if ((e->buttons() & Qt::LeftButton) && m_pEvent)
        m_pEvent->BTN_OnMouseMove();
    QPushButton::mouseMoveEvent(e);
}

void CZBQTCheckBox::enterEvent(QEnterEvent* e)
{
    ChangeState(StateHover);
    QPushButton::enterEvent(e);
}

void CZBQTCheckBox::leaveEvent(QEvent* e)
{
    ChangeState(StateNormal);
    QPushButton::leaveEvent(e);
}

void CZBQTCheckBox::paintEvent(QPaintEvent* e)
{
    int index;
    // Disabled is tested first, so it wins over whatever state the mouse left behind.
    if (!isEnabled())
        index = m_bChecked ? CheckedDisabled : UncheckedDisabled;
    else if (m_nState == StateHover || m_nState == StateReleased)
        index = m_bChecked ? CheckedHover : UncheckedHover;
    else if (m_nState == StatePressed)
        index = m_bChecked ? CheckedPressed : UncheckedPressed;
    else
        index = m_bChecked ? CheckedNormal : UncheckedNormal;
    const QImage& picture = m_pictures[index];
    // A missing picture falls back to Qt's own button, text included, for that one combination of
    // flags and state.
    if (picture.isNull()) {
        QPushButton::paintEvent(e);
        return;
    }
    QPainter painter(this);
    painter.drawImage(rect(), picture);
    const QString label = text();
    if (label.isEmpty())
        return;
    const QFontMetrics fm(font());
    // The text box is one pixel larger than measured and centred: an advance of 39 in a width of
    // 100 gives w = 40 and x = 30.
    const int w = fm.horizontalAdvance(label) + 1;
    const int h = fm.height() + 1;
    if (!isEnabled())
        painter.setPen(QColor(0x6B, 0x6B, 0x6B));
    painter.drawText(QRect((width() - w) / 2, (height() - h) / 2, w, h), label);
}

void CZBQTCheckBox::resizeEvent(QResizeEvent*)
{
    // One picture stands for the size of all eight. With a 20 x 20 reference, a 100 x 30 widget
    // stretches them and a 15 x 20 one crops them from the top left. The results replace the
    // stored pictures, so the next resize starts from them.
    const QImage& reference = m_pictures[CheckedHover];
    const int W = width(), H = height();
    if (W > reference.width() || H > reference.height()) {
        for (QImage& picture : m_pictures)
            picture = DrawCenterStretched(picture, W, H);
    } else if (W < reference.width() || H < reference.height()) {
        for (QImage& picture : m_pictures)
            if (!picture.isNull())
                picture = picture.copy(0, 0, W, H);
    }
}

QImage CZBQTCheckBox::DrawCenterStretched(const QImage& picture, int W, int H)
{
    if (picture.isNull() || W <= 0 || H <= 0)
        return picture;
    const int w = picture.width(), h = picture.height();
    // The second half takes the odd pixel, so no column or row is lost: a width of 11 splits into
    // 5 and 6. For a 10 x 10 picture going to 30 x 20, cx and cy are 5, xr is 25 and yb is 15.
    const int cx = w / 2, cy = h / 2, rw = w - cx, bh = h - cy, xr = W - rw, yb = H - bh;
    QImage result(W, H, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is cleared before anything is blended onto it.
    result.fill(Qt::transparent);
    QPainter p(&result);
    p.drawImage(QPoint(0, 0), picture, QRect(0, 0, cx, cy));
    p.drawImage(QPoint(xr, 0), picture, QRect(cx, 0, rw, cy));
    p.drawImage(QPoint(0, yb), picture, QRect(0, cy, cx, bh));
    p.drawImage(QPoint(xr, yb), picture, QRect(cx, cy, rw, bh));
    // The gap between the corners repeats the picture's column cx, in the example at x = 5 to 24;
    // the next loop does the same with row cy for y = 5 to 14.
    for (int x = cx; x < xr; ++x) {
        p.drawImage(QPoint(x, 0), picture, QRect(cx, 0, 1, cy));
        p.drawImage(QPoint(x, yb), picture, QRect(cx, cy, 1, bh));
    }
    for (int y = cy; y < yb; ++y) {
        p.drawImage(QPoint(0, y), picture, QRect(0, cy, cx, 1));
        p.drawImage(QPoint(xr, y), picture, QRect(cx, cy, rw, 1));
    }
    // What remains is the inner rectangle, 20 x 10 at (5, 5) in the example, filled with the
    // single colour found at (cx, cy).
    if (xr - cx > 0 && yb - cy > 0)
        p.fillRect(QRect(cx, cy, xr - cx, yb - cy), QColor(picture.pixelColor(cx, cy)));
    // The painter lets go of the image before it is returned; its destructor would run only after
    // the return value is made.
    p.end();
    return result;
}
