/*
 * Puts a Qt spin box behind the widget interface, handing range, step and value straight to
 * QSpinBox and passing value changes on to the sink. A change made in code is reported just like
 * one made by the user. Call SetRange before SetCurrentNum, because Qt clamps the value to the
 * current range, and SetOriginStyle before SetSkin, because the flag is read there.
 */
#include "ui/video/CZBQTNumSpiner.h"

#include "ui/ZBSkinValue.h"

CZBQTNumSpiner::CZBQTNumSpiner(IZBNumSpinerEvent* pEvent) : QSpinBox(nullptr), CZBNumSpiner(pEvent)
{
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setFrame(false);
    // Qt emits this when the value differs from the old one, so setting the same number again is
    // not reported.
    connect(this, &QSpinBox::valueChanged, this, &CZBQTNumSpiner::OnValueChanged);
}

int CZBQTNumSpiner::Create(const wchar_t*, const RECT& rect, void* pParent, unsigned int nId)
{
    setParent(static_cast<QWidget*>(pParent));
    setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    m_nControlId = nId;
    return 1;
}

void CZBQTNumSpiner::SetRange(int nMin, int nMax)
{
    // Qt raises a maximum below the minimum to the minimum. A current value outside the new range
    // is clamped, which also reports a change.
    setRange(nMin, nMax);
}

void CZBQTNumSpiner::GetRange(int& nMin, int& nMax)
{
    nMin = minimum();
    nMax = maximum();
}

void CZBQTNumSpiner::SetStep(int nStep)
{
    setSingleStep(nStep);
}

int CZBQTNumSpiner::GetStep()
{
    return singleStep();
}

void CZBQTNumSpiner::SetCurrentNum(int nValue)
{
    setValue(nValue);
}

int CZBQTNumSpiner::GetCurrentNum()
{
    return value();
}

void CZBQTNumSpiner::StepUp()
{
    stepUp();
}

void CZBQTNumSpiner::StepDown()
{
    stepDown();
}

int CZBQTNumSpiner::SetSkin(ImageNumSpinerStyle* pStyle)
{
    // This test comes before the null check, so with the flag at 1 the result is 0 whatever pStyle
    // is. Otherwise a null style returns 1 and leaves the look unchanged.
    if (m_bOriginStyle == 1)
        return 0;
    if (!pStyle)
        return 1;
    auto path = [pStyle](int i) { return SkinImagePath(pStyle->strImage[i].c_str()); };
    const QString up = path(8), down = path(1);
    QString sheet = "QSpinBox { padding: 0 8px; border-image: url(" + path(0) + ");}";
    sheet += "QSpinBox::up-button {width: 21px; border-image: url(" + up + ");}";
    sheet += "QSpinBox::up-button:hover {border-image: url(" + up + ");}";
    sheet += "QSpinBox::up-button:pressed {border-image: url(" + path(10) + ");}";
    sheet += "QSpinBox::up-button:disabled {border-image: url(" + path(11) + ");}";
    sheet += "QSpinBox::down-button {width: 21px; border-image: url(" + down + ");}";
    sheet += "QSpinBox::down-button:hover {border-image: url(" + down + ");}";
    sheet += "QSpinBox::down-button:pressed {border-image: url(" + path(3) + ");}";
    sheet += "QSpinBox::down-button:disabled {border-image: url(" + path(4) + ");}";
    setStyleSheet(sheet);
    return 1;
}

void CZBQTNumSpiner::ShowWindow(int nShow)
{
    setVisible(nShow != 0);
}

void CZBQTNumSpiner::MoveWindow(RECT* pRect)
{
    if (!pRect)
        return;
    setGeometry(pRect->left, pRect->top, pRect->right - pRect->left + 1,
                pRect->bottom - pRect->top + 1);
}

void CZBQTNumSpiner::MoveWindow(int x, int y, int w, int h)
{
    setGeometry(x, y, w, h);
}

void CZBQTNumSpiner::EnableWindow(int bEnable)
{
    setEnabled(bEnable != 0);
}

void CZBQTNumSpiner::SetCircleStep(int bCircle)
{
    // With a range of 0 to 59 and a step of 1, stepping up from 59 gives 0 when wrapping is on.
    setWrapping(bCircle != 0);
}

void CZBQTNumSpiner::SetOriginStyle(int bOrigin)
{
    m_bOriginStyle = bOrigin;
}

void CZBQTNumSpiner::OnValueChanged(int nValue)
{
    if (m_pEvent)
        m_pEvent->OnCurrentNumChanged(m_nControlId, nValue);
}
