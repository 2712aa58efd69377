// The radio box: a release inside flips and reports, boxes stay independent,
// picture placement and tiling, pictures per state, alignment and text getter.
#include "ui/qt/ZBQTRadioBox.h"

#include <memory>
#include <string>
#include <vector>

#include <QTest>

#include <gtest/gtest.h>

#include "ControlTestParent.h"
#include "SkinFixture.h"
#include "UiTestApp.h"
#include "ui/ZBUI.h"

namespace {

using namespace KavroTest;

// Writes to a log it does not own. The tests give the same log to the parent widget, so the order
// of callback and command can be compared in one list.
class RadioSink : public IZBRadioBoxEvent {
public:
    explicit RadioSink(std::vector<std::string>* log) : m_log(log) {}
    void RADIO_OnClicked(int checked, int id, POINT pt) override
    {
        m_log->push_back("clicked " + std::to_string(checked) + " " + std::to_string(id) + " " +
                         std::to_string(pt.x) + "," + std::to_string(pt.y));
    }

private:
    std::vector<std::string>* m_log;
};

// The index is the number in the picture's file name. All eight differ, so a single pixel tells
// which picture was painted.
const QColor kColours[8] = {QColor(200, 0, 0),   QColor(0, 200, 0),    QColor(0, 0, 200),
                            QColor(200, 200, 0), QColor(0, 200, 200),  QColor(200, 0, 200),
                            QColor(90, 90, 90),  QColor(160, 160, 160)};
// 250 is 0xFA, the same in each channel, so it equals the 0x00FAFAFA passed to SetBkColor whatever
// the byte order.
const QColor kBack(250, 250, 250);

class ZBQTRadioBoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        uiTestApp();
        skin = std::make_unique<SkinFolder>();
        for (int i = 0; i < 8; ++i)
            skin->Plain(QString("r%1.png").arg(i), 16, 16, kColours[i]);
    }
    // Ties each state to an index of kColours: 0 to 2 are checked normal, hover and pressed, 3 to
    // 5 the same unchecked, 6 and 7 disabled checked and unchecked. The expected numbers in the
    // tests rest on this order.
    static ImageRadioBox Style()
    {
        ImageRadioBox s;
        s.strCheckedNormal = L"r0.png";
        s.strCheckedHover = L"r1.png";
        s.strCheckedPressed = L"r2.png";
        s.strUncheckedNormal = L"r3.png";
        s.strUncheckedHover = L"r4.png";
        s.strUncheckedPressed = L"r5.png";
        s.strCheckedDisabled = L"r6.png";
        s.strUncheckedDisabled = L"r7.png";
        return s;
    }
    std::unique_ptr<SkinFolder> skin;
};

// Paints the widget into an image. This also works for boxes that are not shown, so most tests
// here need no visible window.
QImage Grab(QWidget* w)
{
    return w->grab().toImage();
}

TEST_F(ZBQTRadioBoxTest, ReleaseInsideFlipsAndReportsThenCommands)
{
    std::vector<std::string> log;
    RadioSink sink(&log);
    CommandParent parent(&log);
    CZBRadioBox* a = CreateZBRadioBox(&sink);
    CZBRadioBox* b = CreateZBRadioBox(&sink);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->Create(L"A", WS_VISIBLE, RECT{0, 0, 100, 30}, &parent, 3), 1);
    EXPECT_EQ(b->Create(L"B", WS_VISIBLE, RECT{0, 40, 100, 70}, &parent, 4), 1);
    parent.show();
    auto* wa = dynamic_cast<CZBQTRadioBox*>(a);
    auto* wb = dynamic_cast<CZBQTRadioBox*>(b);

    QTest::mouseClick(wa, Qt::LeftButton, {}, QPoint(5, 6));
    QTest::mouseClick(wb, Qt::LeftButton, {}, QPoint(7, 8));
    // For each click the sink is told first, with the new state, the id and the point inside the
    // box. The parent then gets command 273, which is WM_COMMAND, with the id as its last number.
    EXPECT_EQ(log, (std::vector<std::string>{"clicked 1 3 5,6", "command 273 0 0 3",
                                             "clicked 1 4 7,8", "command 273 0 0 4"}));
    // Not exclusive: both stay checked.
    EXPECT_EQ(a->GetCheck(), 1);
    EXPECT_EQ(b->GetCheck(), 1);

    log.clear();
    // The release at (150, 150) lies outside the 100 by 30 box: nothing is flipped and nobody is
    // told.
    QTest::mousePress(wa, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(wa, Qt::LeftButton, {}, QPoint(150, 150));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(a->GetCheck(), 1);

    // A double click is two releases: two flips.
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                              QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
        // Qt leaves the released button out of the held ones, so a release carries none while a
        // press or double click carries the left one.
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, held, Qt::NoModifier);
        QCoreApplication::sendEvent(wa, &event);
    }
    // The box was checked, so two flips go 1, 0, 1. Each flip logs a callback and a command, which
    // makes four entries.
    EXPECT_EQ(a->GetCheck(), 1);
    EXPECT_EQ(log.size(), 4u);
}

