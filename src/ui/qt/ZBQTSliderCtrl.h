// The library's image slider: a horizontal slider painted from six pieces of
// one skin image, which jumps to the point clicked, follows drags, shows its
// value in a tooltip and reports positions on every change or on release.
#pragma once
#include <string>

#include <QCommonStyle>
#include <QImage>
#include <QSlider>

#include "ui/ZBSliderCtrl.h"

// Skin of the slider: a source image and six "x,y,w,h" pieces of it.
struct ImageSliderStyle {
    std::wstring strSliderImage;
    std::wstring strSliderDoneRect;
    std::wstring strSliderRestRect;
    std::wstring strHandleNormalRect;
    std::wstring strHandleHoverRect;
    std::wstring strHandlePressedRect;
    std::wstring strHandleDisabledRect;
};

// Draws a CZBQTSliderCtrl from its pieces and lets a left click set the value.
class QSliderExStyle : public QCommonStyle {
    Q_OBJECT

public:
    void polish(QWidget* widget) override;
    void unpolish(QWidget* widget) override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};

class CZBQTSliderCtrl : public QSlider, public CZBSliderCtrl {
    Q_OBJECT

public:
    explicit CZBQTSliderCtrl(IZBSliderCtrlEvent* pEvent);
    ~CZBQTSliderCtrl() override;

    int Create(unsigned long dwStyle, const RECT& rect, void* pParent, unsigned int nID,
               SLIDER_RESPONSE_MODE eMode) override;
    void SetCursor() override {}
    int SetSkin(ImageSliderStyle* pStyle) override;
    void ShowWindow(int nShow) override;
    void MoveWindow(RECT* lpRect) override;
    void MoveWindow(int x, int y, int nWidth, int nHeight) override;
    int GetPos() const override;
    void GetRange(int& nMin, int& nMax) const override;
    void SetPos(int nPos) override;
    void SetRange(int nMin, int nMax, int) override;
    void SetTooltipEnable(int bOn, int nKind) override;
    void EnableWindow(int bEnable) override;

    // Piece 0..5: groove played, groove remaining, handle normal, hover, pressed, disabled.
    const QImage& Piece(int nIndex) const { return m_images[nIndex]; }
    // The value a press or drag at x gives.
    int ValueFromX(int x) const;
    // The tooltip text while dragging at the current value.
    QString TooltipText() const;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void enterEvent(QEnterEvent* e) override;

private:
    void Report();

    QImage m_images[6];
    QSliderExStyle* m_pStyle;
    int m_nControlId;
    bool m_bTooltip;
    int m_nTooltipKind;
    int m_nMode;
    bool m_bPressed;
};
