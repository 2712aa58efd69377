/*
 * Sends compressed audio to a libavcodec decoder and appends the result to the caller's buffer as
 * interleaved 16-bit samples. Open either gets the context, frame and packet together or releases
 * them all, so DecodeFrame tests only the context. DecodeFrame sends one packet and drains the
 * decoder, while Append converts each frame it receives and moves the caller's length forward.
 */
#include "convertor/AvAudioDecoder.h"

#include <algorithm>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}
#include "vendor/AvLibrary.h"

namespace Kavro {
namespace StreamConvertor {

namespace {
int16_t Clip16(float f)
{
    // Full scale is 32768, so 0.5 gives 16384, while 1.0 gives 32768, one more than int16_t holds,
    // and is cut to 32767.
    float v = f * 32768.0f;
    return int16_t(std::min(32767.0f, std::max(-32768.0f, v)));
}
} // namespace

CAvAudioDecoder::~CAvAudioDecoder()
{
    Close();
}

void CAvAudioDecoder::Close()
{
    // These calls accept null and leave the members null, so Close can run twice, or after an Open
    // that got only some of its objects.
    av_packet_free(&m_pPacket);
    av_frame_free(&m_pFrame);
    avcodec_free_context(&m_pCodec);
}

bool CAvAudioDecoder::Open(int nCodecId)
{
    Close();
    // The convertor keeps no log; the decoder's own messages would be one.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    const AVCodec* pCodec = avcodec_find_decoder(AVCodecID(nCodecId));
    if (!pCodec)
        return false;
    m_pCodec = avcodec_alloc_context3(pCodec);
    m_pFrame = av_frame_alloc();
    m_pPacket = av_packet_alloc();
    if (!m_pCodec || !m_pFrame || !m_pPacket || avcodec_open2(m_pCodec, pCodec, nullptr) < 0) {
        Close();
        return false;
    }
    return true;
}

bool CAvAudioDecoder::DecodeFrame(const uint8_t* p, int n, int nChannels, uint8_t* pOut,
                                  int nOutSize, int* pnOutLen)
{
    if (!m_pCodec)
        return true;
    m_pPacket->data = const_cast<uint8_t*>(p);
    m_pPacket->size = n;
    const int nSent = avcodec_send_packet(m_pCodec, m_pPacket);
    // The bytes are the caller's: the packet must not keep them.
    m_pPacket->data = nullptr;
    m_pPacket->size = 0;
    if (nSent < 0)
        return true; // damaged: the next frame starts afresh
    bool bFits = true;
    while (bFits && avcodec_receive_frame(m_pCodec, m_pFrame) == 0) {
        bFits = Append(nChannels, pOut, nOutSize, pnOutLen);
        av_frame_unref(m_pFrame);
    }
    return bFits;
}

bool CAvAudioDecoder::Append(int nChannels, uint8_t* pOut, int nOutSize, int* pnOutLen)
{
    const AVFrame* f = m_pFrame;
    const int nHave = f->ch_layout.nb_channels;
    const int nSamples = f->nb_samples;
    if (nHave <= 0 || nSamples <= 0)
        return true;
    const int64_t nBytes = int64_t(nSamples) * nChannels * 2;
    if (*pnOutLen + nBytes > nOutSize)
        return false;
    int16_t* q = reinterpret_cast<int16_t*>(pOut + *pnOutLen);
    const bool bPlanar = av_sample_fmt_is_planar(AVSampleFormat(f->format)) != 0;
    for (int i = 0; i < nSamples; ++i) {
        for (int c = 0; c < nChannels; ++c) {
            // Mono asked for as stereo gives s = 0 for both outputs. Planar data has a plane per
            // channel, indexed by i; interleaved data is all in plane 0, where sample 3 of channel
            // 1 in stereo is index 7.
            const int s = std::min(c, nHave - 1);
            const int nIndex = bPlanar ? i : i * nHave + s;
            const uint8_t* pPlane = f->extended_data[bPlanar ? s : 0];
            int16_t v = 0;
            switch (f->format) {
            case AV_SAMPLE_FMT_S16:
            case AV_SAMPLE_FMT_S16P:
                v = reinterpret_cast<const int16_t*>(pPlane)[nIndex];
                break;
            case AV_SAMPLE_FMT_FLT:
            case AV_SAMPLE_FMT_FLTP:
                v = Clip16(reinterpret_cast<const float*>(pPlane)[nIndex]);
                break;
            // Other sample formats fail the call before the length moves, so nothing of this frame
            // counts as output.
            default:
                return false;
            }
            *q++ = v;
        }
    }
    *pnOutLen += int(nBytes);
    if (f->sample_rate > 0)
        m_nLastRate = f->sample_rate;
    return true;
}

} // namespace StreamConvertor
} // namespace Kavro
