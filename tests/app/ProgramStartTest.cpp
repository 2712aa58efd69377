// The program as a process: with no config.xml it starts, creates the default
// output folder beside itself and holds the instance lock; a second start
// says so and ends at once with status 0 while the first goes on, whose
// window it brings forward and to which it hands over its files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <memory>

#include "app/AppMain.h"
#include "app/NewTasksEventImp.h"
#include "app/ConfigPersistent.h"
#include "app/MainFrameEventImp.h"
#include "app/SingleInstance.h"
#include "common/TempDir.h"
#include "common/TestProcess.h"

// Runs the program as real processes and judges it by exit statuses, the instance lock, the window
// state and the file list of a dialog. One test spawns a copy of the executable and watches it
// from outside. The others call RunProgram in a death test child, where a timer inside the event
// loop spawns the executable as the second start and checks on it at each tick. First and second
// start meet through a shared XDG_RUNTIME_DIR, so it has to be set before either of them runs.
// Failures in a child reach the parent only as a nonzero status.
extern char** environ;

#ifdef KAVRO_APP_EXE

namespace {

// True while another process holds the lock file.
bool LockHeldElsewhere(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    // There is no O_CREAT above: a lock file not made yet counts as not held, and the probe does
    // not make it.
    if (fd < 0)
        return false;
    // A try that does not wait: success means nobody held the lock, and the close below gives it
    // up again.
    bool bHeld = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return bHeld;
}

bool Running(pid_t pid)
{
    // With WNOHANG, 0 means the child exists and has not ended. The first call after its end reaps
    // it and returns the pid, later ones return -1, so the answer stays false. Works only for a
    // child of this process.
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

} // namespace

TEST(ProgramStart, SecondInstanceEndsAtOnceWhileTheFirstRuns)
{
    KavroTest::TempDir dir("app_start");
    ASSERT_FALSE(dir.path().empty());
    // The program in a folder of its own: no config.xml there.
    std::string exe = dir.file("VideoConverter");
    std::filesystem::copy_file(KAVRO_APP_EXE, exe);
    std::string runtime = dir.file("run");
    ASSERT_EQ(0, ::mkdir(runtime.c_str(), 0700));

    // An inherited XDG_RUNTIME_DIR is left out, so that the one appended below is the only entry
    // of that name.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("XDG_RUNTIME_DIR=", 0) != 0)
            env.push_back(*e);
    env.push_back("XDG_RUNTIME_DIR=" + runtime);
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    // Pointers into the strings of env, so env must be complete by now: another push_back could
    // move the strings and leave these dangling.
    std::vector<char*> envp;
    for (std::string& s : env)
        envp.push_back(&s[0]);
    envp.push_back(nullptr);
    char* argv[] = {&exe[0], nullptr};

    pid_t first = 0;
    ASSERT_EQ(0, ::posix_spawn(&first, exe.c_str(), nullptr, nullptr, argv, envp.data()));
    // Set just for this call, so that the lock path is worked out with the folder the child was
    // given.
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::string lock = SingleInstanceLockPath("Mervanto");
    unsetenv("XDG_RUNTIME_DIR");

    // One deadline for both waits below: 120 seconds in all, not each. The first wait also stops
    // early when the child has ended.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!LockHeldElsewhere(lock) && Running(first) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(LockHeldElsewhere(lock));
    // The window comes after the output folder: wait for the folder.
    while (!std::filesystem::is_directory(dir.file("Video")) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("Video")));

    // Should the second start keep running, timeout ends it after 60 seconds with a nonzero
    // status, and the check of the exit code fails instead of the test hanging.
    KavroTest::ProcessResult second = KavroTest::runProcess(
        {"timeout", "60", exe},
        {"XDG_RUNTIME_DIR=" + runtime, "QT_QPA_PLATFORM=offscreen", "ASAN_OPTIONS=detect_leaks=0"},
        true);
    EXPECT_EQ(0, second.exitCode);
    EXPECT_NE(std::string::npos, second.out.find("already running")) << second.out;
    EXPECT_TRUE(Running(first));

    ::kill(first, SIGKILL);
    int status = 0;
    ::waitpid(first, &status, 0);
}

namespace {

// In the child: the program's run with its window minimised; a second start
// of the program is made, and the run is closed once the window has come
// back. Status 5 when it never comes back, 4 when the second start failed.
[[noreturn]] void RunAndStartAgain(const std::string& runtime, const std::string& settings)
{
    ::alarm(240);
    // The spawn below passes on environ, so the second start inherits this folder too.
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    SetConfigFilePath(settings);
    static char name[] = "VideoConverter";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    // The callback only sets things up and returns. Waiting in it would keep the event loop from
    // handling what brings the window back.
    int nStatus = RunProgram(argc, argv, [&](const std::shared_ptr<CMainFrameEventImp>& pFrame) {
        QWidget* pWnd = pFrame->GetUIWnd();
        pWnd->showMinimized();
        std::string exe = KAVRO_APP_EXE;
        char* args[] = {&exe[0], nullptr};
        pid_t second = 0;
        if (::posix_spawn(&second, exe.c_str(), nullptr, nullptr, args, environ) != 0)
            std::_Exit(4);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        auto* pTicker = new QTimer(pWnd);
        // Shared, because the timer's function copies what it captures and runs after this
        // callback has returned.
        auto bSecondEnded = std::make_shared<bool>(false);
        QObject::connect(pTicker, &QTimer::timeout, [=] {
            int status = 0;
            // The flag keeps waitpid from being called again once the process has been reaped.
            if (!*bSecondEnded && ::waitpid(second, &status, WNOHANG) == second) {
                *bSecondEnded = true;
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                    std::_Exit(4);
            }
            // The two conditions may come true in either order. If the second start ended well but
            // the window stays minimised, the ticks go on until the deadline.
            if (*bSecondEnded && !pWnd->isMinimized()) {
                pTicker->stop();
                pWnd->close();
            } else if (std::chrono::steady_clock::now() > deadline) {
                std::_Exit(5);
            }
        });
        pTicker->start(10);
    });
    std::exit(nStatus);
}

} // namespace

