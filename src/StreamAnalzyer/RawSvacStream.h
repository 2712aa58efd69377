// CRawSvacStream: assembles the NAL units of a raw SVAC elementary stream
// into one frame per picture (or field pair).
#pragma once

#include <cstdint>

#include "ESParse/SvacESParser.h"
#include "StreamAnalzyer/FrameHelper.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Kavro {
namespace StreamParser {

// A frame runs from the first NAL unit before a picture (parameter sets and
// other units travel with the picture they precede) up to the next picture's
// first slice or the next non-slice unit behind it. A lone field, and a frame
// holding a picture or sequence header that cannot be read, is delivered with
// nParseState 11. Flush delivers the last picture.
//
// A pass scans only the bytes not seen yet when the kept bytes are those the
// last pass left (recognised by their stream offset and last bytes); else the
// kept bytes are scanned afresh with the same result. Bytes before the first
// start code are never delivered; a pending frame above kMaxPendingBytes is
// given up so memory stays bounded on data without start codes.
class CRawSvacStream : public CStreamParseBase {
public:
    enum { kMaxPendingBytes = 16 * 1024 * 1024 };

    CRawSvacStream();
    ~CRawSvacStream() override;

    int ParseData(CLogicData* pData, IFrameCallBack* pSink) override;
    int GetStreamType() override;  // 26
    // End of data: appends 00 00 00 01, runs a pass and delivers the picture
    // still pending; the buffered bytes are dropped. 6 for a null argument.
    int Flush(CLogicData* pData, IFrameCallBack* pSink) override;

    // 00 00 00 01.
    bool IsStartCode(uint32_t nCode) override;
    // Fills the record (nFrameLen and nParseState set by the caller) from the
    // pending picture and the stream's sequence values; false when the bytes
    // cannot be obtained.
    bool BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    void CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    bool IsSyncCode(uint32_t nCode) override;

    // The byte behind the first 01 byte at or after nPos (the NAL header of
    // a start code there), or the last byte when the data ends first.
    uint8_t FindNalHeader(CLogicData* pData, int nPos);

protected:
    CFrameHelper m_frameHelper;
    CSvacESParser m_esParser;
    int32_t m_nPicCount;      // pictures (fields) gathered in the pending frame
    int32_t m_nPicStruct;     // OR of their structures
    int32_t m_nPicKind;
    int32_t m_nHeight;        // of the last sequence header, 0 before the first
    int32_t m_nWidth;
    int32_t m_nInterlace;
    int32_t m_nFrameRate;

private:
    void StartFresh();
    bool Resume(CLogicData* pData, int64_t nBase, int nSize, int* pnScan);
    void SaveForResume(CLogicData* pData, int64_t nBase, int nSize, int nKeep);
    // Closes the current NAL unit, which ends where the next one starts;
    // false when its bytes cannot be obtained.
    bool CloseNalUnit(CLogicData* pData, int nNalEnd);
    // Delivers the bytes from the frame start to nEnd as the pending picture.
    void DeliverFrame(CLogicData* pData, int nEnd, int nParseState);
    void ClearPicture();

    bool m_bFrameDamaged;     // the pending frame holds an unreadable header
    bool m_bFlushing;

    // Scan state of the pass, in logical positions (-1: none yet).
    int m_nFrameStart;
    int m_nNalStart;
    uint32_t m_nCode;         // window over the bytes behind the last start code

    // The same state in stream offsets, kept between passes.
    bool m_bCanResume;
    int64_t m_nResumeBase;    // stream offset the next pass must begin at
    int64_t m_nScanAbs;       // first byte not scanned yet
    int64_t m_nFrameStartAbs;
    int64_t m_nNalStartAbs;
    uint8_t m_abyTail[4];     // the last scanned bytes, to recognise the kept ones
    int m_nTailLen;

    uint8_t m_abyFlush[4];    // input of the flush pass
};

}  // namespace StreamParser
}  // namespace Kavro
