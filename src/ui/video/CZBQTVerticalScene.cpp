/*
 * Draws two interactive side views of a camera on a pole and the stretch of ground between its
 * near and far rays. Each widget keeps a model in real units, and Layout turns it into pixel
 * positions for the lines, knobs, labels and filled shape. Knob moves, range boxes and most
 * setters change the model first and then call Layout, while the view angle stays fixed during a
 * drag. The first widget also tracks the height at which the far ray passes the far end, whereas
 * the second lets that ray meet the ground. The canvas base holds the view, the scene and the
 * range controls for both, and its Resize must run before Layout.
 */
#include "ui/video/CZBQTVerticalScene.h"

#include <algorithm>
#include <cmath>

#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QGraphicsView>
#include <QPainterPath>
#include <QPen>
#include <QSpinBox>

#include "ui/ZBSkinValue.h"

namespace {
constexpr double kPi = 3.1415926535;
// A near distance of 0 stands for this much where it divides.
constexpr double kMinNear = 0.0001;
// Limit of the height box in both widgets and of the distance box in the first. SetObjectDW clamps
// to it too, so the box takes the value unaltered.
constexpr int kRangeMax = 999;

double Radians(double dDegrees)
{
    return dDegrees / 180 * kPi;
}

double Degrees(double dRadians)
{
    return dRadians / kPi * 180;
}

// Rounds for the labels only; the model keeps its full precision.
QString Value(double v)
{
    return QString::asprintf("%0.1f", v);
}

// Angle from the pole to a ground point at a distance, seen from a height; a
// camera on the ground looking at its own foot sees it straight down.
double FromPole(double dDistance, double dHeight)
{
    // Zero over zero would give NaN and spread through every angle. A height of 0 with a positive
    // distance is fine: the quotient is infinite and the arctangent gives 90 degrees. Distance 4
    // at height 4 gives 45.
    if (dDistance == 0 && dHeight == 0)
        return 0;
    return std::atan(dDistance / dHeight);
}

double NonZero(double dNear)
{
    return dNear == 0 ? kMinNear : dNear;
}

QString SkinName(const std::wstring& name)
{
    return WideToQString(name.c_str());
}

void SetLine(CZBQTGraphicsLineItem* pLine, double x1, double y1, double x2, double y2)
{
    pLine->setLine(x1, y1, x2, y2);
}

void OpenWindow(QWidget* pWidget, const wchar_t* szTitle, unsigned long dwStyle, const RECT& rect,
                void* pParent)
{
    // Changing the parent hides a widget, so the visibility is set last.
    pWidget->setParent(static_cast<QWidget*>(pParent));
    pWidget->setWindowTitle(WideToQString(szTitle));
    pWidget->setGeometry(rect.left, rect.top, rect.right - rect.left + 1,
                         rect.bottom - rect.top + 1);
    pWidget->setVisible((dwStyle & WS_VISIBLE) != 0);
}
} // namespace

// ---------------------------------------------------------------------------

CZBQTSceneCanvas::CZBQTSceneCanvas(QWidget* pWidget, const QColor& background)
    : m_pWidget(pWidget), m_pView(new QGraphicsView(pWidget)), m_pScene(new QGraphicsScene(pWidget))
{
    m_pView->setRenderHint(QPainter::Antialiasing, false);
    m_pView->setDragMode(QGraphicsView::NoDrag);
    // The view does not save the painter between items, so an item that changes the painter's
    // state in its paint code must restore it itself.
    m_pView->setOptimizationFlags(QGraphicsView::DontSavePainterState);
    m_pView->setViewportUpdateMode(QGraphicsView::SmartViewportUpdate);
    m_pView->setTransformationAnchor(QGraphicsView::NoAnchor);
    m_pScene->setBackgroundBrush(background);
}

