#include "app/BlockSource.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include "Infra3/Error.h"
#include "app/ConvertFile.h"
#include "app/ConvertManager.h"
#include "app/TaskTap.h"

BlockSource::BlockSource(ConvertFile& item, FILE* pSource, uint64_t nSize)
    : m_item(item), m_pSource(pSource), m_nSize(nSize)
{
}

BlockSource::~BlockSource()
{
    ReleaseSource();
}

void BlockSource::ReleaseSource()
{
    StopReader();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_bReleased = true;
}

void BlockSource::StopReader()
{
    if (!m_reader.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bStop = true;
    }
    m_wake.notify_all();
    m_reader.join();
}

const char* BlockSource::Start(const std::function<void()>&)
{
    if (fseeko(m_pSource, static_cast<off_t>(m_item.m_nPosition), SEEK_SET) != 0)
        return ConvertManager::kReasonSourceUnreadable;
    m_nReadAt = m_item.m_nPosition;
    // Without a descriptor of its own the source is read here, block by block.
    m_fd = ::fcntl(fileno(m_pSource), F_DUPFD_CLOEXEC, 0);
    return nullptr;
}

size_t BlockSource::ReadBlock(uint8_t* pTo, uint64_t nAt, bool& bFailed) const
{
    bFailed = false;
    size_t nDone = 0;
    while (nDone < ConvertManager::kBlockSize) {
        const ssize_t n = ::pread(m_fd, pTo + nDone, ConvertManager::kBlockSize - nDone,
                                  static_cast<off_t>(nAt + nDone));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            bFailed = true;
        if (n <= 0)
            break;
        nDone += static_cast<size_t>(n);
    }
    return nDone;
}

void BlockSource::ReadAhead()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [this] { return m_bStop || m_nFilled - m_nTaken < m_blocks.size(); });
        if (m_bStop)
            return;
        // The block being fed is not counted as taken yet: never this one.
        Block& block = m_blocks[m_nFilled % m_blocks.size()];
        const uint64_t nAt = m_nReadAt;
        lock.unlock();
        bool bFailed = false;
        const size_t nRead = ReadBlock(block.bytes.data(), nAt, bFailed);
        lock.lock();
        block.nRead = nRead;
        m_nReadAt += nRead;
        ++m_nFilled;
        // As with the stream: a failed read ends the source after the bytes
        // it gave, and the end is where a read gives nothing.
        m_bReadFailed = m_bReadFailed || bFailed;
        m_bReadEnd = bFailed || nRead == 0;
        m_wake.notify_all();
        if (m_bReadEnd)
            return;
    }
}

TaskSource::Step BlockSource::FeedNext(int& nError)
{
    nError = 0;
    if (m_bReleased)
        return kEnd;
    if (m_fd >= 0 && m_blocks.empty()) {
        try {
            m_blocks.resize(kAhead);
            for (Block& block : m_blocks)
                block.bytes.assign(ConvertManager::kBlockSize + 1, 0);
            m_reader = std::thread(&BlockSource::ReadAhead, this);
        } catch (...) {
            // No room or no thread: read here.
            m_blocks.clear();
            ::close(m_fd);
            m_fd = -1;
        }
    }
    if (!m_reader.joinable() && m_fd < 0) {
        if (m_blocks.empty()) {
            m_blocks.resize(1);
            m_blocks[0].bytes.assign(ConvertManager::kBlockSize + 1, 0);
        }
        uint8_t* pTo = m_blocks[0].bytes.data();
        const size_t nRead = std::fread(pTo, 1, ConvertManager::kBlockSize, m_pSource);
        return Feed(pTo, nRead, nError);
    }
    std::unique_lock<std::mutex> lock(m_lock);
    m_wake.wait(lock, [this] { return m_nTaken < m_nFilled || m_bReadEnd; });
    if (m_nTaken == m_nFilled)
        return kEnd;
    Block& block = m_blocks[m_nTaken % m_blocks.size()];
    lock.unlock();
    const Step step = Feed(block.bytes.data(), block.nRead, nError);
    lock.lock();
    ++m_nTaken;
    m_wake.notify_all();
    return step;
}

TaskSource::Step BlockSource::Feed(uint8_t* pData, size_t nRead, int& nError)
{
    if (nRead == 0)
        return kEnd;
    if (m_item.m_pTap)
        m_item.m_pTap->SourceRead(m_item.m_nPosition, pData, nRead);
    Kavro::Infra::setLastError(0);
    if (!m_item.Input(pData, static_cast<int32_t>(nRead)))
        nError = Kavro::Infra::getLastError();
    else
        m_item.m_bAnyAccepted = true;
    m_item.m_nPosition += nRead;
    return kFed;
}

int BlockSource::Percent() const
{
    return m_nSize == 0 ? 100 : static_cast<int>(m_item.m_nPosition * 100 / m_nSize);
}

bool BlockSource::FedWhole() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_item.m_nPosition >= m_nSize && !m_bReadFailed && std::ferror(m_pSource) == 0;
}

uint64_t BlockSource::PausedAtByte() const
{
    return m_item.m_nPosition;
}
