/*
 * Draws a play-progress timeline from a shared model and writes mouse input back into that model.
 * paintEvent picks one of two views: one channel on a percent ruler, or several channel rows under
 * a time-of-day scale. Pixel positions are measured from the left edge of m_rcTimeLine, and in the
 * rows view stored times are absolute seconds that are rebased on the start of a day before
 * drawing. A press in the rows view remembers the row it hit, and the drag and release act on that
 * row. Signals that report a change go out after the model is written, so a slot reads the new
 * state.
 */
#include "ui/video/ZBQtPlayProgressPanel.h"

#include <algorithm>
#include <cmath>

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "ui/ZBSkinValue.h"
#include "ui/video/CPlayProgressModel.h"
#include "ui/video/CZBQTPlayProgressPanel.h"

namespace {
// Kept as a double so that pixel and second conversions divide without integer truncation.
constexpr double kDaySeconds = 86400.0;

// Pads to at least two digits and never cuts: 7 gives "07", 100 gives "100".
QString TwoDigits(int64_t n)
{
    return QString("%1").arg(n, 2, 10, QChar('0'));
}

// Hours are not wrapped at a day: 3661 gives "01:01:01" and 86400 gives "24:00:00".
QString ClockText(int64_t nSeconds)
{
    return QString("%1:%2:%3")
        .arg(TwoDigits(nSeconds / 3600), TwoDigits(nSeconds / 60 % 60), TwoDigits(nSeconds % 60));
}

// A text box next to a line at x: right of it while the text would not fit on its left.
void DrawLineText(QPainter& painter, int nLeft, int x, QRect box, const QString& text,
                  const QColor& boxColor)
{
    const int nTextWidth = painter.fontMetrics().horizontalAdvance(text);
    // The caller's width and horizontal place are ignored; only the top and height of the box
    // survive. With a text 48 wide, x = 30 puts the box to the right of the line and x = 60 to its
    // left.
    box.setWidth(nTextWidth);
    int nAlign = Qt::AlignVCenter;
    if (x < nTextWidth) {
        box.moveLeft(nLeft + x);
        nAlign |= Qt::AlignLeft;
    } else {
        box.moveRight(nLeft + x);
        nAlign |= Qt::AlignRight;
    }
    painter.fillRect(box, boxColor);
    painter.setPen(Qt::white);
    painter.drawText(box, nAlign, text);
}

// Turns a count of scale units into a label; how long one unit lasts depends on the format, so the
// same u means different times.
QString ScaleLabel(PlayProgressScaleUnit::Format format, int64_t u)
{
    using U = PlayProgressScaleUnit;
    switch (format) {
    case U::HMS:
        return ClockText(u);
    case U::HM_SECONDS:
        return QString("%1:%2:00").arg(TwoDigits(u / 3600), TwoDigits(u / 60 % 60));
    // Units of 10 seconds, 360 to the hour and 6 to the minute: u = 390 gives 1 hour and 30 / 6 =
    // 5 minutes, "01:05:00".
    case U::HM_10S:
        return QString("%1:%2:00").arg(TwoDigits(u / 360), TwoDigits(u % 360 / 6));
    // Units of 30 seconds, 120 to the hour: u = 150 gives "01:15:00".
    case U::HM_30S:
        return QString("%1:%2:00").arg(TwoDigits(u / 120), TwoDigits(u % 120 / 2));
    case U::HM_MINUTES:
        return QString("%1:%2:00").arg(TwoDigits(u / 60), TwoDigits(u % 60));
    // Units are minutes here, yet only the hour is shown, so u = 120 gives "02".
    case U::HOURS:
        return TwoDigits(u / 60);
    // Four units to the hour, handled after the switch so that every path returns a string; u = 50
    // gives "12", and hours below 10 are padded with a space.
    case U::QUARTERS:
        break;
    }
    return QString("%1").arg(u / 4, 2, 10, QChar(' '));
}

} // namespace

