// CLangChiStream: LangChi recordings, 00 00 01 B3 headers of 28 bytes (88 with
// "LAUNCHDIGITAL" at 28) in front of video and audio frames, the payload at
// the frame's end; CLangChiFile indexes them.
#pragma once

#include "FileAnalzyer/FileParseBase.h"
#include "StreamAnalzyer/FrameHelper.h"
#include "vendor/SmallStreamBase.h"

namespace Kavro {
namespace StreamParser {

class CLangChiStream : public CSmallStreamBase, public CFrameHelper {
public:
    enum { kCode = 0x000001B3, kHeaderLen = 28, kLongExtra = 60, kNeeded = 88, kAudioKind = 16 };

    int GetStreamType() override;
    // End of data: a last frame shorter than the long header is delivered too.
    int Flush(CLogicData* pData, IFrameCallBack* pSink) override;
    bool IsStartCode(uint32_t nCode) override;
    bool BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    void CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    bool IsSyncCode(uint32_t nCode) override;

protected:
    void FillKeyFrame(FrameInfo* pFrame) override;
};

class CLangChiFile : public CFileParseBase {
public:
    CLangChiFile();
};

} // namespace StreamParser
} // namespace Kavro
