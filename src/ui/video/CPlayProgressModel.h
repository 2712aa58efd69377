// State behind the play-progress panel: channels by day, rows, positions, zoom,
// day paging and the time <-> pixel conversions the drawing widget uses.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <QRect>

#include "ui/video/ZBPlayProgressTypes.h"

struct PlayProgressDate {
    int nYear = 1970;
    int nMonth = 1;
    int nDay = 1;
    bool operator==(const PlayProgressDate& o) const
    {
        return nYear == o.nYear && nMonth == o.nMonth && nDay == o.nDay;
    }
    bool operator!=(const PlayProgressDate& o) const { return !(*this == o); }
    bool operator<(const PlayProgressDate& o) const;

    static PlayProgressDate OfTime(int64_t t);
    int64_t DayStart() const;
};

int SecondsOfDay(int64_t t);

// The time scale's unit for a zoom: how many units an hour holds, a minor dot
// every nDot units (0: none), a label every nLabel units, the label format.
struct PlayProgressScaleUnit {
    enum Format { HMS, HM_SECONDS, HM_10S, HM_30S, HM_MINUTES, HOURS, QUARTERS };
    int nSecondsPerUnit;
    double dUnitsPerHour;
    int nDot;
    int nLabel;
    Format format;
    int nLastUnit; // a label at a later unit moves left to stay inside
};
PlayProgressScaleUnit ScaleUnitForPixelsPerHour(double dPixelsPerHour);

struct PlayProgressDays {
    PlayProgressDate current;
    std::map<PlayProgressDate, std::vector<PlayProgressRecord>> mapDays;
};

class CPlayProgressModel {
public:
    using ChannelMap = std::map<int, std::shared_ptr<PlayProgressChannel>>;
    static constexpr int kRows = 4;
    static constexpr int kMaxDayLevel = 100;

    explicit CPlayProgressModel(ChannelMap* pChannels) : m_pChannels(pChannels) {}

    void AddChannel(const PlayProgressChannel& channel);
    void RemoveChannel(int nChannelId);
    void RemoveAllChannels();
    const PlayProgressChannel* FindChannel(int nChannelId) const;

    void RefreshRows();
    void ScrollRowsDown();
    void ScrollRowsUp();
    void SetHighlightChannel(int nChannelId);
    void CenterOnChannel(int nChannelId);
    void SetSingleChannelMode(int nChannelId, bool bOn);

    bool HasLaterDay(int nChannelId) const;
    bool HasEarlierDay(int nChannelId) const;
    bool MoveToLaterDay(int nChannelId);
    bool MoveToEarlierDay(int nChannelId);
    bool PagePreviousDay(); // false when not allowed
    bool PageNextDay();
    std::vector<PlayProgressRecord> CurrentDayRecords(int nChannelId) const;
    PlayProgressDate NthDay(int nChannelId, int n) const;

    void ApplyZoomLevel(int nLevel, int nAnchor);
    void RequestZoom(int nLevel); // the zoomer's request: anchor chosen here
    void WheelForward(int nAnchor);
    void WheelBack(int nAnchor);
    void Resize(int nDeltaWidth);
    void ScrollToTime(int64_t t);

    int64_t TimeToX(int64_t t) const;
    int64_t XToTime(int x) const;
    double PercentAtX(int x) const;
    // Record id and the percentage inside it; -1 and the input when none is found.
    void RecordAtPercent(int nChannelId, double dPercent, int* pRecordId, double* pPercentIn) const;
    int RecordIdAtTime(int nChannelId, int64_t t) const;

    void SetPosition(int nChannelId, int64_t t);
    void SetPositionOffset(int nChannelId, int64_t nOffset);
    int64_t GetPosition(int nChannelId) const;
    bool HasPosition(int nChannelId) const { return m_mapPositions.count(nChannelId) != 0; }

    // Earliest start and latest end over the channel's records; false without records.
    bool Span(int nChannelId, int64_t* pStart, int64_t* pEnd) const;
    int64_t TotalTime(int nChannelId) const;
    int64_t TimeBefore(int nChannelId, int64_t t) const;
    int RowAt(int y) const; // -1 outside the rows
    int RowHeight() const { return m_rcRows.height() / kRows; }
    int64_t CurrentDayStart(int nChannelId) const;

    // Scroll offset and content width of the current mode.
    int Offset() const { return m_bSingle ? m_nSingleOffset : m_nDayOffset; }
    int ContentWidth() const { return m_bSingle ? m_nSingleWidth : m_nDayWidth; }
    void SetOffset(int nOffset);

    ChannelMap* m_pChannels;
    int m_nTopRow = -1;
    std::map<int, int64_t> m_mapPositions;
    std::map<int, PlayProgressDays> m_mapDays;
    std::map<int, int> m_mapDayIndex;
    int m_nDayCounter = 0;
    int m_anVisible[kRows] = {0, 0, 0, 0};
    int m_nHighlight = -1;
    bool m_bShowCommon = false;
    int m_nRecordFilter = 1;
    bool m_bCutMode = false;
    int64_t m_anCut[2] = {0, 0};
    int64_t m_nCommonPos = 0;
    bool m_bSingle = false;
    int m_nSingleId = -1;
    int m_nSingleLevel = 1;
    int m_nSingleMaxLevel = 1;
    int m_nSingleOffset = 0;
    int m_nSingleWidth = 0;
    int m_nDayLevel = 1;
    int m_nDayOffset = 0;
    int m_nDayWidth = 0;
    int m_nVisibleWidth = 0;
    bool m_bPrevDay = false;
    bool m_bNextDay = false;
    QRect m_rcRows;
    QRect m_rcTimeLine;
    QRect m_rcPrevDay;
    QRect m_rcNextDay;

private:
    bool IsVisible(int nChannelId) const;
    bool AnyChannel(bool (CPlayProgressModel::*pTest)(int) const) const;
    int ClampOffset(int64_t nOffset, int nContentWidth) const;
};
