// The three AVI indexes: the OpenDML standard index of one stream in one RIFF
// (ix00/ix01), the per-stream super index kept in the header list (indx), and
// the legacy idx1 of the first RIFF.
#pragma once
#include <cstdint>

#include "package/PackBuffer.h"

namespace Kavro {
namespace StreamPackage {

uint32_t AviFourCC(const char* pCode);

class CAviStdIndex {
public:
    enum { kHeaderSize = 32 };

    // Empties the index and sets its fourcc, chunk id and base offset.
    void Reset(uint32_t nFourCC, uint32_t nChunkId, uint64_t nBaseOffset);
    // False when memory runs out.
    bool Add(uint32_t nOffset, uint32_t nSize);
    uint32_t Count() const { return m_nEntries; }
    // The whole chunk (header and entries); its length in *pnLen.
    const uint8_t* Serialise(uint32_t* pnLen);

private:
    CPackBuffer m_buffer; // header room followed by the entries
    uint32_t m_nFourCC = 0;
    uint32_t m_nChunkId = 0;
    uint64_t m_nBaseOffset = 0;
    uint32_t m_nEntries = 0;
};

class CAviSuperIndex {
public:
    enum { kChunkSize = 1032, kMaxEntries = 62 };

    explicit CAviSuperIndex(uint32_t nChunkId) : m_nChunkId(nChunkId) {}
    // False when the index is full.
    bool Add(uint64_t nOffset, uint32_t nSize, uint32_t nDuration);
    uint32_t Count() const { return m_nEntries; }
    bool IsFull() const { return m_nEntries >= kMaxEntries; }
    // kChunkSize bytes: "JUNK" while empty, "indx" from the first entry on.
    void Serialise(uint8_t* pOut) const;

private:
    uint32_t m_nChunkId;
    uint32_t m_nEntries = 0;
    struct Entry {
        uint64_t nOffset;
        uint32_t nSize;
        uint32_t nDuration;
    } m_aEntries[kMaxEntries] = {};
};

class CAviIdx1 {
public:
    void Reset();
    bool Add(uint32_t nChunkId, uint32_t nFlags, uint32_t nOffset, uint32_t nSize);
    uint32_t Count() const { return m_nEntries; }
    const uint8_t* Serialise(uint32_t* pnLen);

private:
    CPackBuffer m_buffer;
    uint32_t m_nEntries = 0;
};

} // namespace StreamPackage
} // namespace Kavro
