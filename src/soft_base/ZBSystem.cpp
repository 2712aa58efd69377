/*
 * Wraps loader, process and C string calls so that callers can keep DLL-style names and get a
 * defined result for null pointers. Handles from LoadDll are plain dlopen handles, which
 * GetProcAddr, GetModuleDir and FreeDll take back. The class holds no state; the text helpers work
 * on buffers owned by the caller, and those given a size keep their writes inside it and terminate
 * the result.
 */
#include "soft_base/ZBSystem.h"

#include <dlfcn.h>
#include <link.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/Platform.h"

extern char** environ;

namespace ZB_SOFT_BASE {

CZBSystem::CZBSystem() {}
CZBSystem::~CZBSystem() {}

void* CZBSystem::LoadDll(const char* name)
{
    if (!name)
        return nullptr;
    std::string text(name);
    // The length test comes first because size() - 4 would wrap round for a shorter name.
    if (text.size() < 4 || text.compare(text.size() - 4, 4, ".dll") != 0)
        return nullptr;
    text.resize(text.size() - 4);
    size_t sep = text.find_last_of("/\\");
    std::string folder = sep == std::string::npos ? std::string() : text.substr(0, sep);
    std::string base = sep == std::string::npos ? text : text.substr(sep + 1);
    if (base.empty())
        return nullptr;
    for (char& c : folder)
        if (c == '\\')
            c = '/';
    // Only absolute paths or the program's own folder: never the loader's
    // search path, so a library cannot be planted elsewhere.
    std::string dir;
    if (!folder.empty() && folder[0] == '/')
        dir = folder;
    else
        dir = Kavro::Platform::programFolder() + (folder.empty() ? std::string() : "/" + folder);
    std::string path = dir + "/lib" + base + ".so";
    // RTLD_NOW makes an unresolved function fail here rather than at its first call; RTLD_LOCAL
    // keeps the library's symbols from resolving references of libraries loaded later.
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* CZBSystem::GetProcAddr(void* module, const char* name)
{
    if (!module || !name)
        return nullptr;
    return dlsym(module, name);
}

int CZBSystem::FreeDll(void* module)
{
    if (!module)
        return 0;
    return dlclose(module) == 0 ? 1 : 0;
}

int CZBSystem::GetModuleDir(void* module, char* buffer, int size)
{
    if (!buffer || size <= 0)
        return 0;
    std::memset(buffer, 0, static_cast<size_t>(size));
    std::string path;
    if (!module) {
        path = Kavro::Platform::programPath();
    } else {
        link_map* map = nullptr;
        if (dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name)
            path = map->l_name;
        if (path.empty())
            path = Kavro::Platform::programPath(); // the main program's own handle
    }
    size_t n =
        path.size() < static_cast<size_t>(size) - 1 ? path.size() : static_cast<size_t>(size) - 1;
    // The zeroing above already supplies the terminator. "/opt/a/libx.so" in 64 bytes copies 14
    // characters, finds the last slash at index 6, clears from index 7 on and returns 7; a path
    // without a slash is cleared whole and gives 0.
    std::memcpy(buffer, path.data(), n);
    char* slash = nullptr;
    for (size_t i = 0; i < n; ++i)
        if (buffer[i] == '/' || buffer[i] == '\\')
            slash = buffer + i;
    char* end = slash ? slash + 1 : buffer;
    std::memset(end, 0, static_cast<size_t>(buffer + size - end));
    return static_cast<int>(end - buffer);
}

int CZBSystem::ShellOpen(const char* file)
{
    if (!file || !*file)
        return 0;
    std::string target(file);
    // A name starting with '-' would read as an option of the opener.
    if (target[0] == '-')
        target = "./" + target;
    char program[] = "xdg-open";
    char* argv[] = {program, &target[0], nullptr};
    pid_t pid = 0;
    // posix_spawnp looks the opener up in PATH and passes the target as one argument, so spaces in
    // it do not split it.
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0)
        return 0;
    // The opener usually hands over to the desktop and ends; reap it aside.
    std::thread([pid] {
        int status = 0;
        // Without the wait the ended child would stay a zombie; a signal can interrupt waitpid,
        // hence the retry on EINTR.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return 42;
}

int CZBSystem::SleepMs(unsigned int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return 0;
}

void* CZBSystem::MemSet(void* dest, int value, size_t count)
{
    if (!dest)
        return dest;
    return std::memset(dest, value, count);
}

void* CZBSystem::MemCopy(void* dest, const void* src, size_t count)
{
    if (!dest || !src)
        return dest;
    return std::memmove(dest, src, count);
}

char* CZBSystem::StrCopy(char* dest, size_t destSize, const char* src)
{
    if (!dest || destSize == 0)
        return dest;
    // strnlen looks at no more than destSize - 1 bytes, so a longer src is cut without being read
    // to its end.
    size_t n = src ? strnlen(src, destSize - 1) : 0;
    if (n)
        std::memmove(dest, src, n);
    dest[n] = '\0';
    return dest;
}

size_t CZBSystem::StrLength(const char* text)
{
    return text ? std::strlen(text) : 0;
}

int CZBSystem::SPrintf(char* buffer, size_t size, const char* format, ...)
{
    if (!buffer || size == 0 || !format)
        return -1;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, size, format, args);
    va_end(args);
    if (n < 0) {
        buffer[0] = '\0';
        return -1;
    }
    // vsnprintf returns the length it wanted: "abcdefgh" into 5 bytes gives n 8, but 4 characters
    // are stored and 4 is returned.
    return static_cast<size_t>(n) < size ? n : static_cast<int>(size - 1);
}

int CZBSystem::StrCompare(const char* a, const char* b)
{
    const unsigned char* pa = reinterpret_cast<const unsigned char*>(a ? a : "");
    const unsigned char* pb = reinterpret_cast<const unsigned char*>(b ? b : "");
    while (*pa && *pa == *pb) {
        ++pa;
        ++pb;
    }
    // "ab" against "abc" stops at the terminator of the first, compares 0 with 'c' and gives -1.
    return *pa < *pb ? -1 : (*pa > *pb ? 1 : 0);
}

} // namespace ZB_SOFT_BASE
