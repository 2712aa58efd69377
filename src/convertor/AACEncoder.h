/* AAC-LC encoder of interleaved 16-bit PCM into ADTS frames (MPEG-4, no CRC):
 * it collects the input into whole frames of 1024 samples per channel and
 * encodes each one. Results: 0 done, negative refusals. The header compiles as
 * C and as C++. */
#ifndef KAVRO_CONVERTOR_AACENCODER_H
#define KAVRO_CONVERTOR_AACENCODER_H

#include <stdint.h>

#include "convertor/Resampler.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AACEncoderParam {
    int32_t nSampleRate;
    int32_t nChannels; /* 1 to 6 */
    int32_t nBitRate;  /* all channels together */
    int32_t nShortCtl; /* block switching: 0 normal, 1 no short blocks, 2 no long blocks */
} AACEncoderParam;

typedef struct AACEncoderContext AACEncoderContext;

/* The largest ADTS frame the encoder writes for one frame of the channels. */
#define AAC_ENCODER_MAX_FRAME(channels) (7 + 768 * (channels))

/* -2 a null pointer, -1 no memory. */
int AACEncoderCreate(AACEncoderContext** ppContext);
/* -2 a null pointer, -8 fewer than 1 channel, -1 no memory or no encoder for
 * the rate and channels, -6 the encoder refused the settings. Once per context. */
int AACEncoderInit(const AACEncoderParam* pParam, AACEncoderContext* pContext);
/* Encodes the whole frames the input completes into pOut, one ADTS frame after
 * another; samples short of a frame wait for the next call. pOut must hold
 * AAC_ENCODER_MAX_FRAME bytes for every frame completed. -2 a null pointer, -3
 * a length of 0 or odd, -8 another channel count than at init, -7 a block
 * align too small for the channels. */
int AACEncoderEncode(AACEncoderContext* pContext, const PcmBuffer* pPcm, uint8_t* pOut,
                     int* pnOutLen);
/* As AACEncoderEncode, writing at most nOutSize bytes: a frame that does not
 * fit is dropped with every later one of the call, and the result is -9 with
 * *pnOutLen the bytes of the frames that fit. */
int AACEncoderEncodeBounded(AACEncoderContext* pContext, const PcmBuffer* pPcm, uint8_t* pOut,
                            int nOutSize, int* pnOutLen);
/* End of input: encodes the samples still waiting (a last, shorter frame) and
 * drains the frames the encoder holds back, writing at most nOutSize bytes as
 * AACEncoderEncodeBounded does. The encoder takes no input afterwards (-8).
 * -2 a null pointer, -8 not initialised or already flushed. */
int AACEncoderFlush(AACEncoderContext* pContext, uint8_t* pOut, int nOutSize, int* pnOutLen);
/* -2 a null context. */
int AACEncoderDestroy(AACEncoderContext* pContext);
/* Bit rate per channel the encoder was set to, 0 before init. */
int AACEncoderGetChannelBitRate(const AACEncoderContext* pContext);
/* Samples per channel of priming the encoder puts before the input (its
 * output starts that far early), 0 before init. */
int AACEncoderGetDelay(const AACEncoderContext* pContext);

#ifdef __cplusplus
}
#endif

#endif
