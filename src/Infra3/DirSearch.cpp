#include "Infra3/DirSearch.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace Kavro {
namespace Infra {

void CDirSearch::splitPattern(const std::string& pattern, std::string& folder, std::string& name)
{
    size_t slash = pattern.rfind('/');
    if (slash == std::string::npos) {
        folder.clear();
        name = pattern;
    } else {
        folder = pattern.substr(0, slash + 1);
        name = pattern.substr(slash + 1);
    }
}

bool CDirSearch::open(const std::string& pattern)
{
    m_names.clear();
    m_next = 0;
    std::string name;
    splitPattern(pattern, m_folder, name);
    if (name.empty()) {
        errno = ENOENT;
        return false;
    }
    DIR* dir = opendir(m_folder.empty() ? "." : m_folder.c_str());
    if (!dir)
        return false;
    errno = 0;
    while (dirent* ent = readdir(dir)) {
        if (fnmatch(name.c_str(), ent->d_name, 0) == 0)
            m_names.emplace_back(ent->d_name);
    }
    int readErr = errno;
    closedir(dir);
    if (readErr != 0 && m_names.empty()) {
        errno = readErr;
        return false;
    }
    if (m_names.empty()) {
        errno = ENOENT;
        return false;
    }
    std::sort(m_names.begin(), m_names.end());
    return true;
}

bool CDirSearch::next(Entry& entry)
{
    if (m_next >= m_names.size())
        return false;
    entry = Entry();
    entry.name = m_names[m_next++];
    std::string path = (m_folder.empty() ? std::string() : m_folder) + entry.name;
    struct stat st;
    // A dangling link still is an entry of the folder: report the link itself.
    if (::stat(path.c_str(), &st) != 0 && ::lstat(path.c_str(), &st) != 0) {
        entry.attributes = fileAttrNormal;
        return true;
    }
    uint32_t attr = 0;
    if (S_ISDIR(st.st_mode))
        attr |= fileAttrFolder;
    if (!(st.st_mode & S_IWUSR))
        attr |= fileAttrReadOnly;
    if (entry.name[0] == '.' && entry.name != "." && entry.name != "..")
        attr |= fileAttrHidden;
    if (attr == 0)
        attr = fileAttrNormal;
    entry.attributes = attr;
    entry.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    entry.changeTime = st.st_ctime;
    entry.accessTime = st.st_atime;
    entry.writeTime = st.st_mtime;
    return true;
}

} // namespace Infra
} // namespace Kavro
