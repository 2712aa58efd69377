#include "FileAnalzyer/MP4/PictureDecodeCheck.h"

#include <cstring>

#ifdef KAVRO_PARSER_HAS_AV
extern "C" {
#include <libavcodec/avcodec.h>
}
#include "vendor/AvLibrary.h"
#endif

#include "StreamAnalzyer/FrameInfo.h"

namespace Kavro {
namespace StreamParser {

#ifdef KAVRO_PARSER_HAS_AV
namespace {

// Frees what one check allocated, whatever way it ends.
struct DecodeProbe {
    AVCodecContext* pContext = nullptr;
    AVPacket* pPacket = nullptr;
    AVFrame* pFrame = nullptr;
    ~DecodeProbe()
    {
        avcodec_free_context(&pContext);
        av_packet_free(&pPacket);
        av_frame_free(&pFrame);
    }
    // The frames ready: false when one of them was damaged or concealed.
    bool DrainClean(int* pnFrames)
    {
        for (;;) {
            const int nResult = avcodec_receive_frame(pContext, pFrame);
            if (nResult == AVERROR(EAGAIN) || nResult == AVERROR_EOF)
                return true;
            if (nResult < 0)
                return false;
            const bool bClean =
                pFrame->decode_error_flags == 0 && (pFrame->flags & AV_FRAME_FLAG_CORRUPT) == 0;
            av_frame_unref(pFrame);
            if (!bClean)
                return false;
            ++*pnFrames;
        }
    }
};

} // namespace
#endif

int CheckPicturesDecode(int nVideoEncode, const std::vector<std::vector<uint8_t>>& pictures)
{
#ifdef KAVRO_PARSER_HAS_AV
    if (pictures.empty() ||
        (nVideoEncode != ENCODE_VIDEO_H264 && nVideoEncode != ENCODE_VIDEO_H265))
        return PICTURES_DECODE_UNKNOWN;
    const AVCodec* pCodec = avcodec_find_decoder(
        nVideoEncode == ENCODE_VIDEO_H265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (pCodec == nullptr)
        return PICTURES_DECODE_UNKNOWN;
    DecodeProbe probe;
    probe.pContext = avcodec_alloc_context3(pCodec);
    probe.pPacket = av_packet_alloc();
    probe.pFrame = av_frame_alloc();
    if (probe.pContext == nullptr || probe.pPacket == nullptr || probe.pFrame == nullptr)
        return PICTURES_DECODE_UNKNOWN;
    AVCodecContext* pContext = probe.pContext;
    // Every error the decoder can see fails the packet (a picture hash the
    // stream carries included) instead of being concealed; one thread gives
    // each picture back as it is decoded.
    pContext->err_recognition =
        AV_EF_EXPLODE | AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_CAREFUL;
    pContext->thread_count = 1;
    // Pictures that do not fit are expected here: the decoder's reports of
    // them sink below every log level (the global level is not touched).
    pContext->log_level_offset = 64;
    if (avcodec_open2(pContext, pCodec, nullptr) < 0)
        return PICTURES_DECODE_UNKNOWN;
    std::vector<uint8_t> buffer;
    int nFrames = 0;
    for (const std::vector<uint8_t>& picture : pictures) {
        if (picture.empty() || picture.size() > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)
            return PICTURES_DO_NOT_DECODE;
        buffer.assign(picture.begin(), picture.end());
        buffer.resize(picture.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        av_packet_unref(probe.pPacket);
        probe.pPacket->data = buffer.data();
        probe.pPacket->size = static_cast<int>(picture.size());
        const int nSent = avcodec_send_packet(pContext, probe.pPacket);
        probe.pPacket->data = nullptr;
        probe.pPacket->size = 0;
        if (nSent < 0 || !probe.DrainClean(&nFrames))
            return PICTURES_DO_NOT_DECODE;
    }
    // The pictures a reordering decoder still holds.
    if (avcodec_send_packet(pContext, nullptr) < 0 || !probe.DrainClean(&nFrames))
        return PICTURES_DO_NOT_DECODE;
    return nFrames > 0 ? PICTURES_DECODE_CLEANLY : PICTURES_DO_NOT_DECODE;
#else
    (void)nVideoEncode;
    (void)pictures;
    return PICTURES_DECODE_UNKNOWN;
#endif
}

} // namespace StreamParser
} // namespace Kavro
