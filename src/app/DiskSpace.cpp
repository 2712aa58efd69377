/*
 * Reads a volume's free space through statvfs, or through a replacement function held in one
 * static, and turns byte counts into short text. The static has no lock, so a replacement should
 * be set before other threads ask.
 */
#include "app/DiskSpace.h"

#include <sys/statvfs.h>

#include <cstdio>

#include "app/TextConvert.h"

namespace {

std::function<bool(const std::string&, uint64_t*)>& Source()
{
    static std::function<bool(const std::string&, uint64_t*)> source;
    return source;
}

bool SystemFreeBytes(const std::string& path, uint64_t* pFreeBytes)
{
    struct statvfs vfs;
    if (path.empty() || ::statvfs(path.c_str(), &vfs) != 0)
        return false;
    *pFreeBytes = FreeBytesOf(vfs);
    return true;
}

} // namespace

// Multiplies blocks by the fragment size, with the block size standing in when that is 0: 1000
// blocks of 4096 give 4096000 bytes.
uint64_t FreeBytesOf(const struct statvfs& vfs)
{
    // The blocks kept for root are no room the user's output can use.
    const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    return static_cast<uint64_t>(vfs.f_bavail) * unit;
}

bool GetDiskFreeBytes(const wchar_t* szPath, uint64_t* pFreeBytes)
{
    if (!szPath || !pFreeBytes)
        return false;
    CWideToNarrow path(szPath, 0);
    if (!path.Get())
        return false;
    if (Source())
        return Source()(path.Get(), pFreeBytes);
    return SystemFreeBytes(path.Get(), pFreeBytes);
}

void SetDiskFreeSpaceSource(std::function<bool(const std::string&, uint64_t*)> source)
{
    Source() = std::move(source);
}

// 1610612736 bytes give "1.50GB" and 536870912 give "512.00MB". pGigabytes may be null.
std::string FormatFreeSpace(uint64_t nBytes, bool* pGigabytes)
{
    char text[50];
    const float fGigabytes = static_cast<float>(nBytes / 1073741824.0);
    const bool bGigabytes = fGigabytes >= 1;
    if (bGigabytes)
        std::snprintf(text, sizeof text, "%.2fGB", fGigabytes);
    else
        std::snprintf(text, sizeof text, "%.2fMB", static_cast<float>(nBytes / 1048576.0));
    if (pGigabytes)
        *pGigabytes = bGigabytes;
    return text;
}
