// One task of a batch as the command-line program follows it: its source and
// output, the state and reason the engine last told, how far it got, and
// when it started and ended. Kept on the program's main thread only.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "app/TaskFiles.h"
#include "app/cli/BatchHasher.h"

class ConvertFile;

struct BatchTask {
    int nNumber = 0;                    // 1, 2, ... in the batch's order
    std::string strSource;              // absolute path
    std::string strName;                // the source's file name
    std::string strOutput;              // the output path; empty for a task refused before it began
    std::shared_ptr<ConvertFile> pItem; // null for a task refused before it began
    int nState = 0;                     // ConvertFile's states, as last told
    std::string strReason;              // the engine's reason lines (language keys)
    int nPercent = 0;
    bool bStarted = false;
    bool bEnded = false;
    bool bInterrupted = false; // paused by an interrupt
    bool bSkipped = false;     // finished by an earlier run of the batch (its report)
    bool bResumed = false;     // goes on in the output an earlier run left interrupted
    // Bytes of that output made again and left as they were.
    uint64_t nOutputKept = 0;
    // The output as the task left it, for a later run (an interrupted task's).
    bool bHasKept = false;
    TaskFiles::KeptOutput kept;
    // The source as the task found it (size, time, first bytes' hash) while
    // its whole hash is not known: what a later run checks before it goes
    // on in that output.
    HashedFile sourceSeen;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point ended;
    std::chrono::steady_clock::time_point lastProgressEvent;
    int nPercentTold = 0; // the percentage the last progress event gave
    std::chrono::system_clock::time_point startedAt;
    std::chrono::system_clock::time_point endedAt;
    // What reached the output (see ConvertFile).
    int64_t nVideoFrames = 0;
    int64_t nAudioFrames = 0;
    int64_t nAudioMs = 0;
    int64_t nLeftOut = 0;

    bool Finished() const;
    bool Failed() const;
    // Its output is there to name: finished, or interrupted after a frame
    // reached it (an output that held none was removed).
    bool OutputLeft() const;
};

// The reason of a file given by name that no reader recognises.
extern const char kReasonNotRecording[];

// UTF-8 of a wide text.
std::string Utf8(const std::wstring& strText);
// The engine's reason lines in the words the application shows, on one line
// (advice that names a dialog names the option instead).
std::string ReasonWords(const std::string& strReason);
// What an ended task's line says after its name: the application's words for
// its end (its reason, or that it finished), and where its output went.
std::string EndWords(const BatchTask& task);
// The state's name in the JSON events and the report.
const char* StateName(const BatchTask& task);
