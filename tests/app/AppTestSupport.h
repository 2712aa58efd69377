// Shared pieces of the application-core tests: the process's QApplication
// (known to the UI library),
// running the GUI thread's event loop until a condition holds, and a capture
// of the task-trace lines.
#pragma once
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/task/ZBTask.h"
#include "ui/ZBUI.h"

namespace KavroTest {

inline QApplication* appTestApp()
{
    static int argc = 1;
    static char name[] = "test_app";
    static char* argv[] = {name, nullptr};
    // Handed to the UI library as start-up does, which gives the program's folder.
    static QApplication* app = [] {
        QApplication* created = new QApplication(argc, argv);
        ZBSetApplication(created);
        return created;
    }();
    return app;
}

// Processes GUI-thread events until done() or the time limit; true when done.
inline bool runEventsUntil(const std::function<bool()>& done, int nLimitMs = 240000)
{
    QElapsedTimer clock;
    clock.start();
    // A ticking timer so that waiting for events never outlasts a check.
    QTimer ticker;
    ticker.start(10);
    while (!done()) {
        if (clock.elapsed() > nLimitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Collects the trace lines while it lives, with the trace switched on.
class TraceCapture {
public:
    explicit TraceCapture(int nLevel)
    {
        instance() = this;
        TamborixBase::SetTaskTraceHook(&TraceCapture::hook);
        TamborixBase::SetTaskTraceLevel(nLevel);
        TamborixBase::SetTaskTraceEnabled(1);
    }
    ~TraceCapture()
    {
        TamborixBase::SetTaskTraceEnabled(0);
        TamborixBase::SetTaskTraceLevel(1);
        TamborixBase::SetTaskTraceHook(nullptr);
        instance() = nullptr;
    }
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }

private:
    static TraceCapture*& instance()
    {
        static TraceCapture* s_capture = nullptr;
        return s_capture;
    }
    static void hook(const char* szLine)
    {
        if (TraceCapture* capture = instance()) {
            std::lock_guard<std::mutex> guard(capture->m_lock);
            capture->m_lines.emplace_back(szLine);
        }
    }

    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

} // namespace KavroTest