TEST_F(ZBQTRadioBoxTest, PicturePlacementTilingAndBackground)
{
    CZBQTRadioBox box(nullptr);
    box.Create(L"", WS_VISIBLE, RECT{0, 0, 100, 30}, nullptr, 1);
    ImageRadioBox style = Style();
    EXPECT_EQ(box.SetSkin(&style), 1);
    box.SetBkColor(0x00FAFAFA);
    // With a filled background the pixels beside the picture have a known colour to compare.
    box.SetBkRect(true);
    QImage img = Grab(&box);
    // Centred vertically: 16 high in 30 is drawn at y = 7.
    EXPECT_EQ(img.pixelColor(0, 6), kBack);
    EXPECT_EQ(img.pixelColor(0, 7), kColours[3]);
    // The last pixel of the picture: rows 7 to 22 and columns 0 to 15. Column 16 is background
    // again.
    EXPECT_EQ(img.pixelColor(15, 22), kColours[3]);
    EXPECT_EQ(img.pixelColor(16, 10), kBack);

    // Repeats the picture along the width in whole copies: 100 / 16 gives 6, which cover 0 to 95.
    // The remaining 4 pixels stay background, as a cut copy is not drawn.
    box.SetExpendBGImge(1);
    img = Grab(&box);
    for (int x : {0, 16, 32, 48, 64, 80, 95})
        EXPECT_EQ(img.pixelColor(x, 10), kColours[3]) << x;
    EXPECT_EQ(img.pixelColor(96, 10), kBack);
    EXPECT_EQ(img.pixelColor(99, 10), kBack);
}

TEST_F(ZBQTRadioBoxTest, PaintsThePictureOfStateAndFlag)
{
    CZBQTRadioBox box(nullptr);
    box.Create(L"", WS_VISIBLE, RECT{0, 0, 16, 16}, nullptr, 1);
    ImageRadioBox style = Style();
    box.SetSkin(&style);
    // The check flag, the pointer event to send and the index of the expected picture; None sends
    // no event.
    struct Case {
        int check;
        QEvent::Type pointer;
        int picture;
    };
    // One box runs through all rows and gets no leave or release in between, so the order matters:
    // the rows without a pointer must come before the first Enter.
    const Case cases[] = {{0, QEvent::None, 3},
                          {1, QEvent::None, 0},
                          {0, QEvent::Enter, 4},
                          {1, QEvent::Enter, 1},
                          {0, QEvent::MouseButtonPress, 5},
                          {1, QEvent::MouseButtonPress, 2}};
    for (const Case& c : cases) {
        box.SetCheck(c.check);
        if (c.pointer == QEvent::Enter) {
            // The three points are the local, window and global positions; they can be equal here.
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QCoreApplication::sendEvent(&box, &enter);
        } else if (c.pointer == QEvent::MouseButtonPress) {
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5),
                              Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(&box, &press);
        }
        EXPECT_EQ(Grab(&box).pixelColor(8, 8), kColours[c.picture]) << "picture " << c.picture;
    }
    // Disabled shows the disabled picture, and keeps it after enabling until SetCheck.
    box.SetCheck(1);
    // The box is checked, so picture 6 is expected. Enabling alone does not choose a new picture;
    // the next SetCheck does, and it takes the normal one although the last pointer event was a
    // press.
    box.SetEnabled(0);
    EXPECT_EQ(Grab(&box).pixelColor(8, 8), kColours[6]);
    box.SetEnabled(1);
    EXPECT_EQ(Grab(&box).pixelColor(8, 8), kColours[6]);
    box.SetCheck(0);
    EXPECT_EQ(Grab(&box).pixelColor(8, 8), kColours[3]);
}

TEST_F(ZBQTRadioBoxTest, AlignmentFlagsAndTextGetter)
{
    CZBQTRadioBox box(nullptr);
    // 0x180 stays in all three results and just the low bits change: 4 at the start, 6 after 3 and
    // none after 0. The getter thus gives back combined flags, not the number passed in.
    EXPECT_EQ(box.GetTextAlignment(), 0x184);
    box.SetTextAlign(0x3);
    EXPECT_EQ(box.GetTextAlignment(), 0x186);
    box.SetTextAlign(0);
    EXPECT_EQ(box.GetTextAlignment(), 0x180);

    box.Create(L"Four", 0, RECT{0, 0, 10, 10}, nullptr, 1);
    // Filled with a marker so that a missing terminator would show up in the compared string.
    wchar_t buffer[6] = {L'#', L'#', L'#', L'#', L'#', L'#'};
    // The size includes the terminator: 3 leaves room for two letters, and the answer is the
    // number of letters copied, not the full length of the text.
    EXPECT_EQ(box.GetWindowTextW(buffer, 3), 2);
    EXPECT_EQ(std::wstring(buffer), L"Fo");
    EXPECT_EQ(box.GetWindowTextW(buffer, 6), 4);
    EXPECT_EQ(std::wstring(buffer), L"Four");
    RECT r{};
    box.GetRadioClientRect(&r);
    // The far edges are the last pixels inside: a width of 10 gives 10 - 1 = 9.
    EXPECT_EQ(r.right, 9);
    EXPECT_EQ(r.bottom, 9);
    EXPECT_EQ(box.IsWindow(), 1);
}

} // namespace
