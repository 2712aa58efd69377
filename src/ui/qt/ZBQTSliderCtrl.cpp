/*
 * Draws a slider from skin pieces and turns mouse positions into values. SetSkin cuts the pieces,
 * and the slider's own style object reads them back through Piece whenever Qt asks for sizes or a
 * repaint. Mouse presses and drags go through ValueFromX, which maps x to a value over the same
 * handle-centre track that the horizontal drawing uses, so the two must change together. A press
 * sets m_bPressed, moves and the release depend on it, and the response mode decides whether
 * Report runs on changes or at the release.
 */
#include "ui/qt/ZBQTSliderCtrl.h"

#include <algorithm>
#include <cstdint>

#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyleOptionSlider>
#include <QToolTip>

#include "ui/ZBSkinValue.h"

void QSliderExStyle::polish(QWidget* widget)
{
    // With WA_Hover set, Qt repaints the widget when the mouse enters or leaves. Without it the
    // hover handle could appear or vanish late, at the next repaint made for another reason.
    if (widget)
        widget->setAttribute(Qt::WA_Hover, true);
}

void QSliderExStyle::unpolish(QWidget* widget)
{
    if (widget)
        widget->setAttribute(Qt::WA_Hover, false);
}

int QSliderExStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                              QStyleHintReturn* returnData) const
{
    // Makes QSlider jump to a left click instead of moving by a page step; mousePressEvent then
    // puts the ValueFromX result in its place.
    if (hint == SH_Slider_AbsoluteSetButtons)
        return Qt::LeftButton;
    return QCommonStyle::styleHint(hint, option, widget, returnData);
}

int QSliderExStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                const QWidget* widget) const
{
    const auto* slider = qobject_cast<const CZBQTSliderCtrl*>(widget);
    if (slider) {
        const bool vertical = slider->orientation() == Qt::Vertical;
        const QImage& groove = slider->Piece(1);
        const QImage& handle = slider->Piece(2);
        switch (metric) {
        case PM_ScrollBarSliderMin:
        case PM_SliderLength:
            if (!groove.isNull())
                return vertical ? groove.height() : groove.width();
            break;
        case PM_SliderThickness:
            if (!groove.isNull())
                return vertical ? groove.width() : groove.height();
            break;
        case PM_SliderControlThickness:
            if (!handle.isNull())
                return vertical ? handle.height() : handle.width();
            break;
        default:
            break;
        }
    }
    // Reached for a widget of another class, for a metric not handled above, and when the piece
    // needed is null, so a slider without a skin still gets usable sizes.
    return QCommonStyle::pixelMetric(metric, option, widget);
}

void QSliderExStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                        QPainter* painter, const QWidget* widget) const
{
    if (control != CC_Slider)
        return;
    const QRect groove = subControlRect(CC_Slider, option, SC_SliderGroove, widget);
    const QRect handle = subControlRect(CC_Slider, option, SC_SliderHandle, widget);
    painter->save();
    const auto* slider = qobject_cast<const CZBQTSliderCtrl*>(widget);
    const auto* opt = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (slider && opt) {
        const bool vertical = opt->orientation == Qt::Vertical;
        const int W = widget->width(), H = widget->height();
        const QImage& handleImage = slider->Piece(2);
        const int hw = handleImage.width(), hh = handleImage.height();
        int cx = 0, cy = 0;
        // cx is the handle's centre, and the span it moves over is the width less one handle. With
        // a width of 200, a handle of 20 and a range of 0 to 100, the value 50 gives 180 * 50 /
        // 100 + 10 = 100.
        if (!vertical) {
            cy = (H - hh) / 2;
            // In 64 bits: a range as wide as int's overflows int.
            if (opt->maximum > opt->minimum)
                cx = static_cast<int>(static_cast<double>(W - hw) *
                                      (static_cast<int64_t>(opt->sliderValue) - opt->minimum) /
                                      (static_cast<int64_t>(opt->maximum) - opt->minimum)) +
                     hw / 2;
            else
                cx = W - hw;
        }
        const QImage& done = slider->Piece(0);
        const QImage& rest = slider->Piece(1);
        if ((opt->subControls & SC_SliderGroove) && groove.isValid() && handle.isValid() &&
            !done.isNull() && !rest.isNull()) {
            // Both pieces are drawn unscaled, with the source x equal to the target x, and meet
            // under the handle's centre. With cx at 100 and a rest piece 200 wide, columns 0 to 99
            // come from done and 100 to 199 from rest. A rest piece that ends before cx adds
            // nothing.
            painter->drawImage(QPoint(0, 0), done, QRect(0, 0, cx, done.height()));
            if (cx < rest.width())
                painter->drawImage(QPoint(cx, 0), rest,
                                   QRect(cx, 0, rest.width() - cx, rest.height()));
        }
        // One missing handle piece hides the handle in every state, so it can't blink in and out
        // as the state changes.
        bool allHandles = true;
        for (int i = 2; i < 6; ++i)
            allHandles = allHandles && !slider->Piece(i).isNull();
        if ((opt->subControls & SC_SliderHandle) && allHandles) {
            // The order of the tests matters: pressed is tried before hover, because a pressed
            // handle under the mouse would pass the hover test too. An enabled slider that is
            // sunken but not under the mouse keeps the normal piece 2.
            const State state = opt->state;
            int index = 2;
            if ((state & State_MouseOver) && (state & State_Sunken))
                index = 4;
            else if ((state & State_MouseOver) && (state & State_Enabled))
                index = 3;
            else if (!(state & State_Enabled))
                index = 5;
            const QImage& image = slider->Piece(index);
            if (!vertical)
                painter->drawImage(QPoint(cx - image.width() / 2, cy), image);
            else
                painter->drawImage(QPoint((groove.width() - hw) / 2, handle.top()), image);
        }
    }
    painter->restore();
}

