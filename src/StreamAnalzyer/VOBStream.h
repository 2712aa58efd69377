// CVOBStream: reads DVD video objects (program streams in 2048-byte packs):
// audio PES payloads become frames at once, video payloads go through an
// embedded raw MPEG-2 video parser whose frames it completes.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "StreamAnalzyer/LogicData.h"
#include "StreamAnalzyer/MPEG-2/FrameClock.h"
#include "StreamAnalzyer/RawMPEG2Stream.h"
#include "StreamAnalzyer/MediaHelper.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Kavro {
namespace StreamParser {

// A pack is cut only when the pack code follows it exactly 2048 bytes after
// its start; a pack of another length is skipped and the scan goes on at the
// next pack code. One pack gives one record: the payload of its last PES.
class CVOBStream : public CStreamParseBase, public IFrameCallBack {
public:
    enum {
        kPackSize = 2048,
        kPackHeaderLen = 14, // stuffing is not read
        kMinPackBytes = 100,
        kMaxPtsMarks = 4096,
    };

    CVOBStream();
    ~CVOBStream() override;
    CVOBStream(const CVOBStream&) = delete;
    CVOBStream& operator=(const CVOBStream&) = delete;

    int GetStreamType() override; // 28
    // Ends the data with a pack code so the last pack is cut, then the
    // embedded parser delivers its last frame. The buffered bytes are
    // dropped. 0, or 6 for a null argument.
    int Flush(CLogicData* pData, IFrameCallBack* pSink) override;

    bool IsStartCode(uint32_t nCode) override; // 0x1BA
    // Cuts the pack at nStart: false while fewer than 100 bytes or not the
    // whole pack and the next pack code are buffered.
    bool BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    void CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    bool IsSyncCode(uint32_t nCode) override; // 0x1BA
    void CallBackFrame(FrameInfo* pFrame) override;
    void BeginParse() override;

    // Pack records (stream type 28) and frames of the embedded parser
    // (stream type 25); 6 for a null record, else 0.
    int OnFrame(FrameInfo* pFrame) override;

    // Empties the block list and the video parse buffer. 0.
    virtual int Reset();

    // Fills a pack record (pFrame, nFrameLen 2048) from the pack's PES packets.
    int ParseVobPack(FrameInfo* pFrame);
    int OnVobPack(FrameInfo* pFrame);
    int OnVideoFrame(FrameInfo* pFrame);

private:
    // Where a video PES payload starts in the video elementary stream, and
    // its PTS.
    struct PtsMark {
        uint64_t nOffset;
        bool bHasPts;
        bool bUsed;    // a frame took this PTS already
        uint64_t nPts; // on the video time line
        bool bHasDts;
        uint64_t nDts;
    };

    void ClearScan();
    // Whether a picture start code begins in the payload of the PES mark
    // stands for (as far as it is buffered).
    bool PictureStartsIn(std::deque<PtsMark>::const_iterator mark) const;
    // The frame's PTS (its own, or the last one's plus a frame period);
    // *pbOwn tells whether it carried one, with its DTS when *pbHasDts.
    uint64_t PtsOfFrame(const FrameInfo* pFrame, bool* pbOwn, bool* pbHasDts, uint64_t* pnDts);

    int32_t m_nAudioSequence; // next audio sequence number
    uint64_t m_nVideoPTS;     // PTS of the latest video PES that carried one
    int32_t m_nScanOffset;    // where a pack scan stopped for lack of data, from the pack start
    uint32_t m_nScanCode;     // the scan's code register there
    uint64_t m_nScanPack;     // stream offset of the pack that scan belongs to
    CBlockList m_blockList;
    CLogicData m_videoData;
    std::unique_ptr<CRawMPEG2Stream> m_pVideoParser; // made anew by Reset

    // PES header of the video pack being handed on.
    bool m_bPackHasPts;
    uint64_t m_nPackPts;
    bool m_bPackHasDts;
    uint64_t m_nPackDts;
    CVideoClock m_videoClock; // the 64-bit clocks
    CAudioClock m_audioClock;
    // Video PES payloads not yet behind the last delivered picture start.
    std::deque<PtsMark> m_ptsMarks;
    bool m_bLastFramePts;     // a video frame was delivered
    uint64_t m_nLastFramePts; // its PTS

    // Format of the last audio frame header read (0 before the first).
    int32_t m_nAudioRate;
    int32_t m_nAudioChannels;
    // 33-bit PTS values made to keep increasing across their wrap, on one
    // line for both streams so that they wrap at the same moment.
    CPtsTimeLine m_clockLine;
    // End of the last audio frame (its time plus its duration), the time of
    // an audio PES without a PTS.
    bool m_bAudioEnd;
    int32_t m_nAudioEndMs;

    uint8_t m_abyFlushCode[4]; // input of the flush pass; lives as long as the parser
};

} // namespace StreamParser
} // namespace Kavro
