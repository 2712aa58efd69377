// Ways a run ends other than the close button, all led to the same close:
// the stop signals of a session's end, an exit() called while the run is on
// (Qt's X11 plugin calls it when the display connection breaks), and the
// main window destroyed by another X client.
#pragma once
#include <QAbstractNativeEventFilter>
#include <QObject>

#include <signal.h>

#include <functional>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP reach the GUI thread as a call of onSignal with
// the signal's number: the handler only writes that number to a pipe, which a
// socket notifier reads in the event loop. The earlier handlers come back
// when the object goes.
class StopSignalNotifier : public QObject {
public:
    explicit StopSignalNotifier(std::function<void(int)> onSignal);
    ~StopSignalNotifier() override;
    StopSignalNotifier(const StopSignalNotifier&) = delete;
    StopSignalNotifier& operator=(const StopSignalNotifier&) = delete;
    // False when the pipe could not be made (the signals keep their defaults).
    bool IsActive() const { return m_pNotifier != nullptr; }

private:
    void ReadSignals();

    std::function<void(int)> m_onSignal;
    int m_fds[2];
    QSocketNotifier* m_pNotifier;
    struct sigaction m_old[3];
};

// While set, onExit runs when exit() is called on this thread, before any
// atexit handler or static destructor (thread_local objects of the exiting
// thread are destroyed first), so that it can end the workers and leave with
// _exit while everything they use still lives. Cleared, exit() is plain again.
void SetExitOnThisThread(std::function<void()> onExit);

// Calls onGone once when the X window (an xcb window id) is destroyed, by
// this program or another client. Does nothing on other platforms.
class WindowGoneFilter : public QAbstractNativeEventFilter {
public:
    WindowGoneFilter(unsigned int nWindow, std::function<void()> onGone);
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    unsigned int m_nWindow;
    std::function<void()> m_onGone;
};
