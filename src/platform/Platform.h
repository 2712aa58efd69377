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
// number alone does not (a freed one is handed to the next file made), and
// on some file systems a file does not even keep its number (see
// FileSystemKind).
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    // The file system's type (statfs f_type).
    uint64_t fileSystem = 0;
    int64_t size = -1;
    int64_t modifiedSec = 0;
    int64_t modifiedNsec = 0;
    // Birth time; bHasBirth false where the file system keeps none.
    bool bHasBirth = false;
    int64_t bornSec = 0;
    int64_t bornNsec = 0;
};

// What a file system keeps of a file from one look to the next.
struct FileSystemKind {
    // A file keeps its device and inode number while it exists. FAT, exFAT,
    // FUSE and SMB file systems make a number up each time they read an entry
    // back (after the kernel dropped it, or a remount): there only a file
    // held open keeps its number.
    bool bStableNumbers = true;
    // Modification times are kept to this step (FAT 2 s, exFAT 10 ms).
    int64_t timeStepNs = 1;
    // A file keeps its birth time (an overlay's copy-up gives a new one).
    bool bKeepsBirth = true;
};
// The kind of the file system of the given type (statfs f_type); what two
// looks at a file can compare is what both kinds keep.
FileSystemKind fileSystemKind(uint64_t fileSystem);
FileSystemKind fileSystemKind(const FileIdentity& a, const FileIdentity& b);

// The identity of the open file; false when it cannot be asked.
bool identityOfDescriptor(int fd, FileIdentity& identity);
// The identity of the regular file the name holds, the name itself not
// followed when it is a link; false for a link, a folder, a pipe, a device
// or nothing (errno ESTALE for something other than a regular file).
bool identityOfName(const char* path, FileIdentity& identity);
// The device and file system of the folder that holds path (its last
// component taken off, the rest followed); false when it cannot be asked.
bool identityOfFolder(const char* path, FileIdentity& identity);
// The same file: device and inode. Holds on every file system for two looks
// while the file is open (an open file keeps its number).
bool isSameFile(const FileIdentity& a, const FileIdentity& b);
// Unchanged, as far as the file systems keep it: the same size and
// modification time (to the coarser step of the two; a time cut to whole
// seconds, as copy tools leave it, is taken as the same) and, where numbers
// are stable, the same file with the same birth time (where both have one).
// Without stable numbers another file of the same size and time passes: the
// caller compares bytes it knows as well.
bool isUnchanged(const FileIdentity& a, const FileIdentity& b);

// Tests stand in for a file system: the filter sees every identity these
// functions give before the caller does. Returns the previous filter; null
// gives the identities as the system reports them.
typedef void (*FileIdentityFilter)(FileIdentity& identity);
FileIdentityFilter replaceFileIdentityFilter(FileIdentityFilter filter);

// Opens the regular file at path to read and append to it, only while the
// name still holds the file noted as expected, unchanged (isUnchanged): a
// link as the last component is not followed and nothing is created. -1 otherwise,
// errno ESTALE when the name holds another file, the same one changed, or a
// link, ENOENT (or ENOTDIR) when it holds nothing.
int openSameFileToAppend(const char* path, const FileIdentity& expected);

} // namespace Platform
} // namespace Kavro
