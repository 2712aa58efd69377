/*
 * Draws a window's skin and runs its caption. ApplySkin stores the skin's raw values, Layout turns
 * them into positions for a window size and fills m_frameCache, and Paint draws that cache with
 * the buttons on top. A new skin's frame therefore shows only after a Layout. The mouse methods
 * share the drag flag, m_nHotButton and m_nButtonState, and Paint reads the last two; Release
 * returns an action and leaves it to the caller to carry out. Separately, CZBDlgTimers maps
 * callers' timer ids to Qt's, and the key functions turn Qt keys and modifiers into plain numbers.
 */
#include "ui/qt/ZBSkinFrame.h"

#include <algorithm>

#include <QGuiApplication>
#include <QObject>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWidget>

#include "ui/ZBSkinValue.h"

QImage CZBSkinFrame::LoadSkinImage(const std::wstring& name)
{
    QImage image;
    // An empty name would leave the bare folder as the path, which loads nothing.
    if (name.empty())
        return image;
    if (!image.load(SkinImagePath(name.c_str()), "png"))
        return QImage();
    return image;
}

// Stores raw values only: button places lose the shifts of earlier resizes, and the frame cache
// keeps its old picture until the next Layout. With bDialogFields false, the button images and the
// title's alignment, colour and weight stay as they were.
void CZBSkinFrame::ApplySkin(const DialogStyle& s, bool bDialogFields)
{
    m_cornerRadii = TextToQSize(s.strCornerSize.c_str());
    m_backColor = HexTextToQColor(s.strBackColor.c_str());
    m_backImage = LoadSkinImage(s.strBackImage);
    m_frameImage = LoadSkinImage(s.strFrameImage);
    // Relies on m_windowSize being set beforehand. CenterPosition uses the result as the lower
    // limit for a window that does not fit the area.
    m_minSize = m_frameImage.isNull() ? m_windowSize : m_frameImage.size();

    // ComposeFrame picks the pieces by index, so this order must match the references it takes.
    const std::wstring* pieces[12] = {
        &s.strTopLeftRect,     &s.strTopRect,        &s.strTopRightRect, &s.strLeftTopRect,
        &s.strLeftMidRect,     &s.strLeftBottomRect, &s.strRightTopRect, &s.strRightMidRect,
        &s.strRightBottomRect, &s.strBottomLeftRect, &s.strBottomRect,   &s.strBottomRightRect};
    for (int i = 0; i < 12; ++i)
        m_pieces[i] = TextToQRect(pieces[i]->c_str());

    // Rows follow the button numbers from BtnClose to BtnCustom, columns the normal, hover and
    // pressed states. Paint indexes by the same numbers.
    const std::wstring* sources[BtnCount][3] = {
        {&s.strCloseNormalRect, &s.strCloseHoverRect, &s.strCloseDownRect},
        {&s.strMaxNormalRect, &s.strMaxHoverRect, &s.strMaxDownRect},
        {&s.strMinNormalRect, &s.strMinHoverRect, &s.strMinDownRect},
        {&s.strCustomNormalRect, &s.strCustomHoverRect, &s.strCustomDownRect}};
    const std::wstring* places[BtnCount] = {&s.strCloseButtonRect, &s.strMaxButtonRect,
                                            &s.strMinButtonRect, &s.strCustomButtonRect};
    for (int b = 0; b < BtnCount; ++b) {
        for (int st = 0; st < 3; ++st)
            m_buttonSource[b][st] = TextToQRect(sources[b][st]->c_str());
        m_buttonPlace[b] = TextToQRect(places[b]->c_str());
    }
    m_captionStrip = TextToQRect(s.strTitleRect.c_str());
    if (!bDialogFields)
        return;

    const std::wstring* images[BtnCount][3] = {
        {&s.strCloseNormalImage, &s.strCloseHoverImage, &s.strCloseDownImage},
        {&s.strMaxNormalImage, &s.strMaxHoverImage, &s.strMaxDownImage},
        {&s.strMinNormalImage, &s.strMinHoverImage, &s.strMinDownImage},
        {&s.strCustomNormalImage, &s.strCustomHoverImage, &s.strCustomDownImage}};
    for (int b = 0; b < BtnCount; ++b)
        for (int st = 0; st < 3; ++st)
            m_buttonImage[b][st] = LoadSkinImage(*images[b][st]);
    // Exact, case-sensitive names; anything else is left-aligned.
    if (s.strTitleAlign == L"center")
        m_nTitleAlign = 1;
    else if (s.strTitleAlign == L"right")
        m_nTitleAlign = 2;
    else
        m_nTitleAlign = 0;
    m_titleColor = HexTextToQColor(s.strTitleColor.c_str());
    // Bold is the word itself in any letter case, or a number from 600 up: 700 gives bold, 500
    // does not.
    const QString weight = QString::fromStdWString(s.strFontWeight).trimmed();
    bool bNumber = false;
    const int nWeight = weight.toInt(&bNumber);
    m_bTitleBold = weight.compare(QLatin1String("bold"), Qt::CaseInsensitive) == 0 ||
                   (bNumber && nWeight >= 600);
}

