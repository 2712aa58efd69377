/*
 * Paints a drop-down list's closed face from rectangles of one skin picture and passes selection
 * changes to a sink. SetSkin fills the part table, showPopup and hidePopup keep the popup flag,
 * and FacePart turns that flag, the enabled state and the room on the screen into a part number
 * for paintEvent. Selections travel from Qt's currentIndexChanged to OnSelectChanged over one
 * stored connection, which AddString and DeleteString cut while they change the list. Most
 * handlers also ask the parent to repaint.
 */
#include "ui/qt/ZBQTComboBox.h"

#include <algorithm>
#include <string>

#include <QAbstractItemView>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include "ui/ZBSkinValue.h"

namespace {
enum { StateNormal = 0, StateHover = 1, StatePressed = 2, StateDisabled = 3 };
// Shared by AddString, which gives rows this height, and FacePart, which uses it to estimate how
// far down the list reaches; the two must agree.
const int kRowHeight = 25;
} // namespace

CZBQTComboBox::CZBQTComboBox(IZBComboBoxEvent* pEvent)
    : QComboBox(nullptr), CZBComboBox(pEvent), m_nState(StateNormal), m_nControlId(-1),
      m_bPopup(false)
{
    setFrame(false);
    // With tracking on, move events arrive without a button held, and each one asks the parent to
    // repaint.
    setMouseTracking(true);
    view()->viewport()->setFocusPolicy(Qt::NoFocus);
    // The handle is kept so that this one connection can be cut and made again, while other
    // listeners to the signal stay connected.
    m_selectConnection = connect(this, qOverload<int>(&QComboBox::currentIndexChanged), this,
                                 &CZBQTComboBox::OnSelectChanged, Qt::DirectConnection);
}

CZBQTComboBox::~CZBQTComboBox() = default;

int CZBQTComboBox::Create(unsigned long dwStyle, const RECT& rect, void* pParent, unsigned int nID)
{
    setParent(static_cast<QWidget*>(pParent));
    setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    m_nControlId = static_cast<int>(nID);
    // Visibility is set last because setParent hides the widget.
    setVisible((dwStyle & WS_VISIBLE) != 0);
    return 1;
}

int CZBQTComboBox::SetSkin(ImageComboBoxStyle* pStyle)
{
    if (!pStyle)
        return 0;
    QImage image;
    if (image.load(SkinImagePath(pStyle->strComboImage.c_str())))
        m_picture = image;
    const std::wstring* rects[7] = {&pStyle->strNormalRect,    &pStyle->strHoverRect,
                                    &pStyle->strPopupDownRect, &pStyle->strPopupUpRect,
                                    &pStyle->strDisabledRect,  &pStyle->strExtraRect1,
                                    &pStyle->strExtraRect2};
    // The list-below and list-above parts take each other's mode texts.
    const std::wstring* modes[7] = {
        &pStyle->strPartMode1, &pStyle->strPartMode2, &pStyle->strPartMode4, &pStyle->strPartMode3,
        &pStyle->strPartMode5, &pStyle->strPartMode6, &pStyle->strPartMode7};
    // Entry i is the part that FacePart calls i + 1: the disabled rectangle sits at index 4 and is
    // part 5. An empty rectangle text skips the entry, so values from an earlier skin stay.
    for (int i = 0; i < 7; ++i) {
        if (rects[i]->empty())
            continue;
        m_parts[i].rect = TextToRect(rects[i]->c_str());
        m_parts[i].bSet = true;
        m_parts[i].bStretch = *modes[i] == L"stretch";
    }
    // The colours and borders here dress the list that drops down. The closed face does not depend
    // on them, since paintEvent draws it without calling the base class.
    setStyleSheet("QComboBox {subcontrol-position: bottom;}"
                  "QComboBox QAbstractItemView {border: 1px solid darkgray;border-top-width: 0px;"
                  "background-color: rgb(237,239,245);"
                  "selection-background-color: rgb(112,178,255);"
                  "subcontrol-origin: content;"
                  "background-clip:content;"
                  "position: absolute;}"
                  "QComboBox QAbstractItemView::item:selected {Background: rgba(255,0,0,50%);}");
    return 1;
}

void CZBQTComboBox::ShowWindow(int nShow)
{
    setVisible(nShow != 0);
}

