// The image panel: duplicates refused, thumbnails centred or scrolled, hover
// information and double clicks reaching the sink.
#include "ui/video/CZBQTImagePanel.h"

#include <string>
#include <vector>

#include <QImage>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "UiTestApp.h"
#include "ui/ZBSkinValue.h"
#include "ui/ZBUI.h"

namespace {

// Keeps its own copy of each reported path, so the tests don't depend on how long the panel's
// pointer stays valid.
class PanelSink : public IZBImagePanelEvent {
public:
    void IMGPNL_OnPlayImage(const wchar_t* szPath) override { played.emplace_back(szPath); }
    std::vector<std::wstring> played;
};

class ImagePanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KavroTest::uiTestApp();
        ASSERT_TRUE(m_dir.isValid());
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::red);
        // All items share this one picture, which leaves the name as the difference between them
        // when duplicates are refused.
        m_strImage = QStringToWide(m_dir.filePath("a.png"));
        ASSERT_TRUE(image.save(m_dir.filePath("a.png")));
        m_panel.Create(L"", RECT{0, 0, 500, 100}, nullptr, 1);
        UIImagePanelStyle style;
        // Text slot 12 carries the strip colour as hexadecimal RRGGBB; the hover test finds it
        // again as a green pixel.
        style.strText[12] = L"00FF00";
        style.nThumbWidth = 50;
        style.nThumbHeight = 40;
        style.nMarginWidth = 4;
        style.nMarginHeight = 5;
        style.nSpacing = 6;
        EXPECT_EQ(m_panel.SetSkin(&style), 1);
        // A null style is refused and leaves the one set before in force, as the thumbnail sizes
        // measured later show.
        EXPECT_EQ(m_panel.SetSkin(nullptr), 0);
        m_panel.show();
    }
    int Add(const wchar_t* szName)
    {
        return m_panel.AddItem(m_strImage.c_str(), szName, L"alarm", L"10:00", L"10:05");
    }

    QApplication* m_pApp = KavroTest::uiTestApp(); // before any widget member
    void Move(QPoint pt)
    {
        QMouseEvent move(QEvent::MouseMove, pt, m_panel.mapToGlobal(pt), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(&m_panel, &move);
    }

    QTemporaryDir m_dir;
    std::wstring m_strImage;
    // Comes before the panel, which receives its address, so the sink is destroyed after it.
    PanelSink m_sink;
    CZBQTImagePanel m_panel{&m_sink};
};

TEST_F(ImagePanelTest, RefusesDuplicatesAndDeletesByName)
{
    EXPECT_EQ(Add(L"one"), 1);
    EXPECT_EQ(Add(L"one"), 0);
    EXPECT_EQ(Add(L"two"), 1);
    // A null image path is refused even with a new name, and the count stays at 2.
    EXPECT_EQ(m_panel.AddItem(nullptr, L"x", L"", L"", L""), 0);
    EXPECT_EQ(m_panel.GetCount(), 2);
    m_panel.DelByItemName(L"none");
    EXPECT_EQ(m_panel.GetCount(), 2);
    m_panel.DelByItemName(L"one");
    EXPECT_EQ(m_panel.GetCount(), 1);
    m_panel.ClearItems();
    EXPECT_EQ(m_panel.GetCount(), 0);
}

