/*
 * Reads an MP4 track's sample tables straight from the box bytes, so those bytes must outlive the
 * table objects. Parse trims the claimed entry count to what the box can hold and sets the cursors
 * to the start; GetCurItem then hands out one value and moves on. Chunk offsets and samples per
 * chunk advance once a chunk, while sizes, durations and composition offsets advance once a
 * sample, and the caller must keep them in step. SkipItems moves a cursor as that many single
 * reads would. When a box cannot be read, Parse returns the length it was given.
 */
#include "FileAnalzyer/MP4/SampleTables.h"

#include <algorithm>

#include "FileAnalzyer/MP4/Mp4Box.h"
#include "StreamAnalzyer/SPLog.h"

namespace Kavro {
namespace StreamParser {

namespace {

// The box size to step over (the box cut to the bytes given), or 0 when the
// header of nFixed bytes cannot be read.
uint64_t BoxSize(const uint8_t* pBox, uint64_t nLen, uint64_t nFixed)
{
    Mp4BoxHeader h;
    // A 16-byte header is refused because the callers read their fields at fixed offsets behind an
    // 8-byte one. The returned size never exceeds nLen, so entries counted from it lie inside the
    // buffer.
    if (nLen < nFixed || !ReadBoxHeader(pBox, nLen, &h) || h.nHeaderLen != 8 || h.nSize < nFixed)
        return 0;
    return h.nSize;
}

// Entries of nEntrySize bytes that fit behind the header.
uint32_t FittingEntries(uint32_t nClaimed, uint64_t nBoxSize, uint64_t nFixed, uint32_t nEntrySize)
{
    // BoxSize has made sure nBoxSize is at least nFixed, so this cannot wrap. A 40-byte box with
    // 16 fixed bytes has room for three 8-byte entries, whatever larger count it claims.
    const uint64_t nRoom = (nBoxSize - nFixed) / nEntrySize;
    return nClaimed < nRoom ? nClaimed : static_cast<uint32_t>(nRoom);
}

} // namespace

// Serves both chunk offset boxes: the type code decides between 4-byte and 8-byte entries, and the
// rest is shared. On failure the members keep their former values.
uint64_t CStcoBox::Parse(const uint8_t* pBox, uint64_t nLen)
{
    const uint64_t nSize = BoxSize(pBox, nLen, 16);
    if (nSize == 0) {
        SP_LOG(SP_LOG_WARN, "Stco has no enough data. %d\n", static_cast<int>(nLen));
        return nLen;
    }
    m_nEntrySize = ReadBE32(pBox + 4) == Mp4Code("co64") ? 8 : 4;
    m_nEntryCount = FittingEntries(ReadBE32(pBox + 12), nSize, 16, m_nEntrySize);
    m_pEntries = pBox + 16;
    m_nIndex = 0;
    return nSize;
}

int64_t CStcoBox::GetCurItem()
{
    if (m_nEntryCount == 0) {
        SP_LOG(SP_LOG_ERROR, "m_lsEntry is empty!\n");
        return -1;
    }
    if (m_nIndex >= m_nEntryCount) {
        SP_LOG(SP_LOG_DEBUG, "Stco end nIndex = %d, EntryCount = %d\n", static_cast<int>(m_nIndex),
               static_cast<int>(m_nEntryCount));
        return -1;
    }
    // The index is widened before the multiplication, since a long table can lie beyond what 32
    // bits can address. The cursor moves even when the offset turns out too large below.
    const uint8_t* p = m_pEntries + static_cast<uint64_t>(m_nIndex++) * m_nEntrySize;
    const uint64_t nOffset = m_nEntrySize == 8 ? ReadBE64(p) : ReadBE32(p);
    // -1 also marks the end of the table, so the result alone does not tell a bad offset from the
    // end.
    return nOffset > static_cast<uint64_t>(INT64_MAX) ? -1 : static_cast<int64_t>(nOffset);
}

uint64_t CStszBox::Parse(const uint8_t* pBox, uint64_t nLen, uint64_t nFileSize)
{
    const uint64_t nSize = BoxSize(pBox, nLen, 20);
    if (nSize == 0)
        return nLen;
    m_nConstantSize = ReadBE32(pBox + 12);
    m_nSampleCount = ReadBE32(pBox + 16);
    m_nIndex = 0;
    m_nMaxSize = 0;
    m_pEntries = nullptr;
    // With a constant size the box holds no entry list, so the claimed count has no box size to be
    // checked against. The file size bounds it instead: 1000 bytes hold at most three samples of
    // 300.
    if (m_nConstantSize != 0) {
        // Samples of a constant size must fit in the file.
        const uint64_t nFit = nFileSize / m_nConstantSize;
        if (m_nSampleCount > nFit)
            m_nSampleCount = static_cast<uint32_t>(nFit);
        m_nMaxSize = m_nConstantSize;
        return nSize;
    }
    m_nSampleCount = FittingEntries(m_nSampleCount, nSize, 20, 4);
    m_pEntries = pBox + 20;
    // Finds the largest plausible size once, up front. A size above the file's is left out of the
    // maximum only; GetCurItem still returns it for that sample.
    for (uint32_t i = 0; i < m_nSampleCount; ++i) {
        const uint32_t n = ReadBE32(m_pEntries + 4 * static_cast<uint64_t>(i));
        // A size larger than the file is damage, not a frame to make room for.
        if (n > m_nMaxSize && n <= nFileSize)
            m_nMaxSize = n;
    }
    return nSize;
}

int64_t CStszBox::GetCurItem()
{
    // -1 means the end; 0 is a possible size of a sample in the list.
    if (m_nIndex >= m_nSampleCount)
        return -1;
    if (m_nConstantSize != 0) {
        ++m_nIndex;
        return m_nConstantSize;
    }
    return ReadBE32(m_pEntries + 4 * static_cast<uint64_t>(m_nIndex++));
}

uint64_t CStszBox::SkipItems(uint64_t nSamples, uint64_t* pnBytes)
{
    // The cursor never passes the sample count, so the subtraction cannot wrap. At sample 8 of 10,
    // a request for 5 takes 2, and the return value tells the caller so.
    const uint64_t nTake = std::min<uint64_t>(nSamples, m_nSampleCount - m_nIndex);
    uint64_t nBytes = 0;
    if (m_nConstantSize != 0) {
        // Both factors stay below 2^32, so the product fits in 64 bits.
        nBytes = nTake * m_nConstantSize;
    } else {
        for (uint64_t i = 0; i < nTake; ++i)
            nBytes += ReadBE32(m_pEntries + 4 * (static_cast<uint64_t>(m_nIndex) + i));
    }
    m_nIndex += static_cast<uint32_t>(nTake);
    *pnBytes = nBytes;
    return nTake;
}

uint64_t CStscBox::Parse(const uint8_t* pBox, uint64_t nLen)
{
    const uint64_t nSize = BoxSize(pBox, nLen, 16);
    if (nSize == 0)
        return nLen;
    m_nEntryCount = FittingEntries(ReadBE32(pBox + 12), nSize, 16, 12);
    m_pEntries = pBox + 16;
    m_nCurEntry = 0;
    m_nChunksInEntry = 0;
    return nSize;
}

// Call once for each chunk, in order. The result is the number of samples in that chunk, and
// pnDescription, which may be null, receives its sample description index.
int64_t CStscBox::GetCurItem(uint32_t* pnDescription)
{
    if (m_nEntryCount == 0) {
        SP_LOG(SP_LOG_ERROR, "m_lsEntry is empty!\n");
        return -1;
    }
    const uint8_t* pEntry = m_pEntries + 12 * static_cast<uint64_t>(m_nCurEntry);
    const int64_t nSamples = ReadBE32(pEntry + 4);
    if (pnDescription != nullptr)
        *pnDescription = ReadBE32(pEntry + 8);
    ++m_nChunksInEntry;
    // Each run lasts up to the next entry's first chunk; the last one never ends.
    if (m_nCurEntry + 1 < m_nEntryCount) {
        // The next entry's first chunk lies 12 bytes on. With first chunks 1 and 4 the run is 3,
        // so chunks 1 to 3 use this entry and chunk 4 the next. The signed difference matters for
        // entries out of order: a run of 0 or less still serves one chunk and then moves on, where
        // an unsigned one would wrap to a huge run.
        const int64_t nRun = static_cast<int64_t>(ReadBE32(pEntry + 12)) - ReadBE32(pEntry);
        if (static_cast<int64_t>(m_nChunksInEntry) >= nRun) {
            ++m_nCurEntry;
            m_nChunksInEntry = 0;
        }
    }
    return nSamples;
}

uint64_t CStssBox::Parse(const uint8_t* pBox, uint64_t nLen)
{
    const uint64_t nSize = BoxSize(pBox, nLen, 16);
    if (nSize == 0)
        return nLen;
    m_nEntryCount = FittingEntries(ReadBE32(pBox + 12), nSize, 16, 4);
    m_pEntries = pBox + 16;
    m_nIndex = 0;
    return nSize;
}

// Returns the next sync sample's number. These count from 1, so 0 is free to mean that there are
// no more.
uint32_t CStssBox::GetCurItem()
{
    if (m_nEntryCount == 0) {
        SP_LOG(SP_LOG_ERROR, "m_lsEntry is empty!\n");
        return 0;
    }
    if (m_nIndex >= m_nEntryCount)
        return 0;
    return ReadBE32(m_pEntries + 4 * static_cast<uint64_t>(m_nIndex++));
}

uint64_t CSttsBox::Parse(const uint8_t* pBox, uint64_t nLen)
{
    const uint64_t nSize = BoxSize(pBox, nLen, 16);
    if (nSize == 0)
        return nLen;
    m_nEntryCount = FittingEntries(ReadBE32(pBox + 12), nSize, 16, 8);
    m_pEntries = pBox + 16;
    m_nSampleCount = 0;
    m_nTotalDuration = 0;
    // Adds up the runs of equal durations: 3 samples of 1000 and 2 of 500 make 5 samples and a
    // total of 4000.
    for (uint32_t i = 0; i < m_nEntryCount; ++i) {
        const uint8_t* p = m_pEntries + 8 * static_cast<uint64_t>(i);
        m_nSampleCount += ReadBE32(p);
        m_nTotalDuration += static_cast<uint64_t>(ReadBE32(p)) * ReadBE32(p + 4);
    }
    // Two cursors that do not disturb each other: the first pair serves GetCurItem and SkipItems,
    // the second GetDurationByIndex, whose samples are numbered from 1.
    m_nCurEntry = 0;
    m_nSamplesInEntry = 0;
    m_nDurationEntry = 0;
    m_nDurationStart = 1;
    return nSize;
}

int64_t CSttsBox::GetCurItem()
{
    if (m_nEntryCount == 0) {
        SP_LOG(SP_LOG_ERROR, "m_lsEntry is empty!\n");
        return -1;
    }
    // Entries that count no sample are passed over.
    while (m_nCurEntry < m_nEntryCount &&
           m_nSamplesInEntry >= ReadBE32(m_pEntries + 8 * uint64_t(m_nCurEntry))) {
        ++m_nCurEntry;
        m_nSamplesInEntry = 0;
    }
    if (m_nCurEntry >= m_nEntryCount) {
        SP_LOG(SP_LOG_WARN, "stts sampleCount error!\n");
        return -1;
    }
    ++m_nSamplesInEntry;
    return ReadBE32(m_pEntries + 8 * static_cast<uint64_t>(m_nCurEntry) + 4);
}

uint64_t CSttsBox::SkipItems(uint64_t nSamples, uint64_t* pnDuration)
{
    uint64_t nDone = 0;
    // One entry can come close to 2^64 by itself, so the sum over several needs more than 64 bits;
    // the result is held to UINT64_MAX.
    unsigned __int128 nDuration = 0;
    while (nDone < nSamples && m_nCurEntry < m_nEntryCount) {
        const uint8_t* p = m_pEntries + 8 * static_cast<uint64_t>(m_nCurEntry);
        const uint32_t nCount = ReadBE32(p);
        if (m_nSamplesInEntry >= nCount) {
            ++m_nCurEntry;
            m_nSamplesInEntry = 0;
            continue;
        }
        // Takes the rest of the entry or of the request, whichever is smaller. Skipping 4 samples
        // over 3 of 1000 and 2 of 500 takes 3, then 1, and gives 3500; the next GetCurItem returns
        // the last 500.
        const uint64_t nTake = std::min<uint64_t>(nCount - m_nSamplesInEntry, nSamples - nDone);
        m_nSamplesInEntry += static_cast<uint32_t>(nTake);
        nDone += nTake;
        nDuration += static_cast<unsigned __int128>(nTake) * ReadBE32(p + 4);
    }
    *pnDuration = nDuration > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(nDuration);
    // Less than nSamples when the table ends first.
    return nDone;
}

// Sums the durations from sample nFirst up to but not including nEnd, in timescale units. Ranges
// asked in rising order go on from where the last one ended, so the table is not walked from the
// start each time. An empty or reversed range gives -1.
int64_t CSttsBox::GetDurationByIndex(uint32_t nFirst, uint32_t nEnd)
{
    if (m_nEntryCount == 0) {
        SP_LOG(SP_LOG_ERROR, "m_lsEntry is empty!\n");
        return -1;
    }
    if (nEnd <= nFirst)
        return -1;
    // A range before the cursor starts the walk over.
    if (nFirst < m_nDurationStart) {
        m_nDurationEntry = 0;
        m_nDurationStart = 1;
    }
    // Samples [nFirst, nEnd) against the entries' running totals; the cursor
    // ends on the entry that holds the range's last sample.
    uint64_t nSum = 0;
    uint64_t nFrom = nFirst;
    while (m_nDurationEntry < m_nEntryCount) {
        // Counts the entries visited; the walk itself does not depend on it.
        ++m_nDurationSteps;
        const uint8_t* p = m_pEntries + 8 * static_cast<uint64_t>(m_nDurationEntry);
        const uint64_t nEntryEnd = m_nDurationStart + ReadBE32(p);
        if (nFrom < nEntryEnd) {
            // For samples 2 to 4 (nEnd 5) over 3 of 1000 and 2 of 500, the first entry ends before
            // 4 and gives 2000, the second is cut at 5 and gives 500: 2500 in all.
            const uint64_t nStop = nEnd < nEntryEnd ? nEnd : nEntryEnd;
            nSum += (nStop - nFrom) * ReadBE32(p + 4);
            nFrom = nStop;
            // Leaves before the cursor moves on, because the next range may begin in this same
            // entry.
            if (nFrom >= nEnd)
                break;
        }
        m_nDurationStart = nEntryEnd;
        ++m_nDurationEntry;
    }
    // Samples beyond the table add nothing, so a range that runs past its end gives the sum of the
    // part that exists.
    return static_cast<int64_t>(nSum);
}

uint64_t CCttsBox::Parse(const uint8_t* pBox, uint64_t nLen)
{
    const uint64_t nSize = BoxSize(pBox, nLen, 16);
    if (nSize == 0)
        return nLen;
    m_nEntryCount = FittingEntries(ReadBE32(pBox + 12), nSize, 16, 8);
    m_pEntries = pBox + 16;
    m_nCurEntry = 0;
    m_nSamplesInEntry = 0;
    m_nMinOffset = 0;
    for (uint32_t i = 0; i < m_nEntryCount; ++i) {
        const uint8_t* p = m_pEntries + 8 * static_cast<uint64_t>(i);
        // Read as signed whatever version the box states: 0xFFFFFC00 is -1024.
        const int64_t nOffset = static_cast<int32_t>(ReadBE32(p + 4));
        // An entry without samples does not count. The minimum starts at 0, so it stays 0 when no
        // offset is negative.
        if (ReadBE32(p) != 0 && nOffset < m_nMinOffset)
            m_nMinOffset = nOffset;
    }
    return nSize;
}

int64_t CCttsBox::GetCurItem()
{
    while (m_nCurEntry < m_nEntryCount &&
           m_nSamplesInEntry >= ReadBE32(m_pEntries + 8 * uint64_t(m_nCurEntry))) {
        ++m_nCurEntry;
        m_nSamplesInEntry = 0;
    }
    // Samples past the table have no offset. There is no error value here, since -1 is a valid
    // offset.
    if (m_nCurEntry >= m_nEntryCount)
        return 0;
    ++m_nSamplesInEntry;
    return static_cast<int32_t>(ReadBE32(m_pEntries + 8 * static_cast<uint64_t>(m_nCurEntry) + 4));
}

// Keeps this table in step when samples are skipped in the others. What is asked beyond the table
// is dropped, which agrees with GetCurItem giving 0 there.
void CCttsBox::SkipItems(uint64_t nSamples)
{
    while (nSamples > 0 && m_nCurEntry < m_nEntryCount) {
        const uint32_t nCount = ReadBE32(m_pEntries + 8 * static_cast<uint64_t>(m_nCurEntry));
        if (m_nSamplesInEntry >= nCount) {
            ++m_nCurEntry;
            m_nSamplesInEntry = 0;
            continue;
        }
        // The loop has made sure the entry has samples left, so each round takes at least one and
        // ends.
        const uint64_t nTake = std::min<uint64_t>(nCount - m_nSamplesInEntry, nSamples);
        m_nSamplesInEntry += static_cast<uint32_t>(nTake);
        nSamples -= nTake;
    }
}

} // namespace StreamParser
} // namespace Kavro
