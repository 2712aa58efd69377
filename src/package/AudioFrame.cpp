/*
 * Reads ADTS and MPEG audio frame headers to step through a block of encoded audio, and turns what
 * it finds into durations. One header check guards the sample-rate, frame-length and walking code,
 * so the tables are read only with indexes it has accepted. The walk moves from header to header
 * by each frame's computed length, and its sample total feeds the duration of MPEG audio. Nothing
 * is kept between calls.
 */
#include "package/AudioFrame.h"

namespace Kavro {
namespace StreamPackage {

int MpegAudioSamplesPerFrame(int nVersionBits, int nLayerBits)
{
    // Version bits 1 are reserved. The layer bits run backwards: 1 is layer III, 2 is layer II and
    // 3 is layer I.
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
    // Indexes 0 and 15 name no fixed rate, so the tables start at index 1: index 8 reads entry 7,
    // 128 for MPEG-1 and 64 for the others.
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
    // Six bytes must be there because the frame length ends in byte 5. A last frame that is cut
    // short still counts if its first six bytes are present.
    while (nPos + 6 <= nLen && pData[nPos] == 0xFF && pData[nPos + 1] == 0xF1) {
        // The 13-bit length spans three bytes and includes the header: 0x80, 0x2E, 0x7F gives 0 +
        // 368 + 3 = 371 bytes.
        size_t nFrame = static_cast<size_t>(pData[nPos + 3] & 0x03) << 11 |
                        static_cast<size_t>(pData[nPos + 4]) << 3 | pData[nPos + 5] >> 5;
        // A zero length would leave the position unchanged and loop forever.
        if (nFrame == 0)
            break;
        ++nCount;
        nPos += nFrame;
    }
    return nCount;
}

namespace {

// kbit/s by [MPEG-1 or not][layer I, II, III][index].
const int kMpegBitRates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
// By version bits (0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1) and rate index.
const int kMpegSampleRates[4][3] = {
    {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};

// A header with a known version, layer and sample rate and a usable bit-rate
// index (0, the free rate, included).
bool IsMpegAudioHeader(const uint8_t* p, size_t nLen)
{
    // The null and length tests come first, so no byte is read before it is known to exist.
    return p && nLen >= 4 && p[0] == 0xFF && (p[1] & 0xE0) == 0xE0 && ((p[1] >> 3) & 3) != 1 &&
           ((p[1] >> 1) & 3) != 0 && (p[2] >> 4) != 15 && ((p[2] >> 2) & 3) != 3;
}

} // namespace

int MpegAudioSampleRate(const uint8_t* p, size_t nLen)
{
    return IsMpegAudioHeader(p, nLen) ? kMpegSampleRates[(p[1] >> 3) & 3][(p[2] >> 2) & 3] : 0;
}

int MpegAudioFrameLength(const uint8_t* p, size_t nLen)
{
    // Bit-rate index 0 gives no length to compute. A header that passes also has a nonzero sample
    // rate, which the divisions below rely on.
    if (!IsMpegAudioHeader(p, nLen) || (p[2] >> 4) == 0)
        return 0;
    const int nVersionBits = (p[1] >> 3) & 3;
    const int nLayer = 4 - ((p[1] >> 1) & 3); // 1, 2 or 3
    // Padding adds one byte in layers II and III, but a 4-byte slot in layer I.
    const int nPadding = (p[2] >> 1) & 1;
    const int nBitRate = kMpegBitRates[nVersionBits == 3 ? 0 : 1][nLayer - 1][p[2] >> 4] * 1000;
    const int nSampleRate = MpegAudioSampleRate(p, nLen);
    // Bytes are samples per frame / 8 x the bit rate / the sample rate.
    if (nLayer == 1)
        return (12 * nBitRate / nSampleRate + nPadding) * 4;
    // These frames hold 576 samples, half of MPEG-1's 1152, hence 72 and not 144.
    if (nLayer == 3 && nVersionBits != 3)
        return 72 * nBitRate / nSampleRate + nPadding;
    // 128 kbit/s at 44100 Hz gives 417 bytes, or 418 with padding.
    return 144 * nBitRate / nSampleRate + nPadding;
}

namespace {

// The consecutive frames from the start of the bytes, each sized by its own
// header: their count, and their samples in *pnSamples.
int WalkMpegAudioFrames(const uint8_t* pData, size_t nLen, int64_t* pnSamples)
{
    int nCount = 0;
    int64_t nSamples = 0;
    size_t nPos = 0;
    while (nPos < nLen && IsMpegAudioHeader(pData + nPos, nLen - nPos)) {
        ++nCount;
        // Samples are added before the length is known, so a free-rate or cut-off last frame still
        // counts.
        nSamples +=
            MpegAudioSamplesPerFrame((pData[nPos + 1] >> 3) & 3, (pData[nPos + 1] >> 1) & 3);
        const int nFrame = MpegAudioFrameLength(pData + nPos, nLen - nPos);
        // A length of 0 would never advance the walk.
        if (nFrame < 4)
            break;
        nPos += size_t(nFrame);
    }
    *pnSamples = nSamples;
    return nCount;
}

} // namespace

int64_t MpegAudioBlockSamples(const uint8_t* pData, size_t nLen)
{
    int64_t nSamples = 0;
    WalkMpegAudioFrames(pData, nLen, &nSamples);
    return nSamples;
}

int CountMpegAudioFrames(const uint8_t* pData, size_t nLen, int nSampleRate)
{
    // The rate only has to be positive; the walk takes everything else from the frame headers.
    if (!pData || nSampleRate <= 0)
        return 0;
    int64_t nSamples = 0;
    return WalkMpegAudioFrames(pData, nLen, &nSamples);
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
        // One byte counts as one sample: 160 bytes at 8000 Hz last 20 ms.
        return nLen * nUnits / nRate;
    case 16:
        return nLen * nUnits / (2 * nRate);
    case 26:
        // Each ADTS frame counts as 1024 samples: at 48000 Hz that is 21 ms, or exactly 1920 ticks
        // of 90 kHz.
        return int64_t(CountAdtsFrames(pFrame->pData, pFrame->nDataLen)) * 1024 * nUnits / nRate;
    case 31:
        return MpegAudioBlockSamples(pFrame->pData, pFrame->nDataLen) * nUnits / nRate;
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
