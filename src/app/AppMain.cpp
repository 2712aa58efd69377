// One instance per user, Qt and the UI library, texts, settings, the default
// output folder, the main window and the message loops, then the Qt event
// loop; the main window's close handling ends the run, whatever ends it: the
// close button, a stop signal, the display going away or the window being
// destroyed from outside.
#include "app/AppMain.h"

#include <QApplication>
#include <QStringList>
#include <QDir>
#include <QIcon>
#include <QSocketNotifier>
#include <QTimer>
#include <QTranslator>
#include <QWidget>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/AppUtils.h"
#include "app/ConfigPersistent.h"
#include "app/ConfigRegistry.h"
#include "app/LangString.h"
#include "app/MainFrameEventImp.h"
#include "app/ProgramEnd.h"
#include "app/ProgramPlace.h"
#include "app/SingleInstance.h"
#include "app/task/ZBMessageLoop.h"
#include "app/task/ZBMessageLoopManager.h"
#include "app/task/ZBThreadEx.h"
#include "convertor/StreamConvertorInit.h"
#include "platform/Platform.h"
#include "ui/ZBUI.h"

using TamborixBase::CZBMessageLoop;
using TamborixBase::CZBMessageLoopManager;
using TamborixBase::CZBThreadEx_Qt;

namespace {

// Qt's options that take the next argument as their value.
const char* const kQtValueOptions[] = {
    "-platform",    "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry",
    "-qwindowicon", "-qwindowtitle",       "-session",       "-style",  "-stylesheet",
    "-display",     "-geometry",           "-title",         "-name",
};

bool TakesValue(const char* szOption)
{
    const char* szName = szOption[1] == '-' ? szOption + 1 : szOption; // --style as -style
    if (std::strchr(szName, '='))
        return false;
    for (const char* szKnown : kQtValueOptions)
        if (std::strcmp(szName, szKnown) == 0)
            return true;
    return false;
}

std::string WholePath(const std::string& strPath)
{
    if (!strPath.empty() && strPath[0] == '/')
        return strPath;
    char szDir[4096];
    if (!::getcwd(szDir, sizeof szDir))
        return std::string();
    return std::string(szDir) + "/" + strPath;
}

QStringList ToQStringList(const std::vector<std::string>& files)
{
    QStringList list;
    for (const std::string& strFile : files)
        list << QString::fromLocal8Bit(strFile.c_str());
    return list;
}

} // namespace

ProgramArguments ParseProgramArguments(int argc, char* argv[])
{
    ProgramArguments arguments;
    bool bOptions = true;
    for (int i = 1; i < argc && argv[i]; ++i) {
        const char* szArg = argv[i];
        if (bOptions && std::strcmp(szArg, "--") == 0) {
            bOptions = false;
        } else if (bOptions && szArg[0] == '-' && szArg[1] != '\0') {
            if (std::strcmp(szArg, "--help") == 0)
                arguments.bHelp = true;
            else if (std::strcmp(szArg, "--version") == 0)
                arguments.bVersion = true;
            else if (TakesValue(szArg))
                ++i;
        } else if (*szArg) {
            std::string strPath = WholePath(szArg);
            if (!strPath.empty())
                arguments.files.push_back(strPath);
        }
    }
    return arguments;
}

std::string ProgramUsage()
{
    return "Usage: VideoConverter [OPTION]... [FILE]...\n"
           "Convert surveillance recordings into standard containers, in a window.\n"
           "\n"
           "Each FILE is listed in the New Task dialog, ready to be converted. When the\n"
           "program already runs for this user, its window comes to the front and takes\n"
           "the files; the new start then ends.\n"
           "\n"
           "      --help      display this help and exit\n"
           "      --version   output version information and exit\n"
           "\n"
           "Qt's own options (-platform, -style, ...) are taken as well.\n";
}

std::string ProgramVersion()
{
    const Kavro::Infra::CModuleVersion version = Kavro::StreamConvertor::StreamConvertorVersion();
    return "VideoConverter " + std::to_string(version.nMajor) + "." +
           std::to_string(version.nMinor) + "." + std::to_string(version.nPatch) + "\n";
}

