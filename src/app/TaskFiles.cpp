#include "app/TaskFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <vector>

using Kavro::Platform::FileIdentity;

namespace {

// How many bytes at each place the task compares.
const uint64_t kChecked = 65536;

// CRC-32 of the nLen bytes at nAt: kSame when read, kOther when the file
// ends before them, kUnreachable when a read fails.
TaskFiles::Found CrcOf(int fd, uint64_t nAt, uint64_t nLen, uint32_t& nCrc)
{
    nCrc = 0;
    if (nLen == 0)
        return TaskFiles::kSame;
    std::vector<uint8_t> bytes(size_t(std::min(nLen, kChecked)));
    size_t nHave = 0;
    while (nHave < bytes.size()) {
        ssize_t n = ::pread(fd, bytes.data() + nHave, bytes.size() - nHave, off_t(nAt + nHave));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return TaskFiles::kUnreachable;
        if (n == 0)
            return TaskFiles::kOther;
        nHave += size_t(n);
    }
    // zlib's CRC-32 (the same as the parser's) takes words at a time: a
    // short task checks its 64 KiB a few times.
    nCrc = uint32_t(::crc32(0L, bytes.data(), uInt(bytes.size())));
    return TaskFiles::kSame;
}

TaskFiles::Found CompareCrc(int fd, uint64_t nAt, uint64_t nLen, uint32_t nNoted)
{
    uint32_t nCrc = 0;
    TaskFiles::Found found = CrcOf(fd, nAt, nLen, nCrc);
    if (found != TaskFiles::kSame)
        return found;
    return nCrc == nNoted ? TaskFiles::kSame : TaskFiles::kOther;
}

uint64_t HeadLength(const FileIdentity& identity)
{
    return identity.size > 0 ? std::min(uint64_t(identity.size), kChecked) : 0;
}

} // namespace

TaskFiles::TaskFiles(const char* szOutputPath) : m_strOutput(szOutputPath ? szOutputPath : "")
{
}

bool TaskFiles::NoteSource(int fd, const char* szPath)
{
    m_bSourceNoted = false;
    if (!Kavro::Platform::identityOfDescriptor(fd, m_source) ||
        CrcOf(fd, 0, HeadLength(m_source), m_nSourceHead) != kSame)
        return false;
    m_sourceFolder = FileIdentity();
    Kavro::Platform::identityOfFolder(szPath, m_sourceFolder);
    m_nSourceAt = 0;
    m_nSourceBefore = 0;
    m_bSourceNoted = true;
    return true;
}

void TaskFiles::NoteSourcePaused(int fd, uint64_t nPosition)
{
    if (!m_bSourceNoted)
        return;
    const uint64_t nFrom = nPosition > kChecked ? nPosition - kChecked : 0;
    // Not readable now: only the first bytes are compared at the resume.
    if (CrcOf(fd, nFrom, nPosition - nFrom, m_nSourceBefore) != kSame)
        nPosition = 0;
    m_nSourceAt = nPosition;
}

TaskFiles::Found TaskFiles::CheckSource(int fd)
{
    if (!m_bSourceNoted)
        return kOther;
    FileIdentity now;
    if (!Kavro::Platform::identityOfDescriptor(fd, now))
        return kUnreachable;
    if (!Kavro::Platform::isUnchanged(now, m_source))
        return kOther;
    Found found = CompareCrc(fd, 0, HeadLength(m_source), m_nSourceHead);
    if (found == kSame && m_nSourceAt > 0) {
        const uint64_t nFrom = m_nSourceAt > kChecked ? m_nSourceAt - kChecked : 0;
        found = CompareCrc(fd, nFrom, m_nSourceAt - nFrom, m_nSourceBefore);
    }
    // The task's file: what it shows now is what the next look compares with.
    if (found == kSame)
        m_source = now;
    return found;
}

TaskFiles::Found TaskFiles::WhySourceMissing(const char* szPath, int nErrno) const
{
    return WhyMissing(szPath, nErrno, m_sourceFolder);
}

