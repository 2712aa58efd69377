// The widget of one video cell that shows the pictures: keeps the cell's
// aspect, draws the last RGB32 frame, and zooms either its own geometry inside
// the cell (the video window drives that) or the part of the frame it shows.
#pragma once
#include <QColor>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

class CZBQTVideoWindow;

class CZBQTVideoWindowPlayWnd : public QWidget {
    Q_OBJECT

public:
    // area: left, top, right, bottom in the sub-window; proportion (0, 0) takes the area's shape.
    CZBQTVideoWindowPlayWnd(const QRect& area, const QSize& proportion);
    ~CZBQTVideoWindowPlayWnd() override;

    int Create(const wchar_t* title, QWidget* parent, int tag);
    void SetAreaRect(int left, int top, int right, int bottom);
    QRect GetAreaRect() const { return m_areaRect; }
    void SetProportion(int width, int height);
    void GetProportion(int& width, int& height) const;
    void SetBackColor(const QColor& color) { m_backColor = color; }
    void SetVideo(int hasVideo);
    int HasVideo() const { return m_bHasVideo; }
    QRect GetFrameRect() const { return m_frameRect; }
    int IsZoomed() const { return m_bZoomed; }
    QRect GetViewRect() const { return m_viewRect; }

    void ZoomAtPoint(int zoomIn, int globalX, int globalY, int step);
    void ZoomToRect(const QRect& selection);
    void ResetZoom();
    void ZoomView(int zoomOut, const QPoint& position);
    void SetUpdatesFlag(bool enabled);
    // 32-bit RGB pixels (0xffRRGGBB), rows of width x 4 bytes; copied, not kept.
    int RenderFrame(unsigned char* data, int type, int width, int height);

    // The area fitted to the proportion (right and bottom inclusive).
    static QRect FitToProportion(const QRect& area, const QSize& proportion);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    CZBQTVideoWindow* Owner() const;
    QSize MaxZoomSize() const;
    // Aspect used for zooming: the proportion, or the area's shape without one.
    QSize ReferenceAspect() const;
    QRect CoverFrame(QRect r) const;
    QPoint ToFrame(const QPoint& position) const;
    void KeepViewInFrame(QRect& r) const;

    QRect m_areaRect;
    QSize m_proportion;
    QColor m_backColor;
    int m_bHasVideo;
    int m_bZoomed;
    int m_bLeftPressed;
    QRect m_frameRect;
    QPoint m_viewPressPoint;
    int m_nShowFrame;
    int m_nFrameWidth;
    int m_nFrameHeight;
    int m_bFrameSeen;
    QRect m_viewRect;
    QPixmap m_frame;
    int m_nTag;
    int m_bUpdatesFlag;
};
