#include "app/cli/BatchJson.h"

#include <chrono>
#include <cstdint>

#include <unistd.h>

#include "app/cli/BatchTask.h"

namespace {

// Length of the valid UTF-8 sequence at p (of n bytes left), 0 when invalid.
size_t Utf8Length(const unsigned char* p, size_t n)
{
    if (p[0] < 0x80)
        return 1;
    size_t nLength;
    uint32_t nCode;
    if ((p[0] & 0xE0) == 0xC0) {
        nLength = 2;
        nCode = p[0] & 0x1F;
    } else if ((p[0] & 0xF0) == 0xE0) {
        nLength = 3;
        nCode = p[0] & 0x0F;
    } else if ((p[0] & 0xF8) == 0xF0) {
        nLength = 4;
        nCode = p[0] & 0x07;
    } else {
        return 0;
    }
    if (nLength > n)
        return 0;
    for (size_t i = 1; i < nLength; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        nCode = (nCode << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and codes past U+10FFFF are not text.
    static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (nCode < kLeast[nLength] || nCode > 0x10FFFF || (nCode >= 0xD800 && nCode <= 0xDFFF))
        return 0;
    return nLength;
}

// Milliseconds as seconds with three decimals.
std::string Seconds(int64_t nMs)
{
    char szText[32];
    std::snprintf(szText, sizeof szText, "%lld.%03lld", (long long)(nMs / 1000),
                  (long long)(nMs % 1000));
    return szText;
}

} // namespace

bool OutputKept(const BatchTask& task)
{
    // An interrupted task whose output held no frame yet has none.
    return task.Finished() || (task.bInterrupted && !task.strOutput.empty() &&
                               ::access(task.strOutput.c_str(), F_OK) == 0);
}

std::string JsonString(const std::string& strText)
{
    std::string strOut = "\"";
    const unsigned char* p = reinterpret_cast<const unsigned char*>(strText.data());
    const size_t n = strText.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c == '"' || c == '\\') {
            strOut += '\\';
            strOut += char(c);
            ++i;
        } else if (c < 0x20) {
            char szEscape[8];
            std::snprintf(szEscape, sizeof szEscape, "\\u%04x", c);
            strOut += szEscape;
            ++i;
        } else {
            const size_t nLength = Utf8Length(p + i, n - i);
            if (nLength == 0) {
                strOut += "\xEF\xBF\xBD";
                ++i;
            } else {
                strOut.append(strText, i, nLength);
                i += nLength;
            }
        }
    }
    return strOut + "\"";
}

std::string JsonTaskResult(const BatchTask& task)
{
    std::string strLeftOut = "[";
    if (task.nLeftOut & 1)
        strLeftOut += "\"video\"";
    if (task.nLeftOut & 2)
        strLeftOut += std::string(strLeftOut.size() > 1 ? "," : "") + "\"audio\"";
    strLeftOut += "]";
    return "\"state\":" + JsonString(StateName(task)) +
           ",\"reason\":" + JsonString(ReasonWords(task.strReason)) +
           ",\"reasonKey\":" + JsonString(task.strReason) +
           ",\"pictures\":" + std::to_string(task.nVideoFrames) +
           ",\"soundFrames\":" + std::to_string(task.nAudioFrames) +
           ",\"soundSeconds\":" + Seconds(task.nAudioMs) + ",\"leftOut\":" + strLeftOut +
           ",\"skipped\":" + (task.bSkipped ? "true" : "false") +
           ",\"resumed\":" + (task.bResumed ? "true" : "false") +
           ",\"outputKept\":" + std::to_string(task.nOutputKept);
}

BatchJson::BatchJson(FILE* pOut) : m_pOut(pOut) {}

void BatchJson::Line(const std::string& strObject)
{
    // One whole line at a time, at once: a reader sees every event as it comes.
    std::fputs((strObject + "\n").c_str(), m_pOut);
    std::fflush(m_pOut);
}

void BatchJson::Started(const BatchTask& task)
{
    Line("{\"event\":\"started\",\"task\":" + std::to_string(task.nNumber) +
         ",\"source\":" + JsonString(task.strSource) + ",\"output\":" + JsonString(task.strOutput) +
         ",\"resumed\":" + (task.bResumed ? "true" : "false") + "}");
}

void BatchJson::Progress(BatchTask& task)
{
    const auto now = std::chrono::steady_clock::now();
    if (task.nPercent == task.nPercentTold ||
        (task.nPercentTold != 0 && now - task.lastProgressEvent < std::chrono::seconds(1)))
        return;
    task.lastProgressEvent = now;
    task.nPercentTold = task.nPercent;
    Line("{\"event\":\"progress\",\"task\":" + std::to_string(task.nNumber) +
         ",\"percent\":" + std::to_string(task.nPercent) + "}");
}

void BatchJson::Ended(const BatchTask& task)
{
    const double dSeconds =
        task.bStarted ? std::chrono::duration<double>(task.ended - task.started).count() : 0.0;
    char szSeconds[32];
    std::snprintf(szSeconds, sizeof szSeconds, "%.3f", dSeconds);
    Line("{\"event\":\"ended\",\"task\":" + std::to_string(task.nNumber) +
         ",\"source\":" + JsonString(task.strSource) + "," + JsonTaskResult(task) +
         ",\"output\":" + (OutputKept(task) ? JsonString(task.strOutput) : std::string("null")) +
         ",\"seconds\":" + szSeconds + "}");
}

void BatchJson::BatchEnded(int nDone, int nFailed, int nTotal, int nStatus)
{
    Line("{\"event\":\"batch\",\"done\":" + std::to_string(nDone) +
         ",\"failed\":" + std::to_string(nFailed) + ",\"total\":" + std::to_string(nTotal) +
         ",\"status\":" + std::to_string(nStatus) + "}");
}
