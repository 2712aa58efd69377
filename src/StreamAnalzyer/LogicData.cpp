#include "StreamAnalzyer/LogicData.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "Infra3/Mutex.h"
#include "StreamAnalzyer/FrameInfo.h"

namespace Kavro {
namespace StreamParser {

namespace {

const int kInitialReserve = 16384;

// The capacity a growable buffer of nCapacity reaches when it must hold
// nNeeded bytes; -1 when no step fits an int32.
int64_t steppedCapacity(int64_t nCapacity, int64_t nNeeded)
{
    if (nNeeded <= nCapacity)
        return nCapacity;
    while (nCapacity < CDynamicBuffer::kDoublingLimit) {
        nCapacity = CDynamicBuffer::NextCapacity(nCapacity);
        if (nCapacity >= nNeeded)
            return nCapacity;
    }
    const int64_t nSteps =
        (nNeeded - nCapacity + CDynamicBuffer::kLinearStep - 1) / CDynamicBuffer::kLinearStep;
    nCapacity += nSteps * CDynamicBuffer::kLinearStep;
    return nCapacity > std::numeric_limits<int32_t>::max() ? -1 : nCapacity;
}

} // namespace

// ---------------------------------------------------------------- CLogicData

CLogicData::CLogicData() = default;

CLogicData::~CLogicData() = default;

int CLogicData::Init(int /*nSize*/)
{
    m_nStart = 0;
    m_nCarry = 0;
    m_nKeptStart = 0;
    m_nKeptLen = 0;
    if (m_nBlockSize < kInitialReserve) {
        std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kInitialReserve]);
        if (!block)
            return PARSER_ERR_NO_MEMORY;
        if (m_block) {
            try {
                m_retired.push_back(std::move(m_block));
            } catch (const std::bad_alloc&) {
                return PARSER_ERR_NO_MEMORY;
            }
        }
        m_block = std::move(block);
        m_nBlockSize = kInitialReserve;
    }
    if (m_nCarryCapacity < kInitialReserve)
        m_nCarryCapacity = kInitialReserve;
    return PARSER_OK;
}

int CLogicData::SetData(uint8_t* pData, int nLen)
{
    if (pData == nullptr)
        return PARSER_ERR_NO_MEMORY;
    if (nLen < 0)
        return PARSER_ERR_PARAM;
    int nResult = ShiftRemain();
    if (nResult != PARSER_OK)
        return nResult;
    // Logical positions are int32: the carry and the piece must fit together.
    if (static_cast<int64_t>(m_nCarry) + nLen > std::numeric_limits<int32_t>::max())
        return PARSER_ERR_NO_MEMORY;
    m_pInput = pData;
    m_nInputLen = nLen;
    return PARSER_OK;
}

int CLogicData::ShiftRemain()
{
    // Without a successful Consume nothing was kept: every byte of the pass is gone.
    const int64_t nDropped = m_bConsumeCalled ? m_nConsumed : GetSize();
    m_retired.clear();
    m_pInput = nullptr;
    m_nInputLen = 0;
    int nResult = PARSER_OK;
    m_nStart = 0;
    m_nCarry = 0;
    if (m_nKeptLen > 0) {
        const int64_t nCapacity = steppedCapacity(m_nCarryCapacity, m_nKeptLen);
        if (nCapacity < 0) {
            nResult = PARSER_ERR_NO_MEMORY;
        } else {
            m_nCarryCapacity = static_cast<int32_t>(nCapacity);
            m_nStart = m_nKeptStart;
            m_nCarry = m_nKeptLen;
            // Nothing handed out points here any more. Squeezing out a dead
            // prefix at least as long as the live bytes costs no more than
            // the bytes that passed through it.
            if (m_nStart >= m_nCarry) {
                std::memmove(m_block.get(), Carry(), static_cast<size_t>(m_nCarry));
                m_nCopied += static_cast<uint64_t>(m_nCarry);
                m_nStart = 0;
            }
        }
    }
    m_nKeptStart = 0;
    m_nKeptLen = 0;
    m_nOffset += static_cast<uint64_t>(nDropped);
    m_nConsumed = 0;
    m_bConsumeCalled = false;
    return nResult;
}

bool CLogicData::MakeRoom(int64_t nExtra)
{
    if (m_nStart + m_nCarry + nExtra <= m_nBlockSize)
        return true;
    // Half again as much room as needed: the bytes moved here are paid for
    // by the appends that fill the new room before the next move.
    const int64_t nNeeded = m_nCarry + nExtra;
    int64_t nSize = std::max<int64_t>(m_nBlockSize, kInitialReserve);
    while (nSize < nNeeded + nNeeded / 2)
        nSize *= 2;
    nSize =
        std::min<int64_t>(nSize, std::max<int64_t>(nNeeded, std::numeric_limits<int32_t>::max()));
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[static_cast<size_t>(nSize)]);
    if (!block)
        return false;
    if (m_block) {
        try {
            m_retired.push_back(std::move(m_block));
        } catch (const std::bad_alloc&) {
            return false;
        }
        if (m_nCarry > 0) {
            std::memcpy(block.get(), m_retired.back().get() + m_nStart,
                        static_cast<size_t>(m_nCarry));
            m_nCopied += static_cast<uint64_t>(m_nCarry);
        }
    }
    m_block = std::move(block);
    m_nBlockSize = nSize;
    m_nStart = 0;
    return true;
}

