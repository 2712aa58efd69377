// The program's run, from the instance lock to the last object: main() calls
// it, and tests run it in a process of its own.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CMainFrameEventImp;

// Called once the main window is shown, before the event loop runs.
using ProgramStartedHook = std::function<void(const std::shared_ptr<CMainFrameEventImp>&)>;

// The exit status: 0 also for a second instance that gave up at once.
int RunProgram(int argc, char* argv[], const ProgramStartedHook& onStarted = nullptr);

// What the command line asks of the window program.
struct ProgramArguments {
    bool bHelp = false;
    bool bVersion = false;
    // Files to list for conversion, as whole paths (relative ones are taken
    // from the current folder). Qt's own options and their values are not files.
    std::vector<std::string> files;
};
ProgramArguments ParseProgramArguments(int argc, char* argv[]);
std::string ProgramUsage();
std::string ProgramVersion();
