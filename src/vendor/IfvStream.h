// IFV recordings (stream type 140): files of GUID-tagged objects whose data
// objects hold tables of 28-byte frame entries pointing at the video frames.
// CIfvStream reads the bytes as raw H.264; CIfvFile indexes the frame tables.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "ESParse/ESParser.h"
#include "FileAnalzyer/FileManipulate.h"
#include "FileAnalzyer/IFileAnalzyer.h"
#include "FileAnalzyer/IndexList.h"
#include "StreamAnalzyer/LogicData.h"
#include "StreamAnalzyer/RawH264Stream.h"

namespace Kavro {
namespace StreamParser {

class CIfvStream : public IStreamAnalzyer {
public:
    int ParseData(CLogicData* pData, IFrameCallBack* pSink) override;
    int GetStreamType() override;
    // End of data: the H.264 parser delivers the picture it still holds.
    int Flush(CLogicData* pData, IFrameCallBack* pSink) override;

private:
    CRawH264Stream m_h264;
};

class CIfvFile : public IFileAnalzyer, public CIndexList {
public:
    enum {
        kFileHeaderLen = 68,
        kVideoHeaderLen = 56,
        kAudioHeaderLen = 48,
        kFourthHeaderLen = 28,
        kDataHeaderLen = 48,
        kEntryLen = 28,
        // Entries read from a table at a time: memory stays bounded whatever the count.
        kEntriesPerRead = 4096,
    };

    CIfvFile();
    ~CIfvFile() override;

    int ParseFile(CSPSmartPtr<IFileManipulate>* pFile, IIndexCallBack* pSink) override;
    int ParseFileRange(CSPSmartPtr<IFileManipulate>* pFile, IIndexCallBack* pSink, int64_t nStart,
                       int64_t nLength) override;
    int GetProgress(int* pnPercent) override;
    int ReadFrame(IndexInfo* pIndex, FrameInfo* pFrame) override;
    void Stop() override;
    int GetFrameByIndex(int nIndex, IndexInfo* pIndex, FrameInfo* pFrame) override;
    int GetIndexCount(int nFrameFlags, int* pnCount) override;
    int GetIndexList(int nFrameFlags, IndexInfo* pIndexes, FrameInfo* pFrames, int nMax,
                     int* pnCount) override;

    const ParseStatistics& GetStatistics() const { return m_statistics; }
    int GetVideoEncodeType() const { return m_nVideoEncodeType; }

private:
    // Reads nLen bytes at nPos of the caller's file; false when fewer come.
    bool ReadAt(uint64_t nPos, void* pBuffer, int nLen);
    // Reads the header object at the current position into pCopy.
    bool ReadHeaderObject(const uint8_t* pGuid, uint8_t* pCopy, int nLen);
    int ParseDataObjects();
    void AddEntry(const uint8_t* pEntry);
    // Reads the frame into a new block of pBlocks; null when it cannot.
    uint8_t* ReadFrameBytes(uint64_t nOffset, int nLen, CBlockList* pBlocks);
    void UpdateProgress();

    uint8_t m_abyFileHeader[kFileHeaderLen];
    uint8_t m_abyVideoHeader[kVideoHeaderLen];
    uint8_t m_abyAudioHeader[kAudioHeaderLen];
    uint8_t m_abyFourthHeader[kFourthHeaderLen];
    CSPSmartPtr<IFileManipulate> m_file; // the caller's file: objects and tables
    IIndexCallBack* m_pIndexSink;
    CSPSmartPtr<IFileManipulate> m_ownFile; // reopened by name: frame reads
    std::mutex m_readLock;
    uint64_t m_nFileSize;
    uint64_t m_nPosition;
    std::atomic<int32_t> m_nProgress;
    int32_t m_nFrameRate;
    int32_t m_nVideoEncodeType;
    int32_t m_nAudioEncodeType;
    uint32_t m_nVideoCount;
    uint32_t m_nAudioCount;
    ParseStatistics m_statistics;
    std::unique_ptr<CESParser> m_pESParser;
    bool m_bReadWhileIndexing;
    std::atomic<bool> m_bStop;
    CBlockList m_indexBlocks;
    CBlockList m_readBlocks;
    CIndexList m_index;
};

} // namespace StreamParser
} // namespace Kavro
