// MPEG audio and ADTS helpers declared in MediaHelper.h.
#include <cstring>

#include "StreamAnalzyer/MPEG-2/AudioHeaderProbe.h"
#include "StreamAnalzyer/MediaHelper.h"

namespace Kavro {
namespace StreamParser {

namespace {

// Writes fields MSB first into a 32-bit accumulator, storing it big-endian
// whenever it is full; Finish writes what is left.
struct AdtsBitWriter {
    // Pending bits sit right-aligned here, and nFreeBits says how many more fit; 32 means nothing
    // is pending.
    uint32_t dwAccu;
    int nFreeBits;
    uint8_t* pOut;
    int nPos;
    int nEnd;
    int nSizeBits;

    AdtsBitWriter(uint8_t* pBuf, int nSize)
        : dwAccu(0), nFreeBits(32), pOut(pBuf), nPos(0), nEnd(nSize), nSizeBits(nSize * 8)
    {
    }

    // Takes the low n bits of v, n at most 32. The mask keeps stray high bits out of the fields
    // before, and n = 32 has its own mask because shifting a 32-bit value by 32 is undefined.
    void Put(uint32_t v, int n)
    {
        v &= n >= 32 ? 0xFFFFFFFFu : ((1u << n) - 1);
        // Strictly less, so a field that exactly fills the word is stored at once and nFreeBits
        // never rests at 0.
        if (n < nFreeBits) {
            dwAccu = (dwAccu << n) | v;
            nFreeBits -= n;
            return;
        }
        // The field fills or crosses the word: its top nFreeBits bits complete the word and nRest
        // bits stay pending. In BuildAdtsHeader 30 bits precede the 13-bit length, so 2 of its
        // bits finish the first word and 11 wait.
        int nRest = n - nFreeBits;
        uint32_t dwWord = nFreeBits == 32 ? v : ((dwAccu << nFreeBits) | (v >> nRest));
        Store(dwWord, 4);
        dwAccu = nRest ? (v & ((1u << nRest) - 1)) : 0;
        nFreeBits = 32 - nRest;
    }

    // Left-aligns the pending bits and writes the whole bytes among them.
    void Finish()
    {
        // Must come last and once, since the pending bits are not cleared afterwards.
        int nUsed = 32 - nFreeBits;
        if (nUsed == 0)
            return;
        uint32_t dwWord = dwAccu << nFreeBits;
        Store(dwWord, (nUsed + 7) / 8);
    }

