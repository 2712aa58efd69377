#include "vendor/LangChiStream.h"

#include <cstring>
#include <new>

namespace Kavro {
namespace StreamParser {

int CLangChiStream::GetStreamType()
{
    return STREAM_TYPE_LANGCHI;
}

bool CLangChiStream::IsStartCode(uint32_t nCode)
{
    return nCode == kCode;
}

bool CLangChiStream::IsSyncCode(uint32_t nCode)
{
    return nCode == kCode;
}

void CLangChiStream::FillKeyFrame(FrameInfo* pFrame)
{
    FillVideoInfo(pFrame);
}

bool CLangChiStream::BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    const uint8_t* pHeader = pData->GetData(nStart, kNeeded);
    if (pHeader == nullptr)
        return false;
    pFrame->nStreamType = STREAM_TYPE_LANGCHI;
    const int32_t nTime = static_cast<int32_t>(SmallReadU32LE(pHeader + 4));
    const uint32_t nKind = SmallReadU32LE(pHeader + 12);
    const bool bAudio = nKind == kAudioKind;
    const int64_t nPayloadLen = SmallReadU32LE(pHeader + (bAudio ? 24 : 20));
    int64_t nFrameLen = nPayloadLen + kHeaderLen;
    if (!bAudio && std::memcmp(pHeader + 28, "LAUNCHDIGITAL", 13) == 0)
        nFrameLen += kLongExtra;
    const bool bH264Tag = std::memcmp(pHeader + 48, "H264", 4) == 0;
    const int nWidth = static_cast<int16_t>(SmallReadU16LE(pHeader + 56));
    const int nHeight = static_cast<int16_t>(SmallReadU16LE(pHeader + 58));
    // The payload is the frame's last bytes.
    switch (TakeFrame(pData, nStart, nFrameLen, nFrameLen - nPayloadLen, nPayloadLen, pFrame)) {
    case BYTES_WAIT:
        return false;
    case BYTES_BAD:
        return true;
    default:
        break;
    }
    pFrame->nTimeStamp = nTime;
    if (bAudio) {
        pFrame->nFrameType = FRAME_TYPE_AUDIO;
        pFrame->nSequence = ++m_nAudioCount;
        return true;
    }
    pFrame->nFrameType = FRAME_TYPE_VIDEO;
    if (bH264Tag)
        UseH264();
    ChooseCodec(pFrame->pFrameBody, pFrame->nFrameBodyLen);
    ParsePayload(pFrame);
    pFrame->nSequence = ++m_nVideoCount;
    pFrame->nWidth = nWidth;
    pFrame->nHeight = nHeight;
    pFrame->nDeinterlace = 2;
    FillVideoInfo(pFrame);
    return true;
}

void CLangChiStream::CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    NextCodeCheck(pData, nStart, pFrame);
}

CLangChiFile::CLangChiFile()
{
    m_pStreamParser = new (std::nothrow) CLangChiStream();
}

} // namespace StreamParser
} // namespace Kavro
