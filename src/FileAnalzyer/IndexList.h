// CIndexList: the frame index of file mode, one entry per indexed frame (its
// IndexInfo and a copy of its FrameInfo), counted and listed by frame kind.
#pragma once

#include <cstdint>
#include <map>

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
// The stored FrameInfo has pFrame and pFrameBody cleared: they pointed into
// the parse buffer, which is gone once the frame was delivered. ReadFrame of
// the file parser sets them anew. The item and codec data pointers are
// cleared too (the stream parser's copies do not outlive its next pass).
class CIndexList {
public:
    enum { kInitialCapacity = 1024 };

    CIndexList();
    virtual ~CIndexList();
    CIndexList(const CIndexList&) = delete;
    CIndexList& operator=(const CIndexList&) = delete;

    // Only frames in state 0, 4 or 8 are added (6 otherwise). Writes the
    // entry number into pIndex->nIndex. 0, or 13 when the array cannot grow.
    int AddIndex(IndexInfo* pIndex, FrameInfo* pFrame);
    // The entry last added at that frame offset: 0, 6 for a null output, 14
    // for an empty list, 17 when the offset is not mapped.
    int FindIndex(uint64_t nFrameOffset, IndexEntry* pEntry);
    // 0, 6 for a null output, 14 before the first add, 17 out of range.
    int GetIndex(int nIndex, IndexInfo* pIndex, FrameInfo* pFrame);
    // Entries matching the flags (IndexFrameFlags). 0, 6 for a null output.
    int GetIndexCount(int nFrameFlags, int* pnCount);
    // The first min(matching, nMax) matching entries in entry order, into
    // whichever arrays are given; *pnCount := that number. 0, 6 for a null
    // count.
    int GetIndexList(int nFrameFlags, IndexInfo* pIndexes, FrameInfo* pFrames, int nMax, int* pnCount);
    static bool MatchFrameFlags(const IndexEntry& entry, int nFrameFlags);

    int GetCount();
    int GetCapacity();

private:
    // Entries matching the flags; the caller holds the lock.
    int CountMatching(int nFrameFlags) const;

    std::map<uint64_t, int32_t> m_mapOffsets;  // frame offset -> entry number
    IndexEntry* m_pEntries;                    // allocated on the first add
    int32_t m_nCount;
    int32_t m_nCapacity;
    CSPMutex m_mutex;
};

}  // namespace StreamParser
}  // namespace Kavro
