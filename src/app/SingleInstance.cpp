#include "app/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

bool AcceptLaterStart(int nListenFd)
{
    int fd = ::accept4(nListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return false;
    ucred peer;
    socklen_t nLength = sizeof peer;
    bool bOwn = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &nLength) == 0 &&
                nLength == sizeof peer && peer.uid == ::getuid();
    ::close(fd);
    return bOwn;
}

bool AskRunningInstanceToShow(const std::string& strSocketPath)
{
    sockaddr_un address;
    if (!FillAddress(strSocketPath, address) || !IsOwnSocket(strSocketPath))
        return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    // A full backlog (a hung instance) answers at once instead of blocking.
    bool bSent = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::send(fd, "show\n", 5, MSG_NOSIGNAL | MSG_DONTWAIT) == 5;
    ::close(fd);
    return bSent;
}
