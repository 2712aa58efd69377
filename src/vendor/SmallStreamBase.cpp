/*
 * Holds the steps shared by the small recording formats. A format's BuildFrame takes its bytes
 * with TakeFrame, sets the frame type and calls DescribeVideo, which picks a codec, parses the
 * payload and fills in key frame values. The codec parser, once made, is kept for the whole
 * stream. Formats without a stored length find the frame's end with ScanForEnd, which continues an
 * earlier unfinished search.
 */
#include "vendor/SmallStreamBase.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ESParse/H264ESParser.h"
#include "ESParse/MPEG4ESParser.h"
#include "StreamAnalzyer/MediaHelper.h"

namespace Kavro {
namespace StreamParser {

uint16_t SmallReadU16LE(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t SmallReadU32LE(const uint8_t* p)
{
    // Each byte is widened before shifting, since a promoted int shifted by 24 could reach the
    // sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t SmallReadU16BE(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t SmallReadU32BE(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

CSmallStreamBase::CSmallStreamBase()
    : m_nEncodeType(0), m_nVideoCounter(1), m_bEndOfData(false), m_byNoInput(0)
{
    std::memset(&m_stKeyFrame, 0, sizeof(m_stKeyFrame));
}

CSmallStreamBase::~CSmallStreamBase() = default;

void CSmallStreamBase::MarkBad(FrameInfo* pFrame, int nLen)
{
    pFrame->pFrame = nullptr;
    pFrame->pFrameBody = nullptr;
    pFrame->nFrameBodyLen = 0;
    pFrame->nFrameLen = nLen;
    pFrame->nParseState = PARSE_STATE_BAD_HEADER;
}

// BYTES_BAD marks the frame, BYTES_WAIT leaves it untouched, and BYTES_OK fills in pointers and
// lengths. An empty payload is accepted.
CSmallStreamBase::FrameBytes CSmallStreamBase::TakeFrame(CLogicData* pData, int nStart,
                                                         int64_t nFrameLen, int64_t nPayloadAt,
                                                         int64_t nPayloadLen, FrameInfo* pFrame)
{
    // Checked before asking for data, so an impossible length is refused instead of waited for,
    // and the casts to int below follow the range check.
    if (nFrameLen < 4 || nFrameLen > kMaxFrameLen || nPayloadLen < 0 || nPayloadAt < 0 ||
        nPayloadAt + nPayloadLen > nFrameLen) {
        MarkBad(pFrame);
        return BYTES_BAD;
    }
    uint8_t* pBytes = pData->GetData(nStart, static_cast<int>(nFrameLen));
    if (pBytes == nullptr)
        return BYTES_WAIT;
    pFrame->pFrame = pBytes;
    pFrame->nFrameLen = static_cast<int>(nFrameLen);
    pFrame->pFrameBody = pBytes + nPayloadAt;
    pFrame->nFrameBodyLen = static_cast<int>(nPayloadLen);
    return BYTES_OK;
}

void CSmallStreamBase::UseH264()
{
    if (m_pESParser)
        return;
    // If the allocation fails, the encode type stays as it was and a later frame tries again.
    m_pESParser.reset(new (std::nothrow) CH264ESParser());
    if (m_pESParser)
        m_nEncodeType = kEncodeH264;
}

void CSmallStreamBase::UseMpeg4()
{
    if (m_pESParser)
        return;
    m_pESParser.reset(new (std::nothrow) CMPEG4ESParser());
    if (m_pESParser)
        m_nEncodeType = kEncodeMpeg4;
}

void CSmallStreamBase::ChooseCodec(const uint8_t* pPayload, int nLen)
{
    if (m_pESParser)
        return;
    switch (ProbeVideoCodec(pPayload, nLen)) {
    case 0:
        UseMpeg4();
        break;
    case 1:
        UseH264();
        break;
    default:
        break; // probed again on the next frame
    }
}

void CSmallStreamBase::ParsePayload(FrameInfo* pFrame)
{
    pFrame->nEncodeType = m_nEncodeType;
    if (m_pESParser && pFrame->pFrameBody != nullptr)
        m_pESParser->Parse(pFrame->pFrameBody, static_cast<uint32_t>(pFrame->nFrameBodyLen),
                           pFrame);
}

void CSmallStreamBase::DescribeVideo(FrameInfo* pFrame)
{
    ChooseCodec(pFrame->pFrameBody, pFrame->nFrameBodyLen);
    ParsePayload(pFrame);
    pFrame->nDeinterlace = 2;
    FillKeyFrame(pFrame);
}

void CSmallStreamBase::FillKeyFrame(FrameInfo* pFrame)
{
    if (pFrame->nFrameType == FRAME_TYPE_VIDEO && pFrame->nFrameSubType == FRAME_SUBTYPE_I) {
        // The copy includes the buffer pointers, but only the six fields below are read back.
        m_stKeyFrame = *pFrame;
        return;
    }
    pFrame->nEncodeType = m_stKeyFrame.nEncodeType;
    pFrame->nDeinterlace = m_stKeyFrame.nDeinterlace;
    pFrame->nWidth = m_stKeyFrame.nWidth;
    pFrame->nHeight = m_stKeyFrame.nHeight;
    pFrame->nCodecSubType = m_stKeyFrame.nCodecSubType;
    pFrame->nFrameRate = m_stKeyFrame.nFrameRate;
}

void CSmallStreamBase::NextCodeCheck(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    const uint8_t* pNext = pData->GetData(nStart + pFrame->nFrameLen, 4);
    // Missing bytes prove nothing, so the frame stands when the data stops right behind it.
    if (pNext == nullptr || IsSyncCode(SmallReadU32BE(pNext)))
        return;
    MarkBad(pFrame);
}

// Looks for an end code from nFrom on, at most kMaxFrameLen bytes past nStart, and reports the
// position of the code's last byte. With nFrom 100 the first possible hit is at 103.
CStreamParseBase::SyncScan CSmallStreamBase::ScanForEnd(CLogicData* pData, int nStart, int nFrom,
                                                        bool (*pfnEnd)(uint32_t),
                                                        int* pnCodeLastPos, uint32_t* pnCode)
{
    const int64_t nLimit = static_cast<int64_t>(nStart) + kMaxFrameLen;
    const int nEnd = static_cast<int>(std::min<int64_t>(pData->GetSize(), nLimit));
    int j = nFrom;
    uint32_t nCode = 0xFFFFFFFFu;
    const int nResume = m_scan.Resume(pData, nStart, nFrom);
    if (nResume >= 0 && nResume <= nEnd) {
        j = nResume;
        // The saved window goes along with the position, so a code split between two calls is
        // still found.
        nCode = m_scan.nCode;
    }
    for (; j < nEnd; ++j) {
        nCode = (nCode << 8) | pData->GetByte(j);
        // Only a window of four bytes read from nFrom on counts.
        if (j >= nFrom + 3 && pfnEnd(nCode)) {
            m_scan.bValid = false;
            *pnCodeLastPos = j;
            *pnCode = nCode;
            return SYNC_FOUND;
        }
    }
    m_scan.Save(pData, nStart, nEnd, nCode, false);
    // Stopping short of the limit means the data ran out and more may bring the code; reaching it
    // means the frame would be too long.
    return nEnd < nLimit ? SYNC_NOT_YET : SYNC_TOO_FAR;
}

// Parses what is still buffered with m_bEndOfData set, which lets BuildFrame accept a last frame
// without a following code. The flag is cleared afterwards so that later input waits for complete
// frames again.
int CSmallStreamBase::FlushPass(CLogicData* pData, IFrameCallBack* pSink)
{
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    // Adds zero bytes through a valid address; if that is refused, nothing is parsed and the
    // result is still PARSER_OK.
    if (pData->SetData(&m_byNoInput, 0) != PARSER_OK)
        return PARSER_OK;
    m_bEndOfData = true;
    const int nResult = ParseData(pData, pSink);
    m_bEndOfData = false;
    return nResult;
}

} // namespace StreamParser
} // namespace Kavro