void CZBSkinFrame::Layout(int W, int H, int nOldWidth)
{
    // Only the height of the skin's strip counts; the strip starts at the top left and spans the
    // whole width.
    m_captionStrip = QRect(0, 0, W, m_captionStrip.height());
    // The first resize has no old width: nothing has moved yet.
    const int dx = nOldWidth < 0 ? 0 : W - nOldWidth;
    for (QRect& place : m_buttonPlace) {
        if (place.isEmpty())
            continue;
        // A left of -30 in a window 400 wide becomes 370. The place is positive from then on and
        // follows the change in width, so growing to 450 moves it to 420.
        if (place.left() < 0)
            place.moveLeft(W + place.left()); // counted from the right edge
        else
            place.translate(dx, 0);
    }
    // One dimension larger than the picture is enough to need tiling; otherwise the top-left W by
    // H part of the picture is used as it is.
    if (W > m_frameImage.width() || H > m_frameImage.height())
        ComposeFrame(W, H);
    else
        m_frameCache = m_frameImage.copy(0, 0, W, H);
}

void CZBSkinFrame::ComposeFrame(int W, int H)
{
    m_frameCache = QImage(W, H, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, and a translucent background would blend with them.
    m_frameCache.fill(Qt::transparent);
    QPainter p(&m_frameCache);
    if (!m_backImage.isNull())
        p.drawImage(QRect(0, 0, W, H), m_backImage);
    else
        p.fillRect(QRect(0, 0, W, H), m_backColor);

    const QImage& img = m_frameImage;
    // A piece is drawn at its own size, so borders repeat rather than stretch; a piece without
    // area draws nothing.
    auto piece = [&](int x, int y, const QRect& src) {
        if (!src.isEmpty())
            p.drawImage(QPoint(x, y), img, src);
    };
    const QRect &tl = m_pieces[0], &top = m_pieces[1], &tr = m_pieces[2];
    const QRect &lFirst = m_pieces[3], &lTile = m_pieces[4], &lLast = m_pieces[5];
    const QRect &rFirst = m_pieces[6], &rTile = m_pieces[7], &rLast = m_pieces[8];
    const QRect &bl = m_pieces[9], &bottom = m_pieces[10], &br = m_pieces[11];
    // The left corners' heights decide where both side columns begin and end.
    const int Ht = tl.height(), Hb = bl.height();

    // A tile without extent along its run is skipped: stepping by 0 would never end.
    piece(0, 0, tl);
    // The last tile may run too far, and the corner drawn next goes over the surplus. With W 100,
    // corners 10 wide and a tile 30 wide, tiles start at 10, 40 and 70; the last one ends at 100,
    // beneath the right corner placed at 90.
    if (top.width() > 0)
        for (int x = tl.width(); x < W - tr.width(); x += top.width())
            piece(x, 0, top);
    piece(W - tr.width(), 0, tr);

    // The side columns work the same way downwards: first piece, tiles, then the last piece over
    // whatever the final tile has too much.
    piece(0, Ht, lFirst);
    if (lTile.height() > 0)
        for (int y = Ht + lFirst.height(); y < H - Hb - lLast.height(); y += lTile.height())
            piece(0, y, lTile);
    piece(0, H - Hb - lLast.height(), lLast);

    piece(W - rFirst.width(), Ht, rFirst);
    if (rTile.height() > 0)
        for (int y = Ht + rFirst.height(); y < H - Hb - rLast.height(); y += rTile.height())
            piece(W - rTile.width(), y, rTile);
    piece(W - rLast.width(), H - Hb - rLast.height(), rLast);

    piece(0, H - bl.height(), bl);
    if (bottom.width() > 0)
        for (int x = bl.width(); x < W - br.width(); x += bottom.width())
            piece(x, H - bottom.height(), bottom);
    piece(W - br.width(), H - br.height(), br);
}

void CZBSkinFrame::Paint(QPainter& painter, const QRect& target, bool bUseImages) const
{
    painter.drawImage(target, m_frameCache);
    // Buttons go over the window, not into the cache, so that translucent
    // pictures of one state never pile up on those of another.
    for (int b = 0; b < BtnCount; ++b) {
        const QRect& place = m_buttonPlace[b];
        const bool hasImage = bUseImages && !m_buttonImage[b][StateNormal].isNull();
        if (place.isEmpty() && !hasImage)
            continue;
        if (!bUseImages && place.isEmpty())
            continue;
        // Hot numbers are one above the array index, which leaves 0 free for no button. All
        // buttons but the hot one are drawn in their normal state.
        const int state = (m_nHotButton == b + 1) ? m_nButtonState : StateNormal;
        if (hasImage) {
            // A state without its own picture shows the normal one.
            const QImage& img = m_buttonImage[b][state].isNull() ? m_buttonImage[b][StateNormal]
                                                                 : m_buttonImage[b][state];
            painter.drawImage(place, img);
        } else if (!m_buttonSource[b][state].isEmpty()) {
            painter.drawImage(place, m_frameImage, m_buttonSource[b][state]);
        }
    }
}

int CZBSkinFrame::HitTest(const QPoint& pos) const
{
    for (int b = 0; b < BtnCount; ++b)
        if (m_buttonPlace[b].contains(pos))
            return b + 1;
    return 0;
}

// Reverses HitTest's numbering; a number outside 1 to 4 gives a null rectangle.
QRect CZBSkinFrame::ButtonPlace(int nHot) const
{
    if (nHot < 1 || nHot > BtnCount)
        return QRect();
    return m_buttonPlace[nHot - 1];
}

QBitmap CZBSkinFrame::CornerMask(const QSize& size, const QSize& radii)
{
    if (radii.width() <= 0 && radii.height() <= 0)
        return QBitmap();
    // A single unset radius counts as 0, so radii of 8 and -1 still produce a mask, but with
    // square corners.
    const qreal rx = std::max(0, radii.width()), ry = std::max(0, radii.height());
    const qreal w = size.width(), h = size.height();
    QBitmap mask(size);
    mask.fill(Qt::color0);
    QPainterPath path;
    // The outline runs from the top edge down the left side, along the bottom and up the right
    // side. Each arc sweeps 90 degrees counter-clockwise in a box twice the radii, so it ends
    // where the next straight line begins. Bits set to color1 stay visible, color0 bits are cut
    // away.
    path.moveTo(rx, 0);
    path.arcTo(QRectF(0, 0, 2 * rx, 2 * ry), 90, 90);
    path.lineTo(0, h - ry);
    path.arcTo(QRectF(0, h - 2 * ry, 2 * rx, 2 * ry), 180, 90);
    path.lineTo(w - rx, h);
    path.arcTo(QRectF(w - 2 * rx, h - 2 * ry, 2 * rx, 2 * ry), 270, 90);
    path.lineTo(w, ry);
    path.arcTo(QRectF(w - 2 * rx, 0, 2 * rx, 2 * ry), 0, 90);
    path.lineTo(rx, 0);
    QPainter painter(&mask);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::color1);
    painter.setBrush(Qt::color1);
    painter.drawPath(path);
    return mask;
}

