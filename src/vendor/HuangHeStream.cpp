/*
 * Turns HuangHe recordings into video frames. BuildFrame reads the header fields, lets the base
 * class cut out the frame, has the payload parsed and then puts the header's picture values on
 * top.
 */
#include "vendor/HuangHeStream.h"

#include <new>

namespace Kavro {
namespace StreamParser {

int CHuangHeStream::GetStreamType()
{
    return STREAM_TYPE_HUANGHE;
}

bool CHuangHeStream::IsStartCode(uint32_t nCode)
{
    return nCode == 0x0000010B || nCode == 0x0000010E;
}

bool CHuangHeStream::IsSyncCode(uint32_t nCode)
{
    return IsStartCode(nCode);
}

void CHuangHeStream::FillKeyFrame(FrameInfo* pFrame)
{
    FillVideoInfo(pFrame);
}

bool CHuangHeStream::BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    const uint8_t* pHeader = pData->GetData(nStart, kHeaderLen);
    if (pHeader == nullptr)
        return false;
    pFrame->nStreamType = STREAM_TYPE_HUANGHE;
    // The size counts 32 bytes of the header, so 1032 means a 1044-byte frame with 1000 bytes of
    // payload. The signed 64-bit type lets a small size go negative instead of wrapping.
    const int64_t nSize = SmallReadU32LE(pHeader + 4);
    const int nWidth = SmallReadU16LE(pHeader + 22);
    const int nHeight = SmallReadU16LE(pHeader + 24);
    const int nRate = SmallReadU16LE(pHeader + 28);
    pFrame->nTimeStamp = static_cast<int32_t>(SmallReadU32LE(pHeader + 36));
    // A size under 32 leaves no payload: damaged.
    switch (TakeFrame(pData, nStart, nSize + 12, kHeaderLen, nSize - 32, pFrame)) {
    case BYTES_WAIT:
        return false;
    case BYTES_BAD:
        return true;
    default:
        break;
    }
    pFrame->nFrameType = FRAME_TYPE_VIDEO;
    // Counted only after the frame was taken, so waiting for bytes or meeting damage uses up no
    // number.
    pFrame->nSequence = ++m_nVideoCount;
    ChooseCodec(pFrame->pFrameBody, pFrame->nFrameBodyLen);
    ParsePayload(pFrame);
    pFrame->nDeinterlace = 2;
    // Written after ParsePayload so that the header's rate and size stand.
    pFrame->nFrameRate = nRate;
    pFrame->nHeight = nHeight;
    pFrame->nWidth = nWidth;
    FillVideoInfo(pFrame);
    return true;
}

void CHuangHeStream::CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    NextCodeCheck(pData, nStart, pFrame);
}

CHuangHeFile::CHuangHeFile()
{
    m_pStreamParser = new (std::nothrow) CHuangHeStream();
}

} // namespace StreamParser
} // namespace Kavro
