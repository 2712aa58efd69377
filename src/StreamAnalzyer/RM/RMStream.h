// CRMStream: RealMedia streams in stream mode. The header chunks are read
// up to "DATA" (stream properties from "MDPR"), then the data packets are cut
// into frames: RealVideo frames joined from their partial packets, RealAudio
// packets one by one.
#pragma once

#include <cstdint>

#include "StreamAnalzyer/DynamicBuffer.h"
#include "StreamAnalzyer/FrameHelper.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Kavro {
namespace StreamParser {

class CRMStream : public CStreamParseBase, public CFrameHelper {
public:
    // Largest header chunk read whole, and largest video frame joined.
    enum { kMaxHeaderChunk = 1024 * 1024, kMaxVideoFrame = 8 * 1024 * 1024 };

    CRMStream();
    ~CRMStream() override;

    int ParseData(CLogicData* pData, IFrameCallBack* pSink) override;
    int GetStreamType() override { return STREAM_TYPE_RM; }

    // The hooks of the base loop are not used by this parser.
    bool IsStartCode(uint32_t) override { return true; }
    bool BuildFrame(CLogicData*, int, FrameInfo*) override { return true; }
    void CheckFrame(CLogicData*, int, FrameInfo*) override {}
    bool IsSyncCode(uint32_t) override { return false; }

    // Stream properties from an "MDPR" chunk of version 0 (nLen bytes, all present).
    void ReadMediaProperties(const uint8_t* pChunk, int nLen);
    static int VideoEncodeType(const uint8_t* pFourCC);
    static int AudioEncodeType(const uint8_t* pFourCC);

    bool IsEnded() const { return m_bEnded; }

private:
    // Header chunks from position 0; returns the position to keep from, or
    // -1 once "DATA" was met (m_nPacketPos set).
    int ReadHeader(CLogicData* pData);
    void VideoPacket(const uint8_t* pPayload, int nLen, uint32_t nTime, bool bKey);
    void AudioPacket(uint8_t* pPayload, int nLen, uint32_t nTime);

    bool m_bDataReached;
    int32_t m_nPacketPos;
    bool m_bEnded; // a packet length below the header size was met

    int32_t m_nAudioEncodeType;
    int32_t m_nAudioSampleRate;
    int32_t m_nAudioBits;
    int32_t m_nAudioChannels;
    CDynamicBuffer m_audioCodecData;

    int32_t m_nVideoEncodeType;
    int32_t m_nVideoWidth;
    int32_t m_nVideoHeight;
    int32_t m_nVideoFrameRate;
    CDynamicBuffer m_videoCodecData;

    // Stream numbers of the packets: from the "MDPR" chunks, 0 video and 1
    // audio without them.
    int32_t m_nVideoStream;
    int32_t m_nAudioStream;
    bool m_bVideoDeclared;
    bool m_bAudioDeclared;

    CDynamicBuffer m_frame; // the video frame being joined
    int64_t m_nFrameTotal;  // its length as the packets announce it
    CBlockList m_blocks;    // copies of the frames delivered in this pass
};

} // namespace StreamParser
} // namespace Kavro