TEST_F(ImagePanelTest, CentresThumbnailsThatFitAndScrollsOthers)
{
    const int nStrip = 500 - 200; // right edge at 499 - 200
    for (const wchar_t* name : {L"a", L"b", L"c"})
        Add(name);
    // Content 3 x 50 + 2 x 6 + 2 x 4 = 170.
    std::vector<QRect> rects = m_panel.ThumbnailRects();
    ASSERT_EQ(rects.size(), 3u);
    // Left over space is split evenly: (300 - 170) / 2 + 4 puts the first thumbnail at 69. The
    // next one starts a width plus a spacing later, at 69 + 56.
    EXPECT_EQ(rects[0], QRect((nStrip - 170) / 2 + 4, 5, 50, 40));
    EXPECT_EQ(rects[1].left() - rects[0].left(), 56);
    EXPECT_EQ(m_panel.ScrollBar()->maximum(), 0);
    for (const wchar_t* name : {L"d", L"e", L"f"})
        Add(name);
    // Content 6 x 50 + 5 x 6 + 8 = 338 overflows the strip.
    rects = m_panel.ThumbnailRects();
    EXPECT_EQ(rects[0].left(), 4);
    // The scroll range is just the overflow, 338 - 300 = 38, and a value of 20 shifts the first
    // thumbnail from 4 to -16.
    EXPECT_EQ(m_panel.ScrollBar()->maximum(), 338 - nStrip);
    m_panel.ScrollBar()->setValue(20);
    EXPECT_EQ(m_panel.ThumbnailRects()[0].left(), 4 - 20);
    m_panel.resize(520, 100); // a resize resets the range until the items change
    EXPECT_EQ(m_panel.ScrollBar()->maximum(), 0);
    // Adding an item lays the strip out again. Seven thumbnails need 394 pixels against the 320
    // now available, so there is a range once more.
    Add(L"g");
    EXPECT_GT(m_panel.ScrollBar()->maximum(), 0);
}

TEST_F(ImagePanelTest, HoverShowsInformationAndDoubleClickPlays)
{
    Add(L"a");
    Add(L"b");
    const std::vector<QRect> rects = m_panel.ThumbnailRects();
    Move(rects[1].center());
    EXPECT_EQ(m_panel.HoverIndex(), 1);
    // Each hover change is followed by a paint before the information texts are read.
    m_panel.grab();
    EXPECT_EQ(m_panel.InfoText(0), "alarm");
    EXPECT_EQ(m_panel.InfoText(1), "b");
    EXPECT_EQ(m_panel.InfoText(3), "10:05");
    // This point is below the thumbnails, which end at y = 44, and also to the left of them.
    Move(QPoint(2, 90));
    EXPECT_EQ(m_panel.HoverIndex(), -1);
    m_panel.grab();
    EXPECT_TRUE(m_panel.InfoText(1).isEmpty());

    // A double click selects the thumbnail, reports its path to the sink and makes that path the
    // hot one. The selected thumbnail then gets a frame, seen at its corner pixel, while its
    // centre still shows the picture.
    QTest::mouseDClick(&m_panel, Qt::LeftButton, Qt::NoModifier, rects[0].center());
    ASSERT_EQ(m_sink.played.size(), 1u);
    EXPECT_EQ(m_sink.played[0], m_strImage);
    ASSERT_NE(m_panel.GetHotImagePath(), nullptr);
    EXPECT_EQ(std::wstring(m_panel.GetHotImagePath()), m_strImage);
    const QImage image = m_panel.grab().toImage();
    EXPECT_EQ(image.pixelColor(rects[0].left(), rects[0].top()), QColor(69, 136, 255)); // frame
    EXPECT_EQ(image.pixelColor(rects[0].center()), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(2, 2), QColor(0, 255, 0)); // strip colour

    // A double click on empty strip clears the selection and the hot path without telling the
    // sink.
    QTest::mouseDClick(&m_panel, Qt::LeftButton, Qt::NoModifier, QPoint(2, 90));
    EXPECT_EQ(m_panel.SelectedIndex(), -1);
    EXPECT_EQ(m_sink.played.size(), 1u);
    EXPECT_EQ(m_panel.GetHotImagePath(), nullptr);
}

TEST_F(ImagePanelTest, FactoryMakesThePanel)
{
    // The panel can be made without a sink. It goes back through the matching destroy function and
    // not through delete.
    CZBImagePanel* pPanel = CreateZBImagePanel(nullptr);
    ASSERT_NE(pPanel, nullptr);
    EXPECT_EQ(pPanel->GetCount(), 0);
    DestroyZBImagePanel(pPanel);
}

} // namespace
