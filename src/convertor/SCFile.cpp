#include "convertor/SCFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <utility>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes until done, a failure or a write that takes nothing; gives the bytes written.
int64_t WriteAll(int fd, const uint8_t* p, int64_t nLength)
{
    int64_t nDone = 0;
    while (nDone < nLength) {
        ssize_t n = ::write(fd, p + nDone, size_t(nLength - nDone));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        nDone += n;
    }
    return nDone;
}

} // namespace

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
    newOpen();
    noteKind();
    return m_fd >= 0;
}

void CSCFile::noteKind()
{
    struct stat st;
    m_bStream = m_fd >= 0 && ::fstat(m_fd, &st) == 0 && !S_ISREG(st.st_mode);
    m_nStreamPos = 0;
}

namespace {
// Locks a descriptor for the conversion, without waiting.
bool LockOutput(int fd)
{
    int nResult;
    do
        nResult = ::flock(fd, LOCK_EX | LOCK_NB);
    while (nResult != 0 && errno == EINTR);
    return nResult == 0;
}
} // namespace

bool CSCFile::claimNew(const char* pszPath)
{
    close();
    if (!pszPath || !*pszPath)
        return false;
    m_strPath = pszPath;
    m_fd = ::open(pszPath, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Locked before anything is written: only someone who opened the new
    // file in the meantime can hold it, and then it is theirs. It stays.
    if (m_fd < 0 || !LockOutput(m_fd)) {
        const int nError = m_fd < 0 ? errno : EWOULDBLOCK;
        close();
        errno = nError; // EEXIST tells claim to look at what is there
        return false;
    }
    m_bMade = true;
    newOpen();
    noteKind();
    return true;
}

bool CSCFile::claim(const char* pszPath)
{
    if (claimNew(pszPath))
        return true;
    if (!pszPath || !*pszPath || errno != EEXIST)
        return false;
    m_strPath = pszPath;
    m_fd = ::open(pszPath, O_RDWR | O_CLOEXEC);
    struct stat st;
    bool bTakeable = m_fd >= 0 && ::fstat(m_fd, &st) == 0;
    // A character device (/dev/null, a terminal) is shared by nature and
    // holds nothing to lose: it is not locked. A file or a pipe is locked
    // before its size is looked at, so that nobody writes it meanwhile. A
    // disk (block device) holds data as much as a file does.
    if (bTakeable && !S_ISCHR(st.st_mode))
        bTakeable = (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) && LockOutput(m_fd) &&
                    ::fstat(m_fd, &st) == 0 &&
                    (S_ISFIFO(st.st_mode) || (S_ISREG(st.st_mode) && st.st_size == 0));
    if (!bTakeable) {
        close();
        return false;
    }
    newOpen();
    noteKind();
    return true;
}

bool CSCFile::share(const CSCFile& other)
{
    close();
    if (other.m_fd < 0)
        return false;
    m_fd = ::fcntl(other.m_fd, F_DUPFD_CLOEXEC, 0);
    if (m_fd < 0)
        return false;
    m_strPath = other.m_strPath;
    m_pDropped = other.m_pDropped;
    m_bStream = other.m_bStream;
    m_nStreamPos = other.m_nStreamPos;
    return true;
}

bool CSCFile::close()
{
    bool bOk = flush();
    stopWriter();
    if (m_fd >= 0 && ::close(m_fd) != 0 && buffered())
        bOk = false;
    m_fd = -1;
    m_strPath.clear();
    m_bLost = false;
    m_bMade = false;
    m_bStream = false;
    m_nStreamPos = 0;
    m_nBufCap = 0;
    m_nBufLen = 0;
    m_bFailed = false;
    m_pDropped.reset();
    return bOk;
}

bool CSCFile::makeRoom(size_t nBytes)
{
    if (nBytes <= m_nBufMade)
        return true;
    // Grows with the output, so that a short one never takes the whole
    // bound; the bytes moved while growing are fewer than those collected.
    size_t nSize = m_nBufMade > 0 ? m_nBufMade : kFirstBufferBytes;
    while (nSize < nBytes)
        nSize *= 2;
    if (nSize > m_nBufCap)
        nSize = m_nBufCap;
    std::unique_ptr<uint8_t[]> pMade(new (std::nothrow) uint8_t[nSize]);
    if (!pMade)
        return false;
    if (m_nBufLen > 0)
        memcpy(pMade.get(), m_buffer.get(), m_nBufLen);
    m_buffer = std::move(pMade);
    m_nBufMade = nSize;
    return true;
}

void CSCFile::setWriteBuffer(size_t nBytes)
{
    if (m_fd < 0 || buffered() || nBytes == 0)
        return;
    struct stat st;
    off_t nAt = ::lseek(m_fd, 0, SEEK_CUR);
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || nAt < 0)
        return;
    m_nBufCap = nBytes;
    m_nBufLen = 0;
    m_nPos = m_nKernelPos = int64_t(nAt);
}