TaskFiles::Found TaskFiles::WhyMissing(const char* szPath, int nErrno, const FileIdentity& folder)
{
    // Something other than a regular file under the name.
    if (nErrno == ESTALE || nErrno == ELOOP || nErrno == EISDIR)
        return kOther;
    if (nErrno == ENOENT || nErrno == ENOTDIR) {
        // Nothing under the name: removed, when the folder is still on the
        // file system it was on; else the stick or share is not there.
        FileIdentity now;
        if (Kavro::Platform::identityOfFolder(szPath, now) && now.fileSystem == folder.fileSystem &&
            (!Kavro::Platform::fileSystemKind(now, folder).bStableNumbers ||
             now.device == folder.device))
            return kOther;
    }
    return kUnreachable;
}

void TaskFiles::SetOutputName(const std::string& strOutput)
{
    if (m_kind == kNone)
        m_strOutput = strOutput;
}

FILE* TaskFiles::CreateOutput()
{
    // "x": an existing file (or a link) at the name is never truncated; read
    // too, to note the last bytes written.
    FILE* pOut = std::fopen(m_strOutput.c_str(), "w+bx");
    if (!pOut)
        return nullptr;
    FileIdentity made;
    if (!Kavro::Platform::identityOfDescriptor(fileno(pOut), made)) {
        // Unknown, so never ours to write again or remove.
        std::fclose(pOut);
        return nullptr;
    }
    m_outputFolder = FileIdentity();
    Kavro::Platform::identityOfFolder(m_strOutput.c_str(), m_outputFolder);
    m_output = made;
    m_nWritten = 0;
    m_nOutputTail = 0;
    m_bAdopted = false;
    m_nSameTo = 0;
    m_nKept = 0;
    m_output.size = 0;
    m_kind = kOwnHandle;
    return pOut;
}

FILE* TaskFiles::ReopenOutput(bool bEmpty, Found& found)
{
    found = kFailed;
    if (m_kind != kOwnHandle) {
        found = kOther;
        return nullptr;
    }
    int fd = Kavro::Platform::openSameFileToAppend(m_strOutput.c_str(), m_output);
    if (fd < 0) {
        found = WhyMissing(m_strOutput.c_str(), errno, m_outputFolder);
        return nullptr;
    }
    found = OutputOnDisk(fd);
    FileIdentity now;
    if (found == kSame && !Kavro::Platform::identityOfDescriptor(fd, now))
        found = kUnreachable;
    if (found != kSame) {
        ::close(fd);
        return nullptr;
    }
    // The task's file: where numbers are made up, these are its numbers now.
    now.size = m_output.size;
    m_output = now;
    found = kFailed;
    if (bEmpty && m_bAdopted) {
        // The earlier run's bytes stay until the conversion makes others.
        m_bAdopted = false;
        m_nSameTo = m_nWritten;
        m_nWritten = 0;
        m_nKept = 0;
    } else if (bEmpty) {
        m_nSameTo = 0;
        if (::ftruncate(fd, 0) != 0) {
            ::close(fd);
            return nullptr;
        }
        m_nWritten = 0;
        m_nOutputTail = 0;
    }
    FILE* pOut = ::fdopen(fd, "a+b");
    if (!pOut) {
        ::close(fd);
        return nullptr;
    }
    found = kSame;
    return pOut;
}

void TaskFiles::NoteWritten(FILE* pOut)
{
    if (!pOut || m_kind != kOwnHandle)
        return;
    std::fflush(pOut);
    FileIdentity now;
    if (Kavro::Platform::identityOfDescriptor(fileno(pOut), now) &&
        Kavro::Platform::isSameFile(now, m_output)) {
        m_output = now;
        // What the task wrote, not what the file holds: bytes someone else
        // added make the next reopen refuse it.
        m_output.size = int64_t(Length());
        const uint64_t nTail = std::min(Length(), kChecked);
        CrcOf(fileno(pOut), Length() - nTail, nTail, m_nOutputTail);
    }
}