    void Store(uint32_t dwWord, int nBytes)
    {
        // Bytes go out from the top of the word down; those past nEnd are dropped silently.
        for (int i = 0; i < nBytes && nPos < nEnd; ++i)
            pOut[nPos++] = static_cast<uint8_t>(dwWord >> (24 - 8 * i));
    }
};

// Translates header bits into the codes MpegAudioBitRate takes. The reserved value 1 becomes 0,
// which yields rate 0 and so ends CountMpegAudioFrames.
int versionCode(int nVersionBits)
{
    switch (nVersionBits) {
    case 3:
        return 1;
    case 2:
        return 2;
    case 0:
        return 25;
    default:
        return 0;
    }
}

// Header bits run backwards: 1 is Layer III, 3 is Layer I. The reserved 0 stays 0 instead of
// becoming 4.
int layerNumber(int nLayerBits)
{
    return nLayerBits == 0 ? 0 : 4 - nLayerBits;
}

} // namespace

int MpegAudioSamplesPerFrame(int nVersionBits, int nLayerBits)
{
    bool bKnownVersion = nVersionBits == 0 || nVersionBits == 2 || nVersionBits == 3;
    if (!bKnownVersion)
        return 0;
    switch (nLayerBits) {
    case 3:
        return 384;
    case 2:
        return 1152;
    case 1:
        return nVersionBits == 3 ? 1152 : 576;
    default:
        return 0;
    }
}

int MpegAudioBitRate(int nVersion, int nLayer, int nBitRateIndex)
{
    static const int kMpeg1Layer2[15] = {0,   32,  48,  56,  64,  80,  96, 112,
                                         128, 160, 192, 224, 256, 320, 384};
    static const int kMpeg2Layer2[15] = {0,  8,  16, 24,  32,  40,  48, 56,
                                         64, 80, 96, 112, 128, 144, 160};
    // Index 0 (free format) and 15 (forbidden) give no usable rate, and 15 would also read past
    // the tables.
    if (nLayer != 2 || nBitRateIndex < 1 || nBitRateIndex > 14)
        return 0;
    if (nVersion == 1)
        return kMpeg1Layer2[nBitRateIndex];
    if (nVersion == 2 || nVersion == 25)
        return kMpeg2Layer2[nBitRateIndex];
    return 0;
}

int CountMpegAudioFrames(const uint8_t* pData, int nLen, int nSampleRate)
{
    if (!pData || nLen <= 0 || nSampleRate <= 0)
        return 0;
    int nFrames = 0;
    int64_t nOffset = 0;
    while (nOffset + 4 <= nLen) {
        const uint8_t* p = pData + nOffset;
        if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
            break;
        int nRate =
            MpegAudioBitRate(versionCode((p[1] >> 3) & 3), layerNumber((p[1] >> 1) & 3), p[2] >> 4);
        if (nRate == 0)
            break;
        // 1152 samples / 8 bits * 1000 gives 144000, plus the padding byte. 128 kbit/s at 44100 Hz
        // is 417 bytes, or 418 padded. The sample rate is the caller's, not the header's.
        int64_t nFrameLen = 144000LL * nRate / nSampleRate + ((p[2] >> 1) & 1);
        // Each frame must move past its own header, or damaged rates could crawl.
        if (nFrameLen < 4)
            break;
        // A header is enough to count a frame, so a last frame cut short counts too.
        ++nFrames;
        nOffset += nFrameLen;
    }
    return nFrames;
}

int CountAdtsFrames(const uint8_t* pData, int nLen)
{
    if (!pData || nLen <= 0)
        return 0;
    int nFrames = 0;
    int64_t nOffset = 0;
    while (nOffset + 7 <= nLen) {
        const uint8_t* p = pData + nOffset;
        if (p[0] != 0xFF || p[1] != 0xF1)
            break;
        // The 13-bit length spans three bytes and includes the header, so a value below 7 ends the
        // count.
        int nFrameLen = (p[3] & 0x03) << 11 | p[4] << 3 | p[5] >> 5;
        if (nFrameLen < 7)
            break;
        ++nFrames;
        nOffset += nFrameLen;
    }
    return nFrames;
}

int GetAudioFrameDuration(const FrameInfo* pFrame)
{
    if (!pFrame || pFrame->nSampleRate <= 0)
        return 0;
    const int64_t nRate = pFrame->nSampleRate;
    const int64_t nLen = pFrame->nFrameBodyLen > 0 ? pFrame->nFrameBodyLen : 0;
    switch (pFrame->nEncodeType) {
    case ENCODE_AUDIO_MPEG: {
        // Frames of every layer, each sized by its own header.
        const uint8_t* p = pFrame->pFrameBody;
        if (!p || nLen < 4)
            return 0;
        int64_t nFrames = 0;
        for (int64_t nOffset = 0; nOffset + 4 <= nLen; ++nFrames) {
            const int nFrameLen = CAudioHeaderProbe::MpegAudioFrameLength(p + nOffset);
            if (nFrameLen < 4)
                break;
            nOffset += nFrameLen;
        }
        // The first header's sample count stands for every frame: two MPEG-1 Layer II frames at
        // 48000 Hz last 2 * 1152 * 1000 / 48000 = 48 ms.
        int64_t nSamples = MpegAudioSamplesPerFrame((p[1] >> 3) & 3, (p[1] >> 1) & 3);
        return static_cast<int>(nFrames * nSamples * 1000 / nRate);
    }
    case ENCODE_AUDIO_AAC: {
        if (!pFrame->pFrameBody)
            return 0;
        int64_t nFrames = CountAdtsFrames(pFrame->pFrameBody, static_cast<int>(nLen));
        // 1024 samples a frame, multiplied before dividing so the fraction is lost once: three
        // frames at 48000 Hz give 64 ms, not 3 * 21.
        return static_cast<int>(nFrames * 1024000 / nRate);
    }
    case ENCODE_AUDIO_PCM16:
        // Two bytes a sample, counted as one channel: 320 bytes at 8000 Hz are 20 ms.
        return static_cast<int>(nLen * 1000 / (nRate * 2));
    case ENCODE_AUDIO_G711A:
    case ENCODE_AUDIO_G711U:
    case ENCODE_AUDIO_PCM8:
        return static_cast<int>(nLen * 1000 / nRate);
    default:
        return 0;
    }
}

int32_t GetAudioFrameEnd(const FrameInfo* pFrame)
{
    if (!pFrame)
        return 0;
    // Added in 64 bits so that a stamp near the limit cannot wrap before it is clipped.
    const int64_t nEnd = static_cast<int64_t>(pFrame->nTimeStamp) + GetAudioFrameDuration(pFrame);
    return nEnd > INT32_MAX ? INT32_MAX : static_cast<int32_t>(nEnd);
}

int BuildAdtsHeader(const uint8_t* pAsc, int nAscLen, int nPayloadLen, uint8_t* pOut)
{
    if (!pAsc || nAscLen < 2 || !pOut)
        return -1;
    // aac_frame_length has 13 bits.
    if (nPayloadLen < 0 || nPayloadLen > 0x1FFF - 7)
        return -1;
    // pOut needs room for 7 bytes; it is untouched when a check above fails.
    AdtsBitWriter w(pOut, 7);
    w.Put(0xFFF, 12); // syncword
    w.Put(0, 1);      // ID: MPEG-4
    w.Put(0, 2);      // layer
    w.Put(1, 1);      // protection_absent
    w.Put(1, 2);      // profile: AAC LC, whatever the config names
    // The sampling frequency index straddles the config bytes: 11 90 (hex) gives 2 + 1 = 3, which
    // is 48000 Hz, and the next field then reads 2 channels.
    w.Put(static_cast<uint32_t>(((pAsc[0] << 1) & 0x0F) + (pAsc[1] >> 7)), 4);
    w.Put(0, 1);                     // private bit
    w.Put((pAsc[1] >> 3) & 0x0F, 3); // channel_configuration
    w.Put(0, 1);                     // original/copy
    w.Put(0, 1);                     // home
    w.Put(0, 1);                     // copyright identification bit
    w.Put(0, 1);                     // copyright identification start
    // The length counts the header itself, as CountAdtsFrames expects; the largest payload, 8184,
    // gives 8191.
    w.Put(static_cast<uint32_t>(nPayloadLen + 7), 13);
    w.Put(0x7FF, 11); // buffer fullness: variable rate
    w.Put(0, 2);      // one raw data block
    // Of the 56 bits, 24 are still pending here; this writes the last three bytes.
    w.Finish();
    return 0;
}

} // namespace StreamParser
} // namespace Kavro
