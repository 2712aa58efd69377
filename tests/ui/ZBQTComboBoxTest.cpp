// The combo box: which changes report, index checks, the text getter's
// capacity, and the skin part drawn for each state.
#include "ui/qt/ZBQTComboBox.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SkinFixture.h"
#include "UiTestApp.h"
#include "ui/ZBUI.h"

namespace {

using namespace KavroTest;

// Records the control id and the new index for each report, such as "select 9 1".
class ComboSink : public IZBComboBoxEvent {
public:
    void SelectChanged(int id, int index) override
    {
        log.push_back("select " + std::to_string(id) + " " + std::to_string(index));
    }
    std::vector<std::string> log;
};

const QColor kNormal(200, 0, 0), kDown(0, 200, 0), kUp(0, 0, 200), kDisabled(120, 120, 120);

class ZBQTComboBoxTest : public ::testing::Test {
protected:
    // The combo box is made for each test with id 9 and no parent. A failed assertion here keeps
    // the test body from running with a null pointer.
    void SetUp() override
    {
        uiTestApp();
        combo = CreateZBComboBox(&sink);
        ASSERT_NE(combo, nullptr);
        box = dynamic_cast<CZBQTComboBox*>(combo);
        ASSERT_NE(box, nullptr);
        ASSERT_EQ(combo->Create(WS_VISIBLE, RECT{0, 0, 88, 21}, nullptr, 9), 1);
    }
    // Without a parent no widget deletes the combo box, so it is done here. The sink is a member
    // and still exists at this point.
    void TearDown() override { delete combo; }
    ComboSink sink;
    CZBComboBox* combo = nullptr;
    CZBQTComboBox* box = nullptr;
};

TEST_F(ZBQTComboBoxTest, SetCurSelReportsAddAndDeleteDoNot)
{
    EXPECT_EQ(combo->AddString(L"MP4"), 0);
    EXPECT_EQ(combo->AddString(L"AVI"), 1);
    EXPECT_EQ(combo->AddString(L"FLV"), 2);
    EXPECT_TRUE(sink.log.empty());
    // The first string added becomes the current one without a report, so selecting index 0 again
    // changes nothing and stays silent too.
    EXPECT_EQ(combo->GetCurSel(), 0);
    EXPECT_EQ(combo->SetCurSel(0), 0);
    EXPECT_TRUE(sink.log.empty());
    EXPECT_EQ(combo->SetCurSel(1), 1);
    EXPECT_EQ(sink.log, (std::vector<std::string>{"select 9 1"}));

    sink.log.clear();
    // The two indices lie just outside the valid range of 0 to 2.
    for (int bad : {-1, 3})
        EXPECT_EQ(combo->SetCurSel(bad), -1);
    EXPECT_EQ(combo->DeleteString(5), -1);
    // The result is the number of strings left, 3 - 1 = 2. The deletion moves the selected string
    // from index 1 to 0, still without a report.
    EXPECT_EQ(combo->DeleteString(0), 2);
    EXPECT_TRUE(sink.log.empty());
    EXPECT_EQ(combo->GetCount(), 2);
    combo->ResetContent();
    combo->Clear();
    EXPECT_EQ(combo->GetCount(), 2);
}

TEST_F(ZBQTComboBoxTest, TextGetterTakesTheCapacity)
{
    combo->AddString(L"Output");
    wchar_t buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), L'#');
    // The index is checked before anything is written. With one entry, 1 is the first index past
    // the end.
    EXPECT_EQ(combo->GetLBText(-1, buffer, 8), -1);
    EXPECT_EQ(combo->GetLBText(1, buffer, 8), -1);
    EXPECT_EQ(buffer[0], L'#');
    // The whole length 6 is returned although only three letters and the terminator fit into 4.
    EXPECT_EQ(combo->GetLBText(0, buffer, 4), 6);
    EXPECT_EQ(std::wstring(buffer), L"Out");
    EXPECT_EQ(buffer[4], L'#');
    EXPECT_EQ(combo->GetLBText(0, buffer, 8), 6);
    EXPECT_EQ(std::wstring(buffer), L"Output");
}

TEST_F(ZBQTComboBoxTest, FaceIsThePartOfTheState)
{
    SkinFolder skin;
    // The picture has four bands of 22 rows: normal from 0, disabled from 22, up from 44 and down
    // from 66.
    QImage img(88, 88, QImage::Format_ARGB32);
    img.fill(kNormal);
    for (int y = 22; y < 44; ++y)
        for (int x = 0; x < 88; ++x)
            img.setPixelColor(x, y, kDisabled);
    for (int y = 44; y < 66; ++y)
        for (int x = 0; x < 88; ++x)
            img.setPixelColor(x, y, kUp);
    for (int y = 66; y < 88; ++y)
        for (int x = 0; x < 88; ++x)
            img.setPixelColor(x, y, kDown);
    img.save(skin.Path("combo.png"), "PNG");
    ImageComboBoxStyle style;
    style.strComboImage = L"combo.png";
    // Each text is left, top, width and height. "0,22,88,21" takes rows 22 to 42 and so stays
    // within the disabled band.
    style.strNormalRect = L"0,0,88,21";
    style.strHoverRect = L"0,0,88,21";
    style.strPopupDownRect = L"0,66,88,21";
    style.strPopupUpRect = L"0,44,88,21";
    style.strDisabledRect = L"0,22,88,21";
    EXPECT_EQ(combo->SetSkin(nullptr), 0);
    EXPECT_EQ(combo->SetSkin(&style), 1);

    EXPECT_EQ(box->FacePart(), 1);
    // The list is empty, so no text can cover the sampled pixel.
    EXPECT_EQ(box->grab().toImage().pixelColor(5, 5), kNormal);
    combo->EnableWindow(0);
    EXPECT_EQ(box->FacePart(), 5);
    EXPECT_EQ(box->grab().toImage().pixelColor(5, 5), kDisabled);
}

} // namespace
