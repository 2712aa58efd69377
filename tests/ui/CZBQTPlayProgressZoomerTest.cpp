// The play-progress panel's zoomer: the image slider skinned from the layout
// record's texts 6 to 12, still driving the zoom level.
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "SkinFixture.h"
#include "UiTestApp.h"
#include "ui/qt/ZBQTSliderCtrl.h"
#include "ui/video/CZBQTPlayProgressPanel.h"

namespace {

// Cuts pieces of known colours out of one picture through the layout record, then checks each
// piece, the slider's place in the panel and its effect on the zoom level.
TEST(PlayProgressZoomerTest, LayoutRecordSkinsTheZoomer)
{
    KavroTest::uiTestApp();
    KavroTest::SkinFolder skin;
    // Pieces: played groove red, remaining groove green, handle states blue shades.
    QImage source(40, 30, QImage::Format_ARGB32);
    // Black belongs to no piece, so a rectangle read at the wrong place shows up as a wrong
    // colour.
    source.fill(Qt::black);
    QPainter p(&source);
    p.fillRect(0, 0, 40, 6, Qt::red);
    p.fillRect(0, 10, 40, 6, Qt::green);
    const QColor handles[4] = {QColor(0, 0, 255), QColor(0, 0, 200), QColor(0, 0, 150),
                               QColor(0, 0, 100)};
    for (int i = 0; i < 4; ++i)
        p.fillRect(i * 10, 20, 8, 10, handles[i]);
    // Painting has to be finished before the image is written to disk.
    p.end();
    // Stored in the skin folder, where the bare file name in text 6 is looked up.
    source.save(skin.Path("zoom.png"), "PNG");

    CZBQTPlayProgressPanel panel(nullptr);
    RECT rc{0, 0, 600, 140};
    panel.Create(L"", 0, 0, &rc, nullptr, 1);
    PlayProgressLayoutStyle layout;
    layout.strText[0] = L"100,20,480,80";
    layout.strText[6] = L"zoom.png";
    // In the piece texts the last two numbers are one less than the size: 39,5 stands for 40 x 6
    // and 7,9 for 8 x 10. Text 13, the slider's own place, gives its size as it is.
    layout.strText[7] = L"0,0,39,5";
    layout.strText[8] = L"0,10,39,5";
    layout.strText[9] = L"0,20,7,9";
    layout.strText[10] = L"10,20,7,9";
    layout.strText[11] = L"20,20,7,9";
    layout.strText[12] = L"30,20,7,9";
    layout.strText[13] = L"300,115,100,20";
    panel.SetLayoutStyle(&layout, 0);

    CZBQTSliderCtrl* zoomer = panel.Zoomer();
    ASSERT_NE(zoomer, nullptr);
    EXPECT_EQ(zoomer->parentWidget(), &panel);
    EXPECT_EQ(zoomer->geometry(), QRect(300, 115, 100, 20));
    const QColor expected[6] = {Qt::red, Qt::green, handles[0], handles[1], handles[2], handles[3]};
    for (int i = 0; i < 6; ++i) {
        ASSERT_FALSE(zoomer->Piece(i).isNull()) << i;
        // Pixel (1, 1) lies inside even the smallest piece, clear of its edge.
        EXPECT_EQ(zoomer->Piece(i).pixelColor(1, 1), expected[i]) << i;
    }
    EXPECT_EQ(zoomer->Piece(2).size(), QSize(8, 10));

    // The skinned zoomer still sets the day level; the drawn handle shows it.
    zoomer->SetPos(10);
    EXPECT_EQ(panel.Model().m_nDayLevel, 10);
    const QImage drawn = zoomer->grab().toImage();
    // Either of the first two handle shades will do, since the test does not fix which state the
    // handle is drawn in. The grooves are red and green and cannot be mistaken for it.
    bool bHandle = false;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            bHandle = bHandle || drawn.pixelColor(x, y) == handles[0] ||
                      drawn.pixelColor(x, y) == handles[1];
    EXPECT_TRUE(bHandle);
}

} // namespace
