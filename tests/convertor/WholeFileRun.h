// Runs the file component over a whole-file source into one format, from
// open to stop, as the application's task does.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "ComponentsTestSupport.h"
#include "Infra3/Error.h"

namespace WholeFileRun {

using namespace Kavro::StreamConvertor;

// Runs the file component from open to stop: the stop's answer and the last
// error behind a false one.
struct WholeRun {
    bool bOpened = false;
    bool bCompleted = false; // the progress reached 100 (or the run failed)
    bool bStopped = false;
    int nError = 0;
    int64_t nLeftOut = -1;         // the streams of the source not in the output
    int64_t nOtherVideo = -1;      // tracks of a kind beyond the one converted
    int64_t nOtherAudio = -1;
    int64_t nTurnLost = -1;        // the source's turn the format has no place for
    std::vector<int32_t> progress; // as seen while it ran
};

inline WholeRun ConvertWhole(const char* dest, const std::string& src, const std::string& out)
{
    WholeRun run;
    auto f2f = ComponentsTest::Make<IFileToFile>("UNKNOWN", dest);
    if (!f2f)
        return run;
    run.bOpened = f2f->openToFile(src.c_str(), out.c_str());
    if (!run.bOpened)
        return run;
    f2f->start(ConvertStatusProc());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < end) {
        int32_t percent = -1;
        const bool bGoing = f2f->getProgress(percent);
        if (run.progress.empty() || run.progress.back() != percent)
            run.progress.push_back(percent);
        if (!bGoing || percent == 100) {
            run.bCompleted = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Kavro::Infra::setLastError(0);
    run.bStopped = f2f->stop();
    run.nError = Kavro::Infra::getLastError();
    f2f->getProperty("leftout", run.nLeftOut);
    f2f->getProperty("othervideotracks", run.nOtherVideo);
    f2f->getProperty("otheraudiotracks", run.nOtherAudio);
    f2f->getProperty("turnlost", run.nTurnLost);
    return run;
}

} // namespace WholeFileRun
