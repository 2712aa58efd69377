// CQJPTStream: parser of the maker's older "QJPT" stream: MPEG-4 pictures,
// each behind an 8-byte "QJPT" header, and 0x1F0 audio blocks.
#pragma once

#include <cstdint>

#include "ESParse/MPEG4ESParser.h"
#include "StreamAnalzyer/FrameHelper.h"
#include "StreamAnalzyer/QJOld/QJOldBlockStream.h"

namespace Kavro {
namespace StreamParser {

// Video: "QJPT", signed 32-bit little-endian body length, one MPEG-4 visual
// picture (size, rate and GOV time from its headers). Audio: the 8-byte
// 0x1F0 header. Every block must be followed by a sync code.
class CQJPTStream : public CQJOldBlockStream, public CFrameHelper {
public:
    CQJPTStream();
    ~CQJPTStream() override;

    int GetStreamType() override; // 3

    bool BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;

    bool BuildVideoFrame(CLogicData* pData, int nStart, FrameInfo* pFrame);
    bool BuildAudioFrame(CLogicData* pData, int nStart, FrameInfo* pFrame);
    // Picture kind, and for an I picture size, rate and GOV time, from the body.
    void ParseMpeg4Payload(const uint8_t* pBody, int nLen, FrameInfo* pFrame);

    enum { kHeaderLen = 8 };

private:
    // "QJPT" and 0x1F0.
    bool IsBlockCode(uint32_t nCode) const override;

    CMPEG4ESParser m_esParser;
};

} // namespace StreamParser
} // namespace Kavro
