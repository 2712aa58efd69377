#include "app/cli/BatchSources.h"

#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include "convertor/WholeFileSource.h"

namespace {

// Folders deeper than this are not entered.
const int kMaxFolderDepth = 64;
// A source line longer than this is no path (the longest a task takes is far
// shorter): it is refused rather than gathered without end.
const size_t kMaxSourceLine = 4096;

// Folders already entered (device, inode): links that lead back into a
// folder (a -> ., b -> .) are not walked again.
typedef std::set<std::pair<dev_t, ino_t>> Entered;

// The regular files of the folder, in name order (bytes), into sources; the
// subfolders too with bRecursive. False when the folder cannot be read.
bool AddFolder(const std::string& strFolder, bool bRecursive, int nDepth, size_t nFolder,
               SourceList& list, Entered& entered)
{
    struct stat folder;
    if (::stat(strFolder.c_str(), &folder) == 0 &&
        !entered.insert({folder.st_dev, folder.st_ino}).second)
        return true;
    DIR* pDir = ::opendir(strFolder.c_str());
    if (!pDir)
        return false;
    std::vector<std::string> names;
    while (dirent* pEntry = ::readdir(pDir)) {
        const std::string strName = pEntry->d_name;
        if (strName != "." && strName != "..")
            names.push_back(strName);
    }
    ::closedir(pDir);
    std::sort(names.begin(), names.end());
    const std::string strBase = strFolder.back() == '/' ? strFolder : strFolder + "/";
    for (const std::string& strName : names) {
        const std::string strPath = strBase + strName;
        struct stat st;
        if (::stat(strPath.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            const bool bSkip = list.bSkipFolder && uint64_t(st.st_dev) == list.nSkipDevice &&
                               uint64_t(st.st_ino) == list.nSkipInode;
            if (bRecursive && nDepth < kMaxFolderDepth && !bSkip)
                AddFolder(strPath, bRecursive, nDepth + 1, nFolder, list, entered);
            continue;
        }
        // Only regular files: reading a pipe or device would never end.
        if (S_ISREG(st.st_mode))
            list.files.push_back({strPath, nFolder});
    }
    return true;
}

bool AddSource(const std::string& strArg, bool bRecursive, SourceList& list, std::string& strError)
{
    const std::string strPath = AbsolutePath(strArg);
    struct stat st;
    if (::stat(strPath.c_str(), &st) != 0) {
        strError = "cannot find source '" + strArg + "'";
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        // A file named alone is a task, recognised or not: its task says why
        // it cannot be converted, as the application's does.
        list.files.push_back({strPath, 0});
        return true;
    }
    const size_t nBefore = list.files.size();
    list.folders.push_back(strArg);
    Entered entered;
    if (!AddFolder(strPath, bRecursive, 0, list.folders.size(), list, entered)) {
        strError = "cannot read folder '" + strArg + "'";
        return false;
    }
    if (list.files.size() == nBefore) {
        strError = NoRecordingError(strArg, bRecursive);
        return false;
    }
    return true;
}

} // namespace

std::string AbsolutePath(const std::string& strPath)
{
    if (!strPath.empty() && strPath[0] == '/')
        return strPath;
    std::string strCurrent;
    if (char* szCurrent = ::getcwd(nullptr, 0)) {
        strCurrent = szCurrent;
        ::free(szCurrent);
    }
    if (strCurrent.empty())
        return strPath;
    if (strPath.empty() || strPath == ".")
        return strCurrent;
    if (strPath.compare(0, 2, "./") == 0)
        return strCurrent + "/" + strPath.substr(2);
    return (strCurrent == "/" ? "" : strCurrent) + "/" + strPath;
}

std::string NoRecordingError(const std::string& strFolder, bool bRecursive)
{
    return "folder '" + strFolder + "' holds no recording" +
           (bRecursive ? "" : " (-r takes its subfolders too)");
}

bool IsRecording(const ListedSource& source)
{
    return source.nFolder == 0 ||
           Kavro::StreamConvertor::DetectedStreamType(source.strPath.c_str()) != 0;
}

bool CollectBatchSources(const std::vector<std::string>& args, bool bRecursive, int nStdin,
                         const std::function<bool()>& interrupted,
                         std::vector<std::string>& sources, std::string& strError)
{
    SourceList list;
    if (!ListBatchSources(args, bRecursive, nStdin, interrupted, list, strError))
        return false;
    std::vector<size_t> found(list.folders.size() + 1, 0);
    for (const ListedSource& source : list.files) {
        if (IsRecording(source)) {
            sources.push_back(source.strPath);
            ++found[source.nFolder];
        }
    }
    for (size_t i = 0; i < list.folders.size(); ++i) {
        if (found[i + 1] == 0) {
            strError = NoRecordingError(list.folders[i], bRecursive);
            return false;
        }
    }
    return true;
}

bool ListBatchSources(const std::vector<std::string>& args, bool bRecursive, int nStdin,
                      const std::function<bool()>& interrupted, SourceList& list,
                      std::string& strError)
{
    bool bReadStdin = false;
    for (const std::string& strArg : args) {
        if (strArg != "-") {
            if (!AddSource(strArg, bRecursive, list, strError))
                return false;
            continue;
        }
        // Standard input is read once, however often "-" is given.
        if (bReadStdin || nStdin < 0)
            continue;
        bReadStdin = true;
        std::string strLine;
        auto takeLine = [&] {
            if (!strLine.empty() && strLine.back() == '\r')
                strLine.pop_back();
            const bool bOk = strLine.empty() || AddSource(strLine, bRecursive, list, strError);
            strLine.clear();
            return bOk;
        };
        char buffer[4096];
        for (;;) {
            pollfd wait = {nStdin, POLLIN, 0};
            const int nReady = ::poll(&wait, 1, 100);
            if (nReady < 0 && errno != EINTR)
                break;
            if (nReady <= 0) {
                if (interrupted && interrupted())
                    return false;
                continue;
            }
            const ssize_t n = ::read(nStdin, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n > 0) {
                for (ssize_t i = 0; i < n; ++i) {
                    if (buffer[i] != '\n') {
                        if (strLine.size() >= kMaxSourceLine) {
                            strError = "a line of standard input is longer than " +
                                       std::to_string(kMaxSourceLine) + " bytes: no path";
                            return false;
                        }
                        strLine += buffer[i];
                    } else if (!takeLine()) {
                        return false;
                    }
                }
                continue;
            }
            // The end (or a read that failed): the last line need not end
            // with a newline.
            if (!takeLine())
                return false;
            break;
        }
    }
    return true;
}
