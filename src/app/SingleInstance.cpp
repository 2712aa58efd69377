#include "app/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

std::string SingleInstanceLockPath(const char* szName)
{
    const char* szDir = std::getenv("XDG_RUNTIME_DIR");
    std::string strDir = szDir && *szDir ? szDir : "/tmp";
    return strDir + "/" + (szName ? szName : "program") + "-" + std::to_string(getuid()) + ".lock";
}

int AcquireSingleInstance(const std::string& strLockPath)
{
    // No link is followed: in a shared folder another user could plant one.
    int fd = ::open(strLockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return 1;
    int nError = errno;
    ::close(fd);
    return nError == EWOULDBLOCK ? 0 : -1;
}

std::string SingleInstanceSocketPath(const char* szName)
{
    std::string strPath = SingleInstanceLockPath(szName);
    return strPath.substr(0, strPath.size() - 5) + ".sock";
}

namespace {

bool FillAddress(const std::string& strPath, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (strPath.empty() || strPath.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, strPath.c_str(), strPath.size());
    return true;
}

// A socket file of this user's, not a link another user planted.
bool IsOwnSocket(const std::string& strPath)
{
    struct stat st;
    return ::lstat(strPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::getuid();
}

} // namespace

int ListenForLaterStarts(const std::string& strSocketPath)
{
    sockaddr_un address;
    if (!FillAddress(strSocketPath, address))
        return -1;
    // The lock is ours, so a socket of ours at the path is a dead run's.
    if (IsOwnSocket(strSocketPath))
        ::unlink(strSocketPath.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(strSocketPath.c_str(), 0600) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

namespace {

// What a later start sends: "show\n", then each file's whole path ended by a
// NUL byte (a path may hold any other byte). The listener reads at most this
// much, for at most this long, so a stalled sender cannot hold the window.
const size_t kMaxRequestBytes = 1 << 20;
const int kRequestWaitMs = 2000;

long long NowMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits for the descriptor to become ready for events until the deadline.
bool WaitReady(int fd, short nEvents, long long nDeadlineMs)
{
    for (;;) {
        const long long nLeft = nDeadlineMs - NowMs();
        if (nLeft <= 0)
            return false;
        pollfd entry{fd, nEvents, 0};
        const int n = ::poll(&entry, 1, static_cast<int>(nLeft));
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

void ReadFiles(int fd, std::vector<std::string>& files)
{
    std::string strRequest;
    const long long nDeadline = NowMs() + kRequestWaitMs;
    char buffer[4096];
    while (strRequest.size() < kMaxRequestBytes) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            strRequest.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n == 0)
            break;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitReady(fd, POLLIN, nDeadline))
            continue;
        if (errno == EINTR)
            continue;
        break;
    }
    const std::string strHead = "show\n";
    if (strRequest.compare(0, strHead.size(), strHead) != 0)
        return;
    // Only whole, absolute paths: a request cut short loses its last path.
    size_t nPos = strHead.size();
    for (size_t nEnd; (nEnd = strRequest.find('\0', nPos)) != std::string::npos; nPos = nEnd + 1) {
        std::string strPath = strRequest.substr(nPos, nEnd - nPos);
        if (!strPath.empty() && strPath[0] == '/')
            files.push_back(std::move(strPath));
    }
}

} // namespace

bool AcceptLaterStart(int nListenFd)
{
    return AcceptLaterStart(nListenFd, nullptr);
}

bool AcceptLaterStart(int nListenFd, std::vector<std::string>* pFiles)
{
    int fd = ::accept4(nListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return false;
    ucred peer;
    socklen_t nLength = sizeof peer;
    bool bOwn = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &nLength) == 0 &&
                nLength == sizeof peer && peer.uid == ::getuid();
    if (bOwn && pFiles)
        ReadFiles(fd, *pFiles);
    ::close(fd);
    return bOwn;
}

bool AskRunningInstanceToShow(const std::string& strSocketPath)
{
    return AskRunningInstanceToOpen(strSocketPath, {});
}

bool AskRunningInstanceToOpen(const std::string& strSocketPath,
                              const std::vector<std::string>& files)
{
    sockaddr_un address;
    if (!FillAddress(strSocketPath, address) || !IsOwnSocket(strSocketPath))
        return false;
    std::string strRequest = "show\n";
    for (const std::string& strFile : files) {
        // A NUL would end the path early; such a name cannot exist anyway.
        if (strFile.find('\0') != std::string::npos)
            continue;
        strRequest += strFile;
        strRequest += '\0';
    }
    if (strRequest.size() > kMaxRequestBytes)
        return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    // A full backlog (a hung instance) answers at once instead of blocking;
    // a request larger than the socket's buffer waits a moment for the reader.
    bool bSent = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const long long nDeadline = NowMs() + kRequestWaitMs;
    size_t nDone = 0;
    while (bSent && nDone < strRequest.size()) {
        const ssize_t n = ::send(fd, strRequest.data() + nDone, strRequest.size() - nDone,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            nDone += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else if (!(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
                   WaitReady(fd, POLLOUT, nDeadline)))
            bSent = false;
    }
    ::close(fd);
    return bSent;
}
