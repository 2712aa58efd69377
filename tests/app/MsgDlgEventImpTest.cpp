// The message box under the offscreen platform: its layout by mode and text
// length, and the answer each way of ending it gives.
#include "app/MsgDlgEventImp.h"

#include <functional>
#include <string>

#include <QApplication>
#include <QCloseEvent>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "ui/qt/ZBQTDialog.h"

namespace {

using namespace KavroTest;

// The Qt widget behind a control's facade.
template <typename Facade>
QWidget* Widget(Facade* pControl)
{
    // The facade type need not derive from QWidget; the dynamic cast goes through the real object
    // to its widget side. It gives null for a null control or one that is not a widget, so callers
    // check the result.
    return dynamic_cast<QWidget*>(pControl);
}

// The message box shown now, with its window.
struct OpenBox {
    CZBQTDialog* dialog = nullptr;
    CMsgDlgEventImp* box = nullptr;
};

// Goes through the visible top-level dialogs and takes the first whose event object is a message
// box handler; other dialogs are passed over. Both pointers are null if there is none, so callers
// need to test only the dialog.
OpenBox FindOpenBox()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<CZBQTDialog*>(w);
        if (!dialog || !dialog->isVisible())
            continue;
        if (auto* box = dynamic_cast<CMsgDlgEventImp*>(dialog->GetEvent()))
            return {dialog, box};
    }
    return {};
}

// Runs ShowMessageBox and calls act once the box is up; a box still open after
// the time limit is rejected so that a failing test cannot hang.
int RunBox(const wchar_t* text, const wchar_t* caption, int mode,
           const std::function<void(const OpenBox&)>& act)
{
    appTestApp();
    bool acted = false;
    QTimer poll;
    // ShowMessageBox does not return until the box has ended, so the test's action has to run from
    // a timer that fires inside the box's own event loop.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (acted)
            return;
        const OpenBox open = FindOpenBox();
        if (!open.dialog)
            return;
        // Set before the action runs: the action may process events, and the 10 ms timer could
        // then fire again and run it twice.
        acted = true;
        act(open);
    });
    poll.start(10);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        // The box is looked up afresh when the limit expires, as no pointer from the polling timer
        // can be relied on by then.
        if (OpenBox open = FindOpenBox(); open.dialog)
            open.dialog->reject();
    });
    guard.start(30000);
    const int result = ShowMessageBox(text, caption, nullptr, mode, 0);
    // The checks sit inside the action, so a box that never appeared would otherwise let a test
    // pass without checking anything.
    EXPECT_TRUE(acted) << "the box never showed";
    return result;
}

// The assertion leaves only this function. With a missing button the box stays open until the
// guard timer rejects it, and the failure is already recorded by then.
void Click(QWidget* w)
{
    ASSERT_NE(nullptr, w);
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
}

