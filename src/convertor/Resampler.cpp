/*
 * Changes the sample rate of 16-bit mono PCM one input sample at a time. A phase accumulator
 * decides how many output samples an input yields, and a quadratic through the last three samples
 * gives their values. Lowering the rate filters the input first, raising it filters the
 * interpolated values afterwards, and equal rates copy. The context carries phase, previous
 * samples and filter histories from block to block, so one context serves one stream.
 * ResamplerSetFormat must precede ResamplerProcess, because a new context has a block align of 0.
 */
#include "convertor/Resampler.h"

#include <algorithm>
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
    // The cut-off lies 200 Hz below the input's Nyquist frequency, in radians per output sample:
    // 8000 to 16000 gives 3800 / 16000 * 2 pi, about 1.49.
    double wc = (c->inRate * 0.5 - 200) / c->outRate * 6.28318530717958;
    for (int i = 0; i < 32; ++i) {
        // The centre lies between two taps, so t is never 0 and the division by it below is
        // defined.
        double t = i - 31.5;
        // The Hann window is 0 at i = 0, which makes coef[0] and coef[63] 0. ResamplerFilter can
        // therefore leave out the 64th product.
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

// Anti-alias low-pass for in -> out (in > out): pass band to 0.4 x out, stop
// band from 0.5 x out at about 70 dB down (Kaiser window, beta 6.76). The
// taps grow with the ratio; past kMaxAaTaps the transition widens instead.
const int kMaxAaTaps = 1023;
const int kAaShift = 20;

double BesselI0(double x)
{
    double sum = 1, term = 1;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
        if (term < sum * 1e-12)
            break;
    }
    return sum;
}

int DesignAntiAlias(ResamplerContext* c, int32_t nInRate, int32_t nOutRate)
{
    const double dRatio = double(nInRate) / nOutRate;
    // An odd count puts one tap exactly at the centre. For 48000 to 8000 the ratio is 6, 259.2
    // rounds up to 260, and the result is 261 taps.
    int nTaps = int(std::ceil(43.2 * dRatio)) | 1;
    if (nTaps > kMaxAaTaps)
        nTaps = kMaxAaTaps;
    int32_t* pCoef = static_cast<int32_t*>(calloc(size_t(nTaps), sizeof(int32_t)));
    int16_t* pHistory = static_cast<int16_t*>(calloc(size_t(2 * nTaps), sizeof(int16_t)));
    double* pTaps = static_cast<double*>(calloc(size_t(nTaps), sizeof(double)));
    // The old taps are replaced only after all three allocations succeed, so a failure leaves the
    // context's earlier design in place.
    if (!pCoef || !pHistory || !pTaps) {
        free(pCoef);
        free(pHistory);
        free(pTaps);
        return -1;
    }
    const double fc = 0.45 / dRatio; // cut-off in cycles per input sample
    const double beta = 6.76;
    const double dI0 = BesselI0(beta);
    const double dMid = (nTaps - 1) / 2.0;
    double dSum = 0;
    for (int i = 0; i < nTaps; ++i) {
        double t = i - dMid;
        double dSinc = t == 0 ? 2 * fc : sin(2 * kPi * fc * t) / (kPi * t);
        double r = dMid > 0 ? t / dMid : 0;
        double w = BesselI0(beta * std::sqrt(std::max(0.0, 1 - r * r))) / dI0;
        pTaps[i] = dSinc * w;
        dSum += pTaps[i];
    }
    // Unity gain at 0 Hz.
    for (int i = 0; i < nTaps; ++i)
        pCoef[i] = int32_t(std::lround(pTaps[i] / dSum * (1 << kAaShift)));
    free(pTaps);
    free(c->aaCoef);
    free(c->aaHistory);
    c->aaCoef = pCoef;
    c->aaHistory = pHistory;
    c->aaTaps = nTaps;
    c->aaIndex = 0;
    c->aaInRate = nInRate;
    c->aaOutRate = nOutRate;
    return 0;
}

int16_t AntiAlias(ResamplerContext* c, int16_t x)
{
    const int n = c->aaTaps;
    c->aaHistory[c->aaIndex] = x;
    c->aaHistory[c->aaIndex + n] = x;
    c->aaIndex = c->aaIndex + 1 == n ? 0 : c->aaIndex + 1;
    // Oldest to newest: aaHistory[aaIndex .. aaIndex + n - 1]. The taps are
    // symmetric, so their order does not matter.
    const int16_t* h = c->aaHistory + c->aaIndex;
    const int32_t* k = c->aaCoef;
    int64_t acc = 0;
    for (int i = 0; i < n; ++i)
        acc += int64_t(k[i]) * h[i];
    acc += int64_t(1) << (kAaShift - 1);
    int64_t y = acc >> kAaShift;
    // Limited in 64 bits first, so that narrowing to int32_t cannot wrap a large sum into a
    // plausible sample.
    return Clamp16(int32_t(y < -65536 ? -65536 : y > 65535 ? 65535 : y));
}

// Quadratic through (-1, prev2), (0, prev1), (1, x) at phase / outRate.
int16_t Interpolate(const ResamplerContext* c, int32_t x)
{
    // 64-bit product: output rates above 65536 Hz would overflow 32 bits here.
    int32_t f = int16_t(int64_t(c->phase) * 32768 / c->outRate);
    int32_t g = (f * f) >> 15;
    // With f = phase / outRate and g = f * f, both in Q15, the weights are (g - f) / 2, 1 - g and
    // (g + f) / 2. Halfway, f is 16384 and g is 8192: -1/8 of prev2, 3/4 of prev1 and 3/8 of x.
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
    free(pContext->aaCoef);
    free(pContext->aaHistory);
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
    // The taps fit the input rate given here, while ResamplerProcess steps by the block's own
    // rate, so the two must agree when the rate goes up.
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
    // Shifting by 6 before adding keeps the 32-bit sum from overflowing: 63 terms of at most 2^24
    // stay below 2^30. The later shift by 9 completes the Q15 scaling.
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
    // The division rounds up and one more sample is added as margin: 160 samples from 8000 to
    // 16000 give 320 + 1 = 321.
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
    // An output rate of 0 gets no filter, since the design divides by it; the loop below then
    // writes nothing.
    const bool bAntiAlias = c->outRate > 0 && nInRate > c->outRate;
    if (bAntiAlias && (c->aaInRate != nInRate || c->aaOutRate != c->outRate) &&
        DesignAntiAlias(c, nInRate, c->outRate) != 0)
        return -6;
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
            // Inputs that yield no output are filtered too, since the filter's history must hold
            // consecutive samples.
            if (bAntiAlias)
                x = AntiAlias(c, x);
            // For 16000 to 8000, phase 0 writes a sample and ends at 8000; that is not below 8000,
            // so the next input only brings it back to 0. Every second input thus writes.
            if (c->phase < c->outRate) {
                put(Interpolate(c, x));
                c->phase += nInRate;
            }
        } else if (nInRate == c->outRate) {
            put(x);
            continue;
        } else {
            // For 8000 to 16000, phases 0 and 8000 each write a sample, then 16000 ends the loop
            // and the subtraction below gives 0 again.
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
    // Equal rates bypass the interpolator, so its previous samples are cleared; otherwise a later
    // change of rate would interpolate from older audio.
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
