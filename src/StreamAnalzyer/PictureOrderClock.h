// CPictureOrderReader and CPictureOrderClock: presentation times of H.264
// and H.265 pictures that come in decode order without a presentation stamp
// of their own (raw streams, AVI, PES packets without a PTS), from the
// picture order count (POC) their slice headers carry.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ESParse/H264ESParser.h"
#include "ESParse/H265ESParser.h"
#include "StreamAnalzyer/FrameInfo.h"
#include "StreamAnalzyer/KeptFrame.h"
#include "StreamAnalzyer/LogicData.h"
#include "StreamAnalzyer/MpegPictureOrder.h"
#include "StreamAnalzyer/MpegStampSpans.h"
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
    bool bUnshown = false;     // a leading picture decoders skip (H.265 RASL of a
                               // CRA or BLA that restarts the count)
    int64_t nPoc = 0;
    int nDepth = 0;    // pictures one picture may be shown after at most (reorder depth)
    int nStepHint = 0; // usual POC distance of successive pictures
    // On a restart, from the pictures read after it: the smallest count
    // after the restart's, that of the picture shown next to it.
    bool bNextKnown = false;
    int64_t nNextPoc = 0;
    // On a restart: leading pictures decoders skip, read after it. They take
    // decode times the pictures after them would have had.
    int nUnshownLeading = 0;
    // On a restart: leading pictures decoders show (H.265 RADL), read after
    // it. They are shown before it, so it waits one picture for each.
    int nShownLeading = 0;
    // Pictures before it in decode order were lost (data a reader could not
    // read); on a restart: so were some among those read after it, or
    // before it where it opens inside a group (not an IDR). The counts
    // after a restart then keep their distance from it: the gap the loss
    // left is no offset they start from.
    bool bAfterLoss = false;
    bool bLossFollows = false;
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
    // The next picture's count starts again, as the first picture's does
    // (a reader that knows the counts before it were lost with a wrap; the
    // picture is one decoders start at, its leading pictures read after it).
    void RestartCount()
    {
        m_bAny = false;
        m_bForcedRestart = true;
    }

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
    H264Pps* m_pH264Pps;      // [256]
    HevcSps* m_pHevcSps;      // [16]
    HevcPps* m_pHevcPps;      // [64]

    // Order count state carried from picture to picture.
    bool m_bAny = false; // a picture's POC was derived
    bool m_bForcedRestart = false;
    int64_t m_nPrevMsb = 0;
    int64_t m_nPrevLsb = 0;
    int64_t m_nPrevFrameNumOffset = 0;
    int64_t m_nPrevFrameNum = 0;
    bool m_bEndOfSequence = false; // H.265: the next IRAP restarts the count
    bool m_bRaslSkipped = false;   // H.265: the last IRAP restarted the count
};

// Presentation times from picture order: each coded video sequence has an
// anchor (POC, time). A picture that restarts the count without a stamp
// anchors at its decode time plus the reorder depth (and the leading
// pictures decoders skip behind it) in frame durations; a
// picture with its own stamp keeps it and becomes the anchor. Any other
// picture is shown at the anchor's time plus its POC distance over the POC
// step, in frame durations. The step is the smallest positive POC distance
// among recent pictures of the sequence (the codec's usual step until a
// smaller one shows; a larger one learnt over a whole sequence is taken at
// the next restart). A result is never before the decode time and never the
// time of another recent picture of the sequence; a picture whose POC is not
// known keeps the time its reader gave it (its decode time, or that moved on
// as the stamped pictures before it were). The pictures after an unstamped restart
// may count from an offset: the picture shown next to the restart is the
// one with the restart's nNextPoc when that is known (or, without
// reordering, the first after it), and is shown one frame after it.
// Without either, a first picture whose count lies further from the
// restart's than a run of reordered pictures reaches (17 frames) is taken
// to end a full run of B pictures (shown the reorder depth plus two frames
// after the restart). A leading picture that decoders skip takes no room:
// it moves no picture on, and no picture is moved off its time. The next unstamped restart is not shown before the
// latest picture of a sequence counted from an offset. Nothing is held
// back; memory is fixed.
class CPictureOrderClock {
public:
    enum { kRecent = 32 };

