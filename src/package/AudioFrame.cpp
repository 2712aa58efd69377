#include "package/AudioFrame.h"

namespace Kavro {
namespace StreamPackage {

int MpegAudioSamplesPerFrame(int nVersionBits, int nLayerBits)
{
    if (nVersionBits == 1)
        return 0;
    switch (nLayerBits) {
    case 1:
        return nVersionBits == 3 ? 1152 : 576;
    case 2:
        return 1152;
    case 3:
        return 384;
    default:
        return 0;
    }
}

int MpegAudioBitRate(int nVersion, int nLayer, int nIndex)
{
    static const int kMpeg1[14] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    static const int kMpeg2[14] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    if (nLayer != 2 || nIndex < 1 || nIndex > 14)
        return 0;
    if (nVersion == 1)
        return kMpeg1[nIndex - 1];
    if (nVersion == 2 || nVersion == 25)
        return kMpeg2[nIndex - 1];
    return 0;
}

int CountAdtsFrames(const uint8_t* pData, size_t nLen)
{
    if (!pData)
        return 0;
    int nCount = 0;
    size_t nPos = 0;
    while (nPos + 6 <= nLen && pData[nPos] == 0xFF && pData[nPos + 1] == 0xF1) {
        size_t nFrame = static_cast<size_t>(pData[nPos + 3] & 0x03) << 11 |
                        static_cast<size_t>(pData[nPos + 4]) << 3 | pData[nPos + 5] >> 5;
        if (nFrame == 0)
            break;
        ++nCount;
        nPos += nFrame;
    }
    return nCount;
}

int CountMpegAudioFrames(const uint8_t* pData, size_t nLen, int nSampleRate)
{
    if (!pData || nSampleRate <= 0)
        return 0;
    int nVersion = 0;
    int nLayer = 0;
    int nCount = 0;
    size_t nPos = 0;
    while (nPos + 3 <= nLen && pData[nPos] == 0xFF && (pData[nPos + 1] & 0xE0) == 0xE0) {
        int nVersionBits = (pData[nPos + 1] >> 3) & 3;
        int nLayerBits = (pData[nPos + 1] >> 1) & 3;
        if (nVersionBits == 0)
            nVersion = 25;
        else if (nVersionBits == 2)
            nVersion = 2;
        else if (nVersionBits == 3)
            nVersion = 1;
        if (nLayerBits != 0)
            nLayer = 4 - nLayerBits;
        ++nCount;
        int64_t nRate = MpegAudioBitRate(nVersion, nLayer, pData[nPos + 2] >> 4);
        size_t nFrame =
            static_cast<size_t>(nRate * 1000 * 144 / nSampleRate) + ((pData[nPos + 2] >> 1) & 1);
        if (nFrame == 0)
            break;
        nPos += nFrame;
    }
    return nCount;
}

namespace {

// Duration of the frame in units of 1/nUnits s; 0 when unknown.
int64_t AudioFrameLength(const PackageFrame* pFrame, int64_t nUnits)
{
    if (!pFrame || pFrame->nSamplesPerSec <= 0)
        return 0;
    int64_t nRate = pFrame->nSamplesPerSec;
    int64_t nLen = pFrame->nDataLen;
    switch (pFrame->nEncodeType) {
    case 7:
    case 14:
    case 22:
        return nLen * nUnits / nRate;
    case 16:
        return nLen * nUnits / (2 * nRate);
    case 26:
        return int64_t(CountAdtsFrames(pFrame->pData, pFrame->nDataLen)) * 1024 * nUnits / nRate;
    case 31: {
        if (!pFrame->pData || pFrame->nDataLen < 2)
            return 0;
        uint8_t b = pFrame->pData[1];
        int nVersionBits = (b >> 3) & 3;
        int nLayerBits = (b >> 1) & 3;
        int nSamples = 0;
        if (nVersionBits != 1) {
            nSamples = nVersionBits == 3 ? 1152 : 576;
            if (nLayerBits == 2)
                nSamples = 1152;
            else if (nLayerBits == 3)
                nSamples = 384;
            else if (nLayerBits == 0)
                nSamples = 0;
        }
        int64_t nFrames =
            CountMpegAudioFrames(pFrame->pData, pFrame->nDataLen, pFrame->nSamplesPerSec);
        return nFrames * nSamples * nUnits / nRate;
    }
    default:
        return 0;
    }
}

} // namespace

int GetAudioFrameDuration(const PackageFrame* pFrame)
{
    return static_cast<int>(AudioFrameLength(pFrame, 1000));
}

int64_t GetAudioFrameTicks(const PackageFrame* pFrame)
{
    return AudioFrameLength(pFrame, 90000);
}

} // namespace StreamPackage
} // namespace Kavro
