#include "FileAnalzyer/MP4/AacFrameLength.h"

#include <cstring>

#ifdef KAVRO_PARSER_HAS_AV
extern "C" {
#include <libavcodec/avcodec.h>
}
#endif

namespace Kavro {
namespace StreamParser {

CAacFrameLength::CAacFrameLength() : m_pContext(nullptr), m_pPacket(nullptr), m_pFrame(nullptr) {}

CAacFrameLength::~CAacFrameLength()
{
#ifdef KAVRO_PARSER_HAS_AV
    AVCodecContext* pContext = static_cast<AVCodecContext*>(m_pContext);
    AVPacket* pPacket = static_cast<AVPacket*>(m_pPacket);
    AVFrame* pFrame = static_cast<AVFrame*>(m_pFrame);
    avcodec_free_context(&pContext);
    av_packet_free(&pPacket);
    av_frame_free(&pFrame);
#endif
}

bool CAacFrameLength::Init(const uint8_t* pConfig, int nConfigLen)
{
#ifdef KAVRO_PARSER_HAS_AV
    if (m_pContext != nullptr || pConfig == nullptr || nConfigLen < 2 || nConfigLen > 64)
        return m_pContext != nullptr;
    const AVCodec* pCodec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    if (pCodec == nullptr)
        return false;
    AVCodecContext* pContext = avcodec_alloc_context3(pCodec);
    if (pContext == nullptr)
        return false;
    pContext->extradata = static_cast<uint8_t*>(
        av_mallocz(static_cast<size_t>(nConfigLen) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (pContext->extradata == nullptr) {
        avcodec_free_context(&pContext);
        return false;
    }
    memcpy(pContext->extradata, pConfig, static_cast<size_t>(nConfigLen));
    pContext->extradata_size = nConfigLen;
    // The probes that run out are expected: the decoder's reports of them
    // sink below every log level (the global level is not touched).
    pContext->log_level_offset = 64;
    if (avcodec_open2(pContext, pCodec, nullptr) < 0) {
        avcodec_free_context(&pContext);
        return false;
    }
    m_pContext = pContext;
    m_pPacket = av_packet_alloc();
    m_pFrame = av_frame_alloc();
    m_buffer.resize(kMaxFrame + AV_INPUT_BUFFER_PADDING_SIZE);
    return m_pPacket != nullptr && m_pFrame != nullptr;
#else
    (void)pConfig;
    (void)nConfigLen;
    return false;
#endif
}

bool CAacFrameLength::Decodes(const uint8_t* pData, int nLen)
{
#ifdef KAVRO_PARSER_HAS_AV
    AVCodecContext* pContext = static_cast<AVCodecContext*>(m_pContext);
    AVPacket* pPacket = static_cast<AVPacket*>(m_pPacket);
    AVFrame* pFrame = static_cast<AVFrame*>(m_pFrame);
    memcpy(m_buffer.data(), pData, static_cast<size_t>(nLen));
    memset(m_buffer.data() + nLen, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    avcodec_flush_buffers(pContext);
    av_packet_unref(pPacket);
    pPacket->data = m_buffer.data();
    pPacket->size = nLen;
    // Only the first frame counts: bytes behind it are the next frame's.
    const bool bOk = avcodec_send_packet(pContext, pPacket) >= 0 &&
                     avcodec_receive_frame(pContext, pFrame) >= 0 && pFrame->nb_samples > 0;
    av_frame_unref(pFrame);
    pPacket->data = nullptr;
    pPacket->size = 0;
    return bOk;
#else
    (void)pData;
    (void)nLen;
    return false;
#endif
}

int CAacFrameLength::FrameLength(const uint8_t* pData, int nLen)
{
    if (m_pContext == nullptr || pData == nullptr || nLen < 1)
        return -1;
    int nHigh = nLen < kMaxFrame ? nLen : static_cast<int>(kMaxFrame);
    if (!Decodes(pData, nHigh))
        return -1;
    int nLow = 0; // does not decode
    while (nHigh - nLow > 1) {
        const int nMid = nLow + (nHigh - nLow) / 2;
        if (Decodes(pData, nMid))
            nHigh = nMid;
        else
            nLow = nMid;
    }
    return nHigh;
}

} // namespace StreamParser
} // namespace Kavro
