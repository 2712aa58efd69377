// Built on libavcodec's native AAC encoder (AAC-LC); the ADTS header of every
// frame is written here, so readers see MPEG-4 ADTS without CRC.
#include "convertor/AACEncoder.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}
#include "vendor/AvLibrary.h"

struct AACEncoderContext {
    AVCodecContext* pCodec;
    AVFrame* pFrame;
    AVPacket* pPacket;
    int16_t* pSamples;  // one frame of interleaved samples
    int32_t nSamples;   // samples in it
    int32_t nFrameSize; // channels x 1024
    int32_t nMaxOutput; // bytes of the largest ADTS frame
    int32_t nChannels;
    int32_t nRateIndex; // ADTS sampling_frequency_index
    int32_t nChannelBitRate;
    int64_t nPts;
    int32_t bFlushed; // the encoder has seen the end of input
};

namespace {

const int kSamplesPerFrame = 1024;
const int kAdtsHeader = 7;
const int32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                          22050, 16000, 12000, 11025, 8000,  7350};

int RateIndexOf(int nRate)
{
    for (int i = 0; i < int(sizeof(kRates) / sizeof(kRates[0])); ++i)
        if (kRates[i] == nRate)
            return i;
    return -1;
}

void WriteAdtsHeader(uint8_t* p, int nRateIndex, int nChannels, int nFrameLen)
{
    const int nObjectType = 1; // AAC LC, less one
    p[0] = 0xFF;
    p[1] = 0xF1; // MPEG-4, layer 0, no CRC
    p[2] = uint8_t((nObjectType << 6) | (nRateIndex << 2) | ((nChannels >> 2) & 1));
    p[3] = uint8_t(((nChannels & 3) << 6) | ((nFrameLen >> 11) & 3));
    p[4] = uint8_t((nFrameLen >> 3) & 0xFF);
    p[5] = uint8_t(((nFrameLen & 7) << 5) | 0x1F); // buffer fullness 0x7FF: variable rate
    p[6] = 0xFC;
}

void FreeCodec(AACEncoderContext* c)
{
    av_packet_free(&c->pPacket);
    av_frame_free(&c->pFrame);
    avcodec_free_context(&c->pCodec);
    free(c->pSamples);
    c->pSamples = nullptr;
}

// Drains the packets the encoder has ready into pOut.
void Drain(AACEncoderContext* c, uint8_t* pOut, int64_t nOutSize, int64_t* pnWritten, bool* pbFull)
{
    while (avcodec_receive_packet(c->pCodec, c->pPacket) == 0) {
        int64_t nLen = kAdtsHeader + int64_t(c->pPacket->size);
        if (!*pbFull && nLen <= 0x1FFF && *pnWritten + nLen <= nOutSize) {
            WriteAdtsHeader(pOut + *pnWritten, c->nRateIndex, c->nChannels, int(nLen));
            memcpy(pOut + *pnWritten + kAdtsHeader, c->pPacket->data, size_t(c->pPacket->size));
            *pnWritten += nLen;
        } else {
            *pbFull = true;
        }
        av_packet_unref(c->pPacket);
    }
}

// The first nCount samples per channel of the sample buffer through the
// encoder (a whole frame but for the last one of the stream).
void EncodeFrame(AACEncoderContext* c, int nCount, uint8_t* pOut, int64_t nOutSize,
                 int64_t* pnWritten, bool* pbFull)
{
    if (av_frame_make_writable(c->pFrame) < 0)
        return;
    c->pFrame->nb_samples = nCount;
    for (int ch = 0; ch < c->nChannels; ++ch) {
        float* pPlane = reinterpret_cast<float*>(c->pFrame->extended_data[ch]);
        for (int i = 0; i < nCount; ++i)
            pPlane[i] = c->pSamples[i * c->nChannels + ch] / 32768.0f;
    }
    c->pFrame->pts = c->nPts;
    c->nPts += nCount;
    if (avcodec_send_frame(c->pCodec, c->pFrame) < 0)
        return;
    Drain(c, pOut, nOutSize, pnWritten, pbFull);
}

} // namespace

