/*
 * Recycles byte vectors: Copy takes one from the free list and fills it, and Give puts it back
 * with its capacity intact, within limits on count and total capacity.
 */
#include "convertor/BufferPool.h"

#include <utility>

namespace Kavro {
namespace StreamConvertor {

std::vector<uint8_t> CBufferPool::Copy(const uint8_t* p, size_t nLen)
{
    std::vector<uint8_t> buffer;
    if (!p || nLen == 0)
        return buffer;
    // The smallest that fits, else the largest (it grows once, then fits).
    size_t nPick = m_free.size();
    for (size_t i = 0; i < m_free.size(); ++i) {
        const size_t nCap = m_free[i].capacity();
        if (nPick == m_free.size()) {
            nPick = i;
            continue;
        }
        const size_t nBest = m_free[nPick].capacity();
        const bool bFits = nCap >= nLen;
        const bool bBestFits = nBest >= nLen;
        // For 150 bytes and kept capacities 100, 400 and 200, the pick moves from 100 to 400,
        // which fits, then to 200, which fits more tightly.
        if ((bFits && (!bBestFits || nCap < nBest)) || (!bFits && !bBestFits && nCap > nBest))
            nPick = i;
    }
    if (nPick < m_free.size()) {
        // Subtracted before assign, which may grow the buffer and change its capacity.
        m_nBytes -= m_free[nPick].capacity();
        buffer = std::move(m_free[nPick]);
        m_free[nPick] = std::move(m_free.back());
        m_free.pop_back();
    }
    buffer.assign(p, p + nLen);
    return buffer;
}

void CBufferPool::Give(std::vector<uint8_t>&& buffer)
{
    const size_t nCap = buffer.capacity();
    // m_nBytes stays within kMaxBytes, so this subtraction cannot wrap.
    if (nCap == 0 || m_free.size() >= kMaxBuffers || nCap > kMaxBytes - m_nBytes)
        return; // let go with the caller's copy
    buffer.clear();
    try {
        m_free.push_back(std::move(buffer));
    } catch (...) {
        return;
    }
    m_nBytes += nCap;
}

} // namespace StreamConvertor
} // namespace Kavro
