// CMpegOrderReader and CMpegPictureTimes: presentation times of MPEG-2 and
// MPEG-4 Part 2 pictures that come in decode order without a presentation
// stamp of their own (raw streams, AVI, PES packets without a PTS), from
// the display order their headers state.
#pragma once

#include <cstdint>

#include "ESParse/MPEG4ESParser.h"
#include "StreamAnalzyer/FrameInfo.h"
#include "StreamAnalzyer/PictureRateClock.h"

namespace Kavro {
namespace StreamParser {

// What one picture's headers say of its place in display order.
struct MpegPictureOrder {
    bool bKnown = false; // a picture header was read
    int nKind = -1;      // 0 I, 1 P (and S), 2 B
    // MPEG-2: pictures the picture is shown after its decode position (the
    // B pictures that follow an I or P picture, -1 for a B picture in the
    // usual order): its display index in the stream (decode index of its
    // group's first picture plus temporal_reference) minus its decode index.
    int64_t nAhead = 0;
    // MPEG-4: the VOP's time in ticks of nResolution a second, when known.
    bool bTimed = false;
    int64_t nVopTicks = 0;
    uint32_t nResolution = 0;
};

// Reads the headers of each access unit in decode order: MPEG-2 sequence
// extension (low_delay), group of pictures and picture header
// (temporal_reference, picture_coding_type); MPEG-4 video object layer
// (vop_time_increment_resolution), group of VOP (its second) and VOP
// header (modulo_time_base, vop_time_increment), whose second counts from
// the last I or P VOP's as a decoder counts it. Nothing but a few counters
// is kept; every header is read with the bounds-checked reader.
class CMpegOrderReader {
public:
    // Pictures a display index may stray from the decode index before the
    // count is taken afresh (damaged or cut groups).
    enum { kMaxAhead = 64 };

    explicit CMpegOrderReader(bool bMpeg4) : m_bMpeg4(bMpeg4) {}

    // One access unit (start codes included). False when it holds no picture.
    bool Read(const uint8_t* pData, int nLen, MpegPictureOrder* pOrder);
    // The stream says it has no B pictures (MPEG-2 low_delay, MPEG-4 the
    // layer's low_delay when DelayStated()).
    bool LowDelay() const { return m_bLowDelay; }
    // MPEG-4: the layer said whether it has B-VOPs.
    bool DelayStated() const { return m_bDelayStated; }

private:
    bool ReadMpeg2(const uint8_t* pData, int nLen, MpegPictureOrder* pOrder);
    bool ReadMpeg4(const uint8_t* pData, int nLen, MpegPictureOrder* pOrder);

    const bool m_bMpeg4;
    bool m_bLowDelay = false;
    bool m_bDelayStated = false;
    int64_t m_nPictures = 0;   // pictures read: the decode index of the next
    int64_t m_nGroupStart = 0; // decode index of the group's first picture (MPEG-2)
    // MPEG-4 clock.
    CMPEG4ESParser m_mpeg4;
    Mpeg4LayerTiming m_layer = {};
    int64_t m_nTimeBase = 0;     // second of the last I or P VOP (or group of VOP)
    int64_t m_nLastTimeBase = 0; // the one before it: B VOPs count from there
};

// A reader and the times for one video stream.
//
// MPEG-2: a picture is shown nAhead + 1 pictures after its decode time (one
// picture of delay for the B pictures, none with low_delay).
// MPEG-4 with a decode clock from the container: without B-VOPs (the layer
// says so) a picture is shown when it is decoded. Otherwise a B picture is
// shown when it is decoded and an I or P picture the VOP-time distance
// after the previous I or P picture is shown, on the picture grid of its
// decode time, one to kMaxAnchorPictures pictures after it. A layer that
// does not say is taken as without B-VOPs until a B-VOP comes or the VOP
// times put an I or P picture ahead of its decode time. Raw MPEG-4 keeps the VOP times as presentation times
// and decodes an I or P picture at the previous one's presentation time and
// a B picture at its own. Both clocks are set on each picture as it comes
// (nothing is held back); presentation is never before decode.
class CMpegPictureTimes {
public:
    enum { kMaxAnchorPictures = 32 };

    explicit CMpegPictureTimes(bool bMpeg4) : m_reader(bMpeg4), m_bMpeg4(bMpeg4) {}

    // pFrame->nDts holds the decode time; bOwnPts: pFrame->nPts is the
    // frame's own stamp, kept. nDuration: one picture's length.
    void Stamp(FrameInfo* pFrame, const uint8_t* pData, int nLen, int64_t nDuration, bool bOwnPts);
    // Stamp in two steps, for callers that time a picture after the ones
    // read behind it: Read takes every access unit once, in decode order
    // (false when it holds no picture); Time is Stamp with what Read gave.
    bool Read(const uint8_t* pData, int nLen, MpegPictureOrder* pOrder)
    {
        return m_reader.Read(pData, nLen, pOrder);
    }
    void Time(FrameInfo* pFrame, bool bPicture, const MpegPictureOrder& order, int64_t nDuration,
              bool bOwnPts);
    // Raw MPEG-2: the next picture decodes one picture of the frame's rate
    // after the previous one; sets both clocks of the frame.
    void StampInOrder(FrameInfo* pFrame, const uint8_t* pData, int nLen);
    // Raw MPEG-4: the VOP's time (nVopTicks of nResolution a second, read
    // by the caller) is the presentation time; sets both clocks.
    void StampVopTime(FrameInfo* pFrame, int64_t nVopTicks, uint32_t nResolution);

private:
    CMpegOrderReader m_reader;
    const bool m_bMpeg4;
    CPictureRateClock m_rateClock;
    bool m_bAnchor = false; // an I or P picture was seen
    int64_t m_nAnchorTicks = 0;
    uint32_t m_nAnchorResolution = 0;
    int64_t m_nAnchorPts = 0; // raw MPEG-4: presentation time of the last I or P picture
    // MPEG-4 with a container clock.
    bool m_bReorder = false; // B-VOPs were seen or inferred
    bool m_bAnchorShown = false;
    int64_t m_nAnchorShown = 0; // presentation time of the last I or P picture
    bool m_bAnyDts = false;
    int64_t m_nLastDts = 0;
};

} // namespace StreamParser
} // namespace Kavro
