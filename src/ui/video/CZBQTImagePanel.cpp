/*
 * Lays thumbnails out in one scrolling row and stores no positions: painting and hit testing both
 * derive the rectangles from the item list, the skin sizes and the scroll bar value, so they
 * agree. Changes to the list recompute the scroll range and schedule a repaint. Mouse handlers
 * turn a point into an item index, which the next paint uses to enlarge, frame and describe a
 * thumbnail. The thumbnail size comes from the skin, so SetSkin should run before items are added.
 */
#include "ui/video/CZBQTImagePanel.h"

#include <algorithm>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include "ui/ZBSkinValue.h"

namespace {
constexpr int kScrollBarHeight = 14;
const char* const kLabels[4] = {"Type", "Name", "Start Time", "End Time"};
} // namespace

CZBQTImagePanel::CZBQTImagePanel(IZBImagePanelEvent* pEvent)
    : QWidget(nullptr), CZBImagePanel(pEvent), m_pScrollBar(new QScrollBar(Qt::Horizontal, this))
{
    m_pScrollBar->hide();
    // Without tracking, Qt sends move events only while a button is held, and plain hovering would
    // go unnoticed.
    setMouseTracking(true);
}

int CZBQTImagePanel::Create(const wchar_t*, const RECT& rect, void* pParent, unsigned int)
{
    // The pointer must have been made from a QWidget*, because a cast from void* cannot adjust the
    // address of another base class.
    setParent(static_cast<QWidget*>(pParent));
    setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    // A hidden widget gets its resize event only when it is shown, so the rectangles are set up
    // here for use before that.
    Layout();
    // The unique connection keeps a second Create from making each scroll step call the slot
    // twice.
    connect(m_pScrollBar, &QScrollBar::valueChanged, this, &CZBQTImagePanel::OnScrollBarChanged,
            Qt::UniqueConnection);
    return 1;
}

void CZBQTImagePanel::Layout()
{
    const QRect panel(0, 0, width(), height());
    // QRect::right() is left + width - 1. A panel 800 wide with an info column of 200 gives 599,
    // so the strip covers x 0 to 599, the labels start at 600 and the values at 675.
    const int nRight = panel.right() - m_nInfoWidth;
    QRect bar = panel;
    bar.setRight(nRight);
    bar.setTop(panel.bottom() - kScrollBarHeight);
    m_pScrollBar->setGeometry(bar);
    m_pScrollBar->setRange(0, 0);
    m_pScrollBar->setPageStep(panel.width());
    m_pScrollBar->setSingleStep(panel.width() / 10);
    m_pScrollBar->show();
    m_rcStrip = panel;
    m_rcStrip.setRight(nRight);
    m_rcStrip.setBottom(panel.bottom() - kScrollBarHeight);
    m_rcInfo = panel;
    m_rcInfo.setLeft(nRight);
    for (int i = 0; i < 4; ++i) {
        m_arcLabel[i] = QRect(panel.width() - m_nInfoWidth, 5 + i * 20, 70, 20);
        m_arcValue[i] = QRect(m_arcLabel[i].right() + 1 + 5, 5 + i * 20, 120, 20);
    }
}

int CZBQTImagePanel::SetSkin(UIImagePanelStyle* pStyle)
{
    if (!pStyle)
        return 0;
    m_stripColor = HexTextToQColor(pStyle->strText[12].c_str());
    m_rcThumb = QRect(0, 0, pStyle->nThumbWidth, pStyle->nThumbHeight);
    m_nMarginWidth = pStyle->nMarginWidth;
    m_nMarginHeight = pStyle->nMarginHeight;
    m_nSpacing = pStyle->nSpacing;
    update();
    return 1;
}

void CZBQTImagePanel::ShowWindow(int nShow)
{
    setVisible(nShow != 0);
}

void CZBQTImagePanel::MoveWindow(RECT* pRect)
{
    if (pRect)
        MoveWindow(pRect->left, pRect->top, pRect->right - pRect->left + 1,
                   pRect->bottom - pRect->top + 1);
}

void CZBQTImagePanel::MoveWindow(int x, int y, int w, int h)
{
    setGeometry(x, y, w, h);
}

int CZBQTImagePanel::GetCount() const
{
    return static_cast<int>(m_items.size());
}

int CZBQTImagePanel::AddItem(const wchar_t* szImagePath, const wchar_t* szName,
                             const wchar_t* szType, const wchar_t* szStart, const wchar_t* szEnd)
{
    if (!szImagePath || !szName || !szType || !szStart || !szEnd)
        return 0;
    Item item{WideToQString(szImagePath), WideToQString(szName), WideToQString(szType),
              WideToQString(szStart),     WideToQString(szEnd),  QPixmap()};
    // Path and name must both match for a duplicate, so one picture may appear under several
    // names. The check precedes the load, so a refused item costs no file read.
    for (const Item& other : m_items)
        if (other.strImagePath == item.strImagePath && other.strName == item.strName)
            return 0;
    // A failed load leaves a null pixmap; the item still takes its place in the row, but no
    // picture is drawn for it.
    item.picture.load(item.strImagePath);
    m_items.push_back(std::move(item));
    UpdateScrollRange();
    update();
    return 1;
}

void CZBQTImagePanel::ClearItems()
{
    m_items.clear();
    UpdateScrollRange();
    update();
}

// Names can repeat with different paths; the first match in list order is removed.
void CZBQTImagePanel::DelByItemName(const wchar_t* szName)
{
    if (!szName)
        return;
    const QString name = WideToQString(szName);
    auto it = std::find_if(m_items.begin(), m_items.end(),
                           [&](const Item& item) { return item.strName == name; });
    if (it == m_items.end())
        return;
    m_items.erase(it);
    UpdateScrollRange();
    update();
}

