// The library's plain panel behind the CZBView facade: paints a background
// image or colour with an optional border and rounded corners, reports its
// creation, size and left-button presses to its sink, dispatches the library's
// custom events through the sink's message map, and places cell widgets in rows.
#pragma once
#include <QColor>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include "ui/ZBView.h"

class CZBQTView : public QWidget, public CZBView {
    Q_OBJECT

public:
    explicit CZBQTView(IZBViewEvent* pEvent);
    ~CZBQTView() override;

    int Create(const wchar_t* lpszClassName, const wchar_t* lpszWindowName, unsigned long dwStyle,
               const RECT& rect, void* pParentWnd, unsigned int nID) override;
    void ShowWindow(int nShow) override;
    void SetBackground(const wchar_t* szImage) override;
    void MoveWindow(RECT* lpRect) override;
    void MoveWindow(int x, int y, int nWidth, int nHeight) override;
    void GetViewClientRect(RECT* lpRect) override;
    void GetViewWindowRect(RECT* lpRect) override;
    void Screen2Client(POINT* lpPoint) override;
    void Screen2Client(RECT* lpRect) override;
    int isShow() override;
    int isWindow() override;
    int SubclassWindow() override;
    void* UnsubclassWindow() override;
    void SetRoundCornerRadius(unsigned int nRadius) override;
    // Red, green and blue of the word; alpha is 255 minus its top byte.
    void SetBGClr(COLORREF clr) override;
    virtual void SetBorder(COLORREF clr, int bBorder);

    // Cell widgets in three rows: the first of a row at x = 10, each further one
    // 10 pixels right of the previous one, all at the vertical offset.
    void AddViewProgress(QWidget* pChild);
    void AddViewCheck(QWidget* pChild);
    void AddViewButton(QWidget* pChild);
    void SetViewVerticalOffset(int nOffset) { m_nVerticalOffset = nOffset; }

    int GetControlId() const { return m_nControlId; }

protected:
    void customEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void AddToRow(QList<QPointer<QWidget>>& row, QWidget* pChild);

    int m_nControlId;
    QColor m_bgColor;
    QPixmap m_bgImage;
    int m_bBorder;
    QColor m_borderColor;
    unsigned int m_nCornerRadius;
    int m_nVerticalOffset;
    QList<QPointer<QWidget>> m_progressRow;
    QList<QPointer<QWidget>> m_checkRow;
    QList<QPointer<QWidget>> m_buttonRow;
};
