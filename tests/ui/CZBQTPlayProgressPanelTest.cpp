// The play-progress panel control under the offscreen platform: layout,
// facade operations, events reaching the sink, mouse and a painted record band.
#include "ui/video/CZBQTPlayProgressPanel.h"

#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include <QImage>
#include <QScrollBar>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include "UiTestApp.h"
#include "ui/ZBUI.h"
#include "ui/qt/ZBQTButton.h"
#include "ui/video/ZBQtPlayProgressPanel.h"

namespace {

// Midnight in UTC, the zone SetUp selects, so kDay0 + 3600 * h is h o'clock on the first day of
// the time line.
constexpr int kDay0 = 1710028800; // 2024-03-10 00:00:00 UTC

// One OnPositionChanged call without its control id, which Sink keeps apart.
struct PositionEvent {
    int nChannel, nRecord, nPos;
    VIDEOCUT_TYPE type;
    bool bMove;
};

// Records what the panel reports so that a test can compare it afterwards. The panel gets only a
// raw pointer to it, so the sink has to outlive the panel.
class Sink : public IPlayProgressEvent {
public:
    void OnPositionChanged(unsigned int nId, int nChannel, int nRecord, int nPos,
                           VIDEOCUT_TYPE type, bool bMove) override
    {
        // Overwritten on each call: only the id of the last report can be checked.
        nControlId = nId;
        positions.push_back({nChannel, nRecord, nPos, type, bMove});
    }
    void OnSetHighlight(unsigned int, int nChannel) override { highlights.push_back(nChannel); }
    void PPP_OnMouseLeave(unsigned int) override { ++nLeaves; }
    unsigned int nControlId = 0;
    std::vector<PositionEvent> positions;
    std::vector<int> highlights;
    int nLeaves = 0;
};

class PlayProgressPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KavroTest::uiTestApp();
        const char* tz = std::getenv("TZ");
        m_bHadTz = tz != nullptr;
        // Copied before setenv runs, because the pointer from getenv may not survive a change of
        // the environment.
        if (tz)
            m_strOldTz = tz;
        setenv("TZ", "UTC", 1);
        // The C library takes over the new TZ only when told to reread it.
        tzset();
        m_pPanel = std::make_unique<CZBQTPlayProgressPanel>(&m_sink);
        RECT rc{0, 0, 600, 140};
        m_pPanel->Create(L"", 0, 0, &rc, nullptr, 7);
        PlayProgressLayoutStyle layout;
        // The rectangles are texts of x, y, width and height: this one covers x 100 to 580 and y
        // 20 to 100. The name column in text 1 has the same y and height, so names and bands share
        // their rows.
        layout.strText[0] = L"100,20,480,80"; // time line
        layout.strText[1] = L"0,20,100,80";   // rows (name column)
        layout.strText[2] = L"0,0,16,16";
        layout.strText[3] = L"580,0,16,16";
        layout.strText[4] = L"0,0,600,110";
        layout.strText[5] = L"4,0,90,20";
        layout.strText[13] = L"300,115,100,20";
        layout.strText[26] = L"0,110,20,20";
        layout.strText[27] = L"20,110,20,20";
        layout.strText[28] = L"420,115,20,20";
        layout.strText[29] = L"450,115,20,20";
        m_pPanel->SetLayoutStyle(&layout, 0);
    }
    void TearDown() override
    {
        // The panel goes first, while UTC is still in force and the sink still exists.
        m_pPanel.reset();
        // A variable that was unset is removed again rather than set to an empty text, so later
        // tests in the process find the environment as it was.
        if (m_bHadTz)
            setenv("TZ", m_strOldTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // Adds a channel with a single record from nStart to nEnd, in seconds since 1970. The record's
    // first value is ten times the channel id, so the two cannot be confused.
    void Add(int id, int nStart, int nEnd, int nType)
    {
        PlayProgressChannel channel;
        channel.nChannelId = id;
        channel.strName = L"Camera";
        channel.listRecords.push_back({id * 10, nStart, nEnd, nType});
        m_pPanel->AddChannel(&channel);
    }

    // Declared before the panel and therefore destroyed after it.
    Sink m_sink;
    std::unique_ptr<CZBQTPlayProgressPanel> m_pPanel;
    std::string m_strOldTz;
    // Tells a TZ that was unset from one that was empty.
    bool m_bHadTz = false;
};

// The bar hangs directly below the time line: 20 + 60 gives its y of 80. A page is the visible
// width, 400, and a single step here is a tenth of it.
TEST_F(PlayProgressPanelTest, LayoutPlacesScrollBarUnderTheTimeLine)
{
    PlayProgressLayoutStyle layout;
    layout.strText[0] = L"10,20,400,60";
    m_pPanel->SetLayoutStyle(&layout, 0);
    EXPECT_EQ(m_pPanel->ScrollBar()->geometry(), QRect(10, 80, 400, 21));
    EXPECT_EQ(m_pPanel->ScrollBar()->pageStep(), 400);
    EXPECT_EQ(m_pPanel->ScrollBar()->singleStep(), 40);
    EXPECT_EQ(m_pPanel->Model().m_nVisibleWidth, 400);
    m_pPanel->SetLayoutStyle(nullptr, 0); // ignored
    EXPECT_EQ(m_pPanel->Model().m_nVisibleWidth, 400);
}

// The two calls read the same rectangle differently. Create takes right and bottom as exclusive,
// giving 99 x 49; MoveWindow counts them in, giving 100 x 50. The second Create also replaces the
// id 7 from SetUp by 3.
TEST_F(PlayProgressPanelTest, GeometryFromCreateAndMoveWindow)
{
    RECT rc{0, 0, 99, 49};
    m_pPanel->Create(L"", 0, 0, &rc, nullptr, 3);
    EXPECT_EQ(m_pPanel->geometry(), QRect(0, 0, 99, 49));
    m_pPanel->MoveWindow(&rc);
    EXPECT_EQ(m_pPanel->geometry(), QRect(0, 0, 100, 50));
    EXPECT_EQ(m_pPanel->GetControlId(), 3);
}

// Slider, buttons and model have to agree on the level whichever of them changes it, so each click
// is checked at the model and the first one at the slider too.
TEST_F(PlayProgressPanelTest, ZoomInButtonLowersTheLevel)
{
    Add(1, kDay0 + 3600, kDay0 + 7200, 2);
    m_pPanel->SetZoomLevel(10);
    EXPECT_EQ(m_pPanel->Model().m_nDayLevel, 10);
    EXPECT_EQ(m_pPanel->Zoomer()->value(), 10);
    m_pPanel->ZoomInButton()->click();
    EXPECT_EQ(m_pPanel->Zoomer()->value(), 9);
    EXPECT_EQ(m_pPanel->Model().m_nDayLevel, 9);
    m_pPanel->ZoomOutButton()->click();
    EXPECT_EQ(m_pPanel->Model().m_nDayLevel, 10);
    // At level 10 the content is 10 * 480 = 4800 px wide. One width is on screen, so the last
    // offset is 4320.
    EXPECT_EQ(m_pPanel->ScrollBar()->maximum(), 10 * 480 - 480);
    m_pPanel->ScrollBar()->setValue(123);
    EXPECT_EQ(m_pPanel->Model().m_nDayOffset, 123);

    // Single-channel mode has a level of its own. Asking for 5 leaves it at 1, where everything
    // fits and the bar has nothing to scroll.
    m_pPanel->SetSingleChannelMode(1, 1);
    m_pPanel->SetZoomLevel(5);
    EXPECT_EQ(m_pPanel->Model().m_nSingleLevel, 1);
    EXPECT_EQ(m_pPanel->ScrollBar()->maximum(), 0);
}

// Emits the drawing widget's signals directly, which tests the panel's forwarding without
// depending on mouse handling. The fourth argument picks the cut type, true for VIDEOCUT_LEFT and
// false for VIDEOCUT_OTHER; the fifth arrives as bMove.
TEST_F(PlayProgressPanelTest, PositionChangesReachTheSinkWithTheirCutType)
{
    ZBQtPlayProgressPanel* pDrawing = m_pPanel->DrawingWidget();
    emit pDrawing->PositionChanged(2, 5, 100, true, false);
    emit pDrawing->PositionChanged(2, 5, 200, false, true);
    // Fatal on purpose: the checks below index both entries.
    ASSERT_EQ(m_sink.positions.size(), 2u);
    EXPECT_EQ(m_sink.nControlId, 7u);
    EXPECT_EQ(m_sink.positions[0].type, VIDEOCUT_LEFT);
    EXPECT_EQ(m_sink.positions[1].type, VIDEOCUT_OTHER);
    EXPECT_TRUE(m_sink.positions[1].bMove);
    emit pDrawing->HighlightChannelChanged(4);
    EXPECT_EQ(m_sink.highlights, std::vector<int>{4});
}

TEST_F(PlayProgressPanelTest, CutPointsChangeOnlyInCutModeOutsideADrag)
{
    m_pPanel->SetCutPoint(0, 55.9);
    EXPECT_EQ(m_pPanel->Model().m_anCut[0], 0); // cut mode off
    m_pPanel->SetCutMode(1);
    // Index 2 names neither cut point, so both must keep their 0.
    m_pPanel->SetCutPoint(2, 55.9);
    EXPECT_EQ(m_pPanel->Model().m_anCut[0], 0);
    EXPECT_EQ(m_pPanel->Model().m_anCut[1], 0);
    // The fraction is cut off towards zero: -55.9 becomes -55, where rounding or flooring would
    // give -56.
    m_pPanel->SetCutPoint(1, -55.9);
    EXPECT_EQ(m_pPanel->Model().m_anCut[1], -55);
    // A press starts a drag that lasts until the release, and a cut point set in between is
    // dropped, not stored for later.
    emit m_pPanel->DrawingWidget()->MousePress(-1);
    m_pPanel->SetCutPoint(0, 10);
    EXPECT_EQ(m_pPanel->Model().m_anCut[0], 0);
    emit m_pPanel->DrawingWidget()->MouseRelease(-1);
    m_pPanel->SetCutPoint(0, 10);
    EXPECT_EQ(m_pPanel->Model().m_anCut[0], 10);
}

// While the user drags, playback updates must not pull the position away, so both setters are
// ignored. After the release the offset counts again: 3600 + 100 gives 3700.
TEST_F(PlayProgressPanelTest, PositionsAreIgnoredDuringADrag)
{
    Add(1, kDay0 + 3600, kDay0 + 7200, 2);
    emit m_pPanel->DrawingWidget()->MousePress(1);
    m_pPanel->SetPosition(1, kDay0 + 4000);
    m_pPanel->SetPositionOffset(1, 100);
    // Without a position set, the channel stands at the start of its record.
    EXPECT_EQ(m_pPanel->GetPosition(1), kDay0 + 3600);
    emit m_pPanel->DrawingWidget()->MouseRelease(1);
    m_pPanel->SetPositionOffset(1, 100);
    EXPECT_EQ(m_pPanel->GetPosition(1), kDay0 + 3700);
}

TEST_F(PlayProgressPanelTest, ClickInTheTimeLineSetsThePosition)
{
    // Ending one second before midnight keeps the record within one day, so the 480 px stand for
    // 24 hours.
    Add(1, kDay0, kDay0 + 86399, 2);
    ZBQtPlayProgressPanel* pDrawing = m_pPanel->DrawingWidget();
    // Row 0 spans y 20..40; x 240 of 480 is noon.
    QTest::mouseClick(pDrawing, Qt::LeftButton, Qt::NoModifier, QPoint(100 + 240, 30));
    EXPECT_EQ(m_pPanel->GetPosition(1), kDay0 + 43200);
    // Press and release together make one report, not two.
    ASSERT_EQ(m_sink.positions.size(), 1u);
    EXPECT_EQ(m_sink.positions[0].nChannel, 1);
    EXPECT_EQ(m_sink.positions[0].nPos, kDay0 + 43200);
    EXPECT_EQ(m_sink.highlights, std::vector<int>{1});
    EXPECT_FALSE(m_pPanel->IsDragging());
}

// Sample points avoid the hour ticks: x 190 lies between those at 180 and 200, x 410 between 400
// and 420. y 30 is the middle of row 0.
TEST_F(PlayProgressPanelTest, RecordBandIsPainted)
{
    Add(1, kDay0 + 6 * 3600, kDay0 + 12 * 3600,
        4); // red band from x 120 to 240; hour ticks every 20 px
    const QImage image = m_pPanel->DrawingWidget()->grab().toImage();
    const QColor inside = image.pixelColor(100 + 190, 20 + 10);
    const QColor outside = image.pixelColor(100 + 410, 20 + 10);
    EXPECT_GT(inside.red(), 150) << inside.name().toStdString();
    EXPECT_LT(inside.green(), 80);
    EXPECT_EQ(outside, QColor(50, 50, 50)) << outside.name().toStdString();
    m_pPanel->SetRecordTypeFilter(2); // type 4 filtered out
    const QImage filtered = m_pPanel->DrawingWidget()->grab().toImage();
    // The filter affects painting: the pixel that was red now shows the bare background.
    EXPECT_EQ(filtered.pixelColor(100 + 190, 20 + 10), QColor(50, 50, 50));
}

TEST_F(PlayProgressPanelTest, PaintsEveryZoomAndModeWithinTheTimeLine)
{
    // Crosses midnight, so the band has to be drawn over a day boundary.
    Add(1, kDay0 + 23 * 3600, kDay0 + 25 * 3600, 8);
    Add(2, kDay0 + 3600, kDay0 + 7200, 2);
    m_pPanel->SetCutMode(1);
    m_pPanel->SetCutPoint(0, kDay0 + 3700);
    m_pPanel->SetCutPoint(1, kDay0 + 5000);
    for (int nLevel : {1, 2, 3, 7, 9, 17, 34, 50, 100}) {
        m_pPanel->SetZoomLevel(nLevel);
        // 23:30, inside the first record, brings that boundary near the view at each level.
        m_pPanel->ScrollToTime(kDay0 + 23 * 3600 + 1800);
        const QImage image = m_pPanel->DrawingWidget()->grab().toImage();
        // Nothing is drawn right of the time line's clip.
        EXPECT_EQ(image.pixelColor(590, 60), image.pixelColor(595, 60)) << nLevel;
    }
    m_pPanel->ShowCommonPosition(1);
    m_pPanel->SetPosition(-1, kDay0 + 3800);
    // No pixel is compared here; the grab only makes the common position go through painting.
    m_pPanel->DrawingWidget()->grab();
    m_pPanel->SetSingleChannelMode(2, 1);
    m_pPanel->SetPosition(2, kDay0 + 5400);
    const QImage single = m_pPanel->DrawingWidget()->grab().toImage();
    // The position line stands at half the time line: 2 px dark grey.
    EXPECT_EQ(single.pixelColor(100 + 240, 90), QColor(Qt::darkGray));
}

// Works through the interface alone. The panel has had no Create and holds no channels, so a
// lookup gives null. What the factory made goes back through its matching destroy function.
TEST_F(PlayProgressPanelTest, FactoryMakesThePanel)
{
    CZBPlayProgressPanel* pPanel = CreateZBPlayProgressPanel(&m_sink);
    ASSERT_NE(pPanel, nullptr);
    EXPECT_EQ(pPanel->GetChannel(1), nullptr);
    pPanel->ReservedOp8(); // not offered: the facade's default, no exception
    DestroyZBPlayProgressPanel(pPanel);
}

} // namespace
