/*
 * Drives the playback timeline model directly, with no widget: channels with recorded spans go in,
 * and the visible rows, day paging, zoom, positions and pixel-to-time conversions are read back.
 * The fixture owns the channel map and hands the model its address, so both see the same channels.
 * It also fixes the zone to UTC and sets the rectangles before each test, because day boundaries
 * and pixel results depend on them. A separate table test checks how pixels per hour select the
 * scale's unit, dots and labels.
 */
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "ui/video/CPlayProgressModel.h"

namespace {

// 2024-03-10 00:00:00 UTC.
constexpr int kDay0 = 1710028800;

// Under UTC, days begin at multiples of 86400 seconds, so kDay0 is a midnight and the offsets
// added to it read as times of day.
class PlayProgressModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tz = std::getenv("TZ");
        // The old zone is copied before setenv, which may invalidate the pointer from getenv. The
        // flag is kept apart because an unset TZ and an empty one are different states to restore.
        m_strOldTz = tz ? tz : "";
        m_bHadTz = tz != nullptr;
        setenv("TZ", "UTC", 1);
        // The C runtime takes up the changed TZ here; TearDown repeats the call after putting the
        // old value back.
        tzset();
        // An 80 pixel height makes four rows of 20. The 480 pixel time line gives 180 seconds per
        // pixel at zoom level 1.
        m_model.m_rcRows = QRect(0, 0, 600, 80);
        m_model.m_rcTimeLine = QRect(100, 0, 480, 80);
        m_model.Resize(0);
    }
    void TearDown() override
    {
        if (m_bHadTz)
            setenv("TZ", m_strOldTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    void Add(int id, std::initializer_list<PlayProgressRecord> records)
    {
        PlayProgressChannel channel;
        channel.nChannelId = id;
        channel.listRecords = records;
        m_model.AddChannel(channel);
    }

    // Declared before the model, which keeps its address, so the map is destroyed after it.
    CPlayProgressModel::ChannelMap m_channels;
    CPlayProgressModel m_model{&m_channels};
    std::string m_strOldTz;
    bool m_bHadTz = false;
};

TEST_F(PlayProgressModelTest, RowsShowFourChannelsAndClampScrolling)
{
    for (int id = 1; id <= 5; ++id)
        Add(id, {{id, kDay0 + 3600, kDay0 + 7200, 2}});
    EXPECT_EQ((std::vector<int>(m_model.m_anVisible, m_model.m_anVisible + 4)),
              (std::vector<int>{1, 2, 3, 4}));
    m_model.ScrollRowsDown();
    // Five channels over four rows leave one scroll step: 1-4 becomes 2-5, and a second step down
    // changes nothing.
    EXPECT_EQ(m_model.m_anVisible[0], 2);
    EXPECT_EQ(m_model.m_anVisible[3], 5);
    m_model.ScrollRowsDown();
    EXPECT_EQ(m_model.m_anVisible[0], 2);
    m_model.ScrollRowsUp();
    m_model.ScrollRowsUp();
    EXPECT_EQ(m_model.m_anVisible[0], 1);
    // The rows show 1 to 4 at this point; removing 3 closes the gap and brings 5 into the last
    // row.
    m_model.RemoveChannel(3);
    EXPECT_EQ((std::vector<int>(m_model.m_anVisible, m_model.m_anVisible + 4)),
              (std::vector<int>{1, 2, 4, 5}));
    m_model.RemoveAllChannels();
    EXPECT_EQ(m_model.m_nTopRow, -1);
    EXPECT_EQ(m_model.m_anVisible[0], -1);
    EXPECT_EQ(m_model.m_nHighlight, -1);
}

TEST_F(PlayProgressModelTest, FirstChannelIsHighlightedAndPositionedAtItsStart)
{
    // The records are deliberately out of time order: the second one starts earlier and so sets
    // the initial position.
    Add(7, {{1, kDay0 + 5000, kDay0 + 6000, 2}, {2, kDay0 + 100, kDay0 + 200, 4}});
    EXPECT_EQ(m_model.m_nHighlight, 7);
    EXPECT_EQ(m_model.GetPosition(7), kDay0 + 100);
    // Record lengths add up without the gap between them: 1000 + 100 = 1100 seconds.
    EXPECT_EQ(m_model.TotalTime(7), 1100);
    // Time is counted in list order. All 1000 seconds of the first record precede the 50 seconds
    // played of the second, although the second starts earlier.
    EXPECT_EQ(m_model.TimeBefore(7, kDay0 + 150), 1000 + 50);
    EXPECT_EQ(m_model.GetPosition(99), 0);
}

TEST_F(PlayProgressModelTest, WheelStepsDoubleAboveFiftyAndStayInRange)
{
    Add(1, {{1, kDay0, kDay0 + 600, 2}});
    struct Case {
        int nFrom;
        bool bForward;
        int nTo;
    };
    // Steps are 1 below level 50 and 2 above it, with 50 going up by 2 but down by 1. Levels stay
    // within 1 to 100, so 99 forward gives 100 and not 101.
    for (const Case& c :
         {Case{49, true, 50}, Case{50, true, 52}, Case{52, false, 50}, Case{50, false, 49},
          Case{100, true, 100}, Case{99, true, 100}, Case{1, false, 1}, Case{1, true, 2}}) {
        m_model.ApplyZoomLevel(c.nFrom, 0);
        if (c.bForward)
            m_model.WheelForward(10);
        else
            m_model.WheelBack(10);
        EXPECT_EQ(m_model.m_nDayLevel, c.nTo) << c.nFrom << (c.bForward ? " forward" : " back");
        EXPECT_EQ(m_model.m_nDayWidth, c.nTo * 480);
        EXPECT_GE(m_model.m_nDayOffset, 0);
    }
}

TEST_F(PlayProgressModelTest, ZoomKeepsTheTimeUnderTheAnchor)
{
    Add(1, {{1, kDay0, kDay0 + 600, 2}});
    m_model.ApplyZoomLevel(1, 0);
    // At level 1 pixel 240 is 240 x 180 = 43200 seconds, or noon. At level 4 a pixel covers 45
    // seconds, so the tolerance of 60 allows little more than one pixel of rounding.
    const int64_t t = m_model.XToTime(240);
    m_model.ApplyZoomLevel(4, 240);
    EXPECT_EQ(m_model.m_nDayWidth, 1920);
    EXPECT_NEAR(double(m_model.XToTime(240)), double(t), 60.0);
    m_model.ApplyZoomLevel(1000, 0);
    EXPECT_EQ(m_model.m_nDayLevel, 100);
    // The offset may not scroll past the end of the day: 48000 pixels of day less 480 visible
    // leaves 47520.
    EXPECT_LE(m_model.m_nDayOffset, 100 * 480 - 480);
}

TEST_F(PlayProgressModelTest, ZeroWidthTimeLineNeverDivides)
{
    // A default QRect has width 0, and the record below has length 0, so both possible divisors
    // are zero: the time line's width here and the channel's span in single channel mode.
    m_model.m_rcTimeLine = QRect();
    m_model.Resize(0);
    Add(1, {{1, kDay0 + 10, kDay0 + 10, 2}});
    m_model.ApplyZoomLevel(5, 3);
    m_model.WheelForward(3);
    m_model.WheelBack(3);
    EXPECT_EQ(m_model.XToTime(10), 0);
    EXPECT_EQ(m_model.PercentAtX(10), 0);
    m_model.SetSingleChannelMode(1, true);
    EXPECT_EQ(m_model.TimeToX(kDay0 + 10), -1); // start equals end
    EXPECT_EQ(m_model.XToTime(10), 0);
    // The starting values differ from the expected -1 and 50, which shows that the call writes
    // both outputs even when no record matches.
    int nRecord = 0;
    double dPercent = 0;
    m_model.RecordAtPercent(1, 50, &nRecord, &dPercent);
    EXPECT_EQ(nRecord, -1);
    EXPECT_EQ(dPercent, 50);
}

TEST_F(PlayProgressModelTest, RecordAcrossMidnightIsListedOnBothDays)
{
    // Record 1 runs from 23:00 to 01:00 and therefore belongs to two days, while record 2 lies
    // wholly in the first.
    Add(1, {{1, kDay0 + 23 * 3600, kDay0 + 25 * 3600, 2}, {2, kDay0 + 3600, kDay0 + 7200, 4}});
    EXPECT_EQ(m_model.CurrentDayRecords(1).size(), 2u);
    EXPECT_TRUE(m_model.m_bNextDay);
    EXPECT_FALSE(m_model.m_bPrevDay);
    EXPECT_EQ(m_model.NthDay(1, 1), PlayProgressDate::OfTime(kDay0 + 86400));
    // A day index past the end falls back to the last day, so 5 gives the same date as 1.
    EXPECT_EQ(m_model.NthDay(1, 5), PlayProgressDate::OfTime(kDay0 + 86400));
    ASSERT_TRUE(m_model.PageNextDay());
    EXPECT_EQ(m_model.m_nDayCounter, 1);
    EXPECT_EQ(m_model.m_mapDayIndex[1], 1);
    const auto records = m_model.CurrentDayRecords(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].nRecordID, 1);
    EXPECT_FALSE(m_model.m_bNextDay);
    EXPECT_FALSE(m_model.PageNextDay());
    ASSERT_TRUE(m_model.PagePreviousDay());
    EXPECT_EQ(m_model.m_nDayCounter, 0);
    EXPECT_EQ(m_model.CurrentDayRecords(1).size(), 2u);
}

