/*
 * Splits a DALI byte stream into video frames and passes them to a callback. ParseData slides a
 * four-byte window over the input: a marker code selects the H.264 or MPEG-4 header layout, and a
 * start code leads through BuildFrame and CheckFrame to the callback. The chosen layout applies to
 * the frames that follow until another marker changes it. When the bytes of a marker or frame are
 * incomplete, parsing stops at its first byte, so that the next call can read it whole.
 */
#include "vendor/DaliStream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "StreamAnalzyer/MediaHelper.h"

namespace Kavro {
namespace StreamParser {

// H.264 is assumed until a marker says otherwise.
CDaliStream::CDaliStream() : m_nLayout(LAYOUT_H264) {}

int CDaliStream::GetStreamType()
{
    return STREAM_TYPE_DALI;
}

bool CDaliStream::IsStartCode(uint32_t nCode)
{
    return nCode == kCode;
}

bool CDaliStream::IsSyncCode(uint32_t nCode)
{
    return nCode == kCode;
}

// Returns 0 when the marker is not complete yet. An unknown tag keeps the current layout but is
// still skipped.
int CDaliStream::ReadFormatTag(CLogicData* pData, int nPos)
{
    const uint8_t* p = pData->GetData(nPos, kMarkerLen);
    if (p == nullptr)
        return 0;
    if (std::memcmp(p, "DALI264", kMarkerLen) == 0)
        m_nLayout = LAYOUT_H264;
    else if (std::memcmp(p, "DALIMP4", kMarkerLen) == 0)
        m_nLayout = LAYOUT_MPEG4;
    return kMarkerLen;
}

int CDaliStream::ParseData(CLogicData* pData, IFrameCallBack* pSink)
{
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    m_pCallBack = pSink;
    BeginParse();

    const int nSize = pData->GetSize();
    uint32_t nCode = 0xFFFFFFFFu;
    int nWindowStart = 0;
    for (int i = 0; i < nSize; ++i) {
        nCode = (nCode << 8) | pData->GetByte(i);
        // The code's first byte must lie at or after the window start, so no code is built from
        // bytes of the previous frame. After a frame ending at 100, the first test is at i = 103.
        if (i - 3 < nWindowStart)
            continue;
        const int nStart = i - 3;
        if (nCode == kMarkerCode) {
            if (ReadFormatTag(pData, nStart) == 0) {
                EndParse();
                return pData->Consume(nStart);
            }
            nCode = 0xFFFFFFFFu;
            nWindowStart = nStart + kMarkerLen;
            // The loop's own increment then lands on the first byte after the marker.
            i = nWindowStart - 1;
            continue;
        }
        if (!IsStartCode(nCode))
            continue;

        FrameInfo stFrame;
        std::memset(&stFrame, 0, sizeof(stFrame));
        if (!BuildFrame(pData, nStart, &stFrame)) {
            EndParse();
            return pData->Consume(nStart);
        }
        // CheckFrame may change the parse state, so the bad-header test below is a separate step
        // and not an else.
        if (stFrame.nParseState == PARSE_STATE_OK)
            CheckFrame(pData, nStart, &stFrame);
        if (stFrame.nParseState == PARSE_STATE_BAD_HEADER) {
            // A bad header gives no usable length, so the end is searched for; without one, more
            // data is awaited.
            if (!FindFrameEnd(pData, nStart, &stFrame)) {
                EndParse();
                return pData->Consume(nStart);
            }
            stFrame.pFrame = stFrame.pFrameBody = pData->GetData(nStart, stFrame.nFrameLen);
            // Keeps the body length between 0 and the frame length.
            if (stFrame.pFrameBody == nullptr || stFrame.nFrameBodyLen < 0)
                stFrame.nFrameBodyLen = 0;
            else if (stFrame.nFrameBodyLen > stFrame.nFrameLen)
                stFrame.nFrameBodyLen = stFrame.nFrameLen;
        }
        // Moves on by one byte; a jump of zero length would find the same code forever.
        if (stFrame.nFrameLen < 1) {
            nCode = 0xFFFFFFFFu;
            nWindowStart = nStart + 1;
            i = nStart;
            continue;
        }
        if (stFrame.nFrameLen > nSize - nStart) {
            EndParse();
            return pData->Consume(nStart);
        }
        // Offset of the body in the input, or the frame start if either pointer is missing.
        const int64_t nBodyPos = stFrame.pFrame != nullptr && stFrame.pFrameBody != nullptr
                                     ? nStart + (stFrame.pFrameBody - stFrame.pFrame)
                                     : nStart;
        pData->SetFramePos(nBodyPos, nStart);
        CallBackFrame(&stFrame);
        nCode = 0xFFFFFFFFu;
        nWindowStart = nStart + stFrame.nFrameLen;
        i = nWindowStart - 1;
    }
    EndParse();
    // Keeps the last four bytes, as a code may be split between calls, but never returns to bytes
    // already used: size 1000 gives 996, or 998 if the last frame ended there.
    return pData->Consume(std::max(nSize - 4, nWindowStart));
}

// Returns false only when more bytes are needed; a bad header returns true with the state marked
// in the frame.
bool CDaliStream::BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    // Read without touching the input, so a header read again gives the same values.
    const uint8_t* pHeader = pData->GetData(nStart, kH264HeaderLen);
    if (pHeader == nullptr)
        return false;
    pFrame->nStreamType = STREAM_TYPE_DALI;
    const bool bMpeg4 = m_nLayout == LAYOUT_MPEG4;
    const uint8_t byFlag = bMpeg4 ? pHeader[13] : pHeader[14];
    if (byFlag > 1) {
        MarkBad(pFrame);
        return true;
    }
    const int nHeaderLen = HeaderLen();
    // 64 bits wide, so adding the header to a large 32-bit length cannot overflow.
    const int64_t nPayloadLen =
        bMpeg4 ? SmallReadU16BE(pHeader + 14) : SmallReadU32BE(pHeader + 20);
    // Used by the H.264 branch alone; in the MPEG-4 layout byte 15 is the low half of the length.
    const uint8_t byFraction = pHeader[15];
    const uint32_t nSeconds = SmallReadU32BE(pHeader + 16);
    switch (TakeFrame(pData, nStart, nPayloadLen + nHeaderLen, nHeaderLen, nPayloadLen, pFrame)) {
    case BYTES_WAIT:
        return false;
    case BYTES_BAD:
        return true;
    default:
        break;
    }
    pFrame->nFrameType = FRAME_TYPE_VIDEO;
    // Reached only by frames that were taken, so waiting or bad ones use up no number.
    pFrame->nSequence = static_cast<int32_t>(m_nVideoCounter++);
    if (bMpeg4) {
        UseMpeg4();
        pFrame->nEncodeType = kEncodeMpeg4;
        if (m_pESParser) {
            const int nKind = m_pESParser->GetSubType(pFrame->pFrameBody,
                                                      static_cast<uint32_t>(pFrame->nFrameBodyLen));
            // A negative result leaves the subtype as it was.
            if (nKind >= 0)
                pFrame->nFrameSubType = nKind;
        }
    } else {
        UseH264();
        pFrame->nEncodeType = kEncodeH264;
        pFrame->nTimeStamp = byFraction * 10;
        TimeToDateTime(&pFrame->stDateTime, nSeconds);
    }
    // The parser made first decides: it is never replaced by the other layout's.
    if (m_pESParser)
        m_pESParser->Parse(pFrame->pFrameBody, static_cast<uint32_t>(pFrame->nFrameBodyLen),
                           pFrame);
    pFrame->nDeinterlace = 2;
    FillKeyFrame(pFrame);
    return true;
}

void CDaliStream::CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    NextCodeCheck(pData, nStart, pFrame);
}

void CDaliStream::SetFrameLength(int nStart, uint32_t nCode, int nCodeLastPos, FrameInfo* pFrame)
{
    // Must come first, as the body length is derived from the frame length it sets. A frame
    // shorter than its header gets a body of 0.
    CStreamParseBase::SetFrameLength(nStart, nCode, nCodeLastPos, pFrame);
    pFrame->nFrameBodyLen = std::max(0, pFrame->nFrameLen - HeaderLen());
}

CDaliFile::CDaliFile()
{
    // If memory runs out the pointer is null and no exception is thrown.
    m_pStreamParser = new (std::nothrow) CDaliStream();
}

} // namespace StreamParser
} // namespace Kavro
