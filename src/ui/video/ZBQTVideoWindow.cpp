/*
 * Shows a grid of video cells in one widget and handles their layout, focus, buttons, dragging and
 * zooming. m_layout holds the geometry and m_mapSubWnds the cell widgets, both keyed by index;
 * placing cells copies rectangles from the first to the second. An index names a place in the
 * grid, while an ID goes with the cell widget and moves with it when two cells are swapped. A
 * press stores index and anchor, moves work from them, and the release zooms, swaps or moves the
 * focus and then clears them. SetSkin belongs before Create, which reads the button size and cell
 * colour once.
 */
#include "ui/video/ZBQTVideoWindow.h"

#include <cstring>

#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "ui/ZBSkinValue.h"
#include "ui/ZBUI.h"
#include "ui/video/ZBQTVideoWindowPlayWnd.h"
#include "ui/video/ZBQTVideoWindowSubWnd.h"

namespace {

const int kCloseId = 1000;
const int kSnapId = 1001;
const int kRecordId = 1002;
const int kPropertyId = 1003;

// Reads an optional sign and the digits after it, and stops at the first other character: "-12px"
// gives -12 and "px" gives 0. The cut-off leaves at most 10000009, which fits an int.
int LeadingNumber(const std::wstring& text)
{
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+'))
        negative = text[i++] == L'-';
    long long value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        value = value * 10 + (text[i] - L'0');
        if (value > 1000000)
            break; // a divider width, not a count
    }
    return static_cast<int>(negative ? -value : value);
}

// The button type is not itself known as a widget, so this cross-cast works only if the concrete
// class also derives from QWidget. A null button gives null as well, so callers need just one
// test.
QWidget* AsWidget(CZBButton* button)
{
    return dynamic_cast<QWidget*>(button);
}
QWidget* AsWidget(CZBRadioBox* box)
{
    return dynamic_cast<QWidget*>(box);
}

} // namespace

CZBQTVideoWindow::CZBQTVideoWindow(int nMode, IZBVideoWindowEvent* pEvent, int nBoundA, int nBoundB)
    : QWidget(nullptr), CZBVideoWindow(pEvent), m_nMode(nMode), m_layout(1, 1, 400, 300),
      m_nBoundA(nBoundA), m_nBoundB(nBoundB), m_nPressedIndex(-1), m_nFocusIndex(0),
      m_nSolidWidth(2), m_nDashedWidth(4), m_nMaxZoomWidth(kDefaultMaxZoom),
      m_nMaxZoomHeight(kDefaultMaxZoom), m_nControlId(-1),
      m_pBackImage(nullptr), m_colors{QColor(54, 62, 77), QColor(53, 59, 72),
                                      QColor(250, 0, 0),  QColor(88, 111, 27),
                                      QColor(0, 250, 0),  QColor(70, 152, 237)},
      m_pCloseBtn(nullptr), m_pSnapBtn(nullptr), m_pPropertyBtn(nullptr), m_pRecordBox(nullptr),
      m_bDragMode(0), m_bPressed(0), m_bExchangeEnabled(1), m_bFrameZoomMode(0),
      m_bActiveCheckMode(0), m_bCtrlsVisible(1), m_pHoveredSubWnd(nullptr)
{
    // Queued, so that the owner hears of a resize from the event loop, after resizeEvent has
    // returned, and can change the window without running inside it.
    connect(this, &CZBQTVideoWindow::LayoutChanged, this, &CZBQTVideoWindow::CastLayoutChangedEvent,
            Qt::QueuedConnection);
    // Without tracking, Qt sends moves only while a button is held, and neither the cell buttons
    // nor the divider highlight would follow the mouse.
    setMouseTracking(true);
}

CZBQTVideoWindow::~CZBQTVideoWindow()
{
    delete m_pBackImage;
    m_pBackImage = nullptr;
    // A Qt child deleted here takes itself off its parent's list, so the QWidget destructor does
    // not delete it a second time.
    delete m_pSnapBtn;
    delete m_pRecordBox;
    delete m_pCloseBtn;
    delete m_pPropertyBtn;
    m_pSnapBtn = m_pCloseBtn = m_pPropertyBtn = nullptr;
    m_pRecordBox = nullptr;
    for (auto& entry : m_mapSubWnds)
        delete entry.second;
    m_mapSubWnds.clear();
    m_pHoveredSubWnd = nullptr;
}

CZBQTVideoWindowSubWnd* CZBQTVideoWindow::GetSubWnd(int index) const
{
    // Uses find so that a missing index, such as the -1 of "no cell pressed", gives null and adds
    // no entry to the map.
    auto it = m_mapSubWnds.find(index);
    return it == m_mapSubWnds.end() ? nullptr : it->second;
}

