/*
 * Draws a push button from state pictures and turns Qt's mouse events into sink calls. The mouse
 * handlers move m_nState between normal, hover, pressed and released, and paintEvent picks the
 * picture from it, with the disabled look taking precedence. A click goes first to the sink and
 * then, as a WM_COMMAND event, to the Qt parent. When animation is enabled, pressing or entering
 * starts a short opacity fade, whose object is tracked in m_pAnimation and discarded when it
 * finishes or is replaced.
 */
#include "ui/qt/ZBQTButton.h"

#include <algorithm>

#include <QCoreApplication>
#include <QEasingCurve>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>

#include "ui/ZBCustomEvent.h"
#include "ui/ZBSkinValue.h"
#include "ui/ZBLog.h"

namespace {
// SetButtonState accepts any int; a value not listed here, such as 3, is painted with the normal
// picture.
enum { StateHover = 0, StatePressed = 1, StateNormal = 2, StateReleased = 4 };
const int kCentred = Qt::AlignCenter | Qt::TextSingleLine; // 0x184

void LoadPicture(QImage& target, const std::wstring& name)
{
    // An empty name keeps the picture already loaded, so applying a partly filled style changes
    // only the pictures it names.
    if (name.empty())
        return;
    // Loading goes through a temporary because a failed QImage::load leaves the image it was
    // called on null.
    QImage image;
    // Kept as it was when the file does not load.
    if (image.load(SkinImagePath(name.c_str())))
        target = image;
}
} // namespace

CZBQTButton::CZBQTButton(IZBButtonEvent* pEvent)
    : QPushButton(nullptr), CZBButton(pEvent), m_nControlId(0), m_nAlignment(kCentred), m_nElide(3),
      m_nState(StateNormal), m_textColor(0, 0, 0), m_nPictureMode(0), m_bAnimation(0),
      m_fPicTransparence(1.0f), m_nTextOffsetX(0), m_nTextOffsetY(0), m_bTooltip(0)
{
    // Moves without a held button reach the button too, so that a released
    // button turns back to hover when the pointer moves on it.
    setMouseTracking(true);
    // The direct connection runs OnClicked inside the emission of clicked, before the base class's
    // release handler returns.
    connect(this, &QPushButton::clicked, this, &CZBQTButton::OnClicked, Qt::DirectConnection);
}

CZBQTButton::~CZBQTButton()
{
    delete m_pAnimation.data();
}

int CZBQTButton::Create(const wchar_t* szText, unsigned long dwStyle, const RECT& rect,
                        void* pParent, unsigned int nID)
{
    setParent(static_cast<QWidget*>(pParent));
    // The right and bottom edges count as exclusive here: left 10 and right 110 give a width of
    // 100. MoveWindow with the same rectangle gives 101.
    setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    setText(WideToQString(szText));
    // Must follow setParent, which hides a widget even if it was visible before.
    setVisible((dwStyle & WS_VISIBLE) != 0);
    m_nControlId = nID;
    return 1;
}

int CZBQTButton::SetSkin(ImageButtonStyle* pStyle)
{
    if (!pStyle)
        return 0;
    LoadPicture(m_normal, pStyle->strNormalImage);
    LoadPicture(m_hover, pStyle->strHoverImage);
    LoadPicture(m_pressed, pStyle->strPressedImage);
    LoadPicture(m_disabled, pStyle->strDisabledImage);
    // The style's hover picture also serves the released state, so the button looks hovered right
    // after a release.
    LoadPicture(m_released, pStyle->strHoverImage);
    update();
    return 1;
}

void CZBQTButton::ShowWindow(int nShow)
{
    setVisible(nShow != 0);
}

void CZBQTButton::MoveWindow(RECT* lpRect)
{
    if (!lpRect)
        return;
    // Edges are inclusive, matching GetBTNWindowRect: a 100 pixel wide button at 10 is reported as
    // 10 to 109, and 109 - 10 + 1 gives 100 again. That function reports screen coordinates,
    // though, while setGeometry expects the parent's.
    setGeometry(lpRect->left, lpRect->top, lpRect->right - lpRect->left + 1,
                lpRect->bottom - lpRect->top + 1);
}

void CZBQTButton::MoveWindow(int x, int y, int nWidth, int nHeight)
{
    setGeometry(x, y, nWidth, nHeight);
}

void CZBQTButton::EnableWindow(int bEnable)
{
    setEnabled(bEnable != 0);
}

void CZBQTButton::SetTextColor(unsigned long clr)
{
    m_textColor = ColorRefToQColor(static_cast<COLORREF>(clr));
}

void CZBQTButton::SetTextOffset(int x, int y)
{
    m_nTextOffsetX = x;
    m_nTextOffsetY = y;
}