    CPictureOrderClock();
    void Reset();

    // Presentation time of the next picture in decode order. nDuration: one
    // frame's length in ticks; bOwn: nOwnPts is the picture's own stamp;
    // otherwise it is the time the picture's reader gave it, kept (when not
    // before nDts) where the picture order cannot place the picture.
    int64_t Next(const PictureOrder& order, int64_t nDts, int64_t nDuration, bool bOwn,
                 int64_t nOwnPts);

private:
    void StartSequence(const PictureOrder& order);
    // The first picture after an unstamped restart.
    void CheckOffset(const PictureOrder& order);
    // The picture with count nNextPoc is shown one frame after the restart.
    void PlaceNext(int64_t nNextPoc);
    void NotePoc(int64_t nPoc);
    int64_t Unrepeated(int64_t nPts) const;
    void NotePts(int64_t nPts);

    bool m_bActive;
    // Only pictures counted before the unstamped restart picture followed it
    // (leading pictures): each moves the later pictures on by one frame.
    bool m_bLeading;
    int m_nLeadRoom;           // leading pictures the restart's time left room for
    bool m_bFirstAfterRestart; // the next picture is the first after an unstamped restart
    int64_t m_nRestartPoc;
    bool m_bNextKnown; // the restart's nNextPoc
    int64_t m_nNextPoc;
    bool m_bOffset; // the sequence's counts start from an offset
    int64_t m_nAnchorPoc;
    int64_t m_nAnchorPts;
    int64_t m_nStep;     // POC units per frame in use
    int64_t m_nMinDiff;  // smallest positive POC distance seen in the sequence, 0: none
    int64_t m_nNextStep; // step learnt over the last whole sequence, 0: none
    int m_nSequencePictures;
    int64_t m_nMaxPoc; // of the sequence, with the time it was given
    int64_t m_nMaxPocPts;
    int64_t m_anPoc[kRecent];
    int m_nPoc;
    int m_nPocPos;
    int64_t m_anPts[kRecent];
    int m_nPts;
    int m_nPtsPos;
};

// A reader and a clock for one video stream: sets the presentation time of
// frames whose decode time is set already and hands them on in decode order.
// After a restart of the count without a stamp of its own, the pictures shown
// next to the restart may come only later: the restart and the pictures
// after it are kept (copied) until that is known, that is until the reorder
// depth plus one pictures with a higher count were read, one follows the
// restart's count directly, or the sequence ends. The leading pictures
// decoders skip among them delay the restart (PictureOrder::nUnshownLeading). At most kMaxKept pictures
// and kMaxKeptBytes are kept; beyond them the pictures go on with what was
// read. Copies handed on stay valid until BeginPass.
//
// With bDecodeClock (containers whose only clock is the decode order, AVI),
// the order count says only the order pictures are shown in, never how far
// apart: a count that skips values or a decode time that jumps says nothing
// of the pictures' spacing. Pictures are shown as a decoder outputs them
// (the lowest count waiting, once more than the reorder depth wait; a
// restart's pictures after all of those before it), each at the decode time
// of the picture read when it went out, that is the reorder depth after its
// place in display order. Pictures are kept until their time is set and
// those before them are handed on; what the stream leaves waiting at its
// end is shown a picture apart behind the last decode time (see EndSpacing).
class CPictureTimes {
public:
    // Takes a frame, timed unless it came without times, and whether its
    // PTS is its own stamp; returns the first non-zero result (the frames
    // after it are dropped).
    using Deliver = std::function<int(FrameInfo*, bool)>;
    enum { kMaxKept = 64, kMaxKeptBytes = 16 * 1024 * 1024 };
    // How the decode clock spaces the pictures left waiting at the end.
    enum EndSpacing {
        // A picture apart: the counts say nothing of the spacing (AVI).
        kEndPictureApart,
        // Decode times of a real clock (ASF stamps): where the counts of
        // the pictures shown were one step apart throughout, a count further
        // on at the end marks pictures decoded after the last one read (the
        // B pictures of the last run, cut off with the end of the file), and
        // each leaves its slot (at most a reorder run's).
        kEndByCounts,
    };

