// CSPFile: a local file behind IFileManipulate (64-bit positions), and
// CNullFileManip, the stand-in the opener hands out when nothing opened.
#pragma once

#include <string>

#include "FileAnalzyer/FileManipulate.h"
#include "Infra3/File.h"
#include "StreamAnalzyer/LogicData.h"

namespace Kavro {
namespace StreamParser {

class CSPFile : public IFileManipulate {
public:
    CSPFile();
    ~CSPFile() override;

    // Modes 0 to 4 (FileManipMode); any other mode opens nothing. A directory
    // is not opened. Closes a file opened before.
    bool Open(const char* pszPath, int nMode) override;
    // True when a file was open.
    bool Close() override;
    bool IsOpen() override;
    int64_t Write(const void* pData, int64_t nLen) override;
    int64_t Read(void* pBuffer, int64_t nLen) override;
    int64_t GetSize() override;
    // True only when the position moved where asked (whence 0, 1 or 2).
    bool Seek(int64_t nOffset, int nWhence) override;
    // Empty after Close.
    std::string GetFileName() override;

private:
    std::string m_strPath;
    // Told of every read (see WatchFileReads), as the file was opened.
    std::vector<std::shared_ptr<IFileReadWatcher>> m_watchers;
    CSPMutex m_mutex;
    Kavro::Infra::CLfsFile m_file;
};

// Reads and writes nothing; GetSize is 1 so that callers dividing by it are safe.
class CNullFileManip : public IFileManipulate {
public:
    bool Open(const char*, int) override { return false; }
    bool Close() override { return false; }
    bool IsOpen() override { return false; }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t GetSize() override { return 1; }
    bool Seek(int64_t, int) override { return false; }
    std::string GetFileName() override { return "Null"; }
};

} // namespace StreamParser
} // namespace Kavro
