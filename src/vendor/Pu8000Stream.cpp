/*
 * Reads frames whose header states the payload length, so no search for the next code is needed.
 * BuildFrame rejects a wrong second word or an impossible length with an 8-byte frame, and
 * FindFrameEnd leaves that length alone. Only video frames advance the sequence number and reach
 * the codec parser.
 */
#include "vendor/Pu8000Stream.h"

#include <new>

namespace Kavro {
namespace StreamParser {

int CPu8000Stream::GetStreamType()
{
    return STREAM_TYPE_PU8000;
}

bool CPu8000Stream::IsStartCode(uint32_t nCode)
{
    return nCode == kCode;
}

bool CPu8000Stream::IsSyncCode(uint32_t nCode)
{
    return nCode == kCode;
}

bool CPu8000Stream::FindFrameEnd(CLogicData* /*pData*/, int /*nStart*/, FrameInfo* /*pFrame*/)
{
    return true;
}

bool CPu8000Stream::BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    const uint8_t* pHeader = pData->GetData(nStart, kHeaderLen);
    if (pHeader == nullptr)
        return false;
    pFrame->nStreamType = STREAM_TYPE_PU8000;
    if (SmallReadU32LE(pHeader + 4) != 1) {
        MarkBad(pFrame, kBadLen);
        return true;
    }
    const uint32_t nPayloadLen = SmallReadU32LE(pHeader + 16);
    const uint8_t byKind = pHeader[21];
    // The sum is made in 64 bits: a payload length of 0xFFFFFFF0 plus 24 would wrap to 8 in 32
    // bits. A normal length of 1000 gives a frame of 1024 bytes.
    switch (TakeFrame(pData, nStart, static_cast<int64_t>(nPayloadLen) + kHeaderLen, kHeaderLen,
                      nPayloadLen, pFrame)) {
    case BYTES_WAIT:
        return false;
    case BYTES_BAD:
        // TakeFrame marked the frame with MarkBad's default length, so the 8-byte step is set
        // again here.
        pFrame->nFrameLen = kBadLen;
        return true;
    default:
        break;
    }
    switch (byKind) {
    case 5:
    case 8:
    case 23:
        pFrame->nFrameType = FRAME_TYPE_VIDEO;
        pFrame->nSequence = static_cast<int32_t>(m_nVideoCounter++);
        DescribeVideo(pFrame);
        break;
    case 0:
        pFrame->nFrameType = FRAME_TYPE_AUDIO;
        break;
    default:
        pFrame->nFrameType = FRAME_TYPE_NONE;
        break;
    }
    return true;
}

void CPu8000Stream::CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    const uint8_t* pHeader = pData->GetData(nStart, kHeaderLen);
    // The first word read little-endian as 1 is the same four bytes as kCode, 01 00 00 00.
    if (pHeader != nullptr && SmallReadU32LE(pHeader) == 1 && SmallReadU32LE(pHeader + 4) == 1)
        return;
    MarkBad(pFrame, kBadLen);
}

CPu8000File::CPu8000File()
{
    m_pStreamParser = new (std::nothrow) CPu8000Stream();
}

} // namespace StreamParser
} // namespace Kavro
