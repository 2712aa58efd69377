// CPSPackaging: base of the program stream writers. It keeps the clocks,
// counters and map version, and writes each frame as one pack: pack header,
// on key frames a system header and the stream map, then PES packets. The
// four writers (PsWriters.h) differ in codecs, map and (GD) clock and
// alignment.
//
// Frames are stamped as they come and held, so that packs leave in decode
// time order (sources often carry their sound well after the pictures it
// plays with), and so that the first map already names every stream. The
// output starts with a pack of its own for the system header and the map:
// a player that takes the file's start time from the first pack whose PES
// follows the pack header then sees the earliest frame.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "package/FrameClock.h"
#include "package/StreamPackage.h"

namespace Kavro {
namespace StreamPackage {

class CPSPackaging {
public:
    enum { kMaxVideoPesPayload = 61440, kMuxRate = 307500 };
    // Frames held at most for ordering: bytes (payload and records), and
    // 90 kHz ticks between the oldest held frame and the newest frame.
    enum { kMaxHeldBytes = 8 << 20, kMaxHeldTicks = 5 * 90000 };
    // Output times run this far ahead of the source (90 kHz ticks), and a
    // pack's clock reference leads the decode time of its data by kScrLead.
    static constexpr int64_t kStartLead = 90000;
    static constexpr int64_t kScrLead = 9000;
    // Sound that leads the first picture by this much or more (90 kHz
    // ticks) announces the video in its first pack: a player that learns
    // the streams from the packets of its first two seconds (by the clock
    // references) finds the video there too.
    static constexpr int64_t kAnnounceLead = 2 * 90000;

    CPSPackaging() = default;
    virtual ~CPSPackaging() = default;
    CPSPackaging(const CPSPackaging&) = delete;
    CPSPackaging& operator=(const CPSPackaging&) = delete;

    // Takes one frame: sets its times now, in the order frames come, and
    // holds it until its pack is due. 1 held, 0 left out (video before the
    // first key frame), -1 refused, -2 out of memory.
    int Take(const PackageFrame* pFrame);
    // The source names a video that may come well after its sound: until
    // its first picture, the hold at the start is bound by bytes alone.
    // Whether declared or not, when the held sound leads the first picture
    // by kAnnounceLead or more, the first sound frame's pack announces the
    // video (WriteAudioFrameAnnouncingVideo); every frame keeps its pack
    // and its decode time order.
    void AwaitDeclaredVideo() { m_bVideoDeclared = true; }
    // Whether a held frame is due: every stream seen has one held (the
    // earliest goes), or the hold passed its bounds; with bAll any held frame.
    bool HasDue(bool bAll) const;
    // Room the next due frame's packs take at most.
    size_t NextOutputSize() const;
    // Writes the packs of the next due frame and lets it go: the bytes
    // written, -1 for a refused frame or no room.
    int64_t WriteNext(uint8_t* pBuffer, size_t nSize);
    virtual bool IsFrameSupported(const PackageFrame* pFrame) = 0;
    virtual int GetCodecList(int nKind, const PackageCodecEntry** ppList, int* pnCount) = 0;
    virtual int GetEncodeTypeList(int nKind, const PackageCodecEntry** ppList, int* pnCount) = 0;

    // Room that packing the frame can take at most.
    size_t MaxOutputSize(const PackageFrame* pFrame) const;

protected:
    virtual int64_t PackKeyFrame(const PackageFrame* pFrame, uint8_t* pBuffer, size_t nSize);
    virtual int64_t PackNonKeyFrame(const PackageFrame* pFrame, uint8_t* pBuffer, size_t nSize);
    // The writer's stream type and map fields from the frame; false when it
    // refuses the frame.
    virtual bool DescribeVideo(const PackageFrame* pFrame) = 0;
    virtual bool DescribeAudio(const PackageFrame* pFrame) = 0;
    int64_t PackVideoFrame(const PackageFrame* pFrame, uint8_t* pBuffer, size_t nSize);
    int64_t PackAudioFrame(const PackageFrame* pFrame, uint8_t* pBuffer, size_t nSize);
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
    // The frame's times (m_nVideoPts/Dts, m_nAudioPts) and m_nScrBase, the
    // time its pack's clock reference is set from.
    virtual void ComputeVideoPts(const PackageFrame* pFrame);
    virtual void ComputeAudioPts(const PackageFrame* pFrame);
    // Sets the pack's clock reference from the held frame's m_nScrBase.
    virtual void SetPackScr(int64_t nBase, size_t nBytes) { SetScr(nBase, nBytes); }
    // Whether the output starts with a pack of its own for the system
    // header and the map, before the first frame's pack.
    virtual bool LeadingHeadPack() const { return true; }
    // Largest audio payload one PES of this writer holds.
    virtual size_t AudioPesLimit(bool bTimeStamp) const;

