// CMdvrxStream: MDVRX recordings, video frames behind "00dc" (I, 168-byte
// header) and "01dc" (P, 64-byte header) codes, each running up to the next
// "00dc", "01dc" or "03wb" (audio, passed over); CMdvrxFile indexes them.
#pragma once

#include "FileAnalzyer/FileParseBase.h"
#include "vendor/SmallStreamBase.h"

namespace Kavro {
namespace StreamParser {

class CMdvrxStream : public CSmallStreamBase {
public:
    enum {
        kICode = 0x30306463,     // "00dc"
        kPCode = 0x30316463,     // "01dc"
        kAudioCode = 0x30337762, // "03wb"
        kIHeaderLen = 168,
        kPHeaderLen = 64,
        kEndSearchFrom = 100,
    };

    CMdvrxStream();

    int GetStreamType() override;
    // The end of the data also ends the last frame.
    int Flush(CLogicData* pData, IFrameCallBack* pSink) override;
    // Also records whether the code starts an I or a P picture.
    bool IsStartCode(uint32_t nCode) override;
    bool BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    void CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    bool IsSyncCode(uint32_t nCode) override;

    // True when "LIST" occurs in the bytes.
    static bool HasListChunk(const uint8_t* pBytes, int nCount);

private:
    int32_t m_nPicture; // 0 after "00dc", 1 after "01dc"
};

class CMdvrxFile : public CFileParseBase {
public:
    CMdvrxFile();
};

} // namespace StreamParser
} // namespace Kavro
