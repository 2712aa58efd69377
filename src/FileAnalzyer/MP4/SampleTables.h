// The sample tables of one MP4 track ("stco"/"co64", "stsz", "stsc", "stss",
// "stts"). Each reads its box once and then hands out its items in order;
// the entries are read big-endian where they lie in the movie box, which must
// outlive the table.
#pragma once

#include <cstdint>

namespace Kavro {
namespace StreamParser {

// Chunk offsets; "co64" gives 64-bit entries.
class CStcoBox {
public:
    // Bytes from the box start; returns the box size to step over (the whole
    // length when the box is too short to read).
    uint64_t Parse(const uint8_t* pBox, uint64_t nLen);
    // The next chunk offset; -1 past the last.
    int64_t GetCurItem();
    uint32_t GetEntryCount() const { return m_nEntryCount; }

private:
    const uint8_t* m_pEntries = nullptr;
    uint32_t m_nEntrySize = 4;
    uint32_t m_nEntryCount = 0;
    uint32_t m_nIndex = 0;
};

// Sample sizes: one constant size or a table.
class CStszBox {
public:
    // nFileSize bounds the samples a constant size can describe.
    uint64_t Parse(const uint8_t* pBox, uint64_t nLen, uint64_t nFileSize);
    // The next sample's size; -1 past the sample count.
    int64_t GetCurItem();
    // Steps over up to nSamples samples: the samples stepped over, their
    // bytes in *pnBytes. One step for a constant size.
    uint64_t SkipItems(uint64_t nSamples, uint64_t* pnBytes);
    uint32_t GetSampleCount() const { return m_nSampleCount; }
    uint32_t GetMaxSize() const { return m_nMaxSize; }
    // The size every sample has, 0 for a table of sizes.
    uint32_t GetConstantSize() const { return m_nConstantSize; }

private:
    const uint8_t* m_pEntries = nullptr;
    uint32_t m_nConstantSize = 0;
    uint32_t m_nSampleCount = 0;
    uint32_t m_nIndex = 0;
    uint32_t m_nMaxSize = 0;
};

// Sample-to-chunk runs. Asked once per chunk.
class CStscBox {
public:
    uint64_t Parse(const uint8_t* pBox, uint64_t nLen);
    // Samples in the next chunk; -1 without entries. pnDescription: the
    // chunk's sample description (1-based, as stored).
    int64_t GetCurItem(uint32_t* pnDescription = nullptr);
    uint32_t GetEntryCount() const { return m_nEntryCount; }

private:
    const uint8_t* m_pEntries = nullptr;
    uint32_t m_nEntryCount = 0;
    uint32_t m_nCurEntry = 0;
    uint32_t m_nChunksInEntry = 0; // chunks taken in the current entry
};

// Sync samples (1-based numbers).
class CStssBox {
public:
    uint64_t Parse(const uint8_t* pBox, uint64_t nLen);
    // The next sync sample number; 0 past the last or without entries.
    uint32_t GetCurItem();
    uint32_t GetEntryCount() const { return m_nEntryCount; }

private:
    const uint8_t* m_pEntries = nullptr;
    uint32_t m_nEntryCount = 0;
    uint32_t m_nIndex = 0;
};

// Decoding time deltas. Asked once per sample.
class CSttsBox {
public:
    uint64_t Parse(const uint8_t* pBox, uint64_t nLen);
    // The next sample's delta; -1 past the last entry.
    int64_t GetCurItem();
    // Steps over up to nSamples samples, one step per entry: the samples
    // stepped over, their duration in *pnDuration.
    uint64_t SkipItems(uint64_t nSamples, uint64_t* pnDuration);
    // Duration of samples [nFirst, nEnd) (1-based); -1 without entries or
    // for an empty range. A cursor stays where the last call ended, so that
    // ranges asked in rising order cost one walk over the table in all.
    int64_t GetDurationByIndex(uint32_t nFirst, uint32_t nEnd);
    uint64_t GetSampleCount() const { return m_nSampleCount; }
    uint64_t GetTotalDuration() const { return m_nTotalDuration; }
    // Entries GetDurationByIndex has looked at so far.
    uint64_t GetDurationSteps() const { return m_nDurationSteps; }

private:
    const uint8_t* m_pEntries = nullptr;
    uint32_t m_nEntryCount = 0;
    uint64_t m_nSampleCount = 0;
    uint64_t m_nTotalDuration = 0;
    uint32_t m_nCurEntry = 0;
    uint32_t m_nSamplesInEntry = 0;
    // The cursor of GetDurationByIndex: an entry and its first sample number.
    uint32_t m_nDurationEntry = 0;
    uint64_t m_nDurationStart = 1;
    uint64_t m_nDurationSteps = 0;
};

// Composition offsets (presentation minus decode time) of each sample.
// Version 1 stores signed offsets; version-0 values are read as signed too,
// as writers put negative offsets there as well.
class CCttsBox {
public:
    uint64_t Parse(const uint8_t* pBox, uint64_t nLen);
    // The next sample's offset; 0 past the last entry.
    int64_t GetCurItem();
    // Steps over up to nSamples samples, one step per entry.
    void SkipItems(uint64_t nSamples);
    uint32_t GetEntryCount() const { return m_nEntryCount; }
    // The smallest offset of the table, 0 when none is negative.
    int64_t GetMinOffset() const { return m_nMinOffset; }

private:
    const uint8_t* m_pEntries = nullptr;
    uint32_t m_nEntryCount = 0;
    uint32_t m_nCurEntry = 0;
    uint32_t m_nSamplesInEntry = 0;
    int64_t m_nMinOffset = 0;
};

} // namespace StreamParser
} // namespace Kavro
