// Runs the file component over a whole-file source into one format, from
// open to stop, as the application's task does; the formats it converts into.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ComponentsTestSupport.h"
#include "Infra3/Error.h"
#include "StreamAnalzyer/StreamParser.h"

namespace WholeFileRun {

using namespace Kavro::StreamConvertor;

// The formats: the name the file component knows each by, and the output's
// extension.
struct Output {
    const char* name;
    const char* ext;
};
const Output kOutputs[] = {{"ts", "ts"},   {"ps", "mpg"},  {"mp4", "mp4"},
                           {"flv", "flv"}, {"asf", "asf"}, {"avi", "avi"}};

// Whether the format is among those of a list of extensions ("flv asf"):
// those that cannot hold a source's video.
inline bool Refuses(const char* szRefusedBy, const Output& o)
{
    const std::string list = std::string(" ") + szRefusedBy + " ";
    return list.find(std::string(" ") + o.ext + " ") != std::string::npos;
}

// Runs the file component from open to stop: the stop's answer and the last
// error behind a false one.
struct WholeRun {
    bool bOpened = false;
    bool bCompleted = false; // the progress reached 100 (or the run failed)
    bool bStopped = false;
    int nError = 0;
    int64_t nLeftOut = -1;    // the streams of the source not in the output
    int64_t nOtherVideo = -1; // tracks of a kind beyond the one converted
    int64_t nOtherAudio = -1;
    int64_t nTurnLost = -1;        // the source's turn the format has no place for
    int64_t nMirrorLost = -1;      // 1: the source's mirror, which it has none for
    int64_t nRateChanged = -1;     // 1: the pictures' rate changed after it chose one
    int64_t nRecovered = -1;       // the frames were found without the source's index
    int64_t nRecoveryMissing = -1; // what that recovery lacked
    int64_t nRecoveryTaken = -1;   // what it took from its reference
    int64_t nAudioMs = -1;         // milliseconds of sound written
    std::string reference;         // the recording whose parameter sets it used
    std::vector<int32_t> progress; // as seen while it ran
};

// reference: a recording for a source cut before its index ("" none).
inline WholeRun ConvertWhole(const char* dest, const std::string& src, const std::string& out,
                             const std::string& reference = "")
{
    WholeRun run;
    auto f2f = ComponentsTest::Make<IFileToFile>("UNKNOWN", dest);
    if (!f2f)
        return run;
    if (!reference.empty() &&
        !f2f->setOptionData("reference", reinterpret_cast<const uint8_t*>(reference.data()),
                            int32_t(reference.size())))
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
    f2f->getProperty("mirrorlost", run.nMirrorLost);
    f2f->getProperty("ratechanged", run.nRateChanged);
    f2f->getProperty("recovered", run.nRecovered);
    f2f->getProperty("recoverymissing", run.nRecoveryMissing);
    f2f->getProperty("recoverytaken", run.nRecoveryTaken);
    f2f->getProperty("audioms", run.nAudioMs);
    char szReference[1024] = "";
    if (f2f->getPropertyText("reference", szReference, int32_t(sizeof(szReference))))
        run.reference = szReference;
    return run;
}

// The presentation times (s) of the pictures our own parser reads from a
// file in file mode (the only reader of JQV), in file order; empty when it
// reads none. bAllStamped: every picture carried its presentation time.
inline std::vector<double> ParsedPictureTimes(const std::string& path, bool* pbAllStamped = nullptr)
{
    struct Pass {
        std::mutex lock;
        std::condition_variable ended;
        bool bEnded = false;
        static int OnIndex(void*, Kavro::StreamParser::FrameInfo* pFrame,
                           Kavro::StreamParser::IndexInfo* pIndex, int, void* pUser)
        {
            if (pFrame || pIndex)
                return -1; // the bytes are read back by entry
            Pass* pThis = static_cast<Pass*>(pUser);
            {
                std::lock_guard<std::mutex> guard(pThis->lock);
                pThis->bEnded = true;
            }
            pThis->ended.notify_all();
            return 0;
        }
    } pass;
    std::vector<double> times;
    if (pbAllStamped)
        *pbAllStamped = true;
    const int h = ParserCreateFile(path.c_str(), &Pass::OnIndex, &pass);
    if (h == 0)
        return times;
    {
        std::unique_lock<std::mutex> guard(pass.lock);
        pass.ended.wait_for(guard, std::chrono::seconds(120), [&] { return pass.bEnded; });
    }
    int nCount = 0;
    if (ParserGetIndexCount(h, Kavro::StreamParser::INDEX_FLAG_ALL, &nCount) == 0) {
        for (int i = 0; i < nCount; ++i) {
            Kavro::StreamParser::IndexInfo index;
            Kavro::StreamParser::FrameInfo frame;
            std::memset(&index, 0, sizeof index);
            std::memset(&frame, 0, sizeof frame);
            if (ParserGetFrameByIndex(h, i, &index, &frame) != 0)
                break;
            if (frame.nFrameType != Kavro::StreamParser::FRAME_TYPE_VIDEO)
                continue;
            const bool bStamped = (frame.nTimeFlags & Kavro::StreamParser::FRAME_TIME_PTS) != 0;
            if (!bStamped && pbAllStamped)
                *pbAllStamped = false;
            times.push_back(double(frame.nPts) / 90000.0);
        }
    }
    ParserDestroy(h);
    return times;
}

} // namespace WholeFileRun