void CZBQTButton::SetTextAlign(unsigned int nFlags)
{
    int horizontal = Qt::AlignLeft;
    // Centre wins when both bits are set: DT_CENTER | DT_RIGHT is 3 and centres the text. With
    // neither bit the text goes left, and vertical centring applies in every case.
    if (nFlags & DT_CENTER)
        horizontal = Qt::AlignHCenter;
    else if (nFlags & DT_RIGHT)
        horizontal = Qt::AlignRight;
    m_nAlignment = Qt::AlignVCenter | Qt::TextSingleLine | horizontal;
    if (nFlags & DT_END_ELLIPSIS)
        m_nElide = 1; // stays on
}

void CZBQTButton::SetTooltipEnable(int bEnable)
{
    m_bTooltip = bEnable;
}

void CZBQTButton::SetToolTipText(const wchar_t* szText)
{
    setToolTip(WideToQString(szText));
}

int CZBQTButton::GetWindowTextW(wchar_t* szBuffer, int nMaxCount) const
{
    const std::wstring wide = QStringToWide(text());
    if (szBuffer && nMaxCount > 0) {
        // One place is kept for the terminator. With the text "Close" and nMaxCount 4, three
        // characters and the terminator are written and 5 is returned.
        const size_t n = std::min(wide.size(), static_cast<size_t>(nMaxCount - 1));
        wide.copy(szBuffer, n);
        szBuffer[n] = L'\0';
    }
    // The whole text's length, as the edit and list box report it, so that a
    // caller sees when its buffer was too small.
    return static_cast<int>(wide.size());
}

void CZBQTButton::SetWindowTextW(const wchar_t* szText)
{
    setText(WideToQString(szText));
}

void CZBQTButton::GetBTNWindowRect(RECT* lpRect)
{
    if (!lpRect)
        return;
    const QPoint tl = mapToGlobal(QPoint(0, 0));
    const QPoint br = mapToGlobal(QPoint(width() - 1, height() - 1));
    *lpRect = RECT{tl.x(), tl.y(), br.x(), br.y()};
}

void CZBQTButton::EnableAnimation(int bEnable)
{
    m_bAnimation = bEnable;
}

bool CZBQTButton::IsEnabled()
{
    return isEnabled();
}

void CZBQTButton::SetButtonState(int nState)
{
    m_nState = nState;
    update();
}

void CZBQTButton::SetPictureMode(int nMode)
{
    m_nPictureMode = nMode;
    update();
}

void CZBQTButton::SetPicTransparence(float fValue)
{
    m_fPicTransparence = fValue;
    // Repaints at once instead of queuing a paint as update does, so each opacity value set is
    // shown.
    repaint();
}

void CZBQTButton::OnClicked()
{
    // The sink may destroy the button; then there is no parent to tell.
    QPointer<CZBQTButton> self(this);
    if (m_pEvent)
        m_pEvent->BTN_OnClicked(static_cast<int>(m_nControlId));
    if (!self || !parent())
        return;
    // The event is delivered before this returns, so it can live on the stack. It carries the
    // control id given to Create, which is 0 if Create was never called.
    CZBCustomEvent event(WM_COMMAND, 0, 0, m_nControlId);
    QCoreApplication::sendEvent(parent(), &event);
}

void CZBQTButton::OnAnimationPicTransFinished()
{
    // sender is null when this is called directly instead of by a signal; the current fade is then
    // the one cleaned up.
    QObject* finished = sender();
    // An earlier fade that ends late never takes the current one with it.
    if (finished && finished != m_pAnimation.data()) {
        finished->deleteLater();
        return;
    }
    // The fade is still emitting finished at this point, so deletion waits for the event loop. The
    // pointer is cleared right away so that a new fade does not touch the old one.
    if (m_pAnimation)
        m_pAnimation->deleteLater();
    m_pAnimation = nullptr;
    SetPicTransparence(1.0f);
}

void CZBQTButton::ChangeState(int nState)
{
    if (m_nState == nState)
        return;
    m_nState = nState;
    update();
}

void CZBQTButton::StartPicTransAnimation()
{
    if (!m_bAnimation)
        return;
    // A disabled button lets its running fade finish instead of restarting it.
    if (m_pAnimation && m_pAnimation->state() == QAbstractAnimation::Running && !isEnabled())
        return;
    // A fade still running is replaced; the new one starts and ends fully opaque.
    if (m_pAnimation) {
        m_pAnimation->stop();
        m_pAnimation->deleteLater();
    }
    // The name is looked up at run time, so a property renamed in the class would break the fade
    // without a compile error.
    QPropertyAnimation* fade = new QPropertyAnimation(this, "picTransparence");
    fade->setDuration(300);
    // Opacity begins at 1.0, is 0.5 halfway at about 150 ms and returns to 1.0 at 300 ms. The
    // values are floats to match the setter's parameter.
    fade->setKeyValueAt(0.0, 1.0f);
    fade->setKeyValueAt(0.5, 0.5f);
    fade->setKeyValueAt(1.0, 1.0f);
    fade->setEasingCurve(QEasingCurve::OutInBack);
    connect(fade, &QAbstractAnimation::finished, this, &CZBQTButton::OnAnimationPicTransFinished);
    m_pAnimation = fade;
    // KeepWhenStopped leaves deletion to OnAnimationPicTransFinished or to the next fade, so the
    // object is not released in two places.
    fade->start(QAbstractAnimation::KeepWhenStopped);
}

