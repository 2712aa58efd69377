// The controls over the generated skin: each state of the check box and each
// face of the combo box shows a picture of its own in an offscreen grab.
#include <set>
#include <string>

#include <QTest>

#include <gtest/gtest.h>

#include "UiTestApp.h"
#include "ui/ZBUI.h"
#include "ui/qt/ZBQTCheckBox.h"
#include "ui/qt/ZBQTComboBox.h"

namespace {

const QString kSkin = QStringLiteral(KAVRO_SKIN_DIR);

class ZBControlSkinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs the application object before the first widget is built. Later tests get the
        // same object back, so running this before each test adds no second one.
        KavroTest::uiTestApp();
        const std::wstring folder = kSkin.toStdWString();
        ZBSetSkinDirectory(folder.c_str());
    }
};

// The application's check-box record: the pressed picture stands for every checked state.
ImageCheckBox AppCheckSkin()
{
    ImageCheckBox s;
    // One picture serves the three checked states, so the test below can tell apart four looks:
    // normal, hover, pressed and checked.
    s.strCheckedNormal = s.strCheckedHover = s.strCheckedPressed = L"check_p.png";
    s.strUncheckedNormal = L"check_n.png";
    s.strUncheckedHover = L"check_h.png";
    s.strUncheckedPressed = L"check_d.png";
    return s;
}

TEST_F(ZBControlSkinTest, CheckBoxStatesShowDistinctPictures)
{
    CZBQTCheckBox box(nullptr);
    box.Create("", 0, RECT{0, 0, 16, 16}, nullptr, 1);
    ImageCheckBox style = AppCheckSkin();
    box.SetSkin(&style);
    box.show();
    // Renders the box anew on each call, so the sample shows the state at that moment. Pixel (4,
    // 4) lies inside the 16 x 16 box.
    auto middle = [&] { return box.grab().toImage().pixelColor(4, 4).rgba(); };
    std::set<QRgb> seen;
    const QRgb normal = middle();
    seen.insert(normal);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    // sendEvent delivers at once, without an event loop, so the next grab already sees the new
    // state.
    QCoreApplication::sendEvent(&box, &enter);
    const QRgb hover = middle();
    seen.insert(hover);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&box, &press);
    seen.insert(middle());
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&box, &release);
    // A click checks the box: the checked picture.
    seen.insert(middle());
    // The set drops repeated colours: four entries after four samples mean that no two states
    // share a colour at this pixel.
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_NE(normal, hover);
}

TEST_F(ZBControlSkinTest, ComboFacesFollowTheState)
{
    CZBQTComboBox box(nullptr);
    box.Create(WS_VISIBLE, RECT{0, 0, 88, 21}, nullptr, 1);
    ImageComboBoxStyle style;
    style.strComboImage = L"ComboBox_small.png";
    style.strNormalRect = style.strHoverRect = L"0,0,88,21";
    style.strPopupDownRect = L"0,66,88,22";
    style.strPopupUpRect = L"0,44,88,22";
    style.strDisabledRect = L"0,22,88,22";
    // An ASSERT, because without the skin the two grabs would say nothing about its faces.
    ASSERT_EQ(box.SetSkin(&style), 1);
    box.AddString(L"MP4");
    // Both samples use one position and the same text, leaving the enabled state as the difference
    // between them.
    const QRgb normal = box.grab().toImage().pixelColor(10, 3).rgba();
    box.EnableWindow(0);
    const QRgb disabled = box.grab().toImage().pixelColor(10, 3).rgba();
    EXPECT_NE(normal, disabled);
}

} // namespace
