/*
 * Surrounds a drawing child with scroll, zoom and row controls, all working on one shared model.
 * Calls from outside and moves of the controls change the model and then repaint the child; where
 * width, offset or zoom may have changed, the model is first copied back into the scroll bar and
 * zoomer. Signals from the child travel the other way, to the sink, together with the control id.
 * A drag flag set by the child's mouse signals holds off outside position updates until the button
 * is released.
 */
#include "ui/video/CZBQTPlayProgressPanel.h"

#include <cmath>

#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSlider>
#include <QTimer>

#include "ui/ZBSkinValue.h"
#include "ui/qt/ZBQTButton.h"
#include "ui/qt/ZBQTSliderCtrl.h"
#include "ui/video/ZBQtPlayProgressPanel.h"
#include "ui/ZBLog.h"

namespace {
// Layout texts read by the panel.
enum {
    kLayoutTimeLine = 0,
    kLayoutRows = 1,
    kLayoutPrevDay = 2,
    kLayoutNextDay = 3,
    kLayoutDrawing = 4,
    kLayoutHeader = 5,
    kLayoutZoomerSkin = 6, // seven texts of the zoomer's slider skin
    kLayoutZoomer = 13,
    kLayoutRowsUp = 26,
    kLayoutRowsDown = 27,
    kLayoutZoomIn = 28,
    kLayoutZoomOut = 29,
};
constexpr int kScrollBarHeight = 21;
constexpr int kMaxDayLevel = 100;

// The indices are taken in the order normal, hover, pressed, disabled; repeating an index gives
// those states the same image.
void SkinButton(CZBQTButton* pButton, const ImagePlayProgressStyle& style, int a, int b, int c,
                int d)
{
    ImageButtonStyle skin;
    skin.strNormalImage = style.strImage[a];
    skin.strHoverImage = style.strImage[b];
    skin.strPressedImage = style.strImage[c];
    skin.strDisabledImage = style.strImage[d];
    pButton->SetSkin(&skin);
}

QPixmap LoadSkinImage(const std::wstring& name)
{
    QPixmap pixmap;
    // An empty name yields a null pixmap without a file access; for the header, paintEvent then
    // draws nothing.
    if (!name.empty())
        pixmap.load(SkinImagePath(name.c_str()));
    return pixmap;
}
} // namespace

CZBQTPlayProgressPanel::CZBQTPlayProgressPanel(IPlayProgressEvent* pEvent)
    : QWidget(nullptr), CZBPlayProgressPanel(pEvent), m_pRowsDown(new CZBQTButton(nullptr)),
      m_pRowsUp(new CZBQTButton(nullptr)), m_pScrollBar(new QScrollBar(Qt::Horizontal, this)),
      m_pZoomer(new CZBQTSliderCtrl(nullptr)), m_pZoomIn(new CZBQTButton(nullptr)),
      m_pZoomOut(new CZBQTButton(nullptr)), m_pTimer(new QTimer(this)), m_model(&m_mapChannels),
      m_pDrawing(new ZBQtPlayProgressPanel(&m_model, this, this))
{
    connect(m_pRowsDown, &QPushButton::clicked, this, &CZBQTPlayProgressPanel::OnSBDown);
    connect(m_pRowsUp, &QPushButton::clicked, this, &CZBQTPlayProgressPanel::OnSBUp);
    connect(m_pZoomIn, &QPushButton::clicked, this, &CZBQTPlayProgressPanel::OnBtnZoomIn);
    connect(m_pZoomOut, &QPushButton::clicked, this, &CZBQTPlayProgressPanel::OnBtnZoomOut);
    // The child draws and handles the mouse on the shared model; these connections are how the
    // panel learns of it and passes it to the sink.
    connect(m_pDrawing, &ZBQtPlayProgressPanel::PropertyChanged, this,
            &CZBQTPlayProgressPanel::OnPropertyChanged);
    connect(m_pDrawing, &ZBQtPlayProgressPanel::HighlightChannelChanged, this,
            &CZBQTPlayProgressPanel::OnHighlightChannelChanged);
    connect(m_pDrawing, &ZBQtPlayProgressPanel::MousePress, this,
            &CZBQTPlayProgressPanel::OnMousePress);
    connect(m_pDrawing, &ZBQtPlayProgressPanel::MouseRelease, this,
            &CZBQTPlayProgressPanel::OnMouseRelease);
    connect(m_pDrawing, &ZBQtPlayProgressPanel::MouseOver, this,
            &CZBQTPlayProgressPanel::OnMouseOver);
    connect(m_pDrawing, &ZBQtPlayProgressPanel::PositionChanged, this,
            &CZBQTPlayProgressPanel::OnPositionChanged);
    ConnectScrollControls(true);
    m_pZoomer->setRange(1, kMaxDayLevel);
    m_pZoomer->SetTooltipEnable(0, 0);
    // The buttons and the zoomer were created without a parent. Attaching them here makes the
    // panel their owner, so the destructor has nothing to delete by hand.
    for (QWidget* pChild : {static_cast<QWidget*>(m_pRowsDown), static_cast<QWidget*>(m_pRowsUp),
                            static_cast<QWidget*>(m_pZoomIn), static_cast<QWidget*>(m_pZoomOut),
                            static_cast<QWidget*>(m_pZoomer)})
        pChild->setParent(this);
}

