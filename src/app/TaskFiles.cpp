#include "app/TaskFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

using Kavro::Platform::FileIdentity;

TaskFiles::TaskFiles(const char* szOutputPath) : m_strOutput(szOutputPath ? szOutputPath : "")
{
}

bool TaskFiles::NoteSource(int fd)
{
    m_bSourceNoted = Kavro::Platform::identityOfDescriptor(fd, m_source);
    return m_bSourceNoted;
}

bool TaskFiles::IsSourceUnchanged(int fd) const
{
    FileIdentity now;
    return m_bSourceNoted && Kavro::Platform::identityOfDescriptor(fd, now) &&
           Kavro::Platform::isUnchanged(now, m_source);
}

FILE* TaskFiles::CreateOutput()
{
    // "x": an existing file (or a link) at the name is never truncated.
    FILE* pOut = std::fopen(m_strOutput.c_str(), "wbx");
    if (!pOut)
        return nullptr;
    FileIdentity made;
    if (!Kavro::Platform::identityOfDescriptor(fileno(pOut), made)) {
        // Unknown, so never ours to write again or remove.
        std::fclose(pOut);
        return nullptr;
    }
    m_output = made;
    m_nWritten = 0;
    m_output.size = 0;
    m_kind = kOwnHandle;
    return pOut;
}

FILE* TaskFiles::ReopenOutput(bool bEmpty, bool& bReplaced)
{
    bReplaced = false;
    if (m_kind != kOwnHandle) {
        bReplaced = true;
        return nullptr;
    }
    int fd = Kavro::Platform::openSameFileToAppend(m_strOutput.c_str(), m_output);
    if (fd < 0) {
        bReplaced = errno == ESTALE || errno == ENOENT || errno == ENOTDIR;
        return nullptr;
    }
    if (bEmpty) {
        if (::ftruncate(fd, 0) != 0) {
            ::close(fd);
            return nullptr;
        }
        m_nWritten = 0;
    }
    FILE* pOut = ::fdopen(fd, "ab");
    if (!pOut)
        ::close(fd);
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
        m_output.size = int64_t(m_nWritten);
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
    FileIdentity named;
    if (Kavro::Platform::identityOfName(m_strOutput.c_str(), named) &&
        Kavro::Platform::isSameFile(named, m_output)) {
        m_output = named;
        m_nWritten = uint64_t(named.size);
        m_kind = kOwnHandle;
    } else {
        m_kind = kNone;
    }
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
    return Kavro::Platform::isUnchanged(named, m_output);
}

bool TaskFiles::RemoveOutput(FILE* pOpen)
{
    bool bRemoved = NameHoldsOutput(pOpen) && ::unlink(m_strOutput.c_str()) == 0;
    m_kind = kNone;
    return bRemoved;
}
