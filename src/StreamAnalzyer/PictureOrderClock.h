// CPictureOrderReader and CPictureOrderClock: presentation times of H.264
// and H.265 pictures that come in decode order without a presentation stamp
// of their own (raw streams, AVI, PES packets without a PTS), from the
// picture order count (POC) their slice headers carry.
#pragma once

#include <cstdint>
#include <memory>

#include "ESParse/H264ESParser.h"
#include "ESParse/H265ESParser.h"
#include "StreamAnalzyer/FrameInfo.h"
#include "StreamAnalzyer/MpegPictureOrder.h"
#include "StreamAnalzyer/PictureRateClock.h"

namespace Kavro {
namespace StreamParser {

// What a picture's headers say about its place in display order.
struct PictureOrder {
    bool bKnown = false;       // nPoc was derived
    bool bNewSequence = false; // the count restarts here (IDR, or the first picture)
    bool bDecodeOrder = false; // pictures are shown in decode order (H.264 POC type 2)
    bool bMayLead = false;     // a restart that pictures shown before it may follow
                               // (CRA, BLA, a stream opening at a non-IDR picture)
    int64_t nPoc = 0;
    int nDepth = 0;    // pictures one picture may be shown after at most (reorder depth)
    int nStepHint = 0; // usual POC distance of successive pictures
};

// Reads the parameter sets and the first slice header of Annex B access
// units, in decode order, and derives each picture's POC: H.264 types 0 (lsb
// with its wrap), 1 and 2, H.265 slice_pic_order_cnt_lsb. The SPS fields come
// from the elementary-stream parsers' SPS readers (CH264ESParser::ParseSPS,
// CH265ESParser::ReadSpsOrder). Parameter sets are kept per id (at most 32
// H.264 SPS, 256 PPS; 16 H.265 SPS, 64 PPS); headers are read from a copy of
// their first kMaxHeader bytes with the bounds-checked bit reader, and a
// header that runs out or holds a forbidden value is not used. memory_management_control_operation 5 is not read: streams that use
// it lose the order count up to the next IDR (their times fall back).
class CPictureOrderReader {
public:
    enum { kMaxHeader = 256 };

    explicit CPictureOrderReader(bool bHevc);
    ~CPictureOrderReader();
    CPictureOrderReader(const CPictureOrderReader&) = delete;
    CPictureOrderReader& operator=(const CPictureOrderReader&) = delete;

    // One access unit (start codes included). False when it holds no slice
    // whose POC can be derived; *pOrder is then unknown.
    bool Read(const uint8_t* pData, int nLen, PictureOrder* pOrder);

private:
    struct H264Pps;
    struct HevcSps;
    struct HevcPps;

    // A NAL unit from its header byte(s) on, behind a 3-byte start code;
    // *pbSlice set for a slice (its picture's first decides).
    void OnNal(const uint8_t* pNal, int nLen, PictureOrder* pOrder, bool* pbSlice);
    // An H.264 SPS from its start code on.
    void ReadH264Sps(const uint8_t* pCode, int nLen);
    void ReadH264Pps(const uint8_t* pRbsp, int nLen);
    bool ReadH264Slice(const uint8_t* pRbsp, int nLen, int nNalType, int nRefIdc,
                       PictureOrder* pOrder);
    // An H.265 SPS behind its NAL header, emulation prevention in place.
    void ReadHevcSps(const uint8_t* pPayload, int nLen);
    void ReadHevcPps(const uint8_t* pRbsp, int nLen);
    bool ReadHevcSlice(const uint8_t* pRbsp, int nLen, int nNalType, int nTemporalId,
                       PictureOrder* pOrder);

    // The high part of the count of a picture whose low part is nLsb, from
    // the last reference picture's.
    int64_t PocMsb(int64_t nLsb, int nLog2MaxLsb) const;

    const bool m_bHevc;
    CH264ESParser m_h264Sps; // reads the SPS units
    CH265ESParser m_hevcSps;
    H264SpsOrder* m_pH264Sps; // [32]
    H264Pps* m_pH264Pps; // [256]
    HevcSps* m_pHevcSps; // [16]
    HevcPps* m_pHevcPps; // [64]

