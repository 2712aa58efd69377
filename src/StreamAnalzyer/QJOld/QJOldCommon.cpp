/*
 * Reads codes and cuts blocks out of the buffered data for the older block parsers.
 * BuildAudioRecord reads the body length, lets TakeBlock check the bytes and set the pointers, and
 * then fills in the sound format; both leave the record untouched when they fail.
 */
#include "StreamAnalzyer/QJOld/QJOldCommon.h"

#include "StreamAnalzyer/RawMPEG4Stream.h"

namespace Kavro {
namespace StreamParser {
namespace QJOld {

bool ReadCode(CLogicData* pData, int64_t nPos, uint32_t* pnCode)
{
    if (!pData->IsValidRange(nPos, 4))
        return false;
    // Narrowed only after the range check, as callers pass 64-bit sums of a start and a length.
    const int nPos32 = static_cast<int>(nPos);
    *pnCode = static_cast<uint32_t>(pData->GetByte(nPos32)) << 24 |
              static_cast<uint32_t>(pData->GetByte(nPos32 + 1)) << 16 |
              static_cast<uint32_t>(pData->GetByte(nPos32 + 2)) << 8 | pData->GetByte(nPos32 + 3);
    return true;
}

int SampleRateOfIndex(int nIndex)
{
    return CRawMPEG4Stream::SampleRateOfIndex(nIndex);
}

uint8_t* TakeBlock(CLogicData* pData, int nStart, int nHeaderLen, int nBodyLen, bool bEndOfData,
                   FrameInfo* pFrame, bool* pbShort)
{
    // A 16-byte header with a 1000-byte body needs 1020 bytes from nStart, or 1016 in the last
    // pass.
    const int nFrameLen = nHeaderLen + nBodyLen;
    const int64_t nAvail = static_cast<int64_t>(pData->GetSize()) - nStart;
    *pbShort = nAvail < static_cast<int64_t>(nFrameLen) + (bEndOfData ? 0 : 4);
    if (*pbShort)
        return nullptr;
    uint8_t* pBytes = pData->GetData(nStart, nFrameLen);
    if (pBytes == nullptr)
        return nullptr;
    pFrame->pFrame = pBytes;
    pFrame->nFrameLen = nFrameLen;
    pFrame->pFrameBody = pBytes + nHeaderLen;
    pFrame->nFrameBodyLen = nBodyLen;
    return pBytes;
}

bool BuildAudioRecord(CLogicData* pData, int nStart, int nHeaderLen, bool bEndOfData,
                      FrameInfo* pFrame)
{
    if (static_cast<int64_t>(pData->GetSize()) - nStart < nHeaderLen)
        return false;
    // Both header lengths keep the body length at bytes 6 and 7, low byte first: hex 40 01 gives
    // 320, so the block takes 328 or 336 bytes.
    const int nBody = pData->GetByte(nStart + 6) | pData->GetByte(nStart + 7) << 8;
    bool bShort = false;
    const uint8_t* pBytes =
        TakeBlock(pData, nStart, nHeaderLen, nBody, bEndOfData, pFrame, &bShort);
    if (pBytes == nullptr)
        return false;
    const int nCodec = pBytes[4];
    pFrame->nFrameType = FRAME_TYPE_AUDIO;
    pFrame->nEncodeType = nCodec;
    pFrame->nSampleRate = SampleRateOfIndex(pBytes[5]);
    pFrame->nBitsPerSample =
        (nCodec == ENCODE_AUDIO_PCM8 || nCodec == ENCODE_AUDIO_MAKER48) ? 8 : 16;
    pFrame->nChannels = 1;
    return true;
}

} // namespace QJOld
} // namespace StreamParser
} // namespace Kavro
