// CStarStream: cuts Star recordings (groups of a 20-byte "FGGF" header, a
// table of 20-byte frame entries and the frames) into frames (stream type
// 146), passing embedded QJAV, Hik private, Hik PS and Liyuan frames through
// their parsers. CStarFile indexes such a file and reads frames back.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "FileAnalzyer/FileParseBase.h"
#include "StreamAnalzyer/DynamicBuffer.h"
#include "StreamAnalzyer/QJAV/QJAVStream.h"
#include "StreamAnalzyer/StreamParseBase.h"
#include "vendor/HikPrivateStream.h"
#include "vendor/HikPsStream.h"

namespace Kavro {
namespace StreamParser {

struct StarFrameEntry {
    uint32_t nLength;
    uint32_t nTime;       // ms after the group's base time
    uint8_t abyFourCC[4]; // upper-cased
    uint16_t wReserved;
    uint16_t wWidth;
    uint16_t wHeight;
    uint16_t wKind; // 2, 10 video P; 3, 11 video key frame; others audio
};

class CStarStream : public CStreamParseBase, public IFrameCallBack {
public:
    enum {
        kHeaderLen = 20,
        kEntryLen = 20,
        kGroupCode = 0x46474746, // bytes "FGGF"
        // An entry longer than this makes its header a false hit.
        kMaxEntryLen = 8 * 1024 * 1024,
    };

    CStarStream();
    ~CStarStream() override;

    int ParseData(CLogicData* pData, IFrameCallBack* pSink) override;
    int GetStreamType() override;

    bool IsStartCode(uint32_t nCode) override;
    bool BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    void CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    bool IsSyncCode(uint32_t nCode) override;
    void CallBackFrame(FrameInfo* pFrame) override;
    void BeginParse() override;

    enum HeaderResult { HEADER_WAIT = 0, HEADER_OK = 1, HEADER_REFUSED = 2 };
    // Reads a group header and its entry table at *pnPos; on success the
    // position moves behind the table. A negative entry count or an entry
    // longer than kMaxEntryLen is refused.
    virtual HeaderResult ParseHeader(CLogicData* pData, int* pnPos);

    // Frames of the embedded Hik PS parser.
    int OnFrame(FrameInfo* pFrame) override;

    int GetFrameRate() const { return m_nFrameRate; }

private:
    int16_t EntryCount() const;
    void SetEntryCount(int16_t nCount);

    uint8_t m_abyHeader[kHeaderLen];
    std::deque<StarFrameEntry> m_entries;
    FrameInfo m_stKeyFrame;
    FrameInfo m_stCurrent;
    int32_t m_nFrameRate;
    int32_t m_nVideoSequence;
    std::unique_ptr<CQJAVStream> m_pQJAV;
    std::unique_ptr<CHikPrivateStream> m_pHikPrivate;
    std::unique_ptr<CHikPsStream> m_pHikPs;
    CDynamicBuffer m_buffer;
    CBlockList m_blocks;
};

class CStarFile : public CFileParseBase, public IIndexCallBack {
public:
    CStarFile();
    ~CStarFile() override;

    // Reads the entry back and unwraps the embedded formats of video frames.
    int ReadFrame(IndexInfo* pIndex, FrameInfo* pFrame) override;
    int OnFrame(FrameInfo* pFrame) override;
    int OnIndex(IndexInfo* pIndex, FrameInfo* pFrame) override;
    int OnFinish(ParseStatistics* pStatistics) override;

private:
    FrameInfo m_stLastRead;
    std::unique_ptr<CQJAVStream> m_pQJAV;
    std::unique_ptr<CHikPrivateStream> m_pHikPrivate;
    std::unique_ptr<CHikPsStream> m_pHikPs;
    CDynamicBuffer m_buffer;
};

} // namespace StreamParser
} // namespace Kavro