void CZBQTComboBox::MoveWindow(RECT* lpRect)
{
    if (!lpRect)
        return;
    // The inclusive right and bottom each add one: 0 to 99 is 100 pixels wide.
    MoveWindow(lpRect->left, lpRect->top, lpRect->right - lpRect->left + 1,
               lpRect->bottom - lpRect->top + 1);
}

void CZBQTComboBox::MoveWindow(int x, int y, int nWidth, int nHeight)
{
    setGeometry(x, y, nWidth, nHeight);
}

int CZBQTComboBox::AddString(const wchar_t* szText)
{
    // A transparent 1 x 25 icon makes every row of the list 25 pixels high.
    setIconSize(QSize(1, kRowHeight));
    QPixmap icon(1, kRowHeight);
    icon.fill(Qt::transparent);
    // The first item becoming current is not a selection by the caller.
    disconnect(m_selectConnection);
    addItem(QIcon(icon), WideToQString(szText), QVariant());
    m_selectConnection = connect(this, qOverload<int>(&QComboBox::currentIndexChanged), this,
                                 &CZBQTComboBox::OnSelectChanged, Qt::DirectConnection);
    // addItem appends, so the last index is that of the new row.
    return count() - 1;
}

int CZBQTComboBox::DeleteString(unsigned int nIndex)
{
    // As the index is unsigned, a -1 from the caller becomes a huge number and is refused by the
    // same test. On success the number of rows left is returned: deleting row 1 of 3 gives 2.
    if (nIndex >= static_cast<unsigned int>(count()))
        return -1;
    // Removing the current row or one above it moves the current index, which would otherwise
    // reach the sink as a selection.
    disconnect(m_selectConnection);
    removeItem(static_cast<int>(nIndex));
    m_selectConnection = connect(this, qOverload<int>(&QComboBox::currentIndexChanged), this,
                                 &CZBQTComboBox::OnSelectChanged, Qt::DirectConnection);
    return count();
}

int CZBQTComboBox::GetLBText(int nIndex, wchar_t* szBuffer, int nMaxCount) const
{
    if (nIndex < 0 || nIndex >= count())
        return -1;
    const std::wstring wide = QStringToWide(itemText(nIndex));
    // A null buffer just asks for the length. The return is the full length even after a cut:
    // seven characters with nMaxCount 4 copy three and a zero, yet return 7, so a caller can tell
    // that text was lost.
    if (szBuffer && nMaxCount > 0) {
        const size_t n = std::min(wide.size(), static_cast<size_t>(nMaxCount - 1));
        wide.copy(szBuffer, n);
        szBuffer[n] = L'\0';
    }
    return static_cast<int>(wide.size());
}

int CZBQTComboBox::GetCurSel() const
{
    return currentIndex();
}

int CZBQTComboBox::SetCurSel(int nIndex)
{
    // Negative values are refused, so -1 cannot be used to clear the selection.
    if (nIndex < 0 || nIndex >= count())
        return -1;
    // A change made here reaches the sink before the call returns, just like one by the user;
    // choosing the current row again reports nothing. The index is read back afterwards because a
    // handler may have moved it.
    setCurrentIndex(nIndex);
    return currentIndex();
}

int CZBQTComboBox::GetCount() const
{
    return count();
}

void CZBQTComboBox::EnableWindow(int bEnable)
{
    setEnabled(bEnable != 0);
}

void CZBQTComboBox::OnSelectChanged(int nIndex)
{
    if (m_pEvent)
        m_pEvent->SelectChanged(m_nControlId, nIndex);
    UpdateParent();
}

void CZBQTComboBox::UpdateParent()
{
    if (QWidget* parent = parentWidget())
        parent->update();
}

void CZBQTComboBox::SetState(int nState)
{
    if (m_nState == nState)
        return;
    m_nState = nState;
    update();
}

void CZBQTComboBox::showPopup()
{
    // State and flag are set before the base class opens the list, so a repaint during opening
    // already finds the popup face.
    m_nState = StatePressed;
    m_bPopup = true;
    UpdateParent();
    QComboBox::showPopup();
}

void CZBQTComboBox::hidePopup()
{
    m_nState = StateNormal;
    m_bPopup = false;
    UpdateParent();
    QComboBox::hidePopup();
}