ZBQtPlayProgressPanel::ZBQtPlayProgressPanel(CPlayProgressModel* pModel,
                                             CZBQTPlayProgressPanel* pControl, QWidget* pParent)
    : QWidget(pParent), m_pModel(pModel), m_pControl(pControl)
{
    // Without tracking, Qt sends move events only while a button is held, and the hover branch of
    // mouseMoveEvent would never run.
    setMouseTracking(true);
}

// The caller's array must hold six pixmaps. PaintDays picks from indexes 2 to 5; a null pixmap
// there is simply not drawn.
void ZBQtPlayProgressPanel::SetImages(const QPixmap images[6])
{
    for (int i = 0; i < 6; ++i)
        m_images[i] = images[i];
}

// Left edge of the channel-name column, or 0 when there is no control to ask.
int ZBQtPlayProgressPanel::HeaderLeft() const
{
    return m_pControl ? m_pControl->GetHeaderRect().left() : 0;
}

void ZBQtPlayProgressPanel::paintEvent(QPaintEvent* e)
{
    QPainter painter(this);
    const QRect& area = m_pModel->m_rcTimeLine;
    const QRect& rows = m_pModel->m_rcRows;
    // A copy, because area refers to the model's own rectangle and moving its top would shift the
    // timeline itself.
    QRect fill = area;
    fill.setTop(rows.top());
    painter.fillRect(fill, QColor(50, 50, 50, 255));
    if (m_pModel->m_bSingle) {
        // PaintSingle uses the channel without a null test, so this lookup is its precondition.
        if (m_pModel->FindChannel(m_pModel->m_nSingleId))
            PaintSingle(painter);
    } else {
        PaintDays(painter);
    }
    // Ended before the base handler runs, so that no painter is still active on the widget by
    // then.
    painter.end();
    QWidget::paintEvent(e);
}

