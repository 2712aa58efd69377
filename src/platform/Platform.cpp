#include "platform/Platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <atomic>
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

FileSystemKind fileSystemKind(uint64_t fileSystem)
{
    FileSystemKind kind;
    switch (fileSystem) {
    case 0x4d44: // FAT (msdos, vfat)
        kind.bStableNumbers = false;
        kind.timeStepNs = 2000000000;
        break;
    case 0x2011bab0: // exFAT
        kind.bStableNumbers = false;
        kind.timeStepNs = 10000000;
        break;
    // FUSE: whether the daemon keeps numbers (ntfs-3g does, a FAT or exFAT
    // daemon and sshfs do not) is not told; its times may be FAT's.
    case 0x65735546:
    // SMB and CIFS: a server without numbers of its own gets made-up ones.
    case 0xff534d42:
    case 0xfe534d42:
    case 0x517b:
        kind.bStableNumbers = false;
        kind.timeStepNs = 2000000000;
        break;
    case 0x794c7630: // overlay
        kind.bKeepsBirth = false;
        break;
    default:
        break;
    }
    return kind;
}

FileSystemKind fileSystemKind(const FileIdentity& a, const FileIdentity& b)
{
    FileSystemKind ka = fileSystemKind(a.fileSystem);
    FileSystemKind kb = fileSystemKind(b.fileSystem);
    FileSystemKind both;
    both.bStableNumbers = ka.bStableNumbers && kb.bStableNumbers;
    both.timeStepNs = ka.timeStepNs > kb.timeStepNs ? ka.timeStepNs : kb.timeStepNs;
    both.bKeepsBirth = ka.bKeepsBirth && kb.bKeepsBirth;
    return both;
}

namespace {

std::atomic<FileIdentityFilter> g_identityFilter{nullptr};

void Filtered(FileIdentity& identity)
{
    if (FileIdentityFilter filter = g_identityFilter.load())
        filter(identity);
}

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

// The identity of fd (an O_PATH one too); a regular file only (ESTALE
// otherwise) unless bAnyType.
bool IdentityOfFd(int fd, FileIdentity& identity, bool bAnyType = false)
{
    struct statx sx;
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return false;
    if (!bAnyType && !S_ISREG(sx.stx_mode)) {
        errno = ESTALE;
        return false;
    }
    struct statfs sf;
    if (::fstatfs(fd, &sf) != 0)
        return false;
    FileIdentity made;
    FromStatx(sx, made);
    made.fileSystem = uint64_t(sf.f_type);
    Filtered(made);
    identity = made;
    return true;
}

// Opens path without following or acting on it (O_PATH), to look at it.
int OpenToLook(const char* path, int flags)
{
    int fd;
    do
        fd = ::open(path, O_PATH | O_CLOEXEC | flags);
    while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

FileIdentityFilter replaceFileIdentityFilter(FileIdentityFilter filter)
{
    return g_identityFilter.exchange(filter);
}

bool identityOfDescriptor(int fd, FileIdentity& identity)
{
    if (fd < 0) {
        errno = EBADF;
        return false;
    }
    return IdentityOfFd(fd, identity);
}

bool identityOfName(const char* path, FileIdentity& identity)
{
    if (!path || !*path) {
        errno = ENOENT;
        return false;
    }
    // The name's own file system, looked at through what the name holds at
    // that moment (a link is opened as the link).
    int fd = OpenToLook(path, O_NOFOLLOW);
    if (fd < 0)
        return false;
    bool bOk = IdentityOfFd(fd, identity);
    int nError = errno;
    ::close(fd);
    errno = nError;
    return bOk;
}

bool identityOfFolder(const char* path, FileIdentity& identity)
{
    if (!path || !*path) {
        errno = ENOENT;
        return false;
    }
    std::string strFolder(path);
    size_t nSlash = strFolder.find_last_of('/');
    strFolder = nSlash == std::string::npos ? std::string(".")
                : nSlash == 0                ? std::string("/")
                                             : strFolder.substr(0, nSlash);
    int fd = OpenToLook(strFolder.c_str(), O_DIRECTORY);
    if (fd < 0)
        return false;
    bool bOk = IdentityOfFd(fd, identity, true);
    int nError = errno;
    ::close(fd);
    errno = nError;
    return bOk;
}

bool isSameFile(const FileIdentity& a, const FileIdentity& b)
{
    return a.device == b.device && a.inode == b.inode;
}

namespace {

bool SameTime(int64_t aSec, int64_t aNsec, int64_t bSec, int64_t bNsec, int64_t nStepNs)
{
    if (aSec == bSec && aNsec == bNsec)
        return true;
    // Far apart in seconds: different, whatever the step (and no overflow).
    int64_t nSecApart = aSec > bSec ? aSec - bSec : bSec - aSec;
    if (nSecApart > 4)
        return false;
    int64_t nApart = (aSec - bSec) * 1000000000 + (aNsec - bNsec);
    if (nApart < 0)
        nApart = -nApart;
    if (nApart < nStepNs)
        return true;
    // A copy tool that puts the time back in whole seconds.
    return (aNsec == 0 || bNsec == 0) && nApart < 1000000000;
}

} // namespace

bool isUnchanged(const FileIdentity& a, const FileIdentity& b)
{
    const FileSystemKind kind = fileSystemKind(a, b);
    if (a.size != b.size ||
        !SameTime(a.modifiedSec, a.modifiedNsec, b.modifiedSec, b.modifiedNsec, kind.timeStepNs))
        return false;
    if (!kind.bStableNumbers)
        return true;
    return isSameFile(a, b) &&
           (!kind.bKeepsBirth || !a.bHasBirth || !b.bHasBirth ||
            (a.bornSec == b.bornSec && a.bornNsec == b.bornNsec));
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
        fd = open(path, O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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
