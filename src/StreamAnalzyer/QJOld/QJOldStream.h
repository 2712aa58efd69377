// CQJOldStream: the parser of the maker's older recording formats (type 194).
// It delivers leading 0x1F0 audio blocks itself until the first video code
// tells the layout, then makes the parser of that layout and hands it every
// later input.
#pragma once

#include <cstdint>
#include <vector>

#include "StreamAnalzyer/FrameInfo.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Kavro {
namespace StreamParser {

// An audio record of the dispatcher, with the absolute stream offsets of the
// block and of its body (the records are delivered after the scan, when the
// parse buffer's frame position no longer describes them). The sink receives
// a pointer to stFrame, the first member.
struct OldAudioRecord {
    FrameInfo stFrame;
    uint64_t nFrameOffset;
    uint64_t nBodyOffset;
};

class CQJOldStream : public IStreamAnalzyer {
public:
    // Layouts (sub-parser kinds); 0 = not known.
    enum {
        kKindNone = 0,
        kKindQJPT = 3, // CQJPTStream
        kKindNew = 4,  // CNewStream
        kKindHB = 5,   // CHBStream
        kKindNewSwapped = 192,
        kKindNewLong = 193,
    };

    CQJOldStream();
    ~CQJOldStream() override;
    CQJOldStream(const CQJOldStream&) = delete;
    CQJOldStream& operator=(const CQJOldStream&) = delete;

    // The sub-parser's pass once there is one, else the dispatcher's scan.
    int ParseData(CLogicData* pData, IFrameCallBack* pSink) override;
    // The sub-parser's type; 0 while there is none.
    int GetStreamType() override;
    // End of data: the sub-parser's Flush, or a last scan that takes the
    // last audio block without a code behind it.
    int Flush(CLogicData* pData, IFrameCallBack* pSink) override;

    IStreamAnalzyer* GetSubParser() const { return m_pSubParser; }
    // Audio layout of the dispatcher's own blocks: -1 undecided, 0 8-byte, 1 16-byte.
    int GetAudioLayout() const { return m_nAudioLayout; }

    // 0x1FA..0x1FD, 0x1F2, "QJPT", 0x1B0, 0x1B6.
    static bool IsSubParserCode(uint32_t nCode);
    // The layout a code at nPos starts, from where the next start-code-like
    // bytes lie; 0 when none fits. *pbMissing is set when a probe needed is
    // not buffered yet (0 is then returned).
    static int DetectKind(CLogicData* pData, uint32_t nCode, int nPos, bool* pbMissing);
    // A new parser of the kind; null for kind 0 or without memory.
    static IStreamAnalzyer* CreateSubParser(int nKind);

private:
    int ScanOldStream(CLogicData* pData, IFrameCallBack* pSink);
    // Makes the parser of the kind and runs it over the buffered bytes from 0.
    int StartSubParser(int nKind, CLogicData* pData, IFrameCallBack* pSink);
    // The record of the 0x1F0 block at nStart; false when bytes are missing.
    bool BuildAudio(CLogicData* pData, int nStart, FrameInfo* pFrame);
    bool ChooseAudioLayout(CLogicData* pData, int nStart, FrameInfo* pFrame);
    bool IsFollowedByAudioCode(CLogicData* pData, int64_t nPos);
    // A video code at nPos whose layout needs bytes not buffered yet.
    bool AwaitsLayoutCode(CLogicData* pData, int64_t nPos);
    // A record whose block is not followed by another audio block.
    static void MarkUnfollowed(FrameInfo* pFrame);
    void DeliverBlocks(IFrameCallBack* pSink);

    IStreamAnalzyer* m_pSubParser; // owned
    int32_t m_nNextAudioSeq;       // from 1
    int32_t m_nAudioLayout;
    std::vector<OldAudioRecord> m_records;
    bool m_bEndOfData;   // inside Flush
    uint8_t m_byNoInput; // the empty piece of the final pass
};

} // namespace StreamParser
} // namespace Kavro
