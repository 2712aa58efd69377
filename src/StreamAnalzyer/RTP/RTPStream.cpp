/*
 * Routes the RTP packets of one stream to a video and an audio container and hands finished frames
 * to the caller's sink. SetParam stores settings by key, and the two encode-type keys also build
 * the container for that medium. ParseData then takes one packet per call, picks a container by
 * payload type, and closes the frame when the marker bit is set. Without a container for its
 * payload type a packet is rejected, so an encode type has to be set before data is parsed.
 */
#include "StreamAnalzyer/RTP/RTPStream.h"

#include <new>

namespace Kavro {
namespace StreamParser {

CRTPStream::CRTPStream()
    : m_nVideoPayloadType(0), m_nVideoEncodeType(0), m_nAudioPayloadType(0), m_nAudioEncodeType(0),
      m_nAudioSample(0), m_nAudioChannels(0), m_nChannelCount(0), m_nChannelId(0), m_bDiscard(0),
      m_nDeinterlace(0), m_nFrameRate(0)
{
}

// Replays the stored settings into a newly made container, so keys set before the encode type
// still take effect. Sample rate and audio channels are not among them, as ParseData passes those
// with each audio packet.
void CRTPStream::Configure(CRTPMediaContainer* pContainer)
{
    // CreateContainer allocates with nothrow new and gives null when memory runs out.
    if (pContainer == nullptr)
        return;
    pContainer->m_nChannelCount = m_nChannelCount;
    pContainer->m_nChannelId = m_nChannelId;
    pContainer->m_bDiscard = m_bDiscard;
    pContainer->m_nDeinterlace = m_nDeinterlace;
    pContainer->m_nFrameRate = m_nFrameRate;
}

CRTPStream::~CRTPStream() = default;

CRTPMediaContainer* CRTPStream::CreateContainer(int nEncodeType)
{
    if (nEncodeType == 1)
        return new (std::nothrow) CRTPVideoMpeg4Container();
    if (nEncodeType == 2 || nEncodeType == 4)
        return new (std::nothrow) CRTPVideoH264Container();
    if (nEncodeType == 3)
        return new (std::nothrow) CRTPVideoJpegContainer();
    if (nEncodeType == ENCODE_VIDEO_H265)
        return new (std::nothrow) CRTPVideoH265Container();
    if ((nEncodeType >= 7 && nEncodeType <= 16) || nEncodeType == 22 ||
        (nEncodeType >= 25 && nEncodeType <= 33) || nEncodeType == 48)
        return new (std::nothrow) CRTPAudioContainer(nEncodeType);
    // Every other value lands here, 0 included, so null means only a failed allocation.
    return new (std::nothrow) CRTPOthersContainer();
}

bool CRTPStream::SetParam(const Kavro::Infra::flex_string& name, int nValue, int nExtra)
{
    // Either argument being nonzero turns the flag on.
    const uint8_t bFlag = (nValue != 0 || nExtra != 0) ? 1 : 0;
    auto both = [&](auto apply) {
        if (m_pAudio)
            apply(m_pAudio.get());
        if (m_pVideo)
            apply(m_pVideo.get());
    };
    if (name == "rtp_encode_type") {
        m_nVideoEncodeType = nValue;
        // Setting the key again, even to the same value, replaces the container, and a frame still
        // being collected is lost with it.
        m_pVideo.reset(CreateContainer(nValue));
        Configure(m_pVideo.get());
    } else if (name == "rtp_audio_encode_type") {
        m_nAudioEncodeType = nValue;
        m_pAudio.reset(CreateContainer(nValue));
        Configure(m_pAudio.get());
    } else if (name == "rtp_payload_type") {
        m_nVideoPayloadType = nValue;
    } else if (name == "rtp_audio_payload_type") {
        m_nAudioPayloadType = nValue;
    } else if (name == "rtp_audio_sample") {
        // Kept only in the stream; ParseData hands it to the audio container, so a change applies
        // from the next audio packet.
        m_nAudioSample = nValue;
    } else if (name == "rtp_audio_channels") {
        m_nAudioChannels = nValue;
    } else if (name == "rtp_channel_count") {
        m_nChannelCount = nValue;
        both([&](CRTPMediaContainer* p) { p->m_nChannelCount = nValue; });
    } else if (name == "rtp_channel_id") {
        m_nChannelId = nValue;
        both([&](CRTPMediaContainer* p) { p->m_nChannelId = nValue; });
    } else if (name == "rtp_discard_flag") {
        m_bDiscard = bFlag;
        both([&](CRTPMediaContainer* p) { p->m_bDiscard = bFlag; });
    } else if (name == "rtp_deinter_lace") {
        m_nDeinterlace = nValue;
        // Unlike the channel keys, a later change reaches the video container only.
        if (m_pVideo)
            m_pVideo->m_nDeinterlace = nValue;
    } else if (name == "rtp_frame_rate") {
        m_nFrameRate = nValue;
        if (m_pVideo)
            m_pVideo->m_nFrameRate = nValue;
    }
    return true;
}

bool CRTPStream::GetParam(const Kavro::Infra::flex_string& name, int64_t* pValue)
{
    if (pValue == nullptr)
        return true;
    // The container value of a key: the video container's when there is one.
    auto fromContainers = [&](auto get) {
        // Audio is written first so that video, when present, overwrites it; with neither
        // container *pValue keeps the caller's value.
        if (m_pAudio)
            *pValue = get(m_pAudio.get());
        if (m_pVideo)
            *pValue = get(m_pVideo.get());
    };
    if (name == "rtp_encode_type") {
        *pValue = m_nVideoEncodeType;
    } else if (name == "rtp_audio_encode_type") {
        *pValue = m_nAudioEncodeType;
    } else if (name == "rtp_payload_type") {
        *pValue = m_nVideoPayloadType;
    } else if (name == "rtp_audio_payload_type") {
        *pValue = m_nAudioPayloadType;
    } else if (name == "rtp_audio_sample") {
        *pValue = m_nAudioSample;
    } else if (name == "rtp_audio_channels") {
        *pValue = m_nAudioChannels;
    } else if (name == "rtp_channel_count") {
        fromContainers(
            [](CRTPMediaContainer* p) { return static_cast<int64_t>(p->m_nChannelCount); });
    } else if (name == "rtp_channel_id") {
        fromContainers([](CRTPMediaContainer* p) { return static_cast<int64_t>(p->m_nChannelId); });
    } else if (name == "rtp_discard_flag") {
        fromContainers([](CRTPMediaContainer* p) { return static_cast<int64_t>(p->m_bDiscard); });
    } else if (name == "rtp_deinter_lace") {
        if (m_pVideo)
            *pValue = m_pVideo->m_nDeinterlace;
    } else if (name == "rtp_frame_rate") {
        if (m_pVideo)
            *pValue = m_pVideo->m_nFrameRate;
    }
    // An unknown key also gives true and leaves *pValue untouched, so the result does not tell
    // whether a key exists.
    return true;
}

int CRTPStream::ParseData(CLogicData* pData, IFrameCallBack* pSink)
{
    // This early return consumes nothing from pData, unlike the rejections further down.
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    m_pCallBack = pSink;
    const int nLen = pData->GetSize();
    const uint8_t* pPacket = nLen > 0 ? pData->GetData(0, nLen) : nullptr;
    int nResult = PARSER_OK;
    // 12 bytes is the fixed RTP header, and the top two bits of its first byte are the version:
    // 0x80 >> 6 gives 2.
    if (pPacket == nullptr || nLen < 12 || (pPacket[0] >> 6) != 2) {
        nResult = PARSER_ERR_PARAM;
    } else {
        // The second byte holds the marker in its top bit and the payload type in the other seven:
        // 0xE0 is type 96 with the marker set.
        const int nPayloadType = pPacket[1] & 0x7F;
        const bool bMarker = (pPacket[1] & 0x80) != 0;
        // Audio and video on one payload type (the default 0 of both): the
        // audio stream when no video encode type was set.
        const bool bAudioType = nPayloadType == m_nAudioPayloadType && m_pAudio;
        const bool bVideoType = nPayloadType == m_nVideoPayloadType && m_pVideo &&
                                !(bAudioType && m_nVideoEncodeType == 0);
        if (bVideoType) {
            m_pVideo->m_pSink = pSink;
            m_pVideo->InputPacket(pPacket, nLen);
            // The marker sits on a frame's last packet, so the frame is closed only after that
            // packet's payload went in.
            if (bMarker)
                m_pVideo->EndFrame();
        } else if (bAudioType) {
            m_pAudio->m_pSink = pSink;
            m_pAudio->m_nSampleRate = m_nAudioSample;
            m_pAudio->SetChannels(m_nAudioChannels);
            m_pAudio->InputPacket(pPacket, nLen);
            if (m_pAudio->m_bPerPacket != 0 || bMarker)
                m_pAudio->OutputFrame(m_nAudioSample, m_nAudioChannels);
        } else {
            nResult = PARSER_ERR_PARAM;
        }
    }
    // One packet per call: nothing is carried to the next.
    pData->Consume(nLen);
    // A rejected packet has been consumed too, so the next call does not meet it again.
    return nResult;
}

} // namespace StreamParser
} // namespace Kavro
