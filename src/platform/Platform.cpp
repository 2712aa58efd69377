#include "platform/Platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace Kavro {
namespace Platform {

int currentThreadId()
{
    static thread_local int tid = static_cast<int>(syscall(SYS_gettid));
    return tid;
}

void debugOutput(const char* text)
{
    if (!text)
        return;
    size_t len = strlen(text);
    // One line: the text's own line end is kept, a missing one is added.
    fwrite(text, 1, len, stderr);
    if (len == 0 || text[len - 1] != '\n')
        fputc('\n', stderr);
}

int64_t performanceCounter()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

int64_t performanceFrequency()
{
    return 1000000000LL;
}

uint64_t tickCountMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000ULL +
           static_cast<uint64_t>(ts.tv_nsec) / 1000000ULL;
}

std::string programPath()
{
    char buf[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0)
        return std::string();
    buf[n] = '\0';
    return std::string(buf);
}

std::string programFolder()
{
    std::string path = programPath();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return path.substr(0, slash == 0 ? 1 : slash);
}

bool isTerminal(int fd)
{
    return isatty(fd) == 1;
}

namespace {

void FromStatx(const struct statx& sx, FileIdentity& identity)
{
    identity.device = uint64_t(makedev(sx.stx_dev_major, sx.stx_dev_minor));
    identity.inode = sx.stx_ino;
    identity.size = int64_t(sx.stx_size);
    identity.modifiedSec = sx.stx_mtime.tv_sec;
    identity.modifiedNsec = sx.stx_mtime.tv_nsec;
    identity.bHasBirth = (sx.stx_mask & STATX_BTIME) != 0;
    identity.bornSec = identity.bHasBirth ? sx.stx_btime.tv_sec : 0;
    identity.bornNsec = identity.bHasBirth ? sx.stx_btime.tv_nsec : 0;
}

// statx on dirfd and path with flags; a regular file only (ESTALE otherwise).
bool IdentityOf(int dirfd, const char* path, int flags, FileIdentity& identity)
{
    struct statx sx;
    if (::statx(dirfd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return false;
    if (!S_ISREG(sx.stx_mode)) {
        errno = ESTALE;
        return false;
    }
    FromStatx(sx, identity);
    return true;
}

} // namespace

bool identityOfDescriptor(int fd, FileIdentity& identity)
{
    if (fd < 0) {
        errno = EBADF;
        return false;
    }
    return IdentityOf(fd, "", AT_EMPTY_PATH, identity);
}

bool identityOfName(const char* path, FileIdentity& identity)
{
    if (!path || !*path) {
        errno = ENOENT;
        return false;
    }
    return IdentityOf(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, identity);
}

bool isSameFile(const FileIdentity& a, const FileIdentity& b)
{
    return a.device == b.device && a.inode == b.inode;
}

bool isUnchanged(const FileIdentity& a, const FileIdentity& b)
{
    return isSameFile(a, b) && a.size == b.size && a.modifiedSec == b.modifiedSec &&
           a.modifiedNsec == b.modifiedNsec &&
           (!a.bHasBirth || !b.bHasBirth || (a.bornSec == b.bornSec && a.bornNsec == b.bornNsec));
}

int openSameFileToAppend(const char* path, const FileIdentity& expected)
{
    if (!path || !*path) {
        errno = EINVAL;
        return -1;
    }
    // Looked at before the open: opening a pipe or a device put under the
    // name could wait for a reader or act on the device.
    FileIdentity named;
    if (!identityOfName(path, named))
        return -1;
    if (!isUnchanged(named, expected)) {
        errno = ESTALE;
        return -1;
    }
    int fd;
    do
        fd = open(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ELOOP)
            errno = ESTALE;
        return -1;
    }
    // The name may have changed hands between the look and the open.
    FileIdentity opened;
    if (!identityOfDescriptor(fd, opened) || !isUnchanged(opened, expected)) {
        close(fd);
        errno = ESTALE;
        return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags != -1)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

} // namespace Platform
} // namespace Kavro
