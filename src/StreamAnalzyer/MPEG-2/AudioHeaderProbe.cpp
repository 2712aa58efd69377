/*
 * Recognises ADTS and MPEG audio headers in raw bytes and derives frame length, sample count, rate
 * and channels from them. FrameAt and CountWholeFrames demand a frame right at the given byte,
 * complete in the buffer. ReadAdts and ReadMpegAudio instead search forward byte by byte and let
 * Confirmed weigh each candidate against the header that follows it. No state is kept between
 * calls.
 */
#include "StreamAnalzyer/MPEG-2/AudioHeaderProbe.h"

namespace Kavro {
namespace StreamParser {

namespace {

const int kAdtsRates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                            24000, 22050, 16000, 12000, 11025, 8000};
const int kMpegRates[3] = {44100, 48000, 32000};
// kbit/s by [MPEG-1 ? 0 : 1][layer I, II, III][index 1..14]
const int kMpegBitRates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};

// The mask skips the MPEG version and CRC bits but requires layer 0. A rate index below 12 keeps
// lookups inside kAdtsRates.
bool IsAdtsHeader(const uint8_t* p)
{
    return p[0] == 0xFF && (p[1] & 0xF6) == 0xF0 && ((p[2] >> 2) & 0x0F) < 12;
}

// The 13-bit length spans three bytes and includes the header: low bits 0 in p[3], 0x2E in p[4]
// and 0x60 in p[5] give 368 + 3 = 371.
int AdtsFrameLength(const uint8_t* p)
{
    return ((p[3] & 0x03) << 11) | (p[4] << 3) | (p[5] >> 5);
}

// Version, layer, bit rate and rate index all usable.
bool IsMpegAudioHeader(const uint8_t* p)
{
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return false;
    const int nVersion = (p[1] >> 3) & 3;
    const int nLayer = (p[1] >> 1) & 3;
    // Bit rate index 0 passes here although it yields no frame length; rate index 3 must not, as
    // kMpegRates has three entries.
    return nVersion != 1 && nLayer != 0 && (p[2] >> 4) != 15 && ((p[2] >> 2) & 3) != 3;
}

// The header at nPos counts (see the class comment). nHeader is the bytes
// needed to judge a successor; the successor must agree in bytes 1 and 2's
// fixed bits given by wMask (byte 1 high, byte 2 low).
template <typename IsHeader>
bool Confirmed(const uint8_t* p, int nLen, int nPos, int nFrameLen, int nHeader, uint16_t wMask,
               IsHeader isHeader)
{
    // Without a length no successor can be found, so only a header at the very start is believed.
    if (nFrameLen <= 0)
        return nPos == 0;
    const int nNext = nPos + nFrameLen;
    if (nNext == nLen)
        return true;
    // The successor's header is cut off or lies beyond the buffer; again only position 0 gets the
    // benefit of the doubt.
    if (nNext + nHeader > nLen)
        return nPos == 0;
    const uint16_t wHere = static_cast<uint16_t>((p[nPos + 1] << 8) | p[nPos + 2]);
    const uint16_t wNext = static_cast<uint16_t>((p[nNext + 1] << 8) | p[nNext + 2]);
    return isHeader(p + nNext) && (wHere & wMask) == (wNext & wMask);
}

} // namespace

int CAudioHeaderProbe::MpegAudioFrameLength(const uint8_t* p)
{
    if (p == nullptr || !IsMpegAudioHeader(p))
        return 0;
    const int nVersion = (p[1] >> 3) & 3;     // 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1
    const int nLayer = 4 - ((p[1] >> 1) & 3); // 1..3
    const int nBitRate = kMpegBitRates[nVersion == 3 ? 0 : 1][nLayer - 1][p[2] >> 4] * 1000;
    const int nShift = nVersion == 3 ? 0 : (nVersion == 2 ? 1 : 2);
    const int nRate = kMpegRates[(p[2] >> 2) & 3] >> nShift;
    const int nPadding = (p[2] >> 1) & 1;
    if (nBitRate == 0)
        return 0;
    if (nLayer == 1)
        return (12 * nBitRate / nRate + nPadding) * 4;
    if (nLayer == 3 && nVersion != 3)
        return 72 * nBitRate / nRate + nPadding;
    // MPEG-1 layer III at 128 kbit/s and 44100 Hz: 144 * 128000 / 44100 = 417, or 418 with
    // padding.
    return 144 * nBitRate / nRate + nPadding;
}

