// What a program sees with --json: one JSON object per line on standard
// output, one per event: a task started, its progress (at most once a second
// per task), a task ended (its state, reason, what reached its output), and
// the batch's end with its exit status.
#pragma once
#include <cstdio>
#include <string>

struct BatchTask;

// The text as a JSON string, quotes included. Bytes that are not UTF-8 (a
// file name need not be text) become U+FFFD.
std::string JsonString(const std::string& strText);

// Whether the ended task left an output: a finished one, or an interrupted
// one that wrote a frame.
bool OutputKept(const BatchTask& task);

// What an ended task carried: its fields "state" to "leftOut" (without braces).
std::string JsonTaskResult(const BatchTask& task);

class BatchJson {
public:
    explicit BatchJson(FILE* pOut);

    void Started(const BatchTask& task);
    // Written when the task's percentage changed since its last one and a
    // second has passed since then: the first change at once, the latest
    // figure at most a second late.
    void Progress(BatchTask& task);
    void Ended(const BatchTask& task);
    void BatchEnded(int nDone, int nFailed, int nTotal, int nStatus);

private:
    void Line(const std::string& strObject);

    FILE* m_pOut;
};