CZBQTGraphicsLineItem* CZBQTSceneCanvas::AddLine(const QColor& colour)
{
    auto* pLine = new CZBQTGraphicsLineItem;
    pLine->setPen(QPen(colour, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    // The scene takes ownership of an added item, so the pointers kept by the widgets must not be
    // deleted separately.
    m_pScene->addItem(pLine);
    return pLine;
}

QGraphicsTextItem* CZBQTSceneCanvas::AddText()
{
    auto* pText = new QGraphicsTextItem;
    pText->setDefaultTextColor(Qt::white);
    m_pScene->addItem(pText);
    return pText;
}

CZBQTVSliderItem* CZBQTSceneCanvas::AddKnob(int nId, bool bVertical, double dZ,
                                            IZBSliderEvent* pSink)
{
    auto* pKnob = new CZBQTVSliderItem(nId, bVertical);
    pKnob->setZValue(dZ);
    pKnob->SetSliderEvent(pSink);
    m_pScene->addItem(pKnob);
    return pKnob;
}

// Reads three consecutive names: normal, focused, pressed. The pressed picture goes with the
// normal one and depends on that name being set, while the focused picture is applied on its own.
void CZBQTSceneCanvas::SkinKnob(CZBQTVSliderItem* pKnob, const std::wstring* pNames)
{
    if (!pNames[1].empty())
        pKnob->SetImage(CZBQTVSliderItem::kFocused, SkinName(pNames[1]));
    if (!pNames[0].empty()) {
        pKnob->SetImage(CZBQTVSliderItem::kNormal, SkinName(pNames[0]));
        pKnob->SetImage(CZBQTVSliderItem::kPressed, SkinName(pNames[2]));
    }
}

void CZBQTSceneCanvas::AddRangeControls(const ImageVericalStyle& style, double dHeightRange,
                                        double dDistanceRange, int nDistanceMax)
{
    const int w = m_pWidget->width(), h = m_pWidget->height();
    for (int i = 0; i < 3; ++i) {
        m_apLabel[i] = AddText();
        // These three skin entries are shown as text; they are not loaded as pictures.
        m_apLabel[i]->setPlainText(WideToQString(style.strImage[9 + i].c_str()));
    }
    m_apLabel[0]->setPos(100, 0);
    m_apLabel[0]->setZValue(-0.2);
    m_apLabel[1]->setPos(w - 100, h - 30);
    m_apLabel[2]->setPos(w - 100 + 40, 0);

    m_pHeightBox = new QSpinBox(m_pWidget);
    m_pHeightBox->setGeometry(70, 5, 40, 20);
    // The range comes before the value because a spin box clamps to its current range, which by
    // default ends at 99; a starting value of 200 would otherwise be cut.
    m_pHeightBox->setRange(1, kRangeMax);
    m_pHeightBox->setValue(static_cast<int>(dHeightRange));
    m_pDistanceBox = new QSpinBox(m_pWidget);
    m_pDistanceBox->setGeometry(w - 100 + 50, h - 25, 40, 20);
    m_pDistanceBox->setRange(1, nDistanceMax);
    m_pDistanceBox->setValue(static_cast<int>(dDistanceRange));
    // A child created after its parent became visible stays hidden until it is shown explicitly.
    m_pHeightBox->show();
    m_pDistanceBox->show();
}

void CZBQTSceneCanvas::PlaceRangeControls()
{
    const int w = m_pWidget->width(), h = m_pWidget->height();
    // Layout calls this on every pass, including resizes that come before SetSkin has created the
    // controls, so each pointer is tested. The positions here replace those given at creation.
    if (m_apLabel[0])
        m_apLabel[0]->setPos(0, 0);
    if (m_pHeightBox)
        m_pHeightBox->setGeometry(95, 5, 40, 20);
    if (m_apLabel[1])
        m_apLabel[1]->setPos(w - 140, h - 30);
    if (m_pDistanceBox)
        m_pDistanceBox->setGeometry(w - 140 + 95, h - 25, 40, 20);
    if (m_apLabel[2])
        m_apLabel[2]->setPos(w - 140 + 40, 0);
}

void CZBQTSceneCanvas::Resize()
{
    const int w = m_pWidget->width(), h = m_pWidget->height();
    m_pView->setGeometry(0, 0, w, h);
    // The scene is kept ten pixels smaller than the view each way, so a 500 by 400 widget gets a
    // scene of 490 by 390.
    m_rcScene = QRectF(0, 0, w - 10, h - 10);
    m_pScene->setSceneRect(m_rcScene);
    m_pScene->update();
    m_pView->update();
}

// ---------------------------------------------------------------------------

CZBQTVerticalScene::CZBQTVerticalScene(IZBVerticalSceneEvent* pEvent)
    : QWidget(nullptr), CZBVerticalScene(pEvent), CZBQTSceneCanvas(this, QColor(105, 113, 127))
{
    const QColor white(255, 255, 255), zone(121, 166, 92), object(159, 194, 255), ray(252, 232, 59);
    // Colours are matched to lines by position, so a new line index needs its colour at the same
    // place; a missing entry would be a default, invalid colour.
    const QColor colours[kLineCount] = {white, white, white, zone, white, object, white, ray, ray};
    for (int i = 0; i < kLineCount; ++i)
        m_apLine[i] = AddLine(colours[i]);
    m_apKnob[0] = AddKnob(1, true, 1, this);
    m_pCamera = new QGraphicsPixmapItem;
    m_pScene->addItem(m_pCamera);
    m_apKnob[1] = AddKnob(2, false, 1, this);
    // This knob lies one level below the near knob, so the near knob is on top where the two
    // overlap.
    m_apKnob[2] = AddKnob(3, false, 0, this);
    m_pNearFigure = new CZBQTPixmapItem(0, true);
    m_pFarFigure = new CZBQTPixmapItem(0, true);
    for (CZBQTPixmapItem* pFigure : {m_pNearFigure, m_pFarFigure}) {
        // Puts the figures above the filled shape at -0.2 but below the lines at 0.
        pFigure->setZValue(-0.1);
        m_pScene->addItem(pFigure);
    }
    m_apKnob[3] = AddKnob(4, true, 1, this);
    m_apKnob[4] = AddKnob(5, true, 1, this);
    for (QGraphicsTextItem*& pText : m_apText)
        pText = AddText();
    m_pPolygon = new QGraphicsPathItem;
    m_pPolygon->setBrush(QColor(75, 79, 87));
    m_pPolygon->setZValue(-0.2);
    m_pScene->addItem(m_pPolygon);
    ComputeAngles();
    m_pView->setScene(m_pScene);
}

CZBQTVerticalScene::~CZBQTVerticalScene() = default;

int CZBQTVerticalScene::Create(const wchar_t* szTitle, unsigned long dwStyle, const RECT& rect,
                               void* pParent, unsigned int)
{
    OpenWindow(this, szTitle, dwStyle, rect, pParent);
    return 1;
}

int CZBQTVerticalScene::SetSkin(ImageVericalStyle* pStyle)
{
    if (!pStyle)
        return 0;
    // The skin array is read by position: 0 to 2 for vertical knobs, 3 to 5 for horizontal ones, 6
    // and 7 for the near and far figures, 8 for the camera, 9 to 11 for label texts.
    for (int id : {1, 4, 5})
        SkinKnob(Knob(id), &pStyle->strImage[0]);
    for (int id : {2, 3})
        SkinKnob(Knob(id), &pStyle->strImage[3]);
    if (!pStyle->strImage[6].empty())
        m_pNearFigure->SetImage(SkinName(pStyle->strImage[6]));
    if (!pStyle->strImage[7].empty())
        m_pFarFigure->SetImage(SkinName(pStyle->strImage[7]));
    if (!pStyle->strImage[8].empty())
        m_pCamera->setPixmap(QPixmap(SkinImagePath(pStyle->strImage[8].c_str())));
    AddRangeControls(*pStyle, m_model.dHeightRange, m_model.dDistanceRange, kRangeMax);
    // Connected only after the boxes have their starting values, so filling them in does not run
    // the slots and rescale the model.
    connect(m_pHeightBox, qOverload<int>(&QSpinBox::valueChanged), this,
            &CZBQTVerticalScene::OnClicked);
    connect(m_pDistanceBox, qOverload<int>(&QSpinBox::valueChanged), this,
            &CZBQTVerticalScene::OnClicked1);
    return 1;
}

void CZBQTVerticalScene::MoveWindow(RECT* pRect)
{
    if (pRect)
        setGeometry(pRect->left, pRect->top, pRect->right - pRect->left + 1,
                    pRect->bottom - pRect->top + 1);
}

// Screen y grows downward, so height is subtracted from the baseline. With baseline 370, chart
// height 350 and range 10, a height of 4 lands at 230.
double CZBQTVerticalScene::YOf(double dHeight) const
{
    return m_model.dBaseline - dHeight / m_model.dHeightRange * m_model.dChartHeight;
}

double CZBQTVerticalScene::XOf(double dDistance) const
{
    return m_model.dOriginX + dDistance / m_model.dDistanceRange * m_model.dChartWidth;
}

// The horizontal angle is twice the angle of half the object's width: width 6 at distance 3 gives
// 90 degrees. The vertical angle scales it by the resolution ratio. The tangent of pi minus an
// angle is the negated tangent, so the top height agrees with TopForNear.
void CZBQTVerticalScene::ComputeAngles()
{
    Model& m = m_model;
    m.dHorizontalAngle = Degrees(2 * std::atan(m.dObjectWidth / 2 / NonZero(m.dNear)));
    m.dVerticalAngle = m.dHorizontalAngle * m.dResA / m.dResB;
    m.dTop = (m.dNear + m.dZone) /
                 std::tan(kPi - FromPole(m.dNear, m.dCameraHeight) - Radians(m.dVerticalAngle)) +
             m.dCameraHeight;
}

// Finds where the near ray meets the ground when the far ray must pass through the stored top
// height at dFar. The far ray's angle from the pole, less the view angle, gives the near ray. With
// camera height 4, top 3, dFar 10 and a view angle of 30, 84.3 less 30 is 54.3 degrees, so the
// near distance is about 5.56. A top level with the camera has its own branch, which avoids a
// division by zero.
double CZBQTVerticalScene::NearForFarTop(double dFar) const
{
    const Model& m = m_model;
    const double H = m.dCameraHeight, g = m.dTop, v = Radians(m.dVerticalAngle);
    double a;
    if (g < H)
        a = std::atan(dFar / (H - g)) - v;
    else if (g > H)
        a = kPi - std::atan(dFar / (g - H)) - v;
    else
        a = kPi / 2 - v;
    return std::tan(a) * H;
}

// The reverse of NearForFarTop: the near distance is given and the top height follows. Camera
// height 4, near 4, zone 6 and a view angle of 30 put the far ray 75 degrees from the pole, so the
// top is 4 - 10 / 3.73, about 1.32. Beyond 90 degrees the tangent turns negative and the top rises
// above the camera.
double CZBQTVerticalScene::TopForNear() const
{
    const Model& m = m_model;
    return m.dCameraHeight - (m.dNear + m.dZone) / std::tan(Radians(m.dVerticalAngle) +
                                                            FromPole(m.dNear, m.dCameraHeight));
}

void CZBQTVerticalScene::PlacePole()
{
    const Model& m = m_model;
    // Distance from the chart's top edge down to the camera. Range 10, camera height 4 and chart
    // height 350 give 210, so the pole is split at y 230.
    const double c = (m.dHeightRange - m.dCameraHeight) / m.dHeightRange * m.dChartHeight;
    SetLine(m_apLine[kPoleAbove], 40, 20, 40, c + 20);
    SetLine(m_apLine[kPoleBelow], 40, c + 20, 40, m.dBaseline);
}

void CZBQTVerticalScene::Layout()
{
    PlaceRangeControls();
    Model& m = m_model;
    m.dOriginX = 40;
    // Leaves 20 pixels above and below the chart and 40 on either side. A scene height of 390
    // gives baseline 370 and chart height 350. These values replace whatever SetRealXY stored.
    m.dBaseline = SceneHeight() - 20;
    m.dChartWidth = SceneWidth() - 80;
    m.dChartHeight = SceneHeight() - 40;
    const double ox = m.dOriginX, base = m.dBaseline, cw = m.dChartWidth, ch = m.dChartHeight;
    const double c = (m.dHeightRange - m.dCameraHeight) / m.dHeightRange * ch;
    const QPointF camera(40, c + 20);
    PlacePole();

    m_apText[kTextHeight]->setPlainText(Value(m.dCameraHeight));
    m_apText[kTextHeight]->setPos(ox - 25, base - (base - c - 20) / 2);
    // The offsets 9 and 22.5 centre a knob 18 by 45 pixels on its point; the horizontal knobs use
    // the same two numbers swapped. Ranges are in scene pixels, which OnSliderValueChanged
    // converts back to units.
    Knob(1)->setPos(ox - 9, c + 20 - 22.5);
    Knob(1)->SetRange(20, base);
    m_pCamera->setPos(ox - 35, c + 20 - 8);
    m_apText[kTextAngle]->setPlainText(Value(m.dVerticalAngle));
    m_apText[kTextAngle]->setPos(ox + 10, c + 20 - 5);

    const double d = m.dNear / m.dDistanceRange * cw, l = m.dZone / m.dDistanceRange * cw;
    SetLine(m_apLine[kGroundBefore], ox, base, ox + d, base);
    SetLine(m_apLine[kGroundZone], ox + d, base, ox + d + l, base);
    SetLine(m_apLine[kGroundAfter], ox + d + l, base, ox + cw, base);

    const double dFigure = m.dObjectHeight / m.dHeightRange * ch;
    Knob(2)->setPos(ox + d - 22.5, base - 9);
    // The near knob may go from the pole to the far end, and the far knob from the near end to the
    // end of the axis, so neither can be dragged past the other.
    Knob(2)->SetRange(ox, ox + d + l);
    m_pNearFigure->SetBaseOffset(d + 40 - 20, base - 238);
    m_pNearFigure->SetHeight(dFigure);
    m_apText[kTextNear]->setPlainText(Value(m.dNear));
    m_apText[kTextNear]->setPos(ox + d / 2, base + 3);
    m_apText[kTextZone]->setPlainText(Value(m.dZone));
    m_apText[kTextZone]->setPos(ox + d + l / 2, base + 3);

    Knob(3)->setPos(ox + d + l - 22.5, base - 9);
    Knob(3)->SetRange(ox + d, ox + cw);
    m_pFarFigure->SetBaseOffset(ox + d + l - 20, base - 238);
    m_pFarFigure->SetHeight(dFigure);

    const double xf = ox + d + l, yh = YOf(m.dObjectHeight), yg = YOf(m.dTop), top = base - ch;
    SetLine(m_apLine[kObjectLine], xf, yh, xf, yg);
    // A smaller y is higher up. If the far ray passes at or above the chart's top edge, a
    // one-pixel stub is drawn, as the line would otherwise run downward.
    if (yg > top)
        SetLine(m_apLine[kUpperLine], xf, yg, xf, top);
    else
        SetLine(m_apLine[kUpperLine], xf, yg, xf, yg - 1);

    Knob(4)->setPos(xf - 9, yh - 22.5);
    // The object's knob stops at the top height and the top's knob stops at the object's height,
    // which keeps the object below the far ray while dragging.
    Knob(4)->SetRange(yg, base);
    m_apText[kTextObject]->setPlainText(Value(m.dObjectHeight));
    m_apText[kTextObject]->setPos(xf + 25, base - (base - yh) / 2);
    Knob(5)->setPos(xf - 9, yg - 22.5);
    Knob(5)->SetRange(top, yh);
    m_apText[kTextTop]->setPlainText(Value(m.dTop));
    m_apText[kTextTop]->setPos(xf + 25, top - 5);

    SetLine(m_apLine[kFarRay], xf, yg, camera.x(), camera.y());
    SetLine(m_apLine[kNearRay], camera.x(), camera.y(), ox + d, base);

    QPainterPath path(camera);
    path.lineTo(ox + d, base);
    path.lineTo(xf, base);
    path.lineTo(xf, yg);
    path.closeSubpath();
    m_pPolygon->setPath(path);

    // Shares of the picture height; a near distance of 0 divides as a very small one.
    const double D = NonZero(m.dNear), H = m.dCameraHeight, L = m.dZone, g = m.dTop;
    // Height of the picture's slice at the far end. The near ray, extended past the ground, lies L
    // * H / D below it there. With H 4, D 4, L 6 and g 1.32 the span is 7.32. An object 1 high
    // fills about 0.14 of it; at the near distance the span shrinks to 4/10, about 2.93, and the
    // object fills 0.34.
    const double dSpan = g + L * H / D;
    m.dFarRatio = m.dObjectHeight / dSpan;
    m.dNearRatio = m.dObjectHeight / (D * dSpan / (L + D));
    const double dShare = g / dSpan;
    // Angle of the view's centre line against the horizontal, negative when looking down: a near
    // ray 45 degrees from the pole and a view angle of 30 give 45 - 90 + 15 = -30.
    m.dTilt = Degrees(FromPole(m.dNear, H)) - 90 + m.dVerticalAngle / 2;
    // Sent on every Layout, resizes included, so a sink that answers with a setter that lays out
    // again would re-enter this method.
    if (m_pEvent) {
        m_pEvent->OnRatioChanged(dShare, m.dNearRatio, m.dFarRatio, dShare);
        m_pEvent->OnTiltChanged(m.dTilt, H);
    }
}

void CZBQTVerticalScene::ReportDistances()
{
    if (!m_pEvent)
        return;
    m_pEvent->OnAngleChanged(m_model.dHorizontalAngle);
    // The first argument tells the ends apart: 1 is the near distance, 0 the far end measured from
    // the pole. Near 4 with zone 6 is reported as 4 and 10.
    m_pEvent->OnDistanceChanged(1, m_model.dNear);
    m_pEvent->OnDistanceChanged(0, m_model.dNear + m_model.dZone);
}

void CZBQTVerticalScene::SetObjectDW(int nDistance, int nWidth)
{
    if (nDistance != m_model.dNear) {
        // Twice the distance, within what the range box takes; its slot rescales the model.
        const int nRange = static_cast<int>(std::clamp(2LL * nDistance, 1LL, 1LL * kRangeMax));
        if (m_pDistanceBox)
            m_pDistanceBox->setValue(nRange);
        else if (nRange != m_model.dDistanceRange)
            OnClicked1(nRange);
    }
    // Must follow the range change, whose slot rescales the old near distance and the zone. With
    // range 20, near 5 and zone 4, a new distance of 30 makes the range 60 and the zone 12; only
    // then does near become 30.
    m_model.dNear = nDistance;
    m_model.dObjectWidth = nWidth;
    ComputeAngles();
    ReportDistances();
    Layout();
}

// Zero leaves that dimension as it is. Nothing is redrawn, and the next Layout takes the chart
// size from the scene again.
void CZBQTVerticalScene::SetRealXY(int nWidth, int nHeight)
{
    if (nWidth != 0)
        m_model.dChartWidth = nWidth;
    if (nHeight != 0)
        m_model.dChartHeight = nHeight;
}

void CZBQTVerticalScene::SetVirtualHeight(double dHeight)
{
    m_model.dCameraHeight = dHeight;
    // Only the two pole lines move now; the knob, camera picture and rays keep their places until
    // the next Layout.
    PlacePole();
}

void CZBQTVerticalScene::SetRes(int a, int b)
{
    // A resolution without lines has no angle to give.
    if (a <= 0 || b <= 0)
        return;
    // The first number is the numerator of the ratio: 1080 and 1920 turn a horizontal angle of 80
    // into a vertical one of 45.
    m_model.dResA = a;
    m_model.dResB = b;
    ComputeAngles();
    ReportDistances();
    Layout();
}

void CZBQTVerticalScene::OnSliderValueChanged(int nId, double dValue)
{
    Model& m = m_model;
    const bool bVertical = nId == 1 || nId == 4 || nId == 5;
    // A chart without extent maps every position to the same value: nothing to read.
    if ((bVertical && m.dChartHeight == 0) || (!bVertical && m.dChartWidth == 0))
        return;
    // Inverse of YOf: y 230 with baseline 370, chart height 350 and range 10 reads as 4. Both
    // conversions are computed, but a case uses just the one for its knob's direction, whose
    // extent was checked above.
    const double dHeight = (m.dBaseline - dValue) / m.dChartHeight * m.dHeightRange;
    const double dDistance = (dValue - m.dOriginX) / m.dChartWidth * m.dDistanceRange;
    switch (nId) {
    case 1: {
        m.dCameraHeight = dHeight;
        // Raising the camera keeps the far end and the top height. With the view angle fixed, the
        // near distance has to give way, and the zone takes up the difference.
        const double o = m.dNear + m.dZone;
        m.dNear = NearForFarTop(o);
        m.dZone = o - m.dNear;
        if (m_pEvent)
            m_pEvent->OnDistanceChanged(1, m.dNear);
        Layout();
        break;
    }
    case 2: {
        // Here the far end stays and the near end is given by the knob, so the top height is the
        // value solved for. It must be computed after both distances are updated.
        const double s = m.dNear + m.dZone;
        m.dNear = dDistance;
        m.dZone = s - m.dNear;
        m.dTop = TopForNear();
        Layout();
        if (m_pEvent)
            m_pEvent->OnDistanceChanged(1, m.dNear);
        // Runs after Layout, which sets the figure's base offset itself.
        m_pNearFigure->SetCenterX(dValue);
        break;
    }
    case 3: {
        // The far end follows the knob while the top height is held, so the near distance is
        // solved from it and both ends are reported.
        const double o = dDistance;
        m.dNear = NearForFarTop(o);
        m.dZone = o - m.dNear;
        Layout();
        if (m_pEvent) {
            m_pEvent->OnDistanceChanged(0, o);
            m_pEvent->OnDistanceChanged(1, m.dNear);
        }
        m_pFarFigure->SetCenterX(dValue);
        break;
    }
    case 4:
        m.dObjectHeight = std::max(0.0, dHeight);
        Layout();
        m_pNearFigure->SetHeight(m.dBaseline - dValue);
        m_pFarFigure->SetHeight(m.dBaseline - dValue);
        break;
    case 5: {
        m.dTop = dHeight;
        const double o = m.dNear + m.dZone;
        m.dNear = NearForFarTop(o);
        m.dZone = o - m.dNear;
        if (m_pEvent)
            m_pEvent->OnDistanceChanged(1, m.dNear);
        Layout();
        break;
    }
    default:
        break;
    }
}

void CZBQTVerticalScene::OnClicked(int nHeightRange)
{
    if (nHeightRange < 1)
        return;
    Model& m = m_model;
    // Uses the old range, so it must come before the new one is stored. The camera keeps its place
    // on the chart: height 4 of 10 becomes 8 of 20. The top height depends on the camera and is
    // solved afterwards.
    m.dCameraHeight = nHeightRange * m.dCameraHeight / m.dHeightRange;
    m.dTop = TopForNear();
    m.dHeightRange = nHeightRange;
    Layout();
}

void CZBQTVerticalScene::OnClicked1(int nDistanceRange)
{
    if (nDistanceRange < 1)
        return;
    Model& m = m_model;
    // Near and zone grow with the range, so the ground marks keep their pixels: 5 of 20 becomes 15
    // of 60. The view angle does not change, so the top height must be solved again.
    const double dScale = nDistanceRange / m.dDistanceRange;
    m.dNear *= dScale;
    m.dZone *= dScale;
    m.dTop = TopForNear();
    m.dDistanceRange = nDistanceRange;
    Layout();
}

void CZBQTVerticalScene::resizeEvent(QResizeEvent*)
{
    // Resize comes first because Layout derives the chart from the scene's size.
    Resize();
    Layout();
}

// ---------------------------------------------------------------------------

CZBQTVerticalSceneC::CZBQTVerticalSceneC(IZBVerticalSceneCEvent* pEvent)
    : QWidget(nullptr), CZBVerticalSceneC(pEvent), CZBQTSceneCanvas(this, QColor(157, 164, 174))
{
    const QColor white(255, 255, 255), axis(79, 194, 255), ray(252, 236, 35);
    const QColor colours[kLineCount] = {white, white, white, white, white,
                                        axis,  white, ray,   ray,   white};
    for (int i = 0; i < kLineCount; ++i)
        m_apLine[i] = AddLine(colours[i]);
    // The pen is a copy, so the dashed style takes effect only once it is set back on the line.
    QPen dashed = m_apLine[kLevelLine]->pen();
    dashed.setStyle(Qt::DashLine);
    m_apLine[kLevelLine]->setPen(dashed);
    m_apKnob[0] = AddKnob(1, true, 1, this);
    m_apKnob[1] = AddKnob(2, false, 1, this);
    m_apKnob[2] = AddKnob(3, false, 0, this);
    m_pCamera = new QGraphicsPixmapItem;
    m_pScene->addItem(m_pCamera);
    for (QGraphicsTextItem*& pText : m_apText)
        pText = AddText();
    m_apText[kTextAngle]->setDefaultTextColor(QColor(218, 75, 7));
    m_pPolygon = new QGraphicsPathItem;
    m_pPolygon->setBrush(QColor(252, 236, 35));
    m_pPolygon->setZValue(-0.2);
    m_pScene->addItem(m_pPolygon);
    // The zone is derived from the model's starting values, so that the first Layout already has a
    // matching far end.
    m_model.dZone = ZoneForNear();
    m_pView->setScene(m_pScene);
}

CZBQTVerticalSceneC::~CZBQTVerticalSceneC() = default;

int CZBQTVerticalSceneC::Create(const wchar_t* szTitle, unsigned long dwStyle, const RECT& rect,
                                void* pParent, unsigned int)
{
    OpenWindow(this, szTitle, dwStyle, rect, pParent);
    return 1;
}

int CZBQTVerticalSceneC::SetSkin(ImageVericalStyle* pStyle)
{
    if (!pStyle)
        return 0;
    SkinKnob(Knob(1), &pStyle->strImage[0]);
    for (int id : {2, 3})
        SkinKnob(Knob(id), &pStyle->strImage[3]);
    if (!pStyle->strImage[8].empty())
        m_pCamera->setPixmap(QPixmap(SkinImagePath(pStyle->strImage[8].c_str())));
    AddRangeControls(*pStyle, m_model.dHeightRange, m_model.dDistanceRange, 9999);
    connect(m_pHeightBox, qOverload<int>(&QSpinBox::valueChanged), this,
            &CZBQTVerticalSceneC::OnClicked);
    connect(m_pDistanceBox, qOverload<int>(&QSpinBox::valueChanged), this,
            &CZBQTVerticalSceneC::OnClicked1);
    return 1;
}

void CZBQTVerticalSceneC::MoveWindow(RECT* pRect)
{
    if (pRect)
        setGeometry(pRect->left, pRect->top, pRect->right - pRect->left + 1,
                    pRect->bottom - pRect->top + 1);
}

// Adds the view angle to the near ray's angle and follows the far ray to the ground. Height 4,
// near 4 and a view angle of 30 give 75 degrees, a far end at 14.93 and a zone of 10.93. The sum
// must stay below 90 degrees, or the far ray does not meet the ground ahead.
double CZBQTVerticalSceneC::ZoneForNear() const
{
    const Model& m = m_model;
    const double H = m.dCameraHeight;
    return std::tan(Radians(Degrees(FromPole(m.dNear, H)) + m.dVerticalAngle)) * H - m.dNear;
}

// Converts a length, not a position; callers add the origin to get an x.
double CZBQTVerticalSceneC::Pixels(double dDistance) const
{
    return dDistance / m_model.dDistanceRange * m_model.dChartWidth;
}

void CZBQTVerticalSceneC::PlacePole()
{
    const Model& m = m_model;
    const double c = (m.dHeightRange - m.dCameraHeight) / m.dHeightRange * m.dChartHeight;
    SetLine(m_apLine[kPoleAbove], 40, 20, 40, c + 20);
    SetLine(m_apLine[kPoleBelow], 40, c + 20, 40, m.dBaseline);
}

// Unlike the first widget's Layout, this one sends nothing to the sink; the knob handlers report
// after calling it.
void CZBQTVerticalSceneC::Layout()
{
    PlaceRangeControls();
    Model& m = m_model;
    m.dOriginX = 40;
    m.dBaseline = SceneHeight() - 20;
    m.dChartWidth = SceneWidth() - 80;
    m.dChartHeight = SceneHeight() - 40;
    const double ox = m.dOriginX, base = m.dBaseline, cw = m.dChartWidth, H = m.dCameraHeight;
    const double c = (m.dHeightRange - H) / m.dHeightRange * m.dChartHeight;
    const QPointF camera(40, c + 20);
    PlacePole();

    m_apText[kTextHeight]->setPlainText(Value(H));
    m_apText[kTextHeight]->setPos(ox - 25, base - (base - c - 20) / 2);
    Knob(1)->setPos(ox - 9, c + 20 - 22.5);
    Knob(1)->SetRange(20, base);
    m_pCamera->setPos(ox - 35, c + 20 - 8);
    m_apText[kTextAngle]->setPlainText(Value(m.dVerticalAngle) + QChar(0xB0));
    m_apText[kTextAngle]->setPos(ox + 10, c + 25);

    const double d = Pixels(m.dNear), l = Pixels(m.dZone);
    SetLine(m_apLine[kGroundBefore], ox, base, ox + d, base);
    SetLine(m_apLine[kGroundZone], ox + d, base, ox + d + l, base);
    SetLine(m_apLine[kGroundAfter], ox + d + l, base, ox + cw, base);
    // The foot of this line comes from SetParam alone, so dragging the near or far knob leaves it
    // in place.
    SetLine(m_apLine[kAxisLine], ox + Pixels(m.dAxisDistance), base, camera.x(), camera.y());
    SetLine(m_apLine[kLevelLine], camera.x(), camera.y(), ox + cw, camera.y());

    // The near knob stops where the far end reaches the end of the axis; the far
    // knob where the near end reaches the pole.
    const double v = m.dVerticalAngle;
    Knob(2)->setPos(ox + d - 22.5, base - 9);
    // With distance range 20, height 4 and a view angle of 30, the far limit is 78.7 degrees from
    // the pole. The near ray is then at 48.7, so the knob stops at about 4.55 units.
    Knob(2)->SetRange(
        ox, ox + Pixels(std::tan(Radians(Degrees(FromPole(m.dDistanceRange, H)) - v)) * H));
    m_apText[kTextNear]->setPlainText(Value(m.dNear));
    m_apText[kTextNear]->setPos(ox + d / 2, base + 3);
    m_apText[kTextZone]->setPlainText(Value(m.dZone));
    m_apText[kTextZone]->setPos(ox + d + l / 2, base + 3);
    Knob(3)->setPos(ox + d + l - 22.5, base - 9);
    Knob(3)->SetRange(ox + Pixels(std::tan(Radians(v)) * H), ox + cw);

    const double xf = ox + d + l;
    SetLine(m_apLine[kFarRay], xf, base, camera.x(), camera.y());
    SetLine(m_apLine[kNearRay], camera.x(), camera.y(), ox + d, base);
    // The far ray ends on the ground here, so the filled shape is a triangle.
    QPainterPath path(camera);
    path.lineTo(xf, base);
    path.lineTo(ox + d, base);
    path.closeSubpath();
    m_pPolygon->setPath(path);
}

void CZBQTVerticalSceneC::ReportDistances()
{
    if (!m_pEvent)
        return;
    m_pEvent->OnDistanceChanged(1, m_model.dNear);
    m_pEvent->OnDistanceChanged(0, m_model.dNear + m_model.dZone);
}

void CZBQTVerticalSceneC::SetRealXY(int nWidth, int nHeight)
{
    if (nWidth != 0)
        m_model.dChartWidth = nWidth;
    if (nHeight != 0)
        m_model.dChartHeight = nHeight;
}

void CZBQTVerticalSceneC::SetVirtualHeight(double dHeight)
{
    m_model.dCameraHeight = dHeight;
    PlacePole();
}

void CZBQTVerticalSceneC::SetParam(double dAngle, double dAxisDistance, double dHeight)
{
    m_model.dCameraHeight = dHeight;
    m_model.dAxisDistance = dAxisDistance;
    m_model.dVerticalAngle = dAngle;
    // Needs the new height and angle, so it follows their assignment. The near distance is kept,
    // and the sink is not told of the change.
    m_model.dZone = ZoneForNear();
    Layout();
}

void CZBQTVerticalSceneC::OnSliderValueChanged(int nId, double dValue)
{
    Model& m = m_model;
    const bool bVertical = nId == 1;
    // A chart without extent maps every position to the same value: nothing to read.
    if ((bVertical && m.dChartHeight == 0) || (!bVertical && m.dChartWidth == 0))
        return;
    switch (nId) {
    case 1:
        m.dCameraHeight = (m.dBaseline - dValue) / m.dChartHeight * m.dHeightRange;
        // The near distance stays under its knob while the far end moves, so just the far end is
        // reported. The tilt argument is a constant -1 in this widget.
        m.dZone = ZoneForNear();
        Layout();
        if (m_pEvent) {
            m_pEvent->OnTiltChanged(-1, m.dCameraHeight);
            m_pEvent->OnDistanceChanged(0, m.dNear + m.dZone);
        }
        break;
    case 2:
        m.dNear = (dValue - m.dOriginX) / m.dChartWidth * m.dDistanceRange;
        m.dZone = ZoneForNear();
        Layout();
        ReportDistances();
        break;
    case 3: {
        const double b = (dValue - m.dOriginX) / m.dChartWidth * m.dDistanceRange;
        const double H = m.dCameraHeight;
        // Inverse of ZoneForNear: a far end at 14.93 seen from height 4 is 75 degrees from the
        // pole, less 30 leaves 45, so near is 4. Taking the zone as the difference keeps the far
        // end under the knob.
        m.dNear = std::tan(Radians(Degrees(FromPole(b, H)) - m.dVerticalAngle)) * H;
        m.dZone = b - m.dNear;
        Layout();
        ReportDistances();
        break;
    }
    default:
        break;
    }
}

void CZBQTVerticalSceneC::OnClicked(int nHeightRange)
{
    if (nHeightRange < 1)
        return;
    // The camera height keeps its units here, so the camera moves on the chart: height 4 sits at
    // 40% of range 10 but at 20% of range 20.
    m_model.dHeightRange = nHeightRange;
    Layout();
}

void CZBQTVerticalSceneC::OnClicked1(int nDistanceRange)
{
    if (nDistanceRange < 1)
        return;
    // Near and zone also keep their units, so a larger range draws them closer to the pole, and no
    // distance needs reporting.
    m_model.dDistanceRange = nDistanceRange;
    Layout();
}

void CZBQTVerticalSceneC::resizeEvent(QResizeEvent*)
{
    Resize();
    Layout();
}
