/*
 * Finds 16-byte headers by start code and turns the bytes behind them into numbered video frames.
 * BuildFrame reads the little-endian payload length and has TakeFrame sort the bytes into wait,
 * damaged or complete. CheckFrame hands over to NextCodeCheck, and SetFrameLength sizes a damaged
 * frame's payload.
 */
#include "vendor/DvrStream.h"

#include <new>

namespace Kavro {
namespace StreamParser {

int CDvrStream::GetStreamType()
{
    return STREAM_TYPE_DVR;
}

bool CDvrStream::IsStartCode(uint32_t nCode)
{
    return nCode == 0x10000902 || nCode == 0x90000902;
}

bool CDvrStream::IsSyncCode(uint32_t nCode)
{
    return IsStartCode(nCode) || nCode == 0x11000902 || nCode == 0x11100902;
}

bool CDvrStream::BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    const uint8_t* pHeader = pData->GetData(nStart, kHeaderLen);
    if (pHeader == nullptr)
        return false;
    pFrame->nStreamType = STREAM_TYPE_DVR;
    const uint32_t nPayloadLen = SmallReadU32LE(pHeader + 4);
    switch (TakeFrame(pData, nStart, static_cast<int64_t>(nPayloadLen) + kHeaderLen, kHeaderLen,
                      nPayloadLen, pFrame)) {
    // A damaged frame returns true but takes no sequence number, so m_nVideoCounter counts
    // complete frames.
    case BYTES_WAIT:
        return false;
    case BYTES_BAD:
        return true;
    default:
        break;
    }
    pFrame->nFrameType = FRAME_TYPE_VIDEO;
    pFrame->nSequence = static_cast<int32_t>(m_nVideoCounter++);
    DescribeVideo(pFrame);
    return true;
}

void CDvrStream::CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    NextCodeCheck(pData, nStart, pFrame);
}

void CDvrStream::SetFrameLength(int nStart, uint32_t nCode, int nCodeLastPos, FrameInfo* pFrame)
{
    CStreamParseBase::SetFrameLength(nStart, nCode, nCodeLastPos, pFrame);
    // 40 bytes leave a payload of 24; 10 bytes leave 0, not a negative length.
    pFrame->nFrameBodyLen = pFrame->nFrameLen > kHeaderLen ? pFrame->nFrameLen - kHeaderLen : 0;
}

CDvrFile::CDvrFile()
{
    m_pStreamParser = new (std::nothrow) CDvrStream();
}

} // namespace StreamParser
} // namespace Kavro
