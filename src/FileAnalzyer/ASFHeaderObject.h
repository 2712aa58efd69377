// CASFHeaderObject: what the ASF file parser takes from the Header Object:
// the file properties, the header of one video and one audio stream (the
// first of a kind whose codec is known, else the first), their stream numbers
// and the video stream's codec extra data, the other streams of the kinds, and
// the audio streams of a known coding the sound may go on from.
#pragma once

#include <cstdint>

#include "StreamAnalzyer/FrameInfo.h"
#include "StreamAnalzyer/LogicData.h"

namespace Kavro {
namespace StreamParser {

class CFileCursor;

class CASFHeaderObject {
public:
    enum : uint32_t {
        kFilePropertiesSize = 104,
        kVideoHeaderSize = 51, // image size, flags, format data size, BITMAPINFOHEADER
        kAudioFormatSize = 18, // WAVEFORMATEX
        kMaxHeaderSize = 64u << 20,
    };
    // Audio streams of a known coding kept for the sound to go on from.
    enum { kMaxSoundStreams = 16 };

    CASFHeaderObject();

    // Reads the Header Object at the reader and parses it; the reader ends
    // behind it. 13 for no reader or no memory; 0 otherwise, also when there
    // is no Header Object (nothing is taken then).
    int ReadHeaderObject(CFileCursor* pReader);
    // Walks the child objects of a whole Header Object.
    void ParseHeaderObjects(const uint8_t* pData, uint32_t nLength);

    // The EncodeType of a compression FourCC (upper-cased in place first).
    static int FourCCToEncodeType(char* pFourCC);

    void FillAudioInfo(FrameInfo* pFrame) const;
    // The same for the audio stream of that number (the taken one for a
    // number not kept).
    void FillAudioInfo(FrameInfo* pFrame, int nStreamNumber) const;
    void FillVideoInfo(FrameInfo* pFrame) const;

    // The minimum data packet size of the file properties.
    uint32_t GetPacketSize() const;
    // The preroll of the file properties (ms): presentation times run from it.
    uint64_t GetPreroll() const;
    // The broadcast flag of the file properties: written live, the file size,
    // packet count and durations are not known.
    bool IsBroadcast() const;
    int GetVideoEncodeType() const { return m_nVideoEncodeType; }
    int GetVideoStreamNumber() const { return m_nVideoStreamNumber; }
    int GetAudioStreamNumber() const { return m_nAudioStreamNumber; }
    const CByteBuffer& GetCodecData() const { return m_codecData; }
    // Raw AAC frames (format tag 255, 0x706D) with the AudioSpecificConfig
    // of the WAVEFORMATEX extra data, which each frame's ADTS header is made of.
    bool IsRawAac() const { return m_audioConfig.GetLength() >= 2; }
    const CByteBuffer& GetAudioConfig() const { return m_audioConfig; }
    // The same for the audio stream of that number.
    bool IsRawAac(int nStreamNumber) const
    {
        return GetAudioConfig(nStreamNumber).GetLength() >= 2;
    }
    const CByteBuffer& GetAudioConfig(int nStreamNumber) const;
    // The audio streams of a known coding in the header's order, the taken
    // one among them: their count and stream numbers.
    int GetSoundStreams() const { return m_nSounds; }
    int GetSoundStreamNumber(int nIndex) const
    {
        return nIndex >= 0 && nIndex < m_nSounds ? m_sounds[nIndex].nStreamNumber : 0;
    }
    const uint8_t* GetVideoHeader() const { return m_abyVideoHeader; }
    const uint8_t* GetAudioFormat() const { return m_abyAudioFormat; }
    // Video and audio streams beside the ones taken, and whether a stream
    // number is one of them (its payloads are not delivered).
    int GetOtherVideoStreams() const { return m_nOtherVideo; }
    int GetOtherAudioStreams() const { return m_nOtherAudio; }
    bool IsOtherStream(int nStreamNumber) const
    {
        return nStreamNumber >= 0 && nStreamNumber < 128 && m_abOther[nStreamNumber];
    }
    // What the header states about the recording: the file's creation date,
    // the video's encoded image size, the streams' languages.
    void GetStatedInfo(SourceInfo* pInfo) const;

private:
    enum { kMaxLanguages = 128, kMaxLanguageStreams = 128 };

    void ParseStreamProperties(const uint8_t* pObject, uint64_t nSize);
    // The Language List and the Extended Stream Properties' language indexes
    // of a Header Extension object.
    void ParseHeaderExtension(const uint8_t* pObject, uint64_t nSize);
    void ParseLanguageList(const uint8_t* pObject, uint64_t nSize);
    struct SoundStream {
        int32_t nStreamNumber = 0;
        uint8_t abyFormat[kAudioFormatSize] = {};
        CByteBuffer config;
    };
    const SoundStream* FindSound(int nStreamNumber) const;
    // A WAVEFORMATEX's description of frames.
    static void FillAudioFormat(const uint8_t* pFormat, bool bRawAac, FrameInfo* pFrame);
    // The language of a stream number, "" unknown.
    const char* StreamLanguage(int nStreamNumber) const;

    uint8_t m_abyFileProperties[kFilePropertiesSize];
    uint8_t m_abyVideoHeader[kVideoHeaderSize];
    uint8_t m_abyAudioFormat[kAudioFormatSize];
    int32_t m_nVideoEncodeType;
    int32_t m_nVideoStreamNumber;
    int32_t m_nAudioStreamNumber;
    CByteBuffer m_codecData;
    CByteBuffer m_audioConfig;
    SoundStream m_sounds[kMaxSoundStreams];
    int m_nSounds = 0;
    int32_t m_nOtherVideo = 0;
    int32_t m_nOtherAudio = 0;
    bool m_abOther[128] = {}; // by stream number (7 bits)
    // ISO 639-2 of each entry of the Language List ("" for one not known),
    // and each stream number's index into it (-1 for none).
    char m_aszLanguages[kMaxLanguages][4] = {};
    int m_nLanguages = 0;
    int16_t m_anStreamLanguage[kMaxLanguageStreams];
};

} // namespace StreamParser
} // namespace Kavro
