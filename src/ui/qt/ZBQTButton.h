// The library's push button drawn from skin pictures (normal, hover, pressed,
// disabled) with its text over them and an optional fade; clicks reach the
// sink and, as a command event, the parent window.
#pragma once
#include <QImage>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>

#include "ui/ZBButton.h"

class CZBQTButton : public QPushButton, public CZBButton {
    Q_OBJECT
    Q_PROPERTY(float picTransparence READ GetPicTransparence WRITE SetPicTransparence)

public:
    explicit CZBQTButton(IZBButtonEvent* pEvent);
    ~CZBQTButton() override;

    int Create(const wchar_t* szText, unsigned long dwStyle, const RECT& rect, void* pParent,
               unsigned int nID) override;
    void SetCursor() override {}
    int SetSkin(ImageButtonStyle* pStyle) override;
    void ShowWindow(int nShow) override;
    void MoveWindow(RECT* lpRect) override;
    void MoveWindow(int x, int y, int nWidth, int nHeight) override;
    void EnableWindow(int bEnable) override;
    void SetTextColor(unsigned long clr) override;
    void SetTextOffset(int x, int y) override;
    void SetTextAlign(unsigned int nFlags) override;
    void SetTooltipEnable(int bEnable) override;
    void SetToolTipText(const wchar_t* szText) override;
    // Cut to nMaxCount - 1 characters; returns the characters written.
    int GetWindowTextW(wchar_t* szBuffer, int nMaxCount) const override;
    void SetWindowTextW(const wchar_t* szText) override;
    void GetBTNWindowRect(RECT* lpRect) override;
    void EnableAnimation(int bEnable) override;
    bool IsEnabled() override;

    virtual void SetButtonState(int nState);
    virtual void SetPictureMode(int nMode);

    float GetPicTransparence() const { return m_fPicTransparence; }
    void SetPicTransparence(float fValue);

    unsigned int GetControlId() const { return m_nControlId; }
    int GetButtonState() const { return m_nState; }
    // Qt alignment and text flags of the text.
    int GetTextAlignment() const { return m_nAlignment; }
    bool IsElided() const { return m_nElide == 1; }
    // The fade that runs now, or null.
    QPropertyAnimation* CurrentFade() const { return m_pAnimation; }

public slots:
    void OnClicked();
    void OnAnimationPicTransFinished();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void ChangeState(int nState);
    void StartPicTransAnimation();

    unsigned int m_nControlId;
    int m_nAlignment;
    int m_nElide;
    int m_nState;
    QColor m_textColor;
    QImage m_normal, m_hover, m_pressed, m_disabled, m_released;
    int m_nPictureMode;
    int m_bAnimation;
    QPointer<QPropertyAnimation> m_pAnimation;
    float m_fPicTransparence;
    int m_nTextOffsetX, m_nTextOffsetY;
    int m_bTooltip;
};
