// CLiyuanStream: cuts Liyuan recordings (16-byte header "NWJK", payload,
// trailer "nwjk") into frames (stream type 147), unpacking the H.264 NAL units
// of video payloads. CopyLiyuanNalUnits serves the Star and ASF readers too.
#pragma once

#include <cstdint>

#include "ESParse/H264ESParser.h"
#include "StreamAnalzyer/DynamicBuffer.h"
#include "StreamAnalzyer/FrameHelper.h"
#include "StreamAnalzyer/LogicData.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Kavro {
namespace StreamParser {

// Appends the NAL units of a Liyuan payload (each behind 00 00 00 01, its
// length stored in the bytes before the start code) to the buffer. A unit
// whose length is 0 or whose length bytes lie before the payload is passed
// over; a length running past the payload is cut at its end. -1 for a null
// payload or buffer, else 0.
int CopyLiyuanNalUnits(const uint8_t* pPayload, int nLen, CDynamicBuffer* pBuffer);

class CLiyuanStream : public CStreamParseBase, public CFrameHelper {
public:
    enum {
        kHeaderLen = 16,
        kTrailerLen = 4,
        kFrameCode = 0x4E574A4B,   // bytes "NWJK"
        kTrailerCode = 0x6E776A6B, // bytes "nwjk"
        // A payload length above this is no frame header: the frame is cut
        // at the next trailer as a damaged one.
        kMaxPayload = 8 * 1024 * 1024,
    };

    CLiyuanStream();
    ~CLiyuanStream() override;

    int ParseData(CLogicData* pData, IFrameCallBack* pSink) override;
    int GetStreamType() override;

    bool IsStartCode(uint32_t nCode) override;
    bool BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    // A frame without its trailer becomes a damaged frame running to the next trailer.
    void CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    bool IsSyncCode(uint32_t nCode) override;
    void CallBackFrame(FrameInfo* pFrame) override;

private:
    CH264ESParser m_esParser;
    CDynamicBuffer m_buffer;
    CBlockList m_blocks;
};

} // namespace StreamParser
} // namespace Kavro