// Draws the one-channel view: the name, a percent ruler, the position inside the record being
// played and, in cut mode, the cut band. The caller must have checked that the channel exists.
void ZBQtPlayProgressPanel::PaintSingle(QPainter& painter)
{
    CPlayProgressModel& m = *m_pModel;
    const QRect& area = m.m_rcTimeLine;
    const QRect& rows = m.m_rcRows;
    const PlayProgressChannel* pChannel = m.FindChannel(m.m_nSingleId);
    painter.drawText(QRect(HeaderLeft(), rows.top(), rows.right() - HeaderLeft(), rows.height()),
                     Qt::AlignVCenter, QString::fromStdWString(pChannel->strName));

    const int64_t nPos = m.GetPosition(m.m_nSingleId);
    int64_t s = 0, e = 0;
    bool bFound = false;
    for (const auto& rec : pChannel->listRecords) {
        // Both bounds are exclusive, so a position exactly on a record's start or end matches
        // nothing in that record. If no record matches, s stays 0 and the line is drawn at the
        // left edge with "00:00:00". The strict test also guarantees e > s for the division below.
        if (rec.nStartTime < nPos && nPos < rec.nEndTime) {
            s = rec.nStartTime;
            e = rec.nEndTime;
            bFound = true;
            break;
        }
    }
    // The name is drawn before this point because it lies outside the timeline, where the clip
    // would hide it.
    painter.save();
    painter.setClipRect(area);
    painter.fillRect(area, QColor(171, 173, 178, 1));
    QFont font = painter.font();
    font.setPointSize(12);
    // In Qt the size set last wins, so the text is 12 pixels high whatever the screen resolution.
    font.setPixelSize(12);
    painter.setFont(font);
    const int nWidth = m.m_nVisibleWidth;
    const int nTop = rows.top();
    for (int i = 0; i < 100; ++i) {
        // Multiplying before dividing keeps the ticks evenly spread: with a width of 250, tick 3
        // lands at 7, while 250 / 100 first would give 6.
        const int x = area.left() + i * nWidth / 100;
        if (i % 10 == 0) {
            painter.fillRect(x, nTop, 1, 14, Qt::darkGray);
            QRect label(0, nTop + 14, 40, 15);
            label.moveCenter(QPoint(x, label.center().y()));
            // Centred on the first tick, half of the 40-pixel label would fall outside the clip.
            if (i == 0)
                label.moveLeft(area.left() + 2);
            painter.setPen(Qt::darkGray);
            painter.drawText(label, i == 0 ? Qt::AlignLeft : Qt::AlignHCenter,
                             QString("%1%").arg(i));
        } else {
            painter.fillRect(x, nTop, 1, 6, Qt::darkGray);
        }
        // The loop has no tick 100, so the closing label hangs on tick 99, pulled 8 pixels left to
        // keep it within the timeline.
        if (i == 99) {
            QRect label(0, nTop + 14, 40, 15);
            label.moveCenter(QPoint(x - 8, label.center().y()));
            painter.setPen(Qt::darkGray);
            painter.drawText(label, Qt::AlignHCenter, QString("%1%").arg(100));
        }
    }
    int x = 0;
    int64_t nElapsed = 0;
    if (bFound) {
        const int64_t p = std::max(nPos, s);
        // Share of the record already played, spread over the visible width: record 100 to 300,
        // position 150 and width 800 give 50 / 200 * 800 = 200.
        x = static_cast<int>(static_cast<double>(p - s) / double(e - s) * 100 * nWidth / 100);
        nElapsed = p - s;
    }
    painter.fillRect(area.left() + x, nTop, 2, area.height(), Qt::darkGray);
    const QString text = ClockText(nElapsed);
    const int nTextHeight = painter.fontMetrics().height();
    DrawLineText(painter, area.left(), x,
                 QRect(0, rows.center().y() - nTextHeight / 2, 0, nTextHeight), text,
                 QColor(171, 173, 178, 50));

    const int64_t nTotal = m.TotalTime(m.m_nSingleId);
    // A total of 0 would divide by zero below, so the band is left out then.
    if (m.m_bCutMode && nTotal > 0) {
        // Cut points are placed on the full scaled width and then shifted by the scroll offset:
        // width 1000, total 3600, offset 100, s = 0 and a cut at 1800 give 500 - 100 = 400.
        int x1 = static_cast<int>(double(m.m_nSingleWidth) * (m.m_anCut[0] - s) / nTotal -
                                  m.m_nSingleOffset);
        int x2 = static_cast<int>(double(m.m_nSingleWidth) * (m.m_anCut[1] - s) / nTotal -
                                  m.m_nSingleOffset);
        // The two cut points may be stored in either order, and a band with a negative width would
        // not paint as intended.
        if (x1 > x2)
            std::swap(x1, x2);
        const QRect band(area.left() + x1, rows.top(), x2 - x1, rows.height());
        if (band.intersects(area)) {
            painter.fillRect(band, QColor(255, 165, 59, 76));
            painter.fillRect(band.left(), band.top(), 2, band.height(), Qt::darkGray);
            painter.fillRect(band.left() + band.width() - 2, band.top(), 2, band.height(),
                             Qt::darkGray);
        }
    }
    painter.restore();
}