void CZBQTComboBox::mousePressEvent(QMouseEvent* e)
{
    SetState(StatePressed);
    UpdateParent();
    // The base handler may open the list through showPopup, so it runs after the pressed state is
    // set.
    QComboBox::mousePressEvent(e);
}

void CZBQTComboBox::mouseReleaseEvent(QMouseEvent* e)
{
    SetState(StateNormal);
    UpdateParent();
    QComboBox::mouseReleaseEvent(e);
}

void CZBQTComboBox::mouseMoveEvent(QMouseEvent* e)
{
    UpdateParent();
    QComboBox::mouseMoveEvent(e);
}

void CZBQTComboBox::focusInEvent(QFocusEvent* e)
{
    // Focus coming back also clears the popup flag, in addition to hidePopup.
    m_nState = StateNormal;
    m_bPopup = false;
    UpdateParent();
    QComboBox::focusInEvent(e);
}

void CZBQTComboBox::focusOutEvent(QFocusEvent* e)
{
    UpdateParent();
    QComboBox::focusOutEvent(e);
}

void CZBQTComboBox::enterEvent(QEnterEvent* e)
{
    // While the list's window is active, moving over the box leaves its state alone; leaveEvent
    // applies the same test.
    if (!view()->isActiveWindow())
        SetState(StateHover);
    UpdateParent();
    QComboBox::enterEvent(e);
}

void CZBQTComboBox::leaveEvent(QEvent* e)
{
    if (!view()->isActiveWindow())
        SetState(StateNormal);
    UpdateParent();
    QComboBox::leaveEvent(e);
}

int CZBQTComboBox::FacePart() const
{
    if (!isEnabled())
        return 5;
    if (!m_bPopup)
        return 1;
    QScreen* screen = QGuiApplication::primaryScreen();
    // Estimates the list's lower edge in screen coordinates. On a screen 1080 high, whose bottom
    // is 1079, a box at y = 1000 with height 25 and four rows gives 1125, so part 4 is chosen; two
    // rows give 1075 and part 3.
    const int listBottom = mapToGlobal(QPoint(0, 0)).y() + height() +
                           kRowHeight * std::min(count(), maxVisibleItems());
    if (screen && screen->geometry().bottom() < listBottom)
        return 4;
    return 3;
}

void CZBQTComboBox::paintEvent(QPaintEvent*)
{
    // The state is worked out afresh from the enabled and popup flags at every paint, so a value
    // stored by a mouse handler serves to trigger the repaint, not to choose the face.
    m_nState = !isEnabled() ? StateDisabled : (m_bPopup ? StatePressed : StateNormal);
    QPainter painter(this);
    const Part& part = m_parts[FacePart() - 1];
    // The arrow keeps to a square at the right end: the picture's own square
    // there is drawn into it, the rest of the picture is stretched over the
    // rest of the box, so that a wide box never spreads the arrow under the text.
    const int cap = std::min(height(), width());
    if (!m_picture.isNull() && part.bSet) {
        // The part's right and bottom are included.
        const QRect source(QPoint(part.rect.left, part.rect.top),
                           QPoint(part.rect.right, part.rect.bottom));
        const int sourceCap = std::min(source.height(), source.width());
        // For a 100 x 25 source and a 200 x 30 box, cap is 30 and sourceCap 25: source columns 0
        // to 74 are stretched over the left 170 pixels, and columns 75 to 99 go into the 30 x 30
        // square at x = 170. If either side has no room beyond its square, the whole part is drawn
        // at once.
        if (sourceCap > 0 && source.width() > sourceCap && width() > cap) {
            painter.drawImage(QRect(0, 0, width() - cap, height()), m_picture,
                              source.adjusted(0, 0, -sourceCap, 0));
            painter.drawImage(
                QRect(width() - cap, 0, cap, height()), m_picture,
                QRect(source.right() - sourceCap + 1, source.top(), sourceCap, source.height()));
        } else {
            painter.drawImage(rect(), m_picture, source);
        }
    }
    // The text stays clear of the arrow's square, cut with an ellipsis when long.
    const QRect textRect = rect().adjusted(2, 0, -cap - 2, 0);
    const QString shown =
        fontMetrics().elidedText(currentText(), Qt::ElideRight, std::max(textRect.width(), 0));
    painter.drawText(textRect, Qt::AlignCenter, shown);
}
