// A black panel drawing focus values as a green curve: a message (mode 0), the
// live curve (mode 1) or the recorded curve around its peak with the current
// value as a red line (mode 2).
#pragma once
#include <vector>

#include <QString>
#include <QWidget>

#include "ui/ZBVideoWidgets.h"

class CZBQTVideoInFocus : public QWidget, public CZBVideoInFocus {
    Q_OBJECT

public:
    static constexpr int kMaxPoints = 1001;
    static constexpr int kBandHeight = 50;

    CZBQTVideoInFocus();

    int Create(const wchar_t* szName, unsigned long dwStyle, const RECT& rect, void* pParent,
               unsigned int nId) override;
    int AddPointY(int nValue) override;
    void SetMode(int nMode) override;
    void ClearPointY() override;
    void SetString(const wchar_t* szText, int bMessage) override;

    const std::vector<int>& Points() const { return m_points; }
    int Largest() const { return m_nLargest; }
    int LargestIndex() const { return m_nLargestIndex; }
    int CurrentValue() const { return m_nCurrent; }
    const QString& Caption() const { return m_strCaption; }
    const QString& Message() const { return m_strMessage; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    std::vector<int> m_points;
    int m_nMode = 0;
    int m_nLargest = 0;
    int m_nLargestIndex = -1;
    int m_nCurrent = 0;
    QString m_strCaption;
    QString m_strMessage;
};