int CZBQTVideoWindow::Create(const wchar_t* title, RECT rect, void* parent, unsigned int id)
{
    // Qt hides a widget when its parent changes, so the window needs a ShowWindow call after this.
    setParent(static_cast<QWidget*>(parent));
    const QRect r = RectToQRect(rect);
    if (m_layout.GetReferenceSize() != QSize(r.width() - 1, r.height() - 1))
        m_layout.Resize(r.width() - 1, r.height() - 1);
    setWindowTitle(WideToQString(title));
    setGeometry(r);
    m_nControlId = static_cast<int>(id);
    m_mapRecord.clear();
    // In the other modes there are no cells and no buttons, which is why later code tests each of
    // those pointers before use.
    if (m_nMode != VIDEOWINDOW_MODE_VIDEO)
        return 1;
    // A further call has by now only changed parent, title, place and id, and forgotten the record
    // marks.
    if (!m_mapSubWnds.empty())
        return 1; // cells are made once

    const RECT controlRect = QRectToRect(QRect(QPoint(0, 0), m_buttonSize));
    // The buttons come from the library's factories; a library without them
    // gives null, and the window then works without its cell buttons.
    auto makeButton = [&](ImageButtonStyle& skin, int nId, const char* slot) {
        CZBButton* button = CreateZBButton(nullptr);
        if (!button)
            return button;
        button->SetSkin(&skin);
        button->Create(L"", 0, controlRect, this, static_cast<unsigned int>(nId));
        button->ShowWindow(0);
        if (QWidget* w = AsWidget(button)) {
            // The text form of connect is looked up at run time, which is needed because the class
            // that has the clicked signal is not known here.
            connect(w, SIGNAL(clicked()), this, slot);
            w->installEventFilter(this);
        }
        return button;
    };
    m_pCloseBtn = makeButton(m_closeSkin, kCloseId, SLOT(OnBnClickedVideoClose()));
    m_pSnapBtn = makeButton(m_snapSkin, kSnapId, SLOT(OnBnClickedVideoSnap()));
    // The record box gets this window in its factory call and reports through RADIO_OnClicked, so
    // it has no clicked connection like the others.
    m_pRecordBox = CreateZBRadioBox(this);
    if (m_pRecordBox) {
        m_pRecordBox->SetSkin(&m_recordSkin);
        m_pRecordBox->Create(L"", 0, controlRect, this, kRecordId);
        m_pRecordBox->ShowWindow(0);
        if (QWidget* w = AsWidget(m_pRecordBox))
            w->installEventFilter(this);
    }
    m_pPropertyBtn = makeButton(m_propertySkin, kPropertyId, SLOT(OnBnClickedVideoProperty()));

    // Multiplied as 64 bits, since two large bounds would overflow an int: 100000 by 100000 is
    // 10000000000. A negative product makes no cells.
    long long count = static_cast<long long>(m_nBoundA) * m_nBoundB;
    if (count < 0)
        count = 0;
    if (count > kMaxSubWindows)
        count = kMaxSubWindows;
    for (int index = 0; index < count; ++index) {
        auto* sub = new CZBQTVideoWindowSubWnd();
        sub->Create(L"", r, this, index, QSize(4, 3));
        sub->SetBackColor(m_colors[0]);
        // Cells with no place in the current layout are made all the same and kept hidden, so a
        // larger layout later only has to place and show them.
        auto it = m_layout.m_mapWindows.find(index);
        if (it != m_layout.m_mapWindows.end()) {
            sub->SetCellRect(it->second);
            sub->show();
        } else {
            sub->hide();
        }
        m_mapSubWnds[index] = sub;
    }
    return 1;
}

// Returns 0 on every path, so the result does not tell a null style from an applied one.
int CZBQTVideoWindow::SetSkin(ImageVideoWindowStyle* style)
{
    if (!style)
        return 0;
    delete m_pBackImage;
    m_pBackImage = new QPixmap();
    m_pBackImage->load(SkinImagePath(style->strBackImage.c_str()));
    // The order here fixes the indexes paintEvent uses: 0 background, 1 and 2 solid divider plain
    // and hovered, 3 and 4 dashed divider plain and hovered, 5 focus frame.
    const std::wstring* colours[6] = {&style->strBackColor,       &style->strDividerColor,
                                      &style->strDividerHotColor, &style->strMergedColor,
                                      &style->strMergedHotColor,  &style->strFocusColor};
    for (int i = 0; i < 6; ++i)
        m_colors[i] = HexTextToQColor(colours[i]->c_str());
    m_nSolidWidth = LeadingNumber(style->strSolidWidth);
    m_nDashedWidth = LeadingNumber(style->strDashedWidth);
    m_nMaxZoomWidth = style->nMaxZoomWidth;
    m_nMaxZoomHeight = style->nMaxZoomHeight;
    if (m_nMode != VIDEOWINDOW_MODE_VIDEO)
        return 0;
    auto fill = [](ImageButtonStyle& skin, const std::wstring& a, const std::wstring& b,
                   const std::wstring& c) {
        skin.strNormalImage = a;
        skin.strHoverImage = b;
        skin.strPressedImage = c;
    };
    fill(m_closeSkin, style->strCloseNormal, style->strCloseHover, style->strCloseDown);
    fill(m_snapSkin, style->strSnapNormal, style->strSnapHover, style->strSnapDown);
    // The property images come as normal, pressed, hover.
    fill(m_propertySkin, style->strPropertyNormal, style->strPropertyHover, style->strPropertyDown);
    // The style brings one picture per check state, so hover, pressed and disabled share it.
    m_recordSkin.strCheckedNormal = m_recordSkin.strCheckedHover = m_recordSkin.strCheckedPressed =
        m_recordSkin.strCheckedDisabled = style->strRecordChecked;
    m_recordSkin.strUncheckedNormal = m_recordSkin.strUncheckedHover =
        m_recordSkin.strUncheckedPressed = m_recordSkin.strUncheckedDisabled =
            style->strRecordUnchecked;
    m_buttonSize = TextToQSize(style->strButtonSize.c_str());
    return 0;
}

void CZBQTVideoWindow::ShowWindow(int show)
{
    setVisible(show != 0);
}

