// CSCFile: the output file of a conversion handle, over the base library's
// 64-bit file; operations on a closed file give 0 or false.
#pragma once
#include <cstdint>
#include <string>

#include "Infra3/File.h"

namespace Kavro {
namespace StreamConvertor {

class CSCFile {
public:
    // Open modes: 0 read, 1 write (create or truncate), 2 read and write an
    // existing file, 3 read and write (create or truncate), 4 as 1.
    enum {
        ModeRead = 0,
        ModeWrite = 1,
        ModeReadWrite = 2,
        ModeReadWriteCreate = 3,
        ModeWriteCreate = 4
    };

    CSCFile() = default;
    ~CSCFile() { close(); }
    CSCFile(const CSCFile&) = delete;
    CSCFile& operator=(const CSCFile&) = delete;

    // Closes an open file first; a mode outside 0 to 4 opens nothing.
    bool open(const char* pszPath, int nMode);
    bool close();
    bool isOpen();
    // 0 (nothing written) after a seek that did not land, until the file is
    // opened again: the bytes buffered before it were lost.
    int64_t write(const void* pData, int64_t nLength);
    int64_t read(void* pBuffer, int64_t nLength);
    int64_t getLength();
    int64_t getPosition();
    // True whenever the file is open, whatever the seek gave; origins other
    // than 0, 1 and 2 seek nothing. A seek from the start or the current
    // position that does not land where asked (the buffered bytes could not be
    // written out first) makes every later write fail.
    bool seek(int64_t nOffset, int nOrigin);
    const std::string& getPath() const { return m_strPath; }

private:
    std::string m_strPath;
    Infra::CLfsFile m_file;
    bool m_bLost = false;
};

} // namespace StreamConvertor
} // namespace Kavro