    explicit CPictureTimes(bool bHevc, bool bDecodeClock = false)
        : m_reader(bHevc), m_bDecodeClock(bDecodeClock)
    {
    }

    // pFrame->nDts holds the decode time when both time flags are set.
    // bOwnPts: pFrame->nPts is the frame's own stamp, kept. Otherwise nPts is
    // set from the picture order, or kept (not before nDts) where that cannot
    // be derived.
    // nDuration: one frame's length. pData/nLen: the frame's access unit.
    // pPlace: the stream's bytes (or null): a kept frame is handed on with the
    // frame positions it had, the positions in force are put back after.
    int Put(FrameInfo* pFrame, const uint8_t* pData, int nLen, int64_t nDuration, bool bOwnPts,
            CLogicData* pPlace, const Deliver& fn);
    // For readers whose stored order is the decode clock (raw streams): the
    // next picture decodes one picture of the frame's rate after the
    // previous one (CPictureRateClock::RateOf); sets both clocks of the frame.
    // nLost: pictures lost in decode order just before this one (a reader
    // that passed over data it could not read, or data that opens inside a
    // group of pictures; -1: how many is not known): pictures shown in
    // decode order leave their slots empty, and the counts after a restart
    // keep their distance from it (or from a restart that opens after the
    // loss).
    int PutInOrder(FrameInfo* pFrame, const uint8_t* pData, int nLen, CLogicData* pPlace,
                   const Deliver& fn, int nLost = 0);
    // Hands on the frames kept (the end of the stream).
    int Drain(CLogicData* pPlace, const Deliver& fn, EndSpacing end = kEndPictureApart);
    // The next picture put restarts the order count (CPictureOrderReader::RestartCount).
    void RestartCount() { m_reader.RestartCount(); }
    // Frees the copies handed on before: call where the frames of the last
    // pass are no longer read.
    void BeginPass() { m_handed.clear(); }
    // Moves the copies handed on, with their lifetime, to *pTo.
    void TakeHanded(std::vector<std::vector<uint8_t>>* pTo);

private:
    struct Kept : CKeptFrame {
        PictureOrder order;
        int64_t nDuration = 0;
        bool bOwn = false;
        bool bTimed = false;
        bool bPlaced = false;
        uint64_t nBodyOffset = 0;
        uint64_t nFrameOffset = 0;
        // Decode clock: the sequence the picture belongs to, and whether its
        // time is set.
        int64_t nSequence = 0;
        bool bShown = false;
    };

    void Time(FrameInfo* pFrame, const PictureOrder& order, int64_t nDuration, bool bOwn);
    bool Keep(const FrameInfo& frame, const PictureOrder& order, int64_t nDuration, bool bOwn,
              bool bTimed, CLogicData* pPlace);
    // Times and hands on the kept frames; bWhole: every picture of the
    // restart's sequence that could be shown next to it was read.
    int HandOn(bool bWhole, CLogicData* pPlace, const Deliver& fn);
    // Hands on the first nCount kept frames as they are and drops them.
    int HandOnFront(size_t nCount, CLogicData* pPlace, const Deliver& fn);

