// The command-line converter's entry: the same conversions as the
// application's, from a shell, without a window.
#include <QString>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "Infra3/Print.h"
#include "app/cli/BatchOptions.h"
#include "app/cli/BatchRun.h"
#include "app/ProgramPlace.h"

namespace {

// The program's folder: its language files and settings are read from there,
// as the application's are from its own.
QString ProgramFolder()
{
    std::string strPath(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", &strPath[0], strPath.size() - 1);
    if (n <= 0)
        return QString();
    strPath.resize(size_t(n));
    const size_t nSlash = strPath.rfind('/');
    return QString::fromLocal8Bit(strPath.substr(0, nSlash == 0 ? 1 : nSlash).c_str());
}

// The libraries' diagnostics go to standard error, never into the JSON
// events on standard output.
void PrintToStandardError(const char* szText)
{
    std::fputs(szText, stderr);
}

} // namespace

int main(int argc, char* argv[])
{
    // The interrupts are taken by the run itself (sigtimedwait), so they are
    // blocked before any thread exists: every thread inherits the mask.
    sigset_t interrupts;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &interrupts, nullptr);
    // A reader of --json that goes away makes writes fail, not the run.
    std::signal(SIGPIPE, SIG_IGN);

    BatchOptions options;
    std::string strError;
    if (!ParseBatchOptions(argc, argv, options, strError)) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kBatchProgramName,
                     strError.c_str(), kBatchProgramName);
        return kBatchUsageError;
    }
    if (options.bHelp) {
        std::fputs(BatchUsage().c_str(), stdout);
        return 0;
    }
    if (options.bVersion) {
        std::fputs(BatchVersion().c_str(), stdout);
        return 0;
    }
    // Damage the readers note and pass over is for developers: the task's
    // own line says what became of it, and the bars stay whole.
    Kavro::Infra::setPrintFunction(Kavro::Infra::PrintProc(&PrintToStandardError));
    Kavro::Infra::setPrintLevel(1);
    SetProgramFolder(ProgramFolder().toStdWString());
    BatchRun run(options, interrupts);
    return run.Run();
}
