// The Layer II frames are libavcodec's; this file checks the settings against
// the standard's tables and buffers the samples into whole frames.
#include "convertor/MP2Encoder.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}
#include "vendor/AvLibrary.h"

namespace {

// The libavcodec objects behind the context's pCodec. MP2EncoderInit makes them, the context owns
// them and FreeCodec releases them together.
struct Codec {
    AVCodecContext* pContext;
    AVFrame* pFrame;
    AVPacket* pPacket;
};

const int32_t kRates[] = {44100, 48000, 32000};
// The row is chosen by bLow, the column found becomes nBitRateIndex. The leading 0 is found like
// any other rate, but MP2EncoderInit refuses it afterwards.
const int32_t kBitRates[2][15] = {
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384}, // MPEG-1
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},      // MPEG-2 half rates
};
// Subband limits of the allocation tables 0 to 3 and the low-sampling-frequency table.
const int32_t kSubbandLimits[5] = {27, 30, 8, 12, 30};

// Serves half-built encoders too: the libav free calls accept null members. Clearing pCodec makes
// a second call do nothing and lets MP2EncoderEncode refuse the context until the next successful
// init.
void FreeCodec(MP2EncoderContext* c)
{
    Codec* p = static_cast<Codec*>(c->pCodec);
    if (!p)
        return;
    av_packet_free(&p->pPacket);
    av_frame_free(&p->pFrame);
    avcodec_free_context(&p->pContext);
    delete p;
    c->pCodec = nullptr;
}

int EncodeStore(MP2EncoderContext* c, uint8_t* pOut, int* pnOutLen)
{
    Codec* p = static_cast<Codec*>(c->pCodec);
    // The encoder may still hold a reference to the buffer sent last time; this gives the frame a
    // buffer of its own before it is overwritten.
    if (av_frame_make_writable(p->pFrame) < 0)
        return -7;
    // S16 is interleaved, so all channels lie in data[0]: two channels take 1152 * 2 * 2 = 4608
    // bytes.
    memcpy(p->pFrame->data[0], c->anStore, size_t(MP2_SAMPLES_PER_FRAME) * c->nChannels * 2);
    if (avcodec_send_frame(p->pContext, p->pFrame) < 0)
        return -7;
    // One frame sent need not give exactly one packet, so packets are taken until the encoder has
    // none ready. Each is appended at *pnOutLen; the room at pOut is the caller's duty, as no size
    // is passed.
    while (avcodec_receive_packet(p->pContext, p->pPacket) == 0) {
        if (p->pPacket->size <= MP2_MAX_FRAME_BYTES) {
            memcpy(pOut + *pnOutLen, p->pPacket->data, size_t(p->pPacket->size));
            *pnOutLen += p->pPacket->size;
        }
        av_packet_unref(p->pPacket);
    }
    return 0;
}

} // namespace

