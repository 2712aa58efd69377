// IFileAnalzyer: the interface of every file parser (indexes a whole file on
// the file analyser's thread, then reads frames back by index entry), with its
// index sink IIndexCallBack. The index flags and the end-of-pass statistics
// record are in FrameInfo.h, beside the other records of the C interface.
#pragma once

#include <cstdint>

#include "StreamAnalzyer/FrameInfo.h"

namespace Kavro {
namespace StreamParser {

class IFileManipulate;
template <typename T>
class CSPSmartPtr;

// Receives the index entries of a file pass and its end.
class IIndexCallBack {
public:
    virtual ~IIndexCallBack() {}
    virtual int OnIndex(IndexInfo* pIndex, FrameInfo* pFrame) = 0;
    virtual int OnFinish(ParseStatistics* pStatistics) = 0;
};

// A file parser. Made by CStreamTypeDetector::CreateFileParser, owned by the
// file analyser, which gives it the key once, runs ParseFile (or
// ParseFileRange) on its thread and deletes it through the destructor.
class IFileAnalzyer {
public:
    virtual ~IFileAnalzyer() {}
    // Reads the whole file and builds the index; entries go to the sink.
    virtual int ParseFile(CSPSmartPtr<IFileManipulate>* pFile, IIndexCallBack* pSink) = 0;
    // Same over nLength bytes from nStart; every offset reported is absolute.
    virtual int ParseFileRange(CSPSmartPtr<IFileManipulate>* pFile, IIndexCallBack* pSink,
                               int64_t nStart, int64_t nLength) = 0;
    // Progress of the pass, 0 to 100.
    virtual int GetProgress(int* pnPercent) = 0;
    // Reads the frame of the entry pIndex->nIndex back from the file.
    virtual int ReadFrame(IndexInfo* pIndex, FrameInfo* pFrame) = 0;
    // Asks a running pass to end before its next read.
    virtual void Stop() = 0;
    virtual int GetFrameByIndex(int nIndex, IndexInfo* pIndex, FrameInfo* pFrame) = 0;
    // Entries matching the frame flags (IndexFrameFlags).
    virtual int GetIndexCount(int nFrameFlags, int* pnCount) = 0;
    // The first nMax matching entries, into whichever arrays are given.
    virtual int GetIndexList(int nFrameFlags, IndexInfo* pIndexes, FrameInfo* pFrames, int nMax,
                             int* pnCount) = 0;
    // Tracks of the file the pass found but gives no frames of (a codec the
    // reader does not know), by kind, so that a caller can say they were
    // left out. Default none.
    virtual void GetUndeliveredTracks(int* pnVideo, int* pnAudio) const
    {
        *pnVideo = 0;
        *pnAudio = 0;
    }
    // What the file states about itself; the record comes zeroed.
    virtual void GetSourceInfo(SourceInfo* pInfo) const { (void)pInfo; }
    // A reference recording for a file cut before its index (MP4/MOV). Set
    // before the pass; default ignored.
    virtual void SetReference(const char* pszPath) { (void)pszPath; }
    // Key type 1 is an AES key. Default 0, key ignored.
    virtual int SetKey(int nKeyType, const uint8_t* pKey, int nKeyLen)
    {
        (void)nKeyType;
        (void)pKey;
        (void)nKeyLen;
        return 0;
    }
};

} // namespace StreamParser
} // namespace Kavro
