// The library's single-line text field: frameless, an optional skin picture
// behind the text, optional password echo and letters-and-digits validator.
// Reports every text change, and one commit per edit (Return or focus loss).
#pragma once
#include <QLineEdit>

#include "ui/ZBEditCtrl.h"

class CZBQTEditCtrl : public QLineEdit, public CZBEditCtrl {
    Q_OBJECT

public:
    explicit CZBQTEditCtrl(IZBEditCtrlEvent* pEvent);
    ~CZBQTEditCtrl() override;

    int Create(unsigned long dwStyle, const RECT& rect, void* pParent, unsigned int nID,
               bool bPassword) override;
    void SetCursor() override {}
    int SetSkin(const wchar_t* szImage) override;
    void ShowWindow(int nShow) override;
    void MoveWindow(RECT* lpRect) override;
    void MoveWindow(int x, int y, int nWidth, int nHeight) override;
    // Copies at most nMaxCount - 1 characters and a zero; returns the whole text's length.
    int GetWindowTextW(wchar_t* szBuffer, int nMaxCount) const override;
    void SetWindowTextW(const wchar_t* szText) override;
    void EnableWindow(int bEnable) override;
    void SetReadOnly(int bReadOnly) override;
    void GetEditCtrolPos(RECT& rect) override;
    void SetRegExp() override;

    virtual void SetEditStyle(const wchar_t* szName);

public slots:
    void OnTextChange(const QString& strText);
    void OnKeyPressed();
    void editingFinishe();

protected:
    void focusOutEvent(QFocusEvent* e) override;

private:
    void Report(bool bEnter, const QString& text);

    int m_nControlId;
    // Set while Return gives the focus away, so that loss is not reported again.
    bool m_bLeavingAfterReturn;
};