int64_t CSCFile::writeOut(const uint8_t* p, int64_t nLength, int64_t nAt)
{
    if (m_nKernelPos != nAt) {
        if (::lseek(m_fd, off_t(nAt), SEEK_SET) != off_t(nAt)) {
            m_bFailed = true;
            return 0;
        }
        m_nKernelPos = nAt;
    }
    const int64_t nDone = WriteAll(m_fd, p, nLength);
    m_nKernelPos += nDone;
    if (nDone < nLength)
        m_bFailed = true;
    return nDone;
}

void CSCFile::writerLoop()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [this] { return m_bPending || m_bStop; });
        if (!m_bPending)
            return;
        const size_t nLen = m_nPendingLen;
        const int64_t nAt = m_nPendingAt;
        lock.unlock();
        // m_spare, m_nKernelPos and m_bFailed are this thread's until the
        // piece is marked done.
        writeOut(m_spare.get(), int64_t(nLen), nAt);
        lock.lock();
        m_bPending = false;
        m_wake.notify_all();
    }
}

void CSCFile::waitWriter()
{
    if (!m_writer.joinable())
        return;
    std::unique_lock<std::mutex> lock(m_lock);
    m_wake.wait(lock, [this] { return !m_bPending; });
}

void CSCFile::stopWriter()
{
    if (!m_writer.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bStop = true;
    }
    m_wake.notify_all();
    m_writer.join();
    m_bStop = false;
}

bool CSCFile::handOn()
{
    waitWriter();
    if (m_bFailed || m_nBufLen == 0 || dropped()) {
        m_nBufLen = 0;
        return !m_bFailed;
    }
    if (!m_spare) { // as large as m_buffer: the two change places
        m_spare.reset(new (std::nothrow) uint8_t[m_nBufMade]);
        m_nSpareMade = m_spare ? m_nBufMade : 0;
    }
    if (m_spare && !m_writer.joinable()) {
        try {
            m_writer = std::thread(&CSCFile::writerLoop, this);
        } catch (...) {
        }
    }
    if (!m_spare || !m_writer.joinable()) {
        writeOut(m_buffer.get(), int64_t(m_nBufLen), m_nBufStart);
        m_nBufLen = 0;
        return !m_bFailed;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_buffer.swap(m_spare);
        std::swap(m_nBufMade, m_nSpareMade);
        m_nPendingLen = m_nBufLen;
        m_nPendingAt = m_nBufStart;
        m_bPending = true;
    }
    m_wake.notify_all();
    m_nBufLen = 0;
    return true;
}

bool CSCFile::flush()
{
    if (!buffered())
        return true;
    // The last bytes are written here: a short file never starts the thread.
    waitWriter();
    if (m_nBufLen > 0 && !m_bFailed && !dropped())
        writeOut(m_buffer.get(), int64_t(m_nBufLen), m_nBufStart);
    m_nBufLen = 0;
    return !m_bFailed;
}

int64_t CSCFile::write(const void* pData, int64_t nLength)
{
    if (m_fd < 0 || !pData || nLength <= 0 || m_bLost || dropped())
        return 0;
    if (buffered()) {
        if (m_bFailed)
            return 0;
        const uint8_t* pIn = static_cast<const uint8_t*>(pData);
        if (m_buffer && pIn == m_buffer.get() + m_nBufLen &&
            (m_nBufLen == 0 || m_nPos == m_nBufStart + int64_t(m_nBufLen)) &&
            uint64_t(nLength) <= uint64_t(m_nBufMade - m_nBufLen)) {
            // Written in place through room(): taken as it lies.
            if (m_nBufLen == 0)
                m_nBufStart = m_nPos;
            m_nBufLen += size_t(nLength);
            m_nPos += nLength;
            return nLength;
        }
        if (inBlocks(pIn)) {
            // Bytes of a room that no longer follows the collected ones: the
            // blocks may move or change places below, so they go from a copy.
            std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[size_t(nLength)]);
            if (!copy)
                return 0;
            memcpy(copy.get(), pIn, size_t(nLength));
            return write(copy.get(), nLength);
        }
        // A patch of bytes still collected (a size or a count written back
        // at the finish) changes them in place.
        if (m_nBufLen > 0 && m_nPos >= m_nBufStart &&
            m_nPos < m_nBufStart + int64_t(m_nBufLen) &&
            uint64_t(m_nPos - m_nBufStart) + uint64_t(nLength) <= uint64_t(m_nBufCap) &&
            makeRoom(size_t(m_nPos - m_nBufStart) + size_t(nLength))) {
            const size_t nAt = size_t(m_nPos - m_nBufStart);
            memcpy(m_buffer.get() + nAt, pData, size_t(nLength));
            if (nAt + size_t(nLength) > m_nBufLen)
                m_nBufLen = nAt + size_t(nLength);
            m_nPos += nLength;
            return nLength;
        }
        // Bytes go on in file order: a write elsewhere, or one that does not
        // fit, hands the collected ones on first.
        if (m_nBufLen > 0 && (m_nPos != m_nBufStart + int64_t(m_nBufLen) ||
                              uint64_t(nLength) > uint64_t(m_nBufCap - m_nBufLen))) {
            if (!handOn())
                return 0;
        }
        if (uint64_t(nLength) >= uint64_t(m_nBufCap)) {
            if (!flush())
                return 0;
            int64_t nDone = writeOut(static_cast<const uint8_t*>(pData), nLength, m_nPos);
            m_nPos += nDone;
            return nDone;
        }
        if (!makeRoom(m_nBufLen + size_t(nLength))) {
            // No memory for more: written as it comes from here on.
            if (!flush())
                return 0;
            stopWriter();
            m_nBufCap = 0;
            if (::lseek(m_fd, off_t(m_nPos), SEEK_SET) != off_t(m_nPos))
                m_bLost = true;
            return write(pData, nLength);
        }
        if (m_nBufLen == 0)
            m_nBufStart = m_nPos;
        memcpy(m_buffer.get() + m_nBufLen, pData, size_t(nLength));
        m_nBufLen += size_t(nLength);
        m_nPos += nLength;
        return nLength;
    }
    const uint8_t* p = static_cast<const uint8_t*>(pData);
    const int64_t nDone = WriteAll(m_fd, p, nLength);
    m_nStreamPos += nDone;
    return nDone;
}

