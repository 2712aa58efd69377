/*
 * Turns three ways a run can end into callbacks: a stop signal travels from the handler through a
 * pipe to a socket notifier in the event loop, an exit() fires a thread-local object's destructor,
 * and an X DestroyNotify is picked out of the native events. The signal path shares one
 * process-wide descriptor, so one StopSignalNotifier at a time can be served.
 */
#include "app/ProgramEnd.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#define KAVRO_HAVE_XCB 1
#endif

namespace {

const int kStopSignals[3] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's write end for the handler; -1 while no notifier is set up.
std::atomic<int> g_nSignalWriteFd{-1};

void OnStopSignal(int nSignal)
{
    // Only async-signal-safe calls here.
    int nSavedErrno = errno;
    int fd = g_nSignalWriteFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        unsigned char byte = static_cast<unsigned char>(nSignal);
        ssize_t nIgnored = ::write(fd, &byte, 1);
        (void)nIgnored;
    }
    // write() may change errno, which the interrupted code may be about to test.
    errno = nSavedErrno;
}

} // namespace

StopSignalNotifier::StopSignalNotifier(std::function<void(int)> onSignal)
    : m_onSignal(std::move(onSignal)), m_fds{-1, -1}, m_pNotifier(nullptr)
{
    std::memset(m_old, 0, sizeof m_old);
    if (::pipe2(m_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_fds[0] = m_fds[1] = -1;
        return;
    }
    // Set before the handlers are installed, so that even the first signal finds the pipe.
    g_nSignalWriteFd.store(m_fds[1]);
    m_pNotifier = new QSocketNotifier(m_fds[0], QSocketNotifier::Read, this);
    QObject::connect(m_pNotifier, &QSocketNotifier::activated, this, [this] { ReadSignals(); });
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i)
        ::sigaction(kStopSignals[i], &action, &m_old[i]);
}

StopSignalNotifier::~StopSignalNotifier()
{
    if (!m_pNotifier)
        return;
    // The handlers go back first: with the pipe closed earlier, a late signal would write to a
    // dead or reused descriptor.
    for (int i = 0; i < 3; ++i)
        ::sigaction(kStopSignals[i], &m_old[i], nullptr);
    g_nSignalWriteFd.store(-1);
    delete m_pNotifier;
    ::close(m_fds[0]);
    ::close(m_fds[1]);
}

void StopSignalNotifier::ReadSignals()
{
    unsigned char bytes[16];
    ssize_t nRead;
    int nLast = 0;
    // The read end does not block, so an empty pipe ends the loop. SIGINT then SIGTERM leave bytes
    // 2 and 15: one call, with 15.
    while ((nRead = ::read(m_fds[0], bytes, sizeof bytes)) > 0)
        nLast = bytes[nRead - 1];
    // Several signals at once mean one close.
    if (nLast != 0 && m_onSignal)
        m_onSignal(nLast);
}

namespace {

struct ExitHook {
    std::function<void()> onExit;
    ~ExitHook()
    {
        // Emptied before the call, so that a SetExitOnThisThread from inside cannot destroy the
        // function while it runs.
        std::function<void()> run;
        run.swap(onExit);
        if (run)
            run();
    }
};

thread_local ExitHook t_exitHook;

} // namespace

void SetExitOnThisThread(std::function<void()> onExit)
{
    t_exitHook.onExit = std::move(onExit);
}

WindowGoneFilter::WindowGoneFilter(unsigned int nWindow, std::function<void()> onGone)
    : m_nWindow(nWindow), m_onGone(std::move(onGone))
{
}

bool WindowGoneFilter::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
#ifdef KAVRO_HAVE_XCB
    if (m_nWindow == 0 || !message || eventType != "xcb_generic_event_t")
        return false;
    auto* pEvent = static_cast<const xcb_generic_event_t*>(message);
    if ((pEvent->response_type & 0x7f) != XCB_DESTROY_NOTIFY)
        return false;
    auto* pDestroy = static_cast<const xcb_destroy_notify_event_t*>(message);
    if (pDestroy->window != m_nWindow)
        return false;
    // Cleared first, so that onGone cannot run twice even if it re-enters the event loop.
    m_nWindow = 0;
    if (m_onGone)
        m_onGone();
#else
    (void)eventType;
    (void)message;
#endif
    return false;
}
