// The main window destroyed by another X client (a window tool) ends the run
// as its close does: the process leaves the event loop and ends with status 0.
// The program runs on an X server of the test's own; the test, as the other
// client, watches the screen for the window to be mapped and destroys it then.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/AppMain.h"
#include "app/ConfigPersistent.h"
#include "common/TempDir.h"
#include "XvfbServer.h"

#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#define KAVRO_TEST_HAVE_XCB 1
#endif

namespace {

#ifdef KAVRO_TEST_HAVE_XCB

// The few libxcb calls of the other client, taken from the library at run
// time: the tests link no X library of their own.
struct Xcb {
    void* pLib = nullptr;
    decltype(&xcb_connect) connect = nullptr;
    decltype(&xcb_connection_has_error) hasError = nullptr;
    decltype(&xcb_get_setup) getSetup = nullptr;
    decltype(&xcb_setup_roots_iterator) roots = nullptr;
    decltype(&xcb_change_window_attributes_checked) changeAttributes = nullptr;
    decltype(&xcb_request_check) requestCheck = nullptr;
    decltype(&xcb_get_file_descriptor) fileDescriptor = nullptr;
    decltype(&xcb_poll_for_event) pollForEvent = nullptr;
    decltype(&xcb_destroy_window) destroyWindow = nullptr;
    decltype(&xcb_flush) flush = nullptr;
    decltype(&xcb_disconnect) disconnect = nullptr;

    bool Load()
    {
        pLib = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!pLib)
            return false;
        return Get(connect, "xcb_connect") && Get(hasError, "xcb_connection_has_error") &&
               Get(getSetup, "xcb_get_setup") && Get(roots, "xcb_setup_roots_iterator") &&
               Get(changeAttributes, "xcb_change_window_attributes_checked") &&
               Get(requestCheck, "xcb_request_check") &&
               Get(fileDescriptor, "xcb_get_file_descriptor") &&
               Get(pollForEvent, "xcb_poll_for_event") &&
               Get(destroyWindow, "xcb_destroy_window") && Get(flush, "xcb_flush") &&
               Get(disconnect, "xcb_disconnect");
    }
    template <class F>
    bool Get(F& f, const char* szName)
    {
        f = reinterpret_cast<F>(dlsym(pLib, szName));
        return f != nullptr;
    }
};

// The other client: it watches the root window's children from before the
// program starts, so no map can pass unseen, and destroys the first ordinary
// window mapped there (the program maps only its main window) once it is
// viewable. It keeps its connection until the server reports the window gone:
// a client that hangs up right after sending its request can lose it, as the
// server drops what it has not yet read from a client that hung up.
class WindowDestroyer {
public:
    // False when the X server cannot be reached or watched.
    bool Connect()
    {
        if (m_stop[0] < 0 || !m_xcb.Load())
            return false;
        m_pConnection = m_xcb.connect(nullptr, nullptr);
        if (!m_pConnection || m_xcb.hasError(m_pConnection))
            return false;
        m_nRoot = m_xcb.roots(m_xcb.getSetup(m_pConnection)).data->root;
        const uint32_t nMask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        // Checked: the watch is in place before the program is started.
        xcb_generic_error_t* pError = m_xcb.requestCheck(
            m_pConnection,
            m_xcb.changeAttributes(m_pConnection, m_nRoot, XCB_CW_EVENT_MASK, &nMask));
        if (pError) {
            std::free(pError);
            return false;
        }
        return true;
    }
    WindowDestroyer()
    {
        if (::pipe2(m_stop, O_CLOEXEC) != 0)
            m_stop[0] = m_stop[1] = -1;
    }
    ~WindowDestroyer()
    {
        if (m_pConnection)
            m_xcb.disconnect(m_pConnection);
        for (int fd : m_stop)
            if (fd >= 0)
                ::close(fd);
    }
    WindowDestroyer(const WindowDestroyer&) = delete;
    WindowDestroyer& operator=(const WindowDestroyer&) = delete;

    // Ends a wait of DestroyFirstMapped early (the program ended first).
    void Stop()
    {
        const char c = 0;
        ssize_t nIgnored = ::write(m_stop[1], &c, 1);
        (void)nIgnored;
    }

