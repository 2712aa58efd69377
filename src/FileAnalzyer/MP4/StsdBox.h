// CStsdBox: the sample description of an MP4 track: codec (EncodeType from
// the sample-entry type), picture size or audio format, and the codec data
// of its configuration box ("avcC", "hvcC", "esds").
#pragma once

#include <cstdint>
#include <vector>

namespace Kavro {
namespace StreamParser {

// Sample-entry type (four bytes as stored, read big-endian) to EncodeType; 0
// when not known.
int Mp4VideoFourCCToEncodeType(uint32_t nType);
int Mp4AudioFourCCToEncodeType(uint32_t nType);
// QuickTime "ms"/"TS" sound entries carry a WAVE format tag in their last two bytes.
int Mp4AudioTagToEncodeType(uint16_t nTag);
// The object type indication of a visual "esds" to EncodeType; 0 for a type
// the converters do not take.
int Mp4VisualObjectTypeToEncodeType(uint8_t nObjectType);

// What an "esds" holds for the reader.
struct EsdsInfo {
    uint32_t nDecoderInfoLen;    // decoder-specific information
    const uint8_t* pDecoderInfo; // in the codec data
    uint8_t nObjectType;         // object type indication
};

class CStsdBox {
public:
    enum { kVideoTrack = 0, kAudioTrack = 1 };

    CStsdBox();

    // Bytes from the box start, the bytes left in the parent, the track type
    // of the "hdlr"; nEntry: which sample entry (0 the first). The box size;
    // nLen when below 16 bytes; -1 when the box is not an "stsd".
    int64_t Parse(const uint8_t* pBox, uint64_t nLen, int nTrackType, uint32_t nEntry = 0);
    // Sample entries the box states (read by Parse).
    uint32_t GetEntryCount() const { return m_nEntryCount; }

    // The readers of the configuration boxes, from the box start; 0 or -1.
    // Parameter sets become start-code units in the codec data.
    int GetAVCCInfo(const uint8_t* pBox, uint64_t nLen);
    int GetHVCCInfo(const uint8_t* pBox, uint64_t nLen);
    // The decoder-specific information is appended to the codec data.
    int GetESDSInfo(const uint8_t* pBox, uint64_t nLen, EsdsInfo* pInfo);

    int GetEncodeType() const { return m_nEncodeType; }
    int GetTrackType() const { return m_nTrackType; }
    int GetWidth() const { return m_nWidth; }
    int GetHeight() const { return m_nHeight; }
    int GetSampleRate() const { return m_nSampleRate; }
    // As stored: 24 for 24-bit PCM.
    int GetBitsPerSample() const { return m_nBitsPerSample; }
    // As the frames are handed out: 24-bit PCM gives the upper 16 bits of
    // each sample.
    int GetDeliveredBitsPerSample() const;
    int GetChannels() const { return m_nChannels; }
    // QuickTime PCM stored big-endian ("twos", "in24", big-endian "lpcm";
    // signed at 8 bits); the frames are handed out as the little-endian PCM
    // its encode type names.
    bool IsBigEndianPcm() const { return m_bBigEndianPcm; }
    // MPEG-2 video from a QuickTime sample entry ("m2v1", "xdv..."), whose
    // pictures may be stored a chunk each; MPEG-2 named by an "esds" object
    // type is stored a sample a picture.
    bool TakesChunkPictures() const;
    const uint8_t* GetCodecData() const
    {
        return m_codecData.empty() ? nullptr : m_codecData.data();
    }
    int GetCodecDataSize() const { return static_cast<int>(m_codecData.size()); }

private:
    void ParseCodecConfig(const uint8_t* pChildren, uint64_t nLen);
    // QuickTime PCM entries ("twos", "sowt", "in24", "lpcm"): width, byte
    // order and, in version 2, rate and channels; the encode type of the
    // PCM handed out, 0 for a width the converters do not take.
    void ParsePcmFormat(uint32_t nType, const uint8_t* pEntry, uint64_t nEntryLen,
                        uint64_t nConfig);
    void AppendNal(const uint8_t* pNal, uint32_t nLen);
    // The AAC-LC configuration of the entry's rate and channels, for an
    // "mp4a" whose "esds" gives none; nothing for a rate without an index.
    void BuildDefaultAacConfig();

    int32_t m_nEncodeType;
    bool m_bBigEndianPcm = false;
    bool m_bVideoObjectType = false; // the codec named by an "esds" object type
    int32_t m_nTrackType;
    int32_t m_nWidth;
    int32_t m_nHeight;
    int32_t m_nSampleRate;
    int32_t m_nBitsPerSample;
    int32_t m_nChannels;
    uint32_t m_nEntryCount = 0;
    std::vector<uint8_t> m_codecData;
};

} // namespace StreamParser
} // namespace Kavro
