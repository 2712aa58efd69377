// The designer-form main window: its widgets, names, size, title and the
// meta-object code that moc wrote for it.
#include "app/Mervanto.h"

#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>

#include <gtest/gtest.h>

#include "AppTestSupport.h"

namespace {

// Checks each widget of the form against the one QMainWindow itself reports, so a widget that was
// created but never installed is noticed.
TEST(Mervanto, FormBuildsTheWindow)
{
    // Qt needs its application object before the first widget is constructed, so this call comes
    // first in each test here.
    KavroTest::appTestApp();
    Mervanto window;
    const MervantoForm& form = window.Form();
    EXPECT_EQ("MervantoClass", window.objectName());
    EXPECT_EQ(QSize(600, 400), window.size());
    EXPECT_EQ("Mervanto", window.windowTitle());
    ASSERT_TRUE(form.menuBar && form.mainToolBar && form.centralWidget && form.statusBar);
    EXPECT_EQ(form.menuBar, window.menuBar());
    EXPECT_EQ(form.centralWidget, window.centralWidget());
    EXPECT_EQ(form.statusBar, window.statusBar());
    // QMainWindow has no getter for a single tool bar, so the tool bar is checked through its
    // parent.
    EXPECT_EQ(&window, form.mainToolBar->parent());
    EXPECT_EQ("menuBar", form.menuBar->objectName());
    EXPECT_EQ("mainToolBar", form.mainToolBar->objectName());
    EXPECT_EQ("centralWidget", form.centralWidget->objectName());
    EXPECT_EQ("statusBar", form.statusBar->objectName());
}

TEST(Mervanto, KeepsAGivenObjectName)
{
    KavroTest::appTestApp();
    QWidget parent;
    // Declared after its parent, the window is destroyed first and leaves the parent's child list,
    // so the parent does not delete it a second time.
    Mervanto window(&parent, Qt::Tool);
    EXPECT_EQ(&parent, window.parentWidget());
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::Tool));
    window.setObjectName("Named");
    MervantoForm form;
    // Setting up a second form on the renamed window must keep "Named" and not put "MervantoClass"
    // back.
    form.setupUi(&window);
    EXPECT_EQ("Named", window.objectName());
}

TEST(Mervanto, MetaObject)
{
    KavroTest::appTestApp();
    Mervanto window;
    const QMetaObject* meta = window.metaObject();
    EXPECT_STREQ("Mervanto", meta->className());
    EXPECT_EQ(&QMainWindow::staticMetaObject, meta->superClass());
    // The offset is the number of inherited methods, so an offset equal to the count means the
    // class adds none of its own. The same holds for properties.
    EXPECT_EQ(meta->methodOffset(), meta->methodCount());
    EXPECT_EQ(meta->propertyOffset(), meta->propertyCount());
    // The revision this Qt's own moc wrote for its classes.
    EXPECT_EQ(QMainWindow::staticMetaObject.d.data[0], meta->d.data[0]);
    EXPECT_EQ(&window, window.qt_metacast("Mervanto"));
    EXPECT_EQ(nullptr, window.qt_metacast(nullptr));
    // qt_metacast returns a void pointer, so the expected address is that of the QMainWindow base.
    EXPECT_EQ(static_cast<QMainWindow*>(&window), window.qt_metacast("QMainWindow"));
    EXPECT_EQ(&window, qobject_cast<Mervanto*>(static_cast<QObject*>(&window)));
}

} // namespace