TEST_F(PlayProgressModelTest, PagingMovesOnlyChannelsWithALaterDay)
{
    // Channel 1 has recordings on two days and channel 2 on one, so paging forward can advance
    // just the first.
    Add(1,
        {{1, kDay0 + 3600, kDay0 + 7200, 2}, {2, kDay0 + 86400 + 3600, kDay0 + 86400 + 7200, 2}});
    Add(2, {{3, kDay0 + 3600, kDay0 + 7200, 2}});
    ASSERT_TRUE(m_model.PageNextDay());
    EXPECT_EQ(m_model.m_mapDayIndex[1], 1);
    EXPECT_EQ(m_model.m_mapDayIndex[2], 0); // below the day counter: not drawn
    EXPECT_EQ(m_model.m_nDayCounter, 1);
    ASSERT_TRUE(m_model.PagePreviousDay());
    EXPECT_EQ(m_model.m_mapDayIndex[1], 0);
    EXPECT_EQ(m_model.m_nDayCounter, 0);
}

TEST_F(PlayProgressModelTest, PositionsNearTheEarliestStart)
{
    Add(1, {{1, kDay0 + 1000, kDay0 + 2000, 2}});
    struct Case {
        int64_t t;
        int64_t nExpected;
    };
    // The rows share one model, so their order matters. Times up to 10 seconds outside the
    // recorded span are taken. The 1000 in the first row is the start that adding the channel set,
    // and the 2010 in the last is what the third row left behind.
    for (const Case& c : {Case{kDay0 + 989, kDay0 + 1000}, Case{kDay0 + 990, kDay0 + 990},
                          Case{kDay0 + 2010, kDay0 + 2010}, Case{kDay0 + 2011, kDay0 + 2010}}) {
        m_model.SetPosition(1, c.t);
        EXPECT_EQ(m_model.GetPosition(1), c.nExpected) << c.t;
    }
    // Offsets count from the channel's start and must lie within its 1000 seconds; 1001 and -1
    // leave the position at 1500.
    m_model.SetPositionOffset(1, 500);
    EXPECT_EQ(m_model.GetPosition(1), kDay0 + 1500);
    m_model.SetPositionOffset(1, 1001);
    EXPECT_EQ(m_model.GetPosition(1), kDay0 + 1500);
    m_model.SetPositionOffset(1, -1);
    EXPECT_EQ(m_model.GetPosition(1), kDay0 + 1500);
    // Key -1 holds a position although no channel has that id, whereas the unknown id 42 gets
    // none.
    m_model.SetPosition(-1, kDay0 + 5);
    EXPECT_EQ(m_model.GetPosition(-1), kDay0 + 5);
    m_model.SetPosition(42, kDay0 + 1000); // unknown channel
    EXPECT_FALSE(m_model.HasPosition(42));
}

