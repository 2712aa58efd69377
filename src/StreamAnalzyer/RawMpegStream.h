// CRawMpegStream: the frame end search shared by the raw MPEG-2 and MPEG-4
// video parsers, which cut frames at MPEG start codes on the base loop.
#pragma once

#include <cstdint>

#include "StreamAnalzyer/FrameHelper.h"
#include "StreamAnalzyer/RawScanState.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Kavro {
namespace StreamParser {

// A video frame ends at the first sync code (IsSyncCode) behind its picture
// code. The end search of a frame that waits for more bytes is taken up where
// the last pass stopped; a frame still without an end after kMaxPendingBytes
// is given up (the scan moves on), so memory stays bounded on data without
// frame codes.
class CRawMpegStream : public CStreamParseBase, public CFrameHelper {
public:
    enum { kMinFrameBytes = 100, kMaxPendingBytes = 16 * 1024 * 1024 };

    CRawMpegStream();
    ~CRawMpegStream() override;

protected:
    // Results of the end search besides an end position.
    enum { kNoEndYet = -1, kGivenUp = -2 };

    // End of data: one more pass over the kept bytes followed by the nLen
    // bytes at pCode, then all that is left is dropped. 6 for a null
    // argument, else 0.
    int FlushWith(CLogicData* pData, IFrameCallBack* pSink, const uint8_t* pCode, int nLen);
    // For a frame at nStart inside the frame given up last (never while
    // flushing), which cannot end within these bytes either: kNoEndYet, or
    // kGivenUp once past kMaxPendingBytes. 0 for any other frame.
    int GivenUpAgain(CLogicData* pData, int nStart) const;
    // The end of the frame at nStart, searched from nFrom on: the first sync
    // code once a picture code (nPictureCode) was met, bPicture: one was met
    // before nFrom. kNoEndYet, or kGivenUp past kMaxPendingBytes, when there
    // is none yet; while flushing, with bToDataEnd, a frame whose picture code
    // was met ends at the end of the data.
    int FindEnd(CLogicData* pData, int nStart, int nFrom, bool bPicture, uint32_t nPictureCode,
                bool bToDataEnd);
    // BuildFrame's answer for a frame without an end: false to wait for more
    // bytes, or true with nFrameLen 0 when it is given up (the loop moves on).
    static bool NoEndAnswer(int nResult, FrameInfo* pFrame);
    // Sets the length, bytes, sequence number and fixed fields of the video
    // frame from nStart to nEnd; its bytes, nullptr when they cannot be had.
    uint8_t* TakeVideoFrame(CLogicData* pData, int nStart, int nEnd, int nStreamType,
                            FrameInfo* pFrame);
    // The frame at nStart was found to end at nEnd but waits for more bytes:
    // the next end search takes up there instead of scanning it again.
    void HoldEnd(CLogicData* pData, int nStart, int nEnd)
    {
        m_scan.Save(pData, nStart, nEnd, 0xFFFFFFFFu, true);
    }

    bool m_bFlushing;

private:
    RawScanState m_scan;   // end search of the frame waiting for more bytes
    RawDeadRegion m_dead;  // the last frame given up
    uint8_t m_abyFlush[4]; // input of the flush pass
};

} // namespace StreamParser
} // namespace Kavro