CZBQTPlayProgressPanel::~CZBQTPlayProgressPanel() = default;

// Attaches or detaches just the panel's own two slots, so other listeners of the bar and the
// zoomer still get their signals. Calls must come in off and on pairs: connecting twice would run
// each slot twice per change.
void CZBQTPlayProgressPanel::ConnectScrollControls(bool bConnect)
{
    if (bConnect) {
        connect(m_pScrollBar, &QScrollBar::valueChanged, this,
                &CZBQTPlayProgressPanel::OnHorizontalBarValueChanged);
        connect(m_pZoomer, &QSlider::valueChanged, this,
                &CZBQTPlayProgressPanel::OnZoomerValueChanged);
    } else {
        disconnect(m_pScrollBar, &QScrollBar::valueChanged, this,
                   &CZBQTPlayProgressPanel::OnHorizontalBarValueChanged);
        disconnect(m_pZoomer, &QSlider::valueChanged, this,
                   &CZBQTPlayProgressPanel::OnZoomerValueChanged);
    }
}

// Redraws the drawing child alone. The background and header belong to the panel itself and need
// update() instead.
void CZBQTPlayProgressPanel::Repaint()
{
    m_pDrawing->update();
}

// Copies the model into the scroll bar and zoomer. The slots are detached meanwhile, since setting
// a range or value emits valueChanged and would otherwise be fed back into the model as if the
// user had moved a control.
void CZBQTPlayProgressPanel::SyncScrollControls()
{
    ConnectScrollControls(false);
    const int nVisible = m_model.m_nVisibleWidth;
    if (m_model.m_bSingle) {
        m_pZoomer->setRange(0, m_model.m_nSingleMaxLevel);
        // In single-channel mode the zoomer goes back to 1 after each sync, so it works as a
        // relative control: the zoom buttons ask for 0 or 2 each time, as far as the range allows.
        // In day mode it shows the actual level.
        m_pZoomer->setValue(1);
        m_pScrollBar->setRange(0, std::max(0, m_model.m_nSingleWidth - nVisible));
        m_pScrollBar->setValue(m_model.m_nSingleOffset);
    } else {
        m_pZoomer->setRange(1, kMaxDayLevel);
        m_pZoomer->setValue(m_model.m_nDayLevel);
        // Content of 2400 with 800 visible can scroll by 1600; content that fits gives 0. The
        // range is set before the value because setValue clamps to the current range.
        m_pScrollBar->setRange(0, std::max(0, m_model.m_nDayWidth - nVisible));
        m_pScrollBar->setValue(m_model.m_nDayOffset);
    }
    ConnectScrollControls(true);
}

void CZBQTPlayProgressPanel::AddChannel(const PlayProgressChannel* pChannel)
{
    if (!pChannel)
        return;
    m_model.AddChannel(*pChannel);
    Repaint();
}

void CZBQTPlayProgressPanel::RemoveAllChannels()
{
    m_model.RemoveAllChannels();
    Repaint();
}

void CZBQTPlayProgressPanel::RemoveChannel(int nChannelId)
{
    m_model.RemoveChannel(nChannelId);
    Repaint();
}

const PlayProgressChannel* CZBQTPlayProgressPanel::GetChannel(int nChannelId)
{
    return m_model.FindChannel(nChannelId);
}

void CZBQTPlayProgressPanel::SetBackground(const wchar_t* szImage)
{
    // The old image is dropped first, so a null name or a failed load leaves the panel without a
    // background.
    m_background = QPixmap();
    if (szImage)
        m_background.load(SkinImagePath(szImage));
    update();
}