// Walks along the scale in units whose length depends on the zoom, drawing a line and text at
// every nLabel units and dots in between. Nothing is drawn left of the timeline because of the
// clip.
void ZBQtPlayProgressPanel::PaintTimeScale(QPainter& painter)
{
    CPlayProgressModel& m = *m_pModel;
    const QRect& area = m.m_rcTimeLine;
    const double g = m.m_nDayWidth / 24.0;
    const PlayProgressScaleUnit unit = ScaleUnitForPixelsPerHour(g);
    const bool bQuarters = unit.format == PlayProgressScaleUnit::QUARTERS;
    const double dPerUnit = g / unit.dUnitsPerHour;
    // With a day width of 0 the loop position would never advance and the loop would not end.
    if (dPerUnit <= 0)
        return;

    painter.save();
    painter.setClipRect(area);
    QFont font = painter.font();
    font.setPixelSize(9);
    painter.setFont(font);
    const int nOffset = m.m_nDayOffset;
    // Starts at the unit on or just before the left edge, so a label that is partly scrolled out
    // is still drawn. With offset 100 and 30 pixels per unit, u = 3 and dM = -10.
    int64_t u = static_cast<int64_t>(nOffset / dPerUnit);
    double dM = u * dPerUnit - nOffset;
    // Runs one unit past the visible width, so a label centred beyond the right edge still shows
    // its left part.
    while (dM < m.m_nVisibleWidth + dPerUnit) {
        const int x = static_cast<int>(area.left() + dM);
        if (u % unit.nLabel == 0) {
            painter.fillRect(x, area.top() + 8, 1, m.m_rcRows.height() + 2, Qt::darkGray);
            const QString text = ScaleLabel(unit.format, u);
            QRect label(0, area.top() - 1, painter.fontMetrics().horizontalAdvance(text) + 2, 20);
            label.moveCenter(QPoint(x, label.center().y()));
            // The first and last labels of the day are nudged inwards by 5 pixels, as half of each
            // would otherwise hang over the day's edge. In quarter-hour units the day ends at u =
            // 96.
            if (u < 1)
                label.translate(5, 0);
            if (bQuarters ? u == 96 : u > unit.nLastUnit)
                label.translate(-5, 0);
            painter.setPen(Qt::white);
            painter.drawText(label, Qt::AlignHCenter | Qt::AlignTop, text);
        }
        // From a labelled unit the walk jumps a whole hour; from any other it goes one quarter at
        // a time until it meets a label. No dots are drawn at this zoom.
        if (bQuarters) {
            const int nStep = u % unit.nLabel == 0 ? 4 : 1;
            u += nStep;
            dM += nStep * dPerUnit;
            continue;
        }
        // Single steps up to the first multiple of nDot, then jumps of nDot: with nDot = 5 and a
        // start at 13, the units visited are 13, 14, 15, 20, 25. Labels are tested only on visited
        // units, so nLabel has to be a multiple of nDot or some would be skipped.
        if (u % unit.nDot != 0) {
            ++u;
            dM += dPerUnit;
        } else {
            painter.fillRect(x, area.top() + 9, 1, 1, Qt::black);
            u += unit.nDot;
            dM += unit.nDot * dPerUnit;
        }
    }
    painter.restore();
}

