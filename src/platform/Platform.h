// Small stand-ins for the operating-system services the libraries were shaped
// around (thread ids, debugger output, the performance counter, module paths).
#pragma once
#include <cstdint>
#include <string>

namespace Kavro {
namespace Platform {

// The calling thread's system-wide id (gettid), stable for the thread's life.
int currentThreadId();

// Debugger output: the text goes to standard error as one line.
void debugOutput(const char* text);

// Monotonic performance counter and its frequency (ticks per second).
int64_t performanceCounter();
int64_t performanceFrequency();

// Milliseconds since an arbitrary start, monotonic (the tick count).
uint64_t tickCountMs();

// Full path of the running program, and its folder (no trailing slash).
std::string programPath();
std::string programFolder();

// True when the file descriptor is a terminal (console colours only then).
bool isTerminal(int fd);

// Opens the regular file at path to append to it, only while the name still
// holds the file with this device and inode: a link as the last component is
// not followed and nothing is created. -1 otherwise, errno ESTALE when the
// name holds another file or a link, ENOENT (or ENOTDIR) when it holds nothing.
int openSameFileToAppend(const char* path, uint64_t device, uint64_t inode);

} // namespace Platform
} // namespace Kavro
