#include "package/PackBuffer.h"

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
    if (!m_pData || static_cast<int64_t>(m_nLength) + nLen > m_nCapacity)
        return kNoMemory;
    memcpy(m_pData + m_nLength, pSrc, nLen);
    m_nLength += static_cast<int32_t>(nLen);
    return kOk;
}

int CPackBuffer::Grow()
{
    if (m_nCapacity == 0 || !m_pData)
        return Alloc(16384);
    int64_t nNew = m_nCapacity <= 256000 ? int64_t(m_nCapacity) * 2 : int64_t(m_nCapacity) + 65536;
    if (nNew > std::numeric_limits<int32_t>::max())
        return kNoMemory;
    uint8_t* pNew = new (std::nothrow) uint8_t[static_cast<size_t>(nNew)];
    if (!pNew)
        return kNoMemory;
    memcpy(pNew, m_pData, static_cast<size_t>(m_nLength));
    delete[] m_pData;
    m_pData = pNew;
    m_nCapacity = static_cast<int32_t>(nNew);
    return kOk;
}

int CPackBuffer::Append(const void* pSrc, uint32_t nLen)
{
    if (!pSrc)
        return kNullSource;
    if (nLen == 0)
        return kOk;
    while (!m_pData || static_cast<int64_t>(m_nLength) + nLen > m_nCapacity) {
        int nResult = Grow();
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
