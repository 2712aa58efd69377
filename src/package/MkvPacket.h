// CMkvPacket (packager type 13): Matroska with one H.264 or MPEG-4 Part 2
// video track and an optional AAC track, laid out at fixed places (head,
// reserved track area, Clusters from Segment data + 1000, Cues at the end);
// sizes, track entries and seek positions are written at Finish.
#pragma once
#include <cstdint>
#include <vector>

#include "package/FrameClock.h"
#include "package/PackBuffer.h"
#include "package/Package.h"
#include "package/SGMutex.h"

namespace Kavro {
namespace StreamPackage {

// EBML variable-size integer in its shortest form (values below 2^28 - 1);
// returns its length, 0 for a larger value.
int EncodeVint(uint32_t nValue, uint8_t* pOut);

class CMkvPacket : public CPackage {
public:
    enum : uint64_t {
        kSegmentData = 59,      // S: where the Segment's data begins
        kTracksArea = 417,      // room for the track entries and the Void behind them
        kClustersOffset = 1000, // first Cluster, relative to S
    };

    CMkvPacket(int nType, const PackageCreateParam* pParam);
    ~CMkvPacket() override;

    int Open() override;
    int Close() override { return PACKAGE_OK; }
    int Start(const PackageStreamInfo* pInfo, int nFlag) override;
    int InputFrame(const PackageFrame* pFrame, int nFlag) override;
    // 3 when the track entries do not fit their reserved area.
    int Finish(int nUnused1, int nUnused2) override;
    int GetIndexBlock(PackageIndexBlock*) override { return PACKAGE_OK; }
    bool IsFrameSupported(const PackageFrame* pFrame) override;
    int GetCodecList(int nKind, const PackageCodecEntry** ppList, int* pnCount) override;
    int GetEncodeTypeList(int nKind, const PackageCodecEntry** ppList, int* pnCount) override;
    // The recording's date goes into Info's DateUTC (written again at Finish).
    int SetSourceInfo(const PackageSourceInfo& info) override;

private:
    struct Cluster {
        uint64_t nStart;  // absolute position of its ID
        uint32_t nTime;   // ms
        uint64_t nBlocks; // bytes of its SimpleBlocks
    };
    struct CuePoint {
        uint64_t nClusterPos; // relative to S
        uint32_t nTime;
        uint64_t nRelative; // of the block from the Cluster's data
    };

    int InputVideo(const PackageFrame* pFrame);
    int InputAudio(const PackageFrame* pFrame);
    // The frame as length-prefixed NAL units into m_payload; SPS and PPS kept.
    void ConvertAvc(const uint8_t* pData, size_t nLen);
    // A new Cluster at nTime ms; negative: at its index in seconds.
    void BeginCluster(int64_t nTime = -1);
    // Writes a SimpleBlock into the current Cluster and updates its size.
    void WriteBlock(int nTrack, int16_t nRelTime, uint8_t byFlags, const uint8_t* pData,
                    size_t nLen);
    void Write(uint64_t nPosition, const uint8_t* pData, size_t nLen);
    void WriteTrackEntries(std::vector<uint8_t>* pOut) const;
    // The CuePoint elements of the Cues, one after the other.
    std::vector<uint8_t> CuePoints() const;

    CSGMutex m_mutex;
    bool m_bOpen = false;
    bool m_bStarted = false;
    CPackBuffer m_payload;
    std::vector<uint8_t> m_sps, m_pps, m_mpeg4Config;
    bool m_bVideoSetUp = false, m_bAudioSetUp = false;
    int m_nVideoEncodeType = 0, m_nAudioEncodeType = 0;
    int m_nFrameRate = 0, m_nWidth = 0, m_nHeight = 0;
    uint8_t m_abyAudioConfig[2] = {};
    int m_nChannels = 0, m_nBitsPerSample = 0, m_nSampleRate = 0;
    uint64_t m_nVideoCount = 0, m_nAudioCount = 0;
    uint32_t m_nLastKeyTime = 0;
    // Frames with their own clocks: blocks at their presentation time (ms
    // from the first video decode time), a cluster starting each second of
    // decode time; the stated rate is the fallback.
    bool m_bTimed = false;
    int64_t m_nTimeBase = 0; // 90 kHz
    CFrameClock m_clock;
    std::vector<Cluster> m_clusters;
    std::vector<CuePoint> m_cues;
    int64_t m_nRecordedUs = 0; // the source's, 0 unknown
    uint64_t m_nDatePos = 0;   // of DateUTC's value
    uint64_t DateUtc() const;
};

} // namespace StreamPackage
} // namespace Kavro
