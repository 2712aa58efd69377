/* Resampler of 16-bit mono PCM: quadratic interpolation driven by a rate
 * accumulator, with a 64-tap windowed-sinc low-pass after it when the rate goes
 * up, and a Kaiser-windowed sinc low-pass before it when the rate goes down (so
 * nothing above the new Nyquist frequency folds back). Integer arithmetic on
 * samples, bit-exact for a given input however it is cut into blocks. Results:
 * 0 done, negative refusals. The header compiles as C and as C++. */
#ifndef KAVRO_CONVERTOR_RESAMPLER_H
#define KAVRO_CONVERTOR_RESAMPLER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ResamplerContext {
    int16_t coef[64];    /* Q15 */
    int16_t history[64]; /* ring of the filter's input */
    int16_t prev1;       /* the last input sample */
    int16_t prev2;       /* the one before it */
    int32_t inRate;
    int32_t outRate;
    int32_t phase;        /* rate accumulator */
    int32_t blockAlign;   /* byte step between output samples */
    int32_t historyIndex; /* next write position in history */
    /* Anti-alias low-pass on the input when the rate goes down, designed on
     * first use for the input and output rates it serves. */
    int32_t* aaCoef;    /* aaTaps taps, Q20 */
    int16_t* aaHistory; /* 2 x aaTaps: each sample written twice, the window contiguous */
    int32_t aaTaps;
    int32_t aaIndex;  /* next write position, below aaTaps */
    int32_t aaInRate; /* rates the taps were designed for, 0 before */
    int32_t aaOutRate;
} ResamplerContext;

typedef struct ResamplerFormat {
    int32_t nInSampleRate;
    int32_t nOutSampleRate;
    int32_t nBlockAlign;
} ResamplerFormat;

/* A block of PCM samples, shared by the audio functions of the convertor. */
typedef struct PcmBuffer {
    uint8_t* pData;
    int32_t nSampleRate;
    int32_t nDataLen; /* bytes */
    int32_t nBitsPerSample;
    int32_t nBlockAlign;
    int32_t nChannels;
} PcmBuffer;

/* 0, or -1 when out of memory. Both rates start at 8000. */
int ResamplerCreate(ResamplerContext** ppContext);
int ResamplerDestroy(ResamplerContext* pContext);
/* -1 a negative rate, -2 a block align below 2 (nothing changes); designs the
 * filter when the rate goes up. The running state is kept. */
int ResamplerSetFormat(ResamplerContext* pContext, const ResamplerFormat* pFormat);
/* -1 a null pointer, -2 no input bytes, -3 input block align below 2, -4 more
 * than one channel, -5 an input rate of 0 or below, -6 no memory for the
 * anti-alias filter. The output block must hold
 * ResamplerOutputBound bytes; pOutput->nDataLen on entry is not looked at. */
int ResamplerProcess(ResamplerContext* pContext, const PcmBuffer* pInput, PcmBuffer* pOutput);
/* One step of the filter used when the rate goes up. */
int ResamplerFilter(ResamplerContext* pContext, int16_t nSample, int16_t* pOut);
/* The most bytes ResamplerProcess can write for the input: at most
 * ceil(n * outRate / inRate) + 1 samples, blockAlign bytes apart. */
int64_t ResamplerOutputBound(const ResamplerContext* pContext, const PcmBuffer* pInput);

#ifdef __cplusplus
}
#endif

#endif