int RunProgram(int argc, char* argv[], const ProgramStartedHook& onStarted)
{
    // Help and version need neither a display nor the instance lock.
    const ProgramArguments arguments = ParseProgramArguments(argc, argv);
    if (arguments.bHelp || arguments.bVersion) {
        std::fputs(arguments.bHelp ? ProgramUsage().c_str() : ProgramVersion().c_str(), stdout);
        return 0;
    }
    // A later start says so, asks the running instance to show its window and
    // ends; it waits for nothing, so a hung instance cannot hold it.
    const std::string strSocketPath = SingleInstanceSocketPath("Mervanto");
    if (AcquireSingleInstance(SingleInstanceLockPath("Mervanto")) == 0) {
        bool bAsked = AskRunningInstanceToOpen(strSocketPath, arguments.files);
        std::fprintf(stderr, "%s\n",
                     bAsked ? "The program is already running: its window is brought to the front."
                            : "The program is already running.");
        return 0;
    }
    // Listening from the start: a later start made while this one still comes
    // up waits in the backlog until the window is there.
    int nListenFd = ListenForLaterStarts(strSocketPath);

    QApplication app(argc, argv);
    ZBInitialize();
    ZBSetApplication(&app);

    // The run-time files: beside the program in a build tree, under share/ when installed.
    std::wstring strAppDir = ProgramDataFolder();
    ZBSetSkinDirectory((strAppDir + L"/Skin/").c_str());
    ZBLoadStyleSheet(strAppDir + L"/Style.css");
    app.setWindowIcon(QIcon(QString::fromStdWString(strAppDir + L"/Skin/logo.png")));

    LoadQtLanguage();
    QTranslator qtTexts;
    if (GetLanguageId() != 0 && qtTexts.load(QString::fromStdWString(strAppDir + L"/qt_zh_CN.qm")))
        app.installTranslator(&qtTexts);

    // The settings file has one place: the program's folder, or the user's
    // configuration folder when the program's folder cannot be written.
    CConfigRegistry& config = CConfigRegistry::Instance();
    const std::wstring strSettingsNote = LoadSettingsAtStart(config);

    // The default output folder; only its last level is created.
    if (config.m_strGeneralDirectory.empty())
        config.m_strGeneralDirectory = DefaultOutputDirectory();
    ReplaceSlashes(config.m_strGeneralDirectory);
    QString strOutputDir = QString::fromStdWString(config.m_strGeneralDirectory);
    if (!QDir(strOutputDir).exists())
        QDir().mkdir(strOutputDir);

    std::shared_ptr<CMainFrameEventImp> pMainFrame = CMainFrameEventImp::Create();
    if (pMainFrame && !strSettingsNote.empty())
        pMainFrame->ShowNote(strSettingsNote);

    std::shared_ptr<CZBMessageLoop> pMainLoop = CZBMessageLoop::Create(TamborixBase::ZB_LOOP_QT);
    pMainLoop->SetThreadId(static_cast<unsigned int>(Kavro::Platform::currentThreadId()));
    CZBMessageLoopManager::Instance()->Register(pMainLoop, TamborixBase::ML_MAIN);

    std::shared_ptr<CZBThreadEx_Qt> workers[5];
    const int workerIds[5] = {2, 3, 5, 6, 7};
    for (int i = 0; i < 5; ++i) {
        workers[i] = CZBThreadEx_Qt::Create(TamborixBase::ZB_LOOP_WORKER, 0);
        if (workers[i] && workers[i]->Start() == 0)
            CZBMessageLoopManager::Instance()->Register(workers[i]->GetMessageLoop(), workerIds[i]);
    }

    // Every end of the run goes through the window's close: it pauses the
    // conversions, finishes their outputs as far as they got and saves the
    // settings. Queued, so that it never runs inside another handler.
    std::weak_ptr<CMainFrameEventImp> weakFrame = pMainFrame;
    auto closeProgram = [weakFrame] {
        QTimer::singleShot(0, qApp, [weakFrame] {
            if (auto pFrame = weakFrame.lock())
                pFrame->Dlg_Close();
            else
                QCoreApplication::quit();
        });
    };
    StopSignalNotifier stopSignals([closeProgram](int) { closeProgram(); });

    // An exit() during the run (Qt's X11 plugin calls it when the display
    // connection breaks) would run the static destructors under the working
    // conversions: the close runs first, then the process ends at once.
    SetExitOnThisThread([weakFrame] {
        if (auto pFrame = weakFrame.lock())
            pFrame->Dlg_Close();
        std::fflush(nullptr);
        ::_exit(0);
    });

    // A main window destroyed by another X client leaves nothing to close the
    // run with: that is a close too.
    std::unique_ptr<WindowGoneFilter> pWindowGone;
    if (QGuiApplication::platformName() == QLatin1String("xcb") && pMainFrame &&
        pMainFrame->GetUIWnd()) {
        pWindowGone = std::make_unique<WindowGoneFilter>(
            static_cast<unsigned int>(pMainFrame->GetUIWnd()->winId()), closeProgram);
        app.installNativeEventFilter(pWindowGone.get());
    }

    // A later start asks for the window and hands over its files.
    std::unique_ptr<QSocketNotifier> pLaterStarts;
    if (nListenFd >= 0) {
        pLaterStarts = std::make_unique<QSocketNotifier>(nListenFd, QSocketNotifier::Read);
        QObject::connect(pLaterStarts.get(), &QSocketNotifier::activated, [weakFrame, nListenFd] {
            std::vector<std::string> files;
            while (AcceptLaterStart(nListenFd, &files)) {
                auto pFrame = weakFrame.lock();
                QWidget* pWnd = pFrame ? pFrame->GetUIWnd() : nullptr;
                if (!pWnd)
                    continue;
                pWnd->showNormal();
                pWnd->raise();
                pWnd->activateWindow();
            }
            // Queued: the dialog runs its own loop, never inside this handler.
            if (!files.empty())
                QTimer::singleShot(0, qApp, [weakFrame, files] {
                    if (auto pFrame = weakFrame.lock())
                        pFrame->OpenFiles(ToQStringList(files));
                });
        });
    }
    if (!arguments.files.empty())
        QTimer::singleShot(0, qApp, [weakFrame, files = arguments.files] {
            if (auto pFrame = weakFrame.lock())
                pFrame->OpenFiles(ToQStringList(files));
        });

    if (onStarted)
        onStarted(pMainFrame);
    app.exec();
    SetExitOnThisThread(nullptr);
    if (pWindowGone)
        app.removeNativeEventFilter(pWindowGone.get());
    pLaterStarts.reset();
    if (nListenFd >= 0) {
        ::close(nListenFd);
        ::unlink(strSocketPath.c_str());
    }

    // The close has stopped the scheduler and waited for every worker (again
    // here for a run that ended another way), so nothing posts any more. The
    // updates still queued hold the window: they are dropped, and the window
    // goes while the application object, whose fonts it uses, still lives.
    if (pMainFrame)
        pMainFrame->Dlg_Close();
    CZBMessageLoopManager::Instance()->Register(nullptr, TamborixBase::ML_MAIN);
    pMainLoop->DropPendingTasks();
    pMainLoop.reset();
    CZBMessageLoopManager::Shutdown();
    for (int i = 4; i >= 0; --i)
        workers[i].reset();
    pMainFrame.reset();
    return 0;
}
