// CMKVTrackObject: the track list of a Matroska file (number, kind, codec as
// the parser's EncodeType, picture size, audio format, CodecPrivate).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Kavro {
namespace StreamParser {

struct MKVTrackInfo {
    uint32_t nTrackNumber;
    uint8_t nTrackType;  // 1 video, 2 audio, 0 other
    uint8_t nEncodeType; // 0 when the CodecID is not known
    int32_t nPixelHeight;
    int32_t nPixelWidth;
    double dSamplingFrequency; // 8000 by default (when an Audio element is met)
    int32_t nChannels;         // 1 by default
    int32_t nBitDepth;         // 16 by default
    uint32_t nCodecPrivateLen;
    uint64_t nCodecPrivateOffset; // of its content, from the Tracks element's first byte
    bool bMsAcm;                  // "A_MS/ACM": the codec is the WAVEFORMATEX's format tag
    // Where the codec's configuration starts in CodecPrivate (an AAC
    // AudioSpecificConfig behind a WAVEFORMATEX), 0 for the whole.
    uint32_t nConfigOffset;
    bool bAdtsFrames; // AAC frames stored with their ADTS headers
    // Language and LanguageBCP47 as ISO 639-2 ("" for none or "und"), and
    // whether each element was there at all.
    char szLanguage[4];
    char szBcp47Language[4];
    bool bLanguage;
    bool bBcp47;
    // DisplayWidth and DisplayHeight (0 when absent) and DisplayUnit.
    int32_t nDisplayWidth;
    int32_t nDisplayHeight;
    int32_t nDisplayUnit;
};

class CMKVTrackObject {
public:
    enum {
        kMaxTracks = 256,
        kWaveFormatSize = 18,
        kExtensibleTag = 0xFFFE,
        kExtensibleSize = 40, // a WAVEFORMATEX with its 22 bytes of WAVEFORMATEXTENSIBLE
    };

    virtual ~CMKVTrackObject() {}

    // The whole Tracks element (id and size included): 3 when it is not a
    // Tracks element, else 0.
    int ParseTracks(const uint8_t* pElement, size_t nLen);
    // A copy of the first track with that number; zeroed when none.
    MKVTrackInfo GetTrack(uint32_t nTrackNumber) const;
    const std::vector<MKVTrackInfo>& GetTracks() const { return m_tracks; }

    // The language a track is in as players take it: LanguageBCP47 where
    // given, else Language, else "eng" (the element's default); "" unknown.
    static void TrackLanguage(const MKVTrackInfo& track, char szOut[4]);
    // The picture size a track is shown at: DisplayWidth/Height in pixels
    // where given, else PixelWidth/Height; 0 unknown.
    static void ShownSize(const MKVTrackInfo& track, int32_t* pnWidth, int32_t* pnHeight);

    // CodecID to EncodeType (0 when not known).
    static int CodecIdToEncodeType(const uint8_t* pCodecId, size_t nLen);

private:
    // Names the codec of an "A_MS/ACM" track by the WAVEFORMATEX at the
    // start of its CodecPrivate (by its SubFormat's tag when extensible); a
    // tag no converter takes leaves it unknown.
    static void ReadWaveFormat(const uint8_t* pPrivate, size_t nLen, MKVTrackInfo* pTrack);
    void ParseTrackElement(uint32_t nId, const uint8_t* pContent, size_t nSize,
                           MKVTrackInfo* pTrack);

    std::vector<MKVTrackInfo> m_tracks;
};

} // namespace StreamParser
} // namespace Kavro
