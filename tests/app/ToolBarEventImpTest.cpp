// The tool bar: its controls, where a resize puts the right-hand buttons and
// the colour panel, and the radio buttons.
#include "app/ToolBarEventImp.h"

#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

#include "DialogTestSupport.h"
#include "app/ConfigPersistent.h"
#include "app/ConvertManager.h"
#include "app/MainFrameEventImp.h"
#include "common/TempDir.h"

namespace {

using namespace KavroTest;

TEST(ToolBarEventImp, ControlsAtCreation)
{
    // Qt widgets need an application object first, so this call precedes the creation of the bar.
    appTestApp();
    // A null main window is enough to build the bar with its view and controls.
    auto bar = CToolBarEventImp::CreateInstance(nullptr);
    ASSERT_NE(nullptr, bar->GetView());
    QWidget* view = bar->GetUIWnd();
    ASSERT_NE(nullptr, view);
    EXPECT_EQ(QRect(0, 0, 1001, 42), view->geometry());
    struct Expect {
        QWidget* widget;
        bool shown;
    };
    const Expect expected[] = {
        {Widget(bar->GetCloseButton()), true},  {Widget(bar->GetMinButton()), true},
        {Widget(bar->GetConfigButton()), true}, {Widget(bar->GetAboutButton()), false},
        {Widget(bar->GetHelpButton()), false},  {Widget(bar->GetRadio(0)), false},
        {Widget(bar->GetRadio(1)), false},      {Widget(bar->GetRadio(2)), false},
        {Widget(bar->GetLogo()), true},         {Widget(bar->GetTitle()), true},
    };
    for (const Expect& e : expected) {
        ASSERT_NE(nullptr, e.widget);
        // isVisibleTo looks only at the flags from the control up to the view, so the result does
        // not depend on whether the bar itself is on screen.
        EXPECT_EQ(e.shown, e.widget->isVisibleTo(view)) << e.widget->metaObject()->className();
    }
    EXPECT_EQ(QPoint(28, 20), Widget(bar->GetLogo())->pos());
    EXPECT_EQ(QPoint(81, 20), Widget(bar->GetTitle())->pos());
    // Hidden radio buttons are placed too, so their positions can be checked although none of them
    // shows.
    EXPECT_EQ(QPoint(116, 0), Widget(bar->GetRadio(0))->pos());
    EXPECT_EQ(QPoint(185, 0), Widget(bar->GetRadio(1))->pos());
    EXPECT_EQ(1, bar->GetRadio(0)->GetCheck());
}

TEST(ToolBarEventImp, ResizeTo800PlacesTheRightHandButtons)
{
    appTestApp();
    auto bar = CToolBarEventImp::CreateInstance(nullptr);
    bar->GetView()->MoveWindow(0, 0, 800, 80);
    ASSERT_TRUE(runEventsUntil([&] { return bar->GetUIWnd()->width() == 800; }, 10000));
    // Called directly so that the layout has certainly run for this size before the checks,
    // whether or not the widget's own resize reached the bar.
    bar->OnSize(0, 800, 80);
    // Rectangles as left, top, right, bottom: the controls take them inclusively.
    EXPECT_EQ(QRect(QPoint(766, 6), QPoint(790, 30)), Widget(bar->GetCloseButton())->geometry());
    // QRect built from two points includes both corners, so 737 to 761 is 25 pixels wide. That
    // leaves four free pixels, 762 to 765, before the close button at 766.
    EXPECT_EQ(QRect(QPoint(737, 6), QPoint(761, 30)), Widget(bar->GetMinButton())->geometry());
    EXPECT_EQ(QRect(QPoint(708, 9), QPoint(726, 27)), Widget(bar->GetConfigButton())->geometry());
    // The right and bottom values are the bar's full width and height. Taken inclusively, they
    // make the panel 98 by 81 pixels and carry it one pixel past the bar's last column, 799, and
    // last row, 79.
    EXPECT_EQ(QRect(QPoint(703, 0), QPoint(800, 80)), Widget(bar->GetColourPanel())->geometry());
    // The logo and title stay where they are.
    EXPECT_EQ(QPoint(28, 20), Widget(bar->GetLogo())->pos());
}

TEST(ToolBarEventImp, ResizeBeforeTheControlsExistChangesNothing)
{
    appTestApp();
    // Built by the constructor and not by CreateInstance, which leaves the controls unmade and
    // their getters null.
    CToolBarEventImp bar(nullptr);
    bar.OnSize(0, 800, 80); // no controls yet: must not touch them
    EXPECT_EQ(nullptr, bar.GetCloseButton());
}

} // namespace