    // Waits up to nSeconds (or until Stop) for the window to be mapped,
    // destroys it and waits for the server's notice that it is gone. The
    // destroyed window, or 0.
    uint32_t DestroyFirstMapped(int nSeconds)
    {
        uint32_t nMapped = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
        pollfd fds[2] = {{m_xcb.fileDescriptor(m_pConnection), POLLIN, 0},
                         {m_stop[0], POLLIN, 0}};
        bool bStopped = false;
        while (std::chrono::steady_clock::now() < deadline) {
            while (xcb_generic_event_t* pEvent = m_xcb.pollForEvent(m_pConnection)) {
                const uint8_t nType = pEvent->response_type & 0x7f;
                if (nType == XCB_MAP_NOTIFY && nMapped == 0) {
                    auto* pMap = reinterpret_cast<xcb_map_notify_event_t*>(pEvent);
                    if (pMap->event == m_nRoot && !pMap->override_redirect) {
                        nMapped = pMap->window;
                        m_xcb.destroyWindow(m_pConnection, nMapped);
                        m_xcb.flush(m_pConnection);
                    }
                } else if (nType == XCB_DESTROY_NOTIFY && nMapped != 0) {
                    auto* pDestroy = reinterpret_cast<xcb_destroy_notify_event_t*>(pEvent);
                    if (pDestroy->window == nMapped) {
                        std::free(pEvent);
                        return nMapped;
                    }
                }
                std::free(pEvent);
            }
            // Stopped: the events that came before it have been read.
            if (bStopped || m_xcb.hasError(m_pConnection))
                return 0;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (::poll(fds, 2, static_cast<int>(std::max<int64_t>(left.count(), 0))) > 0 &&
                fds[1].revents)
                bStopped = true;
        }
        return 0;
    }

private:
    Xcb m_xcb;
    xcb_connection_t* m_pConnection = nullptr;
    xcb_window_t m_nRoot = 0;
    int m_stop[2] = {-1, -1};
};

// In the child: the program's run, left to end on its own.
[[noreturn]] void RunUntilItEnds(const std::string& runtime, const std::string& settings)
{
    // A run that does not end fails the test instead of holding it.
    ::alarm(120);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    SetConfigFilePath(settings);
    static char name[] = "VideoConverter";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    std::exit(RunProgram(argc, argv, nullptr));
}

#endif // KAVRO_TEST_HAVE_XCB

TEST(WindowDestroyed, FromOutsideEndsTheRunAsItsClose)
{
#ifndef KAVRO_TEST_HAVE_XCB
    GTEST_SKIP() << "built without the X client headers";
#else
    // The child runs this body again: it takes the parent's folder from the
    // environment and only runs the program.
    const char kDirVariable[] = "KAVRO_WINDOW_DESTROYED_DIR";
    std::unique_ptr<KavroTest::TempDir> pOwnDir;
    std::string base;
    pid_t xServer = 0;
    std::unique_ptr<WindowDestroyer> pDestroyer;
    if (const char* szInherited = std::getenv(kDirVariable)) {
        base = szInherited;
    } else {
        pOwnDir = std::make_unique<KavroTest::TempDir>("app_window_gone");
        base = pOwnDir->path();
        ASSERT_FALSE(base.empty());
        xServer = KavroTest::StartXServer();
        if (xServer == 0)
            GTEST_SKIP() << "no X server (Xvfb) to run the program on";
        pDestroyer = std::make_unique<WindowDestroyer>();
        if (!pDestroyer->Connect()) {
            KavroTest::StopXServer(xServer);
            FAIL() << "cannot watch the X server's windows";
        }
        setenv(kDirVariable, base.c_str(), 1);
    }
    const std::string runtime = base + "/run";
    const std::string settings = base + "/settings.xml";
    ::mkdir(runtime.c_str(), 0700);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);

    uint32_t nDestroyed = 0;
    std::thread destroyer;
    if (pDestroyer)
        destroyer = std::thread([&] { nDestroyed = pDestroyer->DestroyFirstMapped(120); });
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(RunUntilItEnds(runtime, settings), ::testing::ExitedWithCode(0), "");
    if (destroyer.joinable()) {
        pDestroyer->Stop();
        destroyer.join();
    }
    unsetenv(kDirVariable);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    pDestroyer.reset();
    KavroTest::StopXServer(xServer);

    EXPECT_NE(0u, nDestroyed) << "the main window was not seen mapped and destroyed";
    // The close saved the settings on the way out.
    struct stat st;
    EXPECT_EQ(0, ::stat(settings.c_str(), &st));
#endif
}

} // namespace