TEST_F(PlayProgressModelTest, TimesAndPixels)
{
    Add(1, {{1, kDay0 + 3600, kDay0 + 7200, 2}, {2, kDay0 + 43200, kDay0 + 46800, 4}});
    m_model.ApplyZoomLevel(1, 0);
    EXPECT_EQ(m_model.TimeToX(kDay0 + 43200), 240);
    // With several channels the result is seconds since midnight; in single channel mode further
    // down it is an absolute time.
    EXPECT_EQ(m_model.XToTime(240), 43200);
    EXPECT_DOUBLE_EQ(m_model.PercentAtX(240), 50.0);
    int nRecord = 0;
    double dPercent = 0;
    // Half a day plus 1800 seconds is 12:30, the middle of record 2, which runs from 12:00 to
    // 13:00.
    m_model.RecordAtPercent(1, 50.0 + 1800.0 * 100 / 86400, &nRecord, &dPercent);
    EXPECT_EQ(nRecord, 2);
    EXPECT_NEAR(dPercent, 50.0, 0.1);
    m_model.ScrollToTime(kDay0 + 43200);
    EXPECT_EQ(m_model.m_nDayOffset, 0); // level 1: nothing to scroll
    m_model.ApplyZoomLevel(4, 0);
    m_model.ScrollToTime(kDay0 + 43200);
    // A day is 1920 pixels wide at level 4, so noon lies at 960 and scrolls to the left edge,
    // still below the limit of 1440.
    EXPECT_EQ(m_model.m_nDayOffset, 960);

    m_model.SetSingleChannelMode(1, true);
    // Single channel mode fits the whole span into the time line, so neither a zoom request nor
    // the wheel changes its level.
    m_model.RequestZoom(7);
    EXPECT_EQ(m_model.m_nSingleLevel, 1);
    m_model.WheelForward(20);
    EXPECT_EQ(m_model.m_nSingleLevel, 1);
    EXPECT_EQ(m_model.m_nSingleWidth, 480);
    // The single channel spans 01:00 to 13:00; its total recorded time is two hours.
    EXPECT_EQ(m_model.TimeToX(kDay0 + 3600), 0);
    EXPECT_EQ(m_model.TimeToX(kDay0 + 46800), 480);
    m_model.SetPosition(1, kDay0 + 5400);
    // Halfway across the span would be 07:00, in the gap between the records; the model answers
    // with the position set just before, 01:30.
    EXPECT_EQ(m_model.XToTime(240), kDay0 + 5400);
    // Here the percentage is of recorded time: 75% of 7200 is 5400 seconds, of which record 1
    // takes 3600, leaving 1800 of the 3600 in record 2.
    m_model.RecordAtPercent(1, 75, &nRecord, &dPercent);
    EXPECT_EQ(nRecord, 2);
    EXPECT_NEAR(dPercent, 50.0, 0.1);
}

