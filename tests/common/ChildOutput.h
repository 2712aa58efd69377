// Where a program started by a test or a benchmark writes: a pipe for its
// standard output and, where asked, a pseudo-terminal for its standard error
// (bars drawn as for a person). Header-only and free of the test framework,
// so that the benchmarks share it.
#pragma once
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace KavroTest {

// Every end is closed on exec: the child gets its copies through the
// spawn's file actions alone.
struct ChildOutput {
    int nOutRead = -1;
    int nOutWrite = -1; // the child's standard output
    int nMaster = -1;   // the terminal as the caller reads it
    int nSlave = -1;    // the child's standard error

    // The pipe, and the terminal of nColumns by nRows with bTerminal; false,
    // with nothing left open, when either could not be made.
    bool open(bool bTerminal, unsigned short nColumns, unsigned short nRows)
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return false;
        nOutRead = ends[0];
        nOutWrite = ends[1];
        if (!bTerminal)
            return true;
        winsize size{};
        size.ws_col = nColumns;
        size.ws_row = nRows;
        if (::openpty(&nMaster, &nSlave, nullptr, nullptr, &size) != 0) {
            nMaster = nSlave = -1;
            closeCallerEnds();
            closeChildEnds();
            return false;
        }
        ::fcntl(nMaster, F_SETFD, FD_CLOEXEC);
        ::fcntl(nSlave, F_SETFD, FD_CLOEXEC);
        return true;
    }

    // After the spawn the child's ends are its own; a spawn that failed
    // leaves the caller nothing to read either.
    void spawned(bool bSpawned)
    {
        closeChildEnds();
        if (!bSpawned)
            closeCallerEnds();
    }

    void closeChildEnds() { closeEnd(nOutWrite), closeEnd(nSlave); }
    void closeCallerEnds() { closeEnd(nOutRead), closeEnd(nMaster); }

    static void closeEnd(int& fd)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

// The argument vector posix_spawn takes, pointing into args.
inline std::vector<char*> ArgvOf(std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    return argv;
}

} // namespace KavroTest
