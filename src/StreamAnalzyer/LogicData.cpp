#include "StreamAnalzyer/LogicData.h"

#include <cstring>
#include <limits>
#include <new>

#include "Infra3/Mutex.h"
#include "StreamAnalzyer/FrameInfo.h"

namespace Kavro {
namespace StreamParser {

namespace {
const int kInitialReserve = 16384;
}

// ---------------------------------------------------------------- CLogicData

CLogicData::CLogicData() = default;

CLogicData::~CLogicData() = default;

int CLogicData::Init(int /*nSize*/)
{
    int nResult = m_carry.Reserve(kInitialReserve);
    if (nResult != PARSER_OK)
        return nResult;
    return m_kept.Reserve(kInitialReserve);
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
    if (static_cast<int64_t>(m_carry.m_nSize) + nLen > std::numeric_limits<int32_t>::max())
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
    m_carry.Clear();
    m_pInput = nullptr;
    m_nInputLen = 0;
    int nResult = PARSER_OK;
    if (m_kept.m_nSize > 0)
        nResult = m_carry.Append(m_kept.m_pData, m_kept.m_nSize, false);
    m_kept.Clear();
    m_nOffset += static_cast<uint64_t>(nDropped);
    m_nConsumed = 0;
    m_bConsumeCalled = false;
    return nResult;
}

int CLogicData::Consume(int nPos)
{
    if (m_pInput == nullptr)
        return PARSER_ERR_NO_MEMORY;
    m_kept.Clear();
    m_bConsumeCalled = false;
    if (!IsValidEnd(nPos))
        return PARSER_ERR_PARAM;
    const int nCarry = m_carry.m_nSize;
    int nResult = PARSER_OK;
    if (nPos < nCarry) {
        nResult = m_kept.Append(m_carry.m_pData + nPos, nCarry - nPos, false);
        if (nResult == PARSER_OK && m_nInputLen > 0)
            nResult = m_kept.Append(m_pInput, m_nInputLen, false);
    } else if (nPos - nCarry < m_nInputLen) {
        nResult = m_kept.Append(m_pInput + (nPos - nCarry), m_nInputLen - (nPos - nCarry), false);
    }
    if (nResult != PARSER_OK) {
        m_kept.Clear();
        return PARSER_ERR_NO_MEMORY;
    }
    m_nConsumed = nPos;
    m_bConsumeCalled = true;
    return PARSER_OK;
}

int CLogicData::GetSize() const
{
    return m_carry.m_nSize + m_nInputLen;
}

int CLogicData::GetCapacity() const
{
    const int64_t nCapacity = static_cast<int64_t>(m_carry.m_nCapacity) + m_nInputLen;
    return nCapacity > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                           : static_cast<int>(nCapacity);
}

uint8_t CLogicData::GetByte(int nPos) const
{
    if (m_pInput == nullptr || !IsValidPos(nPos))
        return 0;
    const int nCarry = m_carry.m_nSize;
    return nPos < nCarry ? m_carry.m_pData[nPos] : m_pInput[nPos - nCarry];
}

uint8_t* CLogicData::GetData(int nPos, int nLen)
{
    if (m_pInput == nullptr || !IsValidRange(nPos, nLen))
        return nullptr;
    const int nCarry = m_carry.m_nSize;
    if (nPos >= nCarry)
        return m_pInput + (nPos - nCarry);
    if (nPos + nLen <= nCarry)
        return m_carry.m_pData + nPos;

    // The range straddles the seam: move the input bytes it needs into the
    // carry. The seam moves right; logical positions stay.
    const int nJoin = nPos + nLen - nCarry;
    if (static_cast<int64_t>(nCarry) + nJoin > m_carry.m_nCapacity)
        m_bKeepOld = true;
    const int nResult = m_carry.Append(m_pInput, nJoin, m_bKeepOld);
    // The replaced block may hold pointers of frames already delivered or
    // being built: keep it for the rest of the pass.
    if (uint8_t* pOld = m_carry.ReleaseOld())
        m_retired.emplace_back(pOld);
    if (nResult != PARSER_OK)
        return nullptr;
    m_pInput += nJoin;
    m_nInputLen -= nJoin;
    return m_carry.m_pData + nPos;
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
    m_carry.Clear();
    m_kept.Clear();
    m_pInput = nullptr;
    m_nInputLen = 0;
    m_nConsumed = 0;
    m_bConsumeCalled = false;
    m_nBodyPos = 0;
    m_nFramePos = 0;
    m_nOffset = 0;
    return PARSER_OK;
}

bool CLogicData::IsValidPos(int64_t nPos) const
{
    return nPos >= 0 && nPos < GetSize();
}

bool CLogicData::IsValidEnd(int64_t nPos) const
{
    return nPos >= 0 && nPos <= GetSize();
}

bool CLogicData::IsValidRange(int64_t nPos, int64_t nLen) const
{
    return IsValidPos(nPos) && IsValidEnd(nLen) && nPos + nLen <= GetSize();
}

int CLogicData::GetRemainData(uint8_t** ppData, int* pnLen) const
{
    if (ppData == nullptr || pnLen == nullptr)
        return PARSER_ERR_PARAM;
    *ppData = m_kept.m_pData;
    *pnLen = m_kept.m_nSize;
    return PARSER_OK;
}

int CLogicData::SetFramePos(int64_t nBodyPos, int64_t nFramePos)
{
    m_nBodyPos = nBodyPos;
    m_nFramePos = nFramePos;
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
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[static_cast<size_t>(nLen)]);
    if (!block)
        return nullptr;
    std::memcpy(block.get(), pSrc, static_cast<size_t>(nLen));
    try {
        m_blocks.push_back(std::move(block));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return m_blocks.back().get();
}

void CBlockList::Clear()
{
    m_blocks.clear();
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

}  // namespace StreamParser
}  // namespace Kavro
