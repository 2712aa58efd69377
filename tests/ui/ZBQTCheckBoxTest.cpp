// The check box: callback order of a click and of a press dragged outside,
// the checked flag, pictures per state and flag, and the centre stretch.
#include "ui/qt/ZBQTCheckBox.h"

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

// The log is borrowed and can be shared with the parent widget, so one list shows how the sink's
// callbacks and the parent's command are interleaved.
class CheckSink : public IZBCheckBoxEvent {
public:
    explicit CheckSink(std::vector<std::string>* log) : m_log(log) {}
    void BTN_OnLButtonDown() override { m_log->push_back("down"); }
    void BTN_OnLButtonUp() override { m_log->push_back("up"); }
    void BTN_OnMouseMove() override { m_log->push_back("move"); }
    void ChangeCheckState(int id) override { m_log->push_back("change " + std::to_string(id)); }

private:
    std::vector<std::string>* m_log;
};

// One colour per picture of the record, in its order.
const QColor kColours[8] = {QColor(200, 0, 0),   QColor(0, 200, 0),    QColor(0, 0, 200),
                            QColor(200, 200, 0), QColor(0, 200, 200),  QColor(200, 0, 200),
                            QColor(90, 90, 90),  QColor(160, 160, 160)};

class ZBQTCheckBoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        uiTestApp();
        skin = std::make_unique<SkinFolder>();
        for (int i = 0; i < 8; ++i)
            skin->Plain(QString("c%1.png").arg(i), 20, 20, kColours[i]);
    }
    // The number in each file name is the index into kColours, so an expected picture number leads
    // straight to its colour.
    static ImageCheckBox Style()
    {
        ImageCheckBox s;
        s.strCheckedNormal = L"c0.png";
        s.strCheckedHover = L"c1.png";
        s.strCheckedPressed = L"c2.png";
        s.strUncheckedNormal = L"c3.png";
        s.strUncheckedHover = L"c4.png";
        s.strUncheckedPressed = L"c5.png";
        s.strCheckedDisabled = L"c6.png";
        s.strUncheckedDisabled = L"c7.png";
        return s;
    }
    std::unique_ptr<SkinFolder> skin;
};

// Paints the widget at once and reads one pixel in the widget's own coordinates.
QColor Pixel(QWidget* w, int x, int y)
{
    return w->grab().toImage().pixelColor(x, y);
}

// Starts at -1, so a getter that reports success with 0 but writes nothing is not mistaken for an
// unchecked box.
int Checked(const CZBCheckBox& box)
{
    int value = -1;
    EXPECT_EQ(box.GetCheck(&value), 0);
    return value;
}

TEST_F(ZBQTCheckBoxTest, ClickReportsDownUpChangeCommandChange)
{
    std::vector<std::string> log;
    CheckSink sink(&log);
    CommandParent parent(&log);
    CZBCheckBox* facade = CreateZBCheckBox(&sink);
    ASSERT_NE(facade, nullptr);
    // The cast gives null if the factory made another class, and the assertion below stops the
    // test before it is used.
    auto* box = dynamic_cast<CZBQTCheckBox*>(facade);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(facade->Create("Set", 0, RECT{10, 10, 30, 30}, &parent, 7), 1);
    EXPECT_EQ(box->geometry(), QRect(10, 10, 20, 20));
    parent.show();
    EXPECT_EQ(Checked(*facade), 0);

    // The id is reported twice by one click, once before and once after the parent's command, and
    // the box ends up checked.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(
        log, (std::vector<std::string>{"down", "up", "change 7", "command 273 0 0 7", "change 7"}));
    EXPECT_EQ(Checked(*facade), 1);

    log.clear();
    QTest::mousePress(box, Qt::LeftButton, {}, QPoint(5, 5));
    // (150, 150) is far outside the 20 by 20 box, while the release still goes to the box that was
    // pressed.
    QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(150, 150));
    // Released outside: flipped, reported once, no command.
    EXPECT_EQ(log, (std::vector<std::string>{"down", "up", "change 7"}));
    EXPECT_EQ(Checked(*facade), 0);
}

TEST_F(ZBQTCheckBoxTest, SetCheckTakesAnyNonZeroAsChecked)
{
    CZBQTCheckBox box(nullptr);
    box.SetCheck(1);
    EXPECT_EQ(Checked(box), 1);
    // 7 is read back as 1: the flag keeps only whether the value was zero.
    box.SetCheck(7);
    EXPECT_EQ(Checked(box), 1);
    box.SetCheck(0);
    EXPECT_EQ(Checked(box), 0);
    // Without a sink and a parent a click flips quietly.
    box.resize(20, 20);
    box.show();
    QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(Checked(box), 1);
}

