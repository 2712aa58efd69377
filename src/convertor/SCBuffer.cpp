#include "convertor/SCBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace Kavro {
namespace StreamConvertor {

namespace {
const int32_t kFirstCapacity = 16384;
const int32_t kMaxCapacity = 0x7FFFFFFF;

// Doubling keeps the bytes copied while growing below twice those appended,
// and the block below twice its content.
int32_t NextCapacity(int32_t nCapacity)
{
    return nCapacity > kMaxCapacity / 2 ? kMaxCapacity : nCapacity * 2;
}
} // namespace

CSCBuffer::CSCBuffer() : m_pData(nullptr), m_nCapacity(0), m_nLength(0) {}

CSCBuffer::~CSCBuffer()
{
    free(m_pData);
}

int CSCBuffer::allocate(int nCapacity)
{
    free(m_pData);
    m_pData = nullptr;
    m_nCapacity = nCapacity;
    m_nLength = 0;
    if (nCapacity > 0)
        m_pData = static_cast<uint8_t*>(calloc(size_t(nCapacity), 1));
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
    // Written in place through room(): nothing to copy. (Bytes from further
    // on in the room may overlap their place.)
    if (pData != m_pData + m_nLength)
        memmove(m_pData + m_nLength, pData, size_t(nLength));
    m_nLength += nLength;
    return SCBUF_OK;
}

int CSCBuffer::reallocate(int32_t nCapacity)
{
    // A failed growth leaves the block as it was. A large block grows by
    // remapping its pages where the system can, instead of copying them.
    uint8_t* pNew = static_cast<uint8_t*>(realloc(m_pData, size_t(nCapacity)));
    if (!pNew)
        return SCBUF_NULL;
    m_pData = pNew;
    m_nCapacity = nCapacity;
    return SCBUF_OK;
}

int CSCBuffer::grow()
{
    if (m_nCapacity == 0 || !m_pData)
        return allocate(kFirstCapacity);
    if (m_nCapacity >= kMaxCapacity)
        return SCBUF_NO_ROOM;
    return reallocate(NextCapacity(m_nCapacity));
}

int CSCBuffer::append(const uint8_t* pData, int nLength)
{
    if (!pData)
        return SCBUF_NULL;
    if (nLength == 0)
        return SCBUF_OK;
    if (nLength < 0)
        return SCBUF_NO_ROOM;
    if (tryAppend(pData, nLength) == SCBUF_OK)
        return SCBUF_OK;
    if (growFor(nLength) != SCBUF_OK)
        return SCBUF_NO_ROOM;
    return tryAppend(pData, nLength);
}

int CSCBuffer::growFor(int nLength)
{
    const int64_t nNeeded = int64_t(m_pData ? m_nLength : 0) + nLength;
    if (nNeeded > kMaxCapacity)
        return SCBUF_NO_ROOM;
    if (m_pData && nNeeded <= m_nCapacity)
        return SCBUF_OK;
    int32_t nCapacity = m_pData && m_nCapacity > 0 ? m_nCapacity : kFirstCapacity;
    while (nCapacity < nNeeded)
        nCapacity = NextCapacity(nCapacity);
    const int nResult = m_pData ? reallocate(nCapacity) : allocate(nCapacity);
    return nResult == SCBUF_OK ? SCBUF_OK : SCBUF_NO_ROOM;
}

uint8_t* CSCBuffer::room(int nNeed, int* pnRoom)
{
    if (nNeed < 0 || !pnRoom || growFor(nNeed) != SCBUF_OK)
        return nullptr;
    *pnRoom = m_nCapacity - m_nLength;
    return m_pData + m_nLength;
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