void CZBQTVideoWindow::MoveWindow(RECT* rect)
{
    if (!rect)
        return;
    // The right and bottom of the rectangle lie just outside it, so 10 to 110 is a width of 100.
    setGeometry(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
}

void CZBQTVideoWindow::MoveWindow(int x, int y, int width, int height)
{
    setGeometry(x, y, width, height);
}

int CZBQTVideoWindow::SetRows(int rows)
{
    // The old count has to be read before the layout changes, because PlaceSubWindows uses it to
    // find the cells that dropped out.
    const int previous = m_layout.GetWindowCount();
    const int result = m_layout.SetRows(rows);
    if (result) {
        // Cells are placed before the owner is told, so its handler already sees the new geometry.
        // A zero result skips both.
        PlaceSubWindows(previous);
        if (m_pEvent)
            m_pEvent->OnLayoutChanged();
        update();
    }
    return result;
}

int CZBQTVideoWindow::SetColumns(int columns)
{
    const int previous = m_layout.GetWindowCount();
    const int result = m_layout.SetColumns(columns);
    if (result) {
        PlaceSubWindows(previous);
        if (m_pEvent)
            m_pEvent->OnLayoutChanged();
        update();
    }
    return result;
}

// Reaches only cells that exist: before Create the map is empty, and Create starts each cell at 4
// by 3.
void CZBQTVideoWindow::SetSubWinProportion(int width, int height)
{
    for (auto& entry : m_mapSubWnds)
        entry.second->SetProportion(width, height);
}

// Brings the cell widgets in line with m_layout after it changed. previousCount is the number of
// windows before the change. With bMoveFocus false the focus index may be left outside the layout,
// and GetCurrentSubWinIndex then gives -1: focus 5 in a layout of 4, for example.
void CZBQTVideoWindow::PlaceSubWindows(int previousCount, bool bMoveFocus)
{
    if (m_nMode != VIDEOWINDOW_MODE_VIDEO)
        return;
    const int count = m_layout.GetWindowCount();
    for (auto& entry : m_mapSubWnds) {
        entry.second->SetMaximized(0);
        // Relies on the map giving indexes in rising order, so the first one outside the layout
        // ends the loop. Going from 16 cells to 9, this loop shows 0 to 8 and hides 9, and the
        // next one hides 15 down to 9.
        auto it = m_layout.m_mapWindows.find(entry.first);
        if (it == m_layout.m_mapWindows.end()) {
            entry.second->hide();
            break;
        }
        entry.second->SetCellRect(it->second);
        entry.second->show();
    }
    for (int index = previousCount - 1; index >= count; --index)
        if (CZBQTVideoWindowSubWnd* sub = GetSubWnd(index))
            sub->hide();
    // A hidden cell must not stay the hovered one, or RestoreHoveredSubWnd would later resize its
    // picture area and report it to the owner.
    if (m_pHoveredSubWnd && m_pHoveredSubWnd->isHidden())
        m_pHoveredSubWnd = nullptr;
    // SetFocusSubWin takes an ID and not an index, hence the translation of index 0.
    if (bMoveFocus && m_nFocusIndex >= count)
        SetFocusSubWin(GetSubWinID(0));
}

int CZBQTVideoWindow::SetLayout(const char* layout)
{
    const int previous = m_layout.GetWindowCount();
    // The size is read before the text is parsed so that the new layout can be brought back to it.
    const QSize size = m_layout.GetReferenceSize();
    // A text that is not a layout changes nothing.
    if (!m_layout.FromString(layout))
        return 0;
    // When Resize reports no change, the window rectangles still have to be rebuilt for the new
    // text, because PlaceSubWindows reads them next.
    if (!m_layout.Resize(size.width(), size.height()))
        m_layout.RebuildWindows();
    PlaceSubWindows(previous);
    if (m_pEvent)
        m_pEvent->OnLayoutChanged();
    update();
    return 1;
}

int CZBQTVideoWindow::ApplyLayout(const CQTVideoWindowLayout& layout)
{
    // Counts grid places and not merged windows: a 4 by 4 layout merged into one window still
    // needs 16 cells. With no cells made, a layout with any places is refused.
    if (static_cast<long long>(layout.GetRows()) * layout.GetColumns() >
        static_cast<long long>(m_mapSubWnds.size()))
        return 0;
    const int previous = m_layout.GetWindowCount();
    m_layout = layout;
    PlaceSubWindows(previous, false);
    if (m_pEvent)
        m_pEvent->OnLayoutChanged();
    update();
    return 1;
}

int CZBQTVideoWindow::GetLayout(char* buffer, int size)
{
    QString text;
    m_layout.ToString(text);
    const QByteArray bytes = text.toUtf8();
    // The terminator counts too, so a text of 20 bytes needs a size of 21. A buffer that is too
    // small is left untouched.
    if (!buffer || size <= 0 || bytes.size() + 1 > size)
        return 0;
    std::memcpy(buffer, bytes.constData(), static_cast<size_t>(bytes.size()));
    buffer[bytes.size()] = '\0';
    return 1;
}

int CZBQTVideoWindow::SetDefaultLayout(DEFAULT_LAYOUT which)
{
    const char* text = CZBVideoWindow::GetDefaultLayout(which);
    return text ? SetLayout(text) : 0;
}

void* CZBQTVideoWindow::GetSubWinHandle(int index)
{
    CZBQTVideoWindowSubWnd* sub = GetSubWnd(index);
    // Cells beyond the layout have widgets too, so the index test is what refuses them.
    if (index >= m_layout.GetWindowCount() || !sub || !sub->GetPlayWnd())
        return nullptr;
    // Asking for winId makes Qt create a native window for the play widget if it has none yet.
    return reinterpret_cast<void*>(sub->GetPlayWnd()->winId());
}

int CZBQTVideoWindow::GetCurrentSubWinIndex()
{
    return m_nFocusIndex < m_layout.GetWindowCount() ? m_nFocusIndex : -1;
}

int CZBQTVideoWindow::IdAt(int index) const
{
    CZBQTVideoWindowSubWnd* sub = GetSubWnd(index);
    return sub ? sub->GetID() : -1;
}

int CZBQTVideoWindow::GetSubWinID(int index)
{
    if (m_nMode != VIDEOWINDOW_MODE_VIDEO)
        return -1;
    return IdAt(index);
}

int CZBQTVideoWindow::GetSubWinIndexFromID(int id)
{
    if (m_nMode != VIDEOWINDOW_MODE_VIDEO)
        return -1;
    // Looks only at cells in the current layout and relies on rising indexes to stop at the first
    // one past it.
    for (const auto& entry : m_mapSubWnds) {
        if (entry.first >= m_layout.GetWindowCount())
            break;
        if (entry.second->GetID() == id)
            return entry.first;
    }
    return -1;
}

// Searches hidden cells as well, unlike GetSubWinIndexFromID, so video state, frames and zoom
// resets sent by ID also reach a cell outside the current layout.
CZBQTVideoWindowSubWnd* CZBQTVideoWindow::FirstWithId(int id) const
{
    if (m_nMode != VIDEOWINDOW_MODE_VIDEO)
        return nullptr;
    for (const auto& entry : m_mapSubWnds)
        if (entry.second->GetID() == id)
            return entry.second;
    return nullptr;
}

void CZBQTVideoWindow::SetSubWinVideo(int index, int hasVideo)
{
    if (m_nMode != VIDEOWINDOW_MODE_VIDEO)
        return;
    if (CZBQTVideoWindowSubWnd* sub = GetSubWnd(index))
        sub->SetVideo(hasVideo);
}

void CZBQTVideoWindow::SetSubWinVideoByID(int id, int hasVideo)
{
    if (CZBQTVideoWindowSubWnd* sub = FirstWithId(id))
        sub->SetVideo(hasVideo);
}

void CZBQTVideoWindow::GetFrameOSDRect(RECT& rect)
{
    // The coordinates are relative to the play window. QRect's right and bottom are the last
    // pixels inside, so a selection 10 wide starting at 0 gives right 9, not 10.
    rect = RECT{m_selectionRect.left(), m_selectionRect.top(), m_selectionRect.right(),
                m_selectionRect.bottom()};
}

void CZBQTVideoWindow::SetSubWinRecordState(int id, int state)
{
    // Zero states are removed, so being in the map is enough to mean "recording". The key is the
    // ID, which lets the mark follow a cell through a swap.
    if (state)
        m_mapRecord[id] = state;
    else
        m_mapRecord.erase(id);
    if (m_pRecordBox)
        m_pRecordBox->SetCheck(state);
}

void CZBQTVideoWindow::ResetSubWinSizeToMin(int index)
{
    CZBQTVideoWindowSubWnd* sub = index >= 0 ? GetSubWnd(index) : nullptr;
    if (sub && sub->GetPlayWnd())
        sub->GetPlayWnd()->ResetZoom();
}

void CZBQTVideoWindow::ResetSubWinSizeToMinByID(int id)
{
    CZBQTVideoWindowSubWnd* sub = FirstWithId(id);
    if (sub && sub->GetPlayWnd())
        sub->GetPlayWnd()->ResetZoom();
}

// Moves the focus to the cell with this ID. Returns 0 and reports nothing if the ID is unknown,
// lies outside the layout or has the focus already, so repeated calls are quiet.
int CZBQTVideoWindow::SetFocusSubWin(int id)
{
    int index = -1;
    for (const auto& entry : m_mapSubWnds)
        if (entry.second->GetID() == id) {
            index = entry.first;
            break;
        }
    if (index < 0 || index >= m_layout.GetWindowCount() || index == m_nFocusIndex)
        return 0;
    const int previousId = GetSubWinID(m_nFocusIndex);
    // Both the old and the new cell are repainted, each grown by one pixel because paintEvent
    // draws the focus frame just outside the cell.
    QRegion region;
    auto old = m_layout.m_mapWindows.find(m_nFocusIndex);
    if (old != m_layout.m_mapWindows.end())
        region = QRegion(old->second.adjusted(-1, -1, 1, 1));
    auto now = m_layout.m_mapWindows.find(index);
    if (now != m_layout.m_mapWindows.end())
        region += QRegion(now->second.adjusted(-1, -1, 1, 1));
    // Set before the event goes out, so a handler that asks for the current index gets the new
    // one; the previous ID had to be read earlier.
    m_nFocusIndex = index;
    update(region);
    if (m_pEvent)
        m_pEvent->OnFocusWndChanged(id, previousId);
    return 1;
}

void CZBQTVideoWindow::SetActiveCheckMode(int on)
{
    m_bActiveCheckMode = on;
    // Coordinates of all zeros make a rectangle of one pixel at the origin, not an empty one;
    // GetFrameOSDRect then returns four zeros.
    if (!on)
        m_selectionRect.setCoords(0, 0, 0, 0);
}

void CZBQTVideoWindow::SetUpdatesEnabled(int index, bool enabled)
{
    if (m_nMode != VIDEOWINDOW_MODE_VIDEO)
        return;
    if (CZBQTVideoWindowSubWnd* sub = GetSubWnd(index))
        sub->SetPlayUpdatesEnabled(enabled ? 1 : 0);
}

void CZBQTVideoWindow::SetFocus(int index)
{
    QWidget::setFocus();
    if (m_nMode != VIDEOWINDOW_MODE_VIDEO)
        return;
    if (CZBQTVideoWindowSubWnd* sub = GetSubWnd(index)) {
        sub->SetFocusToPlay();
        sub->SetPlayUpdatesEnabled(0);
    }
}

int CZBQTVideoWindow::RenderSubWin(int id, unsigned char* data, RENDER_DATA_TYPE type, int width,
                                   int height)
{
    CZBQTVideoWindowSubWnd* sub = FirstWithId(id);
    if (!sub || !sub->GetPlayWnd())
        return 0;
    sub->GetPlayWnd()->RenderFrame(data, static_cast<int>(type), width, height);
    return 1;
}

// Finds the shown cell under a point given in this window's coordinates. On a miss it returns -1
// and sets the cell pointer to null, so callers may test either.
int CZBQTVideoWindow::HitTest(const QPoint& point, CZBQTVideoWindowSubWnd** sub) const
{
    for (const auto& entry : m_mapSubWnds) {
        // Hidden cells keep their last rectangle, which can overlap a shown one, so they must be
        // passed over.
        if (entry.second->isHidden() || !entry.second->GetCellRect().contains(point))
            continue;
        if (sub)
            *sub = entry.second;
        return entry.first;
    }
    if (sub)
        *sub = nullptr;
    return -1;
}

// Reports a button click for the cell the button stands on. The buttons are shared by the cells
// and store no index, so the cell is found from the button's top left corner, where mouseMoveEvent
// put it.
void CZBQTVideoWindow::ClickedButton(QWidget* button, void (IZBVideoWindowEvent::*report)(int, int))
{
    if (!m_pEvent || !button)
        return;
    CZBQTVideoWindowSubWnd* sub = nullptr;
    const int index = HitTest(button->geometry().topLeft(), &sub);
    if (index < 0)
        return;
    (m_pEvent->*report)(index, sub->GetID());
}

void CZBQTVideoWindow::OnBnClickedVideoClose()
{
    ClickedButton(AsWidget(m_pCloseBtn), &IZBVideoWindowEvent::OnBnClickedVideoClose);
}

void CZBQTVideoWindow::OnBnClickedVideoSnap()
{
    ClickedButton(AsWidget(m_pSnapBtn), &IZBVideoWindowEvent::OnBnClickedVideoSnap);
}

void CZBQTVideoWindow::OnBnClickedVideoProperty()
{
    ClickedButton(AsWidget(m_pPropertyBtn), &IZBVideoWindowEvent::OnBnClickedVideoProperty);
}

void CZBQTVideoWindow::CastLayoutChangedEvent()
{
    if (m_pEvent)
        m_pEvent->OnLayoutChanged();
}

void CZBQTVideoWindow::RADIO_OnClicked(int checked, int, POINT)
{
    QWidget* box = AsWidget(m_pRecordBox);
    if (!m_pEvent || !box)
        return;
    CZBQTVideoWindowSubWnd* sub = nullptr;
    const int index = HitTest(box->geometry().topLeft(), &sub);
    if (index < 0)
        return;
    // The mark is stored before the owner is told, so a SetSubWinRecordState call made by the
    // handler has the last word.
    if (checked)
        m_mapRecord[sub->GetID()] = 1;
    else
        m_mapRecord.erase(sub->GetID());
    m_pEvent->OnBnClickedVideoRecord(index, sub->GetID(), checked);
}

bool CZBQTVideoWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The second press of two quick clicks arrives as a double click. Returning true keeps it from
    // the button, so one double click does not act as two presses.
    if (event->type() == QEvent::MouseButtonDblClick &&
        (watched == AsWidget(m_pCloseBtn) || watched == AsWidget(m_pSnapBtn) ||
         watched == AsWidget(m_pPropertyBtn) || watched == AsWidget(m_pRecordBox)))
        return true;
    return QWidget::eventFilter(watched, event);
}

void CZBQTVideoWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        if (m_bDragMode)
            setCursor(Qt::ClosedHandCursor);
        if (m_nMode == VIDEOWINDOW_MODE_VIDEO) {
            const QPoint pos = event->position().toPoint();
            CZBQTVideoWindowSubWnd* sub = nullptr;
            m_nPressedIndex = HitTest(pos, &sub);
            m_bPressed = 1;
            // Kept in play window coordinates, where it serves as the grip for panning in
            // mouseMoveEvent and as the point reported to the owner.
            m_pressPoint = sub && sub->GetPlayWnd() ? sub->GetPlayWnd()->mapFrom(this, pos) : pos;
            // The selection anchor is in cell coordinates instead, because the play window can be
            // larger than its cell and shifted in it.
            if ((m_bFrameZoomMode || m_bActiveCheckMode) && sub && sub->HasVideo())
                m_selectionAnchor = sub->mapFrom(this, pos);
            if (m_pEvent) {
                POINT pt{m_pressPoint.x(), m_pressPoint.y()};
                m_pEvent->VideoWidow_OnLButtonDown(m_nPressedIndex, sub ? sub->GetID() : -1, pt);
            }
        }
    }
    QWidget::mousePressEvent(event);
}

QRegion CZBQTVideoWindow::HoveredRegion() const
{
    QRegion region;
    for (const auto& entry : m_layout.m_mapSelection)
        region += entry.second;
    return region;
}

