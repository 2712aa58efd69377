// CIndexList: the frame index of file mode, one entry per indexed frame (its
// IndexInfo and a copy of its FrameInfo), counted and listed by frame kind.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "StreamAnalzyer/FrameInfo.h"
#include "StreamAnalzyer/LogicData.h"

namespace Kavro {
namespace StreamParser {

struct IndexEntry {
    IndexInfo stIndex;
    FrameInfo stFrame;
};

// Every operation holds the list's lock for its whole duration: indexing adds
// on the analyser's thread while callers query from theirs.
//
// A day of recording holds millions of entries, so an entry is stored compact:
// what differs from frame to frame (offsets, lengths, time stamp, sequence,
// date and time, both clocks) sits in the entry, the rest of the FrameInfo in
// a "shape" shared by every frame that has the same rest (same stream, same
// kind). The clocks are kept as 32-bit distances from a base per block of
// entries (a clock of 0, not set, as a flag); clocks too far from it
// (damaged input) stay in the shape. The body offset is kept as its distance
// from the frame offset (a few header bytes); one more than 2 GiB away goes
// to a side table. The full records are rebuilt on each query, byte for byte
// as they were added, except that the IndexInfo reserved bytes come back zero.
//
// The stored FrameInfo has pFrame and pFrameBody cleared: they pointed into
// the parse buffer, which is gone once the frame was delivered. ReadFrame of
// the file parser sets them anew. The item and codec data pointers are
// cleared too (the stream parser's copies do not outlive its next pass).
class CIndexList {
public:
    // Entries are allocated in blocks of this many: no copy when the list
    // grows, at most one block unused.
    enum { kInitialCapacity = 1024, kBlockEntries = 1024 };

    // One indexed frame as stored.
    struct CompactEntry {
        uint64_t nFrameOffset;
        int32_t nBodyDelta; // nBodyOffset minus nFrameOffset, unless kBodyFar
        int32_t nFrameLen;
        int32_t nFrameBodyLen;
        int32_t nTimeStamp;
        int32_t nSequence;
        uint32_t nShape;   // into the shape table
        uint32_t nDateLow; // date and time packed, see PackDateTime
        int32_t nPtsDelta; // nPts and nDts minus the block's clock base
        int32_t nDtsDelta;
        uint16_t wDateHigh;
        uint8_t byKind;  // the IndexFrameFlags bit the frame matches, 0 for none
        uint8_t byFlags; // kDatePacked, kClocksPacked, kPtsZero, kDtsZero, kBodyFar
    };

    CIndexList();
    virtual ~CIndexList();
    CIndexList(const CIndexList&) = delete;
    CIndexList& operator=(const CIndexList&) = delete;

    // Only frames in state 0, 4 or 8 are added (6 otherwise). Writes the
    // entry number into pIndex->nIndex. 0, or 13 when the list cannot grow.
    int AddIndex(IndexInfo* pIndex, FrameInfo* pFrame);
    // The entry last added at that frame offset: 0, 6 for a null output, 14
    // for an empty list, 17 when the offset is not mapped.
    int FindIndex(uint64_t nFrameOffset, IndexEntry* pEntry);
    // 0, 6 for a null output, 14 before the first add, 17 out of range.
    int GetIndex(int nIndex, IndexInfo* pIndex, FrameInfo* pFrame);
    // Sets the clocks of entry nIndex (a reader that learns its frames' times
    // only after the pass). 0, 17 out of range, 13 without memory.
    int SetClocks(int nIndex, int32_t nTimeStamp, int32_t nTimeFlags, int64_t nPts, int64_t nDts);
    // Entries matching the flags (IndexFrameFlags). 0, 6 for a null output.
    int GetIndexCount(int nFrameFlags, int* pnCount);
    // The first min(matching, nMax) matching entries in entry order, into
    // whichever arrays are given; *pnCount := that number. 0, 6 for a null
    // count.
    int GetIndexList(int nFrameFlags, IndexInfo* pIndexes, FrameInfo* pFrames, int nMax,
                     int* pnCount);
    static bool MatchFrameFlags(const IndexEntry& entry, int nFrameFlags);

    int GetCount();
    // Entries the allocated blocks hold (kInitialCapacity before the first add).
    int GetCapacity();
    // Bytes the index holds on the heap for its entries, shapes and lookups
    // (allocator overhead aside).
    size_t GetMemoryBytes();

private:
    enum { kDatePacked = 1, kClocksPacked = 2, kPtsZero = 4, kDtsZero = 8, kBodyFar = 16 };

    // The IndexFrameFlags bit of a frame kind, 0 for kinds only -1 matches.
    static uint8_t KindBit(int nFrameType, int nFrameSubType);
    static bool PackDateTime(const FrameDateTime& dt, uint32_t* pnLow, uint16_t* pwHigh);
    static void UnpackDateTime(uint32_t nLow, uint16_t wHigh, FrameDateTime* pDateTime);

    // The clocks into the entry when both lie near the base, into the shape
    // otherwise.
    static void PackClocks(int64_t nBase, int64_t nPts, int64_t nDts, CompactEntry* pEntry,
                           FrameInfo* pShape);

    // The caller holds the lock for all of these.
    const CompactEntry& At(int nIndex) const;
    // The shape number of the frame's shared part, added when new; false
    // without memory.
    bool InternShape(const FrameInfo& shape, uint32_t* pnShape);
    void Expand(const CompactEntry& entry, int nIndex, IndexInfo* pIndex, FrameInfo* pFrame) const;
    uint64_t BodyOffset(const CompactEntry& entry, int nIndex) const;
    int CountMatching(int nFrameFlags) const;
    // Entry number last added at the offset, -1 when none.
    int Lookup(uint64_t nFrameOffset);

    std::vector<std::unique_ptr<CompactEntry[]>> m_blocks;
    // The clock base of each block: the first clock other than 0 added to it.
    struct BlockClock {
        int64_t nBase;
        bool bSet;
    };
    std::vector<BlockClock> m_blockBase;
    int32_t m_nCount;
    // Body offsets too far from their frame, by entry number (added in order).
    std::vector<std::pair<int32_t, uint64_t>> m_farBodies;
    std::vector<FrameInfo> m_shapes;
    std::unordered_multimap<uint64_t, uint32_t> m_shapeByHash;
    // Offsets were added in non-decreasing order: found by binary search over
    // the entries. Otherwise m_byOffset (entry numbers sorted by offset, equal
    // offsets in entry order) is rebuilt by the first lookup after an add.
    bool m_bOrdered;
    bool m_bByOffsetStale;
    std::vector<int32_t> m_byOffset;
    CSPMutex m_mutex;
};

static_assert(sizeof(CIndexList::CompactEntry) <= 48, "an index entry stays small");

} // namespace StreamParser
} // namespace Kavro