QPoint CZBSkinFrame::CenterPosition(const QRect& A, const QSize& currentSize) const
{
    // Without a remembered size the window's own size is centred.
    const QSize size = m_windowSize.isEmpty() ? currentSize : m_windowSize;
    // A side that is too long shrinks to the area, but not below the minimum. In an area of 1000
    // by 700 at 0,0, a window of 400 by 900 with minimum height 500 counts as 400 by 700 and goes
    // to 300,0. With minimum height 800 it cannot fit, and the area's top-left corner is used for
    // both axes.
    const int w = size.width() <= A.width() ? size.width() : std::max(A.width(), m_minSize.width());
    const int h =
        size.height() <= A.height() ? size.height() : std::max(A.height(), m_minSize.height());
    if (A.width() >= w && A.height() >= h)
        return QPoint(A.left() + (A.width() - w) / 2, A.top() + (A.height() - h) / 2);
    return A.topLeft();
}

// The screen the window is on, or else the primary one, without the parts the desktop reserves; a
// null rectangle when there is no screen.
static QRect AvailableArea(QWidget* pWnd)
{
    QScreen* screen = pWnd && pWnd->screen() ? pWnd->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void CZBSkinFrame::Press(QWidget* pWnd, const QPoint& pos, const QPoint& global, bool bMaximized)
{
    if (m_captionStrip.contains(pos) && !bMaximized) {
        m_bDragging = true;
        // Distance from the window's corner to the pointer; subtracting it from later pointer
        // positions keeps the grabbed point under the mouse.
        m_dragOffset = global - pWnd->pos();
    }
    // Tested after the caption strip because buttons can lie inside it: a hit cancels the drag
    // just begun.
    const int hit = HitTest(pos);
    if (hit) {
        m_bDragging = false;
        m_nHotButton = hit;
        m_nButtonState = StatePressed;
        pWnd->update(ButtonPlace(hit));
    } else {
        m_nHotButton = 0;
        m_nButtonState = StateNormal;
    }
}

void CZBSkinFrame::DragMove(QWidget* pWnd, const QPoint& global, bool bMaximized)
{
    if (!m_bDragging || bMaximized)
        return;
    QPoint p = global - m_dragOffset;
    const QRect A = AvailableArea(pWnd);
    // Only the top is limited while dragging, which keeps the caption strip reachable; the other
    // edges are handled in Release.
    if (p.y() < A.top())
        p.setY(A.top());
    pWnd->move(p);
}

void CZBSkinFrame::HoverTest(QWidget* pWnd, const QPoint& pos, bool bRepaintOnClear)
{
    const int hit = HitTest(pos);
    if (hit) {
        m_nHotButton = hit;
        m_nButtonState = StateHover;
        pWnd->update(ButtonPlace(hit));
        return;
    }
    if (bRepaintOnClear && m_nHotButton) {
        m_nButtonState = StateNormal;
        // Needs the old number, so it comes before the reset. The update is only queued, and Paint
        // will find the button back in its normal state.
        pWnd->update(ButtonPlace(m_nHotButton));
    }
    m_nHotButton = 0;
    m_nButtonState = StateNormal;
}

CZBSkinFrame::Action CZBSkinFrame::Release(QWidget* pWnd, const QPoint& pos, const QPoint& global,
                                           Qt::WindowStates states)
{
    if (m_bDragging) {
        QScreen* screen = QGuiApplication::primaryScreen();
        const QRect S = screen ? screen->geometry() : QRect();
        const QRect A = screen ? screen->availableGeometry() : QRect();
        const int m = A.top();
        QPoint p = global - m_dragOffset;
        bool move = false;
        if (p.y() < m)
            p.setY(m);
        // The three edge checks apply only where the available area stops short of the screen, as
        // beside a task bar. With a screen bottom of 1079, an available bottom of 1039 and m 0, a
        // window dropped at y 1060 moves up to 1039.
        if (A.bottom() < S.bottom() && A.bottom() < p.y() + m) {
            p.setY(A.bottom() - m);
            move = true;
        }
        if (A.left() > S.left() && A.left() > p.x() + pWnd->width() - m) {
            p.setX(A.left() + m - pWnd->width());
            move = true;
        }
        if (A.right() < S.right() && A.right() < p.x() + m) {
            p.setX(A.right() - m);
            move = true;
        }
        if (move)
            pWnd->move(p);
        m_bDragging = false;
    }
    const int hit = HitTest(pos);
    if (!hit) {
        m_nHotButton = 0;
        m_nButtonState = StateNormal;
        return ActNone;
    }
    m_nHotButton = hit;
    // The pointer is still over the button, so it goes back to hover rather than to normal.
    m_nButtonState = StateHover;
    pWnd->update(ButtonPlace(hit));
    switch (hit) {
    case BtnClose + 1:
        return ActClose;
    case BtnMax + 1:
        // The state is compared as a whole: a combination of flags, or full screen, matches
        // neither test and gives no action.
        if (states == Qt::WindowNoState)
            return ActMaximize;
        if (states == Qt::WindowMaximized)
            return ActNormal;
        return ActNone;
    case BtnMin + 1:
        if (states == Qt::WindowNoState)
            return ActMinimize;
        if (states == Qt::WindowMaximized)
            return ActNormal;
        return ActNone;
    // The fourth button changes its look but asks nothing of the window.
    default:
        return ActNone;
    }
}

void CZBSkinFrame::Leave(QWidget* pWnd)
{
    m_nHotButton = 0;
    m_nButtonState = StateNormal;
    // The hot button is already forgotten here, so every place is repainted instead of looking up
    // the one that was lit.
    for (const QRect& place : m_buttonPlace)
        pWnd->update(place);
}

unsigned int CZBDlgTimers::Set(QObject* pOwner, unsigned int nID, unsigned int nElapse)
{
    auto it = m_timers.find(nID);
    // The new interval is ignored for a running id; Kill must come first to change it.
    if (it != m_timers.end())
        return static_cast<unsigned int>(it->second);
    // startTimer takes an int, so a longer interval is capped at the largest one, as it would
    // otherwise turn negative.
    const int qtId =
        pOwner->startTimer(static_cast<int>(std::min<unsigned int>(nElapse, 0x7FFFFFFF)));
    if (qtId == 0)
        return 0; // Qt refused the timer: nothing to remember
    m_timers[nID] = qtId;
    return static_cast<unsigned int>(qtId);
}

// pOwner must be the object that was given to Set, because Qt timers belong to the object that
// started them.
int CZBDlgTimers::Kill(QObject* pOwner, unsigned int nID)
{
    auto it = m_timers.find(nID);
    if (it == m_timers.end())
        return 0;
    if (it->second != 0)
        pOwner->killTimer(it->second);
    m_timers.erase(it);
    return 1;
}

void CZBDlgTimers::KillAll(QObject* pOwner)
{
    for (auto& entry : m_timers)
        if (entry.second != 0)
            pOwner->killTimer(entry.second);
    m_timers.clear();
}

// Searches by value, since a Qt timer event carries Qt's id and not the caller's.
unsigned int CZBDlgTimers::ControlId(int nQtTimerId) const
{
    for (const auto& entry : m_timers)
        if (entry.second == nQtTimerId)
            return entry.first;
    return 0;
}

// The three values share bit 0x10, so they are not separate flags: Shift with Control gives 0x11,
// the same as Control alone, and Control with Alt gives 0x13.
unsigned int ZBKeyModifiers(Qt::KeyboardModifiers modifiers)
{
    unsigned int word = 0;
    if (modifiers & Qt::ShiftModifier)
        word |= 0x10;
    if (modifiers & Qt::ControlModifier)
        word |= 0x11;
    if (modifiers & Qt::AltModifier)
        word |= 0x12;
    return word;
}

namespace {
struct KeyCode {
    int qtKey;
    unsigned int code;
};
// Both key functions read this table, so a new row changes what the dialog and the main window
// report, unless ZBDialogKey handles the key before its loop, as it does F4.
const KeyCode kKeys[] = {{Qt::Key_Escape, 27}, {Qt::Key_Space, 32}, {Qt::Key_Left, 37},
                         {Qt::Key_Right, 39},  {Qt::Key_F1, 112},   {Qt::Key_F4, 115}};
} // namespace

unsigned int ZBDialogKey(int nQtKey)
{
    if (nQtKey == Qt::Key_Return)
        return 13;
    if (nQtKey == Qt::Key_F4)
        return 0; // the dialog names F1 but not F4
    for (const KeyCode& k : kKeys)
        if (k.qtKey == nQtKey)
            return k.code;
    return 0;
}

unsigned int ZBMainWindowKey(int nQtKey)
{
    for (const KeyCode& k : kKeys)
        if (k.qtKey == nQtKey)
            return k.code;
    // Return ends up here too and keeps Qt's own value. Letters and digits have Qt codes equal to
    // their upper-case ASCII codes.
    return static_cast<unsigned int>(nQtKey);
}
