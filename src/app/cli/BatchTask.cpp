/*
 * Turns a task's flags and the engine's reason lines into the words and state names the command
 * line shows. EndWords takes its text from ReasonWords, which swaps dialog advice for option
 * advice, has the result translated, joins it into one line and encodes it as UTF-8. The task
 * itself is only read, but OutputLeft also asks the disk, so its answer can change between calls.
 */
#include "app/cli/BatchTask.h"

#include <unistd.h>

#include <algorithm>

#include "app/CarriageReason.h"
#include "app/ConvertFile.h"
#include "app/LangString.h"
#include "app/RecoveryReason.h"
#include "app/TextConvert.h"

bool BatchTask::Finished() const
{
    return bEnded && nState == ConvertFile::kFinished;
}

bool BatchTask::OutputLeft() const
{
    // The disk is asked only for an interrupted task that has an output path; a finished one
    // counts without a look.
    return Finished() ||
           (bInterrupted && !strOutput.empty() && ::access(strOutput.c_str(), F_OK) == 0);
}

bool BatchTask::Failed() const
{
    return bEnded && nState == ConvertFile::kFailed;
}

std::string Utf8(const std::wstring& strText)
{
    CWideToNarrow narrow(strText.c_str(), 65001);
    return narrow.Get() ? std::string(narrow.Get()) : std::string();
}

const char kReasonNotRecording[] = "The file is not a recording this program reads.";

namespace {

// The application's advice names its dialog; here the option does that.
const char kReasonNoParameterSetsHere[] =
    "The recording was cut before its index and holds no description of its pictures (their "
    "parameter sets). Put a whole recording of the same camera in its folder, or give one with "
    "--reference FILE.";

// Compares whole lines, so advice standing among other reasons is swapped too. With "a\nb" the
// passes start at 0 and 2, and the next start, 4, is past the size of 3 and ends the loop.
std::string ForTheCommandLine(const std::string& strReason)
{
    std::string strOut;
    size_t nStart = 0;
    // With <= a trailing newline still gives a last, empty line and so is kept.
    while (nStart <= strReason.size()) {
        size_t nEnd = strReason.find('\n', nStart);
        if (nEnd == std::string::npos)
            nEnd = strReason.size();
        const std::string strLine = strReason.substr(nStart, nEnd - nStart);
        if (nStart > 0)
            strOut += '\n';
        strOut += strLine == kReasonNoParameterSets ? kReasonNoParameterSetsHere : strLine;
        nStart = nEnd + 1;
    }
    return strOut;
}

} // namespace

std::string ReasonWords(const std::string& strReason)
{
    // The swap comes before the translation because it matches the engine's untranslated text.
    std::wstring strText = TranslateReason(ForTheCommandLine(strReason));
    // One line: a second warning follows the first.
    std::replace(strText.begin(), strText.end(), L'\n', L' ');
    return Utf8(strText);
}

std::string EndWords(const BatchTask& task)
{
    // The order of the cases matters: skipped, then interrupted, then the plain end, whose words
    // fall back to a general sentence when the engine gave no reason.
    std::string strWords = ReasonWords(task.strReason);
    if (task.bSkipped)
        return "Finished by an earlier run of this batch; the source is unchanged. -> " +
               task.strOutput;
    if (task.bInterrupted && !task.OutputLeft())
        return "Interrupted before any frame reached the output: none was left.";
    if (task.bInterrupted)
        return "Interrupted: the output ends at the last whole frame written. -> " + task.strOutput;
    if (strWords.empty())
        strWords = Utf8(
            GetLangString(task.Finished() ? L"Conversion finished." : L"The conversion failed."));
    if (task.Finished())
        strWords += " -> " + task.strOutput;
    return strWords;
}

const char* StateName(const BatchTask& task)
{
    // Tested before bEnded, so an interrupted task keeps this name whether or not it has ended.
    if (task.bInterrupted)
        return "interrupted";
    if (!task.bEnded)
        return task.bStarted ? "converting" : "waiting";
    switch (task.nState) {
    case ConvertFile::kFinished:
        return "finished";
    case ConvertFile::kFailed:
        return "failed";
    default:
        return "paused";
    }
}