int CLogicData::KeepTail(int nPos)
{
    // The input bytes of the tail go right behind the carry (never over it:
    // pointers into the carry stay valid), so the tail is contiguous there.
    const int nSkip = std::max(nPos - m_nCarry, 0);
    const int nCopy = m_nInputLen - nSkip;
    if (nCopy > 0) {
        if (!MakeRoom(nCopy))
            return PARSER_ERR_NO_MEMORY;
        std::memcpy(Carry() + m_nCarry, m_pInput + nSkip, static_cast<size_t>(nCopy));
        m_nCopied += static_cast<uint64_t>(nCopy);
    }
    m_nKeptStart = m_nStart + std::min(nPos, m_nCarry);
    m_nKeptLen = GetSize() - nPos;
    return PARSER_OK;
}

int CLogicData::Consume(int nPos)
{
    if (m_pInput == nullptr)
        return PARSER_ERR_NO_MEMORY;
    m_nKeptStart = 0;
    m_nKeptLen = 0;
    m_bConsumeCalled = false;
    if (!IsValidEnd(nPos))
        return PARSER_ERR_PARAM;
    if (KeepTail(nPos) != PARSER_OK) {
        m_nKeptStart = 0;
        m_nKeptLen = 0;
        return PARSER_ERR_NO_MEMORY;
    }
    m_nConsumed = nPos;
    m_bConsumeCalled = true;
    return PARSER_OK;
}

int CLogicData::GetCapacity() const
{
    const int64_t nCapacity = static_cast<int64_t>(m_nCarryCapacity) + m_nInputLen;
    return nCapacity > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                           : static_cast<int>(nCapacity);
}

uint8_t* CLogicData::JoinAcrossSeam(int nPos, int nLen)
{
    // The range straddles the seam: move the input bytes it needs into the
    // carry. The seam moves right; logical positions stay.
    const int nJoin = nPos + nLen - m_nCarry;
    const int64_t nCapacity =
        steppedCapacity(m_nCarryCapacity, static_cast<int64_t>(m_nCarry) + nJoin);
    if (nCapacity < 0 || !MakeRoom(nJoin))
        return nullptr;
    std::memcpy(Carry() + m_nCarry, m_pInput, static_cast<size_t>(nJoin));
    m_nCopied += static_cast<uint64_t>(nJoin);
    m_nCarryCapacity = static_cast<int32_t>(nCapacity);
    m_nCarry += nJoin;
    m_pInput += nJoin;
    m_nInputLen -= nJoin;
    // The join wrote where a tail kept earlier in the pass had its input
    // bytes (or moved the carry): lay the tail out again.
    if (m_bConsumeCalled && KeepTail(m_nConsumed) != PARSER_OK) {
        m_nKeptStart = 0;
        m_nKeptLen = 0;
        m_bConsumeCalled = false;
    }
    return Carry() + nPos;
}

bool CLogicData::GetWordBE(int nPos, uint16_t* pwValue)
{
    if (pwValue == nullptr)
        return false;
    const uint8_t* p = GetData(nPos, 2);
    if (p == nullptr)
        return false;
    *pwValue = static_cast<uint16_t>((p[0] << 8) | p[1]);
    return true;
}

int CLogicData::Reset()
{
    m_retired.clear();
    m_nStart = 0;
    m_nCarry = 0;
    m_nKeptStart = 0;
    m_nKeptLen = 0;
    m_pInput = nullptr;
    m_nInputLen = 0;
    m_nConsumed = 0;
    m_bConsumeCalled = false;
    m_nBodyPos = 0;
    m_nFramePos = 0;
    m_nOffset = 0;
    return PARSER_OK;
}

int CLogicData::GetRemainData(uint8_t** ppData, int* pnLen) const
{
    if (ppData == nullptr || pnLen == nullptr)
        return PARSER_ERR_PARAM;
    *ppData = m_block ? m_block.get() + m_nKeptStart : nullptr;
    *pnLen = m_nKeptLen;
    return PARSER_OK;
}

int CLogicData::GetFrameOffset(uint64_t* pnBodyOffset, uint64_t* pnFrameOffset) const
{
    if (pnBodyOffset == nullptr || pnFrameOffset == nullptr)
        return PARSER_ERR_PARAM;
    *pnBodyOffset = m_nOffset + static_cast<uint64_t>(m_nBodyPos);
    *pnFrameOffset = m_nOffset + static_cast<uint64_t>(m_nFramePos);
    return PARSER_OK;
}

