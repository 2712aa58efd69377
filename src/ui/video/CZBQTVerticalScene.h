// Side-view diagrams for planning a camera mount: a camera on a pole, the
// vertical field of view reaching the ground, the monitored zone and (in the
// full scene) an object standing at both ends of it. Knobs change the model;
// the scene recomputes the geometry and reports derived values to its sink.
// CZBQTVerticalSceneC is the simpler variant driven by a fixed vertical angle.
#pragma once
#include <string>

#include <QRectF>
#include <QWidget>

#include "ui/ZBScenes.h"
#include "ui/ZBVideoWidgets.h"
#include "ui/video/ZBQTSceneItems.h"

class QGraphicsPathItem;
class QGraphicsPixmapItem;
class QGraphicsScene;
class QGraphicsTextItem;
class QGraphicsView;
class QSpinBox;

// Skin texts by index: 0-2 vertical knob normal, focused, pressed; 3-5 the same
// for horizontal knobs; 6, 7 near and far figure; 8 camera; 9-11 the labels of
// the height range, the distance range and the diagram.
struct ImageVericalStyle {
    std::wstring strImage[12];
};

// The parts both scenes share: the view, the scene, the range labels and spin boxes.
class CZBQTSceneCanvas {
public:
    QGraphicsView* View() const { return m_pView; }
    QGraphicsScene* Scene() const { return m_pScene; }
    QSpinBox* HeightRangeBox() const { return m_pHeightBox; }
    QSpinBox* DistanceRangeBox() const { return m_pDistanceBox; }
    QGraphicsTextItem* Label(int nIndex) const { return m_apLabel[nIndex]; }
    const QRectF& SceneRect() const { return m_rcScene; }

protected:
    CZBQTSceneCanvas(QWidget* pWidget, const QColor& background);
    ~CZBQTSceneCanvas() = default;

    CZBQTGraphicsLineItem* AddLine(const QColor& colour);
    QGraphicsTextItem* AddText();
    CZBQTVSliderItem* AddKnob(int nId, bool bVertical, double dZ, IZBSliderEvent* pSink);
    // Knob pictures from three skin texts: normal, focused, pressed.
    static void SkinKnob(CZBQTVSliderItem* pKnob, const std::wstring* pNames);
    // The three labels and the two range spin boxes; the spin boxes' upper bound.
    void AddRangeControls(const ImageVericalStyle& style, double dHeightRange,
                          double dDistanceRange, int nDistanceMax);
    void PlaceRangeControls();
    void Resize();
    int SceneWidth() const { return static_cast<int>(m_rcScene.width()); }
    int SceneHeight() const { return static_cast<int>(m_rcScene.height()); }

    QWidget* m_pWidget;
    QGraphicsView* m_pView;
    QGraphicsScene* m_pScene;
    QGraphicsTextItem* m_apLabel[3] = {nullptr, nullptr, nullptr};
    QSpinBox* m_pHeightBox = nullptr;
    QSpinBox* m_pDistanceBox = nullptr;
    // The scene has no size until the first resize.
    QRectF m_rcScene{0, 0, 0, 0};
};

class CZBQTVerticalScene : public QWidget,
                           public CZBVerticalScene,
                           public IZBSliderEvent,
                           public IZBNumSpinerEvent,
                           public CZBQTSceneCanvas {
    Q_OBJECT

public:
    struct Model {
        double dChartWidth = -80;
        double dChartHeight = -40;
        double dDistanceRange = 30;
        double dHeightRange = 10;
        double dCameraHeight = 5;  // H
        double dVerticalAngle = 0; // degrees
        double dHorizontalAngle = 0;
        double dNear = 15;        // D
        double dZone = 7.5;       // L
        double dObjectHeight = 4; // h
        double dTop = 0;          // g, height of the upper edge at D + L
        double dObjectWidth = 10; // W
        double dResB = 1280;
        double dResA = 960;
        double dNearRatio = 0;
        double dFarRatio = 0;
        double dTilt = 0;
        double dOriginX = 40;
        double dBaseline = -20;
    };
    // Items by their place in the diagram.
    enum Line {
        kPoleAbove,
        kPoleBelow,
        kGroundBefore,
        kGroundZone,
        kGroundAfter,
        kObjectLine,
        kUpperLine,
        kFarRay,
        kNearRay,
        kLineCount
    };
    enum Text {
        kTextHeight,
        kTextNear,
        kTextZone,
        kTextObject,
        kTextTop,
        kTextAngle,
        kTextSpare,
        kTextCount
    };

    explicit CZBQTVerticalScene(IZBVerticalSceneEvent* pEvent);
    ~CZBQTVerticalScene() override;

    int Create(const wchar_t* szTitle, unsigned long dwStyle, const RECT& rect, void* pParent,
               unsigned int nId) override;
    int SetSkin(ImageVericalStyle* pStyle) override;
    using CZBVerticalScene::MoveWindow;
    void MoveWindow(RECT* pRect) override;
    void SetObjectDW(int nDistance, int nWidth) override;
    void SetRealXY(int nWidth, int nHeight) override;
    void SetVirtualHeight(double dHeight) override;
    void SetRes(int a, int b) override;

    void OnSliderValueChanged(int nId, double dValue) override;
    void OnCurrentNumChanged(unsigned int, int) override {}

    const Model& GetModel() const { return m_model; }
    CZBQTGraphicsLineItem* LineItem(int nIndex) const { return m_apLine[nIndex]; }
    QGraphicsTextItem* TextItem(int nIndex) const { return m_apText[nIndex]; }
    CZBQTVSliderItem* Knob(int nId) const { return m_apKnob[nId - 1]; }
    CZBQTPixmapItem* NearFigure() const { return m_pNearFigure; }
    CZBQTPixmapItem* FarFigure() const { return m_pFarFigure; }
    QGraphicsPixmapItem* Camera() const { return m_pCamera; }
    QGraphicsPathItem* ViewPolygon() const { return m_pPolygon; }
    // Scene y of a height and scene x of a distance under the current layout.
    double YOf(double dHeight) const;
    double XOf(double dDistance) const;

public slots:
    void OnClicked(int nHeightRange);
    void OnClicked1(int nDistanceRange);

protected:
    void mousePressEvent(QMouseEvent*) override {}
    void mouseReleaseEvent(QMouseEvent*) override {}
    void mouseMoveEvent(QMouseEvent*) override {}
    void enterEvent(QEnterEvent*) override {}
    void leaveEvent(QEvent*) override {}
    void resizeEvent(QResizeEvent* e) override;

private:
    void Layout();
    void PlacePole();
    void ComputeAngles();
    void ReportDistances();
    // The near distance that puts the lower edge where the upper edge meets (far, g).
    double NearForFarTop(double dFar) const;
    // The height of the upper edge at D + L for the current D, H and angle.
    double TopForNear() const;

    Model m_model;
    CZBQTGraphicsLineItem* m_apLine[kLineCount];
    CZBQTVSliderItem* m_apKnob[5];
    QGraphicsPixmapItem* m_pCamera;
    CZBQTPixmapItem* m_pNearFigure;
    CZBQTPixmapItem* m_pFarFigure;
    QGraphicsTextItem* m_apText[kTextCount];
    QGraphicsPathItem* m_pPolygon;
};