// Gives the hovered cell's picture the full cell again after room was taken for the buttons, and
// tells the owner. The hovered pointer is left as it is; callers change it afterwards, since it is
// read here.
void CZBQTVideoWindow::RestoreHoveredSubWnd()
{
    if (!m_pHoveredSubWnd)
        return;
    CZBQTVideoWindowSubWnd* sub = m_pHoveredSubWnd;
    if (sub->GetPlayWnd()) {
        const QRect whole = sub->rect();
        sub->GetPlayWnd()->SetAreaRect(whole.left(), whole.top(), whole.right(), whole.bottom());
    }
    if (m_pEvent)
        m_pEvent->OnSubWinBoundChanged(sub->GetID());
}

void CZBQTVideoWindow::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (!m_bDragMode)
        setCursor(Qt::ArrowCursor);
    else
        setCursor(m_bPressed ? Qt::ClosedHandCursor : Qt::OpenHandCursor);
    if (m_nMode == VIDEOWINDOW_MODE_LAYOUT)
        m_layout.SelectDividerAt(pos);
    const QRegion hovered = HoveredRegion();
    // Repaints only when the set of highlighted dividers changes, and covers the old set too so
    // that its highlight goes away.
    if (hovered != m_hoveredRegion) {
        update(hovered.united(m_hoveredRegion));
        m_hoveredRegion = hovered;
    }

    CZBQTVideoWindowSubWnd* focused = GetSubWnd(m_nFocusIndex);
    if (m_bDragMode && m_bPressed && m_nPressedIndex == m_nFocusIndex && focused &&
        focused->GetPlayWnd()) {
        CZBQTVideoWindowPlayWnd* play = focused->GetPlayWnd();
        const QPoint p = play->mapFrom(this, pos);
        // The play window moves along with the mouse, so p minus the grip is just the part still
        // to go: gripped at 50 with the mouse now at 60, it moves 10, and the same picture point
        // is under the mouse again.
        QRect g = play->geometry().translated(p - m_pressPoint);
        const QRect frame = play->GetFrameRect();
        // The four tests keep the picture covering the frame: with a frame from 0 to 399, a left
        // edge dragged to 15 goes back to 0, and a right edge at 380 goes to 399.
        if (g.left() > frame.left())
            g.moveLeft(frame.left());
        if (g.right() < frame.right())
            g.moveRight(frame.right());
        if (g.top() > frame.top())
            g.moveTop(frame.top());
        if (g.bottom() < frame.bottom())
            g.moveBottom(frame.bottom());
        play->setGeometry(g);
    }
    CZBQTVideoWindowSubWnd* pressedSub = GetSubWnd(m_nPressedIndex);
    if (m_bPressed && (m_bFrameZoomMode || m_bActiveCheckMode) &&
        m_nPressedIndex == m_nFocusIndex && pressedSub && pressedSub->HasVideo() &&
        pressedSub->GetPlayWnd()) {
        CZBQTVideoWindowPlayWnd* play = pressedSub->GetPlayWnd();
        const QPoint p = pressedSub->mapFrom(this, pos);
        // Normalized so that a drag up or to the left gives a valid rectangle too, then cut to one
        // pixel inside the picture area.
        QRect span = QRect(m_selectionAnchor, p).normalized();
        span &= play->GetAreaRect().adjusted(1, 1, -1, -1);
        // Changes cell coordinates into play window ones: with the play window at -100, a span
        // starting at 20 starts at 120 in the picture.
        m_selectionRect = span.translated(-play->pos());
    }
    if (m_nMode != VIDEOWINDOW_MODE_VIDEO)
        return;

    CZBQTVideoWindowSubWnd* sub = nullptr;
    // While a button is held the cell buttons stay where they are, so a drag across cells does not
    // pull them along.
    if (HitTest(pos, &sub) < 0 || m_bPressed)
        return;
    QWidget* close = AsWidget(m_pCloseBtn);
    const QRect cell = sub->GetCellRect();
    const int bw = m_buttonSize.width();
    // Buttons are lined up from the right. With a cell ending at 399 and buttons 20 wide, close
    // stands at 374, snap at 352 and property at 330.
    const QPoint closePos(cell.right() - bw - 5, cell.top() + 3);
    // The close button standing here and visible means this cell was already handled, so further
    // moves in it do not resize the picture area or call the owner again.
    if (close && close->pos() == closePos && close->isVisible())
        return;
    if (!close && sub == m_pHoveredSubWnd)
        return; // without buttons: already placed for this cell
    if (close)
        close->move(closePos);
    if (QWidget* snap = AsWidget(m_pSnapBtn))
        snap->move(closePos.x() - (bw + 2), closePos.y());
    if (QWidget* property = AsWidget(m_pPropertyBtn))
        property->move(closePos.x() - 2 * (bw + 2), closePos.y());
    if (!m_bCtrlsVisible)
        return;
    if (m_pRecordBox)
        m_pRecordBox->SetCheck(m_mapRecord.count(sub->GetID()) ? 1 : 0);
    if (m_pSnapBtn)
        m_pSnapBtn->ShowWindow(1);
    if (m_pCloseBtn)
        m_pCloseBtn->ShowWindow(1);
    if (m_pPropertyBtn)
        m_pPropertyBtn->ShowWindow(1);
    // Create makes the buttons before the cells, so without raising they would lie under the cell
    // widgets.
    for (QWidget* w :
         {AsWidget(m_pRecordBox), AsWidget(m_pSnapBtn), close, AsWidget(m_pPropertyBtn)})
        if (w)
            w->raise();
    if (sub->HasVideo() && sub->GetPlayWnd()) {
        QRect area = sub->rect();
        // Keeps rows 0 to 23 of the cell free for the buttons; the bottom edge stays, so the
        // picture area gets shorter.
        area.setTop(24);
        sub->GetPlayWnd()->SetAreaRect(area.left(), area.top(), area.right(), area.bottom());
        if (m_pEvent)
            m_pEvent->OnSubWinBoundChanged(sub->GetID());
    }
    // Runs while the pointer still names the old cell. The owner therefore hears of the new cell
    // first and then of the one left behind.
    if (m_pHoveredSubWnd && m_pHoveredSubWnd != sub)
        RestoreHoveredSubWnd();
    m_pHoveredSubWnd = sub;
}

