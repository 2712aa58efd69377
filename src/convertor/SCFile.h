// CSCFile: the output file of a conversion handle, over a file descriptor,
// unbuffered unless asked, so that every failed write is known at the write;
// operations on a closed file give 0 or false.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>

namespace Kavro {
namespace StreamConvertor {

class CSCFile {
public:
    // Open modes: 0 read, 1 write (create or truncate), 2 read and write an
    // existing file, 3 read and write (create or truncate), 4 as 1, 5 read and
    // write a file made by this open (fails when the path exists).
    enum {
        ModeRead = 0,
        ModeWrite = 1,
        ModeReadWrite = 2,
        ModeReadWriteCreate = 3,
        ModeWriteCreate = 4,
        ModeCreateNew = 5
    };

    CSCFile() = default;
    ~CSCFile() { close(); }
    CSCFile(const CSCFile&) = delete;
    CSCFile& operator=(const CSCFile&) = delete;

    // Closes an open file first; a mode outside 0 to 5 opens nothing.
    bool open(const char* pszPath, int nMode);
    // Takes the path as a conversion's output without harming anything found
    // there: a new file is made; an existing path is taken only when it is an
    // empty regular file (one the caller reserved), a character device or a
    // pipe; never a directory nor a disk. A file or a pipe is locked from the
    // moment it is taken, for this object's life (and that of its shares), so
    // that a second conversion cannot write there too (a character device is
    // shared, not locked). Nothing is truncated, and a
    // claim lost to another claimer removes nothing. False when refused
    // (nothing stays open).
    bool claim(const char* pszPath);
    // As claim, but only a file made by this call is taken.
    bool claimNew(const char* pszPath);
    // Opens the very file another object holds open (same path, offset and
    // lock), so that an output is never opened again by name; never counts as
    // made here. False when the other is not open.
    bool share(const CSCFile& other);
    // False when bytes collected by the write buffer could not be written.
    bool close();
    // Collects writes of the open file in memory up to nBytes (the block
    // grows with the output up to there) before handing them on, when it is
    // a regular file (there every seek from the start
    // lands, so positions can be kept here). A full buffer is written by a
    // thread of this object while the next one fills. A failed write then
    // shows at a later write, at flush() or at close(), and every later
    // write fails. Ends with the next open, claim or close.
    void setWriteBuffer(size_t nBytes);
    // Hands collected bytes on; false when any write of this file has failed.
    bool flush();
    // The free end of the collecting block, where the next write goes when it
    // follows the bytes collected: at least nNeed bytes (all there are in
    // *pnRoom). Bytes written there and then handed to write() at that same
    // pointer are taken in place, without a copy; anything else done with the
    // file first makes the pointer stale. Null when writes are not collected,
    // nNeed is not below the bound, or a write has failed.
    uint8_t* room(size_t nNeed, size_t* pnRoom);
    bool isOpen() const { return m_fd >= 0; }
    // A pipe or a character device: bytes go out in order and no position
    // can be visited again.
    bool isStream() const { return m_bStream; }
    // 0 (nothing written) after a seek that did not land, until the file is
    // opened again; fewer bytes than asked when the write failed.
    int64_t write(const void* pData, int64_t nLength);
    int64_t read(void* pBuffer, int64_t nLength);
    int64_t getLength();
    int64_t getPosition();
    // True whenever the file is open, whatever the seek gave; origins other
    // than 0, 1 and 2 seek nothing. A seek from the start or the current
    // position that does not land where asked makes every later write fail.
    // On a stream only a seek to where the next byte goes lands.
    bool seek(int64_t nOffset, int nOrigin);
    const std::string& getPath() const { return m_strPath; }
    // Removes the path when it still names this open file and that file is a
    // regular one (never a device); true when removed.
    bool removeIfSame();
    // Device and inode of the open file; false when none is open.
    bool identity(uint64_t& nDevice, uint64_t& nInode) const;
    // Gives the output up where it stands, for this object and every share
    // of the same open: collected bytes not yet handed on are never written,
    // and no later write, flush or close writes anything.
    void drop();
    // True when the last claim made the file (it did not exist before).
    bool madeByClaim() const { return m_bMade; }

private:
    std::string m_strPath;
    int m_fd = -1;
    bool m_bLost = false;
    bool m_bMade = false;
    bool m_bStream = false;
    int64_t m_nStreamPos = 0; // bytes written to a stream
    // Set by drop(); one flag for an open and all its shares.
    std::shared_ptr<std::atomic<bool>> m_pDropped;
    bool dropped() const { return m_pDropped && m_pDropped->load(); }
    void newOpen() { m_pDropped = std::make_shared<std::atomic<bool>>(false); }

    // Notes what kind of file the descriptor is.
    void noteKind();

    // Write buffer (m_nBufCap 0: none): m_nBufLen bytes for m_nBufStart on.
    bool buffered() const { return m_nBufCap != 0; }
    int64_t writeOut(const uint8_t* p, int64_t nLength, int64_t nAt);
    // Gives the collected bytes to the writer thread (written here when it
    // cannot start); false when a write has failed.
    bool handOn();
    // Waits until the writer thread has written what it was given.
    void waitWriter();
    void stopWriter();
    void writerLoop();
    // Gives the collecting block room for nBytes (at most the bound); false
    // without memory.
    bool makeRoom(size_t nBytes);
    // Whether p points into one of the two blocks.
    bool inBlocks(const uint8_t* p) const;
    enum : size_t { kFirstBufferBytes = size_t(64) << 10 };
    std::unique_ptr<uint8_t[]> m_buffer; // grown as bytes come, kept
    std::unique_ptr<uint8_t[]> m_spare;  // the one being written
    size_t m_nBufMade = 0;
    size_t m_nSpareMade = 0;
    size_t m_nBufCap = 0;
    size_t m_nBufLen = 0;
    int64_t m_nBufStart = 0;
    int64_t m_nPos = 0;       // where the next write goes
    int64_t m_nKernelPos = 0; // the descriptor's own offset
    std::atomic<bool> m_bFailed{false}; // a buffered write was lost

    // Writer thread: one piece at a time, under m_lock.
    std::thread m_writer;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_bPending = false;
    bool m_bStop = false;
    size_t m_nPendingLen = 0;
    int64_t m_nPendingAt = 0;
};

} // namespace StreamConvertor
} // namespace Kavro
