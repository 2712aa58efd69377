#include "convertor/Resampler.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

const double kPi = 3.14159265358979;

int16_t Clamp16(int32_t v)
{
    if (v <= -32768)
        return -32768;
    if (v >= 32767)
        return 32767;
    return int16_t(v);
}

void DesignFilter(ResamplerContext* c)
{
    double wc = (c->inRate * 0.5 - 200) / c->outRate * 6.28318530717958;
    for (int i = 0; i < 32; ++i) {
        double t = i - 31.5;
        double w = 0.5 * (1 - cos(kPi * 2 * i / 63));
        double v = sin(wc * t) / (kPi * t) * w * 32768;
        // Moved half a step towards zero, then truncated.
        v = v >= 0 ? v - 0.5 : v + 0.5;
        if (v < -32768)
            v = -32768;
        if (v > 32767)
            v = 32767;
        int16_t n = int16_t(v);
        c->coef[i] = n;
        c->coef[63 - i] = n;
    }
}

// Quadratic through (-1, prev2), (0, prev1), (1, x) at phase / outRate.
int16_t Interpolate(const ResamplerContext* c, int32_t x)
{
    // 64-bit product: output rates above 65536 Hz would overflow 32 bits here.
    int32_t f = int16_t(int64_t(c->phase) * 32768 / c->outRate);
    int32_t g = (f * f) >> 15;
    int32_t y = c->prev1 + (((((g - f) * c->prev2 + (g + f) * x) >> 1) - g * c->prev1) >> 15);
    return Clamp16(y);
}

} // namespace

extern "C" {

int ResamplerCreate(ResamplerContext** ppContext)
{
    if (!ppContext)
        return -1;
    ResamplerContext* c = static_cast<ResamplerContext*>(calloc(1, sizeof(ResamplerContext)));
    if (!c)
        return -1;
    c->inRate = 8000;
    c->outRate = 8000;
    *ppContext = c;
    return 0;
}

int ResamplerDestroy(ResamplerContext* pContext)
{
    if (!pContext)
        return -1;
    free(pContext);
    return 0;
}

int ResamplerSetFormat(ResamplerContext* pContext, const ResamplerFormat* pFormat)
{
    if (!pContext || !pFormat)
        return -1;
    if (pFormat->nInSampleRate < 0 || pFormat->nOutSampleRate < 0)
        return -1;
    if (pFormat->nBlockAlign < 2)
        return -2;
    pContext->inRate = pFormat->nInSampleRate;
    pContext->outRate = pFormat->nOutSampleRate;
    pContext->blockAlign = pFormat->nBlockAlign;
    if (pContext->inRate < pContext->outRate)
        DesignFilter(pContext);
    return 0;
}

int ResamplerFilter(ResamplerContext* c, int16_t nSample, int16_t* pOut)
{
    c->history[c->historyIndex] = nSample;
    c->historyIndex = (c->historyIndex + 1) & 63;
    // 63 products: the oldest sample meets coef[0]; the newest and coef[63] rest.
    int32_t acc = 0;
    for (int j = 0; j < 63; ++j)
        acc += (int32_t(c->coef[j]) * c->history[(c->historyIndex + j) & 63]) >> 6;
    *pOut = Clamp16(acc >> 9);
    return 0;
}

int64_t ResamplerOutputBound(const ResamplerContext* pContext, const PcmBuffer* pInput)
{
    if (!pContext || !pInput || pInput->nBlockAlign < 2 || pInput->nDataLen <= 0 ||
        pInput->nSampleRate <= 0)
        return 0;
    int64_t n = pInput->nDataLen / pInput->nBlockAlign;
    int64_t nOutRate = pContext->outRate > 0 ? pContext->outRate : 0;
    int64_t nSamples = pInput->nSampleRate == nOutRate
                           ? n
                           : (n * nOutRate + pInput->nSampleRate - 1) / pInput->nSampleRate + 1;
    int64_t nStep = pContext->blockAlign > 2 ? pContext->blockAlign : 2;
    return nSamples * nStep;
}

int ResamplerProcess(ResamplerContext* c, const PcmBuffer* pInput, PcmBuffer* pOutput)
{
    if (!c || !pInput || !pOutput || !pInput->pData || !pOutput->pData)
        return -1;
    if (pInput->nDataLen <= 0)
        return -2;
    if (pInput->nBlockAlign < 2)
        return -3;
    if (pInput->nChannels != 1)
        return -4;
    // A rate of 0 would never move the accumulator when raising the rate.
    if (pInput->nSampleRate <= 0)
        return -5;

    const int32_t nInRate = pInput->nSampleRate;
    const int32_t nCount = pInput->nDataLen / pInput->nBlockAlign;
    const uint8_t* pIn = pInput->pData;
    uint8_t* pOut = pOutput->pData;
    const int32_t nStep = c->blockAlign;
    int64_t nWritten = 0;
    auto put = [&](int16_t v) {
        memcpy(pOut + nWritten * nStep, &v, 2);
        ++nWritten;
    };

    for (int32_t i = 0; i < nCount; ++i) {
        int16_t x;
        memcpy(&x, pIn + int64_t(i) * pInput->nBlockAlign, 2);
        if (nInRate > c->outRate) {
            if (c->phase < c->outRate) {
                put(Interpolate(c, x));
                c->phase += nInRate;
            }
        } else if (nInRate == c->outRate) {
            put(x);
            continue;
        } else {
            while (c->phase < c->outRate) {
                int16_t y;
                ResamplerFilter(c, Interpolate(c, x), &y);
                put(y);
                c->phase += nInRate;
            }
        }
        c->phase -= c->outRate;
        c->prev2 = c->prev1;
        c->prev1 = x;
    }
    if (nInRate == c->outRate) {
        c->prev1 = 0;
        c->prev2 = 0;
    }

    pOutput->nDataLen = int32_t(nWritten * nStep);
    pOutput->nSampleRate = c->outRate;
    pOutput->nBitsPerSample = 16;
    pOutput->nChannels = 1;
    pOutput->nBlockAlign = c->blockAlign;
    return 0;
}

} // extern "C"
