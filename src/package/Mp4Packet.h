// CMp4Packet (packager types 0, 6, 12, 14 and 15): writes frames into an MP4
// or MOV file as they arrive and describes them in a movie box that is
// written at the end, into the space reserved for it near the start when it
// fits, otherwise behind the media data.
#pragma once
#include <memory>
#include <vector>

#include "package/FrameClock.h"
#include "package/Mp4Box.h"
#include "package/Mp4FileBoxes.h"
#include "package/Mp4MovieBoxes.h"
#include "package/Package.h"
#include "package/SGMutex.h"
#include "package/WorkBuffer.h"

namespace Kavro {
namespace StreamPackage {

class CMp4Packet : public CPackage {
public:
    enum : uint32_t {
        kStagingSize = 3145728,
        kMaxMovieForIndex = 3145728,
        kMaxFrameLen = 1u << 30,     // larger frames are refused
        kMaxTrackSamples = 20000000, // keeps the movie box below 2 GiB
    };

    CMp4Packet(int nType, const PackageCreateParam* pParam);
    ~CMp4Packet() override;

    int Open() override;
    int Close() override;
    int Start(const PackageStreamInfo* pInfo, int nFlag) override;
    int InputFrame(const PackageFrame* pFrame, int nFlag) override;
    int Finish(int nUnused1, int nUnused2) override;
    // The movie box as built so far and where it belongs. In types 0, 6, 14
    // and 15, when it fits in the reserve, the block runs from the reserve to
    // the media-data header and carries the size of the media written so far.
    // Returns the block's length, 0 when there is none, 3 without memory.
    int GetIndexBlock(PackageIndexBlock* pBlock) override;
    bool IsFrameSupported(const PackageFrame* pFrame) override;
    int GetCodecList(int nKind, const PackageCodecEntry** ppList, int* pnCount) override;
    int GetEncodeTypeList(int nKind, const PackageCodecEntry** ppList, int* pnCount) override;
    // The turn, date and languages go into the movie box written at Finish.
    int SetSourceInfo(const PackageSourceInfo& info) override;

    // Largest value written in 32-bit offset and size fields before the
    // 64-bit forms are used (4 GiB - 1). Tests lower it; takes effect at Open.
    void SetLimit32(uint64_t nMax32) { m_params.nMax32 = nMax32; }
    uint64_t GetPosition() const { return m_nWritePos; }
    // Bytes held by the sample tables of all tracks.
    size_t GetTableBytes() const { return m_pMoov ? m_pMoov->TableBytes() : 0; }

private:
    // Where the boxes between the reserve and the media data go.
    struct Tail {
        bool bMoovInReserve = false;
        bool bWideMdat = false; // 16-byte header in a 32-bit flavour
        uint64_t nFreeBox = 0;  // size of the free box at the reserve position; 0 = none
        uint64_t nMdatHeaderPos = 0;
        uint32_t nMdatHeader = 0; // 0 in flavour 4
    };
    Tail PlanTail(uint32_t nMoovSize) const;

    uint32_t Output(const uint8_t* pData, uint32_t nLen, uint64_t nPosition);
    // Writes the movie box at nPosition through the staging buffer; the
    // bytes the output took, or -1 when the box could not be written.
    int64_t OutputMovie(uint64_t nPosition);
    // A free box of nBoxSize bytes (header and zeros) at nPosition; bytes output.
    uint64_t OutputFree(uint64_t nBoxSize, uint64_t nPosition);
    int InputVideo(const PackageFrame* pFrame);
    void SetEditLists();
    int InputAudioOrData(const PackageFrame* pFrame, uint32_t nKind);
    // Takes the audio frame's stamp: the first is where the sound starts; a
    // later one past the end of the sound so far starts after a gap.
    void TimeAudio(const PackageFrame* pFrame);
    // Gives the sample its decode time and moves the audio time past it;
    // nPriming and nPadding: its samples that are an encoder's priming or
    // padding.
    void NextAudioTime(Mp4SampleInfo* pSample, int64_t nPriming = 0, int64_t nPadding = 0);
    // Samples in one audio sample of the track: an ADTS frame's 1024, or
    // what the MPEG audio frames of the block hold by their own headers
    // (1152 when no header can be read).
    int64_t AudioSampleLength(const uint8_t* pData, size_t nLen) const;
    // Adds one sample at staging offset *pnOff (its bytes are copied there
    // unless bStaged) and moves the offset past it; false when memory ran out.
    bool AddStagedSample(uint32_t nKind, Mp4SampleInfo* pSample, size_t* pnOff, bool bStaged,
                         uint8_t* pBlock = nullptr);
    bool BoxesReady() const { return m_pMoov && m_pMdat; }

    CSGMutex m_mutex;
    Mp4SourceStatement m_source; // the boxes read it through m_params
    Mp4BoxParams m_params;
    CWorkBuffer m_staging;
    CWorkBuffer m_index;
    uint64_t m_nWritePos = 0;
    uint64_t m_nFreePos = 0;
    uint64_t m_nMdatPos = 0;
    uint64_t m_nMoovPos = 0;
    bool m_bVideo = false;
    int m_nVideoCodec = 0;
    // Decode time (90 kHz) of the first video sample with its own clocks,
    // and the clock that keeps those times going forward.
    bool m_bVideoTimeBase = false;
    int64_t m_nVideoTimeBase = 0;
    CFrameClock m_videoClock;
    // Earliest presentation of the video (ms from its first decode time) and
    // the first audio sample's time: the edit lists put both where their
    // stamps say.
    bool m_bFirstShow = false;
    int64_t m_nFirstShowMs = 0;
    // The latest presentation of a picture shown, and those of hidden
    // pictures after it (a source's edit ending before the pictures do).
    enum : size_t { kMaxHiddenAfter = 256 };
    bool m_bLastShow = false;
    int64_t m_nLastShowMs = 0;
    std::vector<int64_t> m_hiddenAfter;
    bool m_bAudioStart = false;
    int64_t m_nAudioStart = 0; // 90 kHz
    // Decode time of the next audio sample, in samples from the first.
    int64_t m_nAudioNext = 0;
    // An encoder's priming at the start of the sound and the padding of its
    // last sample (samples): the audio edit plays what lies between.
    int64_t m_nAudioPriming = 0;
    int64_t m_nAudioPadding = 0;
    int m_nAudioRate = 0;
    bool m_bAudio = false;
    int m_nAudioCodec = 0;
    bool m_bData = false;
    uint32_t m_anSamples[3] = {0, 0, 0};
    std::unique_ptr<CBox_ftyp> m_pFtyp;
    std::unique_ptr<CBox_free> m_pFree;
    std::unique_ptr<CBox_moov> m_pMoov;
    std::unique_ptr<CBox_mdat> m_pMdat;
};

} // namespace StreamPackage
} // namespace Kavro
