#include "platform/Platform.h"

#include <fcntl.h>
#include <sys/stat.h>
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

int openSameFileToAppend(const char* path, uint64_t device, uint64_t inode)
{
    if (!path || !*path) {
        errno = EINVAL;
        return -1;
    }
    auto isSame = [&](const struct stat& st) {
        return S_ISREG(st.st_mode) && uint64_t(st.st_dev) == device &&
               uint64_t(st.st_ino) == inode;
    };
    // Looked at before the open: opening a pipe or a device put under the
    // name could wait for a reader or act on the device.
    struct stat st;
    if (lstat(path, &st) != 0)
        return -1;
    if (!isSame(st)) {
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
    if (fstat(fd, &st) != 0 || !isSame(st)) {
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
