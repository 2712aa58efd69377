// CMKVTrackObject: the track list of a Matroska file (number, kind, codec as
// the parser's EncodeType, picture size, audio format, CodecPrivate, default
// and enabled flags, the compression of its frames), the choice of one track
// of a kind, and the restoring of compressed frames.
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
    // FlagDefault and FlagEnabled, 1 where the entry leaves them out.
    bool bDefault;
    bool bEnabled;
    // How the frames (and, by nEncodingScope, the CodecPrivate) are stored.
    uint8_t nCompression;            // MKVCompression
    uint8_t nEncodingScope;          // 1 frames, 2 CodecPrivate
    double dOutputSamplingFrequency; // 0 when not given
    uint8_t nAacObjectType;          // by the CodecID's profile, for a config built from it
    bool bAacSbr;                    // the CodecID names SBR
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
    // The clockwise turn its Projection states (0 for none or no plain turn),
    // and 1 when it mirrors the picture left to right before that turn.
    int32_t nRotation;
    int32_t nMirror;
    uint64_t nDefaultDuration;       // ns a frame lasts as the track states it, 0 when not given
};

// The ContentCompression of a track's ContentEncoding.
enum MKVCompression : uint8_t {
    MKV_COMP_NONE = 0,
    MKV_COMP_ZLIB = 1,  // ContentCompAlgo 0
    MKV_COMP_STRIP = 2, // ContentCompAlgo 3: ContentCompSettings stripped from the front
    // Encrypted, another algorithm or several encodings: no frame can be
    // restored, the track is left out.
    MKV_COMP_UNSUPPORTED = 3,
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
    // The track of a kind (1 video, 2 audio) a player plays: of the enabled
    // ones, a default one whose codec pfnDelivered takes, else the first it
    // takes, else the default or first one; 0 when none is enabled.
    uint32_t ChooseTrack(uint8_t nTrackType, bool (*pfnDelivered)(int nEncodeType)) const;
    // Entries of a kind.
    int CountTracks(uint8_t nTrackType) const;

    // The language a track is in as players take it: LanguageBCP47 where
    // given, else Language, else "eng" (the element's default); "" unknown.
    static void TrackLanguage(const MKVTrackInfo& track, char szOut[4]);
    // The picture size a track is shown at: DisplayWidth/Height in pixels
    // where given, else PixelWidth/Height; 0 unknown.
    static void ShownSize(const MKVTrackInfo& track, int32_t* pnWidth, int32_t* pnHeight);

    // CodecID to EncodeType (0 when not known).
    static int CodecIdToEncodeType(const uint8_t* pCodecId, size_t nLen);

    // The track's CodecPrivate as its codec reads it (restored where it is
    // stored compressed; an AAC configuration built from the CodecID and the
    // Audio element where none is stored); empty when none.
    const std::vector<uint8_t>& GetCodecPrivate(uint32_t nTrackNumber) const;
    // A frame of the track as stored into *pOut as its codec reads it: false
    // when it cannot be restored (damaged) or would grow past nCap bytes. Only
    // for tracks whose nCompression is ZLIB or STRIP.
    bool RestoreFrame(uint32_t nTrackNumber, const uint8_t* pData, size_t nLen, size_t nCap,
                      std::vector<uint8_t>* pOut) const;
    // The same for any track kind: the header-stripped bytes go in front, or
    // the zlib stream is inflated.
    static bool Restore(uint8_t nCompression, const std::vector<uint8_t>& stripped,
                        const uint8_t* pData, size_t nLen, size_t nCap, std::vector<uint8_t>* pOut);
    // The AudioSpecificConfig players build for AAC stored without one: the
    // CodecID's profile, the sampling frequency index and the channels; with
    // SBR the explicit extension at the output rate. Empty for a rate with
    // no index.
    static std::vector<uint8_t> BuildAacConfig(const MKVTrackInfo& track);

private:
    // Names the codec of an "A_MS/ACM" track by the WAVEFORMATEX at the
    // start of its CodecPrivate (by its SubFormat's tag when extensible); a
    // tag no converter takes leaves it unknown.
    static void ReadWaveFormat(const uint8_t* pPrivate, size_t nLen, MKVTrackInfo* pTrack);
    void ParseTrackElement(uint32_t nId, const uint8_t* pContent, size_t nSize,
                           MKVTrackInfo* pTrack);

    // Reads a ContentEncodings element into the track; the settings' offset
    // is from the element's content.
    static void ParseContentEncodings(const uint8_t* pContent, size_t nSize, MKVTrackInfo* pTrack,
                                      size_t* pnSettingsAt, size_t* pnSettingsLen);

    struct TrackBytes {
        std::vector<uint8_t> codecPrivate;
        std::vector<uint8_t> stripped; // ContentCompSettings of header stripping
    };
    std::vector<MKVTrackInfo> m_tracks;
    std::vector<TrackBytes> m_bytes; // beside m_tracks
};

} // namespace StreamParser
} // namespace Kavro
