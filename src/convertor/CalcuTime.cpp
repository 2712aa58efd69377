/*
 * Estimates how long a buffer of audio lasts by counting sync patterns and multiplying by the
 * samples per frame. GetDuration picks the sync mask and the frame size by encode type; both
 * counters share one scan.
 */
#include "convertor/CalcuTime.h"

namespace Kavro {
namespace StreamConvertor {

namespace {
int CountSyncs(const uint8_t* pData, uint32_t nLength, uint8_t nMask)
{
    // An empty buffer must leave here, as the unsigned nLength - 1 below would wrap.
    if (!pData || nLength == 0)
        return 0;
    int nCount = 0;
    uint32_t i = 0;
    while (i < nLength - 1) {
        if (pData[i] == 0xFF && (pData[i + 1] & nMask) == nMask) {
            ++nCount;
            i += 4;
        } else {
            ++i;
        }
    }
    return nCount;
}
} // namespace

int CCalcuTime::SamplesPerFrame(int nVersion, int nLayer)
{
    if (nVersion == 0 || nVersion == 2) {
        if (nLayer == 1)
            return 576;
        if (nLayer == 2)
            return 1152;
        if (nLayer == 3)
            return 384;
    } else if (nVersion == 3) {
        if (nLayer == 1 || nLayer == 2)
            return 1152;
        if (nLayer == 3)
            return 384;
    }
    return 0;
}

int CCalcuTime::CountAdtsFrames(const uint8_t* pData, uint32_t nLength)
{
    return CountSyncs(pData, nLength, 0xF0);
}

int CCalcuTime::CountMpegAudioFrames(const uint8_t* pData, uint32_t nLength)
{
    return CountSyncs(pData, nLength, 0xE0);
}

uint32_t CCalcuTime::GetDuration(const PackageFrame* pFrame)
{
    if (!pFrame || pFrame->nSamplesPerSec == 0 || !pFrame->pData)
        return 0;
    uint32_t nSamples;
    if (pFrame->nEncodeType == 31) {
        if (pFrame->nDataLen < 2)
            return 0;
        // The first frame's header stands for the whole buffer, so the data must begin on a frame.
        // A second byte of 0xFB gives version 3 and layer 1, hence 1152 samples.
        uint8_t b = pFrame->pData[1];
        nSamples = uint32_t(CountMpegAudioFrames(pFrame->pData, pFrame->nDataLen)) *
                   uint32_t(SamplesPerFrame((b >> 3) & 3, (b >> 1) & 3));
    } else if (pFrame->nEncodeType == 26) {
        nSamples = uint32_t(CountAdtsFrames(pFrame->pData, pFrame->nDataLen)) * 1024u;
    } else {
        return 0;
    }
    // Integer division drops the fraction: 100 AAC frames at 48000 are 102400 samples and give 2.
    return nSamples / uint32_t(pFrame->nSamplesPerSec);
}

} // namespace StreamConvertor
} // namespace Kavro
