// CPu8000Stream: PU8000 recordings, 24-byte headers (01 00 00 00, a u32 1,
// payload length at 16, kind at 21) in front of video and audio frames; a
// damaged header is passed over 8 bytes at a time. CPu8000File indexes them.
#pragma once

#include "FileAnalzyer/FileParseBase.h"
#include "vendor/SmallStreamBase.h"

namespace Kavro {
namespace StreamParser {

class CPu8000Stream : public CSmallStreamBase {
public:
    enum { kCode = 0x01000000, kHeaderLen = 24, kBadLen = 8 };

    int GetStreamType() override;
    bool IsStartCode(uint32_t nCode) override;
    bool BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    // Reads the header again: both leading words must be 1.
    void CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    bool IsSyncCode(uint32_t nCode) override;
    // Keeps the length the frame was given: a damaged header costs 8 bytes.
    bool FindFrameEnd(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
};

class CPu8000File : public CFileParseBase {
public:
    CPu8000File();
};

} // namespace StreamParser
} // namespace Kavro
