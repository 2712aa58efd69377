// Camera simulation picture: one figure, bottom-centred and scaled to a
// fraction of the widget's height, on a sky-blue background.
#pragma once
#include <string>

#include <QPixmap>
#include <QWidget>

#include "ui/ZBScenes.h"

// Image names: a kept picture (not drawn) and the figure.
struct ImageSimulationlStyle {
    std::wstring strImage[2];
};

class CZBQTSimulationScene : public QWidget, public CZBSimulationScene {
    Q_OBJECT

public:
    CZBQTSimulationScene();
    ~CZBQTSimulationScene() override;

    int Create(const wchar_t* szTitle, unsigned long dwStyle, const RECT& rect, void* pParent,
               unsigned int nId) override;
    int SetSkin(ImageSimulationlStyle* pStyle) override;
    void MoveWindow(RECT* pRect) override;
    void MoveWindow(int x, int y, int w, int h) override;
    void ChangeScale(double a, double b, double c, double d) override;

    double Scale(int nIndex) const { return m_adScale[nIndex]; }
    const QPixmap& Image(int nIndex) const { return m_images[nIndex]; }
    // Where the figure is drawn on the widget as it is now (empty when nothing is drawn).
    QRect FigureRect() const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent*) override {}
    void mouseMoveEvent(QMouseEvent*) override {}
    void mouseReleaseEvent(QMouseEvent*) override {}
    void enterEvent(QEnterEvent*) override {}
    void leaveEvent(QEvent*) override {}
    void resizeEvent(QResizeEvent*) override {}

private:
    QPixmap ScaledFigure() const;

    double m_adScale[4] = {0.7767, 1.0, 0.538, 0.7767};
    QPixmap m_images[2];
};
