// The file-system table behind the file classes: the IFileSystem interface, the
// default file system over the C run-time, prefix registration and systemCall.
#pragma once
#include <cstdint>
#include <cstdio>

#include "Infra3/DirSearch.h"

namespace Kavro {
namespace Infra {

// What findfirst/findnext and stat report about one entry.
struct FileInfo {
    char szName[260];    // found name, or the path given to stat (at most 259 characters)
    uint16_t wAttrib;    // find: the attribute bits (FileAttribute); stat: the mode word
    int64_t nCreateTime; // status-change time, the nearest to a creation time here
    int64_t nAccessTime;
    int64_t nWriteTime;
    int64_t nSize;
};
static_assert(sizeof(FileInfo) == 296, "FileInfo layout");

// A table of file operations, chosen by path prefix. Handles are C streams;
// a file system of its own may make them with fopencookie.
class IFileSystem {
public:
    virtual ~IFileSystem();
    virtual FILE* fopen(const char* path, const char* mode) = 0;
    virtual int fclose(FILE* handle) = 0;
    virtual size_t fread(void* buffer, size_t size, size_t count, FILE* handle) = 0;
    virtual size_t fwrite(const void* data, size_t size, size_t count, FILE* handle) = 0;
    virtual int fflush(FILE* handle) = 0;
    virtual int fseek(FILE* handle, int32_t offset, int whence) = 0;
    virtual int32_t ftell(FILE* handle) = 0;
    virtual char* fgets(char* buffer, int size, FILE* handle) = 0;
    virtual int fputs(const char* text, FILE* handle) = 0;
    virtual int rename(const char* oldPath, const char* newPath) = 0;
    virtual int remove(const char* path) = 0;
    // A find handle, negative when nothing matches.
    virtual intptr_t findfirst(const char* pattern, FileInfo* info) = 0;
    virtual int findnext(intptr_t findHandle, FileInfo* info) = 0;
    virtual int findclose(intptr_t findHandle) = 0;
    virtual int mkdir(const char* path) = 0;
    virtual int rmdir(const char* path) = 0;
    // Bytes free to the caller, total bytes and free bytes; 0 or -1.
    virtual int statfs(const char* path, uint64_t* freeToCaller, uint64_t* totalBytes,
                       uint64_t* totalFree) = 0;
    virtual int access(const char* path, int mode) = 0;
    virtual int stat(const char* path, FileInfo* info) = 0;
    // Count of bytes handled by an operation of the file system's own.
    virtual int extendedOp(int descriptor, uint32_t a, uint32_t b);
    virtual int fseek64(FILE* handle, int64_t offset, int whence);
    virtual int64_t ftell64(FILE* handle);
};

// The C run-time file system used when no registered prefix matches.
class FileDefaultOpt : public IFileSystem {
public:
    static FileDefaultOpt* instance();

    // Opens with open(2) then fdopen: letters r, w, +, a, e, b anywhere in the
    // mode; new files get mode 0600; descriptors are never inherited by
    // child processes; the stream gets a 16 KiB buffer.
    FILE* fopen(const char* path, const char* mode) override;
    int fclose(FILE* handle) override;
    size_t fread(void* buffer, size_t size, size_t count, FILE* handle) override;
    size_t fwrite(const void* data, size_t size, size_t count, FILE* handle) override;
    int fflush(FILE* handle) override;
    int fseek(FILE* handle, int32_t offset, int whence) override;
    // -1 past the 32-bit range.
    int32_t ftell(FILE* handle) override;
    char* fgets(char* buffer, int size, FILE* handle) override;
    int fputs(const char* text, FILE* handle) override;
    int rename(const char* oldPath, const char* newPath) override;
    int remove(const char* path) override;
    // The pattern's last component is matched with fnmatch in its folder.
    intptr_t findfirst(const char* pattern, FileInfo* info) override;
    int findnext(intptr_t findHandle, FileInfo* info) override;
    int findclose(intptr_t findHandle) override;
    int mkdir(const char* path) override;
    int rmdir(const char* path) override;
    int statfs(const char* path, uint64_t* freeToCaller, uint64_t* totalBytes,
               uint64_t* totalFree) override;
    int access(const char* path, int mode) override;
    int stat(const char* path, FileInfo* info) override;
    int extendedOp(int descriptor, uint32_t a, uint32_t b) override;
    int fseek64(FILE* handle, int64_t offset, int whence) override;
    int64_t ftell64(FILE* handle) override;

private:
    FileDefaultOpt() = default;
    static void destroy();
};

// With a file system: the first free slot (of 31) takes the prefix (cut to 255
// characters). With null: frees the first slot holding that prefix. Not
// locked: change it only while no other thread opens files.
void registerFileSystem(const char* prefix, IFileSystem* fileSystem);
// The file system of the first registered prefix the path begins with, else
// the default one.
IFileSystem* getFileSystem(const char* path);

// Runs a command line (split into words at blanks, double quotes group words;
// no shell is involved) and waits for it. 0 when it ran, -1 when it could not
// be started or is longer than 259 characters.
int systemCall(const char* command);

} // namespace Infra
} // namespace Kavro