TEST_F(ZBQTCheckBoxTest, PaintsThePictureOfStateAndFlag)
{
    CZBQTCheckBox box(nullptr);
    box.Create("", 0, RECT{0, 0, 20, 20}, nullptr, 1);
    ImageCheckBox style = Style();
    EXPECT_EQ(box.SetSkin(nullptr), 0);
    EXPECT_EQ(box.SetSkin(&style), 1);
    box.show();
    // Each row gives the flag, the enabled state and the pointer event, and then the picture they
    // must lead to. Unchecked with the pointer over the box gives picture 4, so the pixel must be
    // kColours[4].
    struct Case {
        bool checked;
        bool enabled;
        QEvent::Type pointer; // None: normal
        int picture;
    };
    const Case cases[] = {
        {false, true, QEvent::None, 3},
        {true, true, QEvent::None, 0},
        {false, true, QEvent::Enter, 4},
        {true, true, QEvent::Enter, 1},
        {false, true, QEvent::MouseButtonPress, 5},
        {true, true, QEvent::MouseButtonPress, 2},
        {true, false, QEvent::None, 6},
        {false, false, QEvent::None, 7},
    };
    for (const Case& c : cases) {
        // Undoes what the row before left. The box must be enabled first, because Qt gives no
        // mouse presses to a disabled widget.
        box.setEnabled(true);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&box, &leave);
        // Set before the press, because the flag flips only at the release; while the button is
        // held, the picture must still be that of the old flag.
        box.SetCheck(c.checked ? 1 : 0);
        if (c.pointer == QEvent::Enter) {
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QCoreApplication::sendEvent(&box, &enter);
        } else if (c.pointer == QEvent::MouseButtonPress) {
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5),
                              Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(&box, &press);
        }
        box.setEnabled(c.enabled);
        EXPECT_EQ(Pixel(&box, 10, 10), kColours[c.picture]) << "picture " << c.picture;
        if (c.pointer == QEvent::MouseButtonPress) {
            // Ends the press before the next row. Releasing outside flips the flag as well, which
            // does no harm because the next row sets it again.
            QMouseEvent release(QEvent::MouseButtonRelease, QPointF(50, 50), QPointF(50, 50),
                                Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(&box, &release);
        }
    }
}

TEST_F(ZBQTCheckBoxTest, CentreStretchKeepsCornersAndRepeatsTheMiddle)
{
    QImage picture(20, 20, QImage::Format_ARGB32);
    picture.fill(Qt::white);
    // Columns 0 to 9 are red, column 10 is green and columns 11 to 19 are blue, so each output
    // column shows which source column it came from.
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 10; ++x)
            picture.setPixelColor(x, y, QColor(200, 0, 0));
        picture.setPixelColor(10, y, QColor(0, 200, 0));
        for (int x = 11; x < 20; ++x)
            picture.setPixelColor(x, y, QColor(0, 0, 200));
    }
    // At width 100 the left ten columns stay, column 10 fills columns 10 to 89, and source columns
    // 10 to 19 land on 90 to 99. Green therefore ends at 90 and blue starts at 91.
    const QImage wide = CZBQTCheckBox::DrawCenterStretched(picture, 100, 20);
    ASSERT_EQ(wide.size(), QSize(100, 20));
    for (int y : {0, 9, 10, 19}) {
        EXPECT_EQ(wide.pixelColor(0, y), QColor(200, 0, 0));
        EXPECT_EQ(wide.pixelColor(9, y), QColor(200, 0, 0));
        EXPECT_EQ(wide.pixelColor(10, y), QColor(0, 200, 0));
        EXPECT_EQ(wide.pixelColor(89, y), QColor(0, 200, 0));
        EXPECT_EQ(wide.pixelColor(90, y), QColor(0, 200, 0)); // column 10 is the right part's first
        EXPECT_EQ(wide.pixelColor(91, y), QColor(0, 0, 200));
        EXPECT_EQ(wide.pixelColor(99, y), QColor(0, 0, 200));
    }
    // An empty picture gives an empty result instead of a blank image of the requested size.
    EXPECT_TRUE(CZBQTCheckBox::DrawCenterStretched(QImage(), 10, 10).isNull());
}

TEST_F(ZBQTCheckBoxTest, ShrinkCropsAndALaterGrowthStretchesTheCrop)
{
    CZBQTCheckBox box(nullptr);
    ImageCheckBox style = Style();
    box.SetSkin(&style);
    box.resize(20, 20);
    box.show(); // a hidden widget gets its resize event only when shown
    // Going from 20 to 16 crops the picture; going on to 40 stretches that crop, so the width
    // follows while the height stays 16.
    box.resize(16, 16);
    EXPECT_EQ(box.Picture(0).size(), QSize(16, 16));
    box.resize(40, 16);
    EXPECT_EQ(box.Picture(0).size(), QSize(40, 16));
    EXPECT_EQ(box.Picture(0).pixelColor(20, 8), kColours[0]);
}

TEST_F(ZBQTCheckBoxTest, TextGetterStopsAtTheCapacity)
{
    CZBQTCheckBox box(nullptr);
    // The text is UTF-8: each C3 A9 pair is one letter, so nine bytes become seven wide
    // characters.
    box.Create("G\xC3\xA9n\xC3\xA9ral", 0, RECT{0, 0, 10, 10}, nullptr, 1);
    wchar_t buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), L'#');
    // The result is the number of characters copied, 3 here, and not the length of the whole text.
    // The capacity of 4 includes the terminator.
    EXPECT_EQ(box.GetWindowTextW(buffer, 4), 3);
    EXPECT_EQ(std::wstring(buffer), L"G\u00E9n");
    // The first place beyond the stated capacity keeps its filler, so nothing was written past it.
    EXPECT_EQ(buffer[4], L'#');
    EXPECT_EQ(box.GetWindowTextW(buffer, 8), 7);
    EXPECT_EQ(std::wstring(buffer), L"G\u00E9n\u00E9ral");
    EXPECT_EQ(box.GetWindowTextW(buffer, 0), 0);
}

} // namespace
