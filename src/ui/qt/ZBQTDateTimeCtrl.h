// The library's date or time-of-day field: a frameless date-time editor with
// spin buttons, values exchanged as _ZB_SYSTEMTIME, every change reported.
#pragma once
#include <string>

#include <QDateTimeEdit>

#include "ui/ZBDateTimeCtrl.h"

// Skin of the date-time field: its border image and the spin buttons' pictures.
struct ImageDateTimeStyle {
    std::wstring strDateTimeSpare;
    std::wstring strDateTimeBack;
    std::wstring strDownNormal;
    std::wstring strDownSpare;
    std::wstring strDownPressed;
    std::wstring strDownDisabled;
    std::wstring strUpNormal;
    std::wstring strUpSpare;
    std::wstring strUpPressed;
    std::wstring strUpDisabled;
};

class CZBQTDateTimeCtrl : public QDateTimeEdit, public CZBDateTimeCtrl {
    Q_OBJECT

public:
    CZBQTDateTimeCtrl(IZBDateTimeCtrlEvent* pEvent, int bDateMode);

    int Create(unsigned long dwStyle, const RECT& rect, void* pParent, unsigned int nID) override;
    void SetCursor() override {}
    int SetSkin(ImageDateTimeStyle* pStyle) override;
    void ShowWindow(int nShow) override;
    void MoveWindow(RECT* lpRect) override;
    void MoveWindow(int x, int y, int nWidth, int nHeight) override;
    void EnableWindow(int bEnable) override;
    void GetWindowRect(RECT* lpRect) override;
    int GetTime(_ZB_SYSTEMTIME* pTime) const override;
    int GetDate(_ZB_SYSTEMTIME* pTime) const override;
    int SetTime(_ZB_SYSTEMTIME* pTime) override;
    int SetDate(_ZB_SYSTEMTIME* pTime) override;
    void SetOriginStyle(int nStyle) override;

private slots:
    void OnDateTimeChanged(const QDateTime& value);

private:
    int m_bDateMode;
    int m_nControlId;
    int m_nOriginStyle;
};
