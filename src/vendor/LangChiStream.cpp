/*
 * Cuts LangChi recordings into video and audio frames. BuildFrame reads the length, kind and
 * picture size from the header, lets TakeFrame set up the frame, and then chooses the codec and
 * parses video payloads. The same code serves as start and sync code, so CheckFrame can look for
 * the next frame's header through NextCodeCheck.
 */
#include "vendor/LangChiStream.h"

#include <cstring>
#include <new>

namespace Kavro {
namespace StreamParser {

int CLangChiStream::GetStreamType()
{
    return STREAM_TYPE_LANGCHI;
}

int CLangChiStream::Flush(CLogicData* pData, IFrameCallBack* pSink)
{
    return FlushPass(pData, pSink);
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

// False asks for more input. A frame TakeFrame finds bad is returned with true, but gets no type
// and no sequence number.
bool CLangChiStream::BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    // The long header's fields are read from the first 88 bytes; at the end
    // of the data a shorter frame has only its own bytes.
    int nHave = kNeeded;
    const uint8_t* pHeader = pData->GetData(nStart, kNeeded);
    if (pHeader == nullptr && m_bEndOfData) {
        nHave = pData->GetSize() - nStart;
        if (nHave >= kHeaderLen)
            pHeader = pData->GetData(nStart, nHave);
    }
    if (pHeader == nullptr)
        return false;
    pFrame->nStreamType = STREAM_TYPE_LANGCHI;
    const int32_t nTime = static_cast<int32_t>(SmallReadU32LE(pHeader + 4));
    const uint32_t nKind = SmallReadU32LE(pHeader + 12);
    const bool bAudio = nKind == kAudioKind;
    // Held in 64 bits, so adding the header lengths to a 32-bit length cannot overflow.
    const int64_t nPayloadLen = SmallReadU32LE(pHeader + (bAudio ? 24 : 20));
    int64_t nFrameLen = nPayloadLen + kHeaderLen;
    // True when all 88 bytes could be read, which does not yet mean a long header. A video frame
    // with 1000 payload bytes takes 1028 bytes, or 1088 with the tag, its body then starting at
    // 88.
    const bool bLong = nHave == kNeeded;
    if (!bAudio && bLong && std::memcmp(pHeader + 28, "LAUNCHDIGITAL", 13) == 0)
        nFrameLen += kLongExtra;
    const bool bH264Tag = bLong && std::memcmp(pHeader + 48, "H264", 4) == 0;
    const int nWidth = bLong ? static_cast<int16_t>(SmallReadU16LE(pHeader + 56)) : 0;
    const int nHeight = bLong ? static_cast<int16_t>(SmallReadU16LE(pHeader + 58)) : 0;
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
    // Set after ParsePayload, so the size from the header stands.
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
