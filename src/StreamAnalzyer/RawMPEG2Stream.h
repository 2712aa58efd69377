// CRawMPEG2Stream: cuts a raw MPEG-2 video elementary stream into one frame
// per picture (sequence and GOP headers travel with the picture they precede).
#pragma once

#include <cstdint>

#include "ESParse/MPEG2ESParser.h"
#include "StreamAnalzyer/MpegPictureOrder.h"
#include "StreamAnalzyer/RawMpegStream.h"

namespace Kavro {
namespace StreamParser {

// A frame starts at a sequence header, a GOP header or a picture start code
// and ends at the first of these codes behind its picture start code. Flush
// delivers the last frame (it runs to the end of the data). A frame still
// without an end after kMaxPendingBytes is given up (the scan moves on), so
// memory stays bounded on data without frame codes.
//
// Time: pictures decode one after another at the rate the sequence header
// states (with its extension), and are shown in the order their
// temporal_reference gives (CMpegPictureTimes).
class CRawMPEG2Stream : public CRawMpegStream {
public:
    CRawMPEG2Stream();
    ~CRawMPEG2Stream() override;

    int GetStreamType() override; // 25
    // End of data: the frame still waiting for its end code is delivered.
    // 6 for a null argument, else 0.
    int Flush(CLogicData* pData, IFrameCallBack* pSink) override;

    // 0x100, 0x1B3, 0x1B8.
    bool IsStartCode(uint32_t nCode) override;
    // False while fewer than 100 bytes follow the frame start (not at the end
    // of data) or its end code is not buffered yet.
    bool BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    void CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    bool IsSyncCode(uint32_t nCode) override;

protected:
    CMPEG2ESParser m_esParser;
    CMpegPictureTimes m_times{false};
};

} // namespace StreamParser
} // namespace Kavro