// --------------------------------------------------------------- CByteBuffer

CByteBuffer::~CByteBuffer()
{
    delete[] m_pData;
}

CByteBuffer::CByteBuffer(const CByteBuffer& other)
{
    if (other.m_pData != nullptr && Alloc(other.m_nLen) == PARSER_OK && m_nLen > 0)
        std::memcpy(m_pData, other.m_pData, static_cast<size_t>(m_nLen));
}

CByteBuffer& CByteBuffer::operator=(const CByteBuffer& other)
{
    if (this == &other)
        return *this;
    if (other.m_pData == nullptr) {
        SafeDeleteArray(m_pData);
        m_nLen = 0;
    } else if (Alloc(other.m_nLen) == PARSER_OK && m_nLen > 0) {
        std::memcpy(m_pData, other.m_pData, static_cast<size_t>(m_nLen));
    }
    return *this;
}

int CByteBuffer::Alloc(int nLen)
{
    SafeDeleteArray(m_pData);
    m_nLen = 0;
    if (nLen < 0)
        return PARSER_ERR_NO_MEMORY;
    // new[0] gives a valid block: a zero-length buffer still "has" one.
    m_pData = new (std::nothrow) uint8_t[static_cast<size_t>(nLen)]();
    if (m_pData == nullptr)
        return PARSER_ERR_NO_MEMORY;
    m_nLen = nLen;
    return PARSER_OK;
}

int CByteBuffer::Assign(const void* pSrc, int nLen)
{
    if (pSrc == nullptr || nLen < 0)
        return PARSER_ERR_PARAM;
    if (m_pData == nullptr) {
        int nResult = Alloc(nLen);
        if (nResult != PARSER_OK)
            return nResult;
    }
    if (nLen > m_nLen)
        return PARSER_ERR_PARAM;
    if (nLen > 0)
        std::memcpy(m_pData, pSrc, static_cast<size_t>(nLen));
    m_nLen = nLen;
    return PARSER_OK;
}

// ---------------------------------------------------------------- CBlockList

CBlockList::~CBlockList() = default;

uint8_t* CBlockList::AddBlock(const void* pSrc, int nLen)
{
    if (pSrc == nullptr || nLen <= 0)
        return nullptr;
    const size_t nSize = static_cast<size_t>(nLen);
    // A spare buffer large enough, moved to the end of the used ones.
    size_t nSpare = m_nUsed;
    while (nSpare < m_blocks.size() && m_blocks[nSpare].nCapacity < nSize)
        ++nSpare;
    if (nSpare < m_blocks.size()) {
        std::swap(m_blocks[m_nUsed], m_blocks[nSpare]);
    } else {
        // Rounded up to 4 KiB so that a slightly larger frame next pass fits.
        const size_t nCapacity = nSize <= kKeepBytes ? (nSize + 4095) & ~size_t(4095) : nSize;
        Block block{std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[nCapacity]), nCapacity};
        if (!block.pData)
            return nullptr;
        try {
            m_blocks.push_back(std::move(block));
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        std::swap(m_blocks[m_nUsed], m_blocks.back());
    }
    uint8_t* pCopy = m_blocks[m_nUsed++].pData.get();
    std::memcpy(pCopy, pSrc, nSize);
    return pCopy;
}

void CBlockList::Clear()
{
    // Large buffers and those beyond the kept number are freed.
    size_t nKeep = 0;
    for (size_t i = 0; i < m_blocks.size(); ++i) {
        if (nKeep < kKeepBlocks && m_blocks[i].nCapacity <= kKeepBytes) {
            if (i != nKeep)
                m_blocks[nKeep] = std::move(m_blocks[i]);
            ++nKeep;
        }
    }
    m_blocks.resize(nKeep);
    m_nUsed = 0;
}

// ------------------------------------------------------ CSPMutex and its guard

CSPMutex::CSPMutex() : m_pMutex(new (std::nothrow) Kavro::Infra::CReentrantMutex) {}

CSPMutex::~CSPMutex()
{
    delete m_pMutex;
}

void CSPMutex::Lock()
{
    if (m_pMutex != nullptr)
        m_pMutex->enter();
}

void CSPMutex::Unlock()
{
    if (m_pMutex != nullptr)
        m_pMutex->leave();
}

CSPAutoMutexLock::CSPAutoMutexLock(CSPMutex* pMutex) : m_pMutex(pMutex), m_bLocked(false)
{
    if (m_pMutex != nullptr) {
        m_pMutex->Lock();
        m_bLocked = true;
    }
}

CSPAutoMutexLock::~CSPAutoMutexLock()
{
    Unlock();
}

void CSPAutoMutexLock::Unlock()
{
    if (m_bLocked) {
        m_bLocked = false;
        m_pMutex->Unlock();
    }
}

} // namespace StreamParser
} // namespace Kavro
