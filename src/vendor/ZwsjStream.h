// CZwsjStream: Zwsj recordings, video frames behind 8-byte "JVS" headers,
// each running up to the next header ("SKIP" marks a damaged one);
// CZwsjFile indexes them.
#pragma once

#include "FileAnalzyer/FileParseBase.h"
#include "vendor/SmallStreamBase.h"

namespace Kavro {
namespace StreamParser {

class CZwsjStream : public CSmallStreamBase {
public:
    enum { kHeaderLen = 8, kSkipCode = 0x534B4950 /* "SKIP" */ };

    int GetStreamType() override;
    // The end of the data also ends the last frame.
    int Flush(CLogicData* pData, IFrameCallBack* pSink) override;
    bool IsStartCode(uint32_t nCode) override;
    bool BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    void CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    bool IsSyncCode(uint32_t nCode) override;
};

class CZwsjFile : public CFileParseBase {
public:
    CZwsjFile();
};

} // namespace StreamParser
} // namespace Kavro
