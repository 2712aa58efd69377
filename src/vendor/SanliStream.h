// CSanliStream: Sanli recordings, 32-byte headers (00 0D 53 54, payload
// length at 4, frame flag at 15) in front of each video frame; CSanliFile
// indexes them.
#pragma once

#include "FileAnalzyer/FileParseBase.h"
#include "vendor/SmallStreamBase.h"

namespace Kavro {
namespace StreamParser {

class CSanliStream : public CSmallStreamBase {
public:
    enum { kCode = 0x000D5354, kHeaderLen = 32 };

    int GetStreamType() override;
    bool IsStartCode(uint32_t nCode) override;
    bool BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    void CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    bool IsSyncCode(uint32_t nCode) override;
};

class CSanliFile : public CFileParseBase {
public:
    CSanliFile();
};

} // namespace StreamParser
} // namespace Kavro
