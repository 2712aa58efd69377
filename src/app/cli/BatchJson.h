// What a program sees with --json: one JSON object per line on standard
// output, one per event: a task started, its progress (at most once a second
// per task), a task ended (its state, reason, what reached its output), and
// the batch's end with its exit status. Also the JSON text helpers the
// report shares.
#pragma once
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

struct BatchTask;

// Objects keep their members in the order written.
using JsonObject = nlohmann::ordered_json;

// The value as one line of JSON text. Bytes that are not UTF-8 become U+FFFD.
std::string JsonText(const JsonObject& value);

// Whether the bytes are UTF-8 text.
bool IsUtf8(const std::string& strText);
// A path whose bytes need not be text, as text that gives them back: each
// byte that is not part of UTF-8 as \xNN, a backslash doubled.
std::string EscapedPath(const std::string& strPath);
// The bytes of an escaped path; false when the text is no escaped path.
bool UnescapedPath(const std::string& strText, std::string& strPath);
// The path under strKey (bytes that are not UTF-8 shown as U+FFFD) and, when
// it is not UTF-8, its exact bytes escaped under strKey + "Escaped".
void PutPath(JsonObject& object, const std::string& strKey, const std::string& strPath);

// Whether the ended task left an output: a finished one, or an interrupted
// one that wrote a frame.
bool OutputKept(const BatchTask& task);

// What an ended task carried: its fields "state" to "outputKept".
void PutTaskResult(JsonObject& object, const BatchTask& task);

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
    void Line(const JsonObject& object);

    FILE* m_pOut;
};