extern "C" {

int AACEncoderCreate(AACEncoderContext** ppContext)
{
    if (!ppContext)
        return -2;
    AACEncoderContext* c = static_cast<AACEncoderContext*>(calloc(1, sizeof(AACEncoderContext)));
    if (!c)
        return -1;
    *ppContext = c;
    return 0;
}

int AACEncoderInit(const AACEncoderParam* pParam, AACEncoderContext* c)
{
    if (!pParam || !c)
        return -2;
    if (pParam->nChannels < 1)
        return -8;
    if (c->pCodec || pParam->nChannels > 6)
        return -1;
    int nRateIndex = RateIndexOf(pParam->nSampleRate);
    if (nRateIndex < 0)
        return -1;
    const int nChannels = pParam->nChannels;

    c->nFrameSize = nChannels * kSamplesPerFrame;
    c->pSamples = static_cast<int16_t*>(calloc(size_t(c->nFrameSize), sizeof(int16_t)));
    // The convertor keeps no log; the encoder's own messages would be one.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    const AVCodec* pCodec = avcodec_find_encoder_by_name("aac");
    if (c->pSamples && pCodec)
        c->pCodec = avcodec_alloc_context3(pCodec);
    c->pFrame = av_frame_alloc();
    c->pPacket = av_packet_alloc();
    if (!c->pSamples || !c->pCodec || !c->pFrame || !c->pPacket) {
        FreeCodec(c);
        return -1;
    }

    c->nChannelBitRate = pParam->nBitRate / nChannels;
    AVCodecContext* a = c->pCodec;
    a->sample_fmt = AV_SAMPLE_FMT_FLTP;
    a->sample_rate = pParam->nSampleRate;
    av_channel_layout_default(&a->ch_layout, nChannels);
    a->bit_rate = int64_t(c->nChannelBitRate) * nChannels;
    a->profile = FF_PROFILE_AAC_LOW;
    a->time_base = AVRational{1, pParam->nSampleRate};
    av_opt_set_int(a->priv_data, "aac_ms", 0, 0); // no mid/side coding
    // The fast scalefactor search: a half to two thirds of the CPU of the
    // default two-loop search, and closer to the input than it on a tone,
    // noise and speech-like sound; a long sound lead is minutes to code.
    av_opt_set(a->priv_data, "aac_coder", "fast", 0);
    // nShortCtl has no counterpart here: block switching stays the encoder's.
    if (avcodec_open2(a, pCodec, nullptr) < 0 || a->frame_size != kSamplesPerFrame) {
        FreeCodec(c);
        return -6;
    }
    c->pFrame->nb_samples = kSamplesPerFrame;
    c->pFrame->format = AV_SAMPLE_FMT_FLTP;
    c->pFrame->sample_rate = pParam->nSampleRate;
    if (av_channel_layout_copy(&c->pFrame->ch_layout, &a->ch_layout) < 0 ||
        av_frame_get_buffer(c->pFrame, 0) < 0) {
        FreeCodec(c);
        return -1;
    }
    c->nChannels = nChannels;
    c->nRateIndex = nRateIndex;
    c->nMaxOutput = AAC_ENCODER_MAX_FRAME(nChannels);
    c->nSamples = 0;
    c->nPts = 0;
    return 0;
}

int AACEncoderEncodeBounded(AACEncoderContext* c, const PcmBuffer* pPcm, uint8_t* pOut,
                            int nOutSize, int* pnOutLen)
{
    if (!c || !pPcm || !pOut || !pPcm->pData || !pnOutLen)
        return -2;
    if (pPcm->nDataLen <= 0 || (pPcm->nDataLen & 1))
        return -3;
    if (!c->pCodec || c->bFlushed || pPcm->nChannels != c->nChannels)
        return -8;
    if (pPcm->nBlockAlign <= 0)
        return -7;
    const int nChannels = c->nChannels;
    if (nChannels > 6)
        return -8;
    if (pPcm->nBlockAlign < 2 * nChannels)
        return -7;

    *pnOutLen = 0;
    int64_t nWritten = 0;
    bool bFull = false;
    const uint8_t* pIn = pPcm->pData;
    const int32_t nBlocks = pPcm->nDataLen / pPcm->nBlockAlign;
    int32_t nBlock = 0;
    while (nBlock < nBlocks) {
        if (pPcm->nBlockAlign == 2 * nChannels) {
            // Contiguous samples: as many whole blocks as fit, in one piece.
            int32_t nTake = (c->nFrameSize - c->nSamples) / nChannels;
            if (nTake > nBlocks - nBlock)
                nTake = nBlocks - nBlock;
            memcpy(c->pSamples + c->nSamples, pIn + int64_t(nBlock) * pPcm->nBlockAlign,
                   size_t(nTake) * nChannels * 2);
            c->nSamples += nTake * nChannels;
            nBlock += nTake;
        } else {
            while (nBlock < nBlocks && c->nSamples < c->nFrameSize) {
                memcpy(c->pSamples + c->nSamples, pIn + int64_t(nBlock) * pPcm->nBlockAlign,
                       size_t(nChannels) * 2);
                c->nSamples += nChannels;
                ++nBlock;
            }
        }
        if (c->nSamples >= c->nFrameSize) {
            EncodeFrame(c, kSamplesPerFrame, pOut, nOutSize, &nWritten, &bFull);
            c->nSamples = 0;
        }
    }
    *pnOutLen = int(nWritten);
    return bFull ? -9 : 0;
}

int AACEncoderEncode(AACEncoderContext* pContext, const PcmBuffer* pPcm, uint8_t* pOut,
                     int* pnOutLen)
{
    return AACEncoderEncodeBounded(pContext, pPcm, pOut, INT_MAX, pnOutLen);
}

int AACEncoderFlush(AACEncoderContext* c, uint8_t* pOut, int nOutSize, int* pnOutLen)
{
    if (!c || !pOut || !pnOutLen)
        return -2;
    *pnOutLen = 0;
    if (!c->pCodec || c->bFlushed)
        return -8;
    c->bFlushed = 1;
    int64_t nWritten = 0;
    bool bFull = false;
    if (c->nSamples > 0)
        EncodeFrame(c, c->nSamples / c->nChannels, pOut, nOutSize, &nWritten, &bFull);
    c->nSamples = 0;
    // A null frame makes the encoder give up the frames of its look-ahead.
    if (avcodec_send_frame(c->pCodec, nullptr) == 0)
        Drain(c, pOut, nOutSize, &nWritten, &bFull);
    *pnOutLen = int(nWritten);
    return bFull ? -9 : 0;
}

int AACEncoderDestroy(AACEncoderContext* pContext)
{
    if (!pContext)
        return -2;
    FreeCodec(pContext);
    free(pContext);
    return 0;
}

int AACEncoderGetChannelBitRate(const AACEncoderContext* pContext)
{
    return pContext ? pContext->nChannelBitRate : 0;
}

int AACEncoderGetDelay(const AACEncoderContext* pContext)
{
    return pContext && pContext->pCodec ? pContext->pCodec->initial_padding : 0;
}

} // extern "C"
