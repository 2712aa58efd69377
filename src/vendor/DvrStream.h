// CDvrStream: recordings of the "DVR" family, 16-byte headers (10 00 09 02 or
// 90 00 09 02, payload length at 4) in front of video frames; blocks behind
// 11 00 09 02 and 11 10 09 02 are passed over. CDvrFile indexes them.
#pragma once

#include "FileAnalzyer/FileParseBase.h"
#include "vendor/SmallStreamBase.h"

namespace Kavro {
namespace StreamParser {

class CDvrStream : public CSmallStreamBase {
public:
    enum { kHeaderLen = 16 };

    int GetStreamType() override;
    bool IsStartCode(uint32_t nCode) override;
    bool BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    void CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    bool IsSyncCode(uint32_t nCode) override;
    // A damaged frame's payload is what follows its header.
    void SetFrameLength(int nStart, uint32_t nCode, int nCodeLastPos, FrameInfo* pFrame) override;
};

class CDvrFile : public CFileParseBase {
public:
    CDvrFile();
};

} // namespace StreamParser
} // namespace Kavro
