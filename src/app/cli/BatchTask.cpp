#include "app/cli/BatchTask.h"

#include <algorithm>

#include "app/CarriageReason.h"
#include "app/ConvertFile.h"
#include "app/LangString.h"
#include "app/TextConvert.h"

bool BatchTask::Finished() const
{
    return bEnded && nState == ConvertFile::kFinished;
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

std::string ReasonWords(const std::string& strReason)
{
    std::wstring strText = TranslateReason(strReason);
    // One line: a second warning follows the first.
    std::replace(strText.begin(), strText.end(), L'\n', L' ');
    return Utf8(strText);
}

std::string EndWords(const BatchTask& task)
{
    std::string strWords = ReasonWords(task.strReason);
    if (task.bSkipped)
        return "Finished by an earlier run of this batch; the source is unchanged. -> " +
               task.strOutput;
    if (task.bInterrupted)
        return "Interrupted: the output ends at the last whole frame written." +
               (task.strOutput.empty() ? std::string() : " -> " + task.strOutput);
    if (strWords.empty())
        strWords = Utf8(
            GetLangString(task.Finished() ? L"Conversion finished." : L"The conversion failed."));
    if (task.Finished())
        strWords += " -> " + task.strOutput;
    return strWords;
}

const char* StateName(const BatchTask& task)
{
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