void CZBQTPlayProgressPanel::SetZoomLevel(int nLevel)
{
    // Takes the same path as a move of the slider, so the remembered value, the model and the
    // controls stay in step.
    OnZoomerValueChanged(nLevel);
}

void CZBQTPlayProgressPanel::SetRecordTypeFilter(int nFilter)
{
    m_model.m_nRecordFilter = nFilter;
    Repaint();
}

int CZBQTPlayProgressPanel::Create(const wchar_t*, unsigned long, unsigned long, const RECT* pRect,
                                   QWidget* pParent, int nId)
{
    setParent(pParent);
    if (pRect)
        setGeometry(
            QRect(pRect->left, pRect->top, pRect->right - pRect->left, pRect->bottom - pRect->top));
    m_nControlId = nId;
    return 1;
}

void CZBQTPlayProgressPanel::ShowWindow(int nShow)
{
    setVisible(nShow != 0);
}

void CZBQTPlayProgressPanel::MoveWindow(RECT* pRect)
{
    if (!pRect)
        return;
    const int w = pRect->right - pRect->left + 1;
    const int h = pRect->bottom - pRect->top + 1;
    ZB_LOG_DEBUG("MoveWindow:%d,%d,%d,%d", static_cast<int>(pRect->left),
                 static_cast<int>(pRect->top), w, h);
    MoveWindow(pRect->left, pRect->top, w, h);
}

void CZBQTPlayProgressPanel::MoveWindow(int x, int y, int w, int h)
{
    setGeometry(x, y, w, h);
}

void CZBQTPlayProgressPanel::SetPosition(int nChannelId, int nTime)
{
    // Playback updates must not pull the marker away from the user, so during a drag they are
    // dropped for all channels.
    if (m_bDrag)
        return;
    m_model.SetPosition(nChannelId, nTime);
    Repaint();
}

int CZBQTPlayProgressPanel::GetPosition(int nChannelId)
{
    return static_cast<int>(m_model.GetPosition(nChannelId));
}

void CZBQTPlayProgressPanel::SetPositionOffset(int nChannelId, int nSeconds)
{
    // Narrower than the test in SetPosition: while channel 3 is dragged, an offset for channel 5
    // still goes through. A drag channel of -1 blocks them all.
    if (m_bDrag && (m_nDragChannel == nChannelId || m_nDragChannel == -1))
        return;
    m_model.SetPositionOffset(nChannelId, nSeconds);
    Repaint();
}

void CZBQTPlayProgressPanel::SetHighlightChannel(int nChannelId)
{
    m_model.SetHighlightChannel(nChannelId);
    SyncScrollControls();
    Repaint();
}

void CZBQTPlayProgressPanel::SetSingleChannelMode(int nChannelId, int bOn)
{
    m_model.SetSingleChannelMode(nChannelId, bOn != 0);
    // The two modes keep separate widths, offsets and zoom ranges, so the controls must be
    // reloaded after a switch.
    SyncScrollControls();
    Repaint();
    update();
}

void CZBQTPlayProgressPanel::ScrollRowsDown()
{
    m_model.ScrollRowsDown();
    Repaint();
}

void CZBQTPlayProgressPanel::ScrollRowsUp()
{
    m_model.ScrollRowsUp();
    Repaint();
}