uint8_t* CSCFile::room(size_t nNeed, size_t* pnRoom)
{
    if (!pnRoom || m_fd < 0 || !buffered() || m_bFailed || m_bLost || dropped() ||
        nNeed >= m_nBufCap)
        return nullptr;
    // As write() would: bytes that do not follow or do not fit go on first.
    if (m_nBufLen > 0 &&
        (m_nPos != m_nBufStart + int64_t(m_nBufLen) || nNeed > m_nBufCap - m_nBufLen)) {
        if (!handOn())
            return nullptr;
    }
    if (!makeRoom(m_nBufLen + nNeed))
        return nullptr;
    *pnRoom = m_nBufMade - m_nBufLen;
    return m_buffer.get() + m_nBufLen;
}

bool CSCFile::inBlocks(const uint8_t* p) const
{
    const auto within = [p](const std::unique_ptr<uint8_t[]>& block, size_t nMade) {
        const uintptr_t a = reinterpret_cast<uintptr_t>(p);
        const uintptr_t b = reinterpret_cast<uintptr_t>(block.get());
        return block && a >= b && a - b < nMade;
    };
    return within(m_buffer, m_nBufMade) || within(m_spare, m_nSpareMade);
}

int64_t CSCFile::read(void* pBuffer, int64_t nLength)
{
    if (m_fd < 0 || !pBuffer || nLength <= 0)
        return 0;
    if (buffered()) {
        if (!flush() || (m_nKernelPos != m_nPos &&
                         ::lseek(m_fd, off_t(m_nPos), SEEK_SET) != off_t(m_nPos)))
            return 0;
        m_nKernelPos = m_nPos;
    }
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
    if (buffered())
        m_nPos = m_nKernelPos += nDone;
    return nDone;
}

int64_t CSCFile::getLength()
{
    struct stat st;
    waitWriter();
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return 0;
    if (m_bStream)
        return m_nStreamPos;
    int64_t nEnd = m_nBufLen > 0 ? m_nBufStart + int64_t(m_nBufLen) : 0;
    return int64_t(st.st_size) > nEnd ? int64_t(st.st_size) : nEnd;
}

int64_t CSCFile::getPosition()
{
    if (m_fd < 0)
        return 0;
    if (buffered())
        return m_nPos;
    if (m_bStream)
        return m_nStreamPos;
    off_t nAt = ::lseek(m_fd, 0, SEEK_CUR);
    return nAt < 0 ? 0 : int64_t(nAt);
}

bool CSCFile::seek(int64_t nOffset, int nOrigin)
{
    if (m_fd < 0)
        return false;
    if (m_bStream) {
        // Every byte so far went out: the end is here too.
        if (nOrigin >= 0 && nOrigin <= 2 && nOffset != (nOrigin == 0 ? m_nStreamPos : 0))
            m_bLost = true;
        return true;
    }
    if (buffered() && nOrigin >= 0 && nOrigin <= 2) {
        // On a regular file a seek from the start or from here lands unless
        // it goes before the start; the end is asked of the file.
        if (nOrigin == 2) {
            off_t nAt = flush() ? ::lseek(m_fd, off_t(nOffset), SEEK_END) : off_t(-1);
            if (nAt < 0)
                m_bLost = true;
            else
                m_nPos = m_nKernelPos = int64_t(nAt);
            return true;
        }
        // Far beyond any file system's largest file: no sum can overflow.
        const int64_t kFar = int64_t(1) << 62;
        int64_t nTarget = nOffset < -kFar || nOffset > kFar ? -1
                          : nOrigin == 0                    ? nOffset
                                                            : m_nPos + nOffset;
        if (nTarget < 0 || nTarget > kFar)
            m_bLost = true;
        else
            m_nPos = nTarget;
        return true;
    }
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

bool CSCFile::identity(uint64_t& nDevice, uint64_t& nInode) const
{
    struct stat st;
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return false;
    nDevice = uint64_t(st.st_dev);
    nInode = uint64_t(st.st_ino);
    return true;
}

void CSCFile::drop()
{
    if (m_pDropped)
        m_pDropped->store(true);
    m_nBufLen = 0;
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
