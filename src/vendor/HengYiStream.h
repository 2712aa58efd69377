// CHengYiStream: HengYi recordings, a 19-byte file header (00 00 01 C6, frame
// rate at 10, audio sample rate at 12) and then frames behind 22-byte headers
// (00 00 01 C7, kind at 4, length of the rest at 14). CHengYiFile indexes them.
#pragma once

#include "FileAnalzyer/FileParseBase.h"
#include "vendor/SmallStreamBase.h"

namespace Kavro {
namespace StreamParser {

class CHengYiStream : public CSmallStreamBase {
public:
    enum { kFileCode = 0x000001C6, kCode = 0x000001C7, kFileHeaderLen = 19, kHeaderLen = 22 };

    CHengYiStream();

    // Settles the file header first (once), then the generic scan.
    int ParseData(CLogicData* pData, IFrameCallBack* pSink) override;
    int GetStreamType() override;
    bool IsStartCode(uint32_t nCode) override;
    bool BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    void CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    bool IsSyncCode(uint32_t nCode) override;

    // True once a file header (kept) or a first frame header was found; false
    // keeps the bytes still needed for the next call.
    virtual bool FindFileHeader(CLogicData* pData);

    int GetFileFrameRate() const { return SmallReadU16LE(m_abyFileHeader + 10); }
    int GetFileSampleRate() const { return SmallReadU16LE(m_abyFileHeader + 12); }

private:
    uint8_t m_bySettled;
    uint8_t m_abyFileHeader[kFileHeaderLen];
    uint32_t m_nVideoCount;
    uint32_t m_nAudioCount;
};

class CHengYiFile : public CFileParseBase {
public:
    CHengYiFile();
};

} // namespace StreamParser
} // namespace Kavro
