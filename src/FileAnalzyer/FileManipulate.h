// IFileManipulate: the file access of file mode (local files, the outside
// store behind "yxf://" addresses, or a null file that reads nothing), and
// CreateFileManip, the opener that picks the implementation by path.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FileAnalzyer/SPSmartPtr.h"

namespace Kavro {
namespace StreamParser {

// Open modes of IFileManipulate::Open. The parser itself opens with 0 only.
enum FileManipMode {
    FILE_MANIP_READ = 0,
    FILE_MANIP_WRITE = 1,          // created or emptied
    FILE_MANIP_READ_WRITE = 2,     // an existing file
    FILE_MANIP_READ_WRITE_NEW = 3, // created or emptied
    FILE_MANIP_WRITE_NEW = 4,      // created or emptied
};

// Failures show as false, 0 or -1 results; nothing is logged here. One thread
// at a time uses an object.
class IFileManipulate {
public:
    virtual ~IFileManipulate() {}
    virtual bool Open(const char* pszPath, int nMode) = 0;
    virtual bool Close() = 0;
    virtual bool IsOpen() = 0;
    virtual int64_t Write(const void* pData, int64_t nLen) = 0;
    // Bytes read; 0 at the end or on failure.
    virtual int64_t Read(void* pBuffer, int64_t nLen) = 0;
    virtual int64_t GetSize() = 0;
    // whence 0 begin, 1 current, 2 end.
    virtual bool Seek(int64_t nOffset, int nWhence) = 0;
    // The path given to Open (the whole address for the outside store).
    virtual std::string GetFileName() = 0;
};

// Told what file mode reads of a local file, so that a caller can hash the
// file on the way rather than read it again: the offset and the bytes of each
// read, on the reading thread (a parse may read from more than one thread).
class IFileReadWatcher {
public:
    virtual ~IFileReadWatcher() {}
    virtual void FileRead(uint64_t nAt, const void* pData, int64_t nLen) = 0;
};
// The reads of every file opened at this path from now on are told to the
// watcher, as long as it is watched and lives (the registry holds it weakly).
void WatchFileReads(const char* pszPath, const std::shared_ptr<IFileReadWatcher>& pWatcher);
void UnwatchFileReads(const std::shared_ptr<IFileReadWatcher>& pWatcher);
// The watchers of the path now.
std::vector<std::shared_ptr<IFileReadWatcher>> FileReadWatchers(const std::string& strPath);

// Holds the reads of the threads it is set for (a file-mode pass's): while
// held, each read of a local or store file on such a thread waits before it
// reads, whatever file object it goes through.
class CReadHold {
public:
    void Hold(bool bHold);
    // The pass is to end: a read waiting here, and every read after, returns
    // at once and reads nothing, so that a held pass stops where it was
    // held rather than read on until it sees its stop.
    void Close();
    // Returns once the hold is let go: true, or false once it is closed
    // (the read is not to be made).
    bool Wait();

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_bHeld = false;
    bool m_bClosed = false;
};
// The hold the calling thread's reads wait at (null: none). It must outlive
// the thread's reads.
void SetThreadReadHold(CReadHold* pHold);
// Waits at the calling thread's hold, if any; false when that hold is
// closed (the read is not to be made).
bool WaitAtThreadReadHold();

// The opened file, never empty: a CNullFileManip when nothing could be opened
// (callers test IsOpen). Paths are UTF-8.
CSPSmartPtr<IFileManipulate> CreateFileManip(const char* pszPath, int nMode);

} // namespace StreamParser
} // namespace Kavro
