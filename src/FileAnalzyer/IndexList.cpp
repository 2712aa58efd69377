/*
 * Stores indexed frames in compact form and rebuilds the full records on request. An add splits a
 * frame into a small entry of its own and a remainder that is looked up by hash and shared between
 * frames; a query joins the two again. Entry numbers are handed out in order of adding and tie the
 * entry blocks, the clock base of each block and the table of far body offsets together. Searching
 * by file offset runs directly over the entries while these were added in offset order, and over a
 * sorted list of entry numbers otherwise. The public operations that touch the list take the mutex
 * themselves, and the private helpers rely on it being held.
 */
#include "FileAnalzyer/IndexList.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>

#include "FileAnalzyer/IFileAnalzyer.h"

namespace Kavro {
namespace StreamParser {

namespace {

// Mixes in one byte at a time, wrapping modulo 2^64. Two different records may share a hash, so
// InternShape still compares the bytes.
uint64_t HashBytes(const void* pData, size_t nLen)
{
    const uint8_t* p = static_cast<const uint8_t*>(pData);
    uint64_t nHash = 1469598103934665603ull;
    for (size_t i = 0; i < nLen; ++i) {
        nHash ^= p[i];
        nHash *= 1099511628211ull;
    }
    return nHash;
}

// Negative so that it cannot be an entry number, and different from -1, which Lookup returns for
// an offset it does not find.
const int kLookupNoMemory = -2;

} // namespace

// An empty list counts as ordered; the first entry that goes back in offset ends that for good.
CIndexList::CIndexList() : m_nCount(0), m_bOrdered(true), m_bByOffsetStale(false) {}

CIndexList::~CIndexList() = default;

// A video frame of another subtype, or a frame of another type, gets 0. Such a frame is stored
// like the rest, but only INDEX_FLAG_ALL counts or lists it.
uint8_t CIndexList::KindBit(int nFrameType, int nFrameSubType)
{
    switch (nFrameType) {
    case FRAME_TYPE_VIDEO:
        switch (nFrameSubType) {
        case FRAME_SUBTYPE_I:
            return INDEX_FLAG_VIDEO_I;
        case FRAME_SUBTYPE_P:
            return INDEX_FLAG_VIDEO_P;
        case FRAME_SUBTYPE_B:
            return INDEX_FLAG_VIDEO_B;
        default:
            return 0;
        }
    case FRAME_TYPE_AUDIO:
        return INDEX_FLAG_AUDIO;
    case FRAME_TYPE_DATA:
        return INDEX_FLAG_DATA;
    default:
        return 0;
    }
}

// 48 bits: milliseconds 10, second 6, minute 6, hour 5, day 5 in the low word,
// month 4 and year 12 in the high one. Dates outside those ranges (damaged
// input) stay in the frame's shape instead.
bool CIndexList::PackDateTime(const FrameDateTime& dt, uint32_t* pnLow, uint16_t* pwHigh)
{
    const auto fits = [](int32_t nValue, int nBits) {
        return nValue >= 0 && nValue < (1 << nBits);
    };
    // The check keeps a value from spilling into its neighbour: a second of 64 shifted by 10 would
    // set bit 16 and read back as minute 1. On false the outputs are left untouched.
    if (!fits(dt.nMilliSecond, 10) || !fits(dt.nSecond, 6) || !fits(dt.nMinute, 6) ||
        !fits(dt.nHour, 5) || !fits(dt.nDay, 5) || !fits(dt.nMonth, 4) || !fits(dt.nYear, 12))
        return false;
    *pnLow = static_cast<uint32_t>(dt.nMilliSecond) | static_cast<uint32_t>(dt.nSecond) << 10 |
             static_cast<uint32_t>(dt.nMinute) << 16 | static_cast<uint32_t>(dt.nHour) << 22 |
             static_cast<uint32_t>(dt.nDay) << 27;
    *pwHigh = static_cast<uint16_t>(dt.nMonth | dt.nYear << 4);
    // For example, May 2024 gives a high word of 5 | 2024 << 4 = 32389, from which unpacking takes
    // 32389 & 15 = 5 and 32389 >> 4 = 2024.
    return true;
}

// Shifts and masks must mirror PackDateTime exactly. Call it only for entries flagged kDatePacked,
// as the packed fields of others are zero and their date is in the shape.
void CIndexList::UnpackDateTime(uint32_t nLow, uint16_t wHigh, FrameDateTime* pDateTime)
{
    pDateTime->nMilliSecond = static_cast<int32_t>(nLow & 0x3FF);
    pDateTime->nSecond = static_cast<int32_t>(nLow >> 10 & 0x3F);
    pDateTime->nMinute = static_cast<int32_t>(nLow >> 16 & 0x3F);
    pDateTime->nHour = static_cast<int32_t>(nLow >> 22 & 0x1F);
    pDateTime->nDay = static_cast<int32_t>(nLow >> 27 & 0x1F);
    pDateTime->nMonth = wHigh & 0xF;
    pDateTime->nYear = wHigh >> 4;
}

// Entry 2500 is slot 452 of block 2. There is no range check, so callers compare with m_nCount
// first. The reference survives later adds, because growing the list moves the block pointers and
// not the blocks.
const CIndexList::CompactEntry& CIndexList::At(int nIndex) const
{
    return m_blocks[static_cast<size_t>(nIndex) / kBlockEntries]
                   [static_cast<size_t>(nIndex) % kBlockEntries];
}

// Equality is by raw bytes, padding included. Callers must therefore clear whatever differs from
// frame to frame beforehand, or nearly every frame would add a shape of its own.
bool CIndexList::InternShape(const FrameInfo& shape, uint32_t* pnShape)
{
    const uint64_t nHash = HashBytes(&shape, sizeof(shape));
    auto range = m_shapeByHash.equal_range(nHash);
    for (auto it = range.first; it != range.second; ++it) {
        if (memcmp(&m_shapes[it->second], &shape, sizeof(shape)) == 0) {
            *pnShape = it->second;
            return true;
        }
    }
    if (m_shapes.size() >= UINT32_MAX)
        return false;
    try {
        m_shapes.push_back(shape);
        m_shapeByHash.emplace(nHash, static_cast<uint32_t>(m_shapes.size() - 1));
    } catch (const std::bad_alloc&) {
        // The table is one longer than the map only if the push worked and the emplace threw.
        // Taking the shape off again keeps both the same size, which this test relies on next
        // time.
        if (m_shapes.size() > m_shapeByHash.size())
            m_shapes.pop_back();
        return false;
    }
    *pnShape = static_cast<uint32_t>(m_shapes.size() - 1);
    return true;
}

// Every step that can fail comes before the count is raised, so a failed add leaves the visible
// list as it was. A block or shape already gained by then stays and is used by later adds.
int CIndexList::AddIndex(IndexInfo* pIndex, FrameInfo* pFrame)
{
    if (pIndex == nullptr || pFrame == nullptr)
        return PARSER_ERR_PARAM;
    const int nState = pFrame->nParseState;
    if (nState != PARSE_STATE_OK && nState != PARSE_STATE_BODY_CHECKSUM &&
        nState != PARSE_STATE_BAD_INNER_BLOCK)
        return PARSER_ERR_PARAM;

    CSPAutoMutexLock guard(m_mutex);
    // Stopping a block short of INT32_MAX keeps entry numbers and the capacity from GetCapacity
    // within an int.
    if (m_nCount > INT32_MAX - kBlockEntries)
        return PARSER_ERR_NO_MEMORY;
    // True when all blocks are full, which includes the very first add with 0 blocks.
    if (static_cast<size_t>(m_nCount) == m_blocks.size() * kBlockEntries) {
        std::unique_ptr<CompactEntry[]> pBlock(new (std::nothrow) CompactEntry[kBlockEntries]);
        if (!pBlock)
            return PARSER_ERR_NO_MEMORY;
        try {
            // Reserving first means the push_back onto m_blockBase below cannot throw, so there is
            // a clock base for each block.
            m_blockBase.reserve(m_blocks.size() + 1);
            m_blocks.push_back(std::move(pBlock));
        } catch (const std::bad_alloc&) {
            return PARSER_ERR_NO_MEMORY;
        }
        m_blockBase.push_back(BlockClock{0, false});
    }
    // The block's base is the first clock other than 0 added to it: clocks
    // of 0 (not set) are only flagged, so they do not pull the base away.
    BlockClock& block = m_blockBase[static_cast<size_t>(m_nCount) / kBlockEntries];
    if (!block.bSet && (pFrame->nDts != 0 || pFrame->nPts != 0)) {
        // A DTS other than 0 is preferred to the PTS. Later adds must not move the base, since
        // distances already stored in the block count from it.
        block.nBase = pFrame->nDts != 0 ? pFrame->nDts : pFrame->nPts;
        block.bSet = true;
    }
    const int64_t nBase = block.nBase;

    CompactEntry entry;
    // Fields skipped below must read as zero, such as nBodyDelta of a far body or the date of an
    // unpacked one.
    memset(&entry, 0, sizeof(entry));
    entry.nFrameOffset = pIndex->nFrameOffset;
    // The distance taken modulo 2^64 and read signed: it rebuilds the body
    // offset exactly whenever it fits in 32 bits.
    const int64_t nBodyDelta = static_cast<int64_t>(pIndex->nBodyOffset - pIndex->nFrameOffset);
    // A frame at 1000 with its body at 1040 stores 40; a body before its frame gives a negative
    // distance.
    const bool bBodyFar = nBodyDelta < INT32_MIN || nBodyDelta > INT32_MAX;
    if (bBodyFar)
        entry.byFlags |= kBodyFar;
    else
        entry.nBodyDelta = static_cast<int32_t>(nBodyDelta);
    entry.nFrameLen = pFrame->nFrameLen;
    entry.nFrameBodyLen = pFrame->nFrameBodyLen;
    entry.nTimeStamp = pFrame->nTimeStamp;
    entry.nSequence = pFrame->nSequence;
    entry.byKind = KindBit(pFrame->nFrameType, pFrame->nFrameSubType);

    // The shared part: the record without what the entry holds and without
    // the pointers (buffer and parser-owned data are gone after this pass).
    FrameInfo shape;
    // Copied as raw memory because InternShape hashes and compares the record the same way.
    memcpy(&shape, pFrame, sizeof(shape));
    shape.pFrame = nullptr;
    shape.pFrameBody = nullptr;
    shape.pExt9CData = nullptr;
    shape.pExtB0Data = nullptr;
    shape.pExtB1Data = nullptr;
    shape.pCodecData = nullptr;
    shape.nFrameLen = 0;
    shape.nFrameBodyLen = 0;
    shape.nTimeStamp = 0;
    shape.nSequence = 0;
    // Clocks and date must be settled before InternShape, because each either moves into the entry
    // and is zeroed in the shape or stays there as part of what is compared.
    PackClocks(nBase, pFrame->nPts, pFrame->nDts, &entry, &shape);
    if (PackDateTime(pFrame->stDateTime, &entry.nDateLow, &entry.wDateHigh)) {
        entry.byFlags |= kDatePacked;
        memset(&shape.stDateTime, 0, sizeof(shape.stDateTime));
    }
    if (!InternShape(shape, &entry.nShape))
        return PARSER_ERR_NO_MEMORY;
    // Done as the last step that can fail, so the table never holds a number whose entry was not
    // added. Numbers thus rise strictly, as the binary search in BodyOffset needs.
    if (bBodyFar) {
        try {
            m_farBodies.emplace_back(m_nCount, pIndex->nBodyOffset);
        } catch (const std::bad_alloc&) {
            return PARSER_ERR_NO_MEMORY;
        }
    }

    // Equal offsets still count as ordered. Once false, the flag stays false and Lookup uses
    // m_byOffset.
    if (m_nCount > 0 && entry.nFrameOffset < At(m_nCount - 1).nFrameOffset)
        m_bOrdered = false;
    m_bByOffsetStale = true;
    pIndex->nIndex = m_nCount;
    m_blocks[static_cast<size_t>(m_nCount) / kBlockEntries]
            [static_cast<size_t>(m_nCount) % kBlockEntries] = entry;
    ++m_nCount;
    return PARSER_OK;
}

// Both clocks are packed or neither is. With a base of 90000, a PTS of 93600 is stored as 3600,
// while a clock of 0 is stored as a flag, since a distance of 0 already means a clock equal to the
// base.
void CIndexList::PackClocks(int64_t nBase, int64_t nPts, int64_t nDts, CompactEntry* pEntry,
                            FrameInfo* pShape)
{
    const auto distance = [nBase](int64_t nClock, int32_t* pnDelta) {
        if (nClock == 0) {
            *pnDelta = 0;
            return true;
        }
        // The difference of two 64-bit clocks can overflow 64 bits, so it is taken in 128.
        const __int128 nDelta = static_cast<__int128>(nClock) - nBase;
        if (nDelta < INT32_MIN || nDelta > INT32_MAX)
            return false;
        *pnDelta = static_cast<int32_t>(nDelta);
        return true;
    };
    // SetClocks passes an entry that was packed before, so its old clock flags have to go first;
    // the date and body flags stay.
    pEntry->byFlags &= static_cast<uint8_t>(~(kClocksPacked | kPtsZero | kDtsZero));
    if (distance(nPts, &pEntry->nPtsDelta) && distance(nDts, &pEntry->nDtsDelta)) {
        pEntry->byFlags |= kClocksPacked;
        if (nPts == 0)
            pEntry->byFlags |= kPtsZero;
        if (nDts == 0)
            pEntry->byFlags |= kDtsZero;
        pShape->nPts = 0;
        pShape->nDts = 0;
    } else {
        // The PTS distance may have been written before the DTS turned out to be too far away.
        pEntry->nPtsDelta = 0;
        pEntry->nDtsDelta = 0;
        pShape->nPts = nPts;
        pShape->nDts = nDts;
    }
}

// Works on copies of the entry and its shape and stores the entry only once the new shape is
// interned, so running out of memory leaves the old clocks in place. The old shape is not removed,
// as other entries may refer to it.
int CIndexList::SetClocks(int nIndex, int32_t nTimeStamp, int32_t nTimeFlags, int64_t nPts,
                          int64_t nDts)
{
    CSPAutoMutexLock guard(m_mutex);
    if (nIndex < 0 || nIndex >= m_nCount)
        return PARSER_ERR_INDEX_NOT_FOUND;
    CompactEntry entry = At(nIndex);
    FrameInfo shape;
    memcpy(&shape, &m_shapes[entry.nShape], sizeof(shape));
    shape.nTimeFlags = nTimeFlags;
    // Uses the block's base as it stands, because the other entries of the block count from it.
    PackClocks(m_blockBase[static_cast<size_t>(nIndex) / kBlockEntries].nBase, nPts, nDts, &entry,
               &shape);
    if (!InternShape(shape, &entry.nShape))
        return PARSER_ERR_NO_MEMORY;
    entry.nTimeStamp = nTimeStamp;
    m_blocks[static_cast<size_t>(nIndex) / kBlockEntries]
            [static_cast<size_t>(nIndex) % kBlockEntries] = entry;
    return PARSER_OK;
}

// Either output may be null. The shape is copied first and the entry's own fields are laid over
// it; date and clocks are replaced only when flagged as packed, otherwise the shape already holds
// them. The entry number is needed to find the block's clock base and a far body.
void CIndexList::Expand(const CompactEntry& entry, int nIndex, IndexInfo* pIndex,
                        FrameInfo* pFrame) const
{
    if (pIndex != nullptr) {
        memset(pIndex, 0, sizeof(IndexInfo));
        pIndex->nBodyOffset = BodyOffset(entry, nIndex);
        pIndex->nFrameOffset = entry.nFrameOffset;
        pIndex->nIndex = nIndex;
    }
    if (pFrame != nullptr) {
        memcpy(pFrame, &m_shapes[entry.nShape], sizeof(FrameInfo));
        pFrame->nFrameLen = entry.nFrameLen;
        pFrame->nFrameBodyLen = entry.nFrameBodyLen;
        pFrame->nTimeStamp = entry.nTimeStamp;
        pFrame->nSequence = entry.nSequence;
        if ((entry.byFlags & kDatePacked) != 0)
            UnpackDateTime(entry.nDateLow, entry.wDateHigh, &pFrame->stDateTime);
        if ((entry.byFlags & kClocksPacked) != 0) {
            const int64_t nBase = m_blockBase[static_cast<size_t>(nIndex) / kBlockEntries].nBase;
            pFrame->nPts = (entry.byFlags & kPtsZero) != 0 ? 0 : nBase + entry.nPtsDelta;
            pFrame->nDts = (entry.byFlags & kDtsZero) != 0 ? 0 : nBase + entry.nDtsDelta;
        }
    }
}

uint64_t CIndexList::BodyOffset(const CompactEntry& entry, int nIndex) const
{
    // A negative distance wraps modulo 2^64 and so subtracts, matching the way AddIndex formed it.
    if ((entry.byFlags & kBodyFar) == 0)
        return entry.nFrameOffset + static_cast<uint64_t>(static_cast<int64_t>(entry.nBodyDelta));
    const auto it = std::lower_bound(
        m_farBodies.begin(), m_farBodies.end(), nIndex,
        [](const std::pair<int32_t, uint64_t>& far, int n) { return far.first < n; });
    return it != m_farBodies.end() && it->first == nIndex ? it->second : entry.nFrameOffset;
}

// Not const because it may rebuild m_byOffset. Where several entries share the offset, both paths
// return the one added last.
int CIndexList::Lookup(uint64_t nFrameOffset)
{
    if (m_bOrdered) {
        // Last entry at or below the offset; equal offsets are adjacent.
        int nLow = 0;
        int nHigh = m_nCount;
        while (nLow < nHigh) {
            const int nMid = nLow + (nHigh - nLow) / 2;
            if (At(nMid).nFrameOffset <= nFrameOffset)
                nLow = nMid + 1;
            else
                nHigh = nMid;
        }
        // With offsets 0, 100, 100, 250 and a search for 100, nLow ends at 3, the first entry
        // above, so entry 2 is the result.
        return nLow > 0 && At(nLow - 1).nFrameOffset == nFrameOffset ? nLow - 1 : -1;
    }
    if (m_bByOffsetStale) {
        try {
            m_byOffset.resize(static_cast<size_t>(m_nCount));
            std::iota(m_byOffset.begin(), m_byOffset.end(), 0);
            // The sort has to be stable so that equal offsets keep entry order and the last of
            // them is the newest.
            std::stable_sort(m_byOffset.begin(), m_byOffset.end(), [this](int32_t a, int32_t b) {
                return At(a).nFrameOffset < At(b).nFrameOffset;
            });
        } catch (const std::bad_alloc&) {
            // The stale flag is still set here, so the next lookup tries the rebuild again.
            m_byOffset.clear();
            return kLookupNoMemory;
        }
        m_bByOffsetStale = false;
    }
    // Finds the first entry above the offset; the one before it is the only candidate for a match.
    auto it = std::upper_bound(
        m_byOffset.begin(), m_byOffset.end(), nFrameOffset,
        [this](uint64_t nOffset, int32_t n) { return nOffset < At(n).nFrameOffset; });
    if (it == m_byOffset.begin() || At(*(it - 1)).nFrameOffset != nFrameOffset)
        return -1;
    return *(it - 1);
}

int CIndexList::FindIndex(uint64_t nFrameOffset, IndexEntry* pEntry)
{
    CSPAutoMutexLock guard(m_mutex);
    if (pEntry == nullptr)
        return PARSER_ERR_PARAM;
    if (m_nCount == 0)
        return PARSER_ERR_LIST_EMPTY;
    const int nIndex = Lookup(nFrameOffset);
    if (nIndex == kLookupNoMemory)
        return PARSER_ERR_NO_MEMORY;
    if (nIndex < 0)
        return PARSER_ERR_INDEX_NOT_FOUND;
    Expand(At(nIndex), nIndex, &pEntry->stIndex, &pEntry->stFrame);
    return PARSER_OK;
}

int CIndexList::GetIndex(int nIndex, IndexInfo* pIndex, FrameInfo* pFrame)
{
    CSPAutoMutexLock guard(m_mutex);
    if (pIndex == nullptr || pFrame == nullptr)
        return PARSER_ERR_PARAM;
    if (m_blocks.empty())
        return PARSER_ERR_LIST_EMPTY;
    if (nIndex < 0 || nIndex >= m_nCount)
        return PARSER_ERR_INDEX_NOT_FOUND;
    Expand(At(nIndex), nIndex, pIndex, pFrame);
    return PARSER_OK;
}

int CIndexList::GetIndexCount(int nFrameFlags, int* pnCount)
{
    if (pnCount == nullptr)
        return PARSER_ERR_PARAM;
    CSPAutoMutexLock guard(m_mutex);
    *pnCount = CountMatching(nFrameFlags);
    return PARSER_OK;
}

// The count and the copying share one lock, so no add can come between them. Matches are packed
// without gaps, and slot k of both arrays describes the same entry.
int CIndexList::GetIndexList(int nFrameFlags, IndexInfo* pIndexes, FrameInfo* pFrames, int nMax,
                             int* pnCount)
{
    if (pnCount == nullptr)
        return PARSER_ERR_PARAM;
    CSPAutoMutexLock guard(m_mutex);
    const int nMatched = CountMatching(nFrameFlags);
    // With 10 matches, an nMax of 4 gives 4 and an nMax of 20 gives 10; zero or a negative nMax
    // gives 0.
    const int nWanted = nMatched < nMax ? nMatched : (nMax > 0 ? nMax : 0);
    *pnCount = nWanted;
    int nCopied = 0;
    for (int i = 0; i < m_nCount && nCopied < nWanted; ++i) {
        const CompactEntry& entry = At(i);
        if (nFrameFlags != INDEX_FLAG_ALL && (entry.byKind & nFrameFlags) == 0)
            continue;
        Expand(entry, i, pIndexes != nullptr ? &pIndexes[nCopied] : nullptr,
               pFrames != nullptr ? &pFrames[nCopied] : nullptr);
        ++nCopied;
    }
    return nCopied < nWanted ? PARSER_ERR_PARAM : PARSER_OK;
}

// Flags may be combined, and one common bit is enough. INDEX_FLAG_ALL needs its own case because
// entries of kind 0 have no bit to match.
int CIndexList::CountMatching(int nFrameFlags) const
{
    if (nFrameFlags == INDEX_FLAG_ALL)
        return m_nCount;
    int nMatched = 0;
    for (int i = 0; i < m_nCount; ++i) {
        if ((At(i).byKind & nFrameFlags) != 0)
            ++nMatched;
    }
    return nMatched;
}

// Applies the rule of CountMatching to a full record, working the kind out anew because an
// IndexEntry does not carry byKind.
bool CIndexList::MatchFrameFlags(const IndexEntry& entry, int nFrameFlags)
{
    if (nFrameFlags == INDEX_FLAG_ALL)
        return true;
    return (KindBit(entry.stFrame.nFrameType, entry.stFrame.nFrameSubType) & nFrameFlags) != 0;
}

int CIndexList::GetCount()
{
    CSPAutoMutexLock guard(m_mutex);
    return m_nCount;
}

int CIndexList::GetCapacity()
{
    CSPAutoMutexLock guard(m_mutex);
    if (m_blocks.empty())
        return kInitialCapacity;
    return static_cast<int>(m_blocks.size()) * kBlockEntries;
}

// An estimate from container sizes. Vectors count by capacity, so reserved room is included, even
// that of an m_byOffset cleared after a failed rebuild.
size_t CIndexList::GetMemoryBytes()
{
    CSPAutoMutexLock guard(m_mutex);
    // A hash node holds the key, the value and a next pointer.
    const size_t nHashNode = sizeof(std::pair<const uint64_t, uint32_t>) + sizeof(void*);
    return m_blocks.size() * kBlockEntries * sizeof(CompactEntry) +
           m_blocks.capacity() * sizeof(m_blocks[0]) + m_blockBase.capacity() * sizeof(BlockClock) +
           m_farBodies.capacity() * sizeof(m_farBodies[0]) +
           m_shapes.capacity() * sizeof(FrameInfo) + m_shapeByHash.size() * nHashNode +
           m_shapeByHash.bucket_count() * sizeof(void*) + m_byOffset.capacity() * sizeof(int32_t);
}

} // namespace StreamParser
} // namespace Kavro