CZBQTSliderCtrl::CZBQTSliderCtrl(IZBSliderCtrlEvent* pEvent)
    : QSlider(Qt::Horizontal, nullptr), CZBSliderCtrl(pEvent), m_pStyle(new QSliderExStyle),
      m_nControlId(-1), m_bTooltip(true), m_nTooltipKind(0), m_nMode(SLIDER_RESPONSE_ON_CHANGE),
      m_bPressed(false)
{
    // setStyle does not take ownership, so the destructor has to delete the style. Setting it also
    // runs polish, which turns hover on.
    setStyle(m_pStyle);
}

CZBQTSliderCtrl::~CZBQTSliderCtrl()
{
    // The widget lets go of the style before the style goes.
    setStyle(nullptr);
    delete m_pStyle;
}

int CZBQTSliderCtrl::Create(unsigned long dwStyle, const RECT& rect, void* pParent,
                            unsigned int nID, SLIDER_RESPONSE_MODE eMode)
{
    setParent(static_cast<QWidget*>(pParent));
    m_nControlId = static_cast<int>(nID);
    m_nMode = eMode;
    setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    // Visibility comes after setParent, because setParent hides the widget.
    setVisible((dwStyle & WS_VISIBLE) != 0);
    return 1;
}

int CZBQTSliderCtrl::SetSkin(ImageSliderStyle* pStyle)
{
    // A null style is refused and leaves the present pieces as they are.
    if (!pStyle)
        return 0;
    QImage source;
    source.load(SkinImagePath(pStyle->strSliderImage.c_str()));
    // The order here is the index that Piece takes, and the drawing code relies on it: 0 and 1 for
    // the groove, 2 to 5 for the handle.
    const std::wstring* pieces[6] = {&pStyle->strSliderDoneRect,    &pStyle->strSliderRestRect,
                                     &pStyle->strHandleNormalRect,  &pStyle->strHandleHoverRect,
                                     &pStyle->strHandlePressedRect, &pStyle->strHandleDisabledRect};
    for (int i = 0; i < 6; ++i) {
        // Clipped to the source, since copy would otherwise add blank pixels outside it. A piece
        // 40 wide that starts at x 180 of an image 200 wide is stored 20 wide. If the image did
        // not load, all six pieces become null.
        const QRect piece = RectToQRect(TextToRect(pieces[i]->c_str())).intersected(source.rect());
        m_images[i] = source.isNull() || piece.isEmpty() ? QImage() : source.copy(piece);
    }
    update();
    return 1;
}

void CZBQTSliderCtrl::ShowWindow(int nShow)
{
    setVisible(nShow != 0);
}

void CZBQTSliderCtrl::MoveWindow(RECT* lpRect)
{
    if (!lpRect)
        return;
    setGeometry(lpRect->left, lpRect->top, lpRect->right - lpRect->left + 1,
                lpRect->bottom - lpRect->top + 1);
}

void CZBQTSliderCtrl::MoveWindow(int x, int y, int nWidth, int nHeight)
{
    setGeometry(x, y, nWidth, nHeight);
}

int CZBQTSliderCtrl::GetPos() const
{
    return sliderPosition();
}

void CZBQTSliderCtrl::GetRange(int& nMin, int& nMax) const
{
    nMin = minimum();
    nMax = maximum();
}

void CZBQTSliderCtrl::SetPos(int nPos)
{
    // setValue holds the position within the range. Report is not called, so a position set by the
    // program sends no ZB_OnSliderPos from here.
    setValue(nPos);
}

void CZBQTSliderCtrl::SetRange(int nMin, int nMax, int)
{
    setRange(nMin, nMax);
}

