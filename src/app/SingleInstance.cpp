#include "app/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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
