/*
 * Shows one picture standing on the bottom edge of a plain coloured widget, sized as a fraction of
 * the widget's height. SetSkin loads the pictures and ChangeScale stores the factors; both only
 * request a repaint. The scaled copy is made afresh by ScaledFigure for each paint, so it follows
 * the widget's size without a resize handler. FigureRect repeats the placement arithmetic of
 * paintEvent, and the two must be changed together.
 */
#include "ui/video/CZBQTSimulationScene.h"

#include <cmath>

#include <QPainter>

#include "ui/ZBSkinValue.h"

namespace {
// The figure is never scaled beyond this many widget heights.
constexpr double kMaxHeightFraction = 4;
} // namespace

CZBQTSimulationScene::CZBQTSimulationScene() : QWidget(nullptr) {}

CZBQTSimulationScene::~CZBQTSimulationScene() = default;

int CZBQTSimulationScene::Create(const wchar_t* szTitle, unsigned long dwStyle, const RECT& rect,
                                 void* pParent, unsigned int)
{
    setParent(static_cast<QWidget*>(pParent));
    setWindowTitle(WideToQString(szTitle));
    // The right and bottom edges count as inside, hence the added one: left 0 and right 99 give a
    // width of 100.
    setGeometry(rect.left, rect.top, rect.right - rect.left + 1, rect.bottom - rect.top + 1);
    setVisible((dwStyle & WS_VISIBLE) != 0);
    return 1;
}

int CZBQTSimulationScene::SetSkin(ImageSimulationlStyle* pStyle)
{
    if (!pStyle)
        return 0;
    // An empty name keeps the picture loaded earlier, so a skin may replace just one of the two.
    for (int i = 0; i < 2; ++i)
        if (!pStyle->strImage[i].empty())
            m_images[i].load(SkinImagePath(pStyle->strImage[i].c_str()));
    update();
    return 1;
}

void CZBQTSimulationScene::MoveWindow(RECT* pRect)
{
    if (!pRect)
        return;
    setGeometry(pRect->left, pRect->top, pRect->right - pRect->left + 1,
                pRect->bottom - pRect->top + 1);
}

void CZBQTSimulationScene::MoveWindow(int x, int y, int w, int h)
{
    setGeometry(x, y, w, h);
}

void CZBQTSimulationScene::ChangeScale(double a, double b, double c, double d)
{
    m_adScale[0] = a;
    m_adScale[1] = b;
    m_adScale[2] = c;
    m_adScale[3] = d;
    update();
}

QPixmap CZBQTSimulationScene::ScaledFigure() const
{
    const QPixmap& figure = m_images[1];
    // A fraction that is not a positive number draws nothing; a huge one is held
    // to a few widget heights so the scaled copy stays small.
    const double dFraction = m_adScale[2];
    if (figure.isNull() || !(dFraction > 0))
        return QPixmap();
    // A widget 400 high with a fraction of 0.538 gives 215.2, cut to 215 pixels.
    const double dHeight = height() * std::min(dFraction, kMaxHeightFraction);
    const int nHeight = static_cast<int>(dHeight);
    if (nHeight <= 0)
        return QPixmap();
    return figure.scaledToHeight(nHeight, Qt::SmoothTransformation);
}

QRect CZBQTSimulationScene::FigureRect() const
{
    const QPixmap figure = ScaledFigure();
    if (figure.isNull())
        return QRect();
    return QRect(static_cast<int>(width() / 2.0 - figure.width() / 2.0), height() - figure.height(),
                 figure.width(), figure.height());
}

void CZBQTSimulationScene::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QRect area = rect();
    // QRect's bottom is normally top plus height minus one. Setting it to the full height makes
    // the bottom-based y in drawPixmap equal the one in FigureRect.
    area.setBottom(height());
    p.fillRect(area, QColor(157, 194, 255));
    const QPixmap figure = ScaledFigure();
    if (figure.isNull())
        return;
    p.drawPixmap(static_cast<int>(width() / 2.0 - figure.width() / 2.0),
                 area.bottom() - figure.height(), figure);
}
