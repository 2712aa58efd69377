/*
 * Cuts LVFF recordings into video frames: BuildFrame takes size, time and rate from the header,
 * and TakeFrame sets up the frame before the codec is chosen and the payload parsed.
 */
#include "vendor/LvffStream.h"

#include <new>

namespace Kavro {
namespace StreamParser {

int CLvffStream::GetStreamType()
{
    return STREAM_TYPE_LVFF;
}

bool CLvffStream::IsStartCode(uint32_t nCode)
{
    return nCode == kCode;
}

bool CLvffStream::IsSyncCode(uint32_t nCode)
{
    return nCode == kCode;
}

bool CLvffStream::BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    const uint8_t* pHeader = pData->GetData(nStart, kHeaderLen);
    if (pHeader == nullptr)
        return false;
    pFrame->nStreamType = STREAM_TYPE_LVFF;
    // The size counts from offset 8: a size of 1008 means a frame of 1016 bytes, with 1000 payload
    // bytes from offset 16. In 64 bits neither sum can overflow.
    const int64_t nSize = SmallReadU32LE(pHeader + 4);
    pFrame->nTimeStamp = static_cast<int32_t>(SmallReadU32LE(pHeader + 8));
    const int nRate = SmallReadU16LE(pHeader + 14);
    // A size under 8 leaves no payload: damaged, never handed to the codec parser.
    switch (TakeFrame(pData, nStart, nSize + 8, kHeaderLen, nSize - 8, pFrame)) {
    case BYTES_WAIT:
        return false;
    case BYTES_BAD:
        return true;
    default:
        break;
    }
    pFrame->nFrameType = FRAME_TYPE_VIDEO;
    pFrame->nSequence = static_cast<int32_t>(m_nVideoCounter++);
    ChooseCodec(pFrame->pFrameBody, pFrame->nFrameBodyLen);
    ParsePayload(pFrame);
    // Written after ParsePayload, so the header's rate replaces one found in the payload.
    pFrame->nFrameRate = nRate;
    pFrame->nDeinterlace = 2;
    FillKeyFrame(pFrame);
    return true;
}

void CLvffStream::CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    NextCodeCheck(pData, nStart, pFrame);
}

CLvffFile::CLvffFile()
{
    m_pStreamParser = new (std::nothrow) CLvffStream();
}

} // namespace StreamParser
} // namespace Kavro
