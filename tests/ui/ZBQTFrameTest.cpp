// The plain frame and child windows: binding, title, place, parent, visibility.
#include "ui/qt/ZBQTFrame.h"

#include <memory>

#include <gtest/gtest.h>

#include "UiTestApp.h"
#include "ui/ZBUI.h"

namespace {

// Drives the frame and child windows through their facade interfaces and checks the result on the
// Qt widget behind each, reached by a cast across the same object. The sinks are there because the
// factories take one and bind it to the new window, which the tests read back with GetUIWnd().
class FrameSink : public IZBFrameEvent {
public:
    void Frame_OnReserved() override {}
};

class ChildSink : public IZBChildWndEvent {};

class ZBQTFrameTest : public ::testing::Test {
protected:
    void SetUp() override { KavroTest::uiTestApp(); }
};

TEST_F(ZBQTFrameTest, FrameTakesTitlePlaceAndParentButShowsOnlyWhenAsked)
{
    FrameSink sink;
    QWidget parent;
    parent.resize(300, 200);
    // A child counts as visible only if its parent is, so the parent is shown first and the later
    // checks depend on the frame alone.
    parent.show();
    // Declared after the sink and the parent, so it is destroyed before them even when an
    // assertion ends the test early.
    std::unique_ptr<CZBFrameWnd> frame(CreateZBFrameWnd(&sink));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(sink.GetUIWnd(), frame.get()) << "the sink names the facade, not the widget";
    EXPECT_EQ(frame->GetUIWnd(), frame.get());
    auto* widget = dynamic_cast<QFrame*>(frame.get());
    ASSERT_NE(widget, nullptr);
    // A class without its own Q_OBJECT reports the name of its nearest base that has one.
    EXPECT_STREQ(widget->metaObject()->className(), "QFrame");

    EXPECT_EQ(frame->Create(nullptr, L"Dock", WS_VISIBLE, RECT{10, 20, 110, 70}, &parent, nullptr,
                            0, nullptr),
              1);
    EXPECT_EQ(widget->geometry(), QRect(10, 20, 100, 50));
    EXPECT_EQ(widget->windowTitle(), "Dock");
    EXPECT_EQ(widget->parentWidget(), &parent);
    EXPECT_FALSE(widget->isVisible()) << "the style's visible bit is not looked at";
    frame->ShowWindow(1);
    EXPECT_TRUE(widget->isVisible());
    frame->ShowWindow(0);
    EXPECT_FALSE(widget->isVisible());

    EXPECT_EQ(frame->CreateChildWnd(), nullptr);
    // Would give a 5 by 5 frame if docking applied it; the geometry check below shows that it is
    // ignored.
    RECT r{0, 0, 5, 5};
    frame->DockControlBar(nullptr, 0, &r);
    frame->UIEnableDocking(0);
    frame->SetSkin(nullptr);
    EXPECT_EQ(widget->geometry(), QRect(10, 20, 100, 50));
    frame.reset(); // with a parent too, deleting the facade deletes the frame
    EXPECT_TRUE(parent.children().isEmpty());
}

TEST_F(ZBQTFrameTest, ChildWindowIsATopLevelWindowWithAUtf8Title)
{
    ChildSink sink;
    std::unique_ptr<CZBChildWnd> child(CreateZBChildWnd(&sink));
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(sink.GetUIWnd(), child.get());
    auto* widget = dynamic_cast<QWidget*>(child.get());
    ASSERT_NE(widget, nullptr);
    EXPECT_STREQ(widget->metaObject()->className(), "CZBQTChildWnd");
    // qt_metacast() returns a void pointer, so this cast is right only if the address already
    // points at the CZBChildWnd part of the object; the comparison checks that.
    EXPECT_EQ(static_cast<CZBChildWnd*>(widget->qt_metacast("CZBChildWnd")), child.get());

    EXPECT_EQ(child->Create(0, "Vue d\xc3\xa9tail", 0), 1);
    EXPECT_EQ(widget->windowTitle(), QString::fromUtf8("Vue d\xc3\xa9tail"));
    EXPECT_FALSE(widget->isVisible());
    EXPECT_TRUE(widget->isWindow());
    // A second Create() on the same window: the null title clears the old one, and the last
    // argument, now 1, shows the window.
    EXPECT_EQ(child->Create(0, nullptr, 1), 1);
    EXPECT_TRUE(widget->windowTitle().isEmpty());
    EXPECT_TRUE(widget->isVisible());
    child->ShowWindow(0);
    EXPECT_FALSE(widget->isVisible());
}

} // namespace