// The answer is 1 for OK and 2 for every other ending. Enter answers 1 in a box with only an OK
// button, while Esc answers 2 there although no Cancel button is shown.
TEST(MsgDlgEventImp, AnswersByHowTheBoxEnds)
{
    struct Case {
        const char* name;
        int mode;
        std::function<void(const OpenBox&)> end;
        int expected;
    };
    const Case cases[] = {
        {"OK button", 1, [](const OpenBox& o) { Click(Widget(o.box->GetOKButton())); }, 1},
        {"Cancel button", 1, [](const OpenBox& o) { Click(Widget(o.box->GetCancelButton())); }, 2},
        {"close button", 1, [](const OpenBox& o) { Click(Widget(o.box->GetCloseButton())); }, 2},
        {"Enter in an OK-only box", 0,
         [](const OpenBox& o) { QTest::keyClick(o.dialog, Qt::Key_Return); }, 1},
        {"Esc", 1, [](const OpenBox& o) { QTest::keyClick(o.dialog, Qt::Key_Escape); }, 2},
        {"Esc in an OK-only box", 0,
         [](const OpenBox& o) { QTest::keyClick(o.dialog, Qt::Key_Escape); }, 2},
        {"other key", 1,
         [](const OpenBox& o) {
             QTest::keyClick(o.dialog, Qt::Key_A);
             // The key must leave the box open. The answer 2 of this case comes from the explicit
             // reject that follows, so this line is the real check.
             ASSERT_TRUE(o.dialog->isVisible());
             o.dialog->reject();
         },
         2},
        {"window closed", 1, [](const OpenBox& o) { o.dialog->close(); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, RunBox(L"Are you sure?", L"Prompt", c.mode, c.end));
        EXPECT_FALSE(FindOpenBox().dialog) << "the box is destroyed after its run";
    }
}

TEST(MsgDlgEventImp, ButtonsArePlacedByMode)
{
    struct Case {
        int mode;
        bool okShown, cancelShown;
        int okLeft, cancelLeft;
    };
    // The box is 301 wide and a button 73. One button alone starts at (301 - 73) / 2 = 114. Two
    // buttons cover 68 to 141 and 160 to 233, which leaves 68 free on both sides. Mode 7 shows no
    // button, and -1 marks a position that is not checked.
    const Case cases[] = {
        {0, true, false, 114, -1},
        {1, true, true, 68, 160},
        {7, false, false, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        RunBox(L"One line", L"Caption", c.mode, [&c](const OpenBox& o) {
            QWidget* ok = Widget(o.box->GetOKButton());
            QWidget* cancel = Widget(o.box->GetCancelButton());
            QWidget* close = Widget(o.box->GetCloseButton());
            QWidget* text = Widget(o.box->GetTextCtrl());
            ASSERT_TRUE(ok && cancel && close && text);
            EXPECT_EQ(c.okShown, ok->isVisible());
            EXPECT_EQ(c.cancelShown, cancel->isVisible());
            if (c.okShown) {
                // The top of 97 is the text's top of 37, its height of 50 and a gap of 10.
                EXPECT_EQ(QRect(c.okLeft, 97, 73, 26), ok->geometry());
            }
            if (c.cancelShown) {
                EXPECT_EQ(QRect(c.cancelLeft, 97, 73, 26), cancel->geometry());
            }
            // A one-line text still gets an area 50 high.
            EXPECT_EQ(37, text->geometry().top());
            EXPECT_EQ(50, text->geometry().height());
            EXPECT_EQ(QRect(275, 5, 24, 24), close->geometry());
            EXPECT_TRUE(close->isVisible());
            // Without buttons the box keeps the first button rectangle for its height.
            const int bottom = c.okShown ? 132 : 35;
            // With buttons, the last pixel row of a button is 97 + 26 - 1 = 122, and 10 below it
            // gives 132. That is a coordinate counted from 0, so the height is one more, 133.
            EXPECT_EQ(QSize(301, bottom + 1), o.dialog->size());
            ASSERT_NE(nullptr, o.dialog->TitleLabel());
            EXPECT_EQ("Caption", o.dialog->TitleLabel()->text());
            // Each action has to end the box itself, or the run would last until the guard timer
            // rejects it.
            o.dialog->reject();
        });
    }
}

// Forty words of five characters cannot fit the minimum text area, so the label must grow and push
// the button and the bottom edge down while the width stays 301.
TEST(MsgDlgEventImp, LongTextMakesTheBoxTaller)
{
    std::wstring text;
    for (int i = 0; i < 40; ++i)
        text += L"word ";
    RunBox(text.c_str(), L"Prompt", 1, [](const OpenBox& o) {
        QWidget* label = Widget(o.box->GetTextCtrl());
        QWidget* ok = Widget(o.box->GetOKButton());
        ASSERT_TRUE(label && ok);
        EXPECT_GT(label->height(), 50);
        // QRect::bottom is the last row inside the rectangle, so 1 is added to reach the first row
        // below it, and then the gap of 10.
        EXPECT_EQ(label->geometry().bottom() + 1 + 10, ok->geometry().top());
        EXPECT_EQ(ok->geometry().bottom() + 10 + 1, o.dialog->height());
        EXPECT_EQ(301, o.dialog->width());
        o.dialog->reject();
    });
}

// A name longer than a line (no spaces to break at) wraps inside the box: the
// text never runs past its right edge.
TEST(MsgDlgEventImp, LongNamesWrapInsideTheBox)
{
    // The unbroken run of characters comes after a line break, directly in front of ordinary
    // words, and inside a path, where a slash is the only possible break.
    const std::wstring texts[] = {
        L"File path must be shorter than 256 bytes!\n" + std::wstring(255, L'n'),
        std::wstring(255, L'n') + L"File path must be shorter than 256 bytes!",
        L"Not added:\n/home/user/" + std::wstring(120, L'd') + L"/" + std::wstring(120, L'e'),
    };
    for (const std::wstring& text : texts) {
        RunBox(text.c_str(), L"Prompt", 0, [](const OpenBox& o) {
            QWidget* label = Widget(o.box->GetTextCtrl());
            ASSERT_TRUE(label);
            // The text must stop at least 10 short of the right edge; the fixed width checked next
            // shows that the box did not simply widen to fit.
            EXPECT_LE(label->geometry().right(), o.dialog->width() - 10);
            EXPECT_EQ(301, o.dialog->width());
            EXPECT_GT(label->height(), 50);
            o.dialog->reject();
        });
    }
}

TEST(MsgDlgEventImp, NullTextsGiveEmptyTitleAndText)
{
    RunBox(nullptr, nullptr, 0, [](const OpenBox& o) {
        ASSERT_NE(nullptr, o.box->GetTextCtrl());
        // The buffer starts with an x, so it reads as empty only if GetStaticText really wrote a
        // terminator for the empty text.
        wchar_t buffer[16] = {L'x'};
        o.box->GetTextCtrl()->GetStaticText(buffer, 16);
        EXPECT_EQ(std::wstring(), buffer);
        ASSERT_NE(nullptr, o.dialog->TitleLabel());
        EXPECT_TRUE(o.dialog->TitleLabel()->text().isEmpty());
        o.dialog->reject();
    });
}

// FillSkin only fills in a style structure, so this test needs neither an application object nor
// an open box.
TEST(MsgDlgEventImp, SkinIsTheSharedDialogSkin)
{
    DialogStyle style;
    CMsgDlgEventImp::FillSkin(&style);
    EXPECT_EQ(L"Frame.png", style.strFrameImage);
    EXPECT_EQ(L"bgColorWhite.png", style.strBackImage);
    EXPECT_EQ(L"147,27,1,80", style.strRightTopRect);
    EXPECT_EQ(L"71,41,23,14", style.strCloseDownRect);
    EXPECT_EQ(L"10,0,1000,27", style.strTitleRect);
    EXPECT_TRUE(style.bSpare);
    EXPECT_EQ(L"0,0,-1,-1", style.strSpareRect);
    EXPECT_TRUE(style.strBackColor.empty());
    EXPECT_TRUE(style.strWindowSize.empty());
}

} // namespace
