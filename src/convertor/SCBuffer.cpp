#include "convertor/SCBuffer.h"

#include <cstring>
#include <new>

namespace Kavro {
namespace StreamConvertor {

namespace {
const int32_t kFirstCapacity = 16384;
const int32_t kDoubleUpTo = 256000;
const int32_t kStep = 65536;
const int32_t kMaxCapacity = 0x7FFFFFFF - kStep;
} // namespace

CSCBuffer::CSCBuffer() : m_pData(nullptr), m_nCapacity(0), m_nLength(0) {}

CSCBuffer::~CSCBuffer()
{
    delete[] m_pData;
}

int CSCBuffer::allocate(int nCapacity)
{
    delete[] m_pData;
    m_pData = nullptr;
    m_nCapacity = nCapacity;
    m_nLength = 0;
    if (nCapacity > 0)
        m_pData = new (std::nothrow) uint8_t[nCapacity]();
    if (!m_pData) {
        m_nCapacity = 0;
        return SCBUF_NO_ROOM;
    }
    return SCBUF_OK;
}

int CSCBuffer::tryAppend(const uint8_t* pData, int nLength)
{
    if (!pData)
        return SCBUF_NULL;
    if (nLength < 0 || !m_pData || int64_t(m_nLength) + nLength > m_nCapacity)
        return SCBUF_NO_ROOM;
    memcpy(m_pData + m_nLength, pData, size_t(nLength));
    m_nLength += nLength;
    return SCBUF_OK;
}

int CSCBuffer::grow()
{
    if (m_nCapacity == 0 || !m_pData)
        return allocate(kFirstCapacity);
    if (m_nCapacity > kMaxCapacity)
        return SCBUF_NO_ROOM;
    int32_t nNew = m_nCapacity <= kDoubleUpTo ? m_nCapacity * 2 : m_nCapacity + kStep;
    // The new block comes first, so a failed growth loses nothing.
    uint8_t* pNew = new (std::nothrow) uint8_t[nNew]();
    if (!pNew)
        return SCBUF_NULL;
    if (m_nLength > 0)
        memcpy(pNew, m_pData, size_t(m_nLength));
    delete[] m_pData;
    m_pData = pNew;
    m_nCapacity = nNew;
    return SCBUF_OK;
}

int CSCBuffer::append(const uint8_t* pData, int nLength)
{
    if (!pData)
        return SCBUF_NULL;
    if (nLength == 0)
        return SCBUF_OK;
    if (nLength < 0)
        return SCBUF_NO_ROOM;
    while (tryAppend(pData, nLength) != SCBUF_OK)
        if (grow() != SCBUF_OK)
            return SCBUF_NO_ROOM;
    return SCBUF_OK;
}

uint8_t* CSCDataList::copyAndKeep(const uint8_t* pData, int nLength)
{
    if (!pData || nLength <= 0)
        return nullptr;
    uint8_t* pCopy = new (std::nothrow) uint8_t[nLength];
    if (!pCopy)
        return nullptr;
    try {
        m_blocks.push_back(pCopy);
    } catch (const std::bad_alloc&) {
        delete[] pCopy;
        return nullptr;
    }
    memcpy(pCopy, pData, size_t(nLength));
    return pCopy;
}

void CSCDataList::freeAll()
{
    for (uint8_t* p : m_blocks)
        delete[] p;
    m_blocks.clear();
}

} // namespace StreamConvertor
} // namespace Kavro