namespace {

using namespace KavroTest;

TEST(ToolBarEventImp, RadioButtonsCheckOneAtATime)
{
    appTestApp();
    // The test keeps the main window's shared pointer so that reset() below can end it. If the bar
    // held a strong reference, the window would live on and the last click would still change the
    // buttons.
    auto main = std::make_shared<CMainFrameEventImp>();
    auto bar = CToolBarEventImp::CreateInstance(main);
    bar->RADIO_OnClicked(1, CToolBarEventImp::kRadioBId, POINT{0, 0});
    EXPECT_EQ(0, bar->GetRadio(0)->GetCheck());
    EXPECT_EQ(1, bar->GetRadio(1)->GetCheck());
    EXPECT_EQ(0, bar->GetRadio(2)->GetCheck());
    // 999 belongs to no radio button; an unknown id must leave the current choice alone instead of
    // clearing it.
    bar->RADIO_OnClicked(1, 999, POINT{0, 0});
    EXPECT_EQ(1, bar->GetRadio(1)->GetCheck());
    // Without the main window the radio buttons do nothing.
    main.reset();
    bar->RADIO_OnClicked(1, CToolBarEventImp::kRadioCId, POINT{0, 0});
    EXPECT_EQ(1, bar->GetRadio(1)->GetCheck());
    EXPECT_EQ(0, bar->GetRadio(2)->GetCheck());
}

// The whole main window, with the bar it makes.
TEST(ToolBarEventImp, MinimiseAndTheCloseQuestion)
{
    appTestApp();
    // Closing writes the settings file: into a fresh folder.
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    // The working directory belongs to the whole process, so it is remembered here and restored at
    // the end for the tests that follow.
    const QString oldDir = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(dir.path()));
    SetConfigFilePath(dir.file("config.xml"));
    std::shared_ptr<CMainFrameEventImp> main = CMainFrameEventImp::Create();
    ASSERT_NE(nullptr, main->GetMainDialog());
    std::shared_ptr<CToolBarEventImp> bar = main->GetToolBar();
    ASSERT_NE(nullptr, bar);
    QWidget* window = main->GetUIWnd();
    ASSERT_NE(nullptr, window);
    EXPECT_EQ(window, bar->GetUIWnd()->parentWidget());
    ConvertManager* manager = main->GetManager();
    // The scheduler must be running at this point, or the later checks that it survives one answer
    // and stops after the other would prove nothing.
    ASSERT_TRUE(manager->IsRunning());

    QWidget* minimise = Widget(bar->GetMinButton());
    QTest::mouseClick(minimise, Qt::LeftButton, Qt::NoModifier, minimise->rect().center());
    // Minimising may take effect only after further events, so the state is waited for, up to ten
    // seconds, instead of being read once.
    EXPECT_TRUE(runEventsUntil([&] { return window->isMinimized(); }, 10000));
    window->showNormal();

    {
        // The number given to the watcher decides the outcome: after 2 the scheduler and the
        // window stay, after 1 both are gone. Each watcher has its own block, so the first has
        // ended before the second starts counting boxes.
        MessageBoxWatcher boxes(2);
        bar->OnClose();
        // Must stop the test on failure, since the next line reads the first element.
        ASSERT_EQ(1u, boxes.Texts().size());
        EXPECT_EQ(L"Are you sure to close software?", boxes.Texts()[0]);
    }
    EXPECT_TRUE(manager->IsRunning());
    EXPECT_TRUE(window->isVisible());

    {
        MessageBoxWatcher boxes(1);
        QWidget* close = Widget(bar->GetCloseButton());
        // Goes through a real click on the button, whereas the first round called OnClose
        // directly; both ways must ask exactly one question.
        QTest::mouseClick(close, Qt::LeftButton, Qt::NoModifier, close->rect().center());
        ASSERT_EQ(1u, boxes.Texts().size());
    }
    EXPECT_FALSE(manager->IsRunning());
    EXPECT_FALSE(window->isVisible());
    // The close the bar asked for ends the window's run (the scheduler joined).
    main->Dlg_Close();
    main.reset();
    // Delivers events still queued from the teardown while the temporary folder is still the
    // working directory and the settings path still points into it.
    QCoreApplication::processEvents();
    QDir::setCurrent(oldDir);
    SetConfigFilePath("");
}

} // namespace
