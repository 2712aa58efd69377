/*
 * Implements one grid cell as a thin layer around its play window. Create builds the play window,
 * and the setters store the cell's own state and pass the value on, doing without the child when
 * there is none yet. The cell paints only what the picture leaves uncovered.
 */
#include "ui/video/ZBQTVideoWindowSubWnd.h"

#include <QPainter>

#include "ui/ZBSkinValue.h"
#include "ui/video/ZBQTVideoWindowPlayWnd.h"

CZBQTVideoWindowSubWnd::CZBQTVideoWindowSubWnd()
    : QWidget(nullptr), m_nID(-1), m_pPlayWnd(nullptr), m_backColor(92, 101, 118), m_bHasVideo(0),
      m_bMaximized(0)
{
    setMouseTracking(true);
}

CZBQTVideoWindowSubWnd::~CZBQTVideoWindowSubWnd()
{
    // Deleting a child removes it from its Qt parent, so the QWidget destructor does not delete it
    // a second time.
    delete m_pPlayWnd;
    m_pPlayWnd = nullptr;
}

// Can be called again: the old play window is deleted first. The cell itself is not shown here,
// only its child.
int CZBQTVideoWindowSubWnd::Create(const wchar_t* title, const QRect& cell, QWidget* parent, int id,
                                   const QSize& proportion)
{
    m_cellRect = cell;
    QRect r = cell.adjusted(2, 2, -2, -2);
    setParent(parent);
    setWindowTitle(WideToQString(title));
    setGeometry(r);
    m_nID = id;
    r.moveTo(0, 0);
    delete m_pPlayWnd;
    m_pPlayWnd = new CZBQTVideoWindowPlayWnd(r, proportion);
    m_pPlayWnd->Create(L"VideoWindow_PlayWnd", this, 200);
    m_pPlayWnd->show();
    return 1;
}

void CZBQTVideoWindowSubWnd::SetCellRect(const QRect& cell)
{
    m_cellRect = cell;
    // A 100 x 80 cell leaves 96 x 76 for the widget. Moving the rectangle to the origin turns it
    // into the cell's own coordinates, with inclusive edges 95 and 75 as SetAreaRect expects.
    QRect r = cell.adjusted(2, 2, -2, -2);
    setGeometry(r);
    r.moveTo(0, 0);
    if (m_pPlayWnd)
        m_pPlayWnd->SetAreaRect(r.left(), r.top(), r.right(), r.bottom());
}

void CZBQTVideoWindowSubWnd::SetProportion(int width, int height)
{
    if (m_pPlayWnd)
        m_pPlayWnd->SetProportion(width, height);
}

void CZBQTVideoWindowSubWnd::GetProportion(int& width, int& height) const
{
    // Without a play window the result is 0 x 0, which elsewhere means no fixed proportion.
    width = height = 0;
    if (m_pPlayWnd)
        m_pPlayWnd->GetProportion(width, height);
}

void CZBQTVideoWindowSubWnd::SetBackColor(const QColor& color)
{
    m_backColor = color;
    if (m_pPlayWnd)
        m_pPlayWnd->SetBackColor(color);
}

void CZBQTVideoWindowSubWnd::SetVideo(int hasVideo)
{
    m_bHasVideo = hasVideo;
    if (m_pPlayWnd)
        m_pPlayWnd->SetVideo(hasVideo);
    update();
}

void CZBQTVideoWindowSubWnd::SetPlayUpdatesEnabled(int enabled)
{
    if (m_pPlayWnd)
        m_pPlayWnd->SetUpdatesFlag(enabled != 0);
}

void CZBQTVideoWindowSubWnd::SetFocusToPlay()
{
    setFocus();
    // The second call moves the focus on from the cell to the play window.
    if (m_pPlayWnd)
        m_pPlayWnd->setFocus();
}

void CZBQTVideoWindowSubWnd::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // With video, the bars beside a fitted picture are black; otherwise they match the play
    // window's empty background.
    painter.fillRect(rect(), m_bHasVideo ? QColor(0, 0, 0) : m_backColor);
}
