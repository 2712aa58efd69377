// CRawNalStream: the picture assembly shared by the raw H.264 and SVAC stream
// parsers, which cut a stream of NAL units into one frame per picture.
#pragma once

#include <cstdint>

#include "StreamAnalzyer/FrameHelper.h"
#include "StreamAnalzyer/RawScanState.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Kavro {
namespace StreamParser {

// A frame runs from the first NAL unit after the previous picture (parameter
// sets and other units travel with the picture they precede) up to the next
// picture's first slice or the next non-slice unit behind the picture. Two
// fields of opposite parity make one frame; a field that cannot be paired,
// and a frame holding a header that cannot be read, is delivered with
// nParseState 11. Flush appends 00 00 00 01 and runs one more pass, which
// delivers the picture still pending; the buffered bytes are then dropped.
//
// A pass scans only the bytes not seen yet when the buffer begins with the
// bytes the last pass kept (recognised by their stream offset and last
// bytes); otherwise the kept bytes are scanned afresh with the same result.
// Bytes before the first start code are never delivered; a pending frame
// above kMaxPendingBytes is given up so memory stays bounded on data without
// start codes.
//
// A derived parser finds the start codes (Scan, handing each to OnStartCode),
// reads the NAL unit a start code closes (CloseNal, telling OnFirstSlice,
// OnOtherNal, SetSequence) and fills the frame record (BuildFrame, with
// FillPicture).
class CRawNalStream : public CStreamParseBase {
public:
    enum { kMaxPendingBytes = 16 * 1024 * 1024 };

    // nKeepBefore: bytes kept in front of the pending frame between passes.
    explicit CRawNalStream(int nKeepBefore);
    ~CRawNalStream() override;

    // 6 for a null argument, else the result of the pass's Consume.
    int ParseData(CLogicData* pData, IFrameCallBack* pSink) override;
    // 6 for a null argument, else 0.
    int Flush(CLogicData* pData, IFrameCallBack* pSink) override;

    bool IsStartCode(uint32_t nCode) override; // 00 00 00 01
    void CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    bool IsSyncCode(uint32_t nCode) override; // 00 00 00 01

    // The byte behind the first 01 byte at or after nPos (the NAL header of a
    // start code there); the last byte read when the data ends first (0 for
    // no data).
    uint8_t FindNalHeader(CLogicData* pData, int nPos);

protected:
    // Hands every start code from nFrom to nSize to OnStartCode. nSeam: where
    // the kept bytes end and the new input begins, -1 when not known. False
    // when bytes cannot be obtained: the pass ends there.
    virtual bool Scan(CLogicData* pData, int nFrom, int nSize, int nSeam) = 0;
    // Reads the current NAL unit, which ends at nNalEnd; false when its bytes
    // cannot be obtained.
    virtual bool CloseNal(CLogicData* pData, int nNalEnd) = 0;
    // The derived scan's own state: reset for a fresh scan, and kept between
    // passes in stream offsets (nBase: stream offset of the buffer).
    // Hands a built frame on (the frame positions set); CallBackFrame here.
    virtual void HandOn(CLogicData* /*pData*/, FrameInfo* pFrame) { CallBackFrame(pFrame); }
    // After the flush pass: frames still held go out.
    virtual void EndOfData(CLogicData* /*pData*/) {}
    virtual void ResetScan() {}
    virtual void SaveScan(int64_t /*nBase*/) {}
    virtual void ResumeScan(int64_t /*nBase*/) {}

    // A start code at nNalStart: the first opens the pending frame, each
    // further one closes the current NAL unit. False as CloseNal.
    bool OnStartCode(CLogicData* pData, int nNalStart);
    // The current NAL unit is the first slice of a picture of the kind and
    // structure (1 top field, 2 bottom field, 3 frame).
    void OnFirstSlice(CLogicData* pData, int nStructure, int nKind);
    // The current NAL unit is no slice: it ends the picture pending before it.
    void OnOtherNal(CLogicData* pData);
    // nRateNum/nRateDen: the rate as a fraction, 0/0 when the sequence states none.
    void SetSequence(int32_t nWidth, int32_t nHeight, int32_t nInterlaced, int32_t nFrameRate,
                     uint32_t nRateNum = 0, uint32_t nRateDen = 0);
    // Fills the record of the pending picture of pFrame->nFrameLen bytes at
    // nStart; false when its bytes cannot be obtained.
    bool FillPicture(CLogicData* pData, int nStart, FrameInfo* pFrame, int nStreamType,
                     int nEncodeType);

    CFrameHelper m_frameHelper;
    bool m_bFrameDamaged; // the pending frame holds an unreadable header
    // Scan state of the pass, in logical positions (-1: no start code yet).
    int m_nFrameStart;
    int m_nNalStart; // first byte of the current NAL unit's start code

private:
    void StartFresh();
    void DropFrame();
    void ClearPicture();
    void StartPicture(int nStart, int nStructure, int nKind);
    // Delivers the bytes from the frame start to nEnd as the pending picture.
    void Deliver(CLogicData* pData, int nEnd, int nParseState);
    int Resume(CLogicData* pData, int64_t nBase, int nSize);
    void SaveForResume(CLogicData* pData, int64_t nBase, int nSize, int nKeep);

    const int m_nKeepBefore;
    int32_t m_nPendingCount; // pictures (fields) gathered in the pending frame
    int32_t m_nPendingBits;  // OR of their structures
    int32_t m_nPendingKind;
    int32_t m_nSeqHeight; // from the last sequence header, 0 before the first
    int32_t m_nSeqWidth;
    int32_t m_nSeqInterlaced;
    int32_t m_nSeqFrameRate;
    uint32_t m_nSeqRateNum;
    uint32_t m_nSeqRateDen;
    bool m_bFlushing;

    // The scan state in stream offsets, kept between passes.
    RawResumePoint m_resume;
    int64_t m_nFrameStartAbs;
    int64_t m_nNalStartAbs;

    uint8_t m_abyFlushCode[4]; // input of the flush pass; lives as long as the parser
};

} // namespace StreamParser
} // namespace Kavro
