/*
 * Keeps a single heap block with its used length and capacity, and adds bytes at the used end.
 * Append finds the final capacity through NextCapacity, then lets Alloc make a first block or
 * Regrow move an existing one. Without a block, both length and capacity are 0.
 */
#include "package/PackBuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace Kavro {
namespace StreamPackage {

int CPackBuffer::Alloc(int32_t nSize)
{
    Free();
    m_nLength = 0;
    if (nSize <= 0)
        return kNoMemory;
    // Only this path zeroes memory; after Regrow the bytes beyond the used length are
    // indeterminate.
    m_pData = new (std::nothrow) uint8_t[static_cast<size_t>(nSize)]();
    if (!m_pData)
        return kNoMemory;
    m_nCapacity = nSize;
    return kOk;
}

int CPackBuffer::AppendNoGrow(const void* pSrc, uint32_t nLen)
{
    if (!pSrc)
        return kNullSource;
    // The sum is taken in 64 bits because a 32-bit one could wrap and pass the test.
    if (!m_pData || static_cast<int64_t>(m_nLength) + nLen > m_nCapacity)
        return kNoMemory;
    memcpy(m_pData + m_nLength, pSrc, nLen);
    m_nLength += static_cast<int32_t>(nLen);
    return kOk;
}

// Past the doubling limit, 589824 becomes 884736, which rounds up to 14 steps, 917504.
int64_t CPackBuffer::NextCapacity(int64_t nCapacity)
{
    if (nCapacity <= 0)
        return kFirstCapacity;
    if (nCapacity <= kDoublingLimit)
        return nCapacity * 2;
    // Half as much again, in whole 64 KiB steps: the copying stays linear in
    // the bytes appended, and a large table wastes at most a third.
    int64_t nNext = (nCapacity + nCapacity / 2 + kStep - 1) / kStep * kStep;
    const int64_t nMax = std::numeric_limits<int32_t>::max();
    return nCapacity >= nMax ? -1 : std::min(nNext, nMax);
}

int CPackBuffer::Regrow(int64_t nNew)
{
    uint8_t* pNew = new (std::nothrow) uint8_t[static_cast<size_t>(nNew)];
    if (!pNew)
        return kNoMemory;
    if (m_nLength > 0)
        memcpy(pNew, m_pData, static_cast<size_t>(m_nLength));
    // The old block goes only after the new one is filled, so a failed allocation leaves contents
    // and capacity intact.
    delete[] m_pData;
    m_pData = pNew;
    m_nCapacity = static_cast<int32_t>(nNew);
    return kOk;
}

int CPackBuffer::Grow()
{
    if (m_nCapacity == 0 || !m_pData)
        return Alloc(kFirstCapacity);
    int64_t nNew = NextCapacity(m_nCapacity);
    return nNew < 0 ? kNoMemory : Regrow(nNew);
}

// The source must not lie inside this buffer, since Regrow frees the old block before the copy.
// For 40000 bytes into an empty buffer the capacity steps through 16384 and 32768 to 65536, with
// one allocation.
int CPackBuffer::Append(const void* pSrc, uint32_t nLen)
{
    if (!pSrc)
        return kNullSource;
    if (nLen == 0)
        return kOk;
    const int64_t nNeeded = static_cast<int64_t>(m_nLength) + nLen;
    if (!m_pData || nNeeded > m_nCapacity) {
        // Every step at once: the used bytes move a single time.
        int64_t nNew = m_pData ? m_nCapacity : 0;
        do {
            nNew = NextCapacity(nNew);
            if (nNew < 0)
                return kNoMemory;
        } while (nNew < nNeeded);
        int nResult = m_pData ? Regrow(nNew) : Alloc(static_cast<int32_t>(nNew));
        if (nResult != kOk)
            return nResult;
    }
    memcpy(m_pData + m_nLength, pSrc, nLen);
    m_nLength += static_cast<int32_t>(nLen);
    return kOk;
}

void CPackBuffer::Free()
{
    delete[] m_pData;
    m_pData = nullptr;
    m_nCapacity = 0;
    m_nLength = 0;
}

} // namespace StreamPackage
} // namespace Kavro
