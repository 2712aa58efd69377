#include "StreamAnalzyer/RawH264Stream.h"

#include <algorithm>
#include <cstring>

namespace Kavro {
namespace StreamParser {

namespace {

// Bytes read at once while the seam between kept and new bytes is unknown:
// a read across it joins at most this much into the carry.
const int kScanChunk = 65536;

bool isSliceNal(int nType)
{
    return nType == 1 || nType == 5;
}

}  // namespace

CRawH264Stream::CRawH264Stream()
    : m_nPendingCount(0), m_nPendingBits(0), m_nPendingKind(-1), m_nSeqHeight(0), m_nSeqWidth(0),
      m_nSeqInterlaced(0), m_nSeqFrameRate(0), m_bFrameOpen(false), m_bFrameDamaged(false),
      m_bFlushing(false), m_nFrameStart(0), m_nNalStart(0), m_nNalHeader(0), m_nLastCodeEnd(-1),
      m_bCanResume(false), m_nKeptAbs(0), m_nScanAbs(0), m_nFrameStartAbs(0), m_nNalStartAbs(0),
      m_nNalHeaderAbs(0), m_nLastCodeEndAbs(0), m_abyTail{}, m_nTailLen(0), m_abyFlushCode{0, 0, 0, 1}
{
}

CRawH264Stream::~CRawH264Stream() = default;

int CRawH264Stream::GetStreamType()
{
    return STREAM_TYPE_RAW_H264;
}

bool CRawH264Stream::IsStartCode(uint32_t nCode)
{
    return nCode == 1;
}

bool CRawH264Stream::IsSyncCode(uint32_t nCode)
{
    return nCode == 1;
}

void CRawH264Stream::CheckFrame(CLogicData* /*pData*/, int /*nStart*/, FrameInfo* /*pFrame*/) {}

int CRawH264Stream::FindNalHeader(CLogicData* pData, int nPos)
{
    if (pData == nullptr)
        return 0;
    const int nSize = pData->GetSize();
    int nByte = 0;
    for (int i = std::max(nPos, 0); i < nSize; ++i) {
        nByte = pData->GetByte(i);
        if (nByte == 1)
            return i + 1 < nSize ? pData->GetByte(i + 1) : nByte;
    }
    return nByte;
}

bool CRawH264Stream::BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    uint8_t* pBytes = pData->GetData(nStart, pFrame->nFrameLen);
    if (pBytes == nullptr)
        return false;
    pFrame->nFrameType = FRAME_TYPE_VIDEO;
    pFrame->nFrameSubType = m_nPendingKind;
    pFrame->nEncodeType = ENCODE_VIDEO_H264;
    pFrame->nStreamType = STREAM_TYPE_RAW_H264;
    pFrame->pFrame = pFrame->pFrameBody = pBytes;
    pFrame->nFrameBodyLen = pFrame->nFrameLen;
    pFrame->nDeinterlace = 2;
    pFrame->nSequence = ++m_frameHelper.m_nVideoCount;
    pFrame->nWidth = m_nSeqWidth;
    pFrame->nHeight = m_nSeqHeight;
    pFrame->nFrameRate = m_nSeqFrameRate;
    return true;
}

void CRawH264Stream::Deliver(CLogicData* pData, int nEnd, int nParseState)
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

void CRawH264Stream::StartPicture(int nStart, const H264SliceInfo& slice)
{
    m_nFrameStart = nStart;
    m_nPendingCount = 1;
    m_nPendingBits = slice.nPictureStructure;
    m_nPendingKind = slice.nKind;
}

bool CRawH264Stream::CloseNal(CLogicData* pData, int nNextStart)
{
    const int nType = pData->GetByte(m_nNalHeader) & 0x1F;
    const int nLen = nNextStart - m_nNalStart;
    // The header readers look at the first 256 bytes only.
    const int nHeadLen = std::min(nLen, static_cast<int>(CH264ESParser::kHeaderCopyLen));

    if (isSliceNal(nType)) {
        const uint8_t* pNal = pData->GetData(m_nNalStart, nHeadLen);
        if (pNal == nullptr)
            return false;
        H264SliceInfo stSlice;
        if (m_esParser.ParseSlice(pNal, nLen, &stSlice) != 0) {
            m_bFrameDamaged = true;
            return true;
        }
        if (stSlice.nFirstMbInSlice != 0)
            return true;
        const int s = stSlice.nPictureStructure;
        if (m_nPendingCount == 0) {
            m_nPendingCount = 1;
            m_nPendingBits |= s;
            m_nPendingKind = stSlice.nKind;
        } else if (m_nPendingBits == 3) {
            Deliver(pData, m_nNalStart, PARSE_STATE_OK);
            StartPicture(m_nNalStart, stSlice);
        } else if (m_nPendingBits == s || m_nPendingBits == 2) {
            // The same parity again, or a bottom field with no top before it.
            Deliver(pData, m_nNalStart, PARSE_STATE_BAD_TRAILER);
            StartPicture(m_nNalStart, stSlice);
        } else {
            // A top field waits for its bottom field (or a frame joins it).
            ++m_nPendingCount;
            m_nPendingBits |= s;
        }
        return true;
    }

    if (m_nPendingCount > 0) {
        Deliver(pData, m_nNalStart, PARSE_STATE_OK);
        m_nFrameStart = m_nNalStart;
        m_nPendingCount = 0;
        m_nPendingBits = 0;
        m_nPendingKind = -1;
    }
    if (nType == 7) {
        const uint8_t* pNal = pData->GetData(m_nNalStart, nHeadLen);
        if (pNal == nullptr)
            return false;
        H264SpsInfo stSps;
        if (m_esParser.ParseSPS(pNal, nLen, &stSps) == 0) {
            m_nSeqWidth = stSps.nWidth;
            m_nSeqHeight = stSps.nHeight;
            m_nSeqInterlaced = stSps.nInterlaced;
            m_nSeqFrameRate = stSps.nFrameRate;
        } else {
            m_bFrameDamaged = true;
        }
    }
    return true;
}

bool CRawH264Stream::OnStartCode(CLogicData* pData, int nNalStart, int nCodeEnd)
{
    if (!m_bFrameOpen) {
        m_bFrameOpen = true;
        m_nFrameStart = nNalStart;
    } else if (!CloseNal(pData, nNalStart)) {
        return false;
    }
    m_nNalStart = nNalStart;
    m_nNalHeader = nCodeEnd + 1;
    m_nLastCodeEnd = nCodeEnd;
    return true;
}

// Finds the start codes from nFrom on as a 32-bit window would: 00 00 00 01
// (starting three bytes back) or else 00 00 01 (two back), the window holding
// only bytes behind the last code's 01 byte. Candidates are the 01 bytes,
// found with memchr.
bool CRawH264Stream::Scan(CLogicData* pData, int nFrom, int nSize, int nSeam)
{
    int nPos = nFrom;
    while (nPos < nSize) {
        int nChunk = nSize - nPos;
        if (nPos < nSeam)
            nChunk = std::min(nChunk, nSeam - nPos);
        else if (nSeam < 0)
            nChunk = std::min(nChunk, kScanChunk);
        const uint8_t* pSpan = pData->GetData(nPos, nChunk);
        if (pSpan == nullptr)
            return false;
        const int nSpanStart = nPos;
        // The byte at position k as the window holds it.
        auto windowByte = [&](int k) -> uint32_t {
            if (k <= m_nLastCodeEnd || k < 0)
                return 0xFF;
            return k >= nSpanStart ? pSpan[k - nSpanStart] : pData->GetByte(k);
        };
        const uint8_t* p = pSpan;
        const uint8_t* pEnd = pSpan + nChunk;
        while (p < pEnd) {
            const uint8_t* pHit = static_cast<const uint8_t*>(std::memchr(p, 1, static_cast<size_t>(pEnd - p)));
            if (pHit == nullptr)
                break;
            p = pHit + 1;
            const int j = nSpanStart + static_cast<int>(pHit - pSpan);
            if (windowByte(j - 1) != 0 || windowByte(j - 2) != 0)
                continue;
            const int nNalStart = windowByte(j - 3) == 0 ? j - 3 : j - 2;
            if (!OnStartCode(pData, nNalStart, j))
                return false;
        }
        nPos += nChunk;
    }
    return true;
}

void CRawH264Stream::StartFresh()
{
    m_bFrameOpen = false;
    m_bFrameDamaged = false;
    m_nPendingCount = 0;
    m_nPendingBits = 0;
    m_nPendingKind = -1;
    m_nFrameStart = 0;
    m_nNalStart = 0;
    m_nNalHeader = 0;
    m_nLastCodeEnd = -1;
}

bool CRawH264Stream::Resume(CLogicData* pData, int64_t nBase, int nSize, int* pnScan)
{
    if (!m_bCanResume || nBase != m_nKeptAbs)
        return false;
    const int64_t nScan = m_nScanAbs - nBase;
    if (nScan < m_nTailLen || nScan > nSize)
        return false;
    for (int k = 0; k < m_nTailLen; ++k) {
        if (pData->GetByte(static_cast<int>(nScan) - m_nTailLen + k) != m_abyTail[k])
            return false;
    }
    // Everything kept lies at or behind the kept tail's start, so the
    // positions fit; a last code before it only needs to stay before it.
    m_nFrameStart = static_cast<int>(m_nFrameStartAbs - nBase);
    m_nNalStart = static_cast<int>(m_nNalStartAbs - nBase);
    m_nNalHeader = static_cast<int>(m_nNalHeaderAbs - nBase);
    m_nLastCodeEnd = static_cast<int>(std::max<int64_t>(m_nLastCodeEndAbs - nBase, -1));
    *pnScan = static_cast<int>(nScan);
    return true;
}

void CRawH264Stream::SaveForResume(CLogicData* pData, int64_t nBase, int nSize, int nKeep)
{
    m_bCanResume = true;
    m_nKeptAbs = nBase + nKeep;
    m_nScanAbs = nBase + nSize;
    m_nFrameStartAbs = nBase + m_nFrameStart;
    m_nNalStartAbs = nBase + m_nNalStart;
    m_nNalHeaderAbs = nBase + m_nNalHeader;
    m_nLastCodeEndAbs = nBase + m_nLastCodeEnd;
    m_nTailLen = std::min(4, nSize - nKeep);
    for (int k = 0; k < m_nTailLen; ++k)
        m_abyTail[k] = pData->GetByte(nSize - m_nTailLen + k);
}

int CRawH264Stream::ParseData(CLogicData* pData, IFrameCallBack* pSink)
{
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    m_pCallBack = pSink;
    BeginParse();

    const int nSize = pData->GetSize();
    const int64_t nBase = static_cast<int64_t>(pData->GetStreamOffset());
    int nScan = 0;
    int nSeam = -1;  // where the kept bytes end and the new input begins, when known
    if (Resume(pData, nBase, nSize, &nScan))
        nSeam = nScan;
    else
        StartFresh();
    m_bCanResume = false;

    const bool bScanned = Scan(pData, nScan, nSize, nSeam);
    if (bScanned && m_bFlushing && m_bFrameOpen && m_nPendingCount > 0 && m_nNalStart == nSize - 4)
        Deliver(pData, m_nNalStart, m_nPendingBits == 3 ? PARSE_STATE_OK : PARSE_STATE_BAD_TRAILER);
    EndParse();

    if (m_bFlushing) {
        StartFresh();
        return pData->Consume(nSize);
    }
    if (m_bFrameOpen && nSize - m_nFrameStart > kMaxPendingBytes) {
        // No end in sight: give the bytes up and look for the next start code.
        m_bFrameOpen = false;
        m_bFrameDamaged = false;
        m_nPendingCount = 0;
        m_nPendingBits = 0;
        m_nPendingKind = -1;
    }
    const int nKeep = std::max(0, m_bFrameOpen ? m_nFrameStart - 3 : nSize - 3);
    const int nResult = pData->Consume(nKeep);
    if (bScanned && nResult == PARSER_OK)
        SaveForResume(pData, nBase, nSize, nKeep);
    return nResult;
}

int CRawH264Stream::Flush(CLogicData* pData, IFrameCallBack* pSink)
{
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    static const uint8_t kCode[4] = {0, 0, 0, 1};
    std::memcpy(m_abyFlushCode, kCode, sizeof(kCode));
    if (pData->SetData(m_abyFlushCode, sizeof(m_abyFlushCode)) != PARSER_OK)
        return PARSER_OK;
    m_bFlushing = true;
    ParseData(pData, pSink);
    m_bFlushing = false;
    return PARSER_OK;
}

}  // namespace StreamParser
}  // namespace Kavro
