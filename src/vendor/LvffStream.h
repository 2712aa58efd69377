// CLvffStream: LVFF recordings, 16-byte "00dc" headers (size at 4, timestamp
// at 8, frame rate at 14) in front of video frames; CLvffFile indexes them.
#pragma once

#include "FileAnalzyer/FileParseBase.h"
#include "vendor/SmallStreamBase.h"

namespace Kavro {
namespace StreamParser {

class CLvffStream : public CSmallStreamBase {
public:
    enum { kCode = 0x30306463 /* "00dc" */, kHeaderLen = 16 };

    int GetStreamType() override;
    bool IsStartCode(uint32_t nCode) override;
    bool BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    void CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    bool IsSyncCode(uint32_t nCode) override;
};

class CLvffFile : public CFileParseBase {
public:
    CLvffFile();
};

} // namespace StreamParser
} // namespace Kavro
