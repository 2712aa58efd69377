/*
 * Turns the events of a batch into JSON, one line for each event. The event methods build an
 * ordered object and hand it to Line, which writes and flushes it to the stream given at
 * construction. PutPath keeps the exact bytes of a path recoverable beside its readable form, and
 * PutTaskResult writes fields that BatchReport also puts in its accounts. Progress is the one
 * event method that changes its task.
 */
#include "app/cli/BatchJson.h"

#include <chrono>
#include <cmath>
#include <cstdint>

#include "app/cli/BatchTask.h"
#include "app/cli/Utf8Sequence.h"

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Milliseconds as seconds (three decimals at most).
double Seconds(int64_t nMs)
{
    return double(nMs) / 1000.0;
}

} // namespace

std::string JsonText(const JsonObject& value)
{
    // Without the replace handler, dump throws on a string that is not UTF-8, such as a path put
    // in as raw bytes. Line breaks inside strings come out escaped, so the text stays on one line.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool IsUtf8(const std::string& strText)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(strText.data());
    for (size_t i = 0, n = strText.size(); i < n;) {
        const size_t nLength = Utf8Length(p + i, n - i);
        if (nLength == 0)
            return false;
        i += nLength;
    }
    return true;
}

std::string EscapedPath(const std::string& strPath)
{
    static const char kHex[] = "0123456789abcdef";
    std::string strOut;
    strOut.reserve(strPath.size());
    const unsigned char* p = reinterpret_cast<const unsigned char*>(strPath.data());
    for (size_t i = 0, n = strPath.size(); i < n;) {
        const size_t nLength = Utf8Length(p + i, n - i);
        // Only one byte is passed over, so a sequence that begins right after a bad byte is still
        // kept whole. The bytes 61 e9 5c become a\xe9\\.
        if (nLength == 0) {
            strOut += "\\x";
            strOut += kHex[p[i] >> 4];
            strOut += kHex[p[i] & 15];
            ++i;
        } else if (p[i] == '\\') {
            strOut += "\\\\";
            ++i;
        } else {
            strOut.append(strPath, i, nLength);
            i += nLength;
        }
    }
    return strOut;
}

bool UnescapedPath(const std::string& strText, std::string& strPath)
{
    strPath.clear();
    for (size_t i = 0; i < strText.size(); ++i) {
        if (strText[i] != '\\') {
            strPath += strText[i];
            continue;
        }
        // Tested before the length check below, which would refuse a doubled backslash at the end
        // of the text.
        if (i + 1 < strText.size() && strText[i + 1] == '\\') {
            strPath += '\\';
            ++i;
            continue;
        }
        // A cut or unknown escape ends the decoding, and strPath then holds only the bytes before
        // it.
        if (i + 3 >= strText.size() || strText[i + 1] != 'x')
            return false;
        const int nHigh = HexDigit(strText[i + 2]), nLow = HexDigit(strText[i + 3]);
        if (nHigh < 0 || nLow < 0)
            return false;
        // For \xe9 this is 14 * 16 + 9 = 233.
        strPath += char(nHigh * 16 + nLow);
        i += 3;
    }
    return true;
}

void PutPath(JsonObject& object, const std::string& strKey, const std::string& strPath)
{
    object[strKey] = strPath;
    if (!IsUtf8(strPath))
        object[strKey + "Escaped"] = EscapedPath(strPath);
}

void PutTaskResult(JsonObject& object, const BatchTask& task)
{
    // An array from the start, so that a task with nothing left out gives [] and not null; a value
    // of 3 gives both names.
    JsonObject leftOut = JsonObject::array();
    if (task.nLeftOut & 1)
        leftOut.push_back("video");
    if (task.nLeftOut & 2)
        leftOut.push_back("audio");
    object["state"] = StateName(task);
    object["reason"] = ReasonWords(task.strReason);
    object["reasonKey"] = task.strReason;
    object["pictures"] = task.nVideoFrames;
    object["soundFrames"] = task.nAudioFrames;
    object["soundSeconds"] = Seconds(task.nAudioMs);
    object["leftOut"] = std::move(leftOut);
    object["skipped"] = task.bSkipped;
    object["resumed"] = task.bResumed;
    object["outputKept"] = task.nOutputKept;
}

BatchJson::BatchJson(FILE* pOut) : m_pOut(pOut) {}

void BatchJson::Line(const JsonObject& object)
{
    // One whole line at a time, at once: a reader sees every event as it comes.
    std::fputs((JsonText(object) + "\n").c_str(), m_pOut);
    std::fflush(m_pOut);
}

void BatchJson::Started(const BatchTask& task)
{
    JsonObject event;
    event["event"] = "started";
    event["task"] = task.nNumber;
    PutPath(event, "source", task.strSource);
    PutPath(event, "output", task.strOutput);
    event["resumed"] = task.bResumed;
    Line(event);
}

void BatchJson::Progress(BatchTask& task)
{
    const auto now = std::chrono::steady_clock::now();
    // With 10 told, a 12 that comes 0.4 s later is held back, and a later call writes whatever the
    // figure is by then. Nothing here sends it by itself.
    if (task.nPercent == task.nPercentTold ||
        (task.nPercentTold != 0 && now - task.lastProgressEvent < std::chrono::seconds(1)))
        return;
    task.lastProgressEvent = now;
    task.nPercentTold = task.nPercent;
    JsonObject event;
    event["event"] = "progress";
    event["task"] = task.nNumber;
    event["percent"] = task.nPercent;
    Line(event);
}

void BatchJson::Ended(const BatchTask& task)
{
    // A task that never started has no times to subtract and counts 0 seconds.
    const double dSeconds =
        task.bStarted ? std::chrono::duration<double>(task.ended - task.started).count() : 0.0;
    JsonObject event;
    event["event"] = "ended";
    event["task"] = task.nNumber;
    PutPath(event, "source", task.strSource);
    PutTaskResult(event, task);
    if (task.OutputLeft())
        PutPath(event, "output", task.strOutput);
    else
        event["output"] = nullptr;
    // 12.34567 becomes 12346 / 1000 = 12.346.
    event["seconds"] = std::round(dSeconds * 1000) / 1000;
    Line(event);
}

void BatchJson::BatchEnded(int nDone, int nFailed, int nTotal, int nStatus)
{
    JsonObject event;
    event["event"] = "batch";
    event["done"] = nDone;
    event["failed"] = nFailed;
    event["total"] = nTotal;
    event["status"] = nStatus;
    Line(event);
}
