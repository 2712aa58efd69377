// CAviHeaderList: the 4104-byte "hdrl" list of an AVI file (avih, a strl per
// stream with its super index, the OpenDML odml list and a JUNK filler), with
// the statistics it reports. Its size never changes, so it is rewritten in
// place at the end.
#pragma once
#include <cstdint>

#include "Utils/RateFraction.h"
#include "package/AviIndex.h"
#include "package/StreamPackage.h"

namespace Kavro {
namespace StreamPackage {

class CAviHeaderList {
public:
    enum {
        kListSize = 4104,
        kVideoStrlSize = 1156,
        kAudioStrlBase = 1134,
        kOdmlSize = 268,
        kMaxPrivate = 16
    };

    CAviHeaderList();

    // rate: the stated picture rate, 0/0 without one (the usual 25 is declared).
    void SetVideo(int nEncodeType, int nWidth, int nHeight, RateFraction rate);
    // False (nothing set) when the codec has no WAVE format tag.
    bool SetAudio(int nEncodeType, int nChannels, int nBitsPerSample, int nSampleRate,
                  const uint8_t* pPrivate, int nPrivateLen);
    bool HasVideo() const { return m_bVideo; }
    bool HasAudio() const { return m_bAudio; }
    int AudioEncodeType() const { return m_nAudioEncodeType; }

    void CountVideo(uint32_t nPayload);
    // The pictures' chunks after the first (empty ones in gaps among them)
    // cover nSpan 90 kHz ticks: the stream's rate is their average step (AVI
    // has a rate only), so that the pictures last as long as the stamps say.
    void SetVideoSpan(int64_t nSpan, uint32_t nChunks);
    void CountAudio(uint32_t nPayload);
    // The audio stream's start, in its own units (AAC: frames of 1024
    // samples; sample-based audio: samples): where the readers that honour
    // it place the first chunk.
    void SetAudioStart(uint32_t nUnits) { m_nAudioStart = nUnits; }
    // Samples of one unit of the audio stream's start and length.
    int64_t AudioUnitSamples() const { return m_nWaveFormat == 0xFF ? 1024 : 1; }
    // Samples of the audio written so far (AAC: 1024 a chunk); 0 for codecs
    // timed otherwise.
    int64_t AudioSamples() const;
    // Bytes of one sample of every channel for sample-based audio, else 0.
    uint32_t AudioBlock() const;
    int AudioWaveFormat() const { return m_nWaveFormat; }
    int AudioBitsPerSample() const { return m_nBitsPerSample; }
    // Registers one closed RIFF's standard index in a stream's super index;
    // false when the super index is full.
    bool AddIndex(int nStream, uint64_t nOffset, uint32_t nSize, uint32_t nEntries);
    bool SuperIndexFull() const { return m_videoIndex.IsFull() || m_audioIndex.IsFull(); }

    // The whole list, kListSize bytes.
    void Serialise(uint8_t* pOut) const;

private:
    // Microseconds per frame: from the stated rate where the measured step
    // agrees with it, else measured, else stated (0 without).
    uint32_t FrameMicroseconds() const;
    // The stated rate is known and the pictures' measured step (if any)
    // agrees with it: it is declared as its fraction.
    bool StatedRateHolds() const;
    // The measured rate as an exact fraction where microseconds per frame
    // would round it; 0/0 otherwise.
    RateFraction SpanRate() const;
    int WriteMainHeader(uint8_t* p) const;
    int WriteStreamHeader(uint8_t* p, bool bVideo) const;
    int WriteVideoStreamList(uint8_t* p) const;
    int WriteAudioStreamList(uint8_t* p) const;
    int JunkSize() const;

    bool m_bVideo = false;
    bool m_bAudio = false;
    bool m_bOdml = false;
    int m_nVideoEncodeType = 0, m_nWidth = 0, m_nHeight = 0;
    RateFraction m_rate;
    int m_nAudioEncodeType = 0, m_nWaveFormat = 0, m_nSampleRate = 0, m_nBitsPerSample = 0,
        m_nChannels = 0;
    uint8_t m_abyPrivate[kMaxPrivate] = {};
    int m_nPrivateLen = 0;
    CAviSuperIndex m_videoIndex;
    CAviSuperIndex m_audioIndex;
    uint32_t m_nVideoFrames = 0, m_nMaxVideo = 0;
    uint32_t m_nSpanChunks = 0;
    int64_t m_nSpan = 0; // 90 kHz
    uint64_t m_nVideoBytes = 0;
    uint32_t m_nAudioChunks = 0, m_nMaxAudio = 0;
    uint64_t m_nAudioBytes = 0;
    uint32_t m_nAudioStart = 0;
    uint32_t m_nOdmlFrames = 0; // video entries of the registered standard indexes
};

} // namespace StreamPackage
} // namespace Kavro