extern "C" {

int MP2EncoderCreate(MP2EncoderContext** ppContext)
{
    if (!ppContext)
        return -1;
    // The zeroing matters: MP2EncoderInit calls FreeCodec on the context, which must find pCodec
    // null the first time.
    MP2EncoderContext* c = static_cast<MP2EncoderContext*>(calloc(1, sizeof(MP2EncoderContext)));
    if (!c)
        return -2;
    *ppContext = c;
    return 0;
}

int MP2EncoderInit(MP2EncoderContext* c, const MP2EncoderParam* pParam)
{
    if (!c || !pParam)
        return -1;
    if (pParam->nChannels != 1 && pParam->nChannels != 2)
        return -1;
    int nRateIndex = -1;
    bool bLow = false;
    for (int i = 0; i < 3; ++i) {
        if (pParam->nSampleRate == kRates[i])
            nRateIndex = i;
        // Half rates share the index of their full rate: 24000 * 2 = 48000 gives index 1 with bLow
        // set. No table entry is twice another, so one rate cannot match both ways.
        if (pParam->nSampleRate * 2 == kRates[i]) {
            nRateIndex = i;
            bLow = true;
        }
    }
    if (nRateIndex < 0)
        return -2;
    // The division drops what is below 1 kbit/s: 192500 is taken as 192, and the context then
    // reports 192000.
    const int nKbps = pParam->nBitRate / 1000;
    int nBitRateIndex = -1;
    for (int i = 0; i < 15; ++i)
        if (kBitRates[bLow][i] == nKbps)
            nBitRateIndex = i;
    if (nBitRateIndex < 0)
        return -3;

    int nTable;
    // The table depends on the rate per channel. 192 kbit/s in stereo at 44100 Hz gives b = 96,
    // table 1 and 30 subbands; 64 kbit/s in stereo at 48000 Hz gives b = 32, table 2 and 8
    // subbands.
    const int b = nKbps / pParam->nChannels;
    if (bLow)
        nTable = 4;
    else if ((b >= 56 && pParam->nSampleRate == 48000) || (b >= 56 && b <= 80))
        nTable = 0;
    else if (b >= 96 && pParam->nSampleRate != 48000)
        nTable = 1;
    else if (b <= 48 && pParam->nSampleRate != 32000)
        nTable = 2;
    else
        nTable = 3;

    // The encoder proper; free format (0 kbit/s) is not among its rates.
    FreeCodec(c);
    // The convertor keeps no log; the encoder's own messages would be one.
    static std::once_flag quiet;
    // The libav log level holds for the whole process, not just for this encoder.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    const AVCodec* pCodec = avcodec_find_encoder_by_name("mp2");
    Codec* p = new (std::nothrow) Codec{nullptr, nullptr, nullptr};
    // The previous encoder is already gone here, so a refusal from this point on leaves the
    // context without one.
    if (!p || !pCodec || nKbps == 0) {
        delete p;
        return -3;
    }
    // Handed to the context before its members are made, so that FreeCodec can clean up after any
    // later failure.
    c->pCodec = p;
    p->pContext = avcodec_alloc_context3(pCodec);
    p->pFrame = av_frame_alloc();
    p->pPacket = av_packet_alloc();
    if (!p->pContext || !p->pFrame || !p->pPacket) {
        FreeCodec(c);
        return -3;
    }
    AVCodecContext* a = p->pContext;
    a->sample_fmt = AV_SAMPLE_FMT_S16;
    a->sample_rate = pParam->nSampleRate;
    a->bit_rate = int64_t(nKbps) * 1000;
    a->time_base = AVRational{1, pParam->nSampleRate};
    av_channel_layout_default(&a->ch_layout, pParam->nChannels);
    p->pFrame->nb_samples = MP2_SAMPLES_PER_FRAME;
    p->pFrame->format = AV_SAMPLE_FMT_S16;
    p->pFrame->sample_rate = pParam->nSampleRate;
    // The store holds exactly 1152 samples per channel, so another frame size cannot be served.
    // The layout must be copied before av_frame_get_buffer, which sizes the buffer from layout,
    // format and sample count.
    if (avcodec_open2(a, pCodec, nullptr) < 0 || a->frame_size != MP2_SAMPLES_PER_FRAME ||
        av_channel_layout_copy(&p->pFrame->ch_layout, &a->ch_layout) < 0 ||
        av_frame_get_buffer(p->pFrame, 0) < 0) {
        FreeCodec(c);
        return -3;
    }

    c->nSampleRate = pParam->nSampleRate;
    c->nBitRate = nKbps * 1000;
    c->nChannels = pParam->nChannels;
    c->bLowSampling = bLow;
    c->nRateIndex = nRateIndex;
    c->nBitRateIndex = nBitRateIndex;
    // Rounded down to whole bytes, without padding: 128 kbit/s at 44100 Hz gives 147456000 /
    // 352800 = 417 bytes, or 3336 bits.
    c->nFrameBits = (nKbps * 1152000 / (pParam->nSampleRate * 8)) * 8;
    c->nTable = nTable;
    c->nSubbandLimit = kSubbandLimits[nTable];
    c->nStored = 0;
    memset(c->anStore, 0, sizeof(c->anStore));
    return 0;
}

int MP2EncoderEncode(MP2EncoderContext* c, const PcmBuffer* pPcm, uint8_t* pOut, int* pnOutLen)
{
    if (!c || !pPcm || !pOut || !pnOutLen)
        return -1;
    if (!pPcm->pData)
        return -2;
    if (pPcm->nChannels != 1 && pPcm->nChannels != 2)
        return -3;
    if (pPcm->nDataLen < 1)
        return -4;
    if (pPcm->nBitsPerSample != 16)
        return -5;
    // Each block must hold the samples taken from it.
    if (pPcm->nBlockAlign < 2 * pPcm->nChannels)
        return -6;
    if (!c->pCodec || pPcm->nChannels != c->nChannels)
        return -7;

    *pnOutLen = 0;
    // Bytes at the end that do not fill a block are left out.
    const int32_t nBlocks = pPcm->nDataLen / pPcm->nBlockAlign;
    for (int32_t i = 0; i < nBlocks; ++i) {
        memcpy(c->anStore + c->nStored * c->nChannels, pPcm->pData + int64_t(i) * pPcm->nBlockAlign,
               size_t(c->nChannels) * 2);
        // A part-filled store waits for the next call: after 1000 blocks, a call with 400
        // completes a frame at its 152nd and keeps 248.
        if (++c->nStored == MP2_SAMPLES_PER_FRAME) {
            c->nStored = 0;
            if (EncodeStore(c, pOut, pnOutLen) != 0)
                return -7;
        }
    }
    return 0;
}

int MP2EncoderDestroy(MP2EncoderContext* pContext)
{
    if (!pContext)
        return -1;
    FreeCodec(pContext);
    free(pContext);
    return 0;
}

} // extern "C"
