// The skinned frame shared by the dialog and the main window: the pieces cut
// from the frame image, the caption strip and caption buttons, composing the
// frame at a window size, the corner mask, centring, caption dragging and the
// caller's control timers.
#pragma once
#include <map>
#include <string>

#include <QBitmap>
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

#include "ui/ZBStyles.h"

class QObject;
class QPainter;
class QWidget;

class CZBSkinFrame {
public:
    // Caption buttons by hot-button number minus one.
    enum { BtnClose = 0, BtnMax = 1, BtnMin = 2, BtnCustom = 3, BtnCount = 4 };
    enum { StateNormal = 0, StateHover = 1, StatePressed = 2 };
    // What a release on a caption button asks of the window.
    enum Action { ActNone, ActClose, ActMaximize, ActNormal, ActMinimize };

    // The skin folder followed by the name, loaded as PNG; empty or unreadable gives a null image.
    static QImage LoadSkinImage(const std::wstring& name);

    // Corner radii, colours, images and rectangles of the skin (the dialog reads
    // the caption-button images, the title alignment and colour too).
    void ApplySkin(const DialogStyle& style, bool bDialogFields);

    bool HasFrame() const { return !m_frameImage.isNull(); }
    // Places the caption strip and buttons for the new width and fills the frame
    // cache; the first resize reports an old width of -1 and moves nothing.
    void Layout(int nWidth, int nHeight, int nOldWidth);
    void ComposeFrame(int nWidth, int nHeight);

    // Frame cache stretched over the window, then the caption buttons over it;
    // bUseImages takes the buttons' own images when loaded (the dialog).
    void Paint(QPainter& painter, const QRect& target, bool bUseImages) const;

    // 1 close, 2 maximise/restore, 3 minimise, 4 fourth, 0 none; first hit in that order.
    int HitTest(const QPoint& pos) const;
    QRect ButtonPlace(int nHot) const;

    // One-bit shape with curved corners; radii 0 (or unset) give no mask.
    static QBitmap CornerMask(const QSize& size, const QSize& radii);
    // Top-left corner that centres a window of the remembered size in the area.
    QPoint CenterPosition(const QRect& area, const QSize& currentSize) const;

    // Mouse handling of the caption strip and buttons; the widget is repainted
    // where a button changes.
    void Press(QWidget* pWnd, const QPoint& pos, const QPoint& global, bool bMaximized);
    void DragMove(QWidget* pWnd, const QPoint& global, bool bMaximized);
    // Hover test; bRepaintOnClear repaints a button that stops being hot.
    void HoverTest(QWidget* pWnd, const QPoint& pos, bool bRepaintOnClear);
    Action Release(QWidget* pWnd, const QPoint& pos, const QPoint& global, Qt::WindowStates states);
    void Leave(QWidget* pWnd);

    QImage m_frameImage;
    QImage m_backImage;
    QSize m_windowSize{-1, -1};
    QSize m_minSize{-1, -1};
    QSize m_cornerRadii{-1, -1};
    QColor m_backColor;
    // Top-left, top tile, top-right, left first/tile/last, right first/tile/last,
    // bottom-left, bottom tile, bottom-right.
    QRect m_pieces[12];
    QRect m_buttonSource[BtnCount][3];
    QRect m_buttonPlace[BtnCount];
    QRect m_captionStrip;
    int m_nTitleAlign = 0;
    QImage m_buttonImage[BtnCount][3];
    QColor m_titleColor{0, 0, 0};
    bool m_bTitleBold = false; // the skin's font weight asks for bold
    QImage m_frameCache;

    bool m_bDragging = false;
    QPoint m_dragOffset;
    int m_nHotButton = 0;
    int m_nButtonState = StateNormal;
};

// The caller's control timers: control id -> Qt timer id of the window.
class CZBDlgTimers {
public:
    // An id already running keeps its timer and returns its Qt id.
    unsigned int Set(QObject* pOwner, unsigned int nID, unsigned int nElapse);
    // Kills and forgets the timer so that the id can be started again; 0 when unknown.
    int Kill(QObject* pOwner, unsigned int nID);
    void KillAll(QObject* pOwner);
    // The control id of a Qt timer, 0 when none matches.
    unsigned int ControlId(int nQtTimerId) const;

private:
    std::map<unsigned int, int> m_timers;
};

// Modifier word of the dialogs' key callbacks: 0x10 Shift, 0x11 Control, 0x12 Alt, OR-ed.
unsigned int ZBKeyModifiers(Qt::KeyboardModifiers modifiers);
// Win32 key code of the keys the dialog reports (0 for any other key).
unsigned int ZBDialogKey(int nQtKey);
// The main window's codes: the same keys, except Return, and Qt's own code for any other.
unsigned int ZBMainWindowKey(int nQtKey);
