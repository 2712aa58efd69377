/*
 * Collects focus values and paints them as a curve scaled to the largest value seen. AddPointY
 * feeds either the curve or the single current value, depending on the mode, and remembers where
 * the peak lies. paintEvent picks its picture from that shared state, so a curve has to be
 * collected in mode 1 before mode 2 can show it around its peak.
 */
#include "ui/video/CZBQTVideoInFocus.h"

#include <QLabel>
#include <QPainter>

#include "ui/ZBSkinValue.h"

namespace {
constexpr unsigned long kStyleVisible = 0x10000000;
constexpr int kWindow = 100;
} // namespace

CZBQTVideoInFocus::CZBQTVideoInFocus() : QWidget(nullptr) {}

int CZBQTVideoInFocus::Create(const wchar_t* szName, unsigned long dwStyle, const RECT& rect,
                              void* pParent, unsigned int)
{
    setParent(static_cast<QWidget*>(pParent));
    setWindowTitle(WideToQString(szName));
    // The rectangle's right and bottom belong to it, hence the + 1. Visibility is set last because
    // setParent hides the widget.
    setGeometry(rect.left, rect.top, rect.right - rect.left + 1, rect.bottom - rect.top + 1);
    setVisible((dwStyle & kStyleVisible) != 0);
    return 1;
}

int CZBQTVideoInFocus::AddPointY(int nValue)
{
    // Outside mode 1 a value only replaces the current reading; the recorded curve and its peak
    // stay as they are.
    if (m_nMode != 1) {
        m_nCurrent = nValue;
        update();
        return 1;
    }
    if (static_cast<int>(m_points.size()) >= kMaxPoints)
        return 0;
    // A repeat of the last value is accepted but not stored, so the curve advances on changes
    // only.
    if (!m_points.empty() && m_points.back() == nValue)
        return 1;
    // Strictly greater, so the first of several equal peaks keeps the index. It is taken before
    // push_back and is thus the position this value is about to get.
    if (nValue > m_nLargest) {
        m_nLargest = nValue;
        m_nLargestIndex = static_cast<int>(m_points.size());
    }
    m_points.push_back(nValue);
    update();
    return 1;
}

void CZBQTVideoInFocus::SetMode(int nMode)
{
    if (nMode == 0)
        m_nLargest = 0;
    m_nMode = nMode;
    update();
}

void CZBQTVideoInFocus::ClearPointY()
{
    m_nLargest = 0;
    m_points.clear();
}

void CZBQTVideoInFocus::SetString(const wchar_t* szText, int bMessage)
{
    (bMessage ? m_strMessage : m_strCaption) = WideToQString(szText);
    update();
}

void CZBQTVideoInFocus::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect r = rect();
    painter.fillRect(r, Qt::black);
    painter.setPen(Qt::green);
    if (m_nMode == 0) {
        QLabel measure(m_strMessage);
        const QFontMetrics metrics = measure.fontMetrics();
        painter.drawText((r.width() - metrics.horizontalAdvance(m_strMessage)) / 2,
                         (r.height() - metrics.height()) / 2, m_strMessage);
        return;
    }
    if (m_nMode != 1 && m_nMode != 2)
        return;
    const int nCount = static_cast<int>(m_points.size());
    const int nStep = r.width() / 100;
    // Without a positive peak there is no scale: nothing but the background and caption.
    const bool bScaled = m_nLargest > 0;
    // The peak ends kBandHeight below the top: with height 250 and peak 400 the scale is 0.5 and
    // the peak lies 200 pixels above the bottom.
    const double dScale = bScaled ? double(r.height() - kBandHeight) / m_nLargest : 0;
    auto y = [&](int v) { return static_cast<int>(r.bottom() - v * dScale); };
    auto line = [&](int k, int i) {
        painter.drawLine(r.left() + k * nStep, y(m_points[i]), r.left() + (k + 1) * nStep,
                         y(m_points[i + 1]));
    };
    // Fewer points than the window: from the left edge.
    auto drawAll = [&] {
        for (int i = 0; i < nCount - 1 && i < kWindow; ++i)
            line(i, i);
    };
    // A full window: the slot grows before each line, so it starts one step in.
    auto drawWindow = [&](int nStart) {
        for (int i = nStart, k = 0; i < nCount - 1 && k < kWindow; ++i)
            line(++k, i);
    };
    if (m_nMode == 2) {
        QRect band = r;
        band.setBottom(r.top() + kBandHeight);
        painter.fillRect(band, Qt::darkGray);
        painter.drawText(band.right() - 100, band.bottom() - 20, m_strCaption);
    }
    if (!bScaled)
        return;
    if (nCount < kWindow) {
        drawAll();
    } else if (m_nMode == 1) {
        drawWindow(nCount - kWindow);
    } else {
        int nStart;
        // With 300 points, a peak at 120 starts the window at 70, one at 20 starts it at 0 and one
        // at 280 starts it at 200.
        if (m_nLargestIndex - 50 >= 0 && m_nLargestIndex + 50 <= nCount - 1)
            nStart = m_nLargestIndex - 50;
        else if (m_nLargestIndex - 50 < 0)
            nStart = 0;
        else
            nStart = nCount - kWindow;
        drawWindow(nStart);
    }
    if (m_nMode == 2) {
        painter.setPen(Qt::red);
        painter.drawLine(r.left(), y(m_nCurrent), r.right(), y(m_nCurrent));
    }
}
