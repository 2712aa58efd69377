// CHuangHeStream: HuangHe recordings, 44-byte headers (00 00 01 0B or
// 00 00 01 0E, size at 4, picture size at 22, rate at 28, timestamp at 36)
// in front of video frames; CHuangHeFile indexes them.
#pragma once

#include "FileAnalzyer/FileParseBase.h"
#include "StreamAnalzyer/FrameHelper.h"
#include "vendor/SmallStreamBase.h"

namespace Kavro {
namespace StreamParser {

class CHuangHeStream : public CSmallStreamBase, public CFrameHelper {
public:
    enum { kHeaderLen = 44 };

    int GetStreamType() override;
    bool IsStartCode(uint32_t nCode) override;
    bool BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    void CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    bool IsSyncCode(uint32_t nCode) override;

protected:
    void FillKeyFrame(FrameInfo* pFrame) override;
};

class CHuangHeFile : public CFileParseBase {
public:
    CHuangHeFile();
};

} // namespace StreamParser
} // namespace Kavro
