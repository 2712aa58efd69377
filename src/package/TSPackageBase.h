// The TS multiplexer: CTSPackageBase keeps the clocks, continuity counters and
// tables of one program with one video and one audio stream and writes each
// picture as PAT/PMT (when due) and one PES cut into 188-byte packets; AAC
// and MPEG audio frames that follow on without a break share one PES up to a
// size and time bound, as other muxers write them (a short sound sent one
// frame per PES is misread by players that probe the file);
// CStdTSPackage supplies the codec tables.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "package/FrameClock.h"
#include "package/StreamPackage.h"

namespace Kavro {
namespace StreamPackage {

class CTSPackageBase {
public:
    enum {
        kPacketSize = 188,
        kVideoPid = 0x12,
        kAudioPid = 0x13,
        kPmtPid = 0x10,
        // streams of another codec after a change midway
        kOtherAudioPid = 0x14,
        kOtherVideoPid = 0x15
    };

    CTSPackageBase();
    virtual ~CTSPackageBase() = default;
    CTSPackageBase(const CTSPackageBase&) = delete;
    CTSPackageBase& operator=(const CTSPackageBase&) = delete;

    // Packs one frame; the bytes written, 0 for audio before the time line
    // starts, or -1 (refused, or no room).
    virtual int64_t InputFrame(uint8_t* pBuffer, size_t nSize, const PackageFrame* pFrame);
    virtual void SetStreamInfo(const PackageStreamInfo* pInfo);
    virtual bool IsFrameSupported(const PackageFrame* pFrame) = 0;
    virtual int GetCodecList(int nKind, const PackageCodecEntry** ppList, int* pnCount) = 0;
    virtual int GetEncodeTypeList(int nKind, const PackageCodecEntry** ppList, int* pnCount) = 0;

    // Room that packing the frame can take at most, so the caller can offer a
    // buffer that always fits.
    size_t MaxOutputSize(const PackageFrame* pFrame) const;
    // Audio gathered for a PES that is not written yet. The caller writes it
    // (FlushAudio) before a picture and at the end; the bytes written, -1
    // when they do not fit.
    bool HasPendingAudio() const { return !m_pendingAudio.empty(); }
    size_t PendingAudioOutputSize() const;
    int64_t FlushAudio(uint8_t* pBuffer, size_t nSize);
    // Bounds of one gathered audio PES: payload bytes and 90 kHz ticks.
    enum { kMaxAudioPesBytes = 2930, kMaxAudioPesTicks = 31500 };

    // Streams the program has so far, and whether the stream information
    // named them all before the first frame.
    bool HasVideo() const { return m_nVideoStreamType != 0; }
    bool HasAudio() const { return m_nAudioStreamType != 0; }
    bool StreamsAnnounced() const { return m_bStreamInfoGiven && (m_bExpectVideo || m_bExpectAudio); }
    bool ExpectsVideo() const { return m_bExpectVideo; }
    // The source names a video that has not come yet.
    bool AwaitsDeclaredVideo() const { return m_bVideoDeclared && !HasVideo(); }
    bool ExpectsAudio() const { return m_bExpectAudio; }
    int64_t Pcr() const { return m_nPcr; }
    // One frame's packets of the output held back while the streams are
    // learnt, and the clock reference its data wants.
    struct HeldFrame {
        size_t nOffset;
        size_t nLen;
        int64_t nPcr;
    };
    // Makes the held output match the program as it is now and appends it to
    // out: one PAT and one PMT listing every stream known at this point
    // (version 0), then the frames in the order of their clocks (sound that
    // came after pictures it is due before goes first) with clock references
    // on the PCR PID only, one at least every 100 ms. From then on the PMT
    // changes version only when a stream changes. False when out cannot grow.
    bool SettleHeld(const uint8_t* pHeld, const std::vector<HeldFrame>& frames,
                    std::vector<uint8_t>& out);

protected:
    virtual int64_t PackVideoFrame(uint8_t* pBuffer, size_t nSize, const PackageFrame* pFrame);
    virtual int64_t PackAudioFrame(uint8_t* pBuffer, size_t nSize, const PackageFrame* pFrame);
    virtual int64_t PackKeyFrame(uint8_t* pBuffer, size_t nSize, const PackageFrame* pFrame);
    virtual int64_t PackNonKeyFrame(uint8_t* pBuffer, size_t nSize, const PackageFrame* pFrame);
    virtual int64_t WritePat(uint8_t* pBuffer, size_t nSize);
    virtual int64_t WritePmt(uint8_t* pBuffer, size_t nSize);
    // Cuts one PES (its header, then its payload) into transport packets.
    virtual int64_t Packetize(uint8_t* pBuffer, size_t nSize, const uint8_t* pHeader,
                              size_t nHeaderLen, const uint8_t* pData, size_t nDataLen,
                              bool bVideo);
    virtual int64_t WriteVideoPes(uint8_t* pBuffer, size_t nSize, const PackageFrame* pFrame);
    // One audio payload (several frames where gathered) stamped nPts.
    virtual int64_t WriteAudioPes(uint8_t* pBuffer, size_t nSize, const uint8_t* pData, size_t nLen,
                                  int64_t nPts);
    virtual int UpdateStreamTypes(const PackageFrame* pFrame);
    virtual void UpdateVideoState(const PackageFrame* pFrame);
    virtual void UpdateAudioState(const PackageFrame* pFrame);
    virtual void ComputeVideoPts(const PackageFrame* pFrame);
    virtual void ComputeAudioPts(const PackageFrame* pFrame);
    virtual uint8_t VideoStreamType(int nEncodeType);
    virtual uint8_t AudioStreamType(int nEncodeType);

