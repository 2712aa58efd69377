// The program's whole run in a process of its own (the same run main() makes):
// closing the window while a conversion runs ends the process with status 0,
// and the settings go to the program's place, never to the current folder.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTimer>
#include <QWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "ConvertTestSupport.h"
#include "app/AppMain.h"
#include "app/ConvertManager.h"
#include "app/MainFrameEventImp.h"
#include "app/NewTasksEventImp.h"
#include "app/task/ZBConcreteTask.h"
#include "app/task/ZBMessageLoopManager.h"
#include "common/TempDir.h"

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::weak_ptr<CMainFrameEventImp> g_weakFrame;

// In the child: the program's run, with a task added once the window shows;
// the window is closed once the conversion is held at the gate, mid-file.
[[noreturn]] void RunAndCloseDuringConversion(const std::string& source, const std::string& out,
                                              const std::string& runtime)
{
    // A lock of its own, so that parallel runs of the tests do not see a
    // second instance.
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    auto gate = std::make_shared<ConvertTest::ConversionGate>();
    gate->Hold(10 * ConvertManager::kBlockSize);
    static char name[] = "VideoConverter";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    int nStatus = RunProgram(argc, argv, [&](const std::shared_ptr<CMainFrameEventImp>& pFrame) {
        ConvertManager* pManager = pFrame->GetManager();
        pManager->SetBlockHook([gate](ConvertFile& item) { gate->OnBlock(item); });
        NewTaskEntry entry;
        std::memset(&entry, 0, sizeof entry);
        std::strncpy(entry.name, "large.ts", sizeof entry.name - 1);
        std::strncpy(entry.path, source.c_str(), sizeof entry.path - 1);
        pFrame->AddTask(&entry, out.c_str(), "mp4");
        std::weak_ptr<CMainFrameEventImp> weakFrame = pFrame;
        g_weakFrame = pFrame;
        auto* pTicker = new QTimer(pFrame->GetUIWnd());
        QObject::connect(pTicker, &QTimer::timeout, [gate, weakFrame, pTicker] {
            auto pHeld = weakFrame.lock();
            if (pHeld && gate->HeldCount() == 1) {
                pTicker->stop();
                // A backlog of updates, as a busy worker leaves it: the loop
                // runs one per turn, so some are still queued when the run ends.
                auto pLoop = TamborixBase::CZBMessageLoopManager::Instance()->GetMessageLoop(
                    TamborixBase::ML_MAIN);
                for (int i = 0; pLoop && i < 1000; ++i)
                    pLoop->PostTask(TamborixBase::MakeTask(&CMainFrameEventImp::SetPos, pHeld,
                                                           std::shared_ptr<ConvertFile>(), 0));
                pHeld->GetUIWnd()->close();
            }
        });
        pTicker->start(10);
    });
    // The window is gone before the application object (inside the run).
    if (!g_weakFrame.expired())
        nStatus = 3;
    std::fprintf(stderr, "program ended: %d\n", nStatus);
    std::exit(nStatus);
}

} // namespace

TEST(ProgramExit, ClosingDuringAConversionEndsWithStatusZeroAndLeavesTheCurrentFolderAlone)
{
    std::string source = ConvertTest::SourceLargeTs();
    ASSERT_FALSE(source.empty());
    // The child process runs this body again: it takes the parent's folder
    // from the environment instead of making one of its own.
    const char kDirVariable[] = "KAVRO_PROGRAM_EXIT_DIR";
    std::unique_ptr<KavroTest::TempDir> pOwnDir;
    std::string base;
    if (const char* szInherited = std::getenv(kDirVariable)) {
        base = szInherited;
    } else {
        pOwnDir = std::make_unique<KavroTest::TempDir>("app_exit");
        base = pOwnDir->path();
        ASSERT_FALSE(base.empty());
        setenv(kDirVariable, base.c_str(), 1);
    }
    std::string out = base + "/out";
    std::string runtime = base + "/run";
    ::mkdir(out.c_str(), 0700);
    ::mkdir(runtime.c_str(), 0700);
    // Started from a folder that holds a config.xml of something else.
    const std::string unrelated = "<Other><Keep value=\"me\"/></Other>\n";
    if (pOwnDir)
        std::ofstream(base + "/config.xml", std::ios::binary) << unrelated;
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    ASSERT_EQ(0, chdir(base.c_str()));
    // The leak report at exit is not what is looked at here.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(RunAndCloseDuringConversion(source, out, runtime), ::testing::ExitedWithCode(0),
                "program ended: 0");
    unsetenv(kDirVariable);
    EXPECT_EQ(0, chdir(cwd));
    EXPECT_EQ(unrelated, ReadAll(base + "/config.xml"));
    // The paused task's partial output was finished by its component.
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(out + "/large.mp4")));
}
