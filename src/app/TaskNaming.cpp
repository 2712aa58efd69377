#include "app/TaskNaming.h"

#include <sys/stat.h>

#include "app/ConvertFile.h"
#include "app/ConvertManager.h"

namespace {

// Whether the two paths name one file (through links or dots), compared by
// the file's identity on disk, so that names need not be valid text. A path
// that does not exist is no other file.
bool SameFile(const std::string& a, const std::string& b)
{
    struct stat stA;
    struct stat stB;
    if (::stat(a.c_str(), &stA) != 0 || ::stat(b.c_str(), &stB) != 0)
        return false;
    return stA.st_dev == stB.st_dev && stA.st_ino == stB.st_ino;
}

} // namespace

TaskNaming::TaskNaming(ConvertManager& manager) : m_manager(manager) {}

std::string TaskNaming::MakeOutputPath(const std::string& strSource, const std::string& strDir,
                                       const std::string& strBase, const std::string& strFormat,
                                       bool bPlainIsFree)
{
    std::string strPlain = strDir + "/" + strBase + "." + strFormat;
    if (bPlainIsFree)
        return strPlain;
    int& nCounter = m_counters[strBase];
    // The number rises until the name is in no task, not on disk and not the source.
    for (int nTries = 0; nTries < 100000; ++nTries) {
        ++nCounter;
        std::string strPath =
            strDir + "/" + strBase + "(" + std::to_string(nCounter) + ")." + strFormat;
        if (m_manager.IsOutputFree(strPath) && !SameFile(strPath, strSource))
            return strPath;
    }
    return std::string();
}

std::shared_ptr<ConvertFile> TaskNaming::MakeTask(const std::string& strSource,
                                                  const std::string& strName,
                                                  const std::string& strDirIn,
                                                  const std::string& strFormat, bool* pbDuplicate)
{
    if (pbDuplicate)
        *pbDuplicate = false;
    std::string strDir(strDirIn);
    while (strDir.size() > 1 && strDir.back() == '/')
        strDir.pop_back();
    size_t nDot = strName.rfind('.');
    std::string strBase = nDot == std::string::npos ? strName : strName.substr(0, nDot);

    std::string strRequested = strDir + "/" + strBase + "." + strFormat;
    // The same source asked for the same output again: one task is enough.
    if (m_manager.HasTask(strSource, strRequested)) {
        if (pbDuplicate)
            *pbDuplicate = true;
        return nullptr;
    }
    bool bPlainFree = m_manager.IsOutputFree(strRequested) && !SameFile(strRequested, strSource);
    std::string strOutput = MakeOutputPath(strSource, strDir, strBase, strFormat, bPlainFree);
    // Paths that do not fit the task's fields are refused rather than cut.
    if (strOutput.empty() || strOutput.size() >= ConvertFile::kOutputPathSize ||
        strSource.size() >= ConvertFile::kSourcePathSize ||
        strFormat.size() >= ConvertFile::kFormatSize)
        return nullptr;
    auto pItem = std::make_shared<ConvertFile>(strSource.c_str(), strName.c_str(),
                                               strOutput.c_str(), strFormat.c_str());
    pItem->m_strRequestedOutput = strRequested;
    pItem->m_nShownState = ConvertFile::kWaiting;
    return pItem;
}