// Paints the rows view from back to front: separators, names, arrows and scale first, then the
// translucent record bands, and last the position lines and cut band. Moving the scale after the
// bands would put its lines on top of them.
void ZBQtPlayProgressPanel::PaintDays(QPainter& painter)
{
    CPlayProgressModel& m = *m_pModel;
    const QRect& area = m.m_rcTimeLine;
    const QRect& rows = m.m_rcRows;
    const int h = m.RowHeight();
    for (int i = 0; i < CPlayProgressModel::kRows; ++i)
        painter.fillRect(area.left(), rows.top() + i * h, area.width(), 1, Qt::darkGray);
    for (int i = 0; i < CPlayProgressModel::kRows; ++i) {
        const PlayProgressChannel* pChannel = m.FindChannel(m.m_anVisible[i]);
        // A visible slot without a known channel leaves its row empty.
        if (!pChannel)
            continue;
        const int nTop = rows.top() + i * h;
        if (pChannel->nChannelId == m.m_nHighlight) {
            painter.setPen(QColor(56, 182, 255, 255));
            painter.drawRect(area.left() + 1, nTop, area.width() - 3, h - 1);
        }
        painter.setPen(Qt::white);
        painter.drawText(QRect(HeaderLeft(), nTop, std::max(0, area.left() - HeaderLeft()), h),
                         Qt::AlignVCenter, QString::fromStdWString(pChannel->strName));
    }
    // The arrows appear as a pair: if either day can be reached, the other arrow is drawn in its
    // disabled image; if neither can, both are hidden.
    if (m.m_bPrevDay || m.m_bNextDay) {
        const QPixmap& prev = m_images[m.m_bPrevDay ? 3 : 2];
        const QPixmap& next = m_images[m.m_bNextDay ? 5 : 4];
        if (!prev.isNull())
            painter.drawPixmap(m.m_rcPrevDay, prev);
        if (!next.isNull())
            painter.drawPixmap(m.m_rcNextDay, next);
    }
    PaintTimeScale(painter);

    painter.save();
    painter.setClipRect(area);
    const double dWidth = m.m_nDayWidth;
    const int nOffset = m.m_nDayOffset;
    for (int i = 0; i < CPlayProgressModel::kRows; ++i) {
        const int id = m.m_anVisible[i];
        if (!m.FindChannel(id))
            continue;
        auto index = m.m_mapDayIndex.find(id);
        // A channel whose day index has not reached the day counter has no records to draw for
        // this page.
        if (index == m.m_mapDayIndex.end() || index->second < m.m_nDayCounter)
            continue;
        const int nTop = rows.top() + i * h;
        const PlayProgressDate current = m.m_mapDays[id].current;
        for (const auto& rec : m.CurrentDayRecords(id)) {
            // Bit 1 of the filter lets everything through; otherwise every bit of the record's
            // type must be set. Filter 12 passes types 4 and 8, filter 4 rejects type 8.
            if (!((m.m_nRecordFilter & 1) || (m.m_nRecordFilter & rec.nType) == rec.nType))
                continue;
            // A record that crosses midnight is cut to the shown day: one from 23:00 the day
            // before until 01:00 is drawn from 0 to 3600.
            const double x1 = PlayProgressDate::OfTime(rec.nStartTime) == current
                                  ? SecondsOfDay(rec.nStartTime)
                                  : 0;
            const double x2 = PlayProgressDate::OfTime(rec.nEndTime) == current
                                  ? SecondsOfDay(rec.nEndTime)
                                  : kDaySeconds;
            // Seconds to pixels, less the scroll: a day width of 2400, a start at 3600 and an
            // offset of 40 give 100 - 40 = 60.
            const int nLeft = area.left() + static_cast<int>(dWidth * x1 / kDaySeconds - nOffset);
            const int nRight = area.left() + static_cast<int>(dWidth * x2 / kDaySeconds - nOffset);
            // Begins one pixel below the row's top so that the separator line stays visible.
            const QRect band(nLeft, nTop + 1, nRight - nLeft, h - 1);
            if (!band.intersects(area))
                continue;
            QColor color(66, 208, 23, 176);
            if (rec.nType == 4)
                color = QColor(213, 17, 17, 176);
            else if (rec.nType == 8)
                color = QColor(196, 175, 0, 176);
            painter.fillRect(band, color);
        }
    }
    const int nTextHeight = painter.fontMetrics().height();
    if (!m.m_bShowCommon) {
        for (int i = 0; i < CPlayProgressModel::kRows; ++i) {
            const int id = m.m_anVisible[i];
            if (!m.FindChannel(id) || !m.HasPosition(id))
                continue;
            // Each position is measured from its own channel's current day, as the rows may show
            // different dates. Positions outside that day are skipped; exactly 86400 still counts
            // and reads "24:00:00".
            const int64_t d = m.GetPosition(id) - m.CurrentDayStart(id);
            if (d < 0 || d > 86400)
                continue;
            const int nTop = rows.top() + i * h;
            const int x = static_cast<int>(dWidth * d / kDaySeconds - nOffset);
            painter.fillRect(area.left() + x, nTop, 1, h, Qt::white);
            DrawLineText(painter, area.left(), x, QRect(0, nTop, 0, h), ClockText(d),
                         QColor(255, 165, 59, 76));
        }
    } else if (m.m_nCommonPos > 0 && m.FindChannel(m.m_anVisible[0])) {
        // One line spans all rows, so a single day must serve as its base: that of the first
        // visible row.
        const int64_t d = m.m_nCommonPos - m.CurrentDayStart(m.m_anVisible[0]);
        const int x = static_cast<int>(dWidth * d / kDaySeconds - nOffset);
        painter.fillRect(area.left() + x, rows.top(), 1, rows.height(), Qt::white);
        DrawLineText(painter, area.left(), x,
                     QRect(0, rows.center().y() - nTextHeight / 2, 0, nTextHeight), ClockText(d),
                     QColor(255, 165, 59, 76));
    }
    if (m.m_bCutMode && m.FindChannel(m.m_anVisible[0])) {
        // Cut points are absolute times in this view, so they are rebased on the first row's day,
        // matching the day start that MoveNearerCutPoint adds.
        const int64_t nStart = m.CurrentDayStart(m.m_anVisible[0]);
        int x1 = static_cast<int>(dWidth * (m.m_anCut[0] - nStart) / kDaySeconds - nOffset);
        int x2 = static_cast<int>(dWidth * (m.m_anCut[1] - nStart) / kDaySeconds - nOffset);
        if (x1 > x2)
            std::swap(x1, x2);
        const QRect band(area.left() + x1, rows.top(), x2 - x1, rows.height());
        if (band.intersects(area)) {
            painter.fillRect(band, QColor(255, 165, 59, 76));
            painter.fillRect(band.left(), band.top(), 2, band.height(), Qt::white);
            painter.fillRect(band.left() + band.width() - 2, band.top(), 2, band.height(),
                             Qt::white);
        }
    }
    painter.restore();
}

