/*
 * Cuts the data into video, audio and skip blocks, told apart by their start codes; the last two
 * have fixed lengths, while a video header carries its own. IsStartCode records the kind in
 * m_nBlockMode and so has to run before BuildFrame. Audio and video blocks wait for the four bytes
 * behind them, which CheckFrame examines, except at the end of the data.
 */
#include "vendor/TdwyStream.h"

#include <new>

namespace Kavro {
namespace StreamParser {

CTdwyStream::CTdwyStream() : m_nBlockMode(BLOCK_SKIP) {}

int CTdwyStream::GetStreamType()
{
    return STREAM_TYPE_TDWY;
}

int CTdwyStream::Flush(CLogicData* pData, IFrameCallBack* pSink)
{
    return FlushPass(pData, pSink);
}

bool CTdwyStream::IsStartCode(uint32_t nCode)
{
    switch (nCode) {
    case kVideoCode:
        m_nBlockMode = BLOCK_VIDEO;
        return true;
    case kAudioCode:
        m_nBlockMode = BLOCK_AUDIO;
        return true;
    case kSkipCode:
        m_nBlockMode = BLOCK_SKIP;
        return true;
    default:
        return false;
    }
}

bool CTdwyStream::IsSyncCode(uint32_t nCode)
{
    // Leaves m_nBlockMode alone, so testing a code behind a block does not change the kind of the
    // current one.
    return nCode == kVideoCode || nCode == kAudioCode || nCode == kSkipCode;
}

bool CTdwyStream::BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    const uint8_t* pHeader = pData->GetData(nStart, kHeaderLen);
    if (pHeader == nullptr)
        return false;
    pFrame->nStreamType = STREAM_TYPE_TDWY;
    if (m_nBlockMode == BLOCK_SKIP) {
        // The record points at the block's bytes: a length without them
        // would invite a read through a null pointer.
        if (TakeFrame(pData, nStart, kSkipLen, 4, kSkipLen - 4, pFrame) == BYTES_WAIT)
            return false;
        pFrame->nFrameType = FRAME_TYPE_NONE;
        return true;
    }
    if (m_nBlockMode == BLOCK_AUDIO) {
        // The block and the code behind it (none at the end of the data).
        if (pData->GetData(nStart, kAudioLen + (m_bEndOfData ? 0 : 4)) == nullptr)
            return false;
        TakeFrame(pData, nStart, kAudioLen, 4, kAudioLen - 4, pFrame);
        pFrame->nFrameType = FRAME_TYPE_AUDIO;
        // The audio format is fixed here, not read from the block.
        pFrame->nSampleRate = 8000;
        pFrame->nBitsPerSample = 16;
        pFrame->nChannels = 1;
        pFrame->nEncodeType = ENCODE_AUDIO_G711A;
        return true;
    }
    // Held in 64 bits, so FF FF FF FF stays 4294967295 and fails the limit below instead of
    // turning into -1.
    const int64_t nPayloadLen = SmallReadU32LE(pHeader + 20);
    const int32_t nSequence = static_cast<int32_t>(SmallReadU32LE(pHeader + 12));
    const int32_t nTime = static_cast<int32_t>(SmallReadU32LE(pHeader + 16));
    if (nPayloadLen + kHeaderLen + 4 > kMaxFrameLen) {
        MarkBad(pFrame);
        return true;
    }
    // A payload of 1000 bytes needs kHeaderLen + 1004 bytes, or kHeaderLen + 1000 at the end of
    // the data, where no code follows.
    if (pData->GetData(nStart, static_cast<int>(nPayloadLen) + kHeaderLen + (m_bEndOfData ? 0 : 4)) ==
        nullptr)
        return false;
    TakeFrame(pData, nStart, nPayloadLen + kHeaderLen, kHeaderLen, nPayloadLen, pFrame);
    pFrame->nFrameType = FRAME_TYPE_VIDEO;
    pFrame->nTimeStamp = nTime;
    pFrame->nSequence = nSequence;
    // Comes after TakeFrame, which sets the payload pointers it works on.
    DescribeVideo(pFrame);
    return true;
}

void CTdwyStream::CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    NextCodeCheck(pData, nStart, pFrame);
}

CTdwyFile::CTdwyFile()
{
    m_pStreamParser = new (std::nothrow) CTdwyStream();
}

} // namespace StreamParser
} // namespace Kavro
