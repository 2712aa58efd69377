// The edit control: text changes, one commit for Return and one for leaving
// after an edit, the validator, the text getter and the read-only switch.
#include "ui/qt/ZBQTEditCtrl.h"

#include <memory>
#include <string>
#include <vector>

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "SkinFixture.h"
#include "UiTestApp.h"
#include "ui/ZBUI.h"

namespace {

using namespace KavroTest;

// Turns what the edit control reports to its sink into plain text lines, so that a test can
// compare a whole sequence and notice an event too many. The fixture builds one control through
// the factory and holds it twice: as the interface that a caller uses and as the Qt widget that
// takes keys and focus. Tests act through one side and check the other, or the log.
class EditSink : public IZBEditCtrlEvent {
public:
    void EDIT_OnTextChange(unsigned int id, wchar_t* text) override
    {
        log.push_back("change " + std::to_string(id) + " " +
                      QString::fromWCharArray(text).toStdString());
    }
    void EDIT_OnEnterPressed(unsigned int id, wchar_t* text) override
    {
        log.push_back("enter " + std::to_string(id) + " " +
                      QString::fromWCharArray(text).toStdString());
    }
    std::vector<std::string> log;
};

class ZBQTEditCtrlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        uiTestApp();
        window = std::make_unique<QWidget>();
        window->resize(300, 100);
        edit = CreateZBEditCtrl(&sink);
        ASSERT_NE(edit, nullptr);
        field = dynamic_cast<CZBQTEditCtrl*>(edit);
        ASSERT_NE(field, nullptr);
        ASSERT_EQ(edit->Create(WS_VISIBLE, RECT{10, 10, 110, 30}, window.get(), 5, false), 1);
        other = new QLineEdit(window.get());
        other->setGeometry(10, 50, 100, 20);
        window->show();
        window->activateWindow();
        // A widget has the keyboard focus only while its window is the active one, so the Focus()
        // calls depend on this wait.
        ASSERT_TRUE(waitFor([&] { return window->isActiveWindow(); }));
    }
    void Focus(QWidget* w)
    {
        w->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitFor([&] { return w->hasFocus(); }));
    }
    // Declared before the window and so destroyed after it: a report sent while the window goes
    // down still finds its sink.
    EditSink sink;
    std::unique_ptr<QWidget> window;
    CZBEditCtrl* edit = nullptr;
    CZBQTEditCtrl* field = nullptr;
    QLineEdit* other = nullptr;
};

TEST_F(ZBQTEditCtrlTest, TypingReportsEachChangeAndReturnCommitsOnce)
{
    Focus(field);
    QTest::keyClicks(field, "ab");
    // Return also takes the focus away, and losing it after an edit commits too, as the next test
    // shows; the log may still hold just one "enter".
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(field->hasFocus());
    // Focus moving on later commits nothing more.
    Focus(other);
    EXPECT_EQ(sink.log, (std::vector<std::string>{"change 5 a", "change 5 ab", "enter 5 ab"}));
}

TEST_F(ZBQTEditCtrlTest, LeavingAfterAnEditCommitsOnce)
{
    Focus(field);
    QTest::keyClicks(field, "x");
    Focus(other);
    EXPECT_EQ(sink.log, (std::vector<std::string>{"change 5 x", "enter 5 x"}));
}

TEST_F(ZBQTEditCtrlTest, SetTextReportsAChange)
{
    edit->SetWindowTextW(L"path");
    EXPECT_EQ(sink.log, (std::vector<std::string>{"change 5 path"}));
}

TEST_F(ZBQTEditCtrlTest, ValidatorAdmitsLettersAndDigitsOnly)
{
    edit->SetRegExp();
    // The second call checks that setting the validator again leaves it working.
    edit->SetRegExp();
    Focus(field);
    QTest::keyClicks(field, "a -9");
    EXPECT_EQ(field->text(), QString("a9"));
}

TEST_F(ZBQTEditCtrlTest, TextGetterCopiesToCapacityAndReturnsTheWholeLength)
{
    edit->SetWindowTextW(L"abcdef");
    wchar_t buffer[10];
    std::fill(std::begin(buffer), std::end(buffer), L'#');
    // The capacity counts the terminator: 4 leaves room for "abc" and a null at index 3, so index
    // 4 keeps its '#'. The result is the full length, 6, which tells the caller that the text was
    // cut.
    EXPECT_EQ(edit->GetWindowTextW(buffer, 4), 6);
    EXPECT_EQ(std::wstring(buffer), L"abc");
    EXPECT_EQ(buffer[4], L'#');
    EXPECT_EQ(edit->GetWindowTextW(buffer, 10), 6);
    EXPECT_EQ(std::wstring(buffer), L"abcdef");
    buffer[0] = L'#';
    EXPECT_EQ(edit->GetWindowTextW(buffer, 0), 6);
    EXPECT_EQ(buffer[0], L'#');
}

TEST_F(ZBQTEditCtrlTest, PasswordReadOnlyAndPosition)
{
    // Lives on the stack and goes before the fixture's window, so the window never deletes it as a
    // child.
    CZBQTEditCtrl secret(nullptr);
    secret.Create(0, RECT{0, 0, 50, 20}, window.get(), 1, true);
    EXPECT_EQ(secret.echoMode(), QLineEdit::Password);
    EXPECT_EQ(field->echoMode(), QLineEdit::Normal);

    edit->EnableWindow(0);
    edit->SetReadOnly(0);
    EXPECT_TRUE(field->isEnabled());
    EXPECT_FALSE(field->isReadOnly());
    edit->SetReadOnly(1);
    EXPECT_TRUE(field->isReadOnly());

    RECT r{};
    edit->GetEditCtrolPos(r);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 10);
    // The right edge is Qt's inclusive one: 10 + 100 - 1 = 109, although Create() was given 110.
    // The bottom follows as 10 + 20 - 1 = 29.
    EXPECT_EQ(r.right, 109);
    EXPECT_EQ(r.bottom, 29);
}

TEST_F(ZBQTEditCtrlTest, SkinPicturePaintsTheBackground)
{
    SkinFolder skin;
    skin.Plain("edit.png", 8, 8, QColor(0, 120, 0));
    EXPECT_EQ(edit->SetSkin(L"edit.png"), 1);
    // Samples near the right end of the 100 wide field, so the colour has to reach across it, not
    // just cover its start.
    EXPECT_EQ(field->grab().toImage().pixelColor(90, 10), QColor(0, 120, 0));
}

} // namespace
