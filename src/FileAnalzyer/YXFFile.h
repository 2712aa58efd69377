// CYXFFile: a read-only file of the outside store, reached through the
// adapter library and named by "yxf://user:password@host:port/path"; with
// ParseYXFUrl, which splits such an address.
#pragma once

#include <cstdint>
#include <string>

#include "FileAnalzyer/FileManipulate.h"
#include "FileAnalzyer/YXFAdapterApi.h"

namespace Kavro {
namespace StreamParser {

struct YXFAddress {
    std::string strHost;
    int32_t nPort = 0;
    std::string strUser;
    std::string strPassword;
    std::string strPath; // within the store, without its leading "/"

    YXFAddress() = default;
    YXFAddress(const YXFAddress&) = delete;
    YXFAddress& operator=(const YXFAddress&) = delete;
    // Overwrites the password before its memory is given back.
    ~YXFAddress();
};

// Splits "yxf://" user ":" password "@" host ":" port "/" path; false unless
// every part is there and non-empty, in this order. Parts not found stay as
// they were.
bool ParseYXFUrl(const char* pszUrl, YXFAddress* pAddress);
// The text for log lines: a "yxf://" address with its password replaced by
// "***"; other texts unchanged.
std::string MaskYXFUrl(const std::string& strUrl);

// The adapter library's file name, looked for in the module's folder.
extern const char* const kYXFAdapterName;

class CYXFFile : public IFileManipulate {
public:
    // Loads the adapter and creates the connection; without the adapter or its
    // yxfCreate the object is not ready and every operation fails.
    explicit CYXFFile(const YXFCreateParam* pParam);
    // Closes the file and the connection (the library stays loaded).
    ~CYXFFile() override;
    CYXFFile(const CYXFFile&) = delete;
    CYXFFile& operator=(const CYXFFile&) = delete;

    // Mode 0 only.
    bool Open(const char* pszPath, int nMode) override;
    bool Close() override;
    bool IsOpen() override;
    // 0: the store is read only.
    int64_t Write(const void* pData, int64_t nLen) override;
    // Waits out empty answers, but only kMaxEmptyReads in a row.
    int64_t Read(void* pBuffer, int64_t nLen) override;
    // -1 when unknown; measured once, then kept.
    int64_t GetSize() override;
    bool Seek(int64_t nOffset, int nWhence) override;
    std::string GetFileName() override;

    bool IsReady() const { return m_bReady; }

    enum { kMaxEmptyReads = 1000 };
    // The pause between two empty answers of the adapter, in microseconds.
    static void Spin(int nMicroseconds);

private:
    void LoadAdapter(const YXFCreateParam* pParam);
    bool FileValid();

    void* m_hLibrary;
    bool m_bReady;
    std::string m_strPath;
    int64_t m_nSize;
    int64_t m_hConnection;
    int64_t m_hFile;
    PFN_yxfCreate m_pfnCreate;
    PFN_yxfClose m_pfnClose;
    PFN_yxfOpenFile m_pfnOpenFile;
    PFN_yxfRead m_pfnRead;
    PFN_yxfSeek m_pfnSeek;
    PFN_yxfTell m_pfnTell;
    PFN_yxfCloseFile m_pfnCloseFile;
    PFN_isYXFHandleValid m_pfnHandleValid;
    PFN_isYXFFileHandleValid m_pfnFileHandleValid;
    PFN_yxfGetLastError m_pfnGetLastError;
    PFN_yxfGetErrorMsg m_pfnGetErrorMsg;
};

} // namespace StreamParser
} // namespace Kavro