void CZBQTPlayProgressPanel::SetLayoutStyle(const PlayProgressLayoutStyle* pStyle, int)
{
    if (!pStyle)
        return;
    auto rect = [pStyle](int i) { return TextToQRect(pStyle->strText[i].c_str()); };
    m_model.m_rcRows = rect(kLayoutRows);
    m_model.m_rcTimeLine = rect(kLayoutTimeLine);
    m_model.m_rcPrevDay = rect(kLayoutPrevDay);
    m_model.m_rcNextDay = rect(kLayoutNextDay);
    // The new rectangles must be in the model before this call. resizeEvent passes the change in
    // width to the same method, so 0 stands for no change.
    m_model.Resize(0);
    m_pDrawing->setGeometry(rect(kLayoutDrawing));
    m_pDrawing->update();
    m_pRowsDown->setGeometry(rect(kLayoutRowsDown));
    m_pRowsUp->setGeometry(rect(kLayoutRowsUp));
    m_rcHeader = rect(kLayoutHeader);
    m_pZoomIn->setGeometry(rect(kLayoutZoomIn));
    m_pZoomOut->setGeometry(rect(kLayoutZoomOut));
    m_pZoomer->setGeometry(rect(kLayoutZoomer));
    ImageSliderStyle zoomerSkin;
    // The order must match the seven layout texts from kLayoutZoomerSkin on, because the loop
    // pairs them by position: entry 0 takes text 6 and entry 6 takes text 12.
    std::wstring* apSkin[7] = {&zoomerSkin.strSliderImage,       &zoomerSkin.strSliderDoneRect,
                               &zoomerSkin.strSliderRestRect,    &zoomerSkin.strHandleNormalRect,
                               &zoomerSkin.strHandleHoverRect,   &zoomerSkin.strHandlePressedRect,
                               &zoomerSkin.strHandleDisabledRect};
    for (int i = 0; i < 7; ++i)
        *apSkin[i] = pStyle->strText[kLayoutZoomerSkin + i];
    m_pZoomer->SetSkin(&zoomerSkin);
    const QRect& area = m_model.m_rcTimeLine;
    // The bar sits directly below the time line: a top of 30 and a height of 100 put it at y 130.
    m_pScrollBar->setGeometry(area.left(), area.top() + area.height(), area.width(),
                              kScrollBarHeight);
    // The slots are still attached here, so a scrolled bar falling back to 0 also sets the model's
    // offset to 0. SyncScrollControls below then sets the real range.
    m_pScrollBar->setRange(0, 0);
    m_pScrollBar->setPageStep(area.width());
    m_pScrollBar->setSingleStep(area.width() / 10);
    SyncScrollControls();
}

void CZBQTPlayProgressPanel::SetSkin(const ImagePlayProgressStyle* pStyle)
{
    if (!pStyle)
        return;
    SkinButton(m_pRowsUp, *pStyle, 24, 25, 26, 28);
    SkinButton(m_pRowsDown, *pStyle, 29, 30, 31, 33);
    // Both zoom buttons use one image for all four states, so they look the same when hovered,
    // pressed or disabled.
    SkinButton(m_pZoomIn, *pStyle, 35, 35, 35, 35);
    SkinButton(m_pZoomOut, *pStyle, 37, 37, 37, 37);
    QPixmap images[6];
    // Images 43 to 48 go to the drawing child in this order; image 49 is the header, which the
    // panel paints itself.
    for (int i = 0; i < 6; ++i)
        images[i] = LoadSkinImage(pStyle->strImage[43 + i]);
    m_pDrawing->SetImages(images);
    m_header = LoadSkinImage(pStyle->strImage[49]);
    update();
    Repaint();
}

void CZBQTPlayProgressPanel::ShowCommonPosition(int bShow)
{
    m_model.m_bShowCommon = bShow != 0;
    Repaint();
}

void CZBQTPlayProgressPanel::SetCutMode(int bOn)
{
    m_model.m_bCutMode = bOn != 0;
}

void CZBQTPlayProgressPanel::ScrollToTime(int nTime)
{
    m_model.ScrollToTime(nTime);
    SyncScrollControls();
    Repaint();
}

void CZBQTPlayProgressPanel::SetCutPoint(int nIndex, double dSeconds)
{
    // Cut points are accepted in cut mode and outside a drag, with index 0 or 1. NaN and infinity
    // are refused because converting them to an integer is undefined.
    if (m_bDrag || (nIndex != 0 && nIndex != 1) || !m_model.m_bCutMode || !std::isfinite(dSeconds))
        return;
    // Fractions are cut towards zero: 12.9 becomes 12 and -0.5 becomes 0.
    m_model.m_anCut[nIndex] = static_cast<int64_t>(std::trunc(dSeconds));
    Repaint();
}

void CZBQTPlayProgressPanel::OnSBDown()
{
    ScrollRowsDown();
}

void CZBQTPlayProgressPanel::OnSBUp()
{
    ScrollRowsUp();
}

// The zoom-in button lowers the zoomer by one step, zoom-out raises it.
void CZBQTPlayProgressPanel::OnBtnZoomIn()
{
    m_pZoomer->setValue(m_pZoomer->value() - 1);
}

void CZBQTPlayProgressPanel::OnBtnZoomOut()
{
    m_pZoomer->setValue(m_pZoomer->value() + 1);
}

void CZBQTPlayProgressPanel::OnHorizontalBarValueChanged(int nVal)
{
    // The bar is the source of this change, so the controls need no sync.
    m_model.SetOffset(nVal);
    Repaint();
}

