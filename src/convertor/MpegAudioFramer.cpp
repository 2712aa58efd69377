#include "convertor/MpegAudioFramer.h"

namespace Kavro {
namespace StreamConvertor {

namespace {
// kbit/s by [MPEG-1 or not][layer I, II, III][index].
const int kBitRates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
// By version bits (0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1) and rate index.
const int kSampleRates[4][3] = {
    {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
} // namespace

int CMpegAudioFramer::FrameLength(const uint8_t* p)
{
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return 0;
    int nVersion = (p[1] >> 3) & 3;
    int nLayerBits = (p[1] >> 1) & 3;
    int nRateIndex = (p[2] >> 4) & 15;
    int nSampleIndex = (p[2] >> 2) & 3;
    int nPadding = (p[2] >> 1) & 1;
    if (nVersion == 1 || nLayerBits == 0 || nRateIndex == 0 || nRateIndex == 15 ||
        nSampleIndex == 3)
        return 0;
    int nLayer = 4 - nLayerBits; // 1, 2 or 3
    bool bMpeg1 = nVersion == 3;
    int nBitRate = kBitRates[bMpeg1 ? 0 : 1][nLayer - 1][nRateIndex] * 1000;
    int nSampleRate = kSampleRates[nVersion][nSampleIndex];
    if (nLayer == 1)
        return (12 * nBitRate / nSampleRate + nPadding) * 4;
    if (nLayer == 3 && !bMpeg1)
        return 72 * nBitRate / nSampleRate + nPadding;
    return 144 * nBitRate / nSampleRate + nPadding;
}

int CMpegAudioFramer::Push(const uint8_t* pData, int nLength,
                           const std::function<void(const uint8_t*, int)>& pfnFrame)
{
    if (!pData || nLength <= 0)
        return 0;
    m_carry.insert(m_carry.end(), pData, pData + nLength);
    const uint8_t* p = m_carry.data();
    const size_t nSize = m_carry.size();
    size_t i = 0;
    int nFrames = 0;
    while (nSize - i >= 4) {
        int nFrameLen = FrameLength(p + i);
        if (nFrameLen < 4) {
            ++i;
            continue;
        }
        if (nSize - i < size_t(nFrameLen))
            break; // completed by a later piece
        pfnFrame(p + i, nFrameLen);
        ++nFrames;
        i += size_t(nFrameLen);
    }
    m_carry.erase(m_carry.begin(), m_carry.begin() + long(i));
    // What is left is at most the start of one frame; more is damage.
    if (m_carry.size() > kMaxFrame)
        m_carry.clear();
    return nFrames;
}

} // namespace StreamConvertor
} // namespace Kavro
