// CNewStream: parser of the maker's older block streams whose video frames
// start at 00 00 01 FA..FD (H.264 or MPEG-4), with 0x1F0 audio and 0x1F1
// data blocks, in the three header layouts (kinds 4, 192 and 193).
#pragma once

#include <cstdint>

#include "StreamAnalzyer/FrameHelper.h"
#include "StreamAnalzyer/QJOld/QJOldBlockStream.h"

namespace Kavro {
namespace StreamParser {

// Kind 4: I frames 0x1FD (H.264) / 0x1FB (MPEG-4) with a 16-byte header, P
// frames 0x1FC / 0x1FA with an 8-byte one. Kind 192 swaps the roles of the
// codes. Kind 193: the codes of kind 4 with 20- and 12-byte headers. Every
// block is checked to be followed by a sync code; the counters of
// CFrameHelper number the video, audio and data frames.
class CNewStream : public CQJOldBlockStream, public CFrameHelper {
public:
    enum { kKindShort = 4, kKindSwapped = 192, kKindLong = 193 };

    explicit CNewStream(int nKind);
    ~CNewStream() override;

    int GetStreamType() override; // 4

    bool BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    // Numbers the frame (video only with a known size) and hands it on; a
    // video frame with a width but no height is not delivered.
    void CallBackFrame(FrameInfo* pFrame) override;

    int GetKind() const { return m_nKind; }
    // Header length of the data block kind in byte 4 of a 0x1F1 block.
    static int DataHeaderLength(int nDataKind);

private:
    // 0x1FA..0x1FD, 0x1F0 and 0x1F1.
    bool IsBlockCode(uint32_t nCode) const override;
    bool IsIFrameCode(uint32_t nCode) const;
    bool BuildVideoFrame(CLogicData* pData, int nStart, bool bIFrame, FrameInfo* pFrame);
    bool BuildAudioFrame(CLogicData* pData, int nStart, FrameInfo* pFrame);
    bool BuildDataFrame(CLogicData* pData, int nStart, FrameInfo* pFrame);

    int32_t m_nKind;
};

} // namespace StreamParser
} // namespace Kavro
