// The library's drop-down list: a frameless combo box whose face is a part of a
// skin picture chosen by state, with the current text centred over it. A change
// of the current item reaches the sink; items added or removed do not report.
#pragma once
#include <QComboBox>
#include <QImage>

#include "ui/ZBComboBox.h"

class CZBQTComboBox : public QComboBox, public CZBComboBox {
    Q_OBJECT

public:
    explicit CZBQTComboBox(IZBComboBoxEvent* pEvent);
    ~CZBQTComboBox() override;

    int Create(unsigned long dwStyle, const RECT& rect, void* pParent, unsigned int nID) override;
    void SetCursor() override {}
    int SetSkin(ImageComboBoxStyle* pStyle) override;
    void ShowWindow(int nShow) override;
    void MoveWindow(RECT* lpRect) override;
    void MoveWindow(int x, int y, int nWidth, int nHeight) override;
    int AddString(const wchar_t* szText) override;
    int DeleteString(unsigned int nIndex) override;
    // Copies at most nMaxCount - 1 characters and a zero; returns the item's
    // length, or -1 for an index outside the list.
    int GetLBText(int nIndex, wchar_t* szBuffer, int nMaxCount) const override;
    int GetCurSel() const override;
    int SetCurSel(int nIndex) override;
    int GetCount() const override;
    void EnableWindow(int bEnable) override;

    void showPopup() override;
    void hidePopup() override;

    // The skin part drawn now: 1 normal, 3 list below, 4 list above, 5 disabled.
    int FacePart() const;

public slots:
    void OnSelectChanged(int nIndex);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    struct Part {
        RECT rect{0, 0, 0, 0};
        bool bSet = false;
        bool bStretch = false;
    };
    void SetState(int nState);
    void UpdateParent();

    Part m_parts[7];
    int m_nState;
    QImage m_picture;
    int m_nControlId;
    bool m_bPopup;
    QMetaObject::Connection m_selectConnection;
};
