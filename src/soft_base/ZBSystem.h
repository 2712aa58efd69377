// Static system helpers of the wrappers: libraries, module folders, opening a
// document with the desktop's default program, sleeping and bounded C text calls.
#pragma once
#include <cstddef>

namespace ZB_SOFT_BASE {

class CZBSystem {
public:
    CZBSystem();
    virtual ~CZBSystem();
    CZBSystem(const CZBSystem&) = delete;
    CZBSystem& operator=(const CZBSystem&) = delete;

    // "folder/name.dll" loads folder/libname.so; a relative folder (or none)
    // is taken inside the program's folder. Names not ending in lower-case
    // ".dll", shorter than four characters or null give null.
    static void* LoadDll(const char* name);
    static void* GetProcAddr(void* module, const char* name);
    // Nonzero when the library was released.
    static int FreeDll(void* module);

    // The folder of the module's file with its trailing slash (the program
    // when module is null), written into buffer (zeroed first, size bytes,
    // always terminated). Returns the characters written, 0 on failure.
    static int GetModuleDir(void* module, char* buffer, int size);

    // Opens the file, folder or link with the desktop's default program
    // (xdg-open, started without a shell). Above 32 when it was started,
    // 0 when it could not be.
    static int ShellOpen(const char* file);

    static int SleepMs(unsigned int milliseconds);

    static void* MemSet(void* dest, int value, size_t count);
    static void* MemCopy(void* dest, const void* src, size_t count);
    // Copies at most destSize - 1 characters and always terminates.
    static char* StrCopy(char* dest, size_t destSize, const char* src);
    static size_t StrLength(const char* text);
    // Formats into buffer (size bytes, always terminated); returns the
    // characters stored, -1 for a bad format or no room at all.
    static int SPrintf(char* buffer, size_t size, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    // -1, 0 or 1, comparing bytes as unsigned values.
    static int StrCompare(const char* a, const char* b);
};

} // namespace ZB_SOFT_BASE
