// The library's two-state picture button: a picture per checked state on the
// left, a text to its right, an optional background fill and fade. Each box
// toggles on its own (not exclusive).
#pragma once
#include <QImage>
#include <QPointer>
#include <QPropertyAnimation>
#include <QRadioButton>

#include "ui/ZBRadioBox.h"

// Joins a Qt radio button to the library's CZBRadioBox interface, so one object serves as a widget
// and as the library's control. Mouse, hover and paint events are overridden, which takes input
// and drawing out of Qt's default path. The fade value is published as the Qt property
// picTransparence, so a QPropertyAnimation can drive it by name, with SetPicTransparence as the
// write side and GetPicTransparence as the read side. A few interface calls, such as SetCursor and
// SetImageInfo, are accepted and do nothing.
class CZBQTRadioBox : public QRadioButton, public CZBRadioBox {
    Q_OBJECT
    Q_PROPERTY(float picTransparence READ GetPicTransparence WRITE SetPicTransparence)

public:
    explicit CZBQTRadioBox(IZBRadioBoxEvent* pEvent);
    ~CZBQTRadioBox() override;

    int Create(const wchar_t* szText, unsigned long dwStyle, const RECT& rect, void* pParent,
               unsigned int nID) override;
    void SetCursor() override {}
    int SetSkin(ImageRadioBox* pStyle) override;
    void ShowWindow(int nShow) override;
    void MoveWindow(RECT* lpRect) override;
    void MoveWindow(int x, int y, int nWidth, int nHeight) override;
    void SetCheck(int nCheck) override;
    int GetCheck() const override;
    // Cut to nMaxCount - 1 characters and a zero; returns the characters written.
    int GetWindowTextW(wchar_t* szBuffer, int nMaxCount) const override;
    void SetWindowTextW(const wchar_t* szText) override;
    void SetBoldHeavy(int bBold) override;
    void SetTextColor(unsigned long clr) override;
    void SetTextOffset(int nOffset) override;
    void SetTextAlign(unsigned long nFlags) override;
    void GetRadioClientRect(RECT* lpRect) override;
    void GetRadioWindowRect(RECT* lpRect) override;
    void SetImageInfo(void*, void*) override {}
    void SetBkColor(unsigned long clr) override;
    void SetBkRect(bool bWhole) override;
    void SetTooltipEnable(int) override {}
    void SetToolTipText(const wchar_t* szText) override;
    int IsWindowVisible() override;
    // Answers 1 at any time, before Create as well as after it.
    int IsWindow() override { return 1; }
    void SetEnabled(int bEnable) override;
    void EnableAnimation(int bEnable) override;
    void SetExpendBGImge(int bTile) override;

    float GetPicTransparence() const { return m_fPicTransparence; }
    void SetPicTransparence(float fValue);
    int GetState() const { return m_nState; }
    int GetTextAlignment() const { return m_nAlignment; }

public slots:
    void OnClicked(bool bChecked, QPoint point);
    void OnAnimationPicTransFinished();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    // Qt's default passes a double click on as another press. With this empty body the second
    // press of a fast pair does not reach mousePressEvent, though its release still arrives in
    // mouseReleaseEvent.
    void mouseDoubleClickEvent(QMouseEvent*) override {}
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void showEvent(QShowEvent*) override {}
    void hideEvent(QHideEvent*) override {}

private:
    void StartPicTransAnimation();

    int m_nState;
    bool m_bChecked;
    bool m_bFillWhole;
    QFont m_font;
    QColor m_bkColor;
    QColor m_textColor;
    int m_nTextOffset;
    int m_nControlId;
    int m_nAlignment;
    QImage m_pictures[8];
    // A QPointer turns null by itself when the animation object is destroyed, so a null test is
    // enough to tell a live animation from one already gone.
    QPointer<QPropertyAnimation> m_pAnimation;
    float m_fPicTransparence;
    int m_bAnimation;
    int m_nTile;
};