    // The shared steps of PackVideoFrame after the writer's stream type:
    // parameters and the key or non-key pack by subtype.
    int64_t PackVideoCommon(const PackageFrame* pFrame, uint8_t* pBuffer, size_t nSize);
    // The shared steps of PackAudioFrame after the writer's stream type:
    // pack header, map every 25 frames, the audio PES packets.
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
    RateFraction m_rate;      // the same as a fraction, the last stated one kept
    uint8_t m_nVideoStreamType = 0;
    uint8_t m_nAudioStreamType = 0;
    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    int32_t m_nVideoCount = 0;
    int32_t m_nAudioCount = 0;
    bool m_bKeyFrameSeen = false;
    int32_t m_nResyncState = 0; // 0 none, 1 audio discontinuity seen, 2 re-sync audio next
    int64_t m_nScrBase = 0;
    uint8_t m_nMapVersion = 0;
    uint8_t m_nPublishedVideoType = 0;
    uint8_t m_nPublishedAudioType = 0;

private:
    // Writes the pack that opens the output when it is still due: pack
    // header, system header, map. Bytes written (0 when not due), -1.
    int64_t WriteHeadPack(const PackageFrame* pFrame, uint8_t* pBuffer, size_t nSize);
    // A pack header and, where asked, the system header and the map after it.
    int64_t WritePackStart(const PackageFrame* pFrame, uint8_t* pBuffer, size_t nSize,
                           bool bSystemHeader, bool bMap);
    // Writes a frame's PES packets.
    using BodyWriter = int64_t (CPSPackaging::*)(const PackageFrame*, uint8_t*, size_t);
    // A frame's packs: the opening pack while it is due, then the frame's
    // pack (its header, the system header and map where asked, its PES
    // packets by writeBody). Bytes written, -1 when they do not fit.
    int64_t WriteFramePack(const PackageFrame* pFrame, uint8_t* pBuffer, size_t nSize,
                           bool bSystemHeader, bool bMap, BodyWriter writeBody);
    // An audio frame's PES packets, as many as its length takes.
    int64_t WriteAudioFrame(const PackageFrame* pFrame, uint8_t* pBuffer, size_t nSize);
    // The first sound frame's PES packets between two video PES packets
    // that carry no picture: an empty one without time stamps before them
    // (in a pack of its own), so a player that guesses clock wraps from the
    // first time stamp of its first stream takes the sound's, not a
    // picture's minutes later; and one holding a single zero byte
    // (stuffing before a start code) after them, stamped with the first
    // picture's times (m_nVideoPts/Dts), so a parser that times a picture
    // by the PES its bytes start in keeps that picture's time.
    int64_t WriteAudioFrameAnnouncingVideo(const PackageFrame* pFrame, uint8_t* pBuffer,
                                           size_t nSize);

    struct HeldFrame {
        PackageFrame frame; // pData points into data
        std::vector<uint8_t> data;
        int64_t nPts;
        int64_t nDts;
        int64_t nScrBase;
    };
    static size_t HeldCost(const PackageFrame* pFrame);
    bool OverBounds() const;
    // The oldest held frame of kind k is more than kMaxHeldTicks before the newest taken.
    bool HeldTooLong(int k) const;
    // The start hold waits for the declared video's first picture.
    bool AwaitsDeclaredVideo() const { return m_bStartHold && m_bVideoDeclared && !m_abSeen[0]; }
    // The kind (0 video, 1 audio) whose held frame goes next; -1 for none.
    int NextKind() const;

    std::deque<HeldFrame> m_held[2]; // video, audio; each in time order
    size_t m_nHeldBytes = 0;
    bool m_abSeen[2] = {false, false};
    bool m_bStartHold = true; // waiting to learn the streams
    bool m_bVideoDeclared = false;
    bool m_bAnnounceVideo = false; // the first sound frame's pack announces the video
    bool m_bAnnouncing = false;    // that pack is being written
    int64_t m_nNewest = 0;         // latest decode time taken
    bool m_bHeadWritten = false;
};

} // namespace StreamPackage
} // namespace Kavro
