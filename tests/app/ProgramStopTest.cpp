// Every way a run can end while a conversion is under way (the close button, a
// stop signal, the display going away)
// ends the process with status 0 and leaves each kept output finished on its
// last whole frame. Each run is a process of its own; the conversion is held
// at the gate mid-source, so the stop always comes in the middle of a file.
#include <gtest/gtest.h>

#include <QTimer>
#include <QWidget>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ConvertTestSupport.h"
#include "app/AppMain.h"
#include "app/ConfigPersistent.h"
#include "app/ConvertManager.h"
#include "app/MainFrameEventImp.h"
#include "app/NewTasksEventImp.h"
#include "common/TempDir.h"
#include "common/TestMedia.h"
#include "XvfbServer.h"

namespace {

enum class StopWay { Close, Term, Int, Hup, LostDisplay, XServerGone };

const char* WayName(StopWay way)
{
    switch (way) {
    case StopWay::Close:
        return "Close";
    case StopWay::Term:
        return "Term";
    case StopWay::Int:
        return "Int";
    case StopWay::Hup:
        return "Hup";
    case StopWay::LostDisplay:
        return "LostDisplay";
    case StopWay::XServerGone:
        return "XServerGone";
    }
    return "";
}

// In the child: the program's run with one task, stopped the given way once
// the conversion is held at the gate mid-source.
[[noreturn]] void RunAndStop(const std::string& source, const std::string& outDir,
                             const std::string& runtime, const std::string& settings,
                             const char* szFormat, StopWay way, pid_t xServer)
{
    // A hang fails the test instead of holding it.
    ::alarm(240);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    SetConfigFilePath(settings);
    auto gate = std::make_shared<ConvertTest::ConversionGate>();
    gate->Hold(10 * ConvertManager::kBlockSize);
    static char name[] = "VideoConverter";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    int nStatus = RunProgram(argc, argv, [&](const std::shared_ptr<CMainFrameEventImp>& pFrame) {
        pFrame->GetManager()->SetBlockHook([gate](ConvertFile& item) { gate->OnBlock(item); });
        NewTaskEntry entry;
        std::memset(&entry, 0, sizeof entry);
        std::strncpy(entry.name, "large.ts", sizeof entry.name - 1);
        std::strncpy(entry.path, source.c_str(), sizeof entry.path - 1);
        pFrame->AddTask(&entry, outDir.c_str(), szFormat);
        std::weak_ptr<CMainFrameEventImp> weakFrame = pFrame;
        auto* pTicker = new QTimer(pFrame->GetUIWnd());
        QObject::connect(pTicker, &QTimer::timeout, [gate, weakFrame, pTicker, way, xServer] {
            auto pHeld = weakFrame.lock();
            if (!pHeld || gate->HeldCount() != 1)
                return;
            pTicker->stop();
            switch (way) {
            case StopWay::Close:
                pHeld->GetUIWnd()->close();
                break;
            case StopWay::Term:
                ::kill(::getpid(), SIGTERM);
                break;
            case StopWay::Int:
                ::kill(::getpid(), SIGINT);
                break;
            case StopWay::Hup:
                ::kill(::getpid(), SIGHUP);
                break;
            case StopWay::LostDisplay:
                // What the X11 plugin does when its connection breaks: exit()
                // on the GUI thread, from inside the event loop.
                std::exit(1);
            case StopWay::XServerGone:
                ::kill(xServer, SIGKILL);
                break;
            }
        });
        pTicker->start(10);
    });
    std::fprintf(stderr, "program ended: %d\n", nStatus);
    std::exit(nStatus);
}

struct StopCase {
    const char* format;
    StopWay way;
};

void PrintTo(const StopCase& c, std::ostream* os)
{
    *os << c.format << " " << WayName(c.way);
}

class ProgramStop : public ::testing::TestWithParam<StopCase> {
};

TEST_P(ProgramStop, EndsWithStatusZeroAndTheKeptOutputDecodesToItsLastFrame)
{
    const StopCase& param = GetParam();
    std::string source = ConvertTest::SourceLargeTs();
    ASSERT_FALSE(source.empty());
    const bool bX11 = param.way == StopWay::XServerGone;
    // The child runs this body again: it takes the parent's folder and X
    // server from the environment instead of making its own.
    const char kDirVariable[] = "KAVRO_PROGRAM_STOP_DIR";
    const char kServerVariable[] = "KAVRO_PROGRAM_STOP_XSERVER";
    std::unique_ptr<KavroTest::TempDir> pOwnDir;
    std::string base;
    pid_t xServer = 0;
    if (const char* szInherited = std::getenv(kDirVariable)) {
        base = szInherited;
        if (const char* szServer = std::getenv(kServerVariable))
            xServer = static_cast<pid_t>(std::atol(szServer));
    } else {
        pOwnDir = std::make_unique<KavroTest::TempDir>("app_stop");
        base = pOwnDir->path();
        ASSERT_FALSE(base.empty());
        if (bX11) {
            xServer = KavroTest::StartXServer();
            if (xServer == 0)
                GTEST_SKIP() << "no X server (Xvfb) to run the program on";
            setenv(kServerVariable, std::to_string(xServer).c_str(), 1);
        }
        setenv(kDirVariable, base.c_str(), 1);
    }
    std::string out = base + "/out";
    std::string runtime = base + "/run";
    std::string settings = base + "/settings.xml";
    ::mkdir(out.c_str(), 0700);
    ::mkdir(runtime.c_str(), 0700);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    setenv("QT_QPA_PLATFORM", bX11 ? "xcb" : "offscreen", 1);
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(RunAndStop(source, out, runtime, settings, param.format, param.way, xServer),
                ::testing::ExitedWithCode(0), "");
    unsetenv(kDirVariable);
    unsetenv(kServerVariable);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    KavroTest::StopXServer(xServer);

    // The settings were saved on the way out.
    struct stat st;
    EXPECT_EQ(0, ::stat(settings.c_str(), &st));
    // The output as far as it got, finished: it decodes without an error up
    // to its last frame, which is a whole one.
    std::string output = out + "/large." + param.format;
    ASSERT_EQ(0, ::stat(output.c_str(), &st)) << output;
    const ConvertTest::Decoded decoded = ConvertTest::DecodeWholeFile(output);
    EXPECT_EQ("", decoded.errors);
    EXPECT_GT(decoded.nVideoFrames, 0);
}

std::string CaseName(const ::testing::TestParamInfo<StopCase>& info)
{
    return std::string(info.param.format) + WayName(info.param.way);
}

const StopWay kEveryWay[] = {StopWay::Close, StopWay::Term, StopWay::Int, StopWay::Hup,
                             StopWay::LostDisplay};

std::vector<StopCase> EveryFormatAndWay()
{
    std::vector<StopCase> cases;
    for (const char* szFormat : {"mp4", "avi", "flv", "asf", "ts"})
        for (StopWay way : kEveryWay)
            cases.push_back({szFormat, way});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Offscreen, ProgramStop, ::testing::ValuesIn(EveryFormatAndWay()),
                         CaseName);

// On a real X server, killed mid-conversion.
INSTANTIATE_TEST_SUITE_P(X11, ProgramStop, ::testing::Values(StopCase{"mp4", StopWay::XServerGone}),
                         CaseName);

} // namespace
