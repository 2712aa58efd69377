/*
 * Finds the run-time files by testing for an installed data folder relative to the program's
 * folder and falling back to the program's folder itself. The test is made anew at each call, on
 * the folder Qt reports or, without an application object, on the one stored under the lock.
 */
#include "app/ProgramPlace.h"

#include <sys/stat.h>

#include <mutex>

#include <QCoreApplication>
#include <QString>

#include "app/TextConvert.h"

#ifndef KAVRO_DATA_FROM_BIN
#define KAVRO_DATA_FROM_BIN "../share/kavro"
#endif

namespace {

std::mutex g_lock;
std::wstring g_strFolder;

std::wstring InstalledDataFolder()
{
    const std::wstring strFolder = ProgramFolderPath();
    if (strFolder.empty())
        return std::wstring();
    const std::wstring strData =
        strFolder + L"/" + QString::fromUtf8(KAVRO_DATA_FROM_BIN).toStdWString();
    // The path keeps its "..": /usr/bin gives /usr/bin/../share/kavro with the default, which
    // stat() resolves.
    CWideToNarrow local(strData.c_str(), 0);
    struct stat st {};
    if (!local.Get() || ::stat(local.Get(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::wstring();
    return strData;
}

} // namespace

void SetProgramFolder(const std::wstring& strFolder)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_strFolder = strFolder;
}

std::wstring ProgramFolderPath()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath().toStdWString();
    std::lock_guard<std::mutex> guard(g_lock);
    return g_strFolder;
}

bool ProgramInstalled()
{
    return !InstalledDataFolder().empty();
}

std::wstring ProgramDataFolder()
{
    std::wstring strData = InstalledDataFolder();
    return strData.empty() ? ProgramFolderPath() : strData;
}
