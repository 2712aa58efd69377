// CTdwyStream: Tdwy recordings, three block kinds: video (00 00 00 02, 32-byte
// header with sequence number, timestamp and payload length), audio
// (00 01 A0 00, 320 bytes of A-law) and 48-byte skip blocks (00 01 16 00).
// CTdwyFile indexes them.
#pragma once

#include "FileAnalzyer/FileParseBase.h"
#include "vendor/SmallStreamBase.h"

namespace Kavro {
namespace StreamParser {

class CTdwyStream : public CSmallStreamBase {
public:
    enum {
        kVideoCode = 0x00000002,
        kSkipCode = 0x00011600,
        kAudioCode = 0x0001A000,
        kHeaderLen = 32,
        kSkipLen = 48,
        kAudioLen = 324,
    };
    enum BlockMode { BLOCK_SKIP = 0, BLOCK_VIDEO = 1, BLOCK_AUDIO = 2 };

    CTdwyStream();

    int GetStreamType() override;
    // End of data: the last block needs no code behind it.
    int Flush(CLogicData* pData, IFrameCallBack* pSink) override;
    // Also records the block kind for BuildFrame.
    bool IsStartCode(uint32_t nCode) override;
    bool BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    void CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    bool IsSyncCode(uint32_t nCode) override;

private:
    int32_t m_nBlockMode;
};

class CTdwyFile : public CFileParseBase {
public:
    CTdwyFile();
};

} // namespace StreamParser
} // namespace Kavro
