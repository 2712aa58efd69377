// CRawH264Stream: cuts a raw H.264 elementary stream (Annex B start codes, no
// container) into one frame per picture, parameter sets and SEI included.
#pragma once

#include <cstdint>

#include "ESParse/H264ESParser.h"
#include "StreamAnalzyer/PictureOrderClock.h"
#include "StreamAnalzyer/RawNalStream.h"

namespace Kavro {
namespace StreamParser {

// The picture assembly of CRawNalStream over H.264 NAL units: slices are
// types 1 and 5 (a damaged slice header marks the frame), an SPS (type 7)
// gives the size and rate of the frames after it (a damaged one marks its
// frame and its values are not used). Pictures come in decode order, one
// frame duration apart; each is shown at the time its picture order count
// gives (CPictureTimes). Between passes the bytes from three
// before the pending frame are kept.
//
// The start codes are found as a 32-bit window would find them, with memchr
// over the 01 bytes; the window's state (the last code's 01 byte) is kept
// with the scan state between passes.
class CRawH264Stream : public CRawNalStream {
public:
    CRawH264Stream();
    ~CRawH264Stream() override;

    int GetStreamType() override; // 22
    // Fills the record for the pending picture of nFrameLen bytes at nStart;
    // false when its bytes cannot be had.
    bool BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;

protected:
    bool Scan(CLogicData* pData, int nFrom, int nSize, int nSeam) override;
    bool CloseNal(CLogicData* pData, int nNalEnd) override;
    void ResetScan() override;
    void SaveScan(int64_t nBase) override;
    void ResumeScan(int64_t nBase) override;
    // Pictures get their times here, in decode order (they may be kept for
    // a few pictures after a restart of the order count).
    void HandOn(CLogicData* pData, FrameInfo* pFrame) override;
    void EndOfData(CLogicData* pData) override;
    void BeginParse() override;

private:
    CH264ESParser m_esParser;
    CPictureTimes m_times;

    int m_nNalHeader;        // the current NAL unit's header byte
    int m_nLastCodeEnd;      // 01 byte of the last start code (the window restarts there)
    int64_t m_nNalHeaderAbs; // the same in stream offsets, kept between passes
    int64_t m_nLastCodeEndAbs;
};

} // namespace StreamParser
} // namespace Kavro