void CZBQTButton::mousePressEvent(QMouseEvent* e)
{
    // The right button is kept from the sink but still shows the pressed picture and starts the
    // fade. The sink receives a fixed point of 0, 0, not the pointer's position.
    if (e->button() != Qt::RightButton && m_pEvent)
        m_pEvent->BTN_OnLButtonDown(static_cast<int>(m_nControlId), 0, POINT{0, 0});
    ChangeState(StatePressed);
    StartPicTransAnimation();
    QPushButton::mousePressEvent(e);
}

void CZBQTButton::mouseReleaseEvent(QMouseEvent* e)
{
    ChangeState(StateReleased);
    if (m_pEvent)
        m_pEvent->BTN_OnLButtonUp(static_cast<int>(m_nControlId), 0, POINT{0, 0});
    // The base class emits clicked from here, so the sink sees BTN_OnLButtonUp before
    // BTN_OnClicked. Keep this call last: the click may destroy the button, after which no member
    // may be used.
    QPushButton::mouseReleaseEvent(e);
}

void CZBQTButton::mouseMoveEvent(QMouseEvent* e)
{
    ZB_LOG_DEBUG("mousemove over");
    // Moves are reported to the sink only while the left button is held, and the state is then
    // forced back to pressed.
    if (e->buttons() & Qt::LeftButton) {
        if (m_pEvent)
            m_pEvent->BTN_OnMouseMove(static_cast<int>(m_nControlId), 0, POINT{0, 0});
        ChangeState(StatePressed);
    }
    if (m_nState != StatePressed && m_nState != StateHover) {
        ZB_LOG_DEBUG("mousemove enter");
        ChangeState(StateHover);
    }
    QPushButton::mouseMoveEvent(e);
}

void CZBQTButton::focusOutEvent(QFocusEvent*)
{
    // Losing focus resets the look even with the pointer still over the button; the next move
    // brings hover back.
    m_nState = StateNormal;
    update();
}

void CZBQTButton::enterEvent(QEnterEvent* e)
{
    if (m_pEvent)
        m_pEvent->BTN_OnMouseMove(static_cast<int>(m_nControlId), 0, POINT{0, 0});
    // A released button does not turn to hover on entering, only on the next move inside it.
    if (m_nState != StateReleased) {
        ChangeState(StateHover);
        StartPicTransAnimation();
    }
    QPushButton::enterEvent(e);
}

void CZBQTButton::leaveEvent(QEvent* e)
{
    if (m_pEvent)
        m_pEvent->BTN_OnMouseLeave(static_cast<int>(m_nControlId), 0, 0);
    ChangeState(StateNormal);
    QPushButton::leaveEvent(e);
}

void CZBQTButton::paintEvent(QPaintEvent*)
{
    const QImage* picture = &m_normal;
    // Tested first, so a disabled button ignores its mouse state.
    if (!isEnabled())
        picture = &m_disabled;
    else if (m_nState == StateHover)
        picture = &m_hover;
    else if (m_nState == StatePressed)
        picture = &m_pressed;
    else if (m_nState == StateReleased)
        picture = &m_released;

    QPainter painter(this);
    // Applies to the label as well as the picture, so the text fades along with it.
    painter.setOpacity(m_fPicTransparence);
    if (!picture->isNull()) {
        // Mode 3 draws the picture unscaled from the top left corner; other modes stretch it over
        // the whole button.
        if (m_nPictureMode == 3)
            painter.drawImage(QPoint(0, 0), *picture);
        else
            painter.drawImage(rect(), *picture);
    }
    const QString label = text();
    if (label.isEmpty())
        return;
    const QFontMetrics fm(font());
    const int h = fm.height() + 1;
    // Centres a band one pixel taller than the font: a button height of 30 and a font height of 15
    // give h 16 and margin 7. On a button lower than the band the margin turns negative and the
    // text rectangle grows past the edges.
    const int margin = (height() - h) / 2;
    const QRect textRect = rect().adjusted(2, margin, -2, -margin);
    // Only 1 shortens the text; the initial 3 draws the label in full.
    const QString shown =
        m_nElide == 1 ? fm.elidedText(label, Qt::ElideRight, textRect.width()) : label;
    painter.setPen(isEnabled() ? m_textColor : QColor(0x6B, 0x6B, 0x6B));
    painter.drawText(textRect, m_nAlignment, shown);
}

// Nothing to recompute, because paintEvent reads the current size each time.
void CZBQTButton::resizeEvent(QResizeEvent*) {}