    static bool IsKeyFrame(const PackageFrame* pFrame);
    // PAT then PMT: bytes written, -1 when they do not fit.
    int64_t WriteTables(uint8_t* pBuffer, size_t nSize);
    // Once the tables are out, a frame whose codec gives its stream another
    // type (a recording that changes codec midway): the sound gathered under
    // the old type goes out, then PAT and PMT of a new version, before the
    // frame. Bytes written, 0 when the type stays, -1 when they do not fit.
    int64_t DeclareTypeChange(uint8_t* pBuffer, size_t nSize, const PackageFrame* pFrame);
    // Whether the frame (at m_nAudioPts, nTicks long) goes on the gathered
    // audio: same codec, no break in time, within the bounds.
    bool ContinuesPendingAudio(const PackageFrame* pFrame, int64_t nTicks) const;
    // Whether an access unit delimiter goes before the frame's data.
    static bool NeedsAccessUnitDelimiter(const PackageFrame* pFrame);
    void SetPcr(int64_t nDts);
    // The PID that carries the clock references: the video's where there is
    // video, else the audio's.
    uint16_t PcrPid() const;
    // A packet of the PCR PID that holds only a clock reference: sound
    // written while that PID has nothing of its own (before the first
    // picture) still has a clock to be placed against.
    int64_t WritePcrOnly(uint8_t* pBuffer, size_t nSize);
    // Clock references of their own, one every 100 ms, across a gap up to
    // the clock reference that goes out next (pictures and sound lost in a
    // recording): the clock runs on through it, so that players read the
    // gap as time, not as a new clock. Bytes written.
    int64_t BridgePcr(uint8_t* pBuffer, size_t nSize);
    // Writes the PMT section into a packet whose header is already there.
    void WritePmtSection(uint8_t* pPacket);

    // 64-bit output clocks in 90 kHz ticks; written as their low 33 bits.
    CFrameClock m_clock;
    int64_t m_nPcr = 0;
    int64_t m_nLastPcrWritten = 0;
    bool m_bPcrWritten = false;
    int64_t m_nVideoPts = 0;
    int64_t m_nVideoDts = 0;
    int64_t m_nAudioPts = 0;
    uint8_t m_nVideoCounter = 0;
    uint8_t m_nAudioCounter = 0;
    uint8_t m_nPatCounter = 0;
    uint8_t m_nPmtCounter = 0;
    uint16_t m_nVideoPid = kVideoPid;
    uint16_t m_nAudioPid = kAudioPid;
    uint16_t m_nPmtPid = kPmtPid;
    uint8_t m_nPmtVersion = 0;
    int32_t m_nFrameRate = 0;
    RateFraction m_rate; // the same as a fraction, the last stated one kept
    uint8_t m_nVideoStreamType = 0;
    uint8_t m_nAudioStreamType = 0;
    uint8_t m_nPublishedVideoType = 0;
    uint8_t m_nPublishedAudioType = 0;
    int32_t m_nVideoCount = 0;
    int32_t m_nAudioCount = 0;
    bool m_bKeyFrameSeen = false;
    bool m_bStreamInfoGiven = false;
    bool m_bVideoDeclared = false;
    bool m_bExpectVideo = false;
    bool m_bExpectAudio = false;
    bool m_bTablesSettled = false;
    uint8_t m_nResyncState = 0; // 0 none, 1 audio discontinuity seen, 2 re-base audio next
    std::vector<uint8_t> m_pendingAudio; // payload of the audio PES being gathered
    int m_nPendingAudioType = 0;
    int64_t m_nPendingAudioPts = 0; // of its first frame
    int64_t m_nPendingAudioEnd = 0; // where a frame that continues it starts
    int32_t m_nPendingAudioRate = 0; // a PES holds frames of one rate
};

class CStdTSPackage : public CTSPackageBase {
public:
    ~CStdTSPackage() override = default;
    bool IsFrameSupported(const PackageFrame* pFrame) override;
    int GetCodecList(int nKind, const PackageCodecEntry** ppList, int* pnCount) override;
    int GetEncodeTypeList(int nKind, const PackageCodecEntry** ppList, int* pnCount) override;
};

} // namespace StreamPackage
} // namespace Kavro
