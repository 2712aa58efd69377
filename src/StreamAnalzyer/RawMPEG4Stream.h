// CRawMPEG4Stream and CRawMPEG4StreamEx: cut a raw MPEG-4 visual stream
// into one frame per VOP, and the audio blocks of the maker's 00 00 01 F0
// framing mixed into it into audio frames.
#pragma once

#include <cstdint>

#include "ESParse/MPEG4ESParser.h"
#include "StreamAnalzyer/RawMpegStream.h"

namespace Kavro {
namespace StreamParser {

// Video frames start at 0x100, 0x101, 0x1B0 or 0x1B6 and end at the first
// frame code behind their VOP; audio frames start at 0x1F0 with an 8-byte
// header (code, codec byte, sample-rate index, 16-bit little-endian payload
// length). The width, height and rate of the last video object layer are
// kept for the frames without one. Flush ends the last video frame. A video
// frame still without an end after kMaxPendingBytes is given up (the scan
// moves on), so memory stays bounded on data without frame codes.
class CRawMPEG4Stream : public CRawMpegStream {
public:
    CRawMPEG4Stream();
    ~CRawMPEG4Stream() override;

    int GetStreamType() override;  // 21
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

    CMPEG4ESParser m_esParser;
    int32_t m_nWidth;
    int32_t m_nHeight;
    int32_t m_nFrameRate;  // rate of the last frame that carried one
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

}  // namespace StreamParser
}  // namespace Kavro
