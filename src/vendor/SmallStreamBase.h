// CSmallStreamBase: what the small recorder formats share on top of the
// generic scan: codec choice by probing, the key-frame fill, the check that a
// frame is followed by another block, and bounded frame lengths.
#pragma once

#include <cstdint>
#include <memory>

#include "ESParse/ESParser.h"
#include "StreamAnalzyer/FrameInfo.h"
#include "StreamAnalzyer/LogicData.h"
#include "StreamAnalzyer/RawScanState.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Kavro {
namespace StreamParser {

uint16_t SmallReadU16LE(const uint8_t* p);
uint32_t SmallReadU32LE(const uint8_t* p);
uint16_t SmallReadU16BE(const uint8_t* p);
uint32_t SmallReadU32BE(const uint8_t* p);

class CSmallStreamBase : public CStreamParseBase {
public:
    // Longest frame a header may announce; a longer one is taken as damage,
    // so waiting for a frame never holds more input than this.
    enum { kMaxFrameLen = kMaxPendingBytes };
    // Encode types the family gives its video frames.
    enum { kEncodeMpeg4 = 1, kEncodeH264 = 2 };

    CSmallStreamBase();
    ~CSmallStreamBase() override;

protected:
    enum FrameBytes { BYTES_WAIT, BYTES_OK, BYTES_BAD };

    // Damaged frame: nLen bytes, parse state 2, no pointers.
    static void MarkBad(FrameInfo* pFrame, int nLen = 4);
    // Sets pointers and lengths of a frame of nFrameLen bytes whose payload
    // is the nPayloadLen bytes from nPayloadAt. A length that is negative,
    // above kMaxFrameLen or whose payload leaves the frame marks the frame
    // damaged (BYTES_BAD); BYTES_WAIT while the bytes are not all buffered.
    static FrameBytes TakeFrame(CLogicData* pData, int nStart, int64_t nFrameLen,
                                int64_t nPayloadAt, int64_t nPayloadLen, FrameInfo* pFrame);

    // Makes the elementary-stream parser the probe finds in the payload (no
    // parser yet only).
    void ChooseCodec(const uint8_t* pPayload, int nLen);
    void UseH264();
    void UseMpeg4();
    // Steps of every video frame: codec choice, elementary-stream parse,
    // scan mode 2 and the key-frame fill.
    void DescribeVideo(FrameInfo* pFrame);
    void ParsePayload(FrameInfo* pFrame);
    // An I frame is kept; any other frame takes the picture fields of the kept one.
    virtual void FillKeyFrame(FrameInfo* pFrame);
    // The four bytes behind the frame must be a sync code when present.
    void NextCodeCheck(CLogicData* pData, int nStart, FrameInfo* pFrame);

    // Looks for the first code from nFrom on (the window starting empty) that
    // pfnEnd accepts, resuming where the last search for the same frame
    // stopped. SYNC_FOUND: *pnCodeLastPos is its last byte. SYNC_TOO_FAR:
    // none within kMaxFrameLen of nStart.
    SyncScan ScanForEnd(CLogicData* pData, int nStart, int nFrom, bool (*pfnEnd)(uint32_t),
                        int* pnCodeLastPos, uint32_t* pnCode);
    // A pass at the end of the data (Flush): a frame that waits for the
    // code behind it ends with the data.
    int FlushPass(CLogicData* pData, IFrameCallBack* pSink);

    std::unique_ptr<CESParser> m_pESParser;
    int32_t m_nEncodeType;
    uint32_t m_nVideoCounter;
    FrameInfo m_stKeyFrame;
    bool m_bEndOfData;

private:
    RawScanState m_scan;
    uint8_t m_byNoInput;
};

} // namespace StreamParser
} // namespace Kavro
