// The library's check box drawn from skin pictures (checked and unchecked, each
// normal, hover, pressed and disabled); it keeps its own checked flag and
// flips it at every mouse release.
#pragma once
#include <QImage>
#include <QPushButton>

#include "ui/ZBCheckBox.h"

class CZBQTCheckBox : public QPushButton, public CZBCheckBox {
    Q_OBJECT

public:
    explicit CZBQTCheckBox(IZBCheckBoxEvent* pEvent);
    ~CZBQTCheckBox() override;

    int Create(const char* szText, unsigned long dwStyle, const RECT& rect, void* pParent,
               unsigned int nID) override;
    void SetCursor() override {}
    void ShowWindow(int nShow) override;
    void MoveWindow(RECT* lpRect) override;
    void MoveWindow(int x, int y, int nWidth, int nHeight) override;
    void SetCheck(int nCheck) override;
    int GetCheck(int* pCheck) const override;
    // Cut to nMaxCount - 1 characters and a zero; returns the characters written.
    int GetWindowTextW(wchar_t* szBuffer, int nMaxCount) const override;
    void SetWindowTextW(const wchar_t* szText) override;
    int SetSkin(ImageCheckBox* pStyle) override;
    void EnableWindow(int bEnable) override;

    int GetState() const { return m_nState; }
    // The stored picture of a skin field (0..7 in the record's order).
    const QImage& Picture(int nIndex) const { return m_pictures[nIndex]; }

    // Corners kept at their size, centre lines repeated up to the target size.
    static QImage DrawCenterStretched(const QImage& picture, int nWidth, int nHeight);

public slots:
    void OnCheckStateChanged();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void ChangeState(int nState);

    int m_nState;
    bool m_bChecked;
    unsigned int m_nControlId;
    QImage m_pictures[8];
};