const wchar_t* CZBQTImagePanel::GetHotImagePath()
{
    // One text for every panel, valid until the next call.
    static std::wstring s_strHotPath;
    // Removing items leaves the selected index unchanged, so it can lie past the end of a
    // shortened list.
    if (m_nSelected < 0 || m_nSelected >= GetCount())
        return nullptr;
    s_strHotPath = QStringToWide(m_items[m_nSelected].strImagePath);
    return s_strHotPath.c_str();
}

// Ten thumbnails 80 wide with spacing 3 and margin 3 need 800 + 27 + 6 = 833. The empty list is
// handled apart because n - 1 would subtract a spacing.
int CZBQTImagePanel::ContentWidth() const
{
    const int n = GetCount();
    if (n == 0)
        return 2 * m_nMarginWidth;
    return n * m_rcThumb.width() + (n - 1) * m_nSpacing + 2 * m_nMarginWidth;
}

void CZBQTImagePanel::UpdateScrollRange()
{
    const int nStrip = m_rcStrip.width();
    // A strip of 600 and content of 833 give a maximum of 233; content that fits gives 0 instead
    // of a negative number.
    m_pScrollBar->setMaximum(std::max(ContentWidth(), nStrip) - nStrip);
}

// The position in the result is also the item index, which HitTest and paintEvent rely on.
// Thumbnails scrolled off to the left must therefore stay in the list; just the tail beyond the
// strip is dropped.
std::vector<QRect> CZBQTImagePanel::ThumbnailRects() const
{
    std::vector<QRect> rects;
    // Content narrower than the strip is centred: 400 in 600 starts at 100. Wider content would
    // give a negative offset and starts at 0.
    const int nOffset = std::max(0, (m_rcStrip.width() - ContentWidth()) >> 1);
    const int nStep = m_rcThumb.width() + m_nSpacing;
    for (int i = 0; i < GetCount(); ++i) {
        const QRect rect(nOffset + m_nMarginWidth - m_pScrollBar->value() + i * nStep,
                         m_nMarginHeight, m_rcThumb.width(), m_rcThumb.height());
        if (rect.left() >= m_rcStrip.right())
            break;
        rects.push_back(rect);
    }
    return rects;
}

int CZBQTImagePanel::HitTest(const QPoint& pt) const
{
    const std::vector<QRect> rects = ThumbnailRects();
    for (size_t i = 0; i < rects.size(); ++i)
        if (rects[i].contains(pt))
            return static_cast<int>(i);
    return -1;
}

void CZBQTImagePanel::OnScrollBarChanged(int)
{
    update();
}

void CZBQTImagePanel::mouseDoubleClickEvent(QMouseEvent* e)
{
    // A double click outside the thumbnails gives -1, which clears the selection.
    m_nSelected = HitTest(e->position().toPoint());
    if (m_pEvent && m_nSelected >= 0 && m_nSelected < GetCount()) {
        // The local copy keeps the text valid for the whole call, even if the sink changes the
        // item list meanwhile.
        const std::wstring path = QStringToWide(m_items[m_nSelected].strImagePath);
        m_pEvent->IMGPNL_OnPlayImage(path.c_str());
    }
    update();
}

void CZBQTImagePanel::mouseMoveEvent(QMouseEvent* e)
{
    m_nHover = HitTest(e->position().toPoint());
    update();
}

void CZBQTImagePanel::wheelEvent(QWheelEvent* e)
{
    // The event queue takes ownership of a posted event and deletes it later, so it needs a heap
    // copy; e itself does not outlive this handler.
    QCoreApplication::postEvent(m_pScrollBar, e->clone());
    e->accept();
}

void CZBQTImagePanel::paintEvent(QPaintEvent* e)
{
    QPainter painter(this);
    painter.fillRect(m_rcStrip, m_stripColor);
    // The info texts are rebuilt on each paint and stay empty when no listed thumbnail is hovered.
    for (QString& text : m_astrInfo)
        text.clear();
    const std::vector<QRect> rects = ThumbnailRects();
    for (size_t i = 0; i < rects.size(); ++i) {
        const Item& item = m_items[i];
        QRect rect = rects[i];
        if (static_cast<int>(i) == m_nHover) {
            rect.adjust(-m_nSpacing, -m_nSpacing, m_nSpacing, m_nSpacing);
            m_astrInfo[0] = item.strType;
            m_astrInfo[1] = item.strName;
            m_astrInfo[2] = item.strStart;
            m_astrInfo[3] = item.strEnd;
        }
        if (!item.picture.isNull())
            painter.drawPixmap(rect, item.picture);
        if (static_cast<int>(i) == m_nSelected) {
            // The fill covers the picture drawn above; drawing it again one pixel smaller on each
            // side leaves a blue frame.
            painter.fillRect(rect, QColor(69, 136, 255));
            if (!item.picture.isNull())
                painter.drawPixmap(rect.adjusted(1, 1, -1, -1), item.picture);
        }
    }
    // Painted after the thumbnails so that it covers one that runs past the right edge of the
    // strip.
    painter.fillRect(m_rcInfo, QColor(92, 101, 118));
    for (int i = 0; i < 4; ++i) {
        painter.drawText(m_arcLabel[i], Qt::AlignVCenter | Qt::AlignRight, kLabels[i]);
        painter.drawText(m_arcValue[i], Qt::AlignCenter, m_astrInfo[i]);
    }
    // A widget can have one active painter at a time, so this one is closed before the base class
    // handler runs.
    painter.end();
    QWidget::paintEvent(e);
}

void CZBQTImagePanel::resizeEvent(QResizeEvent* e)
{
    Layout();
    QWidget::resizeEvent(e);
}
