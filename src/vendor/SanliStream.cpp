/*
 * Reads video frames behind a fixed header that states the payload length, then confirms each
 * length by looking for the next frame's code.
 */
#include "vendor/SanliStream.h"

#include <new>

namespace Kavro {
namespace StreamParser {

int CSanliStream::GetStreamType()
{
    return STREAM_TYPE_SANLI;
}

bool CSanliStream::IsStartCode(uint32_t nCode)
{
    return nCode == kCode;
}

bool CSanliStream::IsSyncCode(uint32_t nCode)
{
    return nCode == kCode;
}

bool CSanliStream::BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    const uint8_t* pHeader = pData->GetData(nStart, kHeaderLen);
    if (pHeader == nullptr)
        return false;
    pFrame->nStreamType = STREAM_TYPE_SANLI;
    const uint32_t nPayloadLen = SmallReadU32LE(pHeader + 4);
    const uint8_t byFlag = pHeader[15];
    // A payload length of 2000 gives a frame of 2032 bytes with its body at offset 32.
    switch (TakeFrame(pData, nStart, static_cast<int64_t>(nPayloadLen) + kHeaderLen, kHeaderLen,
                      nPayloadLen, pFrame)) {
    case BYTES_WAIT:
        return false;
    case BYTES_BAD:
        return true;
    default:
        break;
    }
    // Tested only once the whole frame is there, so an incomplete frame waits whatever its flag
    // says.
    if (byFlag != 1) {
        MarkBad(pFrame);
        return true;
    }
    pFrame->nFrameType = FRAME_TYPE_VIDEO;
    pFrame->nSequence = static_cast<int32_t>(m_nVideoCounter++);
    DescribeVideo(pFrame);
    return true;
}

void CSanliStream::CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    // The code must stand right behind the frame; a last frame with fewer than four bytes after it
    // passes.
    NextCodeCheck(pData, nStart, pFrame);
}

CSanliFile::CSanliFile()
{
    m_pStreamParser = new (std::nothrow) CSanliStream();
}

} // namespace StreamParser
} // namespace Kavro
