/*
 * Keeps live bytes between m_nFront and m_nEnd of one block, filled at the back by Append and
 * emptied at the front by DropFront. Append writes on up to m_nLimit; past it, MakeRoom slides the
 * live bytes down, wraps them in front of the lent ones or moves them to a larger block. After a
 * BeginPass, dropped bytes stay readable until the next one, which frees the retired blocks and
 * lifts the limit.
 */
#include "StreamAnalzyer/PassBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "StreamAnalzyer/FrameInfo.h"

namespace Kavro {
namespace StreamParser {

int CPassBuffer::Append(const void* pSrc, int nLen)
{
    if (pSrc == nullptr || nLen < 0)
        return PARSER_ERR_PARAM;
    if (nLen == 0)
        return PARSER_OK;
    // Summed in 64 bits, as the result can exceed int32. MakeRoom may move or free the block, so
    // pSrc must not point into it.
    if (static_cast<int64_t>(m_nEnd) + nLen > m_nLimit && !MakeRoom(nLen))
        return PARSER_ERR_NO_MEMORY;
    std::memcpy(m_pBlock.get() + m_nEnd, pSrc, static_cast<size_t>(nLen));
    m_nEnd += nLen;
    return PARSER_OK;
}

void CPassBuffer::DropFront(int nLen)
{
    if (nLen <= 0)
        return;
    m_nFront += std::min(nLen, GetSize());
    // Nothing is lent outside a pass: an empty buffer starts over.
    if (!m_bKeep && m_nFront == m_nEnd)
        m_nFront = m_nEnd = 0;
}

int CPassBuffer::Reserve(int nLen)
{
    if (m_pBlock || nLen <= 0)
        return PARSER_OK;
    m_pBlock.reset(new (std::nothrow) uint8_t[static_cast<size_t>(nLen)]);
    if (!m_pBlock)
        return PARSER_ERR_NO_MEMORY;
    m_nCapacity = m_nLimit = nLen;
    m_nFront = m_nEnd = m_nPassStart = 0;
    return PARSER_OK;
}

void CPassBuffer::BeginPass()
{
    m_retired.clear();
    m_bKeep = true;
    m_bWrapped = false;
    m_nLimit = m_nCapacity;
    if (m_nFront == m_nEnd)
        m_nFront = m_nEnd = 0;
    m_nPassStart = m_nFront;
}

bool CPassBuffer::MakeRoom(int nLen)
{
    const int nLive = GetSize();
    const int64_t nNeed = static_cast<int64_t>(nLive) + nLen;
    uint8_t* pBlock = m_pBlock.get();
    if (pBlock != nullptr && !HoldsLent() && nNeed <= m_nCapacity) {
        // Nothing in the block is read any more but the live bytes.
        std::memmove(pBlock, pBlock + m_nFront, static_cast<size_t>(nLive));
        m_nFront = m_nPassStart = 0;
        m_nEnd = nLive;
        m_nLimit = m_nCapacity;
        return true;
    }
    // With the pass starting at 5000, 1000 live bytes and 2000 to add, the 3000 needed fit. The
    // live bytes lie at or past 5000, so the copy cannot overlap.
    if (pBlock != nullptr && m_bKeep && !m_bWrapped && nNeed <= m_nPassStart) {
        // The bytes before the pass's first lent one are free: the live bytes
        // go there, and writing stops where the lent ones begin.
        std::memcpy(pBlock, pBlock + m_nFront, static_cast<size_t>(nLive));
        m_nLimit = m_nPassStart;
        m_nFront = 0;
        m_nEnd = nLive;
        m_bWrapped = true;
        return true;
    }
    int64_t nCapacity = std::max<int64_t>(static_cast<int64_t>(m_nCapacity) * 2, kFirstBlock);
    // With a capacity of 16384 and 40000 bytes needed, doubling gives 32768 but rounding up to a
    // multiple of 4096 gives 40960, which wins.
    nCapacity = std::max(nCapacity, (nNeed + 4095) & ~int64_t(4095));
    if (nNeed > kMaxBlock)
        return false;
    nCapacity = std::min<int64_t>(nCapacity, kMaxBlock);
    std::unique_ptr<uint8_t[]> pNew(new (std::nothrow) uint8_t[static_cast<size_t>(nCapacity)]);
    if (!pNew)
        return false;
    if (nLive > 0)
        std::memcpy(pNew.get(), pBlock + m_nFront, static_cast<size_t>(nLive));
    // Lent frames still point into the old block, so it is kept until the next BeginPass; without
    // any, the assignment below frees it.
    if (HoldsLent()) {
        try {
            m_retired.push_back(std::move(m_pBlock));
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    m_pBlock = std::move(pNew);
    m_nCapacity = m_nLimit = static_cast<int32_t>(nCapacity);
    m_nFront = m_nPassStart = 0;
    m_nEnd = nLive;
    m_bWrapped = false;
    return true;
}

} // namespace StreamParser
} // namespace Kavro
