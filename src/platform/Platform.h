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

// What tells one file from another that later took its place: the inode
// number alone does not (a freed one is handed to the next file made).
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = -1;
    int64_t modifiedSec = 0;
    int64_t modifiedNsec = 0;
    // Birth time; bHasBirth false where the file system keeps none.
    bool bHasBirth = false;
    int64_t bornSec = 0;
    int64_t bornNsec = 0;
};

// The identity of the open file; false when it cannot be asked.
bool identityOfDescriptor(int fd, FileIdentity& identity);
// The identity of the regular file the name holds, the name itself not
// followed when it is a link; false for a link, a folder, a pipe, a device
// or nothing (errno ESTALE for something other than a regular file).
bool identityOfName(const char* path, FileIdentity& identity);
// The same file: device and inode.
bool isSameFile(const FileIdentity& a, const FileIdentity& b);
// The same file, unchanged: also size, modification time and (where both
// have one) birth time.
bool isUnchanged(const FileIdentity& a, const FileIdentity& b);

// Opens the regular file at path to append to it, only while the name still
// holds the file noted as expected, unchanged (isUnchanged): a link as the
// last component is not followed and nothing is created. -1 otherwise,
// errno ESTALE when the name holds another file, the same one changed, or a
// link, ENOENT (or ENOTDIR) when it holds nothing.
int openSameFileToAppend(const char* path, const FileIdentity& expected);

} // namespace Platform
} // namespace Kavro
