/*
 * Keeps the state behind a playback time line: the channels with their records, the day each one
 * shows, the play positions, the visible rows, and zoom and scroll. AddChannel files a channel's
 * records by local calendar day; paging and centring then move the current day of all channels
 * together and refresh the flags that tell whether more days exist. Outside single-channel mode
 * the content is one day of 86400 seconds, as wide as the zoom level times the visible width, and
 * an offset selects the part in view. In single-channel mode the content has a width and an offset
 * of its own and TimeToX spreads the channel's whole span over it.
 */
#include "ui/video/CPlayProgressModel.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace {
constexpr int64_t kDay = 86400;
// Within this many seconds outside a channel's records a new position is still taken.
constexpr int64_t kPositionSlack = 10;

// Uses the reentrant call, which fills the caller's buffer. False means that the time has no
// calendar form, and callers then fall back to a default.
bool LocalTime(int64_t t, std::tm* out)
{
    const time_t tt = static_cast<time_t>(t);
    return localtime_r(&tt, out) != nullptr;
}
} // namespace

// Compares year, then month, then day. The day maps are sorted by this, and the upper_bound and
// lower_bound searches for neighbouring days depend on it.
bool PlayProgressDate::operator<(const PlayProgressDate& o) const
{
    if (nYear != o.nYear)
        return nYear < o.nYear;
    if (nMonth != o.nMonth)
        return nMonth < o.nMonth;
    return nDay < o.nDay;
}

// The day in the machine's local time zone. The C structure counts years from 1900 and months from
// 0, hence the corrections; a time that cannot be converted gives the default date.
PlayProgressDate PlayProgressDate::OfTime(int64_t t)
{
    PlayProgressDate date;
    std::tm tm{};
    if (LocalTime(t, &tm)) {
        date.nYear = tm.tm_year + 1900;
        date.nMonth = tm.tm_mon + 1;
        date.nDay = tm.tm_mday;
    }
    return date;
}

// Turns the date back into a time, undoing the offsets of OfTime; hours, minutes and seconds are
// left at zero.
int64_t PlayProgressDate::DayStart() const
{
    std::tm tm{};
    tm.tm_year = nYear - 1900;
    tm.tm_mon = nMonth - 1;
    tm.tm_mday = nDay;
    tm.tm_isdst = 0;
    return static_cast<int64_t>(mktime(&tm));
}

