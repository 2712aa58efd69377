// CSCFile: the output file of a conversion handle, over a file descriptor,
// unbuffered, so that every failed write is known at the write; operations on
// a closed file give 0 or false.
#pragma once
#include <cstdint>
#include <string>
#include <sys/types.h>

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
    // pipe; never a directory nor a disk. The file is then locked for
    // this object's life, so that a second conversion cannot write there
    // too. Nothing is truncated. False when refused (nothing stays open).
    bool claim(const char* pszPath);
    bool close();
    bool isOpen() const { return m_fd >= 0; }
    // 0 (nothing written) after a seek that did not land, until the file is
    // opened again; fewer bytes than asked when the write failed.
    int64_t write(const void* pData, int64_t nLength);
    int64_t read(void* pBuffer, int64_t nLength);
    int64_t getLength();
    int64_t getPosition();
    // True whenever the file is open, whatever the seek gave; origins other
    // than 0, 1 and 2 seek nothing. A seek from the start or the current
    // position that does not land where asked makes every later write fail.
    bool seek(int64_t nOffset, int nOrigin);
    const std::string& getPath() const { return m_strPath; }
    // Removes the path when it still names this open file and that file is a
    // regular one (never a device); true when removed.
    bool removeIfSame();
    // True when the last claim made the file (it did not exist before).
    bool madeByClaim() const { return m_bMade; }

private:
    std::string m_strPath;
    int m_fd = -1;
    bool m_bLost = false;
    bool m_bMade = false;
};

} // namespace StreamConvertor
} // namespace Kavro
