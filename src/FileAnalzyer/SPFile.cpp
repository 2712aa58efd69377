/*
 * Gives the stream parsers a local file through CLfsFile. Open turns the mode into flags, refuses
 * directories and, for plain reading, collects the watchers that Read then tells of the bytes it
 * got. Read, Write, GetSize and Seek work on one shared file position and answer 0 or false while
 * no file is open.
 */
#include "FileAnalzyer/SPFile.h"

#include <sys/stat.h>

namespace Kavro {
namespace StreamParser {

namespace {

using namespace Kavro::Infra;

// An unknown mode returns false and leaves *pnFlags untouched. Only the two NEW modes add
// fileCreate.
bool ModeFlags(int nMode, unsigned int* pnFlags)
{
    switch (nMode) {
    case FILE_MANIP_READ:
        *pnFlags = fileNoInherit | fileAccessRead;
        return true;
    case FILE_MANIP_WRITE:
        *pnFlags = fileNoInherit | fileAccessWrite;
        return true;
    case FILE_MANIP_READ_WRITE:
        *pnFlags = fileNoInherit | fileAccessReadWrite;
        return true;
    case FILE_MANIP_READ_WRITE_NEW:
        *pnFlags = fileCreate | fileNoInherit | fileAccessReadWrite;
        return true;
    case FILE_MANIP_WRITE_NEW:
        *pnFlags = fileCreate | fileNoInherit | fileAccessWrite;
        return true;
    default:
        return false;
    }
}

// A path that cannot be queried counts as no directory, so Open still goes on to create a missing
// file in the NEW modes.
bool IsDirectory(const char* pszPath)
{
    FileInfo info;
    return CLfsFile::stat(pszPath, &info) && (info.wAttrib & S_IFMT) == S_IFDIR;
}

} // namespace

CSPFile::CSPFile() {}

CSPFile::~CSPFile()
{
    CSPAutoMutexLock guard(m_mutex);
    m_file.close();
}

bool CSPFile::Open(const char* pszPath, int nMode)
{
    // Close empties the path and the watchers, so it has to run before the new path is stored.
    if (m_file.isOpen())
        Close();
    m_strPath = pszPath != nullptr ? pszPath : "";
    unsigned int nFlags = 0;
    if (pszPath == nullptr || !ModeFlags(nMode, &nFlags))
        return false;
    // A directory opens for reading here but reads nothing: it is no file.
    if (IsDirectory(pszPath))
        return false;
    m_file.open(pszPath, nFlags);
    if (m_file.isOpen() && nMode == FILE_MANIP_READ)
        m_watchers = FileReadWatchers(m_strPath);
    return m_file.isOpen();
}

bool CSPFile::Close()
{
    m_strPath.clear();
    m_watchers.clear();
    CSPAutoMutexLock guard(m_mutex);
    if (!m_file.isOpen())
        return false;
    m_file.close();
    return true;
}

bool CSPFile::IsOpen()
{
    return m_file.isOpen();
}

int64_t CSPFile::Write(const void* pData, int64_t nLen)
{
    if (!m_file.isOpen() || pData == nullptr || nLen <= 0)
        return 0;
    return static_cast<int64_t>(m_file.write(pData, static_cast<uint64_t>(nLen)));
}

int64_t CSPFile::Read(void* pBuffer, int64_t nLen)
{
    if (!m_file.isOpen() || pBuffer == nullptr || nLen <= 0)
        return 0;
    // A refused wait gives 0, which a caller cannot tell from the end of the file.
    if (!WaitAtThreadReadHold())
        return 0;
    // Reading at the end is the normal way a pass ends; asking the file for
    // bytes it does not have would log a read error.
    const int64_t nAt = m_file.getPosition();
    // With 1000 bytes and the position at 900, a request for 256 is cut to 100, and the watchers
    // hear of offset 900 and 100 bytes. The offset is taken first because the read moves the
    // position.
    const int64_t nRest = m_file.getLength() - nAt;
    if (nRest <= 0)
        return 0;
    const int64_t nRead = static_cast<int64_t>(
        m_file.read(pBuffer, static_cast<uint64_t>(nLen < nRest ? nLen : nRest)));
    if (nRead > 0 && nAt >= 0)
        for (const auto& pWatcher : m_watchers)
            pWatcher->FileRead(uint64_t(nAt), pBuffer, nRead);
    return nRead;
}

int64_t CSPFile::GetSize()
{
    return m_file.isOpen() ? m_file.getLength() : 0;
}

bool CSPFile::Seek(int64_t nOffset, int nWhence)
{
    if (!m_file.isOpen())
        return false;
    // The target is worked out before the seek, since whence 1 counts from the position the seek
    // changes. With whence 2, offset -10 and 1000 bytes it is 990.
    int64_t nTarget = 0;
    switch (nWhence) {
    case 0:
        nTarget = nOffset;
        break;
    case 1:
        nTarget = m_file.getPosition() + nOffset;
        break;
    case 2:
        nTarget = m_file.getLength() + nOffset;
        break;
    default:
        return false;
    }
    if (nTarget < 0)
        return false;
    // CLfsFile::seek answers the new position, and 0 on failure.
    return m_file.seek(nOffset, nWhence) == nTarget;
}

std::string CSPFile::GetFileName()
{
    return m_strPath;
}

} // namespace StreamParser
} // namespace Kavro