// Seconds on the local clock since midnight, so 01:02:03 gives 3723 whatever the date; 0 if the
// time cannot be converted.
int SecondsOfDay(int64_t t)
{
    std::tm tm{};
    if (!LocalTime(t, &tm))
        return 0;
    return tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

// Picks finer marks as an hour gets wider. In each row the first number is the seconds per mark
// and the second the marks per hour, so their product is 3600; the last is the index of the day's
// final mark, 86400 / 10 - 1 = 8639 for ten seconds. Limits are exclusive: exactly 3600 falls to
// the second row.
PlayProgressScaleUnit ScaleUnitForPixelsPerHour(double g)
{
    using U = PlayProgressScaleUnit;
    if (g > 3600)
        return {1, 3600, 12, 60, U::HMS, 86399};
    if (g > 2400)
        return {1, 3600, 60, 120, U::HM_SECONDS, 86399};
    if (g > 800)
        return {10, 360, 6, 30, U::HM_10S, 8639};
    if (g > 400)
        return {30, 120, 6, 30, U::HM_30S, 2879};
    if (g > 160)
        return {60, 60, 5, 30, U::HM_MINUTES, 1439};
    if (g > 60)
        return {60, 60, 10, 60, U::HOURS, 1439};
    // At 60 pixels an hour or fewer the marks are quarters of an hour, 96 in a day with indexes 0
    // to 95.
    return {900, 4, 0, 4, U::QUARTERS, 95};
}

// Returns a borrowed pointer that the map's entry keeps alive, so do not hold it across AddChannel
// or RemoveChannel. Null means an unknown channel.
const PlayProgressChannel* CPlayProgressModel::FindChannel(int nChannelId) const
{
    auto it = m_pChannels->find(nChannelId);
    return it == m_pChannels->end() ? nullptr : it->second.get();
}

// Earliest start and latest end over all records, whatever their order; gaps between them are
// included. Returns false and leaves the outputs alone for an unknown or empty channel. The end
// may equal the start, so callers that divide by the length test for e > s first.
bool CPlayProgressModel::Span(int nChannelId, int64_t* pStart, int64_t* pEnd) const
{
    const PlayProgressChannel* pChannel = FindChannel(nChannelId);
    if (!pChannel || pChannel->listRecords.empty())
        return false;
    int64_t s = INT64_MAX, e = INT64_MIN;
    for (const auto& rec : pChannel->listRecords) {
        s = std::min<int64_t>(s, rec.nStartTime);
        e = std::max<int64_t>(e, rec.nEndTime);
    }
    *pStart = s;
    *pEnd = e;
    return true;
}

void CPlayProgressModel::AddChannel(const PlayProgressChannel& channel)
{
    // The channel is copied in under its number, replacing an entry with the same one. This comes
    // first because Span and the other lookups below read it from the map.
    const int id = channel.nChannelId;
    (*m_pChannels)[id] = std::make_shared<PlayProgressChannel>(channel);

    PlayProgressDays days;
    for (const auto& rec : channel.listRecords) {
        // A record is filed under the day it starts and the day it ends: one from 23:50 to 00:10
        // appears in both, and one within a single day just once.
        const PlayProgressDate d1 = PlayProgressDate::OfTime(rec.nStartTime);
        const PlayProgressDate d2 = PlayProgressDate::OfTime(rec.nEndTime);
        days.mapDays[d1].push_back(rec);
        if (d2 != d1)
            days.mapDays[d2].push_back(rec);
    }
    int64_t s = 0, e = 0;
    const bool bSpan = Span(id, &s, &e);
    // The channel opens on the day of its earliest record, which goes with the day index of 0 set
    // below.
    if (bSpan)
        days.current = PlayProgressDate::OfTime(s);
    m_mapDays[id] = days;

    // Adding a channel can only switch these flags on, as another channel may be the reason they
    // are set. The tests read m_mapDays, so the days have to be stored before.
    if (!m_bPrevDay && HasEarlierDay(id))
        m_bPrevDay = true;
    if (!m_bNextDay && HasLaterDay(id))
        m_bNextDay = true;
    // Playback starts at the earliest record. A channel without any length gets no position here.
    if (bSpan && e > s)
        m_mapPositions[id] = s;
    m_mapDayIndex[id] = 0;
    // With nothing highlighted the new channel takes over, and the view moves to its start.
    // CenterOnChannel needs the position and days stored above.
    if (m_nHighlight == -1) {
        m_nHighlight = id;
        CenterOnChannel(id);
    }
    RefreshRows();
}

void CPlayProgressModel::RemoveChannel(int nChannelId)
{
    if (!FindChannel(nChannelId))
        return;
    // A channel is spread over four maps, and all of them have to forget it, or a later channel
    // with the same number would inherit old values.
    m_pChannels->erase(nChannelId);
    m_mapDays.erase(nChannelId);
    m_mapDayIndex.erase(nChannelId);
    m_mapPositions.erase(nChannelId);
    if (m_pChannels->empty())
        m_nCommonPos = 0;
    // Worked out afresh, because the removed channel may have been the only one with a further
    // day.
    m_bPrevDay = AnyChannel(&CPlayProgressModel::HasEarlierDay);
    m_bNextDay = AnyChannel(&CPlayProgressModel::HasLaterDay);
    if (m_nHighlight == nChannelId)
        m_nHighlight = -1;
    int nCounter = 0;
    for (const auto& entry : m_mapDayIndex)
        if (entry.second < nCounter && nCounter < m_nDayCounter)
            nCounter = entry.second;
    m_nDayCounter = nCounter;
    RefreshRows();
}

void CPlayProgressModel::RemoveAllChannels()
{
    // The numbers are copied first: RemoveChannel erases from the map, which would break a loop
    // running over it.
    std::vector<int> ids;
    for (const auto& entry : *m_pChannels)
        ids.push_back(entry.first);
    for (int id : ids)
        RemoveChannel(id);
}

// Applies a test such as HasLaterDay to the channels until one passes; with no channels the answer
// is false.
bool CPlayProgressModel::AnyChannel(bool (CPlayProgressModel::*pTest)(int) const) const
{
    for (const auto& entry : *m_pChannels)
        if ((this->*pTest)(entry.first))
            return true;
    return false;
}

// Rebuilds the list of visible channels from m_nTopRow after bringing that into range. Rows
// without a channel hold -1, and with no channels at all the top row is -1 too. With two channels
// more than kRows the top row can be at most 2.
void CPlayProgressModel::RefreshRows()
{
    std::fill(std::begin(m_anVisible), std::end(m_anVisible), -1);
    const int n = static_cast<int>(m_pChannels->size());
    if (n == 0) {
        m_nTopRow = -1;
        return;
    }
    if (m_nTopRow < 0 || n - kRows < 0)
        m_nTopRow = 0;
    else if (m_nTopRow > n - kRows)
        m_nTopRow = n - kRows;
    auto it = m_pChannels->begin();
    std::advance(it, m_nTopRow);
    for (int i = 0; i < kRows && it != m_pChannels->end(); ++i, ++it)
        m_anVisible[i] = it->first;
}

void CPlayProgressModel::ScrollRowsDown()
{
    // May step past the last possible row; RefreshRows pulls it back.
    ++m_nTopRow;
    RefreshRows();
}

void CPlayProgressModel::ScrollRowsUp()
{
    // Going below the first row gives -1, which RefreshRows turns back into 0.
    --m_nTopRow;
    RefreshRows();
}

// Unused rows hold -1, so asking for channel -1 can answer true; callers have to rule that number
// out themselves.
bool CPlayProgressModel::IsVisible(int nChannelId) const
{
    return std::find(std::begin(m_anVisible), std::end(m_anVisible), nChannelId) !=
           std::end(m_anVisible);
}

// An unknown channel clears the highlight. The time line is centred only when the highlight
// changes, but a channel out of sight is scrolled into view in either case.
void CPlayProgressModel::SetHighlightChannel(int nChannelId)
{
    auto it = m_pChannels->find(nChannelId);
    if (it == m_pChannels->end()) {
        m_nHighlight = -1;
        return;
    }
    const int nIndex = static_cast<int>(std::distance(m_pChannels->begin(), it));
    if (nChannelId != m_nHighlight) {
        m_nHighlight = nChannelId;
        CenterOnChannel(nChannelId);
    }
    if (!IsVisible(nChannelId)) {
        // Puts the channel in the first row; near the end of the list RefreshRows moves the top
        // up, and the channel appears lower.
        m_nTopRow = nIndex;
        RefreshRows();
    }
}

int CPlayProgressModel::ClampOffset(int64_t nOffset, int nContentWidth) const
{
    // Content 3000 wide in a view of 1000 can scroll to 2000 at most. The floor of 0 matters when
    // the content is not wider than the view, since std::clamp needs its lower limit not to exceed
    // the upper.
    const int64_t nMax =
        std::max<int64_t>(0, static_cast<int64_t>(nContentWidth) - m_nVisibleWidth);
    return static_cast<int>(std::clamp<int64_t>(nOffset, 0, nMax));
}

// Brings the day and the pixel of the channel's position to the middle of the view. All channels
// page along, so that they stay on a common day counter. Does nothing in single-channel mode or
// without a position.
void CPlayProgressModel::CenterOnChannel(int nChannelId)
{
    if (m_bSingle)
        return;
    auto pos = m_mapPositions.find(nChannelId);
    if (pos == m_mapPositions.end())
        return;
    const PlayProgressDate date = PlayProgressDate::OfTime(pos->second);
    const auto& mapDays = m_mapDays[nChannelId].mapDays;
    // Index of the position's day within the channel's own list of days.
    int q = 0;
    for (auto it = mapDays.begin(); it != mapDays.end() && it->first != date; ++it)
        ++q;
    // Negative means paging later, positive earlier: from counter 0 to day index 2, d is -2 and
    // two later steps follow. At 0 the loop does not run.
    const int d = m_nDayCounter - q;
    for (int step = 0; step < std::abs(d); ++step) {
        if (d < 1) {
            // A channel without a further day stays where it is, and its index is left alone; the
            // others go on.
            for (const auto& entry : *m_pChannels)
                if (MoveToLaterDay(entry.first))
                    ++m_mapDayIndex[entry.first];
            m_bNextDay = AnyChannel(&CPlayProgressModel::HasLaterDay);
            m_bPrevDay = true;
        } else {
            for (const auto& entry : *m_pChannels)
                if (MoveToEarlierDay(entry.first))
                    --m_mapDayIndex[entry.first];
            m_bPrevDay = AnyChannel(&CPlayProgressModel::HasEarlierDay);
            m_bNextDay = true;
        }
    }
    m_nDayCounter = q;
    // Pixel of the position less half a view: noon on a day 4000 wide, seen through 1000, gives
    // 2000 - 500 = 1500. Near midnight the clamp wins, and the position is off centre.
    const double dX =
        static_cast<double>(pos->second - CurrentDayStart(nChannelId)) * m_nDayWidth / kDay -
        m_nVisibleWidth / 2;
    m_nDayOffset = ClampOffset(static_cast<int64_t>(dX), m_nDayWidth);
}

bool CPlayProgressModel::HasLaterDay(int nChannelId) const
{
    auto it = m_mapDays.find(nChannelId);
    if (it == m_mapDays.end() || it->second.mapDays.size() < 2)
        return false;
    // Looks for the first day after the current one, so days without records are skipped.
    return it->second.mapDays.upper_bound(it->second.current) != it->second.mapDays.end();
}

bool CPlayProgressModel::HasEarlierDay(int nChannelId) const
{
    auto it = m_mapDays.find(nChannelId);
    if (it == m_mapDays.end() || it->second.mapDays.size() < 2)
        return false;
    return it->second.mapDays.begin()->first < it->second.current;
}

bool CPlayProgressModel::MoveToLaterDay(int nChannelId)
{
    if (!HasLaterDay(nChannelId))
        return false;
    PlayProgressDays& days = m_mapDays[nChannelId];
    // HasLaterDay has made sure that this search does not hit the end, so the result may be used
    // directly.
    days.current = days.mapDays.upper_bound(days.current)->first;
    return true;
}

bool CPlayProgressModel::MoveToEarlierDay(int nChannelId)
{
    if (!HasEarlierDay(nChannelId))
        return false;
    PlayProgressDays& days = m_mapDays[nChannelId];
    // The current day or the first one after it is found, and the entry before that is taken;
    // HasEarlierDay guarantees that there is one.
    days.current = std::prev(days.mapDays.lower_bound(days.current))->first;
    return true;
}

// Moves every channel that has an earlier day and shows the end of it, so that scrolling backwards
// carries on from the right edge. PageNextDay mirrors this and starts at the left.
bool CPlayProgressModel::PagePreviousDay()
{
    if (!m_bPrevDay)
        return false;
    for (const auto& entry : *m_pChannels) {
        if (MoveToEarlierDay(entry.first)) {
            --m_mapDayIndex[entry.first];
            m_nDayOffset = std::max(0, m_nDayWidth - m_nVisibleWidth);
        }
    }
    // Tested after all channels have moved. The opposite flag needs no test, since paging back
    // leaves a later day behind.
    m_bPrevDay = AnyChannel(&CPlayProgressModel::HasEarlierDay);
    --m_nDayCounter;
    m_bNextDay = true;
    return true;
}

bool CPlayProgressModel::PageNextDay()
{
    if (!m_bNextDay)
        return false;
    for (const auto& entry : *m_pChannels) {
        if (MoveToLaterDay(entry.first)) {
            ++m_mapDayIndex[entry.first];
            m_nDayOffset = 0;
        }
    }
    m_bNextDay = AnyChannel(&CPlayProgressModel::HasLaterDay);
    ++m_nDayCounter;
    m_bPrevDay = true;
    return true;
}

std::vector<PlayProgressRecord> CPlayProgressModel::CurrentDayRecords(int nChannelId) const
{
    auto it = m_mapDays.find(nChannelId);
    if (it == m_mapDays.end())
        return {};
    auto day = it->second.mapDays.find(it->second.current);
    return day == it->second.mapDays.end() ? std::vector<PlayProgressRecord>() : day->second;
}

// Counts from 0 in date order. An index out of range, negative ones included, gives the last day:
// with three days both 3 and -1 yield the third. Without days the default date is returned.
PlayProgressDate CPlayProgressModel::NthDay(int nChannelId, int n) const
{
    auto it = m_mapDays.find(nChannelId);
    if (it == m_mapDays.end() || it->second.mapDays.empty())
        return PlayProgressDate();
    const auto& mapDays = it->second.mapDays;
    if (n < 0 || static_cast<size_t>(n) >= mapDays.size())
        return std::prev(mapDays.end())->first;
    return std::next(mapDays.begin(), n)->first;
}

int64_t CPlayProgressModel::CurrentDayStart(int nChannelId) const
{
    auto it = m_mapDays.find(nChannelId);
    return (it == m_mapDays.end() ? PlayProgressDate() : it->second.current).DayStart();
}

// Changes the zoom while keeping the moment under nAnchor, a pixel within the view, in place. From
// width 1000 to 2000 with offset 0 and anchor 500 the new offset is 500 * 2 - 500 = 500.
// Single-channel mode always fits the view.
void CPlayProgressModel::ApplyZoomLevel(int nLevel, int nAnchor)
{
    if (m_bSingle) {
        m_nSingleLevel = 1;
        m_nSingleOffset = 0;
        m_nSingleWidth = m_nVisibleWidth;
        return;
    }
    const int nOldWidth = m_nDayWidth;
    m_nDayLevel = std::clamp(nLevel, 1, kMaxDayLevel);
    const int nNewWidth = m_nDayLevel * m_nVisibleWidth;
    int64_t nOffset = 0;
    // The old width is the divisor, so before a first layout the offset simply starts at 0.
    if (nOldWidth > 0)
        nOffset = static_cast<int64_t>(
            static_cast<double>(m_nDayOffset + nAnchor) * nNewWidth / nOldWidth - nAnchor);
    m_nDayWidth = nNewWidth;
    m_nDayOffset = ClampOffset(nOffset, nNewWidth);
}

// Zooms around the play position if it is in view, otherwise around the middle.
void CPlayProgressModel::RequestZoom(int nLevel)
{
    const int nHalf = m_nVisibleWidth / 2;
    if (m_bSingle) {
        auto pos = m_mapPositions.find(m_nSingleId);
        if (pos == m_mapPositions.end())
            return;
        const int64_t x = TimeToX(pos->second) - m_nSingleOffset;
        ApplyZoomLevel(nLevel, x > 0 && x < m_nVisibleWidth ? static_cast<int>(x) : nHalf);
        return;
    }
    int nAnchor = nHalf;
    auto pos = m_mapPositions.find(m_nHighlight);
    // The test against -1 is needed besides IsVisible, because empty rows hold -1 as well.
    if (IsVisible(m_nHighlight) && m_nHighlight != -1 && pos != m_mapPositions.end()) {
        const int64_t t = m_bShowCommon ? m_nCommonPos : pos->second;
        const int64_t x = TimeToX(t) - m_nDayOffset;
        if (x > 0 && x < m_nVisibleWidth)
            nAnchor = static_cast<int>(x);
    }
    ApplyZoomLevel(nLevel, nAnchor);
}

void CPlayProgressModel::WheelForward(int nAnchor)
{
    if (m_bSingle)
        return;
    const int nOldWidth = m_nDayWidth;
    int nLevel = m_nDayLevel + 1;
    // Steps by one level at first and by two once the next level is past half the maximum, as one
    // level then changes the picture less.
    if (nLevel * 2 > kMaxDayLevel)
        ++nLevel;
    m_nDayLevel = std::min(nLevel, kMaxDayLevel);
    m_nDayWidth = m_nDayLevel * m_nVisibleWidth;
    if (nOldWidth > 0)
        m_nDayOffset = static_cast<int>(
            static_cast<double>(m_nDayOffset + nAnchor) * m_nDayWidth / nOldWidth - nAnchor);
}

void CPlayProgressModel::WheelBack(int nAnchor)
{
    if (m_bSingle)
        return;
    const int nOldWidth = m_nDayWidth;
    int nLevel = m_nDayLevel - 1;
    if (nLevel * 2 > kMaxDayLevel)
        --nLevel;
    m_nDayLevel = std::max(nLevel, 1);
    m_nDayWidth = m_nDayLevel * m_nVisibleWidth;
    int64_t nOffset = 0;
    if (nOldWidth > 0)
        nOffset = static_cast<int64_t>(
            static_cast<double>(m_nDayOffset + nAnchor) * m_nDayWidth / nOldWidth - nAnchor);
    // Shrinking can leave the range: offset 0, anchor 500 and width 2000 to 1000 give 250 - 500 =
    // -250, which becomes 0.
    m_nDayOffset = ClampOffset(nOffset, m_nDayWidth);
}

// The next-day area moves with the right edge. The offset is scaled by new over old width, so the
// left edge keeps its time: at level 2, going from 1000 to 1500 turns 600 into 900. This needs the
// old m_nDayWidth, which is therefore updated afterwards.
void CPlayProgressModel::Resize(int nDeltaWidth)
{
    m_rcTimeLine.setWidth(m_rcTimeLine.width() + nDeltaWidth);
    m_rcNextDay.translate(nDeltaWidth, 0);
    m_nVisibleWidth = m_rcTimeLine.width();
    if (m_nDayWidth > 0)
        m_nDayOffset = static_cast<int>(static_cast<int64_t>(m_nDayLevel) * m_nVisibleWidth *
                                        m_nDayOffset / m_nDayWidth);
    m_nDayWidth = m_nDayLevel * m_nVisibleWidth;
    m_nSingleWidth = m_nSingleLevel * m_nVisibleWidth;
}

void CPlayProgressModel::SetOffset(int nOffset)
{
    (m_bSingle ? m_nSingleOffset : m_nDayOffset) = nOffset;
}

void CPlayProgressModel::ScrollToTime(int64_t t)
{
    if (!m_bSingle) {
        m_nDayOffset = ClampOffset(
            static_cast<int64_t>(m_nDayWidth * (SecondsOfDay(t) / double(kDay))), m_nDayWidth);
        return;
    }
    int64_t s = 0, e = 0;
    if (!Span(m_nSingleId, &s, &e) || e <= s)
        return;
    const double dX =
        static_cast<double>(m_nSingleWidth) * SecondsOfDay(t) / double(e - s) - m_nVisibleWidth / 2;
    m_nSingleOffset = ClampOffset(static_cast<int64_t>(dX), m_nSingleWidth);
}

// Counts from the start of the content, so callers subtract the offset to get a pixel in the view.
// In day mode the date is ignored: 06:00 on a width of 2400 gives 600. Single-channel mode returns
// -1 without a usable span.
int64_t CPlayProgressModel::TimeToX(int64_t t) const
{
    if (!m_bSingle)
        return static_cast<int64_t>(SecondsOfDay(t) * static_cast<double>(m_nDayWidth) /
                                    double(kDay));
    int64_t s = 0, e = 0;
    if (!Span(m_nSingleId, &s, &e) || e <= s)
        return -1;
    return static_cast<int64_t>(static_cast<double>(t - s) * m_nSingleWidth / double(e - s));
}

int64_t CPlayProgressModel::XToTime(int x) const
{
    if (!m_bSingle) {
        if (m_nDayWidth <= 0)
            return 0;
        // In day mode the result is seconds since midnight, not a full time: x = 300 with offset
        // 300 on a width of 2400 is 21600, or 06:00.
        return static_cast<int64_t>((x + static_cast<double>(m_nDayOffset)) * double(kDay) /
                                    m_nDayWidth);
    }
    const PlayProgressChannel* pChannel = FindChannel(m_nSingleId);
    if (!pChannel)
        return -1;
    auto pos = m_mapPositions.find(m_nSingleId);
    if (pos == m_mapPositions.end() || m_nSingleWidth <= 0)
        return 0;
    for (const auto& rec : pChannel->listRecords) {
        if (rec.nStartTime < pos->second && pos->second < rec.nEndTime) {
            const double dFraction = (x + static_cast<double>(m_nSingleOffset)) / m_nSingleWidth;
            return static_cast<int64_t>(dFraction * (int64_t(rec.nEndTime) - rec.nStartTime) +
                                        rec.nStartTime);
        }
    }
    return 0;
}

double CPlayProgressModel::PercentAtX(int x) const
{
    if (m_bSingle) {
        if (!FindChannel(m_nSingleId))
            return -1;
        int64_t s = 0, e = 0;
        if (!Span(m_nSingleId, &s, &e) || e <= s || m_nSingleWidth <= 0)
            return 0;
        return (x + static_cast<double>(m_nSingleOffset)) / m_nSingleWidth * 100;
    }
    if (m_nDayWidth <= 0)
        return 0;
    return (x + static_cast<double>(m_nDayOffset)) / m_nDayWidth * 100;
}

// Finds the record at a share of the day or, in single-channel mode, of the recorded time without
// gaps, and how far into it that is. If none is found, the number is -1 and the percentage stays
// as given.
void CPlayProgressModel::RecordAtPercent(int nChannelId, double dPercent, int* pRecordId,
                                         double* pPercentIn) const
{
    *pRecordId = -1;
    *pPercentIn = dPercent;
    int64_t s = 0, e = 0;
    if (!Span(nChannelId, &s, &e) || e <= s)
        return;
    const PlayProgressChannel* pChannel = FindChannel(nChannelId);
    if (m_bSingle) {
        const int64_t nTotal = TotalTime(nChannelId);
        // With records of 100 and 300 seconds, 50% is second 200: past the first record and 100
        // seconds into the second, so 33.3% of it.
        const int64_t nTarget = static_cast<int64_t>(dPercent * nTotal / 100);
        int64_t nSum = 0;
        for (const auto& rec : pChannel->listRecords) {
            const int64_t nLength = int64_t(rec.nEndTime) - rec.nStartTime;
            // Records without length are passed over, as the next step divides by it. A target
            // exactly on a join belongs to the earlier record.
            if (nTarget >= nSum && nTarget <= nSum + nLength && nLength > 0) {
                *pRecordId = rec.nRecordID;
                *pPercentIn = static_cast<double>(nTarget - nSum) * 100 / nLength;
                return;
            }
            nSum += nLength;
        }
        return;
    }
    // The share of 86400 seconds is added to the start of the channel's day at the common counter:
    // 25% is 21600 seconds after it.
    const int64_t t =
        static_cast<int64_t>(dPercent * kDay / 100 + NthDay(nChannelId, m_nDayCounter).DayStart());
    for (const auto& rec : pChannel->listRecords) {
        if (rec.nStartTime <= t && t <= rec.nEndTime) {
            *pRecordId = rec.nRecordID;
            // A record without length still counts as found, but keeps the percentage given, to
            // avoid a division by zero.
            if (rec.nEndTime > rec.nStartTime)
                *pPercentIn = static_cast<double>(t - rec.nStartTime) * 100 /
                              (int64_t(rec.nEndTime) - rec.nStartTime);
            return;
        }
    }
}

// Both ends belong to the record; where two touch or overlap, the one listed first wins. -1 means
// none.
int CPlayProgressModel::RecordIdAtTime(int nChannelId, int64_t t) const
{
    const PlayProgressChannel* pChannel = FindChannel(nChannelId);
    if (!pChannel)
        return -1;
    for (const auto& rec : pChannel->listRecords)
        if (rec.nStartTime <= t && t <= rec.nEndTime)
            return rec.nRecordID;
    return -1;
}

// Channel -1 stands for the common position, which is taken unchecked. Others are tested against
// their span plus the slack: for records from 1000 to 2000, 990 to 2010 is accepted and anything
// else ignored.
void CPlayProgressModel::SetPosition(int nChannelId, int64_t t)
{
    if (nChannelId == -1) {
        m_nCommonPos = t;
        return;
    }
    int64_t s = 0, e = 0;
    if (!Span(nChannelId, &s, &e))
        return;
    if (t >= s - kPositionSlack && t <= e + kPositionSlack)
        m_mapPositions[nChannelId] = t;
}

// The offset counts from the earliest record. Unlike SetPosition this allows no slack: negative
// offsets or ones past the end change nothing.
void CPlayProgressModel::SetPositionOffset(int nChannelId, int64_t nOffset)
{
    int64_t s = 0, e = 0;
    if (!Span(nChannelId, &s, &e))
        return;
    if (nOffset >= 0 && s + nOffset <= e)
        m_mapPositions[nChannelId] = s + nOffset;
}

int64_t CPlayProgressModel::GetPosition(int nChannelId) const
{
    if (nChannelId == -1)
        return m_nCommonPos;
    auto it = m_mapPositions.find(nChannelId);
    return it == m_mapPositions.end() ? 0 : it->second;
}

// Sum of the record lengths: gaps are left out, and overlapping parts count twice.
int64_t CPlayProgressModel::TotalTime(int nChannelId) const
{
    const PlayProgressChannel* pChannel = FindChannel(nChannelId);
    int64_t nTotal = 0;
    if (pChannel)
        for (const auto& rec : pChannel->listRecords)
            nTotal += int64_t(rec.nEndTime) - rec.nStartTime;
    return nTotal;
}

int64_t CPlayProgressModel::TimeBefore(int nChannelId, int64_t t) const
{
    const PlayProgressChannel* pChannel = FindChannel(nChannelId);
    if (!pChannel)
        return 0;
    int64_t nSum = 0;
    for (const auto& rec : pChannel->listRecords) {
        // Recorded time before t, adding the lengths passed on the way: with records 0 to 100 and
        // 200 to 300, t = 250 gives 100 + 50 = 150. This relies on the list being in time order.
        if (rec.nStartTime <= t && t <= rec.nEndTime)
            return nSum + (t - rec.nStartTime);
        nSum += int64_t(rec.nEndTime) - rec.nStartTime;
    }
    return nSum;
}

void CPlayProgressModel::SetSingleChannelMode(int nChannelId, bool bOn)
{
    m_bSingle = bOn;
    m_nSingleId = nChannelId;
    if (FindChannel(nChannelId)) {
        m_nSingleLevel = 1;
        m_nSingleMaxLevel = 1;
        m_nSingleOffset = 0;
    }
    // Both widths are set, whichever mode is entered, so that each fits the present view.
    m_nDayWidth = m_nDayLevel * m_nVisibleWidth;
    m_nSingleWidth = m_nSingleLevel * m_nVisibleWidth;
}

int CPlayProgressModel::RowAt(int y) const
{
    const int h = RowHeight();
    for (int i = 0; i < kRows; ++i) {
        const int top = m_rcRows.top() + i * h;
        // The border lines belong to no row: with rows 30 high from 0, y = 1 to 29 is row 0 and y
        // = 30 gives -1.
        if (top < y && y < top + h)
            return i;
    }
    return -1;
}
