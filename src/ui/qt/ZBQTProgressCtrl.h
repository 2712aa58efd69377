// The library's progress bar: a Qt progress bar behind the Win32-shaped facade,
// optionally skinned by a style sheet of a background and a chunk image.
#pragma once
#include <QProgressBar>

#include "ui/ZBProgressCtrl.h"

class CZBQTProgressCtrl : public QProgressBar, public CZBProgressCtrl {
    Q_OBJECT

public:
    explicit CZBQTProgressCtrl(IZBProgressCtrlEvent* pEvent);

    int Create(unsigned long dwStyle, const RECT& rect, void* pParent, unsigned int nID) override;
    void SetCursor() override {}
    // 1 once the skin is applied, 0 for a null record.
    int SetSkin(ImageProgressCtrlStyle* pStyle) override;
    void ShowWindow(int nShow) override;
    void MoveWindow(RECT* lpRect) override;
    void MoveWindow(int x, int y, int nWidth, int nHeight) override;
    int ModifyStyleEx(unsigned long, unsigned long, unsigned int) override { return 1; }
    int GetPos() override;
    void GetRange(int& nMin, int& nMax) override;
    void SetPos(int nPos) override;
    void SetRange(int nMin, int nMax) override;
    // Stepping is not offered: the value stays.
    int SetStep(int) override { return 0; }
    int StepIt() override { return 0; }
    void SetTextVisible(int bVisible) override;

    virtual int GetControlId() const { return m_nControlId; }

private:
    int m_nControlId;
};
