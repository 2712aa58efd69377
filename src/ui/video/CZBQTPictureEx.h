// A label that plays an animated image from the skin folder, centred in its area.
#pragma once
#include <QLabel>

#include "ui/ZBVideoWidgets.h"

class QMovie;

class CZBQTPictureEx : public QLabel, public CZBPictureEx {
    Q_OBJECT

public:
    explicit CZBQTPictureEx(IZBPictureExEvent* pEvent);
    ~CZBQTPictureEx() override;

    int Create(const wchar_t* szName, unsigned long dwStyle, const RECT& rect, void* pParent,
               unsigned int nId) override;
    int SetSkin() override { return 0; }
    void ShowWindow(int nShow) override;
    void MoveWindow(RECT* pRect) override;
    void MoveWindow(int, int, int, int) override {}
    int Draw() override { return 0; }
    int Load(const wchar_t* szFileName, int nFlag) override;

    QMovie* Movie() const { return m_pMovie; }

private:
    QMovie* m_pMovie;
};
