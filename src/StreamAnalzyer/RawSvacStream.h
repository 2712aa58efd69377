// CRawSvacStream: assembles the NAL units of a raw SVAC elementary stream
// into one frame per picture (or field pair).
#pragma once

#include <cstdint>

#include "ESParse/SvacESParser.h"
#include "StreamAnalzyer/RawNalStream.h"

namespace Kavro {
namespace StreamParser {

// The picture assembly of CRawNalStream over SVAC NAL units (type = (header
// byte & 0x3C) >> 2): slices are types 1 to 4, read through their picture
// header; a sequence header (type 7) gives the size and rate of the frames
// after it. An unreadable picture or sequence header marks its frame. Between
// passes the bytes from the pending frame's start are kept.
//
// The start codes are found with a 32-bit window, which is kept between
// passes as it stands.
class CRawSvacStream : public CRawNalStream {
public:
    CRawSvacStream();
    ~CRawSvacStream() override;

    int GetStreamType() override; // 26
    // Fills the record (nFrameLen and nParseState set by the caller) from the
    // pending picture and the stream's sequence values; false when the bytes
    // cannot be obtained.
    bool BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;

protected:
    bool Scan(CLogicData* pData, int nFrom, int nSize, int nSeam) override;
    bool CloseNal(CLogicData* pData, int nNalEnd) override;
    void ResetScan() override;

    CSvacESParser m_esParser;

private:
    uint32_t m_nCode; // window over the bytes behind the last start code
};

} // namespace StreamParser
} // namespace Kavro