TEST_F(PlayProgressModelTest, RowUnderThePointerIsStrictlyInside)
{
    EXPECT_EQ(m_model.RowHeight(), 20);
    // Pixels on a row border, such as 0, 20 and 80, belong to no row, so row 0 covers 1 to 19.
    for (auto c :
         {std::pair<int, int>{0, -1}, {1, 0}, {19, 0}, {20, -1}, {21, 1}, {79, 3}, {80, -1}})
        EXPECT_EQ(m_model.RowAt(c.first), c.second) << c.first;
}

} // namespace

namespace {

TEST(PlayProgressScaleTest, UnitFollowsPixelsPerHour)
{
    using U = PlayProgressScaleUnit;
    struct Case {
        double g;
        int nSeconds;
        int nDot;
        int nLabel;
        U::Format format;
    };
    // Neighbouring rows sit on both sides of a limit. A limit itself belongs to the coarser unit:
    // 801 gives 10 second units, 800 gives 30 second units. Zero pixels per hour still gives a
    // usable unit.
    const Case cases[] = {
        {3601, 1, 12, 60, U::HMS},    {3600, 1, 60, 120, U::HM_SECONDS},
        {2400, 10, 6, 30, U::HM_10S}, {801, 10, 6, 30, U::HM_10S},
        {800, 30, 6, 30, U::HM_30S},  {400, 60, 5, 30, U::HM_MINUTES},
        {160, 60, 10, 60, U::HOURS},  {61, 60, 10, 60, U::HOURS},
        {60, 900, 0, 4, U::QUARTERS}, {0, 900, 0, 4, U::QUARTERS},
    };
    for (const Case& c : cases) {
        const U unit = ScaleUnitForPixelsPerHour(c.g);
        EXPECT_EQ(unit.nSecondsPerUnit, c.nSeconds) << c.g;
        EXPECT_EQ(unit.nDot, c.nDot) << c.g;
        EXPECT_EQ(unit.nLabel, c.nLabel) << c.g;
        EXPECT_EQ(unit.format, c.format) << c.g;
        // The two fields must describe the same unit; 10 seconds per unit, for example, needs 360
        // units per hour.
        EXPECT_DOUBLE_EQ(unit.dUnitsPerHour * unit.nSecondsPerUnit, 3600.0) << c.g;
    }
}

} // namespace