    // Order count state carried from picture to picture.
    bool m_bAny = false; // a picture's POC was derived
    int64_t m_nPrevMsb = 0;
    int64_t m_nPrevLsb = 0;
    int64_t m_nPrevFrameNumOffset = 0;
    int64_t m_nPrevFrameNum = 0;
    bool m_bEndOfSequence = false; // H.265: the next IRAP restarts the count
};

// Presentation times from picture order: each coded video sequence has an
// anchor (POC, time). A picture that restarts the count without a stamp
// anchors at its decode time plus the reorder depth in frame durations; a
// picture with its own stamp keeps it and becomes the anchor. Any other
// picture is shown at the anchor's time plus its POC distance over the POC
// step, in frame durations. The step is the smallest positive POC distance
// among recent pictures of the sequence (the codec's usual step until a
// smaller one shows; a larger one learnt over a whole sequence is taken at
// the next restart). A result is never before the decode time and never the
// time of another recent picture of the sequence; a picture whose POC is not
// known is shown at its decode time. A first picture after an unstamped
// restart whose count lies further from the restart's than a run of
// reordered pictures reaches (17 frames) counts from an offset: it is taken
// to end a full run of B pictures (shown the reorder depth plus two frames
// after the restart) and anchors the sequence; the next unstamped restart is
// not shown before the latest picture of such a sequence. Nothing is held back; memory is fixed.
class CPictureOrderClock {
public:
    enum { kRecent = 32 };

    CPictureOrderClock();
    void Reset();

    // Presentation time of the next picture in decode order. nDuration: one
    // frame's length in ticks; bOwn: nOwnPts is the picture's own stamp.
    int64_t Next(const PictureOrder& order, int64_t nDts, int64_t nDuration, bool bOwn,
                 int64_t nOwnPts);

private:
    void StartSequence(const PictureOrder& order);
    // The first picture after an unstamped restart.
    void CheckOffset(const PictureOrder& order);
    void NotePoc(int64_t nPoc);
    int64_t Unrepeated(int64_t nPts) const;
    void NotePts(int64_t nPts);

    bool m_bActive;
    // Only pictures counted before the unstamped restart picture followed it
    // (leading pictures): each moves the later pictures on by one frame.
    bool m_bLeading;
    int m_nLeadRoom; // leading pictures the restart's time left room for
    bool m_bFirstAfterRestart; // the next picture is the first after an unstamped restart
    int64_t m_nRestartPoc;
    bool m_bOffset; // the sequence's counts start from an offset
    int64_t m_nAnchorPoc;
    int64_t m_nAnchorPts;
    int64_t m_nStep;      // POC units per frame in use
    int64_t m_nMinDiff;   // smallest positive POC distance seen in the sequence, 0: none
    int64_t m_nNextStep;  // step learnt over the last whole sequence, 0: none
    int m_nSequencePictures;
    int64_t m_nMaxPoc;    // of the sequence, with the time it was given
    int64_t m_nMaxPocPts;
    int64_t m_anPoc[kRecent];
    int m_nPoc;
    int m_nPocPos;
    int64_t m_anPts[kRecent];
    int m_nPts;
    int m_nPtsPos;
};

// A reader and a clock for one video stream: Stamp sets the presentation
// time of a frame whose decode time is set already.
class CPictureTimes {
public:
    explicit CPictureTimes(bool bHevc) : m_reader(bHevc) {}

    // pFrame->nDts holds the decode time. bOwnPts: pFrame->nPts is the
    // frame's own stamp, kept. Otherwise nPts is set from the picture order,
    // or to nDts where that cannot be derived. nDuration: one frame's length.
    void Stamp(FrameInfo* pFrame, const uint8_t* pData, int nLen, int64_t nDuration, bool bOwnPts);
    // A picture that gets no time: read for its parameter sets and count only.
    void Read(const uint8_t* pData, int nLen);

    // For readers whose stored order is the decode clock (raw streams): the
    // next picture decodes one picture of the frame's rate after the
    // previous one (CPictureRateClock::RateOf); sets both clocks of the frame.
    void StampInOrder(FrameInfo* pFrame, const uint8_t* pData, int nLen);

private:
    CPictureOrderReader m_reader;
    CPictureOrderClock m_clock;
    CPictureRateClock m_rateClock;
};

// For readers that learn the codec from each frame (PS, TS): frames with
// both clocks set go through a CPictureTimes of their codec (made anew when
// the codec changes), MPEG-2 and MPEG-4 Part 2 frames through a
// CMpegPictureTimes; other frames keep their times (none), their H.264 and
// H.265 headers are read all the same.
class CVideoPictureTimes {
public:
    void Stamp(FrameInfo* pFrame, const uint8_t* pData, int nLen, int64_t nDuration, bool bOwnPts);

private:
    std::unique_ptr<CPictureTimes> m_pTimes;
    int32_t m_nEncodeType = -1;
    std::unique_ptr<CMpegPictureTimes> m_pMpegTimes;
};

} // namespace StreamParser
} // namespace Kavro
