/*
 * Collects index entries while an AVI file is written and lays them out as chunks. The standard
 * and legacy indexes keep room for their header at the front of a growing buffer, so Reset must
 * come before the first Add, and Serialise fills that room in place. The super index uses a fixed
 * array and writes into the caller's memory.
 */
#include "package/AviIndex.h"

#include <cstring>

#include "package/PackUtils.h"

namespace Kavro {
namespace StreamPackage {

// The first character goes into the lowest byte, so PutLE32 writes the code in reading order:
// "00dc" is 0x63643030. pCode needs four characters.
uint32_t AviFourCC(const char* pCode)
{
    return uint32_t(uint8_t(pCode[0])) | uint32_t(uint8_t(pCode[1])) << 8 |
           uint32_t(uint8_t(pCode[2])) << 16 | uint32_t(uint8_t(pCode[3])) << 24;
}

void CAviStdIndex::Reset(uint32_t nFourCC, uint32_t nChunkId, uint64_t nBaseOffset)
{
    m_nFourCC = nFourCC;
    m_nChunkId = nChunkId;
    m_nBaseOffset = nBaseOffset;
    m_nEntries = 0;
    m_buffer.Reset();
    uint8_t abyRoom[kHeaderSize] = {};
    m_buffer.Append(abyRoom, kHeaderSize);
}

bool CAviStdIndex::Add(uint32_t nOffset, uint32_t nSize)
{
    // Without the header room, before Reset or after its append failed, an entry would land where
    // Serialise writes the header.
    if (m_buffer.Length() < kHeaderSize)
        return false;
    uint8_t aby[8];
    PutLE32(aby, nOffset);
    PutLE32(aby + 4, nSize);
    if (m_buffer.Append(aby, 8) != CPackBuffer::kOk)
        return false;
    ++m_nEntries;
    return true;
}

// The result points into the index's own buffer, so use it before the next Add or Reset.
const uint8_t* CAviStdIndex::Serialise(uint32_t* pnLen)
{
    uint8_t* p = m_buffer.Data();
    if (!p || m_buffer.Length() < kHeaderSize) {
        *pnLen = 0;
        return nullptr;
    }
    PutLE32(p, m_nFourCC);
    // The 32-byte header less its 8-byte head, plus the entries: three give 48.
    PutLE32(p + 4, 24 + 8 * m_nEntries);
    PutLE16(p + 8, 2);
    p[10] = 0; // AVI_INDEX_SUB_DEFAULT
    p[11] = 1; // AVI_INDEX_OF_CHUNKS
    PutLE32(p + 12, m_nEntries);
    PutLE32(p + 16, m_nChunkId);
    PutLE64(p + 20, static_cast<uint32_t>(m_nBaseOffset),
            static_cast<uint32_t>(m_nBaseOffset >> 32));
    PutLE32(p + 28, 0);
    *pnLen = static_cast<uint32_t>(m_buffer.Length());
    return p;
}

bool CAviSuperIndex::Add(uint64_t nOffset, uint32_t nSize, uint32_t nDuration)
{
    if (IsFull())
        return false;
    m_aEntries[m_nEntries++] = {nOffset, nSize, nDuration};
    return true;
}

void CAviSuperIndex::Serialise(uint8_t* pOut) const
{
    // 62 entries of 16 bytes after the 32-byte header end at 1024; the last 8 bytes and unused
    // entries stay zero.
    memset(pOut, 0, kChunkSize);
    PutLE32(pOut, AviFourCC(m_nEntries ? "indx" : "JUNK"));
    PutLE32(pOut + 4, kChunkSize - 8);
    PutLE16(pOut + 8, 4);
    pOut[10] = 0;
    pOut[11] = 0; // AVI_INDEX_OF_INDEXES
    PutLE32(pOut + 12, m_nEntries);
    PutLE32(pOut + 16, m_nChunkId);
    uint8_t* p = pOut + 32;
    for (uint32_t i = 0; i < m_nEntries; ++i, p += 16) {
        PutLE64(p, static_cast<uint32_t>(m_aEntries[i].nOffset),
                static_cast<uint32_t>(m_aEntries[i].nOffset >> 32));
        PutLE32(p + 8, m_aEntries[i].nSize);
        PutLE32(p + 12, m_aEntries[i].nDuration);
    }
}

void CAviIdx1::Reset()
{
    m_nEntries = 0;
    m_buffer.Reset();
    uint8_t abyRoom[8] = {};
    m_buffer.Append(abyRoom, 8);
}

bool CAviIdx1::Add(uint32_t nChunkId, uint32_t nFlags, uint32_t nOffset, uint32_t nSize)
{
    if (m_buffer.Length() < 8)
        return false;
    uint8_t aby[16];
    PutLE32(aby, nChunkId);
    PutLE32(aby + 4, nFlags);
    PutLE32(aby + 8, nOffset);
    PutLE32(aby + 12, nSize);
    if (m_buffer.Append(aby, 16) != CPackBuffer::kOk)
        return false;
    // Counted only after the append succeeded, so the size in the header matches the entries held.
    ++m_nEntries;
    return true;
}

const uint8_t* CAviIdx1::Serialise(uint32_t* pnLen)
{
    uint8_t* p = m_buffer.Data();
    if (!p || m_buffer.Length() < 8) {
        *pnLen = 0;
        return nullptr;
    }
    PutLE32(p, AviFourCC("idx1"));
    PutLE32(p + 4, 16 * m_nEntries);
    *pnLen = static_cast<uint32_t>(m_buffer.Length());
    return p;
}

} // namespace StreamPackage
} // namespace Kavro
