// Camera set-up diagram seen from above: the horizontal field of view, the
// widths covered at a near and a far distance, and a draggable marker that
// reads off the width and the ground distance at any point between them.
#pragma once
#include <limits>
#include <string>

#include <QPixmap>
#include <QWidget>

#include "ui/ZBScenes.h"

// Image names: camera, marker handle, marker handle while dragging.
struct ImageHorizontalStyle {
    std::wstring strImage[3];
};

class CZBQTHorizontalScene : public QWidget, public CZBHorizontalScene {
    Q_OBJECT

public:
    // Where the diagram's parts are drawn on a widget of a given size.
    struct Geometry {
        double dCameraX = 0, dCameraY = 0; // apex of the fan
        double dSpan = 0;                  // horizontal length of the fan
        double dHalfSpan = 0;
        double dMiddleX = 0; // the near line
        double dFarX = 0;    // the far edge
        double dSlope = 0;   // tan of the drawn half angle
    };
    static Geometry GeometryFor(int nWidth, int nHeight);

    CZBQTHorizontalScene();
    ~CZBQTHorizontalScene() override;

    int Create(const wchar_t* szTitle, unsigned long dwStyle, const RECT& rect, void* pParent,
               unsigned int nId) override;
    int SetSkin(ImageHorizontalStyle* pStyle) override;
    void MoveWindow(RECT* pRect) override;
    void MoveWindow(int x, int y, int w, int h) override;
    void ChangeAngle(double dAngle) override;
    void ChangeDis(double dAngle, double dNear, double dFar, double dHeight, int bRepaint) override;

    double CameraHeight() const { return m_dHeight; }
    double Angle() const { return m_dAngle; }
    double NearSlant() const { return m_dNearSlant; }
    double NearWidth() const { return m_dNearWidth; }
    double FarSlant() const { return m_dFarSlant; }
    double FarWidth() const { return m_dFarWidth; }
    double MarkerSlant() const { return m_dMarkerSlant; }
    double MarkerWidth() const { return m_dMarkerWidth; }
    // The ground distance the marker reads (0 where the slant is shorter than the height).
    double MarkerGroundDistance() const;
    double MarkerX() const { return m_dMarkerX; }
    double HalfSpan() const { return m_dHalfSpan; }
    bool IsDragging() const { return m_bDragging; }
    const QPixmap& Image(int nIndex) const { return m_images[nIndex]; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void enterEvent(QEnterEvent*) override {}
    void leaveEvent(QEvent*) override {}
    void resizeEvent(QResizeEvent*) override {}

private:
    void UpdateWidths();
    void PlaceMarker(int nWidth);

    double m_dHeight;
    double m_dAngle;
    double m_dNearSlant = 0;
    double m_dNearWidth = 0;
    double m_dFarSlant = 0;
    double m_dFarWidth = 0;
    double m_dMarkerSlant = 0;
    double m_dMarkerWidth = 0;
    double m_dHalfSpan = 0;
    double m_dMarkerX = 300.0;
    bool m_bDragging = false;
    // Unset (an empty range) until the first paint, so no drag moves the marker before.
    double m_dMarkerMax = -std::numeric_limits<double>::infinity();
    double m_dMarkerMin = std::numeric_limits<double>::infinity();
    QPixmap m_images[3];
};
