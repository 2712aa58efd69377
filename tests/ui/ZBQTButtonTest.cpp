// The image button under the offscreen platform: placement, pictures per
// state, text alignment, clicks to the sink and the parent, and the fade.
#include "ui/qt/ZBQTButton.h"

#include <memory>
#include <string>
#include <vector>

#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "SkinFixture.h"
#include "UiTestApp.h"
#include "Infra3/Print.h"
#include "ui/ZBCustomEvent.h"
#include "ui/ZBUI.h"
#include "ui/qt/ZBQTDialog.h"

namespace {

using namespace KavroTest;

// The four colours are far apart, so one sampled pixel is enough to tell which state picture was
// painted.
const QColor kNormal(200, 0, 0), kHover(0, 200, 0), kPressed(0, 0, 200), kDisabled(120, 120, 120);

// Turns each callback into a short text with the control id, so that comparing one vector checks
// which callbacks came and in what order. The flags and the point are dropped.
class ButtonSink : public IZBButtonEvent {
public:
    void BTN_OnLButtonDown(int id, unsigned int, POINT) override
    {
        log.push_back("down " + std::to_string(id));
    }
    void BTN_OnLButtonUp(int id, unsigned int, POINT) override
    {
        log.push_back("up " + std::to_string(id));
    }
    void BTN_OnMouseMove(int id, unsigned int, POINT) override
    {
        log.push_back("move " + std::to_string(id));
    }
    void BTN_OnMouseLeave(int id, unsigned int, long) override
    {
        log.push_back("leave " + std::to_string(id));
    }
    void BTN_OnClicked(int id) override { log.push_back("clicked " + std::to_string(id)); }
    std::vector<std::string>* sharedLog = nullptr;
    std::vector<std::string> log;
};

// A parent that records the commands its children send.
class Parent : public QWidget {
public:
    // The log is borrowed and must outlive this widget, which is why the tests declare the vector
    // before the parent.
    explicit Parent(std::vector<std::string>* log) : m_log(log) { resize(300, 200); }

protected:
    // Writes message, code, parameter and id in that order: "event 273 0 0 1203" is message 273,
    // code 0, parameter 0, id 1203.
    void customEvent(QEvent* e) override
    {
        // The type is checked before the cast because Qt sends user events of other types here
        // too, and static_cast would not notice a wrong one.
        if (e->type() != CZBCustomEvent::EventType())
            return;
        auto* ev = static_cast<CZBCustomEvent*>(e);
        m_log->push_back("event " + std::to_string(ev->m_nMessage) + " " +
                         std::to_string(ev->m_nCode) + " " + std::to_string(ev->m_param) + " " +
                         std::to_string(ev->m_nID));
    }

private:
    std::vector<std::string>* m_log;
};

class ZBQTButtonTest : public ::testing::Test {
protected:
    // The application comes first because Qt allows no widget without one. The pictures are 10 by
    // 10, far smaller than the buttons that wear them, so a pixel in the middle of a button shows
    // the colour only if the picture was stretched.
    void SetUp() override
    {
        uiTestApp();
        skin = std::make_unique<SkinFolder>();
        skin->Plain("b_n.png", 10, 10, kNormal);
        skin->Plain("b_h.png", 10, 10, kHover);
        skin->Plain("b_p.png", 10, 10, kPressed);
        skin->Plain("b_d.png", 10, 10, kDisabled);
    }
    // Hands out a fresh record on each call, so a test can blank or swap single names without
    // touching another test's style.
    ImageButtonStyle Style()
    {
        ImageButtonStyle s;
        s.strNormalImage = L"b_n.png";
        s.strHoverImage = L"b_h.png";
        s.strPressedImage = L"b_p.png";
        s.strDisabledImage = L"b_d.png";
        return s;
    }
    std::unique_ptr<SkinFolder> skin;
};

// grab() paints the widget on the spot, so a state set just before is already visible without
// running the event loop. The coordinates are the widget's own.
QColor Pixel(QWidget* w, int x, int y)
{
    return w->grab().toImage().pixelColor(x, y);
}

TEST_F(ZBQTButtonTest, CreateTakesExclusiveCornersAndMoveWindowInclusiveOnes)
{
    ButtonSink sink;
    std::vector<std::string> log;
    Parent parent(&log);
    CZBButton* facade = CreateZBButton(&sink);
    // This has to stop the test, since the lines below call through the pointer.
    ASSERT_NE(facade, nullptr);
    auto* button = static_cast<CZBQTButton*>(facade);
    // Right and bottom lie one past the button here: 110 - 10 gives a width of 100 and 40 - 10 a
    // height of 30.
    EXPECT_EQ(facade->Create(L"OK", WS_VISIBLE, RECT{10, 10, 110, 40}, &parent, 7), 1);
    EXPECT_EQ(button->geometry(), QRect(10, 10, 100, 30));
    EXPECT_EQ(button->parentWidget(), &parent);
    // isHidden() is asked rather than isVisible(), because the parent is not shown in this test
    // and isVisible() would be false for any child.
    EXPECT_FALSE(button->isHidden());
    // The same four numbers now name the last pixel inside, so the width becomes 110 - 10 + 1 =
    // 101 and the height 31.
    RECT r{10, 10, 110, 40};
    facade->MoveWindow(&r);
    EXPECT_EQ(button->size(), QSize(101, 31));
    EXPECT_EQ(button->GetControlId(), 7u);
    // qt_metacast returns a void pointer, and casting from that adjusts nothing. The comparison
    // holds only if the lookup by name returns the address of the CZBButton part of the object.
    EXPECT_EQ(static_cast<CZBButton*>(button->qt_metacast("CZBButton")), facade);

    // The text is cut to the caller's buffer; the text's whole length is
    // returned, as the edit and list box return it.
    facade->SetWindowTextW(L"Cancel");
    struct Case {
        // The capacity includes the terminator: 4 leaves room for three letters, 1 for the
        // terminator alone, and 7 fits "Cancel" exactly.
        int capacity;
        const wchar_t* copied; // null: the buffer is left alone
    } cases[] = {{4, L"Can"},   {1, L""},       {0, nullptr},
                 {-1, nullptr}, {7, L"Cancel"}, {16, L"Cancel"}};
    for (const Case& c : cases) {
        // Refilled for each case, so an untouched buffer reads "xxxx" and can be told from one
        // into which an empty string was written.
        wchar_t buf[16] = {L'x', L'x', L'x', L'x', L'\0'};
        // The length is 6 even when nothing is copied, so a caller can learn how large a buffer it
        // needs.
        EXPECT_EQ(facade->GetWindowTextW(buf, c.capacity), 6) << c.capacity;
        EXPECT_EQ(std::wstring(buf), c.copied ? c.copied : L"xxxx") << c.capacity;
    }
    EXPECT_EQ(facade->GetWindowTextW(nullptr, 16), 6);
    facade->SetWindowTextW(L"");
    // The leading x proves that an empty text still writes its terminator.
    wchar_t empty[4] = {L'x', L'\0'};
    EXPECT_EQ(facade->GetWindowTextW(empty, 4), 0);
    EXPECT_EQ(std::wstring(empty), L"");

    ButtonSink other;
    // Created without WS_VISIBLE, so the button must stay hidden, unlike the first one.
    CZBButton* hidden = CreateZBButton(&other);
    hidden->Create(L"", 0, RECT{0, 0, 10, 10}, &parent, 8);
    EXPECT_TRUE(static_cast<CZBQTButton*>(hidden)->isHidden());
}

TEST_F(ZBQTButtonTest, TextAlignmentAndEliding)
{
    ButtonSink sink;
    CZBQTButton button(&sink);
    // A new button already has the alignment that flag value 1 gives.
    EXPECT_EQ(button.GetTextAlignment(), 0x184);
    EXPECT_FALSE(button.IsElided());
    // The rows run in order on one button. The last row repeats the flags of the first but expects
    // eliding, because 0x8001 came in between.
    struct Case {
        unsigned int flags;
        int alignment;
        bool elided;
    } cases[] = {{1, 0x184, false},
                 {2, 0x182, false},
                 {0, 0x181, false},
                 {0x8001, 0x184, true},
                 {1, 0x184, true}};
    for (const Case& c : cases) {
        button.SetTextAlign(c.flags);
        EXPECT_EQ(button.GetTextAlignment(), c.alignment) << c.flags;
        EXPECT_EQ(button.IsElided(), c.elided) << c.flags << ": eliding stays on once set";
    }
}

TEST_F(ZBQTButtonTest, EachStateShowsItsPicture)
{
    ButtonSink sink;
    std::vector<std::string> log;
    // Declared after the sink and the log, so the parent goes first and takes its child button
    // along while both still exist.
    Parent parent(&log);
    CZBQTButton* button = static_cast<CZBQTButton*>(CreateZBButton(&sink));
    button->Create(L"", WS_VISIBLE, RECT{10, 10, 110, 40}, &parent, 5);
    ImageButtonStyle s = Style();
    EXPECT_EQ(button->SetSkin(&s), 1);
    // A null style is refused with 0, and the next pixel check shows that the pictures set just
    // before are still there.
    EXPECT_EQ(button->SetSkin(nullptr), 0);
    parent.show();

    // The button has no text, so no letter can cover the sampled pixel.
    EXPECT_EQ(Pixel(button, 50, 15), kNormal);
    // Enter and leave are sent by hand, since the test cannot rely on a real pointer. The states
    // then run 0 on entering, 1 while pressed, 4 after the release, 0 on the next move and 2 after
    // leaving; states 0 and 4 both show the hover picture.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(button, &enter);
    EXPECT_EQ(button->GetButtonState(), 0);
    EXPECT_EQ(Pixel(button, 50, 15), kHover);
    QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(button->GetButtonState(), 1);
    EXPECT_EQ(Pixel(button, 50, 15), kPressed);
    QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(button->GetButtonState(), 4);
    EXPECT_EQ(Pixel(button, 50, 15), kHover);
    // Moving on the released button makes it hover again.
    QMouseEvent move(QEvent::MouseMove, QPointF(8, 8), button->mapToGlobal(QPointF(8, 8)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(button, &move);
    EXPECT_EQ(button->GetButtonState(), 0);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(button, &leave);
    EXPECT_EQ(button->GetButtonState(), 2);

    // A disabled button shows its disabled picture and grey text whatever its state.
    button->EnableWindow(0);
    EXPECT_FALSE(button->IsEnabled());
    // The pressed state has a picture of its own, so a grey pixel proves that being disabled wins
    // over the state.
    button->SetButtonState(1);
    EXPECT_EQ(Pixel(button, 50, 15), kDisabled);

    // An empty name keeps the earlier picture.
    ImageButtonStyle partial = Style();
    // Two cases are set up in one record: the blank name is checked while the button is disabled,
    // the missing file after it is enabled again and put back to state 2.
    partial.strDisabledImage.clear();
    partial.strNormalImage = L"missing.png";
    button->SetSkin(&partial);
    EXPECT_EQ(Pixel(button, 50, 15), kDisabled);
    button->EnableWindow(1);
    button->SetButtonState(2);
    EXPECT_EQ(Pixel(button, 50, 15), kNormal) << "a picture that does not load keeps the old one";

    // Picture mode 3 draws at the picture's own size.
    button->SetPictureMode(3);
    // The 10 by 10 picture covers (5, 5) but no longer reaches (50, 15), which it did while it was
    // stretched.
    EXPECT_EQ(Pixel(button, 5, 5), kNormal);
    EXPECT_NE(Pixel(button, 50, 15), kNormal);
}

// What reaches Qt's message handler and the base library's print function
// while alive; the print settings are put back at the end.
class OutputCapture {
public:
    // Qt's handler is a plain function with no context argument, so the captured text lives in
    // static members. Only one capture may therefore exist at a time, and each starts by emptying
    // what an earlier one left.
    OutputCapture()
    {
        s_qt.clear();
        s_printed.clear();
        m_previous = qInstallMessageHandler(&OutputCapture::OnQt);
        Kavro::Infra::setPrintLevel(3); // as the program starts
        Kavro::Infra::setPrintFunction(Kavro::Infra::PrintProc(&OutputCapture::OnPrint));
    }
    ~OutputCapture()
    {
        // Flushed while the capture still receives the output, so pending repeat counts do not end
        // up in the print function that is put back below.
        Kavro::Infra::flushLogRepeats();
        Kavro::Infra::setPrintLevel(3);
        Kavro::Infra::setLogRepeatLimit(1000, 10);
        Kavro::Infra::setPrintFunction(Kavro::Infra::PrintProc());
        qInstallMessageHandler(m_previous);
    }
    // Counts how often a text occurs in all that was printed. The search resumes one character
    // after each hit.
    static int Count(const std::string& what)
    {
        int n = 0;
        for (size_t at = s_printed.find(what); at != std::string::npos;
             at = s_printed.find(what, at + 1))
            ++n;
        return n;
    }
    static std::vector<std::string> s_qt;
    static std::string s_printed;

private:
    // The message type is ignored, so even a debug line from Qt makes the emptiness checks fail.
    static void OnQt(QtMsgType, const QMessageLogContext&, const QString& text)
    {
        s_qt.push_back(text.toStdString());
    }
    static void OnPrint(const char* text) { s_printed += text; }
    QtMessageHandler m_previous;
};
std::vector<std::string> OutputCapture::s_qt;
std::string OutputCapture::s_printed;

TEST_F(ZBQTButtonTest, PointerMovesPrintNothingUnlessTheLogAsksForDebugLines)
{
    OutputCapture output;
    ButtonSink sink;
    std::vector<std::string> log;
    Parent parent(&log);
    CZBQTButton* button = static_cast<CZBQTButton*>(CreateZBButton(&sink));
    button->Create(L"OK", WS_VISIBLE, RECT{10, 10, 110, 40}, &parent, 7);
    parent.show();

    auto moves = [button](int count) {
        // x runs from 5 to 24 and starts again, so each move differs in place from the one before
        // and stays inside the 100 by 30 button.
        for (int i = 0; i < count; ++i) {
            const QPointF at(5 + i % 20, 5);
            QMouseEvent move(QEvent::MouseMove, at, button->mapToGlobal(at), Qt::NoButton,
                             Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(button, &move);
        }
    };
    moves(50);
    // The streamed part is evaluated only when the check fails, so front() is never called on an
    // empty vector.
    EXPECT_TRUE(OutputCapture::s_qt.empty()) << OutputCapture::s_qt.front();
    EXPECT_EQ(OutputCapture::s_printed, "") << "the debug level is off by default";

    // At the debug level one place prints its burst and counts the rest.
    Kavro::Infra::setPrintLevel(6);
    // With a burst of 10, the 50 moves print 10 lines and hold back 40.
    Kavro::Infra::setLogRepeatLimit(60000, 10);
    moves(50);
    EXPECT_EQ(OutputCapture::Count("mousemove over"), 10) << OutputCapture::s_printed;
    // The held-back count is printed by this call, as one line for all 40.
    Kavro::Infra::flushLogRepeats();
    EXPECT_EQ(OutputCapture::Count("repeated 40 times"), 1) << OutputCapture::s_printed;
    EXPECT_TRUE(OutputCapture::s_qt.empty());
}

TEST_F(ZBQTButtonTest, ClickReachesTheSinkAndThenTheParentOnce)
{
    ButtonSink sink;
    std::vector<std::string> parentLog;
    Parent parent(&parentLog);
    CZBQTButton* button = static_cast<CZBQTButton*>(CreateZBButton(&sink));
    button->Create(L"Go", WS_VISIBLE, RECT{0, 0, 80, 25}, &parent, 1203);
    parent.show();
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    // The whole log is compared, so an extra callback fails the test just as a missing or
    // misplaced one does.
    const std::vector<std::string> expected = {"down 1203", "up 1203", "clicked 1203"};
    EXPECT_EQ(sink.log, expected);
    EXPECT_EQ(parentLog, std::vector<std::string>{"event 273 0 0 1203"});

    // A right press presses the button without a left-button callback.
    sink.log.clear();
    QTest::mousePress(button, Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_EQ(button->GetButtonState(), 1);
    EXPECT_TRUE(sink.log.empty());
    QTest::mouseRelease(button, Qt::RightButton, Qt::NoModifier, QPoint(10, 10));

    // Without a sink the parent still hears of the click; without a parent nobody does.
    CZBQTButton* bare = static_cast<CZBQTButton*>(CreateZBButton(nullptr));
    bare->Create(L"", WS_VISIBLE, RECT{0, 30, 80, 55}, &parent, 9);
    QTest::mouseClick(bare, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    // The last entry is read because the log still holds the event of the first button's click.
    EXPECT_EQ(parentLog.back(), "event 273 0 0 9");
    // Create is never called on this button, so it has no id of its own and the sink is told 0.
    CZBQTButton orphan(&sink);
    orphan.resize(40, 20);
    orphan.show();
    sink.log.clear();
    QTest::mouseClick(&orphan, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(sink.log.back(), "clicked 0");
}

TEST_F(ZBQTButtonTest, ButtonWithIdTwoCancelsItsDialog)
{
    ButtonSink sink;
    // A sink is needed for the dialog to act on commands.
    class Sink : public IZBDialogEvent {
    public:
        int OnInitDialog(int) override { return 1; }
    } dlgSink;
    CZBQTDialog bound(&dlgSink, nullptr, 0);
    CZBQTButton* cancel = static_cast<CZBQTButton*>(CreateZBButton(&sink));
    cancel->Create(L"Cancel", WS_VISIBLE, RECT{10, 10, 90, 35}, &bound, IDCANCEL);
    // DoModalDlg returns only when the dialog ends, so the click is queued beforehand and runs
    // inside the dialog's own event loop. With the button as context, the call is dropped if the
    // button is gone.
    QTimer::singleShot(0, cancel, [cancel] {
        QTest::mouseClick(cancel, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    });
    // The click travels as a command from the button to its parent, the dialog, which ends with
    // the cancel result 2.
    EXPECT_EQ(bound.DoModalDlg(), 2);
    EXPECT_EQ(sink.log.back(), "clicked 2");
}

TEST_F(ZBQTButtonTest, FadeDipsToHalfAndEndsOpaque)
{
    ButtonSink sink;
    CZBQTButton button(&sink); // never shown: no enter events start fades of their own
    button.resize(40, 20);
    // Sends a press and a release of the given button at one place, straight to the widget. The
    // release lists no held buttons, as a real one would after the only button is let go.
    auto press = [&button](Qt::MouseButton b) {
        QMouseEvent down(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), b, b,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(&button, &down);
        QMouseEvent up(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), b, Qt::NoButton,
                       Qt::NoModifier);
        QCoreApplication::sendEvent(&button, &up);
    };
    // Off by default: pressing starts nothing.
    press(Qt::LeftButton);
    EXPECT_EQ(button.CurrentFade(), nullptr);
    EXPECT_FLOAT_EQ(button.GetPicTransparence(), 1.0f);

    button.EnableAnimation(1);
    press(Qt::RightButton); // any button fades
    QPropertyAnimation* fade = button.CurrentFade();
    ASSERT_NE(fade, nullptr);
    // Pausing stops the clock, so only setCurrentTime moves the fade and the values do not depend
    // on the speed of the machine.
    fade->pause();
    // 150 is halfway through the 300 of the whole fade, where the opacity is lowest.
    fade->setCurrentTime(150);
    EXPECT_NEAR(button.GetPicTransparence(), 0.5f, 0.01f);
    fade->setCurrentTime(300); // the end: the fade finishes and goes
    EXPECT_NEAR(button.GetPicTransparence(), 1.0f, 0.01f);
    // The finished fade may be cleared later by the event loop, so the test polls for it.
    EXPECT_TRUE(waitFor([&] { return button.CurrentFade() == nullptr; }));

    // A second fade while the first runs replaces it; the first never takes the second with it.
    press(Qt::LeftButton);
    // A QPointer turns null when its object is deleted, so the test can watch both fades without
    // touching a dead one.
    QPointer<QPropertyAnimation> first = button.CurrentFade();
    ASSERT_FALSE(first.isNull());
    first->pause();
    first->setCurrentTime(150);
    press(Qt::LeftButton);
    QPointer<QPropertyAnimation> second = button.CurrentFade();
    // This also fails if no second fade started and the first is already gone, since both pointers
    // would then be null.
    ASSERT_NE(second.data(), first.data());
    EXPECT_TRUE(waitFor([&] { return first.isNull(); })) << "the replaced fade goes";
    // The second fade may have ended during the wait above. If it still exists, it must still be
    // the current one, which fails if the end of the first cleared it.
    EXPECT_TRUE(second.isNull() || button.CurrentFade() == second.data());
    EXPECT_TRUE(waitFor([&] { return button.CurrentFade() == nullptr; }));
    // Full opacity is reached although the first fade was cut off halfway.
    EXPECT_FLOAT_EQ(button.GetPicTransparence(), 1.0f);
}

} // namespace
