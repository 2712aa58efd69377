// CPSPackaging: base of the program stream writers. It keeps the clocks,
// counters and map version, and writes each frame as one pack: pack header,
// on key frames a system header and the stream map, then PES packets. The
// four writers (PsWriters.h) differ in codecs, map and (GD) clock and
// alignment.
#pragma once
#include <cstddef>
#include <cstdint>

#include "package/FrameClock.h"
#include "package/StreamPackage.h"

namespace Kavro {
namespace StreamPackage {

class CPSPackaging {
public:
    enum { kMaxVideoPesPayload = 61440, kMuxRate = 307500 };
    // Output times run this far ahead of the source (90 kHz ticks), and a
    // pack's clock reference leads the decode time of its data by kScrLead.
    static constexpr int64_t kStartLead = 90000;
    static constexpr int64_t kScrLead = 9000;

    CPSPackaging() = default;
    virtual ~CPSPackaging() = default;
    CPSPackaging(const CPSPackaging&) = delete;
    CPSPackaging& operator=(const CPSPackaging&) = delete;

    // Packs one frame; the bytes written, 0 for a video frame before the first
    // key frame, -1 for a refused frame or no room.
    virtual int64_t InputFrame(const PackageFrame* pFrame, uint8_t* pBuffer, size_t nSize);
    virtual bool IsFrameSupported(const PackageFrame* pFrame) = 0;
    virtual int GetCodecList(int nKind, const PackageCodecEntry** ppList, int* pnCount) = 0;
    virtual int GetEncodeTypeList(int nKind, const PackageCodecEntry** ppList, int* pnCount) = 0;

    // Room that packing the frame can take at most.
    size_t MaxOutputSize(const PackageFrame* pFrame) const;

protected:
    virtual int64_t PackKeyFrame(const PackageFrame* pFrame, uint8_t* pBuffer, size_t nSize);
    virtual int64_t PackNonKeyFrame(const PackageFrame* pFrame, uint8_t* pBuffer, size_t nSize);
    virtual int64_t PackVideoFrame(const PackageFrame* pFrame, uint8_t* pBuffer, size_t nSize) = 0;
    virtual int64_t PackAudioFrame(const PackageFrame* pFrame, uint8_t* pBuffer, size_t nSize) = 0;
    virtual int64_t WritePackHeader(const PackageFrame* pFrame, uint8_t* pBuffer, size_t nSize,
                                    int nUnused, bool bStuffing);
    virtual int64_t WritePsMap(const PackageFrame* pFrame, uint8_t* pBuffer, size_t nSize);
    virtual int64_t WriteSystemHeader(const PackageFrame* pFrame, uint8_t* pBuffer, size_t nSize);
    virtual int64_t WriteVideoPes(const uint8_t* pData, size_t nLen, uint8_t* pBuffer, size_t nSize,
                                  bool bTimeStamps);
    // One audio PES; only the first of a frame carries the PTS (a frame longer
    // than one PES holds goes on in further ones).
    virtual int64_t WriteAudioPes(const uint8_t* pData, size_t nLen, uint8_t* pBuffer, size_t nSize,
                                  bool bTimeStamp);
    virtual int64_t WriteVideoFrame(const PackageFrame* pFrame, uint8_t* pBuffer, size_t nSize);
    virtual void UpdateVideoParams(const PackageFrame* pFrame);
    virtual void ComputeVideoPts(const PackageFrame* pFrame);
    virtual void ComputeAudioPts(const PackageFrame* pFrame);
    // Largest audio payload one PES of this writer holds.
    virtual size_t AudioPesLimit(bool bTimeStamp) const;

    // The shared steps of PackVideoFrame after the writer's stream type:
    // parameters, clock, and the key or non-key pack by subtype.
    int64_t PackVideoCommon(const PackageFrame* pFrame, uint8_t* pBuffer, size_t nSize);
    // The shared steps of PackAudioFrame after the writer's stream type:
    // clock, pack header, map every 25 frames, the audio PES packets.
    int64_t PackAudioCommon(const PackageFrame* pFrame, uint8_t* pBuffer, size_t nSize);
    // When the stream types changed since the last map, the version steps
    // (modulo nModulo) unless no map was published yet.
    void StepMapVersion(int nModulo);
    // One PES of stream nStreamId with nStamps time stamps (0, PTS, or PTS
    // and DTS) and, with bAlign4, 0xFF stuffing that makes its length a
    // multiple of 4; -1 when it does not fit in nSize.
    static int64_t WritePes(uint8_t nStreamId, int nStamps, int64_t nPts, int64_t nDts,
                            bool bAlign4, const uint8_t* pData, size_t nLen, uint8_t* pBuffer,
                            size_t nSize);
    // The pack's clock reference for data decoded from nDts on, nBytes long:
    // early enough for the data to arrive, never below the previous one.
    void SetScr(int64_t nDts, size_t nBytes);
    static bool IsKeyFrame(const PackageFrame* pFrame);
    static bool IsNalCodec(int nEncodeType);

    // 64-bit clocks in 90 kHz ticks, written as their low 33 bits.
    CFrameClock m_clock;
    int64_t m_nScr = 0;
    bool m_bScrSet = false;
    int64_t m_nVideoPts = 0;
    int64_t m_nVideoDts = 0;
    int64_t m_nAudioPts = 0;
    int32_t m_nFrameRate = 0; // 25 once a video frame came without one
    uint8_t m_nVideoStreamType = 0;
    uint8_t m_nAudioStreamType = 0;
    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    int32_t m_nVideoCount = 0;
    int32_t m_nAudioCount = 0;
    bool m_bKeyFrameSeen = false;
    int32_t m_nResyncState = 0; // 0 none, 1 audio discontinuity seen, 2 re-sync audio next
    uint8_t m_nMapVersion = 0;
    uint8_t m_nPublishedVideoType = 0;
    uint8_t m_nPublishedAudioType = 0;
};

} // namespace StreamPackage
} // namespace Kavro