    // The decode clock's Put.
    int PutInDecodeClock(FrameInfo* pFrame, const PictureOrder& order, int64_t nDuration,
                         CLogicData* pPlace, const Deliver& fn);
    // The kept picture a decoder outputs next: -1 when none waits.
    int NextShown() const;
    // Pictures kept whose time is not set.
    int Waiting() const;
    // Sets the time of the picture a decoder outputs next: nPts, or later
    // where that would not be after the last time set and its decode time.
    void ShowNext(int64_t nPts);
    // Every waiting picture, a picture apart after the last decode time (or
    // further, as EndSpacing says).
    void ShowAll(EndSpacing end = kEndPictureApart);
    // Hands on the kept frames up to the first whose time is not set.
    int HandOnShown(CLogicData* pPlace, const Deliver& fn);

    CPictureOrderReader m_reader;
    CPictureOrderClock m_clock;
    CPictureRateClock m_rateClock;
    std::vector<Kept> m_kept; // the restart first
    int64_t m_nKeptBytes = 0;
    int m_nAfter = 0;      // kept pictures with a higher count than the restart's
    int64_t m_nLowest = 0; // the lowest of those counts
    std::vector<std::vector<uint8_t>> m_handed;
    bool m_bLoss = false; // pictures were lost before the next one put
    int m_nLostSlots = 0; // and how many, where known

    const bool m_bDecodeClock;
    int m_nDepth = 0;        // pictures that may wait (the reorder depth)
    int64_t m_nSequence = 0; // of the last picture read
    bool m_bAnyRead = false; // a picture went through the decode clock
    int64_t m_nLastDts = 0;  // of the last picture read
    int64_t m_nLastDuration = 0;
    bool m_bAnyShown = false; // a time was set
    int64_t m_nLastPts = 0;   // the last time set
    // The count of the last picture shown and its sequence; the count step
    // between pictures shown one after the other in a sequence (0: none
    // yet), and whether every such step and every picture's count so far
    // left the spacing plain.
    bool m_bShownPoc = false;
    int64_t m_nShownPoc = 0;
    int64_t m_nShownSequence = 0;
    int64_t m_nPocStep = 0;
    bool m_bSteadySteps = true;
};

// A CPictureTimes::Deliver that hands frames to the parser's CallBackFrame.
template <class Parser>
CPictureTimes::Deliver CallBackOf(Parser* pParser)
{
    return [pParser](FrameInfo* pFrame, bool) {
        pParser->CallBackFrame(pFrame);
        return 0;
    };
}

// For readers that learn the codec from each frame (PS, TS, AVI): frames
// with both clocks set go through a CPictureTimes of their codec (made anew
// when the codec changes), MPEG-2 frames through a CMpegStampSpans (through
// a CMpegPictureTimes with bDecodeClock), MPEG-4 Part 2 frames through a
// CMpegPictureTimes; other frames keep their times (none), their H.264 and
// H.265 headers are read all the same. Every frame is handed on through fn,
// in decode order (see CPictureTimes::Put).
class CVideoPictureTimes {
public:
    // bDecodeClock: H.264 and H.265 pictures are timed as CPictureTimes's
    // decode clock says.
    explicit CVideoPictureTimes(bool bDecodeClock = false) : m_bDecodeClock(bDecodeClock) {}
    int Put(FrameInfo* pFrame, const uint8_t* pData, int nLen, int64_t nDuration, bool bOwnPts,
            CLogicData* pPlace, const CPictureTimes::Deliver& fn);
    int Drain(CLogicData* pPlace, const CPictureTimes::Deliver& fn);
    void BeginPass();

private:
    const bool m_bDecodeClock;
    std::unique_ptr<CPictureTimes> m_pTimes;
    int32_t m_nEncodeType = -1;
    std::unique_ptr<CMpegPictureTimes> m_pMpegTimes;
    std::unique_ptr<CMpegStampSpans> m_pSpans;
    std::vector<std::vector<uint8_t>> m_handed; // of CPictureTimes and CMpegStampSpans replaced
};

} // namespace StreamParser
} // namespace Kavro