class CZBQTVerticalSceneC : public QWidget,
                            public CZBVerticalSceneC,
                            public IZBSliderEvent,
                            public IZBNumSpinerEvent,
                            public CZBQTSceneCanvas {
    Q_OBJECT

public:
    struct Model {
        double dChartWidth = -80;
        double dChartHeight = -40;
        double dDistanceRange = 30;
        double dHeightRange = 10;
        double dCameraHeight = 7; // H
        double dAxisDistance = 10;
        double dVerticalAngle = 17.46;
        double dNear = 7; // D
        double dZone = 0; // L
        double dOriginX = 40;
        double dBaseline = -20;
    };
    enum Line {
        kPoleAbove,
        kPoleBelow,
        kGroundBefore,
        kGroundZone,
        kGroundAfter,
        kAxisLine,
        kUnusedLine,
        kFarRay,
        kNearRay,
        kLevelLine,
        kLineCount
    };
    enum Text { kTextHeight, kTextNear, kTextZone, kTextAngle, kTextCount };

    explicit CZBQTVerticalSceneC(IZBVerticalSceneCEvent* pEvent);
    ~CZBQTVerticalSceneC() override;

    int Create(const wchar_t* szTitle, unsigned long dwStyle, const RECT& rect, void* pParent,
               unsigned int nId) override;
    int SetSkin(ImageVericalStyle* pStyle) override;
    using CZBVerticalSceneC::MoveWindow;
    void MoveWindow(RECT* pRect) override;
    void SetRealXY(int nWidth, int nHeight) override;
    void SetVirtualHeight(double dHeight) override;
    void SetParam(double dAngle, double dAxisDistance, double dHeight) override;

    void OnSliderValueChanged(int nId, double dValue) override;
    void OnCurrentNumChanged(unsigned int, int) override {}

    const Model& GetModel() const { return m_model; }
    CZBQTGraphicsLineItem* LineItem(int nIndex) const { return m_apLine[nIndex]; }
    QGraphicsTextItem* TextItem(int nIndex) const { return m_apText[nIndex]; }
    CZBQTVSliderItem* Knob(int nId) const { return m_apKnob[nId - 1]; }
    QGraphicsPixmapItem* Camera() const { return m_pCamera; }
    QGraphicsPathItem* ViewPolygon() const { return m_pPolygon; }

public slots:
    void OnClicked(int nHeightRange);
    void OnClicked1(int nDistanceRange);

protected:
    void mousePressEvent(QMouseEvent*) override {}
    void mouseReleaseEvent(QMouseEvent*) override {}
    void mouseMoveEvent(QMouseEvent*) override {}
    void enterEvent(QEnterEvent*) override {}
    void leaveEvent(QEvent*) override {}
    void resizeEvent(QResizeEvent* e) override;

private:
    void Layout();
    void PlacePole();
    // Zone length from D, H and the angle.
    double ZoneForNear() const;
    double Pixels(double dDistance) const;
    void ReportDistances();

    Model m_model;
    CZBQTGraphicsLineItem* m_apLine[kLineCount];
    CZBQTVSliderItem* m_apKnob[3];
    QGraphicsPixmapItem* m_pCamera;
    QGraphicsTextItem* m_apText[kTextCount];
    QGraphicsPathItem* m_pPolygon;
};
