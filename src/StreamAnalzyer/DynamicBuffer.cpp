/*
 * Holds a growing byte buffer whose capacity, the part open to appends, can be smaller than the
 * block allocated for it. Appending checks the capacity, and growth first widens into the block's
 * spare bytes before it moves the data to a new block. A move can leave the replaced block behind
 * as the old block, which lasts until the next growth, Clear, ReleaseOld or destruction. Under
 * AddressSanitizer the spare bytes are poisoned, so the code that widens, frees or retires a block
 * has to unpoison it first.
 */
#include "StreamAnalzyer/DynamicBuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang announces the sanitizer through __has_feature and GCC through __SANITIZE_ADDRESS__. The
// nested #if keeps compilers without __has_feature from having to parse the call.
#define KAVRO_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KAVRO_ASAN 1
#endif
#ifdef KAVRO_ASAN
#include <sanitizer/asan_interface.h>
#endif

#include "StreamAnalzyer/FrameInfo.h"

namespace Kavro {
namespace StreamParser {

namespace {

// The spare bytes of a block (past the capacity) are poisoned under
// AddressSanitizer; they are made accessible again before the block is freed
// or kept as the old block.
void poisonSpare(uint8_t* pBlock, int32_t nCapacity, int32_t nAllocated)
{
#ifdef KAVRO_ASAN
    if (pBlock != nullptr && nAllocated > nCapacity)
        ASAN_POISON_MEMORY_REGION(pBlock + nCapacity, static_cast<size_t>(nAllocated - nCapacity));
#else
    (void)pBlock, (void)nCapacity, (void)nAllocated;
#endif
}

void unpoisonBlock(uint8_t* pBlock, int32_t nAllocated)
{
#ifdef KAVRO_ASAN
    if (pBlock != nullptr && nAllocated > 0)
        ASAN_UNPOISON_MEMORY_REGION(pBlock, static_cast<size_t>(nAllocated));
#else
    (void)pBlock, (void)nAllocated;
#endif
}

// The block to allocate for a capacity: the capacity itself while it doubles,
// and past that at least half as much again as the block it replaces.
int64_t blockFor(int64_t nCapacity, int32_t nAllocated)
{
    if (nCapacity < CDynamicBuffer::kDoublingLimit)
        return nCapacity;
    // Past the limit, a 40 MB block asked for slightly more becomes 60 MB, and later growths up to
    // 60 MB then need no copy. The cap keeps the result within the int32_t fields.
    const int64_t nGeometric = std::min<int64_t>(static_cast<int64_t>(nAllocated) * 3 / 2,
                                                 std::numeric_limits<int32_t>::max());
    return std::max(nCapacity, nGeometric);
}

} // namespace

CDynamicBuffer::~CDynamicBuffer()
{
    // The old block needs no unpoisoning here, because regrow did that before setting it aside.
    delete[] m_pOldData;
    unpoisonBlock(m_pData, m_nAllocated);
    delete[] m_pData;
}

CDynamicBuffer::CDynamicBuffer(CDynamicBuffer&& other) noexcept
    : m_pData(other.m_pData), m_pOldData(other.m_pOldData), m_nOldSize(other.m_nOldSize),
      m_nCapacity(other.m_nCapacity), m_nSize(other.m_nSize), m_nAllocated(other.m_nAllocated)
{
    // The source gives up both blocks, so its destructor frees nothing and it is an empty buffer
    // again.
    other.m_pData = nullptr;
    other.m_pOldData = nullptr;
    other.m_nOldSize = other.m_nCapacity = other.m_nSize = other.m_nAllocated = 0;
}

CDynamicBuffer& CDynamicBuffer::operator=(CDynamicBuffer&& other) noexcept
{
    if (this != &other) {
        delete[] m_pOldData;
        unpoisonBlock(m_pData, m_nAllocated);
        delete[] m_pData;
        m_pData = other.m_pData;
        m_pOldData = other.m_pOldData;
        m_nOldSize = other.m_nOldSize;
        m_nCapacity = other.m_nCapacity;
        m_nSize = other.m_nSize;
        m_nAllocated = other.m_nAllocated;
        other.m_pData = nullptr;
        other.m_pOldData = nullptr;
        other.m_nOldSize = other.m_nCapacity = other.m_nSize = other.m_nAllocated = 0;
    }
    return *this;
}

// Gives the next capacity step, or -1 once it would no longer fit an int32_t. A capacity equal to
// kDoublingLimit already takes the linear step.
int64_t CDynamicBuffer::NextCapacity(int64_t nCapacity)
{
    int64_t nNext;
    if (nCapacity <= 0)
        nNext = kFirstCapacity;
    else if (nCapacity < kDoublingLimit)
        nNext = nCapacity * 2;
    else
        nNext = nCapacity + kLinearStep;
    return nNext > std::numeric_limits<int32_t>::max() ? -1 : nNext;
}

int CDynamicBuffer::Reserve(int nLen)
{
    // The used bytes are dropped even when the capacity suffices; in that case the block is left
    // as it is and not zeroed.
    m_nSize = 0;
    if (nLen <= m_nCapacity)
        return PARSER_OK;
    // The block is freed before its replacement is requested, as its contents are not carried
    // over. A failure therefore leaves an empty buffer with capacity 0.
    if (nLen > m_nAllocated) {
        unpoisonBlock(m_pData, m_nAllocated);
        delete[] m_pData;
        m_pData = new (std::nothrow) uint8_t[nLen];
        if (m_pData == nullptr) {
            m_nCapacity = m_nAllocated = 0;
            return PARSER_ERR_NO_MEMORY;
        }
        m_nAllocated = nLen;
    }
    unpoisonBlock(m_pData, nLen);
    std::memset(m_pData, 0, static_cast<size_t>(nLen));
    m_nCapacity = nLen;
    poisonSpare(m_pData, m_nCapacity, m_nAllocated);
    return PARSER_OK;
}

int CDynamicBuffer::TryAppend(const void* pSrc, int nLen)
{
    if (pSrc == nullptr || nLen < 0)
        return PARSER_ERR_PARAM;
    // The sum is taken in 64 bits so that two large int values cannot wrap. Nothing is written or
    // changed when the bytes do not fit.
    if (static_cast<int64_t>(m_nSize) + nLen > m_nCapacity)
        return PARSER_ERR_CAPACITY;
    if (m_pData == nullptr)
        return PARSER_ERR_NO_MEMORY;
    if (nLen > 0)
        std::memcpy(m_pData + m_nSize, pSrc, static_cast<size_t>(nLen));
    m_nSize += nLen;
    return PARSER_OK;
}

// Widens the capacity to nNewCapacity: within the block when it has room
// (the block kept before is freed: this growth replaces none), otherwise by
// moving the used bytes into a new block; the replaced block is kept as the
// old block with keep-old and freed otherwise.
static int regrow(CDynamicBuffer& buf, int64_t nNewCapacity, bool bKeepOld)
{
    // There is at most one old block, so pointers into an earlier one end with this growth.
    delete[] buf.m_pOldData;
    buf.m_pOldData = nullptr;
    buf.m_nOldSize = 0;
    if (buf.m_pData != nullptr && nNewCapacity > 0 && nNewCapacity <= buf.m_nAllocated) {
        unpoisonBlock(buf.m_pData, static_cast<int32_t>(nNewCapacity));
        buf.m_nCapacity = static_cast<int32_t>(nNewCapacity);
        return PARSER_OK;
    }
    unpoisonBlock(buf.m_pData, buf.m_nAllocated);
    buf.m_pOldData = buf.m_pData;
    buf.m_nOldSize = buf.m_nSize;
    int64_t nBlock = nNewCapacity > 0 ? blockFor(nNewCapacity, buf.m_nAllocated) : 0;
    buf.m_pData = nBlock > 0 ? new (std::nothrow) uint8_t[static_cast<size_t>(nBlock)] : nullptr;
    // The geometric block is only a preference; when memory is short, the exact capacity is tried
    // before giving up.
    if (buf.m_pData == nullptr && nBlock > nNewCapacity) {
        nBlock = nNewCapacity;
        buf.m_pData = new (std::nothrow) uint8_t[static_cast<size_t>(nBlock)];
    }
    int nResult = PARSER_OK;
    if (buf.m_pData == nullptr) {
        // On failure the buffer ends up empty. With bKeepOld the earlier bytes remain reachable
        // through the old block, otherwise they are freed below.
        buf.m_nCapacity = buf.m_nAllocated = 0;
        buf.m_nSize = 0;
        nResult = PARSER_ERR_NO_MEMORY;
    } else {
        buf.m_nCapacity = static_cast<int32_t>(nNewCapacity);
        buf.m_nAllocated = static_cast<int32_t>(nBlock);
        if (buf.m_nOldSize > 0)
            std::memcpy(buf.m_pData, buf.m_pOldData, static_cast<size_t>(buf.m_nOldSize));
        poisonSpare(buf.m_pData, buf.m_nCapacity, buf.m_nAllocated);
    }
    if (!bKeepOld || buf.m_pOldData == nullptr) {
        delete[] buf.m_pOldData;
        buf.m_pOldData = nullptr;
        buf.m_nOldSize = 0;
    }
    return nResult;
}

// At the size limit NextCapacity gives -1, which regrow treats as a failed allocation, so the
// current block is given up as well.
int CDynamicBuffer::Grow(bool bKeepOld)
{
    if (m_nCapacity == 0)
        return Reserve(kFirstCapacity);
    return regrow(*this, NextCapacity(m_nCapacity), bKeepOld);
}

// Without bKeepOld, pSrc must not point into this buffer, because growth may free that block
// before the copy.
int CDynamicBuffer::AppendGrowing(const void* pSrc, int nLen, bool bKeepOld)
{
    if (pSrc == nullptr)
        return PARSER_ERR_PARAM;
    if (nLen <= 0)
        return PARSER_OK;
    const int64_t nNeeded = static_cast<int64_t>(m_nSize) + nLen;
    if (nNeeded > m_nCapacity || m_pData == nullptr) {
        int64_t nTarget = m_nCapacity;
        // Steps are worked out before anything is allocated, so a large append moves the data once
        // at most, and hitting the size limit returns with the buffer untouched.
        do {
            nTarget = NextCapacity(nTarget);
            if (nTarget < 0)
                return PARSER_ERR_NO_MEMORY;
        } while (nTarget < nNeeded);
        int nResult;
        if (m_pData == nullptr) {
            // First block: zeroed like a reservation.
            nResult = Reserve(static_cast<int>(nTarget));
        } else {
            nResult = regrow(*this, nTarget, bKeepOld);
        }
        if (nResult != PARSER_OK)
            return nResult;
    }
    return TryAppend(pSrc, nLen);
}

// The current block and its capacity stay for reuse, and its bytes are not zeroed.
int CDynamicBuffer::Clear()
{
    m_nSize = 0;
    delete[] m_pOldData;
    m_pOldData = nullptr;
    m_nOldSize = 0;
    return PARSER_OK;
}

// Ownership passes to the caller, who must release the block with delete[]. The result is null
// when no old block is held.
uint8_t* CDynamicBuffer::ReleaseOld()
{
    uint8_t* pOld = m_pOldData;
    m_pOldData = nullptr;
    m_nOldSize = 0;
    return pOld;
}

} // namespace StreamParser
} // namespace Kavro