// The row's top pixel is excluded, so a click on a separator hits no row: with rows from y = 20
// and a height of 30, row 0 covers 21 to 49 and y = 50 gives -1.
int ZBQtPlayProgressPanel::RowUnder(const QPoint& pt) const
{
    const QRect& area = m_pModel->m_rcTimeLine;
    const QRect& rows = m_pModel->m_rcRows;
    const int h = m_pModel->RowHeight();
    for (int i = 0; i < CPlayProgressModel::kRows; ++i) {
        const int nTop = rows.top() + i * h;
        if (pt.x() >= area.left() && pt.x() <= area.right() && nTop < pt.y() && pt.y() < nTop + h)
            return i;
    }
    return -1;
}

// Accepts the -1 of RowUnder and passes it on. The id returned may still belong to no channel, so
// look it up before using it.
int ZBQtPlayProgressPanel::ChannelOfRow(int nRow) const
{
    return nRow < 0 || nRow >= CPlayProgressModel::kRows ? -1 : m_pModel->m_anVisible[nRow];
}

// Moves whichever cut point is closer to pixel x, counted from the timeline's left edge, and
// announces it with bMove telling a drag from a press or release.
void ZBQtPlayProgressPanel::MoveNearerCutPoint(int x, bool bMove)
{
    CPlayProgressModel& m = *m_pModel;
    int64_t t = m.XToTime(x);
    // XToTime yields a time within the day in the rows view; the cut points need absolute seconds.
    if (!m.m_bSingle)
        t += m.CurrentDayStart(m.m_anVisible[0]);
    // A tie moves the second point. With both at 200, a click at 150 leaves 200 and 150, which is
    // why the painting code swaps them.
    const int k = std::llabs(t - m.m_anCut[0]) < std::llabs(t - m.m_anCut[1]) ? 0 : 1;
    m.m_anCut[k] = t;
    const int nChannel = m.m_bSingle ? m.m_nSingleId : m.m_anVisible[0];
    if (!m.FindChannel(nChannel))
        return;
    emit PositionChanged(nChannel, m.RecordIdAtTime(nChannel, t), static_cast<int>(t), k == 0,
                         bMove);
}