void CZBQTVideoWindow::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        if (m_bDragMode)
            setCursor(Qt::OpenHandCursor);
        if (m_nMode == VIDEOWINDOW_MODE_LAYOUT && m_layout.ToggleSelectedDividers()) {
            if (m_pEvent)
                m_pEvent->OnLayoutChanged();
            update();
        }
        CZBQTVideoWindowSubWnd* pressedSub = GetSubWnd(m_nPressedIndex);
        if ((m_bFrameZoomMode || m_bActiveCheckMode) && m_nPressedIndex == m_nFocusIndex &&
            pressedSub && pressedSub->HasVideo() && pressedSub->GetPlayWnd()) {
            CZBQTVideoWindowPlayWnd* play = pressedSub->GetPlayWnd();
            QRect span = QRect(m_selectionAnchor, pressedSub->mapFrom(this, pos)).normalized();
            span &= play->GetAreaRect();
            // The zoom takes the span in cell coordinates. In the active check mode alone the
            // selection is kept, so GetFrameOSDRect can still return it after the release.
            if (m_bFrameZoomMode) {
                play->ZoomToRect(span);
                m_selectionRect.setCoords(0, 0, 0, 0);
            }
        }
        if (m_nMode == VIDEOWINDOW_MODE_VIDEO) {
            CZBQTVideoWindowSubWnd* sub = nullptr;
            const int index = HitTest(pos, &sub);
            const QPoint p = sub && sub->GetPlayWnd() ? sub->GetPlayWnd()->mapFrom(this, pos) : pos;
            // Sent before any swap or focus change, so index and ID are those from before the
            // release took effect.
            if (m_pEvent) {
                POINT pt{p.x(), p.y()};
                m_pEvent->VideoWidow_OnLButtonUp(index, sub ? sub->GetID() : -1, pt);
            }
            // Here a is the cell pressed and sub the one under the release; when they differ, the
            // two trade places.
            CZBQTVideoWindowSubWnd* a = GetSubWnd(m_nPressedIndex);
            if (!m_bFrameZoomMode && m_bExchangeEnabled && !m_bDragMode && a && sub &&
                index != m_nPressedIndex) {
                // Rectangles and map entries have to change together, or the next PlaceSubWindows
                // would undo the move. With ID 7 at index 0 dropped on ID 9 at index 2, index 0
                // then holds 9 and index 2 holds 7.
                const QRect cellA = a->GetCellRect(), cellB = sub->GetCellRect();
                a->SetCellRect(cellB);
                sub->SetCellRect(cellA);
                m_mapSubWnds[m_nPressedIndex] = sub;
                m_mapSubWnds[index] = a;
                update();
                if (m_pEvent) {
                    m_pEvent->OnSubWndExchanged(a->GetID(), sub->GetID());
                    // The focus stays with the place, so the focused ID changes if either place
                    // had it. The new ID is passed first, then the old one, and as the indexes
                    // differ at most one of the two calls is made.
                    if (index == m_nFocusIndex)
                        m_pEvent->OnFocusWndChanged(a->GetID(), sub->GetID());
                    if (m_nPressedIndex == m_nFocusIndex)
                        m_pEvent->OnFocusWndChanged(sub->GetID(), a->GetID());
                }
            } else if (index == m_nPressedIndex && index != -1 && index != m_nFocusIndex) {
                // Press and release fell on the same cell, which did not have the focus. The index
                // is not -1 here, so sub cannot be null.
                const int previous = m_nFocusIndex;
                m_nFocusIndex = index;
                auto ring = [](const QRect& cell) {
                    return QRegion(cell).subtracted(QRegion(cell.adjusted(2, 2, -2, -2)));
                };
                QRegion region = ring(sub->GetCellRect());
                CZBQTVideoWindowSubWnd* old = GetSubWnd(previous);
                // After ApplyLayout the old focus may lie outside the layout, where there is no
                // frame to wipe off.
                if (old && m_layout.m_mapWindows.count(previous))
                    region += ring(old->GetCellRect());
                update(region.boundingRect().adjusted(-1, -1, 1, 1));
                if (m_pEvent && old)
                    m_pEvent->OnFocusWndChanged(sub->GetID(), old->GetID());
            }
            // With -1 stored, GetSubWnd gives null, so moves after the release find no pressed
            // cell to select in.
            m_nPressedIndex = -1;
        }
        m_pressPoint = QPoint(0, 0);
        m_selectionAnchor = QPoint(0, 0);
        m_bPressed = 0;
    } else if (event->button() == Qt::RightButton && m_nMode == VIDEOWINDOW_MODE_VIDEO) {
        CZBQTVideoWindowSubWnd* sub = nullptr;
        // A right button release undoes the zoom of the cell under the mouse, whether or not it
        // has the focus.
        if (HitTest(pos, &sub) >= 0 && sub->GetPlayWnd())
            sub->GetPlayWnd()->ResetZoom();
    }
    QWidget::mouseReleaseEvent(event);
}

