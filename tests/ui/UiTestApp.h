// One QApplication for the UI tests of a process, made on first use (the
// platform comes from QT_QPA_PLATFORM, offscreen under CTest).
#pragma once
#include <QApplication>

namespace KavroTest {

inline QApplication* uiTestApp() {
    static int argc = 1;
    static char name[] = "test_ui";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

}  // namespace KavroTest
