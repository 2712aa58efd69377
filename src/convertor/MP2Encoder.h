/* MPEG-1/MPEG-2 Audio Layer II encoder over libavcodec's: the settings are
 * checked against the Layer II tables here, the samples collected into frames
 * of 1152 per channel. Results: 0 done, negative refusals. The header compiles
 * as C and as C++. */
#ifndef KAVRO_CONVERTOR_MP2ENCODER_H
#define KAVRO_CONVERTOR_MP2ENCODER_H

#include <stdint.h>

#include "convertor/Resampler.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MP2EncoderParam {
    int32_t nSampleRate;
    int32_t nBitRate; /* bits per second */
    int32_t nChannels;
} MP2EncoderParam;

#define MP2_SAMPLES_PER_FRAME 1152
#define MP2_MAX_FRAME_BYTES 1792

typedef struct MP2EncoderContext {
    int32_t nSampleRate;
    int32_t nBitRate; /* kbit/s x 1000 */
    int32_t nChannels;
    int32_t bLowSampling; /* MPEG-2 half rates */
    int32_t nRateIndex;
    int32_t nBitRateIndex;
    int32_t nFrameBits;
    int32_t nTable; /* allocation table: 0 to 3, 4 the low-sampling-frequency table */
    int32_t nSubbandLimit;
    void* pCodec; /* the encoder proper */
    int16_t anStore[2 * MP2_SAMPLES_PER_FRAME];
    int32_t nStored; /* samples per channel in the store */
} MP2EncoderContext;

/* -1 a null pointer, -2 no memory. */
int MP2EncoderCreate(MP2EncoderContext** ppContext);
/* -1 not 1 or 2 channels, -2 a rate outside the Layer II rates, -3 a bit rate
 * outside the version's table. */
int MP2EncoderInit(MP2EncoderContext* pContext, const MP2EncoderParam* pParam);
/* Collects the first sample (two channels: the first two) of every block and
 * writes a frame of at most MP2_MAX_FRAME_BYTES at pOut + *pnOutLen for every
 * 1152 samples per channel. -1 a null pointer, -2 no samples pointer, -3 not 1
 * or 2 channels, -4 no bytes, -5 not 16 bits, -6 a block align smaller than
 * the channels' samples, -7 not initialised or the encoder failed. */
int MP2EncoderEncode(MP2EncoderContext* pContext, const PcmBuffer* pPcm, uint8_t* pOut,
                     int* pnOutLen);
/* -1 a null context. */
int MP2EncoderDestroy(MP2EncoderContext* pContext);

#ifdef __cplusplus
}
#endif

#endif