int CAudioHeaderProbe::FrameAt(const uint8_t* p, int nLen, bool bAdts, int* pnSamples,
                               int* pnRate)
{
    if (p == nullptr)
        return 0;
    int nFrameLen = 0;
    int nSamples = 0;
    int nRate = 0;
    if (bAdts) {
        if (nLen < 7 || !IsAdtsHeader(p))
            return 0;
        nFrameLen = AdtsFrameLength(p);
        if (nFrameLen < 7)
            return 0;
        // The field holds the number of raw data blocks less one, so 1 means 2048 samples.
        nSamples = 1024 * ((p[6] & 3) + 1);
        nRate = kAdtsRates[(p[2] >> 2) & 0x0F];
    } else {
        if (nLen < 4 || !IsMpegAudioHeader(p))
            return 0;
        nFrameLen = MpegAudioFrameLength(p);
        if (nFrameLen < 4)
            return 0;
        const int nVersion = (p[1] >> 3) & 3;
        const int nLayer = 4 - ((p[1] >> 1) & 3);
        nSamples = nLayer == 1 ? 384 : (nLayer == 3 && nVersion != 3 ? 576 : 1152);
        const int nShift = nVersion == 3 ? 0 : (nVersion == 2 ? 1 : 2);
        nRate = kMpegRates[(p[2] >> 2) & 3] >> nShift;
    }
    // A truncated frame counts as none, and the outputs stay untouched.
    if (nFrameLen > nLen)
        return 0;
    if (pnSamples != nullptr)
        *pnSamples = nSamples;
    if (pnRate != nullptr)
        *pnRate = nRate;
    return nFrameLen;
}

// All or nothing: two 417-byte frames followed by a partial third give 0, not 2.
int CAudioHeaderProbe::CountWholeFrames(const uint8_t* p, int nLen, bool bAdts)
{
    int nCount = 0;
    int nPos = 0;
    while (nPos < nLen) {
        const int n = FrameAt(p + nPos, nLen - nPos, bAdts, nullptr, nullptr);
        if (n <= 0)
            return 0;
        nPos += n;
        ++nCount;
    }
    return nCount;
}

bool CAudioHeaderProbe::ReadAdts(const uint8_t* p, int nLen, int* pnSampleRate, int* pnChannels)
{
    if (p == nullptr)
        return false;
    for (int i = 0; i + 7 <= nLen; ++i) {
        if (!IsAdtsHeader(p + i))
            continue;
        const int nFrameLen = AdtsFrameLength(p + i);
        // The mask compares byte 1, profile and rate index, leaving out the private and channel
        // bits of byte 2.
        if (nFrameLen < 7 || !Confirmed(p, nLen, i, nFrameLen, 7, 0xFFFC, IsAdtsHeader))
            continue;
        *pnSampleRate = kAdtsRates[(p[i + 2] >> 2) & 0x0F];
        *pnChannels = ((p[i + 2] & 1) << 2) | (p[i + 3] >> 6);
        return true;
    }
    return false;
}

bool CAudioHeaderProbe::ReadMpegAudio(const uint8_t* p, int nLen, int* pnSampleRate,
                                      int* pnChannels)
{
    if (p == nullptr)
        return false;
    for (int i = 0; i + 4 <= nLen; ++i) {
        if (!IsMpegAudioHeader(p + i))
            continue;
        // Version, layer and sample rate must match; bit rate, padding and the CRC bit may differ
        // between frames.
        if (!Confirmed(p, nLen, i, MpegAudioFrameLength(p + i), 4, 0xFE0C, IsMpegAudioHeader))
            continue;
        const int nVersion = (p[i + 1] >> 3) & 3;
        const int nShift = nVersion == 3 ? 0 : (nVersion == 2 ? 1 : 2);
        *pnSampleRate = kMpegRates[(p[i + 2] >> 2) & 3] >> nShift;
        *pnChannels = (p[i + 3] >> 6) == 3 ? 1 : 2;
        return true;
    }
    return false;
}

} // namespace StreamParser
} // namespace Kavro
