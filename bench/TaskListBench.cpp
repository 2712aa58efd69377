// One progress update of the main window's task list at 100, 1,000 and
// 10,000 rows: the row of the task is found and its bar set, as a worker's
// update does on the GUI thread. Run with QT_QPA_PLATFORM=offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstring>
#include <memory>
#include <string>

#include "app/ConfigPersistent.h"
#include "app/ConvertManager.h"
#include "app/MainFrameEventImp.h"
#include "app/NewTasksEventImp.h"
#include "ui/ZBUI.h"

namespace {

// The main window, made once for the run, with nothing converting.
struct Window {
    Window()
    {
        static int argc = 1;
        static char name[] = "TaskListBench";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
        ZBSetApplication(app.get());
        SetConfigFilePath((dir.path() + "/config.xml").toStdString());
        frame = CMainFrameEventImp::Create();
        frame->GetManager()->SetMaxTask(0);
    }
    void FillTo(int nRows)
    {
        NewTaskEntry entry;
        for (int i = frame->GetTaskList()->GetItemCount(); i < nRows; ++i) {
            std::memset(&entry, 0, sizeof entry);
            const std::string strName = "src" + std::to_string(i) + ".ts";
            const std::string strPath = dir.path().toStdString() + "/" + strName;
            std::strncpy(entry.name, strName.c_str(), sizeof entry.name - 1);
            std::strncpy(entry.path, strPath.c_str(), sizeof entry.path - 1);
            frame->AddTask(&entry, dir.path().toStdString().c_str(), "mp4");
        }
        QCoreApplication::processEvents();
    }

    std::unique_ptr<QApplication> app;
    QTemporaryDir dir;
    std::shared_ptr<CMainFrameEventImp> frame;
};

Window& TheWindow()
{
    static Window* s_pWindow = new Window();
    return *s_pWindow;
}

void TaskListProgressUpdate(benchmark::State& state)
{
    Window& window = TheWindow();
    window.FillTo(static_cast<int>(state.range(0)));
    // The last row's task: the far end of any walk of the list.
    std::shared_ptr<ConvertFile> pItem = window.frame->GetManager()->GetItems().back();
    int nPercent = 0;
    for (auto _ : state) {
        window.frame->SetPos(pItem, nPercent);
        nPercent = (nPercent + 1) % 100;
    }
    state.counters["rows"] = static_cast<double>(window.frame->GetTaskList()->GetItemCount());
}
BENCHMARK(TaskListProgressUpdate)->Arg(100)->Arg(1000)->Arg(10000);

} // namespace

BENCHMARK_MAIN();
