/*
 * Implements a text label and a picture label that both paint themselves instead of using QLabel's
 * drawing, while QLabel still stores the text. In the text label, PaintFont supplies the font for
 * painting, for the ellipsis and for GetTextExtent, so what is cut agrees with what is drawn. Text
 * takes one of two paths: with the ellipsis on, the control keeps its size and DisplayedText cuts
 * the text; with it off, WrappedText supplies it and setting a new text may enlarge the control.
 * Changes to text, boldness, size or width also renew the tooltip that shows a cut text in full.
 */
#include "ui/qt/ZBQTStatic.h"

#include <algorithm>
#include <string>

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>

#include "ui/ZBSkinValue.h"

namespace {
const int kDefaultAlign = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine; // 0x181
} // namespace

CZBQTStatic::CZBQTStatic(IZBStaticEvent* pEvent)
    : QLabel(nullptr), CZBStatic(pEvent), m_nControlId(-1), m_bBold(0), m_bgColor(Qt::white),
      m_nAlignment(kDefaultAlign), m_nTextSize(12)
{
    setWordWrap(true);
}

int CZBQTStatic::Create(const wchar_t* szText, unsigned long dwStyle, const RECT& rect,
                        void* pParent, unsigned int nID)
{
    setParent(static_cast<QWidget*>(pParent));
    setText(WideToQString(szText));
    const QRect r(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    // Each side takes the larger of the given and the measured size: a rectangle of 100 by 20 with
    // a text box of 140 by 16 becomes 140 by 20.
    QRect b = QFontMetrics(QApplication::font()).boundingRect(r, m_nAlignment, WrappedText());
    // Placed at the given corner: the text's own box moves with its alignment.
    setGeometry(QRect(r.topLeft(),
                      QSize(std::max(b.width(), r.width()), std::max(b.height(), r.height()))));
    setVisible((dwStyle & WS_VISIBLE) != 0);
    m_nControlId = static_cast<int>(nID);
    return 1;
}

void CZBQTStatic::ShowWindow(int nShow)
{
    setVisible(nShow != 0);
}

void CZBQTStatic::MoveWindow(RECT* lpRect)
{
    if (!lpRect)
        return;
    setGeometry(lpRect->left, lpRect->top, lpRect->right - lpRect->left,
                lpRect->bottom - lpRect->top);
}

void CZBQTStatic::MoveWindow(int x, int y, int nWidth, int nHeight)
{
    setGeometry(x, y, nWidth, nHeight);
}

int CZBQTStatic::GetStaticText(wchar_t* szBuffer, int nMaxCount) const
{
    if (!szBuffer || nMaxCount <= 0)
        return 0;
    const std::wstring wide = QStringToWide(text());
    // The check above keeps nMaxCount - 1 from going negative, which the cast would turn into a
    // huge size. With nMaxCount 5, a text of seven characters is cut to four and the zero.
    const size_t n = std::min(wide.size(), static_cast<size_t>(nMaxCount - 1));
    wide.copy(szBuffer, n);
    szBuffer[n] = L'\0';
    return 0;
}

void CZBQTStatic::SetStaticText(const wchar_t* szText)
{
    setText(WideToQString(szText));
    // The control keeps its size here: the text is cut to the width, so only the tooltip and the
    // picture on screen need renewing.
    if (m_bEllipsis) {
        UpdateEllipsisTip();
        update();
        return;
    }
    const QRect r = geometry();
    QRect b = fontMetrics().boundingRect(r, m_nAlignment, WrappedText());
    // Grows to fit a longer text, never shrinks below its size.
    setGeometry(QRect(r.topLeft(),
                      QSize(std::max(b.width(), r.width()), std::max(b.height(), r.height()))));
}

// Right wins when both DT_RIGHT and DT_CENTER are set. The 0x20 test comes last, so single line
// wins over the wrapping of 0x10. For example, DT_CENTER with 0x4 and 0x20 gives AlignHCenter,
// AlignVCenter and TextSingleLine, which is 0x184.
int CZBQTStatic::AlignFromFormat(unsigned int nFormat)
{
    int align;
    if (nFormat & DT_RIGHT)
        align = Qt::AlignRight;
    else if (nFormat & DT_CENTER)
        align = Qt::AlignHCenter;
    else
        align = Qt::AlignLeft;
    if (nFormat & 0x4)
        align |= Qt::AlignVCenter;
    if (nFormat & 0x10)
        align = (align | Qt::TextWordWrap | Qt::TextDontClip) & ~Qt::TextSingleLine;
    if (nFormat & 0x20)
        align = (align | Qt::TextSingleLine) & ~Qt::TextWordWrap;
    return align;
}

void CZBQTStatic::SetTextAlignFlag(unsigned int nFormat)
{
    m_nAlignment = AlignFromFormat(nFormat);
    // Looks at the finished flags, not at nFormat alone, so 0x2000 has no effect where 0x20 has
    // taken the wrapping away.
    m_bBreakLongWords = (nFormat & 0x2000) && (m_nAlignment & Qt::TextWordWrap);
    update();
}

unsigned int CZBQTStatic::GetTextAlignFlag()
{
    // These are the Qt flags made by AlignFromFormat, not the Win32 bits that were passed in.
    return static_cast<unsigned int>(m_nAlignment);
}

void CZBQTStatic::SetTextColor(COLORREF clr)
{
    m_textColor = ColorRefToQColor(clr);
    update();
}

void CZBQTStatic::SetTextBold(int bBold)
{
    m_bBold = bBold;
    UpdateEllipsisTip();
    update();
}

void CZBQTStatic::GetTextSize(int& nWidth, int& nHeight)
{
    // Gives the size of the control, not of the text in it; GetTextExtent measures the text.
    nWidth = width();
    nHeight = height();
}

void CZBQTStatic::SetBgColor(COLORREF clr, int)
{
    m_bgColor = ColorRefToQColor(clr);
    update();
}

void CZBQTStatic::SetTextSize(int nSize)
{
    // Zero and negative sizes leave the old one in place, because a font's pixel size must be
    // above zero.
    if (nSize > 0)
        m_nTextSize = nSize;
    UpdateEllipsisTip();
}

void CZBQTStatic::SetEndEllipsis(int bOn)
{
    m_bEllipsis = bOn != 0;
    UpdateEllipsisTip();
    update();
}

int CZBQTStatic::GetTextExtent()
{
    return QFontMetrics(PaintFont()).horizontalAdvance(text());
}

QString CZBQTStatic::DisplayedText() const
{
    if (!m_bEllipsis)
        return text();
    // A text as wide as the control fits (elidedText counts fractions of a pixel).
    const QFontMetrics fm(PaintFont());
    if (fm.horizontalAdvance(text()) <= width())
        return text();
    return fm.elidedText(text(), Qt::ElideRight, width());
}

QString CZBQTStatic::WrappedText() const
{
    const QString source = text();
    if (!m_bBreakLongWords)
        return source;
    // A zero-width space between the characters of a long run gives the
    // line breaker a place to break it where it no longer fits; short words
    // keep breaking between words only.
    const int kLongRun = 16;
    QString out;
    out.reserve(source.size() * 2);
    int nRunStart = 0;
    // Runs one step past the end, so a run that reaches the end of the text is written out as
    // well. An empty text makes one pass and adds nothing.
    for (int i = 0; i <= source.size(); ++i) {
        if (i < source.size() && !source.at(i).isSpace())
            continue;
        const QStringView run = QStringView(source).mid(nRunStart, i - nRunStart);
        // A run of 16 characters is copied as it is, while one of 20 gets 19 break points.
        if (run.size() > kLongRun) {
            for (int k = 0; k < run.size(); ++k) {
                out += run.at(k);
                // No break goes before a low surrogate, since that would split one character
                // stored as two units. None follows the last character either.
                if (k + 1 < run.size() && !run.at(k + 1).isLowSurrogate())
                    out += QChar(0x200B);
            }
        } else {
            out += run;
        }
        if (i < source.size())
            out += source.at(i);
        nRunStart = i + 1;
    }
    return out;
}

QFont CZBQTStatic::PaintFont() const
{
    QFont f = font();
    f.setBold(m_bBold != 0);
    f.setPixelSize(m_nTextSize);
    return f;
}

void CZBQTStatic::UpdateEllipsisTip()
{
    if (!m_bEllipsis)
        return;
    // The whole text on hover only where it was cut.
    setToolTip(DisplayedText() == text() ? QString() : text());
}

void CZBQTStatic::resizeEvent(QResizeEvent* e)
{
    // A new width can change whether the text is cut, so the tooltip is worked out again.
    QLabel::resizeEvent(e);
    UpdateEllipsisTip();
}

void CZBQTStatic::GetStaticCtrolPos(RECT& rect)
{
    rect = QRectToRect(geometry());
}

void CZBQTStatic::paintEvent(QPaintEvent*)
{
    const QFont f = PaintFont();
    // Set only when it differs: a font change schedules another paint.
    if (f != font())
        setFont(f);
    QPainter painter(this);
    painter.setFont(f);
    // No text colour is set at construction, so the text is black until SetTextColor gives a valid
    // one.
    painter.setPen(m_textColor.isValid() ? m_textColor : QColor(Qt::black));
    // The ellipsis works on one line only, so wrapping is taken out for this drawing while
    // m_nAlignment keeps it for when the ellipsis is turned off.
    if (m_bEllipsis)
        painter.drawText(rect(), (m_nAlignment | Qt::TextSingleLine) & ~Qt::TextWordWrap,
                         DisplayedText());
    else
        painter.drawText(rect(), m_nAlignment, WrappedText());
}

CZBQTPictureCtrl::CZBQTPictureCtrl(IZBPictureCtrlEvent* pEvent)
    : QLabel(nullptr), CZBPictureCtrl(pEvent), m_nControlId(-1)
{
}

int CZBQTPictureCtrl::Create(const wchar_t* szText, unsigned long, const RECT& rect, void* pParent,
                             unsigned int nID)
{
    setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    setText(WideToQString(szText));
    setAlignment(Qt::AlignCenter);
    // Nothing here shows the control: created in a parent already on screen, it stays hidden until
    // ShowWindow.
    setParent(static_cast<QWidget*>(pParent));
    m_nControlId = static_cast<int>(nID);
    return 1;
}

void CZBQTPictureCtrl::ShowWindow(int nShow)
{
    setVisible(nShow != 0);
}

void CZBQTPictureCtrl::MoveWindow(RECT* lpRect)
{
    if (!lpRect)
        return;
    // Right and bottom count as inside the rectangle here, so 10 to 110 gives a width of 101.
    setGeometry(lpRect->left, lpRect->top, lpRect->right - lpRect->left + 1,
                lpRect->bottom - lpRect->top + 1);
}

void CZBQTPictureCtrl::MoveWindow(int x, int y, int nWidth, int nHeight)
{
    setGeometry(x, y, nWidth, nHeight);
}

void CZBQTPictureCtrl::SetImage(const wchar_t* szName)
{
    // Starts out null, so a null name or a failed load removes the old picture instead of keeping
    // it.
    QImage image;
    if (szName)
        image.load(SkinImagePath(szName));
    m_image = image;
    update();
}

void CZBQTPictureCtrl::SetWindowTextW(const wchar_t* szText)
{
    setText(WideToQString(szText));
    update();
}

void CZBQTPictureCtrl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Stretched to the whole control without keeping the picture's proportions. The text has to be
    // drawn after it, or the picture would cover it.
    if (!m_image.isNull())
        painter.drawImage(rect(), m_image);
    painter.drawText(rect(), Qt::AlignCenter, text());
}