void CZBQTPlayProgressPanel::OnPropertyChanged()
{
    // The drawing child has reported a change, so the bar and zoomer are reloaded from the model.
    SyncScrollControls();
}

// Moves the single-channel position, kept under key 0, forward by one and starts over after the
// end of the span. With a span of 100 to 200, a position of 200 becomes 201 and wraps to 100.
// Without a span the position stays as it is.
void CZBQTPlayProgressPanel::OnTimer()
{
    if (!m_model.m_bSingle)
        return;
    int64_t s = 0, e = 0;
    if (!m_model.Span(0, &s, &e))
        return;
    int64_t nPos = m_model.GetPosition(0) + 1;
    if (nPos > e)
        nPos = s;
    m_model.m_mapPositions[0] = nPos;
    Repaint();
}

void CZBQTPlayProgressPanel::OnZoomerValueChanged(int nValue)
{
    // Keeps the value that was asked for; the sync below may set the slider to another one, such
    // as 1 in single-channel mode.
    m_nZoomerValue = nValue;
    m_model.RequestZoom(nValue);
    SyncScrollControls();
    Repaint();
}

void CZBQTPlayProgressPanel::OnHighlightChannelChanged(int nChannel)
{
    if (m_pEvent)
        m_pEvent->OnSetHighlight(m_nControlId, nChannel);
}

void CZBQTPlayProgressPanel::OnMousePress(int nChannelId)
{
    m_bDrag = true;
    m_nDragChannel = nChannelId;
}

void CZBQTPlayProgressPanel::OnMouseRelease(int)
{
    // The drag channel keeps its old number, which does no harm because it is read together with
    // this flag.
    m_bDrag = false;
}

void CZBQTPlayProgressPanel::OnMouseOver(int nChannelId, QPoint ptGlobal, int nTime)
{
    if (m_pEvent)
        m_pEvent->OnMouseOverChannel(m_nControlId, nChannelId, POINT{ptGlobal.x(), ptGlobal.y()},
                                     nTime);
}

void CZBQTPlayProgressPanel::OnPositionChanged(int nChannelId, int nRecordID, int nPos,
                                               bool bCutLeft, bool bMove)
{
    if (m_pEvent)
        m_pEvent->OnPositionChanged(m_nControlId, nChannelId, nRecordID, nPos,
                                    bCutLeft ? VIDEOCUT_LEFT : VIDEOCUT_OTHER, bMove);
}

void CZBQTPlayProgressPanel::paintEvent(QPaintEvent* e)
{
    QPainter painter(this);
    if (!m_background.isNull())
        painter.drawPixmap(rect(), m_background);
    if (!m_header.isNull())
        painter.drawPixmap(m_rcHeader, m_header);
    painter.end();
    QWidget::paintEvent(e);
}

void CZBQTPlayProgressPanel::resizeEvent(QResizeEvent* e)
{
    const QSize old = e->oldSize();
    // The first resize event carries an invalid old size, which gives no usable difference. The
    // controls are also left alone when the time line is at least as wide as the old panel.
    if (old.isValid() && m_model.m_rcTimeLine.width() < old.width()) {
        const int dx = e->size().width() - old.width();
        const int dy = e->size().height() - old.height();
        // Growing from 800x200 to 1000x250 gives dx 200 and dy 50. The row buttons keep their
        // distance to the bottom right corner and the drawing grows by both amounts, while the
        // header and zoom controls stay where the layout put them.
        m_model.Resize(dx);
        m_pRowsDown->move(m_pRowsDown->pos() + QPoint(dx, dy));
        m_pRowsUp->move(m_pRowsUp->pos() + QPoint(dx, dy));
        m_pDrawing->resize(m_pDrawing->size() + QSize(dx, dy));
        // The width is read from the model after its Resize, so the bar matches the new time line;
        // it moves down by dy but keeps its left edge.
        m_pScrollBar->setGeometry(m_pScrollBar->x(), m_pScrollBar->y() + dy,
                                  m_model.m_rcTimeLine.width(), m_pScrollBar->height());
    }
    QWidget::resizeEvent(e);
}

void CZBQTPlayProgressPanel::leaveEvent(QEvent* e)
{
    if (m_pEvent)
        m_pEvent->PPP_OnMouseLeave(m_nControlId);
    QWidget::leaveEvent(e);
}
