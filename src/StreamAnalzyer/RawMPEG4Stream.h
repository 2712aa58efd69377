// CRawMPEG4Stream and CRawMPEG4StreamEx: cut a raw MPEG-4 visual stream
// into one frame per VOP, and the audio blocks of the maker's 00 00 01 F0
// framing mixed into it into audio frames.
#pragma once

#include <cstdint>

#include "ESParse/MPEG4ESParser.h"
#include "StreamAnalzyer/MpegPictureOrder.h"
#include "StreamAnalzyer/RawMpegStream.h"
#include "Utils/RateFraction.h"

namespace Kavro {
namespace StreamParser {

// Video frames start at 0x100, 0x101, 0x1B0 or 0x1B6 and end at the first
// frame code behind their VOP; audio frames start at 0x1F0 with an 8-byte
// header (code, codec byte, sample-rate index, 16-bit little-endian payload
// length). The width, height and rate of the last video object layer are
// kept for the frames without one. Flush ends the last video frame. A video
// frame still without an end after kMaxPendingBytes is given up (the scan
// moves on), so memory stays bounded on data without frame codes.
//
// Time: nTimeStamp is the VOP's time in milliseconds (group of VOP time code,
// modulo_time_base seconds and vop_time_increment over the layer's
// resolution). The frame rate is the layer's fixed rate; else the resolution
// over the smallest step between VOP times (the first VOP of a layer looks
// at the next VOP for it); else the rate of the maker's user data; else the
// last one known, kept as the fraction (resolution over the fixed increment
// or the step). Both clocks follow the VOP times (CMpegPictureTimes).
class CRawMPEG4Stream : public CRawMpegStream {
public:
    CRawMPEG4Stream();
    ~CRawMPEG4Stream() override;

    int GetStreamType() override; // 21
    // End of data: appends 00 00 01 F0 and runs a pass, so the last video
    // frame is delivered; then drops what is left. 6 for a null argument.
    int Flush(CLogicData* pData, IFrameCallBack* pSink) override;

    // 0x100, 0x101, 0x1B0, 0x1B6, 0x1F0; the code is recorded.
    bool IsStartCode(uint32_t nCode) override;
    bool BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    // Audio frames only: one not followed by a frame code is cut at the next.
    void CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    bool IsSyncCode(uint32_t nCode) override;

    virtual bool BuildAudioFrame(CLogicData* pData, int nStart, FrameInfo* pFrame);
    // True when a frame code follows the audio frame.
    virtual bool CheckAudioFrameEnd(CLogicData* pData, int nStart, FrameInfo* pFrame);

    bool BuildVideoFrame(CLogicData* pData, int nStart, FrameInfo* pFrame);

    // Sample rate of the maker's sample-rate index (8000 for 0 and above 13).
    static int SampleRateOfIndex(int nIndex);

    enum { kAudioHeaderLen = 8 };

protected:
    // The audio frame at nStart with a header of nHeaderLen bytes, of which
    // the first 8 are read.
    bool BuildAudioBlock(CLogicData* pData, int nStart, FrameInfo* pFrame, int nHeaderLen);

    // The stream's clock as the frames delivered so far leave it.
    struct Clock {
        uint32_t nResolution = 0; // ticks per second of the last layer; 0: none yet
        int32_t nIncrementWidth = 1;
        int32_t nLayerRate = 0;          // the layer's own rate, 0 when it gives none
        RateFraction layerRate;          // the same as a fraction where the layer states one
        int64_t nTimeBase = 0;           // second of the last I or P VOP (or group of VOP)
        int64_t nLastTimeBase = 0;       // the one before it: B VOPs count from there
        int64_t anRecent[3] = {0, 0, 0}; // times of the last VOPs in ticks (decode order)
        int nRecent = 0;
        int64_t nStep = 0; // smallest step between those times, 0 unknown
    };
    // Where the look at the VOPs behind a layer's first frame stopped for
    // want of bytes (stream offsets).
    struct LookAheadState {
        bool bValid = false;
        uint64_t nFrameAbs = 0; // the frame looked behind
        uint64_t nNextAbs = 0;  // first byte not scanned
        uint32_t nCode = 0xFFFFFFFFu;
        RawTailBytes tail;
        Clock clock; // moved over the VOPs found
        int nVops = 0;
    };
    // Moves the clock to the VOP; its time in ticks.
    static int64_t ApplyVop(Clock* pClock, const Mpeg4VopTiming& vop);
    // Reads the VOP timing at the code ending at nCodeEnd (its last byte);
    // 1 read, 0 not readable, -1 its bytes are not buffered yet.
    int ReadVopAt(CLogicData* pData, int nCodeEnd, const Clock& clock, Mpeg4VopTiming* pVop);
    // The step between VOP times once the VOPs behind the frame at nStart
    // (which ends at nEnd) are counted too: 0 with *pStep, or -1 to wait for
    // more bytes. Looks at a few VOPs within kLookAheadBytes.
    int LookAhead(CLogicData* pData, int nStart, int nEnd, const Clock& clock, int64_t* pStep);

    CMPEG4ESParser m_esParser;
    int32_t m_nWidth;
    int32_t m_nHeight;
    int32_t m_nFrameRate; // rate of the last frame that carried one
    RateFraction m_rate;  // the same as a fraction, 0/0 when not known
    CMpegPictureTimes m_times{true};
    Clock m_clock;
    LookAheadState m_look;
};

// The variant embedded in the maker's older formats: a 16-byte audio header
// (the same first 8 bytes, 8 more not read) and no check of the audio end.
class CRawMPEG4StreamEx : public CRawMPEG4Stream {
public:
    CRawMPEG4StreamEx();
    ~CRawMPEG4StreamEx() override;

    bool BuildAudioFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    bool CheckAudioFrameEnd(CLogicData* pData, int nStart, FrameInfo* pFrame) override;

    enum { kAudioHeaderLenEx = 16 };
};

} // namespace StreamParser
} // namespace Kavro
