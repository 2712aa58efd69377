/*
 * Routes file operations to a table chosen by path prefix, and supplies the table used when no
 * prefix matches, built on C streams and POSIX calls. Lookup walks the registered slots in index
 * order and falls back to the default object, which is made on first use and deleted at exit.
 * Searches keep a heap object alive between findfirst and findclose, its address serving as the
 * handle. The slot table is shared without a lock, so registration must not overlap lookups.
 * Running a command line is separate: it splits the text and starts the child directly.
 */
#include "Infra3/FileSystem.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Infra3/Assert.h"
#include "Infra3/DirSearch.h"
#include "Infra3/LazyInstance.h"
#include "Infra3/Mutex.h"
#include "Infra3/Print.h"

extern char** environ;

namespace Kavro {
namespace Infra {

IFileSystem::~IFileSystem() {}
// The defaults let a file system leave these three out: extendedOp then reports nothing handled,
// while the 64-bit seek and tell fail with -1.
int IFileSystem::extendedOp(int, uint32_t, uint32_t)
{
    return 0;
}
int IFileSystem::fseek64(FILE*, int64_t, int)
{
    return -1;
}
int64_t IFileSystem::ftell64(FILE*)
{
    return -1;
}

namespace {

// The source path the diagnostic lines name, with their fixed line numbers.
const char* const kSourceFile = ".\\Src\\Infra3\\File.cpp";

std::atomic<FileDefaultOpt*> g_defaultOpt{nullptr};

CMutex& defaultOptLock()
{
    static CMutex lock;
    return lock;
}

// dest must be the szName array of a FileInfo, since the limit comes from that field: a longer
// name is cut to 259 characters and the terminator lands at index 259 at the latest.
void copyName(char* dest, const char* src)
{
    size_t n = strnlen(src, sizeof(FileInfo::szName) - 1);
    std::memcpy(dest, src, n);
    dest[n] = '\0';
}

// A null info is allowed, for callers that only want to know whether an entry exists.
void fillFound(FileInfo* info, const CDirSearch::Entry& entry)
{
    if (!info)
        return;
    std::memset(info, 0, sizeof(*info));
    copyName(info->szName, entry.name.c_str());
    info->wAttrib = static_cast<uint16_t>(entry.attributes & 0xFFFF);
    info->nCreateTime = entry.changeTime;
    info->nAccessTime = entry.accessTime;
    info->nWriteTime = entry.writeTime;
    info->nSize = static_cast<int64_t>(entry.size);
}

// A slot is free when its prefix starts with the terminator; every scan tests that first
// character, not the pointer. The file system is not owned: nothing here deletes it.
struct FileSystemEntry {
    char prefix[256];
    IFileSystem* fileSystem;
};

// Entry 0 is never used.
FileSystemEntry g_fileSystems[32];

// Splits a command line into words: blanks separate, double quotes group.
std::vector<std::string> splitCommand(const char* command)
{
    // For example, a "b c"d gives the two words a and b cd, because quotes group without ending a
    // word. An unclosed quote runs to the end of the line.
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (const char* p = command; *p; ++p) {
        char c = *p;
        if (c == '"') {
            quoted = !quoted;
            // A quote alone starts a word, so a pair of quotes with nothing between them still
            // yields an empty argument.
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word.push_back(c);
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

} // namespace

FileDefaultOpt* FileDefaultOpt::instance()
{
    return lazyInstance(
        g_defaultOpt, defaultOptLock, [] { return new FileDefaultOpt; }, &FileDefaultOpt::destroy,
        kSourceFile, "Kavro::Infra::FileDefaultOpt::instance", 136);
}

void FileDefaultOpt::destroy()
{
    // The slot is emptied before the delete, so a later instance() call makes a new object instead
    // of returning the deleted one.
    delete g_defaultOpt.exchange(nullptr);
}

FILE* FileDefaultOpt::fopen(const char* path, const char* mode)
{
    KAVRO_ASSERT(mode != NULL);
    size_t len = std::strlen(mode);
    KAVRO_ASSERT(len > 0);
    if (!path) {
        errno = EINVAL;
        return nullptr;
    }
    bool r = std::strchr(mode, 'r') != nullptr;
    bool w = std::strchr(mode, 'w') != nullptr;
    bool plus = std::strchr(mode, '+') != nullptr;
    bool a = std::strchr(mode, 'a') != nullptr;

    // Never inherited: the library starts child processes of its own.
    int flags = O_CLOEXEC;
    // Worked cases: "wb" gives create, write-only and truncate; "rb+" gives read-write on a file
    // that must exist; "ab+" gives append, create and read-write.
    if (a)
        flags |= O_APPEND;
    if (!r)
        flags |= O_CREAT;
    if (plus)
        flags |= O_RDWR;
    else if (!r && (w || a))
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    if (w)
        flags |= O_TRUNC;

    // Close-on-exec is already set on the descriptor, so the letter e is dropped from the text
    // that fdopen gets.
    std::string streamMode(mode);
    size_t e = streamMode.find('e');
    if (e != std::string::npos)
        streamMode.erase(e, 1);

    int fd = ::open(path, flags, 0600);
    if (fd < 0)
        return nullptr;
    FILE* stream = ::fdopen(fd, streamMode.c_str());
    if (!stream) {
        // close may change errno, so the fdopen error is kept across it for the caller.
        int err = errno;
        ::close(fd);
        errno = err;
        return nullptr;
    }
    ::setvbuf(stream, nullptr, _IOFBF, 16384);
    return stream;
}

int FileDefaultOpt::fclose(FILE* handle)
{
    return ::fclose(handle);
}

size_t FileDefaultOpt::fread(void* buffer, size_t size, size_t count, FILE* handle)
{
    return ::fread(buffer, size, count, handle);
}

size_t FileDefaultOpt::fwrite(const void* data, size_t size, size_t count, FILE* handle)
{
    return ::fwrite(data, size, count, handle);
}

int FileDefaultOpt::fflush(FILE* handle)
{
    return ::fflush(handle);
}

int FileDefaultOpt::fseek(FILE* handle, int32_t offset, int whence)
{
    return ::fseeko(handle, static_cast<off_t>(offset), whence);
}

int32_t FileDefaultOpt::ftell(FILE* handle)
{
    off_t pos = ::ftello(handle);
    // Position 2147483648 would turn negative in 32 bits, so it is reported as -1 with EOVERFLOW.
    // A -1 from ftello itself passes through with its own errno.
    if (pos > INT32_MAX) {
        errno = EOVERFLOW;
        return -1;
    }
    return static_cast<int32_t>(pos);
}

char* FileDefaultOpt::fgets(char* buffer, int size, FILE* handle)
{
    return ::fgets(buffer, size, handle);
}

int FileDefaultOpt::fputs(const char* text, FILE* handle)
{
    return ::fputs(text, handle);
}

int FileDefaultOpt::rename(const char* oldPath, const char* newPath)
{
    if (!oldPath || !newPath)
        return -1;
    return ::rename(oldPath, newPath);
}

int FileDefaultOpt::remove(const char* path)
{
    return path ? ::remove(path) : -1;
}

intptr_t FileDefaultOpt::findfirst(const char* pattern, FileInfo* info)
{
    if (!pattern)
        return -1;
    // On success the object belongs to the caller through the handle and lives until findclose; on
    // failure it is deleted here, with errno kept across the delete.
    CDirSearch* search = new CDirSearch;
    CDirSearch::Entry entry;
    if (!search->open(pattern) || !search->next(entry)) {
        int err = errno;
        delete search;
        errno = err;
        return -1;
    }
    fillFound(info, entry);
    return reinterpret_cast<intptr_t>(search);
}

int FileDefaultOpt::findnext(intptr_t findHandle, FileInfo* info)
{
    // This also refuses the -1 of a failed findfirst before it can be used as an address.
    if (findHandle <= 0)
        return -1;
    CDirSearch::Entry entry;
    if (!reinterpret_cast<CDirSearch*>(findHandle)->next(entry)) {
        errno = ENOENT;
        return -1;
    }
    fillFound(info, entry);
    return 0;
}

int FileDefaultOpt::findclose(intptr_t findHandle)
{
    if (findHandle <= 0)
        return -1;
    // The handle is dangling after this and must not be passed to findnext or findclose again.
    delete reinterpret_cast<CDirSearch*>(findHandle);
    return 0;
}

int FileDefaultOpt::mkdir(const char* path)
{
    // The process umask takes bits away from 0777, so a umask of 022 gives mode 0755.
    return path ? ::mkdir(path, 0777) : -1;
}

int FileDefaultOpt::rmdir(const char* path)
{
    return path ? ::rmdir(path) : -1;
}

int FileDefaultOpt::statfs(const char* path, uint64_t* freeToCaller, uint64_t* totalBytes,
                           uint64_t* totalFree)
{
    struct statvfs vfs;
    if (!path || ::statvfs(path, &vfs) != 0)
        return -1;
    // Block counts are in f_frsize units, with f_bsize as the fallback when that is zero: 1000
    // blocks of 4096 make 4096000 bytes. f_bavail leaves out blocks reserved for privileged users,
    // which f_bfree includes.
    uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    if (freeToCaller)
        *freeToCaller = static_cast<uint64_t>(vfs.f_bavail) * unit;
    if (totalBytes)
        *totalBytes = static_cast<uint64_t>(vfs.f_blocks) * unit;
    if (totalFree)
        *totalFree = static_cast<uint64_t>(vfs.f_bfree) * unit;
    return 0;
}

int FileDefaultOpt::access(const char* path, int mode)
{
    return path ? ::access(path, mode) : -1;
}

int FileDefaultOpt::stat(const char* path, FileInfo* info)
{
    struct stat st;
    if (!path || ::stat(path, &st) != 0)
        return -1;
    if (info) {
        std::memset(info, 0, sizeof(*info));
        copyName(info->szName, path);
        // The mode word holds the file type and permissions: a regular file with mode 0644 gives
        // 0x81A4.
        info->wAttrib = static_cast<uint16_t>(st.st_mode & 0xFFFF);
        info->nCreateTime = st.st_ctime;
        info->nAccessTime = st.st_atime;
        info->nWriteTime = st.st_mtime;
        info->nSize = st.st_size;
    }
    return 0;
}

int FileDefaultOpt::extendedOp(int, uint32_t, uint32_t)
{
    return -1;
}

int FileDefaultOpt::fseek64(FILE* handle, int64_t offset, int whence)
{
    return ::fseeko(handle, static_cast<off_t>(offset), whence);
}

int64_t FileDefaultOpt::ftell64(FILE* handle)
{
    return ::ftello(handle);
}

void registerFileSystem(const char* prefix, IFileSystem* fileSystem)
{
    if (!prefix)
        return;
    if (fileSystem) {
        // The same prefix may be registered twice and then takes two slots; the lower one wins
        // lookups, and removing it brings the other into effect. When all 31 slots are taken, the
        // call changes nothing.
        for (int i = 1; i < 32; ++i) {
            FileSystemEntry& entry = g_fileSystems[i];
            if (entry.prefix[0] == '\0') {
                size_t n = strnlen(prefix, sizeof(entry.prefix) - 1);
                std::memcpy(entry.prefix, prefix, n);
                entry.prefix[n] = '\0';
                entry.fileSystem = fileSystem;
                return;
            }
        }
        return;
    }
    for (int i = 1; i < 32; ++i) {
        FileSystemEntry& entry = g_fileSystems[i];
        // The whole text is compared, so removing "ab" does not free a slot that holds "abc".
        if (entry.prefix[0] != '\0' &&
            std::strncmp(entry.prefix, prefix, sizeof(entry.prefix)) == 0) {
            entry.prefix[0] = '\0';
            entry.fileSystem = nullptr;
            return;
        }
    }
}

IFileSystem* getFileSystem(const char* path)
{
    if (path) {
        for (int i = 1; i < 32; ++i) {
            const FileSystemEntry& entry = g_fileSystems[i];
            // A free slot has to be skipped, as its empty prefix has length 0 and would match any
            // path. The lowest matching slot wins, not the longest prefix: with "ab" in slot 1 and
            // "abc" in slot 2, "abcd" goes to slot 1.
            if (entry.prefix[0] != '\0' &&
                std::strncmp(path, entry.prefix, std::strlen(entry.prefix)) == 0)
                return entry.fileSystem;
        }
    }
    return FileDefaultOpt::instance();
}

int systemCall(const char* command)
{
    if (!command)
        command = "";
    if (std::strlen(command) > 259) {
        printError("systemCall's input parameter is too long, command : %s, line: %d \n", command,
                   __LINE__);
        return -1;
    }
    std::vector<std::string> words = splitCommand(command);
    std::vector<char*> argv;
    // These pointers lead into the strings of words, so words must not change or go away until the
    // child has been started.
    for (std::string& word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    pid_t pid = 0;
    // A blank command has no words and argv[0] is null, so it is refused before the spawn. The
    // program is looked up in PATH.
    if (words.empty() || posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        printWarn("systemCall CreateProcessA cmd : %s failed, line :  %d\n", command, __LINE__);
        return -1;
    }
    int status = 0;
    // A signal can interrupt the wait, which is then repeated. The exit status is not passed on: 0
    // says that the child was started, not that it succeeded.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return 0;
}

} // namespace Infra
} // namespace Kavro
