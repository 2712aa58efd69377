/*
 * Picks and opens the file object behind a path, and keeps two things that act on file reads: a
 * hold a thread can wait at and a registry of read watchers. CreateFileManip chooses by address
 * prefix and falls back to a null file, so callers get an object in every case and ask IsOpen. The
 * hold is bound to a thread by SetThreadReadHold and consulted through WaitAtThreadReadHold, while
 * another thread opens or closes it. The registry is one process-wide map behind its own lock,
 * holding watchers weakly.
 */
#include "FileAnalzyer/FileManipulate.h"

#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "FileAnalzyer/SPFile.h"
#include "FileAnalzyer/YXFFile.h"

namespace Kavro {
namespace StreamParser {

namespace {

CSPSmartPtr<IFileManipulate> NullFile()
{
    return CSPSmartPtr<IFileManipulate>(new CNullFileManip);
}

// The read watchers by path, behind their lock.
std::mutex& WatchLock()
{
    static std::mutex s_lock;
    return s_lock;
}

std::multimap<std::string, std::weak_ptr<IFileReadWatcher>>& Watches()
{
    static std::multimap<std::string, std::weak_ptr<IFileReadWatcher>> s_watches;
    return s_watches;
}

thread_local CReadHold* t_pReadHold = nullptr;

} // namespace

// The flag changes under the lock, so a waiter cannot miss it between its test and its sleep.
void CReadHold::Hold(bool bHold)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bHeld = bHold;
    }
    m_changed.notify_all();
}

void CReadHold::Close()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bClosed = true;
    }
    m_changed.notify_all();
}

// Closing wins over holding: a waiter wakes although m_bHeld is still set, and the answer is false
// even if nothing was held.
bool CReadHold::Wait()
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [this] { return !m_bHeld || m_bClosed; });
    return !m_bClosed;
}

void SetThreadReadHold(CReadHold* pHold)
{
    t_pReadHold = pHold;
}

bool WaitAtThreadReadHold()
{
    return t_pReadHold == nullptr || t_pReadHold->Wait();
}

void WatchFileReads(const char* pszPath, const std::shared_ptr<IFileReadWatcher>& pWatcher)
{
    if (!pszPath || !pWatcher)
        return;
    std::lock_guard<std::mutex> guard(WatchLock());
    Watches().emplace(pszPath, pWatcher);
}

// Walks the whole map, so a watcher registered under several paths, or twice under one, loses each
// entry.
void UnwatchFileReads(const std::shared_ptr<IFileReadWatcher>& pWatcher)
{
    std::lock_guard<std::mutex> guard(WatchLock());
    auto& watches = Watches();
    for (auto it = watches.begin(); it != watches.end();) {
        auto pHeld = it->second.lock();
        // Watchers gone without being unwatched go too.
        if (!pHeld || pHeld == pWatcher)
            it = watches.erase(it);
        else
            ++it;
    }
}

// Hands out strong references, so the watchers stay alive while the caller uses them after the
// lock is released.
std::vector<std::shared_ptr<IFileReadWatcher>> FileReadWatchers(const std::string& strPath)
{
    std::vector<std::shared_ptr<IFileReadWatcher>> watchers;
    std::lock_guard<std::mutex> guard(WatchLock());
    auto range = Watches().equal_range(strPath);
    for (auto it = range.first; it != range.second; ++it)
        if (auto pWatcher = it->second.lock())
            watchers.push_back(pWatcher);
    return watchers;
}

CSPSmartPtr<IFileManipulate> CreateFileManip(const char* pszPath, int nMode)
{
    if (pszPath == nullptr)
        return NullFile();
    if (strncmp(pszPath, "yxf://", 6) == 0) {
        if (nMode != FILE_MANIP_READ)
            return NullFile();
        YXFAddress address;
        ParseYXFUrl(pszPath, &address);
        YXFCreateParam param;
        memset(&param, 0, sizeof(param));
        // param only borrows these strings, so address has to stay in scope while the file is
        // constructed.
        param.pszHost = address.strHost.c_str();
        param.nPort = address.nPort;
        param.pszUser = address.strUser.c_str();
        param.pszPassword = address.strPassword.c_str();
        CSPSmartPtr<IFileManipulate> file(new CYXFFile(&param));
        if (file->Open(pszPath, nMode))
            return file;
        return NullFile();
    }
    CSPSmartPtr<IFileManipulate> file(new CSPFile);
    if (file->Open(pszPath, nMode))
        return file;
    return NullFile();
}

} // namespace StreamParser
} // namespace Kavro
