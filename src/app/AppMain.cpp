// One instance per user, Qt and the UI library, texts, settings, the default
// output folder, the main window and the message loops, then the Qt event
// loop; the main window's close handling ends the run.
#include "app/AppMain.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QTranslator>

#include <string>

#include "app/AppUtils.h"
#include "app/ConfigPersistent.h"
#include "app/ConfigRegistry.h"
#include "app/LangString.h"
#include "app/MainFrameEventImp.h"
#include "app/SingleInstance.h"
#include "app/task/ZBMessageLoop.h"
#include "app/task/ZBMessageLoopManager.h"
#include "app/task/ZBThreadEx.h"
#include "platform/Platform.h"
#include "ui/ZBUI.h"

using TamborixBase::CZBMessageLoop;
using TamborixBase::CZBMessageLoopManager;
using TamborixBase::CZBThreadEx_Qt;

int RunProgram(int argc, char* argv[], const ProgramStartedHook& onStarted)
{
    // A second instance gives up at once, without a window or a message.
    if (AcquireSingleInstance(SingleInstanceLockPath("Mervanto")) == 0)
        return 0;

    QApplication app(argc, argv);
    ZBInitialize();
    ZBSetApplication(&app);

    std::wstring strAppDir = ZBGetAppDirPath();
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
    config.SetPersistent(new CConfigXMLPersistImp(ConfigFilePath().c_str()));
    config.LoadConfig();

    // The default output folder; only its last level is created.
    if (config.m_strGeneralDirectory.empty())
        config.m_strGeneralDirectory = DefaultOutputDirectory();
    ReplaceSlashes(config.m_strGeneralDirectory);
    QString strOutputDir = QString::fromStdWString(config.m_strGeneralDirectory);
    if (!QDir(strOutputDir).exists())
        QDir().mkdir(strOutputDir);

    std::shared_ptr<CMainFrameEventImp> pMainFrame = CMainFrameEventImp::Create();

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

    if (onStarted)
        onStarted(pMainFrame);
    app.exec();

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
