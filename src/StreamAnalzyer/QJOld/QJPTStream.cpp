#include "StreamAnalzyer/QJOld/QJPTStream.h"

#include <algorithm>
#include <climits>

#include "StreamAnalzyer/MediaHelper.h"
#include "StreamAnalzyer/QJOld/QJOldCommon.h"

namespace Kavro {
namespace StreamParser {

using namespace QJOld;

namespace {

const uint32_t kVolCode = 0x120;
const uint32_t kUserDataCode = 0x1B2;
const uint32_t kGovCode = 0x1B3;
// Bytes of the body the MPEG-4 header reader looks at.
const int kHeaderProbeLen = 100;

}  // namespace

CQJPTStream::CQJPTStream() : m_bEndOfData(false), m_byNoInput(0) {}

CQJPTStream::~CQJPTStream() = default;

int CQJPTStream::GetStreamType()
{
    return kStreamQJPT;
}

int CQJPTStream::Flush(CLogicData* pData, IFrameCallBack* pSink)
{
    return RunFinalPass(this, &m_bEndOfData, &m_byNoInput, pData, pSink);
}

bool CQJPTStream::IsStartCode(uint32_t nCode)
{
    if (nCode != kCodeQJPT && nCode != kCodeAudio)
        return false;
    m_nStartCode = nCode;
    return true;
}

bool CQJPTStream::IsSyncCode(uint32_t nCode)
{
    return nCode == kCodeQJPT || nCode == kCodeAudio || nCode == kCodeAllOnes;
}

bool CQJPTStream::BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    if (m_nStartCode == kCodeQJPT)
        return BuildVideoFrame(pData, nStart, pFrame);
    if (m_nStartCode == kCodeAudio)
        return BuildAudioFrame(pData, nStart, pFrame);
    return false;
}

bool CQJPTStream::Truncated(FrameInfo* pFrame)
{
    if (!m_bEndOfData)
        return false;
    pFrame->nParseState = PARSE_STATE_BAD_HEADER;
    return true;
}

bool CQJPTStream::BuildVideoFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    pFrame->nFrameType = FRAME_TYPE_VIDEO;
    pFrame->nEncodeType = ENCODE_VIDEO_MPEG4;
    pFrame->nStreamType = kStreamQJPT;
    pFrame->nDeinterlace = 2;
    const int64_t nAvail = static_cast<int64_t>(pData->GetSize()) - nStart;
    const uint8_t* pHeader = pData->GetData(nStart, kHeaderLen);
    if (pHeader == nullptr)
        return Truncated(pFrame);
    const int32_t nBodyLen = static_cast<int32_t>(LE32(pHeader + 4));
    if (nBodyLen < 0 || nBodyLen > pData->GetCapacity() - kHeaderLen) {
        // A length no picture can have: the block runs to the next sync code.
        pFrame->nParseState = PARSE_STATE_BAD_HEADER;
        return true;
    }
    const int nFrameLen = kHeaderLen + nBodyLen;
    if (nAvail < static_cast<int64_t>(nFrameLen) + (m_bEndOfData ? 0 : 4))
        return Truncated(pFrame);
    uint8_t* pBytes = pData->GetData(nStart, nFrameLen);
    if (pBytes == nullptr)
        return false;
    pFrame->pFrame = pBytes;
    pFrame->nFrameLen = nFrameLen;
    pFrame->pFrameBody = pBytes + kHeaderLen;
    pFrame->nFrameBodyLen = nBodyLen;
    ParseMpeg4Payload(pFrame->pFrameBody, nBodyLen, pFrame);
    FillVideoInfo(pFrame);
    pFrame->nSequence = ++m_nVideoCount;
    return true;
}

void CQJPTStream::ParseMpeg4Payload(const uint8_t* pBody, int nLen, FrameInfo* pFrame)
{
    if (pBody == nullptr || nLen <= 0 || m_esParser.GetSubType(pBody, static_cast<uint32_t>(nLen)) != 0) {
        pFrame->nFrameSubType = FRAME_SUBTYPE_P;
        return;
    }
    pFrame->nFrameSubType = FRAME_SUBTYPE_I;
    const int nProbe = std::min(nLen, kHeaderProbeLen);
    if (m_esParser.Parse(pBody, static_cast<uint32_t>(nProbe), pFrame) < 0) {
        pFrame->nWidth = 352;
        pFrame->nHeight = 288;
    }

    uint8_t byVolFlag = 0;
    uint32_t nCode = kCodeAllOnes;
    for (int i = 0; i < nLen; ++i) {
        nCode = (nCode << 8) | pBody[i];
        if (nCode == kVolCode) {
            if (i + 1 < nLen)
                m_esParser.ParseVOLFrameRate(pBody + i + 1, nLen - i - 1, pFrame, &byVolFlag);
        } else if (nCode == kUserDataCode && byVolFlag == 0) {
            if (i + 7 >= nLen)
                break;
            const uint8_t byRate = pBody[i + 7];
            pFrame->nFrameRate = byRate > 100 ? (byRate == 255 ? 1 : 25) : byRate;
            i += 7;
            nCode = kCodeAllOnes;
        } else if (nCode == kGovCode) {
            if (i + 3 >= nLen)
                break;
            const uint8_t b1 = pBody[i + 1];
            const uint8_t b2 = pBody[i + 2];
            const uint8_t b3 = pBody[i + 3];
            pFrame->stDateTime.nHour = b1 >> 3;
            pFrame->stDateTime.nMinute = ((b1 & 7) << 3) | (b2 >> 5);
            pFrame->stDateTime.nSecond = ((b2 & 15) << 2) | (b3 >> 6);
            const int64_t nTime = DateTimeToTime(&pFrame->stDateTime);
            pFrame->nTimeStamp = nTime >= INT32_MIN && nTime <= INT32_MAX ? static_cast<int32_t>(nTime) : -1;
            i += 3;
            nCode = kCodeAllOnes;
        }
    }
}

bool CQJPTStream::BuildAudioFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    pFrame->nFrameType = FRAME_TYPE_AUDIO;
    pFrame->nStreamType = kStreamQJPTAudio;
    if (!BuildAudioRecord(pData, nStart, kShortAudioHeader, m_bEndOfData, pFrame))
        return Truncated(pFrame);
    pFrame->nSequence = ++m_nAudioCount;
    return true;
}

void CQJPTStream::CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    const auto isSync = [this](uint32_t nCode) { return IsSyncCode(nCode); };
    if (!IsFollowedBy(pData, static_cast<int64_t>(nStart) + pFrame->nFrameLen, m_bEndOfData, isSync))
        pFrame->nParseState = PARSE_STATE_BAD_HEADER;
}

bool CQJPTStream::FindFrameEnd(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    return FindFrameEndOrDataEnd(this, m_bEndOfData, pData, nStart, pFrame);
}

}  // namespace StreamParser
}  // namespace Kavro
