// CQJPTStream: parser of the maker's older "QJPT" stream: MPEG-4 pictures,
// each behind an 8-byte "QJPT" header, and 0x1F0 audio blocks.
#pragma once

#include <cstdint>

#include "ESParse/MPEG4ESParser.h"
#include "StreamAnalzyer/FrameHelper.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Kavro {
namespace StreamParser {

// Video: "QJPT", signed 32-bit little-endian body length, one MPEG-4 visual
// picture (size, rate and GOV time from its headers). Audio: the 8-byte
// 0x1F0 header. Every block must be followed by a sync code.
class CQJPTStream : public CStreamParseBase, public CFrameHelper {
public:
    CQJPTStream();
    ~CQJPTStream() override;

    int GetStreamType() override;  // 3
    // End of data: the last block is taken without a code behind it.
    int Flush(CLogicData* pData, IFrameCallBack* pSink) override;

    // "QJPT" and 0x1F0; the code is recorded.
    bool IsStartCode(uint32_t nCode) override;
    bool BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    void CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    // The start codes and 0xFFFFFFFF.
    bool IsSyncCode(uint32_t nCode) override;
    bool FindFrameEnd(CLogicData* pData, int nStart, FrameInfo* pFrame) override;

    bool BuildVideoFrame(CLogicData* pData, int nStart, FrameInfo* pFrame);
    bool BuildAudioFrame(CLogicData* pData, int nStart, FrameInfo* pFrame);
    // Picture kind, and for an I picture size, rate and GOV time, from the body.
    void ParseMpeg4Payload(const uint8_t* pBody, int nLen, FrameInfo* pFrame);

    enum { kHeaderLen = 8 };

private:
    bool Truncated(FrameInfo* pFrame);

    CMPEG4ESParser m_esParser;
    bool m_bEndOfData;    // inside Flush
    uint8_t m_byNoInput;  // the empty piece of the final pass
};

}  // namespace StreamParser
}  // namespace Kavro
