// CRTPStream: RTP packets (one per input call) of one video and one audio
// stream, configured by payload and encode type, turned into frames by a
// payload container per stream.
#pragma once

#include <cstdint>
#include <memory>

#include "StreamAnalzyer/RTP/RTPMediaContainer.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Kavro {
namespace StreamParser {

class CRTPStream : public CStreamParseBase, public IFrameCallBack {
public:
    CRTPStream();
    ~CRTPStream() override;

    // The whole buffered input is one packet; nothing is kept. 0, or 6 when
    // the packet is refused (too short, not version 2, a payload type
    // without a container).
    int ParseData(CLogicData* pData, IFrameCallBack* pSink) override;
    int GetStreamType() override { return STREAM_TYPE_RTP; }
    // The eleven RTP parameters by name; true for every name.
    bool SetParam(const Kavro::Infra::flex_string& name, int nValue, int nExtra) override;
    bool GetParam(const Kavro::Infra::flex_string& name, int64_t* pValue) override;

    bool IsStartCode(uint32_t) override { return true; }
    bool BuildFrame(CLogicData*, int, FrameInfo*) override { return true; }
    void CheckFrame(CLogicData*, int, FrameInfo*) override {}
    bool IsSyncCode(uint32_t) override { return true; }
    int OnFrame(FrameInfo*) override { return 0; }

    // The container for an encode type: 1 MPEG-4; 2, 4 H.264; 3 JPEG; 12 H.265; the
    // audio types per packet; anything else carried as data.
    static CRTPMediaContainer* CreateContainer(int nEncodeType);

private:
    std::unique_ptr<CRTPMediaContainer> m_pAudio;
    std::unique_ptr<CRTPMediaContainer> m_pVideo;
    int32_t m_nVideoPayloadType;
    int32_t m_nVideoEncodeType;
    int32_t m_nAudioPayloadType;
    int32_t m_nAudioEncodeType;
    int32_t m_nAudioSample;
    int32_t m_nAudioChannels;
    // Kept here as well, so that a container made after they were set
    // gets them.
    int32_t m_nChannelCount;
    int32_t m_nChannelId;
    uint8_t m_bDiscard;
    int32_t m_nDeinterlace;
    int32_t m_nFrameRate;

    // Gives a new container the values set so far.
    void Configure(CRTPMediaContainer* pContainer);
};

} // namespace StreamParser
} // namespace Kavro