void ZBQtPlayProgressPanel::mousePressEvent(QMouseEvent* e)
{
    // Set before the timeline test, so a press anywhere in the widget counts until the release.
    m_bPressed = true;
    CPlayProgressModel& m = *m_pModel;
    const QPoint pt = e->position().toPoint();
    if (!m.m_rcTimeLine.contains(pt))
        return;
    const int x = pt.x() - m.m_rcTimeLine.left();
    if (m.m_bSingle) {
        if (m.m_bCutMode) {
            MoveNearerCutPoint(x, false);
        } else {
            const int64_t t = m.XToTime(x);
            if (t >= 0 && m.FindChannel(m.m_nSingleId)) {
                m.m_mapPositions[m.m_nSingleId] = t;
                update();
            }
        }
        // -1 stands for the single view, where there is no row to name.
        emit MousePress(-1);
        return;
    }
    if (m.m_bCutMode) {
        MoveNearerCutPoint(x, false);
        const int nChannel = ChannelOfRow(RowUnder(pt));
        if (nChannel >= 0)
            emit MousePress(nChannel);
        update();
        return;
    }
    // Remembered for the drag: moves and the release keep acting on this row even when the pointer
    // strays over another.
    m_nCurrentRow = RowUnder(pt);
    const int nChannel = ChannelOfRow(m_nCurrentRow);
    const int64_t t = m.XToTime(x);
    if (nChannel < 0 || !m.FindChannel(nChannel) || t < 0)
        return;
    const int64_t nPos = m.NthDay(nChannel, m.m_nDayCounter).DayStart() + t;
    m.m_mapPositions[nChannel] = nPos;
    m.m_nCommonPos = nPos;
    m.m_nHighlight = nChannel;
    emit PropertyChanged();
    emit HighlightChannelChanged(nChannel);
    emit MousePress(nChannel);
    update();
}

void ZBQtPlayProgressPanel::mouseMoveEvent(QMouseEvent* e)
{
    CPlayProgressModel& m = *m_pModel;
    const QPoint pt = e->position().toPoint();
    const QRect& area = m.m_rcTimeLine;
    if (e->buttons() != Qt::NoButton) {
        // A drag past an edge sticks to that edge: left 100, width 400 and a pointer at 650 give
        // 399. The inner max keeps the upper bound from falling below 0, since std::clamp needs
        // ordered bounds.
        const int x = std::clamp(pt.x() - area.left(), 0, std::max(0, area.width() - 1));
        if (m.m_bCutMode) {
            MoveNearerCutPoint(x, true);
        } else if (m.m_bSingle) {
            if (m.FindChannel(m.m_nSingleId))
                m.m_mapPositions[m.m_nSingleId] = m.XToTime(x);
            emit PropertyChanged();
            update();
        } else {
            // The row stored by the press is used, not the one under the pointer.
            const int nChannel = ChannelOfRow(m_nCurrentRow);
            const int64_t t = m.XToTime(x);
            if (m.FindChannel(nChannel) && t > 0) {
                const int64_t nPos = m.NthDay(nChannel, m.m_nDayCounter).DayStart() + t;
                m.m_mapPositions[nChannel] = nPos;
                m.m_nCommonPos = nPos;
                emit PropertyChanged();
                update();
            }
        }
    } else {
        const int nChannel = ChannelOfRow(RowUnder(pt));
        if (nChannel >= 0 && m.FindChannel(nChannel))
            emit MouseOver(nChannel, e->globalPosition().toPoint(),
                           static_cast<int>(m.XToTime(pt.x() - area.left())));
    }
    e->accept();
}