void CZBQTVideoWindow::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Not passed to QWidget, whose default treats a double click as another press. The release
    // that follows is still reported, but with no pressed index it neither swaps cells nor moves
    // the focus.
    event->accept();
}

void CZBQTVideoWindow::wheelEvent(QWheelEvent* event)
{
    if (m_nMode == VIDEOWINDOW_MODE_VIDEO && m_pEvent) {
        CZBQTVideoWindowSubWnd* sub = nullptr;
        const int index = HitTest(event->position().toPoint(), &sub);
        // Only the focused cell zooms, so the wheel over any other cell leaves its picture alone.
        if (index >= 0 && index == m_nFocusIndex && sub->HasVideo() && sub->GetPlayWnd()) {
            CZBQTVideoWindowPlayWnd* play = sub->GetPlayWnd();
            play->SetUpdatesFlag(false);
            const QPoint global = event->globalPosition().toPoint();
            // The direction comes from the sign alone: a delta of 120 gives 1 and -120 gives 0,
            // whatever the size of the turn. The point is passed in screen coordinates.
            play->ZoomAtPoint(event->angleDelta().y() > 0 ? 1 : 0, global.x(), global.y(), 20);
        }
    }
    QWidget::wheelEvent(event);
}

void CZBQTVideoWindow::leaveEvent(QEvent* event)
{
    // The cursor position is tested as well, so a leave event that comes while the mouse is still
    // within the window does not take the buttons away from under it.
    if (m_nMode == VIDEOWINDOW_MODE_VIDEO && !rect().contains(mapFromGlobal(QCursor::pos()))) {
        if (m_pRecordBox)
            m_pRecordBox->ShowWindow(0);
        if (m_pSnapBtn)
            m_pSnapBtn->ShowWindow(0);
        if (m_pCloseBtn)
            m_pCloseBtn->ShowWindow(0);
        if (m_pPropertyBtn)
            m_pPropertyBtn->ShowWindow(0);
        if (m_pHoveredSubWnd) {
            RestoreHoveredSubWnd();
            m_pHoveredSubWnd = nullptr;
        }
    }
    QWidget::leaveEvent(event);
}

