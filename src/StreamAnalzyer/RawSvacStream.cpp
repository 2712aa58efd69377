#include "StreamAnalzyer/RawSvacStream.h"

#include <algorithm>
#include <cstring>

namespace Kavro {
namespace StreamParser {

namespace {

const int kSequenceHeaderType = 7;

int SvacNalType(uint8_t byHeader)
{
    return (byHeader & 0x3C) >> 2;
}

bool IsSliceType(int nType)
{
    return nType >= 1 && nType <= 4;
}

}  // namespace

CRawSvacStream::CRawSvacStream()
    : m_nPicCount(0),
      m_nPicStruct(0),
      m_nPicKind(-1),
      m_nHeight(0),
      m_nWidth(0),
      m_nInterlace(0),
      m_nFrameRate(0),
      m_bFrameDamaged(false),
      m_bFlushing(false),
      m_nFrameStart(-1),
      m_nNalStart(-1),
      m_nCode(0xFFFFFFFFu),
      m_bCanResume(false),
      m_nResumeBase(0),
      m_nScanAbs(0),
      m_nFrameStartAbs(-1),
      m_nNalStartAbs(-1),
      m_abyTail{0, 0, 0, 0},
      m_nTailLen(0),
      m_abyFlush{0, 0, 0, 1}
{
}

CRawSvacStream::~CRawSvacStream() = default;

int CRawSvacStream::GetStreamType()
{
    return STREAM_TYPE_RAW_SVAC;
}

bool CRawSvacStream::IsStartCode(uint32_t nCode)
{
    return nCode == 1;
}

bool CRawSvacStream::IsSyncCode(uint32_t nCode)
{
    return nCode == 1;
}

void CRawSvacStream::CheckFrame(CLogicData* /*pData*/, int /*nStart*/, FrameInfo* /*pFrame*/) {}

uint8_t CRawSvacStream::FindNalHeader(CLogicData* pData, int nPos)
{
    if (pData == nullptr)
        return 0;
    const int nSize = pData->GetSize();
    uint8_t byLast = 0;
    for (int i = std::max(nPos, 0); i < nSize; ++i) {
        byLast = pData->GetByte(i);
        if (byLast == 1)
            return i + 1 < nSize ? pData->GetByte(i + 1) : byLast;
    }
    return byLast;
}

bool CRawSvacStream::BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    if (pFrame->nFrameLen < 1)
        return false;
    uint8_t* pBytes = pData->GetData(nStart, pFrame->nFrameLen);
    if (pBytes == nullptr)
        return false;
    pFrame->nFrameType = FRAME_TYPE_VIDEO;
    pFrame->nDeinterlace = 2;
    pFrame->nStreamType = STREAM_TYPE_RAW_SVAC;
    pFrame->nEncodeType = ENCODE_VIDEO_SVAC;
    pFrame->pFrame = pFrame->pFrameBody = pBytes;
    pFrame->nFrameBodyLen = pFrame->nFrameLen;
    pFrame->nSequence = ++m_frameHelper.m_nVideoCount;
    pFrame->nFrameSubType = m_nPicKind;
    pFrame->nWidth = m_nWidth;
    pFrame->nHeight = m_nHeight;
    pFrame->nFrameRate = m_nFrameRate;
    return true;
}

void CRawSvacStream::DeliverFrame(CLogicData* pData, int nEnd, int nParseState)
{
    FrameInfo stFrame;
    std::memset(&stFrame, 0, sizeof(stFrame));
    stFrame.nFrameLen = nEnd - m_nFrameStart;
    stFrame.nParseState = m_bFrameDamaged ? PARSE_STATE_BAD_TRAILER : nParseState;
    m_bFrameDamaged = false;
    if (!BuildFrame(pData, m_nFrameStart, &stFrame))
        return;
    pData->SetFramePos(m_nFrameStart, m_nFrameStart);
    CallBackFrame(&stFrame);
}

void CRawSvacStream::ClearPicture()
{
    m_nPicCount = 0;
    m_nPicStruct = 0;
    m_nPicKind = -1;
}

bool CRawSvacStream::CloseNalUnit(CLogicData* pData, int nNalEnd)
{
    const int nNalLen = nNalEnd - m_nNalStart;
    const int nType = SvacNalType(FindNalHeader(pData, m_nNalStart));
    // The header readers look at the first 256 bytes only.
    const int nHeadLen = std::min(nNalLen, static_cast<int>(CSvacESParser::kHeaderCopyLen));

    if (IsSliceType(nType)) {
        const uint8_t* pNal = pData->GetData(m_nNalStart, nHeadLen);
        if (pNal == nullptr)
            return false;
        SvacPictureInfo stInfo;
        if (m_esParser.ParsePictureHeader(pNal, nHeadLen, &stInfo) != 0) {
            m_bFrameDamaged = true;
            return true;
        }
        if (stInfo.nFirstMb != 0)
            return true;  // a further slice of the pending picture
        const int s = stInfo.nPictureStructure;
        if (m_nPicCount == 0) {
            m_nPicCount = 1;
            m_nPicStruct |= s;
            m_nPicKind = stInfo.nKind;
            return true;
        }
        if (m_nPicStruct == 3) {
            DeliverFrame(pData, m_nNalStart, PARSE_STATE_OK);
        } else if (m_nPicStruct == s || m_nPicStruct == 2) {
            // The same parity again, or a bottom field with no top before it.
            DeliverFrame(pData, m_nNalStart, PARSE_STATE_BAD_TRAILER);
        } else {
            // A top field waits for its bottom field (or a frame joins it).
            ++m_nPicCount;
            m_nPicStruct |= s;
            return true;
        }
        m_nFrameStart = m_nNalStart;
        m_nPicCount = 1;
        m_nPicStruct = s;
        m_nPicKind = stInfo.nKind;
        return true;
    }

    if (m_nPicCount > 0) {
        DeliverFrame(pData, m_nNalStart, PARSE_STATE_OK);
        m_nFrameStart = m_nNalStart;
        ClearPicture();
    }
    if (nType == kSequenceHeaderType) {
        const uint8_t* pNal = pData->GetData(m_nNalStart, nHeadLen);
        if (pNal == nullptr)
            return false;
        SvacSequenceInfo stSeq;
        if (m_esParser.ParseSequenceHeader(pNal, nHeadLen, &stSeq) == 0) {
            m_nWidth = stSeq.nWidth;
            m_nHeight = stSeq.nHeight;
            m_nInterlace = stSeq.nFieldFlag;
            m_nFrameRate = stSeq.nFrameRate;
        } else {
            m_bFrameDamaged = true;
        }
    }
    return true;
}

void CRawSvacStream::StartFresh()
{
    ClearPicture();
    m_bFrameDamaged = false;
    m_nFrameStart = -1;
    m_nNalStart = -1;
    m_nCode = 0xFFFFFFFFu;
}

bool CRawSvacStream::Resume(CLogicData* pData, int64_t nBase, int nSize, int* pnScan)
{
    if (!m_bCanResume || nBase != m_nResumeBase)
        return false;
    const int64_t nScan = m_nScanAbs - nBase;
    if (nScan < m_nTailLen || nScan > nSize)
        return false;
    for (int k = 0; k < m_nTailLen; ++k) {
        if (pData->GetByte(static_cast<int>(nScan) - m_nTailLen + k) != m_abyTail[k])
            return false;
    }
    m_nFrameStart = m_nFrameStartAbs < 0 ? -1 : static_cast<int>(m_nFrameStartAbs - nBase);
    m_nNalStart = m_nNalStartAbs < 0 ? -1 : static_cast<int>(m_nNalStartAbs - nBase);
    *pnScan = static_cast<int>(nScan);
    return true;
}

void CRawSvacStream::SaveForResume(CLogicData* pData, int64_t nBase, int nSize, int nKeep)
{
    m_bCanResume = true;
    m_nResumeBase = nBase + nKeep;
    m_nScanAbs = nBase + nSize;
    m_nFrameStartAbs = m_nFrameStart < 0 ? -1 : nBase + m_nFrameStart;
    m_nNalStartAbs = m_nNalStart < 0 ? -1 : nBase + m_nNalStart;
    m_nTailLen = std::min(4, nSize - nKeep);
    for (int k = 0; k < m_nTailLen; ++k)
        m_abyTail[k] = pData->GetByte(nSize - m_nTailLen + k);
}

int CRawSvacStream::ParseData(CLogicData* pData, IFrameCallBack* pSink)
{
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    m_pCallBack = pSink;
    BeginParse();

    const int nSize = pData->GetSize();
    const int64_t nBase = static_cast<int64_t>(pData->GetStreamOffset());
    int nScan = 0;
    if (!Resume(pData, nBase, nSize, &nScan))
        StartFresh();
    m_bCanResume = false;

    bool bScanned = true;
    for (int i = nScan; i < nSize; ++i) {
        m_nCode = (m_nCode << 8) | pData->GetByte(i);
        int nCodeStart;
        if (m_nCode == 1)
            nCodeStart = i - 3;
        else if ((m_nCode & 0xFFFFFF) == 1)
            nCodeStart = i - 2;
        else
            continue;
        m_nCode = 0xFFFFFFFFu;
        if (m_nNalStart < 0) {
            // Bytes before the first start code belong to no frame.
            m_nFrameStart = m_nNalStart = nCodeStart;
            continue;
        }
        if (!CloseNalUnit(pData, nCodeStart)) {
            bScanned = false;
            break;
        }
        m_nNalStart = nCodeStart;
    }

    if (bScanned && m_bFlushing && m_nNalStart == nSize - 4 && m_nPicCount > 0)
        DeliverFrame(pData, m_nNalStart, m_nPicStruct == 3 ? PARSE_STATE_OK : PARSE_STATE_BAD_TRAILER);
    EndParse();

    if (m_bFlushing) {
        StartFresh();
        return pData->Consume(nSize);
    }
    if (m_nFrameStart >= 0 && nSize - m_nFrameStart > kMaxPendingBytes) {
        // No end in sight: give the bytes up and look for the next start code.
        ClearPicture();
        m_bFrameDamaged = false;
        m_nFrameStart = -1;
        m_nNalStart = -1;
    }
    // The pending frame is kept from its first byte; without one, the last
    // three bytes may begin a start code.
    const int nKeep = m_nFrameStart >= 0 ? m_nFrameStart : std::max(nSize - 3, 0);
    const int nResult = pData->Consume(nKeep);
    if (bScanned && nResult == PARSER_OK)
        SaveForResume(pData, nBase, nSize, nKeep);
    return nResult;
}

int CRawSvacStream::Flush(CLogicData* pData, IFrameCallBack* pSink)
{
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    static const uint8_t kCode[4] = {0, 0, 0, 1};
    std::memcpy(m_abyFlush, kCode, sizeof(kCode));
    if (pData->SetData(m_abyFlush, sizeof(m_abyFlush)) != PARSER_OK)
        return PARSER_OK;
    m_bFlushing = true;
    ParseData(pData, pSink);
    m_bFlushing = false;
    return PARSER_OK;
}

}  // namespace StreamParser
}  // namespace Kavro
