#include "StreamAnalzyer/QJOld/QJOldCommon.h"

#include "StreamAnalzyer/RawMPEG4Stream.h"

namespace Kavro {
namespace StreamParser {
namespace QJOld {

bool ReadCode(CLogicData* pData, int64_t nPos, uint32_t* pnCode)
{
    if (!pData->IsValidRange(nPos, 4))
        return false;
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

bool BuildAudioRecord(CLogicData* pData, int nStart, int nHeaderLen, bool bEndOfData, FrameInfo* pFrame)
{
    const int64_t nAvail = static_cast<int64_t>(pData->GetSize()) - nStart;
    if (nAvail < nHeaderLen)
        return false;
    const int nBody = pData->GetByte(nStart + 6) | pData->GetByte(nStart + 7) << 8;
    const int nLen = nHeaderLen + nBody;
    if (nAvail < nLen + (bEndOfData ? 0 : 4))
        return false;
    uint8_t* pBytes = pData->GetData(nStart, nLen);
    if (pBytes == nullptr)
        return false;
    const int nCodec = pBytes[4];
    pFrame->nFrameType = FRAME_TYPE_AUDIO;
    pFrame->nEncodeType = nCodec;
    pFrame->nSampleRate = SampleRateOfIndex(pBytes[5]);
    pFrame->nBitsPerSample = (nCodec == ENCODE_AUDIO_PCM8 || nCodec == ENCODE_AUDIO_MAKER48) ? 8 : 16;
    pFrame->nChannels = 1;
    pFrame->pFrame = pBytes;
    pFrame->nFrameLen = nLen;
    pFrame->pFrameBody = pBytes + nHeaderLen;
    pFrame->nFrameBodyLen = nBody;
    return true;
}

int RunFinalPass(CStreamParseBase* pParser, bool* pbEndOfData, uint8_t* pNoInput, CLogicData* pData,
                 IFrameCallBack* pSink)
{
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    if (pData->SetData(pNoInput, 0) != PARSER_OK)
        return PARSER_OK;
    *pbEndOfData = true;
    pParser->ParseData(pData, pSink);
    *pbEndOfData = false;
    pData->Consume(pData->GetSize());
    return PARSER_OK;
}

bool FindFrameEndOrDataEnd(CStreamParseBase* pParser, bool bEndOfData, CLogicData* pData, int nStart,
                           FrameInfo* pFrame)
{
    if (!pParser->CStreamParseBase::FindFrameEnd(pData, nStart, pFrame)) {
        if (!bEndOfData)
            return false;
        pFrame->nFrameLen = pData->GetSize() - nStart;
    }
    // The header is not trusted: the body is the whole block.
    pFrame->nFrameBodyLen = pFrame->nFrameLen;
    return true;
}

}  // namespace QJOld
}  // namespace StreamParser
}  // namespace Kavro
