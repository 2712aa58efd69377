// File objects of the base library: CLfsFile with 64-bit sizes and positions,
// CFile its 32-bit twin, both working through the file system of the path.
#pragma once
#include <cstdint>

#include "Infra3/FileSystem.h"

namespace Kavro {
namespace Infra {

// Open flags of CLfsFile::open and CFile::open.
enum FileOpenFlag : unsigned int {
    fileAccessRead = 0x0,      // "rb"
    fileAccessWrite = 0x1,     // "wb" (always creates or empties), "ab" with fileAppend
    fileAccessReadWrite = 0x2, // "rb+"; "wb+" with fileCreate; "ab+" with both
    fileAccessMask = 0xF,
    fileNoInherit = 0x0080, // the mode text gets "e"
    fileCreate = 0x1000,
    fileAppend = 0x2000,
};

// Path operations through the path's file system, the same for both file
// classes (CLfsFile::rename, CFile::stat...); true on success.
class CFilePathOps {
public:
    static bool rename(const char* oldPath, const char* newPath);
    static bool remove(const char* path);
    static bool makeDirectory(const char* path);
    static bool removeDirectory(const char* path);
    static bool statFS(const char* path, uint64_t* freeToCaller, uint64_t* totalBytes,
                       uint64_t* totalFree);
    static bool access(const char* path, int mode);
    static bool stat(const char* path, FileInfo* info);
};

class CLfsFile : public CFilePathOps {
public:
    CLfsFile();
    virtual ~CLfsFile();
    CLfsFile(const CLfsFile&) = delete;
    CLfsFile& operator=(const CLfsFile&) = delete;

    // Closes a file that is open first; false when the file cannot be opened
    // or the access value is not 0, 1 or 2.
    virtual bool open(const char* path, unsigned int flags);
    // Only an open file is closed (a loaded buffer is freed with it).
    virtual void close();
    // Reads the whole file into a buffer owned by the object until unload,
    // close, another open or destruction; null for an empty or unreadable file.
    virtual uint8_t* load(const char* path);
    virtual void unload();
    // Bytes read or written; all bits set (-1) when not open.
    virtual uint64_t read(void* buffer, uint64_t size);
    virtual uint64_t write(const void* data, uint64_t size);
    virtual void flush();
    // whence 0 start, 1 current, 2 end; the new position, 0 on failure.
    virtual int64_t seek(int64_t offset, int whence);
    virtual int64_t getPosition();
    virtual int64_t getLength();
    // One line (at most size - 1 characters); null at the end, when not open
    // or for a size of 2^31 or more.
    virtual char* gets(char* buffer, uint64_t size);
    virtual int64_t puts(const char* text);
    virtual bool isOpen();
    virtual int64_t extendedOp(uint32_t a, uint32_t b);

private:
    struct Internal;
    Internal* m_internal;
};

class CFile : public CFilePathOps {
public:
    CFile();
    virtual ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    virtual bool open(const char* path, unsigned int flags);
    virtual void close();
    virtual uint8_t* load(const char* path);
    virtual void unload();
    virtual uint32_t read(void* buffer, uint32_t size);
    virtual uint32_t write(const void* data, uint32_t size);
    virtual void flush();
    virtual int32_t seek(int32_t offset, int whence);
    virtual int32_t getPosition();
    // The low 32 bits of a larger file's length.
    virtual int32_t getLength();
    virtual char* gets(char* buffer, uint32_t size);
    virtual int32_t puts(const char* text);
    virtual bool isOpen();
    virtual int32_t extendedOp(uint32_t a, uint32_t b);

private:
    struct Internal;
    Internal* m_internal;
};

} // namespace Infra
} // namespace Kavro