void CZBQTSliderCtrl::SetTooltipEnable(int bOn, int nKind)
{
    m_bTooltip = bOn != 0;
    m_nTooltipKind = nKind;
}

void CZBQTSliderCtrl::EnableWindow(int bEnable)
{
    setEnabled(bEnable != 0);
}

int CZBQTSliderCtrl::ValueFromX(int x) const
{
    const int W = width();
    const int hw = m_images[2].width();
    // Limits x to where the handle's centre can be, so a press on the outer half of the handle at
    // either end gives an end value.
    x = std::max(x, hw / 2);
    x = std::min(x, W - hw / 2);
    int lo = 0, hi = 0;
    GetRange(lo, hi);
    if (lo >= hi)
        return hi;
    // A track no wider than the handle has no positions: the minimum.
    if (W - hw <= 0)
        return lo;
    // In 64 bits, rounded half up from the minimum: a range as wide as int's
    // overflows int.
    const int64_t span = static_cast<int64_t>(hi) - lo;
    const int64_t track = W - hw;
    // Adding half the divisor does the rounding. With a width of 200, a handle of 20, a range of 0
    // to 100 and x at 56, this is (2 * 100 * 46 + 180) / 360 = 26.
    const int64_t offset = (2 * span * (x - hw / 2) + track) / (2 * track);
    // The cap is needed for handles of odd width: with 21 in a width of 200, x can reach 190,
    // which is 180 steps on a track of 179 and gives 101 of 100.
    return static_cast<int>(std::min<int64_t>(lo + offset, hi));
}

QString CZBQTSliderCtrl::TooltipText() const
{
    if (m_nTooltipKind != 0)
        return QString("%1").arg(value());
    // Measured from the minimum, in 64 bits; an empty range reads as 0%.
    const int64_t span = static_cast<int64_t>(maximum()) - minimum();
    // Rounded down, so 100% shows only at the maximum: 299 of 0 to 300 gives 996, shown as 99%.
    const int64_t permille =
        span > 0 ? ((static_cast<int64_t>(value()) - minimum()) * 1000) / span : 0;
    return QString("%1%").arg(permille / 10);
}

void CZBQTSliderCtrl::Report()
{
    if (m_pEvent)
        m_pEvent->ZB_OnSliderPos(m_nControlId, value());
}

void CZBQTSliderCtrl::mousePressEvent(QMouseEvent* e)
{
    // Taken before Qt handles the press, because that already moves the value and a later
    // comparison could miss the change.
    const int before = value();
    // Qt's own handling first, so its move to the click does not replace the mapped value.
    QSlider::mousePressEvent(e);
    if (e->button() != Qt::LeftButton)
        return;
    const int target = ValueFromX(static_cast<int>(e->position().x()));
    setValue(target);
    m_bPressed = true;
    if (target != before && m_nMode == SLIDER_RESPONSE_ON_CHANGE)
        Report();
}

void CZBQTSliderCtrl::mouseMoveEvent(QMouseEvent* e)
{
    e->accept();
    // A drag counts only if its press began on this slider and the left button is still held.
    if (!(e->buttons() & Qt::LeftButton) || !m_bPressed)
        return;
    const int target = ValueFromX(static_cast<int>(e->position().x()));
    // Several pixels can map to one value, so this keeps a slow drag from reporting the same value
    // again and again.
    if (target != value()) {
        setValue(target);
        if (m_nMode == SLIDER_RESPONSE_ON_CHANGE)
            Report();
    }
    if (m_bTooltip)
        QToolTip::showText(e->globalPosition().toPoint(), TooltipText(), this);
}

void CZBQTSliderCtrl::mouseReleaseEvent(QMouseEvent* e)
{
    // Tested before the flag is cleared. A press and release that leave the value as it was are
    // reported too.
    if (m_nMode == SLIDER_RESPONSE_ON_RELEASE && m_bPressed)
        Report();
    m_bPressed = false;
    // Lets the slider leave its pressed look; its value stays.
    setSliderDown(false);
    e->accept();
}

void CZBQTSliderCtrl::wheelEvent(QWheelEvent* e)
{
    // The wheel has no release that could report the new value, so in the other mode the slider
    // stays put and the event is left for the parent.
    if (m_nMode != SLIDER_RESPONSE_ON_CHANGE) {
        e->ignore();
        return;
    }
    QSlider::wheelEvent(e);
    Report();
}

void CZBQTSliderCtrl::enterEvent(QEnterEvent* e)
{
    QPixmap hand;
    // If the picture can't be loaded, the present cursor stays. The hot spot is 13 pixels across
    // and 7 down in the picture.
    if (hand.load(SkinImagePath(L"hand_pointing.png")))
        setCursor(QCursor(hand, 13, 7));
    QSlider::enterEvent(e);
}
