// Integer spin box with skinnable up and down buttons; every change of its
// value is reported to the sink with the control id.
#pragma once
#include <string>

#include <QSpinBox>

#include "ui/ZBVideoWidgets.h"

// Image names of the spinner, joined to the skin folder. The spinner reads
// 0 background, 1 down, 3 down pressed, 4 down disabled, 8 up, 10 up pressed,
// 11 up disabled; the others are not read.
struct ImageNumSpinerStyle {
    std::wstring strImage[12];
};

class CZBQTNumSpiner : public QSpinBox, public CZBNumSpiner {
    Q_OBJECT

public:
    explicit CZBQTNumSpiner(IZBNumSpinerEvent* pEvent);

    int Create(const wchar_t* szName, const RECT& rect, void* pParent, unsigned int nId) override;
    void SetRange(int nMin, int nMax) override;
    void GetRange(int& nMin, int& nMax) override;
    void SetStep(int nStep) override;
    int GetStep() override;
    void SetCurrentNum(int nValue) override;
    int GetCurrentNum() override;
    void StepUp() override;
    void StepDown() override;
    int SetSkin(ImageNumSpinerStyle* pStyle) override;
    void ShowWindow(int nShow) override;
    void MoveWindow(RECT* pRect) override;
    void MoveWindow(int x, int y, int w, int h) override;
    void EnableWindow(int bEnable) override;
    void SetCircleStep(int bCircle) override;
    void SetOriginStyle(int bOrigin) override;

    unsigned int GetControlId() const { return m_nControlId; }

public slots:
    void OnValueChanged(int nValue);

private:
    unsigned int m_nControlId = static_cast<unsigned int>(-1);
    int m_bOriginStyle = 0;
};
