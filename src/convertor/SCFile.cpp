#include "convertor/SCFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kavro {
namespace StreamConvertor {

namespace {
const int kModeFlags[] = {
    O_RDONLY,
    O_WRONLY | O_CREAT | O_TRUNC,
    O_RDWR,
    O_RDWR | O_CREAT | O_TRUNC,
    O_WRONLY | O_CREAT | O_TRUNC,
    O_RDWR | O_CREAT | O_EXCL,
};
} // namespace

bool CSCFile::open(const char* pszPath, int nMode)
{
    close();
    m_strPath = pszPath ? pszPath : "";
    if (nMode < 0 || nMode > ModeCreateNew || !pszPath)
        return false;
    m_fd = ::open(pszPath, kModeFlags[nMode] | O_CLOEXEC, 0666);
    return m_fd >= 0;
}

bool CSCFile::claim(const char* pszPath)
{
    close();
    if (!pszPath || !*pszPath)
        return false;
    m_strPath = pszPath;
    m_fd = ::open(pszPath, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    m_bMade = m_fd >= 0;
    if (m_fd < 0 && errno == EEXIST) {
        m_fd = ::open(pszPath, O_RDWR | O_CLOEXEC);
        // A disk (block device) holds data as much as a file does.
        struct stat st;
        bool bTakeable = m_fd >= 0 && ::fstat(m_fd, &st) == 0 &&
                         ((S_ISREG(st.st_mode) && st.st_size == 0) || S_ISCHR(st.st_mode) ||
                          S_ISFIFO(st.st_mode));
        if (!bTakeable) {
            close();
            return false;
        }
    }
    if (m_fd < 0 || ::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        if (m_bMade)
            removeIfSame();
        close();
        return false;
    }
    return true;
}

bool CSCFile::close()
{
    m_strPath.clear();
    m_bLost = false;
    m_bMade = false;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    return true;
}

int64_t CSCFile::write(const void* pData, int64_t nLength)
{
    if (m_fd < 0 || !pData || nLength <= 0 || m_bLost)
        return 0;
    const uint8_t* p = static_cast<const uint8_t*>(pData);
    int64_t nDone = 0;
    while (nDone < nLength) {
        ssize_t n = ::write(m_fd, p + nDone, size_t(nLength - nDone));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        nDone += n;
    }
    return nDone;
}

int64_t CSCFile::read(void* pBuffer, int64_t nLength)
{
    if (m_fd < 0 || !pBuffer || nLength <= 0)
        return 0;
    uint8_t* p = static_cast<uint8_t*>(pBuffer);
    int64_t nDone = 0;
    while (nDone < nLength) {
        ssize_t n = ::read(m_fd, p + nDone, size_t(nLength - nDone));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        nDone += n;
    }
    return nDone;
}

int64_t CSCFile::getLength()
{
    struct stat st;
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return 0;
    return int64_t(st.st_size);
}

int64_t CSCFile::getPosition()
{
    if (m_fd < 0)
        return 0;
    off_t nAt = ::lseek(m_fd, 0, SEEK_CUR);
    return nAt < 0 ? 0 : int64_t(nAt);
}

bool CSCFile::seek(int64_t nOffset, int nOrigin)
{
    if (m_fd < 0)
        return false;
    if (nOrigin >= 0 && nOrigin <= 2) {
        int64_t nTarget = nOrigin == 0   ? nOffset
                          : nOrigin == 1 ? getPosition() + nOffset
                                         : -1; // the end: not known here
        static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
        off_t nAt = ::lseek(m_fd, off_t(nOffset), kWhence[nOrigin]);
        if (nAt < 0 || (nTarget >= 0 && int64_t(nAt) != nTarget))
            m_bLost = true;
    }
    return true;
}

bool CSCFile::removeIfSame()
{
    struct stat mine, named;
    if (m_fd < 0 || m_strPath.empty() || ::fstat(m_fd, &mine) != 0 ||
        ::lstat(m_strPath.c_str(), &named) != 0)
        return false;
    if (!S_ISREG(mine.st_mode) || mine.st_dev != named.st_dev || mine.st_ino != named.st_ino)
        return false;
    return ::unlink(m_strPath.c_str()) == 0;
}

} // namespace StreamConvertor
} // namespace Kavro
