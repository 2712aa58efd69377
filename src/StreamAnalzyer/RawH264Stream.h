// CRawH264Stream: cuts a raw H.264 elementary stream (Annex B start codes, no
// container) into one frame per picture, parameter sets and SEI included.
#pragma once

#include <cstdint>

#include "ESParse/H264ESParser.h"
#include "StreamAnalzyer/FrameHelper.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Kavro {
namespace StreamParser {

// A frame runs from the first NAL unit after the previous picture (parameter
// sets, SEI, delimiters, or the picture's first slice) up to the next
// picture's first slice or the next non-slice unit behind the picture. Two
// fields of opposite parity make one frame; a field that cannot be paired is
// delivered with nParseState 11, and so is a frame holding a damaged slice
// header or SPS (whose values are then not used).
//
// A pass scans only the bytes not yet seen: the scan state is kept with the
// absolute stream offsets of the kept tail and taken up again when the next
// pass starts where this one stopped; otherwise the kept tail is scanned
// afresh with the same result. Bytes before the first start code are never
// delivered; a pending frame above kMaxPendingBytes is dropped so memory stays
// bounded on data without start codes.
class CRawH264Stream : public CStreamParseBase {
public:
    enum { kMaxPendingBytes = 16 * 1024 * 1024 };

    CRawH264Stream();
    ~CRawH264Stream() override;

    int ParseData(CLogicData* pData, IFrameCallBack* pSink) override;
    int GetStreamType() override;  // 22
    // End of data: closes the last NAL unit and delivers the pending picture
    // (nParseState 11 when it is a lone field); the buffered bytes are dropped.
    int Flush(CLogicData* pData, IFrameCallBack* pSink) override;

    bool IsStartCode(uint32_t nCode) override;  // 00 00 00 01
    // Fills the record for the pending picture of nFrameLen bytes at nStart;
    // false when its bytes cannot be had.
    bool BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    void CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    bool IsSyncCode(uint32_t nCode) override;  // 00 00 00 01

    // The byte behind the first 01 byte at or after nPos; the last byte read
    // when the data ends first (0 for no data).
    int FindNalHeader(CLogicData* pData, int nPos);

private:
    void StartFresh();
    bool Resume(CLogicData* pData, int64_t nBase, int nSize, int* pnScan);
    void SaveForResume(CLogicData* pData, int64_t nBase, int nSize, int nKeep);
    bool Scan(CLogicData* pData, int nFrom, int nSize, int nSeam);
    bool OnStartCode(CLogicData* pData, int nNalStart, int nCodeEnd);
    bool CloseNal(CLogicData* pData, int nNextStart);
    void Deliver(CLogicData* pData, int nEnd, int nParseState);
    void StartPicture(int nStart, const H264SliceInfo& slice);

    CFrameHelper m_frameHelper;
    CH264ESParser m_esParser;

    int32_t m_nPendingCount;   // slices that began a picture in the pending frame
    int32_t m_nPendingBits;    // OR of their structures (1 top, 2 bottom, 3 frame)
    int32_t m_nPendingKind;
    int32_t m_nSeqHeight;      // from the last SPS, 0 before the first
    int32_t m_nSeqWidth;
    int32_t m_nSeqInterlaced;
    int32_t m_nSeqFrameRate;

    // Scan state of the pass, in logical positions.
    bool m_bFrameOpen;         // a start code was seen: the pending frame exists
    bool m_bFrameDamaged;      // the pending frame holds a damaged header
    bool m_bFlushing;
    int m_nFrameStart;
    int m_nNalStart;           // first byte of the current NAL unit's start code
    int m_nNalHeader;          // its NAL header byte
    int m_nLastCodeEnd;        // 01 byte of the last start code (the window restarts there)

    // The same state in absolute stream offsets, kept between passes.
    bool m_bCanResume;
    int64_t m_nKeptAbs;        // stream offset of the kept tail
    int64_t m_nScanAbs;        // first byte not scanned yet
    int64_t m_nFrameStartAbs;
    int64_t m_nNalStartAbs;
    int64_t m_nNalHeaderAbs;
    int64_t m_nLastCodeEndAbs;
    uint8_t m_abyTail[4];      // the last scanned bytes, to recognise the kept tail
    int m_nTailLen;

    uint8_t m_abyFlushCode[4];  // input of the flush pass; lives as long as the parser
};

}  // namespace StreamParser
}  // namespace Kavro
