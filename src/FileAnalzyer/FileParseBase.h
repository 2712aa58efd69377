// CFileParseBase: the file parser that runs a stream parser over a whole file
// (or a byte range of it), indexes every frame it delivers and reads frames
// back from the file by their index entry. Most file parsers derive from it.
//
// What a derived file parser does:
//  - its constructor makes its stream parser (an IStreamAnalzyer, usually a
//    new CStreamParseBase derivative) and stores it in m_pStreamParser, which
//    this base then owns and deletes; it may stay null (nothing is parsed);
//  - its destructor frees only what it added itself;
//  - it may override SetKey to hand a key on to its stream parser (the base
//    keeps the interface default and ignores keys), and any IFileAnalzyer
//    slot, but OnFrame must keep adding to m_index and calling the sink
//    (AddIndexEntry does both);
//  - m_spareBuffer is free for its own use.
// Frames reach the index through OnFrame, with offsets from
// CLogicData::GetFrameOffset shifted by the range start, so the stream parser
// must call CLogicData::SetFramePos before each delivery. Only states 0, 4 and
// 8 are indexed. Stop() may be called from another thread at any time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "FileAnalzyer/FileManipulate.h"
#include "FileAnalzyer/IFileAnalzyer.h"
#include "FileAnalzyer/IndexList.h"
#include "StreamAnalzyer/LogicData.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Kavro {
namespace StreamParser {

class CFileParseBase : public IFileAnalzyer, public IFrameCallBack {
public:
    enum { kReadSize = 1024 * 1024 };

    CFileParseBase();
    ~CFileParseBase() override;
    CFileParseBase(const CFileParseBase&) = delete;
    CFileParseBase& operator=(const CFileParseBase&) = delete;

    // Reads the file in 1 MiB pieces through the stream parser; entries go to
    // the sink, which gets OnFinish with the statistics at the end. Returns
    // the result of the last ParseData (0 when none ran), 6 without a file,
    // 13 without memory or when the stream parser's Init fails.
    int ParseFile(CSPSmartPtr<IFileManipulate>* pFile, IIndexCallBack* pSink) override;
    // As ParseFile over nLength bytes from nStart (to the end when the file
    // is shorter); no OnFinish. 10 when the file cannot be positioned.
    int ParseFileRange(CSPSmartPtr<IFileManipulate>* pFile, IIndexCallBack* pSink, int64_t nStart,
                       int64_t nLength) override;
    int GetProgress(int* pnPercent) override;
    // Reads the entry pIndex->nIndex back from the file (reopened by name):
    // both records are overwritten with the entry, pFrame/pFrameBody point to
    // a copy of the bytes that stays valid until the next read. 6 for null
    // records or an empty entry, 13 without memory, 10 when the file yields
    // fewer than nFrameLen bytes, else the GetIndex code.
    int ReadFrame(IndexInfo* pIndex, FrameInfo* pFrame) override;
    void Stop() override;
    int GetFrameByIndex(int nIndex, IndexInfo* pIndex, FrameInfo* pFrame) override;
    int GetIndexCount(int nFrameFlags, int* pnCount) override;
    int GetIndexList(int nFrameFlags, IndexInfo* pIndexes, FrameInfo* pFrames, int nMax,
                     int* pnCount) override;

    // The stream parser's frame sink: indexes the frame and reports it.
    int OnFrame(FrameInfo* pFrame) override { return IndexFrame(pFrame, 0); }
    // OnFrame for parsers that deliver frames converted from what the file
    // holds: the entry reads nStoredLen bytes back (0: the frame's own
    // length), while the sink sees the frame as delivered.
    int IndexFrame(FrameInfo* pFrame, int32_t nStoredLen);
    void UpdateStatistics(const FrameInfo* pFrame);

    const ParseStatistics& GetStatistics() const { return m_statistics; }
    // Bytes the frame index holds (see CIndexList::GetMemoryBytes).
    size_t GetIndexMemoryBytes() { return m_index.GetMemoryBytes(); }

protected:
    // The read loop shared by ParseFile and ParseFileRange.
    int ParseInternal(CSPSmartPtr<IFileManipulate>* pFile, IIndexCallBack* pSink, bool bRange,
                      int64_t nStart, int64_t nLength);
    // Adds the entry to the index and reports it to the sink; the AddIndex
    // code. pReported, when given, is what the sink sees instead of pFrame.
    int AddIndexEntry(IndexInfo* pIndex, FrameInfo* pFrame, FrameInfo* pReported = nullptr);
    // The start of every ReadFrame: frees the copies of the last read, overwrites
    // both records with the entry pIndex->nIndex and reads its nFrameLen bytes
    // from the file into *pBytes. The codes of ReadFrame.
    int ReadEntryBytes(IndexInfo* pIndex, FrameInfo* pFrame, std::unique_ptr<uint8_t[]>* pBytes);

    CByteBuffer m_spareBuffer;        // for derived classes
    CLogicData m_data;                // the bytes being parsed
    IStreamAnalzyer* m_pStreamParser; // owned; made by the derived constructor
    IIndexCallBack* m_pIndexSink;
    uint64_t m_nSize; // bytes to read
    uint64_t m_nBytesRead;
    std::atomic<int32_t> m_nProgress; // 0 to 100
    uint64_t m_nRangeStart;           // added to every offset reported
    uint64_t m_nRangeLength;
    int32_t m_nCurFrameRate; // of the last video I frame
    std::atomic<bool> m_bStop;
    CSPSmartPtr<IFileManipulate> m_ownFile; // reopened by name, for ReadFrame
    std::mutex m_ownFileLock;               // the reopen (indexing thread) against reads
    CBlockList m_blocks;                    // frames read back
    CIndexList m_index;
    ParseStatistics m_statistics;
    uint64_t m_nDurationMs; // sum behind m_statistics.nDuration
};

} // namespace StreamParser
} // namespace Kavro
