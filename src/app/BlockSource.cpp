/*
 * Feeds a file to a task's converter block by block, from the position kept in the task. Start
 * seeks there, so a paused run can go on where it stopped, and each FeedNext moves it on by the
 * bytes read.
 */
#include "app/BlockSource.h"

#include <sys/types.h>

#include "Infra3/Error.h"
#include "app/ConvertFile.h"
#include "app/ConvertManager.h"
#include "app/TaskTap.h"

BlockSource::BlockSource(ConvertFile& item, FILE* pSource, uint64_t nSize)
    : m_item(item), m_pSource(pSource), m_nSize(nSize), m_buffer(ConvertManager::kBlockSize + 1, 0)
{
}

const char* BlockSource::Start(const std::function<void()>&)
{
    if (fseeko(m_pSource, static_cast<off_t>(m_item.m_nPosition), SEEK_SET) != 0)
        return ConvertManager::kReasonSourceUnreadable;
    return nullptr;
}

TaskSource::Step BlockSource::FeedNext(int& nError)
{
    nError = 0;
    size_t nRead = std::fread(m_buffer.data(), 1, ConvertManager::kBlockSize, m_pSource);
    // A read error ends the feed just as the end of the file does; FedWhole tells them apart
    // through ferror.
    if (nRead == 0)
        return kEnd;
    if (m_item.m_pTap)
        m_item.m_pTap->SourceRead(m_item.m_nPosition, m_buffer.data(), nRead);
    // Cleared so that a code read after a refused block is not one left from earlier. A refused
    // block still counts as fed.
    Kavro::Infra::setLastError(0);
    if (!m_item.Input(m_buffer.data(), static_cast<int32_t>(nRead)))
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
    return m_item.m_nPosition >= m_nSize && std::ferror(m_pSource) == 0;
}

uint64_t BlockSource::PausedAtByte() const
{
    return m_item.m_nPosition;
}