TEST(ProgramStart, SecondStartBringsTheRunningWindowForward)
{
    const char kDirVariable[] = "KAVRO_PROGRAM_START_DIR";
    std::unique_ptr<KavroTest::TempDir> pOwnDir;
    std::string base;
    // The threadsafe style starts the test binary anew and runs this body again in the child. The
    // variable leads it to the parent's folder, and with pOwnDir empty there, only the parent owns
    // that folder.
    if (const char* szInherited = std::getenv(kDirVariable)) {
        base = szInherited;
    } else {
        pOwnDir = std::make_unique<KavroTest::TempDir>("app_again");
        base = pOwnDir->path();
        ASSERT_FALSE(base.empty());
        setenv(kDirVariable, base.c_str(), 1);
    }
    std::string runtime = base + "/run";
    ::mkdir(runtime.c_str(), 0700);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(RunAndStartAgain(runtime, base + "/settings.xml"), ::testing::ExitedWithCode(0), "");
    // Otherwise a repeat in the same process would take this folder for an inherited one.
    unsetenv(kDirVariable);
}

namespace {

// In the child: the program started with one file lists it in the New Task
// dialog; a second start with another file hands it over, the open dialog
// lists both, and the run is closed. Status 6 when the files never show,
// 4 when the second start failed.
[[noreturn]] void RunWithFilesAndHandOver(const std::string& runtime, const std::string& settings,
                                          const std::string& first, const std::string& second)
{
    ::alarm(240);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    SetConfigFilePath(settings);
    static char name[] = "VideoConverter";
    std::string firstArg = first;
    char* argv[] = {name, &firstArg[0], nullptr};
    int argc = 2;
    int nStatus = RunProgram(argc, argv, [&](const std::shared_ptr<CMainFrameEventImp>& pFrame) {
        QWidget* pWnd = pFrame->GetUIWnd();
        std::weak_ptr<CMainFrameEventImp> weakFrame = pFrame;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        // 0 stands for "not started yet"; posix_spawn writes the pid here for later ticks.
        auto pSecond = std::make_shared<pid_t>(0);
        auto* pTicker = new QTimer(pWnd);
        QObject::connect(pTicker, &QTimer::timeout, [=] {
            // Checked first, since a tick without a visible dialog returns early below.
            if (std::chrono::steady_clock::now() > deadline)
                std::_Exit(6);
            auto pFrameNow = weakFrame.lock();
            auto pDialog = pFrameNow ? pFrameNow->GetNewTasksDlg() : nullptr;
            QWidget* pDialogWnd = pDialog ? pDialog->GetDialog()->GetUIWnd() : nullptr;
            if (!pDialogWnd || !pDialogWnd->isVisible())
                return;
            const int nCount = pDialog->GetFileList()->GetItemCount();
            // Ticks that still see one file after the spawn do nothing: the pid is no longer 0, so
            // the second start is made once.
            if (nCount == 1 && *pSecond == 0) {
                std::string exe = KAVRO_APP_EXE;
                std::string file = second;
                char* args[] = {&exe[0], &file[0], nullptr};
                if (::posix_spawn(pSecond.get(), exe.c_str(), nullptr, nullptr, args, environ) != 0)
                    std::_Exit(4);
            } else if (nCount == 2) {
                int status = 0;
                // This wait blocks the event loop, with the alarm above as its limit. Had two
                // files shown without a spawn, the pid would still be 0 and waitpid could not
                // return it, so that ends with 4 as well.
                if (::waitpid(*pSecond, &status, 0) != *pSecond || !WIFEXITED(status) ||
                    WEXITSTATUS(status) != 0)
                    std::_Exit(4);
                pTicker->stop();
                static_cast<QDialog*>(pDialogWnd)->done(7);
                // Closes the window on a later turn of the loop, after the dialog's done has
                // returned.
                QTimer::singleShot(0, pWnd, [pWnd] { pWnd->close(); });
            }
        });
        pTicker->start(10);
    });
    std::exit(nStatus);
}

} // namespace

TEST(ProgramStart, FilesOfTheStartAndOfALaterStartReachTheNewTaskDialog)
{
    const char kDirVariable[] = "KAVRO_PROGRAM_FILES_DIR";
    std::unique_ptr<KavroTest::TempDir> pOwnDir;
    std::string base;
    if (const char* szInherited = std::getenv(kDirVariable)) {
        base = szInherited;
    } else {
        pOwnDir = std::make_unique<KavroTest::TempDir>("app_files");
        base = pOwnDir->path();
        ASSERT_FALSE(base.empty());
        setenv(kDirVariable, base.c_str(), 1);
    }
    std::string runtime = base + "/run";
    ::mkdir(runtime.c_str(), 0700);
    // Parent and child both write these files, as the child runs the body again; "wb" leaves the
    // same content each time.
    for (const char* name : {"/first.ts", "/second.mp4"}) {
        FILE* f = std::fopen((base + name).c_str(), "wb");
        ASSERT_NE(nullptr, f);
        std::fputs("recording", f);
        std::fclose(f);
    }
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(RunWithFilesAndHandOver(runtime, base + "/settings.xml", base + "/first.ts",
                                        base + "/second.mp4"),
                ::testing::ExitedWithCode(0), "");
    unsetenv(kDirVariable);
}

#endif