bool TaskFiles::NoteHeld(uint64_t nDevice, uint64_t nInode)
{
    if (m_kind != kOwnHandle || m_output.device != nDevice || m_output.inode != nInode) {
        m_kind = kNone;
        return false;
    }
    m_kind = kHeld;
    return true;
}

void TaskFiles::NoteHeld()
{
    if (m_kind == kOwnHandle)
        m_kind = kHeld;
}

void TaskFiles::NoteHeldClosed()
{
    if (m_kind != kHeld)
        return;
    m_kind = kNone;
    FileIdentity named;
    if (!Kavro::Platform::identityOfName(m_strOutput.c_str(), named) ||
        !Kavro::Platform::isSameFile(named, m_output))
        return;
    int fd;
    do
        fd = ::open(m_strOutput.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return;
    FileIdentity opened;
    const uint64_t nTail = named.size > 0 ? std::min(uint64_t(named.size), kChecked) : 0;
    if (Kavro::Platform::identityOfDescriptor(fd, opened) &&
        Kavro::Platform::isSameFile(opened, named) &&
        CrcOf(fd, uint64_t(named.size) - nTail, nTail, m_nOutputTail) == kSame) {
        m_output = opened;
        m_nWritten = uint64_t(opened.size);
        m_kind = kOwnHandle;
    }
    ::close(fd);
}

TaskFiles::Found TaskFiles::OutputOnDisk(int fd) const
{
    const char* szPath = m_strOutput.c_str();
    int nOwn = -1;
    if (fd < 0) {
        // Looked at before the open: opening a device put under the name
        // could act on it.
        FileIdentity named;
        if (!Kavro::Platform::identityOfName(szPath, named))
            return WhyMissing(szPath, errno, m_outputFolder);
        if (!Kavro::Platform::isUnchanged(named, m_output))
            return kOther;
        do
            nOwn = ::open(szPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        while (nOwn < 0 && errno == EINTR);
        if (nOwn < 0)
            return errno == ELOOP ? kOther : WhyMissing(szPath, errno, m_outputFolder);
        FileIdentity opened;
        if (!Kavro::Platform::identityOfDescriptor(nOwn, opened) ||
            !Kavro::Platform::isUnchanged(opened, m_output)) {
            ::close(nOwn);
            return kOther;
        }
        fd = nOwn;
    }
    const uint64_t nTail = std::min(Length(), kChecked);
    Found found = CompareCrc(fd, Length() - nTail, nTail, m_nOutputTail);
    if (nOwn >= 0)
        ::close(nOwn);
    return found;
}

bool TaskFiles::NameHoldsOutput(FILE* pOpen) const
{
    FileIdentity named;
    if (m_kind == kNone || !Kavro::Platform::identityOfName(m_strOutput.c_str(), named))
        return false;
    if (pOpen) {
        // An open file's inode number cannot pass to another file meanwhile.
        FileIdentity open;
        return Kavro::Platform::identityOfDescriptor(fileno(pOpen), open) &&
               Kavro::Platform::isSameFile(named, open);
    }
    if (m_kind == kHeld)
        return Kavro::Platform::isSameFile(named, m_output);
    return OutputOnDisk() == kSame;
}

TaskFiles::Found TaskFiles::CheckHeldOutput() const
{
    if (m_kind != kHeld)
        return kOther;
    // The component holds the file open: its number stays on every file system.
    FileIdentity named;
    if (!Kavro::Platform::identityOfName(m_strOutput.c_str(), named))
        return WhyMissing(m_strOutput.c_str(), errno, m_outputFolder);
    return Kavro::Platform::isSameFile(named, m_output) ? kSame : kOther;
}

bool TaskFiles::RemoveOutput(FILE* pOpen)
{
    bool bRemoved = NameHoldsOutput(pOpen) && ::unlink(m_strOutput.c_str()) == 0;
    m_kind = kNone;
    return bRemoved;
}

bool TaskFiles::GetKeptOutput(KeptOutput& kept) const
{
    if (m_kind != kOwnHandle)
        return false;
    kept.file = m_output;
    kept.file.size = int64_t(Length());
    kept.folder = m_outputFolder;
    kept.nTailCrc = m_nOutputTail;
    return true;
}

bool TaskFiles::MadeOutputNow(const std::string& strPath, const KeptOutput& made, KeptOutput& now)
{
    const int fd = ::open(strPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    FileIdentity file;
    bool bSame = Kavro::Platform::identityOfDescriptor(fd, file) && file.size >= 0;
    if (bSame) {
        const Kavro::Platform::FileSystemKind kind =
            Kavro::Platform::fileSystemKind(file, made.file);
        bSame = kind.bStableNumbers && Kavro::Platform::isSameFile(file, made.file) &&
                (!kind.bKeepsBirth || !file.bHasBirth || !made.file.bHasBirth ||
                 (file.bornSec == made.file.bornSec && file.bornNsec == made.file.bornNsec));
    }
    uint32_t nTail = 0;
    const uint64_t nLength = bSame ? std::min(uint64_t(file.size), kChecked) : 0;
    if (bSame)
        bSame = CrcOf(fd, uint64_t(file.size) - nLength, nLength, nTail) == kSame;
    ::close(fd);
    if (!bSame)
        return false;
    now.file = file;
    now.folder = made.folder;
    now.nTailCrc = nTail;
    return true;
}

TaskFiles::Found TaskFiles::AdoptOutput(const KeptOutput& kept)
{
    if (kept.file.size < 0)
        return kOther;
    m_kind = kOwnHandle;
    m_output = kept.file;
    m_outputFolder = kept.folder;
    m_nOutputTail = kept.nTailCrc;
    m_nWritten = uint64_t(kept.file.size);
    m_nSameTo = 0;
    m_nKept = 0;
    const Found found = OutputOnDisk();
    m_bAdopted = found == kSame;
    if (!m_bAdopted) {
        m_kind = kNone;
        m_nWritten = 0;
    }
    return found;
}

bool TaskFiles::Put(FILE* pOut, const uint8_t* pData, size_t nLength)
{
    if (m_nSameTo > m_nWritten) {
        // The bytes the file holds already, as far as they are the same.
        const int fd = fileno(pOut);
        uint8_t buffer[16384];
        while (nLength > 0 && m_nSameTo > m_nWritten) {
            const size_t nWant =
                size_t(std::min<uint64_t>({nLength, sizeof buffer, m_nSameTo - m_nWritten}));
            ssize_t nRead;
            do
                nRead = ::pread(fd, buffer, nWant, off_t(m_nWritten));
            while (nRead < 0 && errno == EINTR);
            if (nRead <= 0)
                break;
            size_t nSame = 0;
            while (nSame < size_t(nRead) && buffer[nSame] == pData[nSame])
                ++nSame;
            m_nWritten += nSame;
            m_nKept = m_nWritten;
            pData += nSame;
            nLength -= nSame;
            if (nSame < size_t(nRead))
                break;
        }
        if (nLength == 0)
            return true;
        // From the first byte that differs (or the end of the file) the
        // file holds what this conversion makes.
        if (m_nSameTo > m_nWritten && ::ftruncate(fd, off_t(m_nWritten)) != 0)
            return false;
        m_nSameTo = 0;
    }
    // Straight to the descriptor in one call: through the stream's small
    // buffer a piece would be copied once more and cut into several writes.
    // Nothing waits in that buffer, every piece goes this way.
    if (std::fflush(pOut) != 0)
        return false;
    const int fd = fileno(pOut);
    while (nLength > 0) {
        const ssize_t nDone = ::write(fd, pData, nLength);
        if (nDone < 0 && errno == EINTR)
            continue;
        if (nDone <= 0)
            return false;
        pData += nDone;
        nLength -= size_t(nDone);
        m_nWritten += uint64_t(nDone);
    }
    return true;
}

bool TaskFiles::EndOutput(FILE* pOut)
{
    if (m_nSameTo <= m_nWritten)
        return true;
    m_nSameTo = 0;
    return ::ftruncate(fileno(pOut), off_t(m_nWritten)) == 0;
}
