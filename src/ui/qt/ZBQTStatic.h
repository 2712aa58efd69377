// Label controls: a static text with its own colour, boldness, pixel size and
// alignment that grows to fit its text, and a picture scaled to its size with
// an optional centred text over it.
#pragma once
#include <QImage>
#include <QLabel>

#include "ui/ZBStatic.h"

class CZBQTStatic : public QLabel, public CZBStatic {
    Q_OBJECT

public:
    explicit CZBQTStatic(IZBStaticEvent* pEvent);

    int Create(const wchar_t* szText, unsigned long dwStyle, const RECT& rect, void* pParent,
               unsigned int nID) override;
    void SetCursor() override {}
    int SetSkin() override { return 1; }
    void ShowWindow(int nShow) override;
    void MoveWindow(RECT* lpRect) override;
    void MoveWindow(int x, int y, int nWidth, int nHeight) override;
    // At most nMaxCount - 1 characters and a zero; returns 0.
    int GetStaticText(wchar_t* szBuffer, int nMaxCount) const override;
    void SetStaticText(const wchar_t* szText) override;
    void SetTextAlignFlag(unsigned int nFormat) override;
    unsigned int GetTextAlignFlag() override;
    void SetTextColor(COLORREF clr) override;
    void SetTextBold(int bBold) override;
    void GetTextSize(int& nWidth, int& nHeight) override;
    void SetBgColor(COLORREF clr, int) override;
    void SetTextSize(int nSize) override;
    void GetStaticCtrolPos(RECT& rect) override;
    void SetEndEllipsis(int bOn) override;
    int GetTextExtent() override;
    // The text as it is painted (cut with an ellipsis when it does not fit).
    QString DisplayedText() const;
    // The text as a wrapped one is measured and painted: in edit-control
    // style a word longer than a line (a path, a long file name) may break
    // anywhere, not only run past the right edge.
    QString WrappedText() const;

    // Win32 text-format bits to the Qt flags the text is drawn with.
    static int AlignFromFormat(unsigned int nFormat);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    int m_nControlId;
    int m_bBold;
    QColor m_textColor;
    QColor m_bgColor;
    int m_nAlignment;
    int m_nTextSize;
    bool m_bEllipsis = false;
    bool m_bBreakLongWords = false;

    QFont PaintFont() const;
    void UpdateEllipsisTip();
    void resizeEvent(QResizeEvent* e) override;
};

class CZBQTPictureCtrl : public QLabel, public CZBPictureCtrl {
    Q_OBJECT

public:
    explicit CZBQTPictureCtrl(IZBPictureCtrlEvent* pEvent);

    int Create(const wchar_t* szText, unsigned long dwStyle, const RECT& rect, void* pParent,
               unsigned int nID) override;
    void SetCursor() override {}
    int SetSkin() override { return 1; }
    void ShowWindow(int nShow) override;
    void MoveWindow(RECT* lpRect) override;
    void MoveWindow(int x, int y, int nWidth, int nHeight) override;
    void SetImage(const wchar_t* szName) override;
    void SetDrawPicture(int) override {}
    void* GetHWnd() override { return static_cast<QWidget*>(this); }
    void SetWindowTextW(const wchar_t* szText) override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    int m_nControlId;
    QImage m_image;
};
