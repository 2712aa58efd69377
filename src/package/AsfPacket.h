// CAsfPacket (packager types 1 and 5): ASF with fixed-size data packets.
// Type 1 is a file whose 768-byte header is rewritten at the end with the
// final counts and a simple index appended; type 5 is a broadcast stream whose
// header is written once.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

#include "Utils/RateFraction.h"
#include "package/AsfObjects.h"
#include "package/FrameClock.h"
#include "package/Package.h"
#include "package/TimeInterleave.h"
#include "package/WorkBuffer.h"

namespace Kavro {
namespace StreamPackage {

class CAsfPacket : public CPackage {
public:
    enum {
        kOutputBufferSize = 2097152,
        kHeaderSize = 768,
        kHeadSize = 818, // header and Data Object header
        // The stream flavour declares its audio from the first audio frame;
        // this much video waits for it before the header goes out without audio.
        kMaxPendingFrames = 50,
        kMaxPendingBytes = 16 * 1024 * 1024,
        // The file's first pictures wait this long (90 kHz) for the first
        // sound.
        kMaxLead = 5 * 90000,
        kMaxLeadFrames = 250,
        // How far the first sound may start before them (a recording whose
        // pictures come later); of a longer lead, the last this much stays.
        kMaxSoundLead = 300 * 90000
    };

    CAsfPacket(int nType, const PackageCreateParam* pParam);
    ~CAsfPacket() override;

    int Open() override;
    int Close() override;
    int Start(const PackageStreamInfo* pInfo, int nFlag) override;
    int InputFrame(const PackageFrame* pFrame, int nFlag) override;
    int Finish(int nUnused1, int nUnused2) override;
    bool IsFrameSupported(const PackageFrame* pFrame) override;
    int GetCodecList(int nKind, const PackageCodecEntry** ppList, int* pnCount) override;
    int GetEncodeTypeList(int nKind, const PackageCodecEntry** ppList, int* pnCount) override;
    // The recording's date goes into the File Properties' creation date.
    int SetSourceInfo(const PackageSourceInfo& info) override;

private:
    struct PendingFrame {
        PackageFrame frame;
        CFrameClock::Times times;
        std::vector<uint8_t> data;
    };
    struct IndexEntry {
        uint32_t nPacket;
        uint16_t nCount;
    };

    bool IsStream() const { return GetType() == PACKAGE_TYPE_ASF_STREAM; }
    int PackVideo(PackageFrame frame);
    // Hands the frame at its output times (90 kHz) to the interleave, which
    // writes it (WriteVideoObject) in time order with the sound.
    int WriteVideo(const PackageFrame& frame, const CFrameClock::Times& times);
    // Packets of one picture or sound frame (the sound's time in the tag),
    // as the interleave releases it; false without memory.
    CTimeInterleave::Writer ObjectWriter();
    bool WriteVideoObject(const uint8_t* pData, uint32_t nLen);
    bool WriteAudioObject(const uint8_t* pData, uint32_t nLen, uint32_t nMs);
    // The play and send durations: to the end of the last picture or of the
    // last sound, whichever is later.
    void UpdatePlayDuration();
    // Audio length in samples (AAC) or bytes, and those per second.
    uint32_t AudioUnits(const PackageFrame* pFrame) const;
    uint32_t AudioUnitsPerSecond() const;
    int PackAudio(const PackageFrame* pFrame);
    void DeclareVideo(const PackageFrame& frame);
    void DeclareAudio(const PackageFrame* pFrame);
    int Queue(const PackageFrame& frame, const CFrameClock::Times& times);
    // Builds the header and writes the waiting video behind it.
    int BuildHeaderAndFlush();
    size_t WriteHeader(uint8_t* p) const;
    // Packets of one media object at p; returns the bytes written.
    size_t Packetise(uint8_t* p, const uint8_t* pData, uint32_t nLen, Asf::PayloadInfo info);
    bool ReserveFor(uint32_t nLen, bool bWithHeader);
    // 100-ns output time of a 90 kHz time, from the time base.
    uint64_t OutputTime(int64_t nTicks) const;
    // The packets' send time goes no further back than it has been.
    uint32_t SendTime(uint32_t nMs);
    void Output(size_t nLen);
    uint32_t VideoFrameMs() const;

    CWorkBuffer m_buffer;
    uint64_t m_nPosition = 0;
    bool m_bHeaderBuilt = false;
    int64_t m_nRecordedUs = 0; // the source's, 0 unknown
    uint64_t CreationDate() const;
    bool m_bVideoDeclared = false;
    bool m_bAudioDeclared = false;
    int m_nVideoEncodeType = 0, m_nFrameRate = 0;
    RateFraction m_rate; // the stated rate, 0/0 without one
    int m_nAudioFormatTag = 0;

    Asf::FileProperties m_fileProps;
    Asf::VideoStreamProperties m_video;
    Asf::AudioStreamProperties m_audio;
    Asf::ExtendedStreamProperties m_extended;
    Asf::DataObjectHeader m_data;

    uint32_t m_nVideoObject = 1, m_nAudioObject = 1;
    uint32_t m_nFirstVideoStamp = 0;
    uint32_t m_nAudioTime = 0, m_nPrevAudioStamp = 0, m_nAudioAnchor = 0;
    uint64_t m_nAudioUnitsSince = 0;
    // Frames with their own clocks are placed by them (90 kHz), from the
    // first picture's decode time or from the sound that came with it when
    // that starts earlier; the latest picture time so far (ms).
    bool m_bTimed = false;
    int64_t m_nTimeBase = 0;
    int64_t m_nFirstVideoPts = 0;
    CFrameClock m_clock; // keeps the clocks going forward across joins
    uint32_t m_nVideoEnd = 0;
    uint32_t m_nSoundEnd = 0; // ms, where the last sound frame ends
    uint32_t m_nSendTime = 0;
    uint32_t m_nPrevAudioUnits = 0;
    uint32_t m_nKeyFirstPacket = 0, m_nKeyPacketCount = 0;
    std::vector<IndexEntry> m_index;
    std::deque<PendingFrame> m_pending;
    // Objects go into the file by their send times: sound and pictures that
    // came far apart are put in time order (see CTimeInterleave). The
    // pictures held there keep their key flag and times here, in order.
    struct VideoObject {
        bool bKey;
        CFrameClock::Times times;
    };
    CTimeInterleave m_interleave;
    std::deque<VideoObject> m_videoObjects;
    uint32_t m_nAudioFrames = 0; // sound frames timed so far
    size_t m_nPendingBytes = 0;
};

} // namespace StreamPackage
} // namespace Kavro
