#include "FileAnalzyer/MKVTrackObject.h"

#include <algorithm>
#include <cstring>

#include "FileAnalzyer/MKVEbml.h"
#include "FileAnalzyer/StatedInfo.h"
#include "StreamAnalzyer/FrameInfo.h"

namespace Kavro {
namespace StreamParser {

namespace {

enum : uint32_t {
    kTrackEntry = 0xAE,
    kTrackNumber = 0xD7,
    kTrackType = 0x83,
    kCodecId = 0x86,
    kCodecPrivate = 0x63A2,
    kVideo = 0xE0,
    kAudio = 0xE1,
    kPixelWidth = 0xB0,
    kPixelHeight = 0xBA,
    kSamplingFrequency = 0xB5,
    kChannels = 0x9F,
    kBitDepth = 0x6264,
    kLanguage = 0x22B59C,
    kLanguageBcp47 = 0x22B59D,
    kDisplayWidth = 0x54B0,
    kDisplayHeight = 0x54BA,
    kDisplayUnit = 0x54B2,
};

// Calls fn(id, content, size, offset of the content) for each child; sizes
// are cut to what the parent holds.
template <typename Fn>
void ForEachChild(const uint8_t* p, size_t nLen, Fn fn)
{
    size_t nPos = 0;
    EbmlElement e;
    while (nPos < nLen && ReadEbmlElement(p + nPos, nLen - nPos, &e)) {
        const size_t nRest = nLen - nPos - static_cast<size_t>(e.nHeadLen);
        const size_t nSize = e.nSize < nRest ? static_cast<size_t>(e.nSize) : nRest;
        fn(e.nId, p + nPos + e.nHeadLen, nSize, nPos + static_cast<size_t>(e.nHeadLen));
        nPos += static_cast<size_t>(e.nHeadLen) + nSize;
    }
}

int32_t ReadInt32(const uint8_t* p, size_t nSize)
{
    const uint64_t n = nSize <= 8 ? ReadEbmlUInt(p, nSize) : 0;
    return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

} // namespace

int CMKVTrackObject::CodecIdToEncodeType(const uint8_t* pCodecId, size_t nLen)
{
    // The whole CodecID (up to a zero byte), or a prefix where bWhole is false.
    size_t nText = 0;
    while (nText < nLen && pCodecId[nText] != 0)
        ++nText;
    struct Row {
        const char* pszId;
        bool bWhole;
        int nEncodeType;
    };
    static const Row kRows[] = {
        {"V_MPEG4/ISO/AVC", true, 4},    {"V_MPEG4/ISO/ASP", true, 1}, {"A_PCM/INT/LIT", true, 7},
        {"A_AAC", false, 26},            {"A_MPEG/L3", false, 33},     {"A_MS/ACM", false, 14},
        {"A_AC3", true, 49},             {"V_MPEGH/ISO/HEVC", true, 12},
        {"A_MPEG/L2", true, 31},         {"A_MPEG/L1", true, 31},
        // (MPEG-1 video, "V_MPEG1", is not taken: the stream readers have no
        // MPEG-1 video either.)
        {"V_MPEG2", true, 9},
    };
    for (const Row& row : kRows) {
        const size_t n = strlen(row.pszId);
        if (row.bWhole ? (nText == n && memcmp(pCodecId, row.pszId, n) == 0)
                       : (nText >= n && memcmp(pCodecId, row.pszId, n) == 0))
            return row.nEncodeType;
    }
    return 0;
}

void CMKVTrackObject::ParseTrackElement(uint32_t nId, const uint8_t* pContent, size_t nSize,
                                        MKVTrackInfo* pTrack)
{
    switch (nId) {
    case kTrackType:
        if (nSize >= 1 && (pContent[0] == 1 || pContent[0] == 2))
            pTrack->nTrackType = pContent[0];
        break;
    case kCodecId:
        pTrack->nEncodeType = static_cast<uint8_t>(CodecIdToEncodeType(pContent, nSize));
        pTrack->bMsAcm = nSize >= 8 && memcmp(pContent, "A_MS/ACM", 8) == 0;
        break;
    case kTrackNumber:
        if (nSize >= 1 && nSize <= 4)
            pTrack->nTrackNumber = static_cast<uint32_t>(ReadEbmlUInt(pContent, nSize));
        break;
    case kVideo:
        pTrack->nTrackType = 1;
        ForEachChild(pContent, nSize,
                     [pTrack](uint32_t nChild, const uint8_t* p, size_t n, size_t) {
                         if (nChild == kPixelWidth)
                             pTrack->nPixelWidth = ReadInt32(p, n);
                         else if (nChild == kPixelHeight)
                             pTrack->nPixelHeight = ReadInt32(p, n);
                         else if (nChild == kDisplayWidth)
                             pTrack->nDisplayWidth = ReadInt32(p, n);
                         else if (nChild == kDisplayHeight)
                             pTrack->nDisplayHeight = ReadInt32(p, n);
                         else if (nChild == kDisplayUnit)
                             pTrack->nDisplayUnit = ReadInt32(p, n);
                     });
        break;
    case kAudio:
        pTrack->nTrackType = 2;
        pTrack->dSamplingFrequency = 8000.0;
        pTrack->nChannels = 1;
        pTrack->nBitDepth = 16;
        ForEachChild(pContent, nSize,
                     [pTrack](uint32_t nChild, const uint8_t* p, size_t n, size_t) {
                         if (nChild == kChannels) {
                             pTrack->nChannels = ReadInt32(p, n);
                         } else if (nChild == kBitDepth) {
                             pTrack->nBitDepth = ReadInt32(p, n);
                         } else if (nChild == kSamplingFrequency) {
                             // A big-endian float of 4 or 8 bytes.
                             double dValue = 0;
                             if (n == 8) {
                                 const uint64_t nBits = ReadEbmlUInt(p, 8);
                                 memcpy(&dValue, &nBits, 8);
                             } else if (n == 4) {
                                 const uint32_t nBits = static_cast<uint32_t>(ReadEbmlUInt(p, 4));
                                 float fValue = 0;
                                 memcpy(&fValue, &nBits, 4);
                                 dValue = fValue;
                             }
                             pTrack->dSamplingFrequency =
                                 dValue > 0.0 && dValue <= 96000.0 ? dValue : 8000.0;
                         }
                     });
        break;
    case kCodecPrivate:
        pTrack->nCodecPrivateLen = static_cast<uint32_t>(nSize);
        break;
    case kLanguage:
        pTrack->bLanguage = true;
        NormaliseLanguage(reinterpret_cast<const char*>(pContent), nSize, pTrack->szLanguage);
        break;
    case kLanguageBcp47:
        pTrack->bBcp47 = true;
        Bcp47Language(reinterpret_cast<const char*>(pContent), nSize, pTrack->szBcp47Language);
        break;
    default:
        break;
    }
}

void CMKVTrackObject::ReadWaveFormat(const uint8_t* p, size_t nLen, MKVTrackInfo* pTrack)
{
    pTrack->nEncodeType = 0;
    if (p == nullptr || nLen < kWaveFormatSize - 2)
        return;
    auto le16 = [p](size_t nAt) { return p[nAt] | p[nAt + 1] << 8; };
    int nTag = le16(0);
    const int nBits = le16(14);
    // The end of the extra bytes behind the WAVEFORMATEX, as many as it says
    // and holds.
    const size_t nExtraSize = nLen >= kWaveFormatSize ? static_cast<size_t>(le16(16)) : 0;
    const size_t nEnd = kWaveFormatSize +
                        std::min(nExtraSize, nLen >= kWaveFormatSize ? nLen - kWaveFormatSize : 0);
    // Where the extra bytes of the tag's own format start.
    size_t nAt = kWaveFormatSize;
    int nValidBits = 0; // of each sample, where the format says
    if (nTag == kExtensibleTag) {
        // WAVEFORMATEXTENSIBLE: the valid bits of a sample, the channel mask,
        // then a SubFormat GUID of the wave format family, whose first two
        // bytes are the format tag.
        static const uint8_t kFamily[14] = {0, 0, 0,    0, 0x10, 0,    0x80,
                                            0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        if (nEnd < kExtensibleSize || memcmp(p + 26, kFamily, sizeof(kFamily)) != 0)
            return;
        nValidBits = le16(18);
        nTag = le16(24);
        nAt = kExtensibleSize;
    }
    // Raw AAC frames need the AudioSpecificConfig at nConfig (at least 2 bytes).
    auto aacConfigAt = [&](size_t nConfig) {
        if (nEnd < nConfig + 2)
            return;
        pTrack->nEncodeType = ENCODE_AUDIO_AAC;
        pTrack->nConfigOffset = static_cast<uint32_t>(nConfig);
        pTrack->nCodecPrivateLen = static_cast<uint32_t>(nEnd);
    };
    switch (nTag) {
    case 1:
        // PCM at 8, 16 or 24 bits (24 handed out as 16); more valid bits
        // than each sample holds is no layout to read.
        if ((nBits == 8 || nBits == 16 || nBits == 24) && nValidBits <= nBits) {
            pTrack->nBitDepth = nBits;
            pTrack->nEncodeType = ENCODE_AUDIO_PCM8;
        }
        break;
    case 6:
        pTrack->nEncodeType = ENCODE_AUDIO_G711A;
        break;
    case 7:
        pTrack->nEncodeType = ENCODE_AUDIO_G711U;
        break;
    case 0x50:
        pTrack->nEncodeType = ENCODE_AUDIO_MPEG;
        break;
    case 0x55:
        pTrack->nEncodeType = ENCODE_AUDIO_MP3;
        break;
    case 0xFF:
    case 0x706D:
        aacConfigAt(nAt);
        break;
    case 0x1610: {
        // HEAACWAVEINFO: the payload type first (0 raw, 1 ADTS), the
        // AudioSpecificConfig behind its 12 bytes.
        if (nEnd < nAt + 12)
            break;
        const int nPayload = le16(nAt);
        if (nPayload == 0) {
            aacConfigAt(nAt + 12);
        } else if (nPayload == 1) {
            pTrack->nEncodeType = ENCODE_AUDIO_AAC;
            pTrack->bAdtsFrames = true;
        }
        break;
    }
    default:
        break;
    }
}

int CMKVTrackObject::ParseTracks(const uint8_t* pElement, size_t nLen)
{
    EbmlElement tracks;
    if (pElement == nullptr || !ReadEbmlElement(pElement, nLen, &tracks) ||
        tracks.nId != MKV_ID_TRACKS)
        return 3;
    const size_t nHead = static_cast<size_t>(tracks.nHeadLen);
    const size_t nRest = nLen - nHead;
    const size_t nContent = tracks.nSize < nRest ? static_cast<size_t>(tracks.nSize) : nRest;
    ForEachChild(pElement + nHead, nContent,
                 [&](uint32_t nId, const uint8_t* pEntry, size_t nSize, size_t nOffset) {
                     if (nId != kTrackEntry || m_tracks.size() >= kMaxTracks)
                         return;
                     MKVTrackInfo track;
                     memset(&track, 0, sizeof(track));
                     ForEachChild(
                         pEntry, nSize,
                         [&](uint32_t nChild, const uint8_t* p, size_t n, size_t nChildOffset) {
                             ParseTrackElement(nChild, p, n, &track);
                             if (nChild == kCodecPrivate)
                                 track.nCodecPrivateOffset = nHead + nOffset + nChildOffset;
                         });
                     if (track.bMsAcm) {
                         const uint64_t nAt = track.nCodecPrivateOffset;
                         const bool bFits = track.nCodecPrivateLen > 0 && nAt <= nLen &&
                                            track.nCodecPrivateLen <= nLen - nAt;
                         ReadWaveFormat(bFits ? pElement + nAt : nullptr,
                                        bFits ? track.nCodecPrivateLen : 0, &track);
                     }
                     // 16-bit PCM is its own codec; 24-bit PCM is handed out as
                     // 16-bit (the reader drops each sample's low byte).
                     if (track.nEncodeType == ENCODE_AUDIO_PCM8 &&
                         (track.nBitDepth == 16 || track.nBitDepth == 24))
                         track.nEncodeType = ENCODE_AUDIO_PCM16;
                     m_tracks.push_back(track);
                 });
    return 0;
}

void CMKVTrackObject::TrackLanguage(const MKVTrackInfo& track, char szOut[4])
{
    if (track.bBcp47 && track.szBcp47Language[0] != 0)
        memcpy(szOut, track.szBcp47Language, 4);
    else if (track.bLanguage)
        memcpy(szOut, track.szLanguage, 4);
    else
        memcpy(szOut, "eng", 4);
}

void CMKVTrackObject::ShownSize(const MKVTrackInfo& track, int32_t* pnWidth, int32_t* pnHeight)
{
    // Other display units (centimetres, inches, an aspect ratio) give no size.
    const bool bDisplay = track.nDisplayUnit == 0 && track.nDisplayWidth > 0 &&
                          track.nDisplayHeight > 0;
    *pnWidth = bDisplay ? track.nDisplayWidth : track.nPixelWidth;
    *pnHeight = bDisplay ? track.nDisplayHeight : track.nPixelHeight;
}

MKVTrackInfo CMKVTrackObject::GetTrack(uint32_t nTrackNumber) const
{
    for (const MKVTrackInfo& track : m_tracks) {
        if (track.nTrackNumber == nTrackNumber)
            return track;
    }
    MKVTrackInfo none;
    memset(&none, 0, sizeof(none));
    return none;
}

} // namespace StreamParser
} // namespace Kavro
