// CRawH265Stream: cuts a raw H.265 elementary stream (start codes and NAL
// units, no container) into one frame per picture (stream type 23).
#pragma once

#include <cstdint>

#include "ESParse/H265ESParser.h"
#include "StreamAnalzyer/FrameHelper.h"
#include "StreamAnalzyer/PictureOrderClock.h"
#include "StreamAnalzyer/RawScanState.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Kavro {
namespace StreamParser {

// A frame runs from its first NAL unit (a delimiter, a parameter set, a prefix
// SEI or the first slice) up to the next picture's first slice segment, or up
// to the next such unit after its slices: delimiters, parameter sets and
// prefix SEI travel with the picture they precede, suffix SEI, filler and end
// of sequence with the picture before them. The frame's bytes, start codes included, are both pFrame and
// pFrameBody; the ES parser fills kind, size and rate, and the frame helper
// carries the last key frame's size and rate over to the frames after it. A
// frame holding a damaged NAL unit (forbidden bit, a header cut short) is
// delivered with nParseState 11.
//
// A pass takes up the scan where the previous one stopped when the buffered
// bytes are the kept tail plus new input, and otherwise rescans the kept bytes
// from the pending frame's start with the same result: the frames found do not
// depend on how the input was cut into pieces. Pictures come in decode
// order, one frame duration apart; each is shown at the time its picture
// order count gives (CPictureTimes). Flush delivers the picture
// still pending at the end of the data.
class CRawH265Stream : public CStreamParseBase {
public:
    // A pending frame longer than this is dropped: no picture is that large,
    // and keeping it would let damaged input grow the buffer without end.
    enum { kMaxFrameLen = 32 * 1024 * 1024 };

    CRawH265Stream();
    ~CRawH265Stream() override;

    // 6 for a null argument, else the result of the pass's Consume.
    int ParseData(CLogicData* pData, IFrameCallBack* pSink) override;
    int GetStreamType() override;
    // End of data: one more pass in which the end of the buffered bytes closes
    // the last NAL unit and the pending picture is delivered. 6 for a null
    // argument, else 0.
    int Flush(CLogicData* pData, IFrameCallBack* pSink) override;

    // 00 00 00 01 (the NAL header follows), or 00 00 01 and the header byte;
    // the code is recorded.
    bool IsStartCode(uint32_t nCode) override;
    // Fills the zeroed record for the nFrameLen bytes at nStart that the
    // caller set: fixed fields, sequence number, bytes, ES parser, frame
    // helper. False when the bytes cannot be obtained.
    bool BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    void CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    // Low 24 bits 00 00 01.
    bool IsSyncCode(uint32_t nCode) override;
    // Frees the copies of pictures handed on in the last pass.
    void BeginParse() override;

private:
    // Where a pass is in the buffered bytes (logical positions).
    struct ScanState {
        int nScan = 0;                // next byte to take into the window
        uint32_t nCode = 0xFFFFFFFFu; // the window
        int nFrameStart = -1;         // start code of the frame being gathered; -1 before the first
        bool bPicture = false;        // the frame holds a slice
        int nLastCode = -1; // header byte of the last start code (the window restarts behind it)
    };

    int RunPass(CLogicData* pData, IFrameCallBack* pSink, bool bEndOfData);
    void DeliverFrame(CLogicData* pData, int nStart, int nEnd);
    // Takes up the scan where the last pass stopped when the buffered bytes
    // are its kept tail followed by new input; false: scan from the start.
    bool Resume(CLogicData* pData, int64_t nBase, int nSize, ScanState* pState);
    void SaveForResume(CLogicData* pData, int64_t nBase, int nKeep, const ScanState& state);

    CFrameHelper m_frameHelper;
    CH265ESParser m_esParser;
    CPictureTimes m_times{true};
    uint8_t m_byNoInput = 0; // stands for the empty input of a flush

    // The last pass's scan state in absolute stream offsets.
    RawResumePoint m_resume;
    int64_t m_nFrameStartAbs = -1;
    int64_t m_nLastCodeAbs = -1;
    bool m_bPicturePending = false;
};

} // namespace StreamParser
} // namespace Kavro
