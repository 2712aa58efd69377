#include "FileAnalzyer/YXFFile.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "FileAnalzyer/SPModule.h"

namespace Kavro {
namespace StreamParser {

// A bare file name: SPLoadLibraryFromModuleDir puts the module's folder before it.
const char* const kYXFAdapterName = "libYXFAdapter.so";

namespace {

const char kScheme[] = "yxf://";
// Without the terminating zero, which sizeof counts.
const size_t kSchemeLen = sizeof(kScheme) - 1;

// The writes go through a volatile pointer because the compiler could otherwise drop them as
// useless just before the clear.
void WipeString(std::string& text)
{
    volatile char* p = &text[0];
    for (size_t i = 0; i < text.size(); ++i)
        p[i] = '\0';
    text.clear();
}

// Positions of the parts' separators; false unless all are in order.
struct UrlMarks {
    size_t nSlash, nColon1, nAt, nColon2, nPathSlash;
};

// Finds the marks from both ends: the first ":" ends the user, while the last "@" and the last ":"
// belong to the host and port. A password may therefore contain both characters.
bool FindMarks(const std::string& url, UrlMarks* pMarks)
{
    if (url.compare(0, kSchemeLen, kScheme) != 0)
        return false;
    UrlMarks m;
    m.nSlash = kSchemeLen - 1;
    m.nColon1 = url.find(':', m.nSlash + 1);
    m.nAt = url.rfind('@');
    m.nColon2 = url.rfind(':');
    m.nPathSlash = m.nColon2 == std::string::npos ? std::string::npos : url.find('/', m.nColon2);
    const size_t npos = std::string::npos;
    if (m.nColon1 == npos || m.nAt == npos || m.nColon2 == npos || m.nPathSlash == npos)
        return false;
    // Each mark must lie at least two places after the one before, so an empty user, password,
    // host, port or path is refused.
    if (!(m.nSlash + 1 < m.nColon1 && m.nColon1 + 1 < m.nAt && m.nAt + 1 < m.nColon2 &&
          m.nColon2 + 1 < m.nPathSlash && m.nPathSlash + 1 < url.size()))
        return false;
    *pMarks = m;
    return true;
}

} // namespace

YXFAddress::~YXFAddress()
{
    WipeString(strPassword);
}

// *pAddress is written only once all marks are found, so a malformed address leaves it as it was.
bool ParseYXFUrl(const char* pszUrl, YXFAddress* pAddress)
{
    if (pszUrl == nullptr || pAddress == nullptr)
        return false;
    const std::string url(pszUrl);
    UrlMarks m;
    if (!FindMarks(url, &m))
        return false;
    pAddress->strUser = url.substr(m.nSlash + 1, m.nColon1 - m.nSlash - 1);
    // An address object may be reused; the old password is overwritten before the assignment,
    // which may release its memory.
    WipeString(pAddress->strPassword);
    pAddress->strPassword = url.substr(m.nColon1 + 1, m.nAt - m.nColon1 - 1);
    pAddress->strHost = url.substr(m.nAt + 1, m.nColon2 - m.nAt - 1);
    pAddress->nPort = atoi(url.substr(m.nColon2 + 1, m.nPathSlash - m.nColon2 - 1).c_str());
    // The path starts after the slash, so the adapter gets "a" and not "/a" for the example in
    // UrlMarks.
    pAddress->strPath = url.substr(m.nPathSlash + 1);
    return true;
}

std::string MaskYXFUrl(const std::string& strUrl)
{
    if (strUrl.compare(0, kSchemeLen, kScheme) != 0)
        return strUrl;
    // The password runs from the first ":" of the user part to the last "@";
    // mask it even when the rest of the address is malformed.
    const size_t nColon = strUrl.find(':', kSchemeLen);
    const size_t nAt = strUrl.rfind('@');
    if (nColon == std::string::npos || nAt == std::string::npos || nAt <= nColon)
        return strUrl;
    return strUrl.substr(0, nColon + 1) + "***" + strUrl.substr(nAt);
}

CYXFFile::CYXFFile(const YXFCreateParam* pParam)
    : m_hLibrary(nullptr), m_bReady(false), m_nSize(-1), m_hConnection(0), m_hFile(0),
      m_pfnCreate(nullptr), m_pfnClose(nullptr), m_pfnOpenFile(nullptr), m_pfnRead(nullptr),
      m_pfnSeek(nullptr), m_pfnTell(nullptr), m_pfnCloseFile(nullptr), m_pfnHandleValid(nullptr),
      m_pfnFileHandleValid(nullptr), m_pfnGetLastError(nullptr), m_pfnGetErrorMsg(nullptr)
{
    LoadAdapter(pParam);
}

// The file is closed before the connection it was opened on. The connection is closed only if the
// adapter still calls it valid.
CYXFFile::~CYXFFile()
{
    Close();
    if (m_bReady && m_pfnClose != nullptr && m_pfnHandleValid != nullptr &&
        m_pfnHandleValid(m_hConnection) != 0) {
        m_pfnClose(m_hConnection);
        m_hConnection = 0;
    }
}

template <typename T>
static void Resolve(void* hLibrary, const char* pszName, T* ppfn)
{
    *ppfn = reinterpret_cast<T>(SPGetProcAddress(hLibrary, pszName));
}

// May stop early and leave m_bReady false, which the other methods then answer with their failure
// value; the constructor itself reports nothing.
void CYXFFile::LoadAdapter(const YXFCreateParam* pParam)
{
    m_hLibrary = SPLoadLibraryFromModuleDir(kYXFAdapterName);
    if (m_hLibrary == nullptr)
        return;
    Resolve(m_hLibrary, "yxfCreate", &m_pfnCreate);
    Resolve(m_hLibrary, "yxfClose", &m_pfnClose);
    Resolve(m_hLibrary, "yxfOpenFile", &m_pfnOpenFile);
    Resolve(m_hLibrary, "yxfRead", &m_pfnRead);
    Resolve(m_hLibrary, "yxfSeek", &m_pfnSeek);
    Resolve(m_hLibrary, "yxfTell", &m_pfnTell);
    Resolve(m_hLibrary, "yxfCloseFile", &m_pfnCloseFile);
    Resolve(m_hLibrary, "isYXFHandleValid", &m_pfnHandleValid);
    Resolve(m_hLibrary, "isYXFFileHandleValid", &m_pfnFileHandleValid);
    Resolve(m_hLibrary, "yxfGetLastError", &m_pfnGetLastError);
    Resolve(m_hLibrary, "yxfGetErrorMsg", &m_pfnGetErrorMsg);
    if (m_pfnCreate == nullptr || pParam == nullptr)
        return;
    m_hConnection = m_pfnCreate(pParam);
    // Says only that yxfCreate was called. Whether the connection is usable is asked of the
    // adapter in Open.
    m_bReady = true;
}

bool CYXFFile::FileValid()
{
    return m_pfnFileHandleValid != nullptr && m_pfnFileHandleValid(m_hFile) == 1;
}

// Read mode only. Host, user and port in the address aren't used to connect, since the connection
// already exists from the constructor's parameters.
bool CYXFFile::Open(const char* pszPath, int nMode)
{
    if (!m_bReady || m_pfnOpenFile == nullptr || m_pfnHandleValid == nullptr ||
        m_pfnFileHandleValid == nullptr)
        return false;
    if (m_pfnHandleValid(m_hConnection) == 0 || nMode != FILE_MANIP_READ || pszPath == nullptr)
        return false;
    if (m_pfnFileHandleValid(m_hFile) != 0)
        Close();
    m_strPath = pszPath;
    // The cached size belongs to the previous file; kept, it would be returned by GetSize for the
    // new one.
    m_nSize = -1;
    YXFAddress address;
    if (!ParseYXFUrl(pszPath, &address))
        return false;
    m_hFile = m_pfnOpenFile(m_hConnection, address.strPath.c_str(), 1);
    return FileValid();
}

// True also when no file was open; false only where the adapter never became ready.
bool CYXFFile::Close()
{
    if (!m_bReady)
        return false;
    if (m_pfnCloseFile != nullptr && FileValid()) {
        m_pfnCloseFile(m_hFile);
        // Forgets the handle, so that later validity checks don't ask the adapter about a closed
        // one.
        m_hFile = 0;
    }
    return true;
}

bool CYXFFile::IsOpen()
{
    return m_bReady && FileValid();
}

// Files are only read here, so 0 bytes are ever written.
int64_t CYXFFile::Write(const void*, int64_t)
{
    return 0;
}

// Sleeps and gives up the processor; it doesn't loop.
void CYXFFile::Spin(int nMicroseconds)
{
    std::this_thread::sleep_for(std::chrono::microseconds(nMicroseconds));
}

// Repeats adapter reads until nLen bytes are there, the file ends or the store stays silent. The
// result may be short, and 0 stands for refused arguments as well as for no data.
int64_t CYXFFile::Read(void* pBuffer, int64_t nLen)
{
    if (!m_bReady || m_pfnRead == nullptr || pBuffer == nullptr || nLen <= 0 || !FileValid())
        return 0;
    if (!WaitAtThreadReadHold())
        return 0;
    uint8_t* pDest = static_cast<uint8_t*>(pBuffer);
    int64_t nTotal = 0;
    int nEmpty = 0;
    while (nTotal < nLen) {
        const int64_t nRest = nLen - nTotal;
        // The adapter takes a 32-bit length, so a larger request is split: for 3000000000 bytes
        // the first call asks for 2147483647 and later ones for the rest.
        const int32_t nAsk = nRest > INT32_MAX ? INT32_MAX : static_cast<int32_t>(nRest);
        const int n = m_pfnRead(m_hFile, pDest + nTotal, nAsk);
        if (n > 0) {
            // An adapter claiming more than was asked for has written past
            // what we own or lies; either way the data cannot be trusted.
            if (n > nAsk)
                break;
            nTotal += n;
            // The limit counts empty reads in a row, so a slow store that still delivers isn't
            // given up.
            nEmpty = 0;
        } else if (n == 0) {
            // Nothing available yet: wait, but not forever on a dead store.
            if (++nEmpty > kMaxEmptyReads)
                break;
            Spin(1000);
        } else {
            // After the end or a failure the handle is gone, so seeking back needs a new Open.
            // Bytes gathered before it are still returned.
            if (n == -1)
                Close();
            break;
        }
    }
    return nTotal;
}

// Measures by seeking to the end and back, then keeps the result until the next Open. The first
// call moves the shared position for a moment, so no Read may run beside it.
int64_t CYXFFile::GetSize()
{
    if (!m_bReady)
        return -1;
    if (m_nSize >= 0)
        return m_nSize;
    if (m_pfnSeek == nullptr || m_pfnTell == nullptr || !FileValid())
        return -1;
    const int64_t nPos = m_pfnTell(m_hFile);
    m_pfnSeek(m_hFile, 0, 2);
    const int64_t nSize = m_pfnTell(m_hFile);
    m_pfnSeek(m_hFile, nPos, 0);
    // A failed measurement isn't kept, so the next call tries again.
    if (nSize < 0)
        return -1;
    m_nSize = nSize;
    return m_nSize;
}

// Offset and whence go to the adapter unchanged, so callers must use its numbering; a result other
// than 1 counts as failure.
bool CYXFFile::Seek(int64_t nOffset, int nWhence)
{
    return m_bReady && m_pfnSeek != nullptr && FileValid() &&
           m_pfnSeek(m_hFile, nOffset, nWhence) == 1;
}

// The whole address as given to Open, user part included, not just the path within the store. It
// is set even when Open then refused the address.
std::string CYXFFile::GetFileName()
{
    return m_strPath;
}

} // namespace StreamParser
} // namespace Kavro