void CZBQTVideoWindow::paintEvent(QPaintEvent* event)
{
    {
        // The inner block ends this painter before the base class handler runs.
        QPainter painter(this);
        painter.fillRect(rect(), m_colors[0]);
        for (const auto& entry : m_layout.m_mapDividers) {
            const QRect& r = entry.second.rect;
            const bool vertical = CQTVideoWindowLayout::IsVertical(entry.first);
            const bool hovered = m_layout.m_mapSelection.count(entry.first) != 0;
            if (entry.second.nState) {
                // The bar is centred in the divider's rectangle: one 6 wide starting at 100 with a
                // solid width of 2 gives a bar starting at 102.
                const QRect bar = vertical ? QRect(r.x() + (r.width() - m_nSolidWidth) / 2, r.y(),
                                                   m_nSolidWidth, r.height())
                                           : QRect(r.x(), r.y() + (r.height() - m_nSolidWidth) / 2,
                                                   r.width(), m_nSolidWidth);
                painter.fillRect(bar, m_colors[hovered ? 2 : 1]);
            } else if (m_nMode != VIDEOWINDOW_MODE_VIDEO) {
                const QColor colour = m_colors[hovered ? 4 : 3];
                const int length = vertical ? r.height() : r.width();
                // Dashes of 6 pixels start every 10, and the last is cut to fit: a length of 25
                // gives dashes of 6, 6 and 5 at 0, 10 and 20.
                for (int at = 0; at < length; at += 10) {
                    const int dash = qMin(6, length - at);
                    const QRect piece =
                        vertical ? QRect(r.x() + (r.width() - m_nDashedWidth) / 2, r.y() + at,
                                         m_nDashedWidth, dash)
                                 : QRect(r.x() + at, r.y() + (r.height() - m_nDashedWidth) / 2,
                                         dash, m_nDashedWidth);
                    painter.fillRect(piece, colour);
                }
            }
        }
        CZBQTVideoWindowSubWnd* focused = GetSubWnd(m_nFocusIndex);
        if (m_nMode == VIDEOWINDOW_MODE_VIDEO && focused &&
            m_layout.m_mapWindows.count(m_nFocusIndex)) {
            const QBrush saved = painter.brush();
            painter.setBrush(m_colors[5]);
            // The outline adds a pixel to the rectangle's size, so a cell from 10 to 19 gets a
            // frame from 9 to 20, just outside it. The fill falls under the cell widget.
            painter.drawRect(focused->GetCellRect().adjusted(-1, -1, 0, 0));
            painter.setBrush(saved);
        }
    }
    QWidget::paintEvent(event);
}

void CZBQTVideoWindow::resizeEvent(QResizeEvent* event)
{
    if (!m_layout.Resize(width(), height()))
        return;
    if (m_nMode == VIDEOWINDOW_MODE_VIDEO) {
        // Walks up from 0 until the layout or the cells run out. Unlike PlaceSubWindows it leaves
        // focus, hover and the maximized state alone.
        for (int index = 0;; ++index) {
            auto it = m_layout.m_mapWindows.find(index);
            CZBQTVideoWindowSubWnd* sub = GetSubWnd(index);
            if (it == m_layout.m_mapWindows.end() || !sub)
                break;
            sub->SetCellRect(it->second);
            sub->show();
        }
    }
    update();
    emit LayoutChanged();
    QWidget::resizeEvent(event);
}