// Tests the targets in order: day arrows, then the name column, then the end of a press on the
// timeline. The arrows act on release alone and need no earlier press.
void ZBQtPlayProgressPanel::mouseReleaseEvent(QMouseEvent* e)
{
    CPlayProgressModel& m = *m_pModel;
    const QPoint pt = e->position().toPoint();
    const QRect& area = m.m_rcTimeLine;
    if (m.m_rcPrevDay.contains(pt) || m.m_rcNextDay.contains(pt)) {
        // The page calls report whether the day changed; only then is a repaint asked for.
        if (m.m_rcPrevDay.contains(pt) ? m.PagePreviousDay() : m.PageNextDay()) {
            emit PropertyChanged();
            update();
        }
    } else if (m.m_rcRows.contains(pt) && !area.contains(pt)) {
        // The channel-name column: highlight the row's channel.
        const int h = m.RowHeight();
        int nRow = -1;
        // RowUnder cannot serve here, as it rejects points outside the timeline's width; the
        // vertical bounds are the same.
        for (int i = 0; i < CPlayProgressModel::kRows; ++i) {
            const int nTop = m.m_rcRows.top() + i * h;
            if (nTop < pt.y() && pt.y() < nTop + h)
                nRow = i;
        }
        const int nChannel = ChannelOfRow(nRow);
        if (!m.m_bSingle && nChannel >= 0 && m.FindChannel(nChannel)) {
            m.m_nHighlight = nChannel;
            m.CenterOnChannel(nChannel);
            emit PropertyChanged();
            emit HighlightChannelChanged(nChannel);
            update();
        }
    } else if (m_bPressed) {
        int x = pt.x() - area.left();
        // Pixel 1 and not 0, since the rows branch below accepts only times above 0.
        if (x < 0)
            x = 1;
        if (x >= area.width())
            x = area.width() - 1;
        if (m.m_bSingle) {
            if (m.m_bCutMode) {
                MoveNearerCutPoint(x, false);
            } else if (m.FindChannel(m.m_nSingleId)) {
                m.m_mapPositions[m.m_nSingleId] = m.XToTime(x);
                // Defaults sent with the signal if the lookup leaves them untouched.
                int nRecord = -1;
                double dPercent = 0;
                m.RecordAtPercent(m.m_nSingleId, m.PercentAtX(x), &nRecord, &dPercent);
                // nPos is a percentage here, whereas the rows view and cut mode send seconds;
                // receivers must know the mode to read it.
                emit PositionChanged(m.m_nSingleId, nRecord, static_cast<int>(dPercent), false,
                                     false);
                emit PropertyChanged();
            }
            emit MouseRelease(-1);
        } else if (m.m_bCutMode) {
            MoveNearerCutPoint(x, false);
            emit MouseRelease(ChannelOfRow(RowUnder(pt)));
        } else {
            const int nChannel = ChannelOfRow(m_nCurrentRow);
            const int64_t t = m.XToTime(x);
            if (m.FindChannel(nChannel) && t > 0) {
                const int64_t nPos = m.CurrentDayStart(nChannel) + t;
                m.m_mapPositions[nChannel] = nPos;
                emit PositionChanged(nChannel, -1, static_cast<int>(nPos), false, false);
                emit PropertyChanged();
                emit MouseRelease(nChannel);
            }
        }
    }
    // Cleared last, so IsPressed() is still true inside slots called directly by the signals
    // above.
    m_bPressed = false;
}

void ZBQtPlayProgressPanel::wheelEvent(QWheelEvent* e)
{
    CPlayProgressModel& m = *m_pModel;
    const QPoint pt = e->position().toPoint();
    if (!m.m_rcTimeLine.contains(pt))
        return;
    // The pointer's pixel goes to the model as the anchor of the wheel step.
    const int nAnchor = pt.x() - m.m_rcTimeLine.left();
    if (e->angleDelta().y() >= 1)
        m.WheelForward(nAnchor);
    else
        m.WheelBack(nAnchor);
    update();
    emit PropertyChanged();
}
