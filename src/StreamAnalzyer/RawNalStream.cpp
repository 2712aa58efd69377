/*
 * Groups NAL units into pictures and delivers each one as a frame. A pass in ParseData resumes or
 * restarts the scan; OnStartCode closes the previous unit, and OnFirstSlice and OnOtherNal decide
 * whether the pending picture ends at m_nNalStart. Frame and unit starts are buffer positions
 * during a pass and are kept as stream offsets between passes, because consuming bytes shifts the
 * buffer. Flush runs a last pass behind an appended start code.
 */
#include "StreamAnalzyer/RawNalStream.h"

#include <algorithm>
#include <cstring>

namespace Kavro {
namespace StreamParser {

CRawNalStream::CRawNalStream(int nKeepBefore)
    : m_bFrameDamaged(false), m_nFrameStart(-1), m_nNalStart(-1), m_nKeepBefore(nKeepBefore),
      m_nPendingCount(0), m_nPendingBits(0), m_nPendingKind(-1), m_nSeqHeight(0), m_nSeqWidth(0),
      m_nSeqInterlaced(0), m_nSeqFrameRate(0), m_nSeqRateNum(0), m_nSeqRateDen(0),
      m_bFlushing(false), m_nFrameStartAbs(-1), m_nNalStartAbs(-1), m_abyFlushCode{0, 0, 0, 1}
{
}

CRawNalStream::~CRawNalStream() = default;

bool CRawNalStream::IsStartCode(uint32_t nCode)
{
    return nCode == 1;
}

bool CRawNalStream::IsSyncCode(uint32_t nCode)
{
    return nCode == 1;
}

void CRawNalStream::CheckFrame(CLogicData* /*pData*/, int /*nStart*/, FrameInfo* /*pFrame*/) {}

// Gives the byte after the first 0x01 found from nPos on: 00 00 00 01 67 gives 0x67. If that 0x01
// is the last byte, or there is none, the last byte read is returned, and 0 when there is nothing
// to read.
uint8_t CRawNalStream::FindNalHeader(CLogicData* pData, int nPos)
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

// Expects nFrameLen to be set and the picture still to be pending, since the subtype comes from
// m_nPendingKind.
bool CRawNalStream::FillPicture(CLogicData* pData, int nStart, FrameInfo* pFrame, int nStreamType,
                                int nEncodeType)
{
    uint8_t* pBytes = pData->GetData(nStart, pFrame->nFrameLen);
    if (pBytes == nullptr)
        return false;
    pFrame->nFrameType = FRAME_TYPE_VIDEO;
    pFrame->nFrameSubType = m_nPendingKind;
    pFrame->nEncodeType = nEncodeType;
    pFrame->nStreamType = nStreamType;
    pFrame->pFrame = pFrame->pFrameBody = pBytes;
    pFrame->nFrameBodyLen = pFrame->nFrameLen;
    pFrame->nDeinterlace = 2;
    pFrame->nSequence = ++m_frameHelper.m_nVideoCount;
    pFrame->nWidth = m_nSeqWidth;
    pFrame->nHeight = m_nSeqHeight;
    pFrame->nFrameRate = m_nSeqFrameRate;
    pFrame->nFrameRateNum = m_nSeqRateNum;
    pFrame->nFrameRateDen = m_nSeqRateDen;
    return true;
}

// Leaves the pending state and m_nFrameStart as they are, so callers must reset them afterwards
// and not before.
void CRawNalStream::Deliver(CLogicData* pData, int nEnd, int nParseState)
{
    FrameInfo stFrame;
    std::memset(&stFrame, 0, sizeof(stFrame));
    stFrame.nFrameLen = nEnd - m_nFrameStart;
    // A damage mark overrides the caller's state and applies to one frame only; it is cleared even
    // if BuildFrame then fails.
    stFrame.nParseState = m_bFrameDamaged ? PARSE_STATE_BAD_TRAILER : nParseState;
    m_bFrameDamaged = false;
    if (!BuildFrame(pData, m_nFrameStart, &stFrame))
        return;
    pData->SetFramePos(m_nFrameStart, m_nFrameStart);
    HandOn(pData, &stFrame);
}

void CRawNalStream::ClearPicture()
{
    m_nPendingCount = 0;
    m_nPendingBits = 0;
    m_nPendingKind = -1;
}

void CRawNalStream::StartPicture(int nStart, int nStructure, int nKind)
{
    m_nFrameStart = nStart;
    m_nPendingCount = 1;
    m_nPendingBits = nStructure;
    m_nPendingKind = nKind;
}

// Structure bits are 1 for a top field, 2 for a bottom field and 3 for a whole frame. Top then
// bottom gives 1 | 2 = 3, and the next first slice delivers the pair as good. Top then top finds 1
// pending again, so the first field goes out alone as PARSE_STATE_BAD_TRAILER.
void CRawNalStream::OnFirstSlice(CLogicData* pData, int nStructure, int nKind)
{
    // m_nFrameStart is not moved here, so units that came before the first slice stay part of its
    // picture.
    if (m_nPendingCount == 0) {
        m_nPendingCount = 1;
        m_nPendingBits |= nStructure;
        m_nPendingKind = nKind;
    } else if (m_nPendingBits == 3) {
        Deliver(pData, m_nNalStart, PARSE_STATE_OK);
        StartPicture(m_nNalStart, nStructure, nKind);
    } else if (m_nPendingBits == nStructure || m_nPendingBits == 2) {
        // The same parity again, or a bottom field with no top before it.
        Deliver(pData, m_nNalStart, PARSE_STATE_BAD_TRAILER);
        StartPicture(m_nNalStart, nStructure, nKind);
    } else {
        // A top field waits for its bottom field (or a frame joins it).
        ++m_nPendingCount;
        m_nPendingBits |= nStructure;
    }
}

// Ends a pending picture in front of this unit, which then opens the next frame. With no picture
// pending the frame start stays put, so several such units in a row gather ahead of the next
// picture.
void CRawNalStream::OnOtherNal(CLogicData* pData)
{
    if (m_nPendingCount > 0) {
        Deliver(pData, m_nNalStart, PARSE_STATE_OK);
        m_nFrameStart = m_nNalStart;
        ClearPicture();
    }
}

// FillPicture copies these values at delivery, so a pending picture must be delivered first if it
// is to keep the old ones.
void CRawNalStream::SetSequence(int32_t nWidth, int32_t nHeight, int32_t nInterlaced,
                                int32_t nFrameRate, uint32_t nRateNum, uint32_t nRateDen)
{
    m_nSeqRateNum = nRateNum;
    m_nSeqRateDen = nRateDen;
    m_nSeqWidth = nWidth;
    m_nSeqHeight = nHeight;
    m_nSeqInterlaced = nInterlaced;
    m_nSeqFrameRate = nFrameRate;
}

bool CRawNalStream::OnStartCode(CLogicData* pData, int nNalStart)
{
    if (m_nNalStart < 0) {
        // Bytes before the first start code belong to no frame.
        m_nFrameStart = m_nNalStart = nNalStart;
        return true;
    }
    // CloseNal runs while m_nNalStart still marks the unit being closed; the position advances
    // only if it succeeds.
    if (!CloseNal(pData, nNalStart))
        return false;
    m_nNalStart = nNalStart;
    return true;
}

// With m_nNalStart at -1 the next start code counts as the first one again, and bytes before it
// are skipped. The sequence values are kept.
void CRawNalStream::DropFrame()
{
    ClearPicture();
    m_bFrameDamaged = false;
    m_nFrameStart = -1;
    m_nNalStart = -1;
}

void CRawNalStream::StartFresh()
{
    DropFrame();
    ResetScan();
}

int CRawNalStream::Resume(CLogicData* pData, int64_t nBase, int nSize)
{
    const int nScan = m_resume.Resume(pData, nBase, nSize);
    if (nScan < 0)
        return -1;
    // Turns stream offsets back into buffer positions: offset 5300 with the buffer now starting at
    // 5000 becomes 300. A value of -1 still means no start.
    m_nFrameStart = m_nFrameStartAbs < 0 ? -1 : static_cast<int>(m_nFrameStartAbs - nBase);
    m_nNalStart = m_nNalStartAbs < 0 ? -1 : static_cast<int>(m_nNalStartAbs - nBase);
    ResumeScan(nBase);
    return nScan;
}

// nBase must be the stream offset from before the bytes were consumed, because the positions still
// count from there.
void CRawNalStream::SaveForResume(CLogicData* pData, int64_t nBase, int nSize, int nKeep)
{
    m_resume.Save(pData, nBase, nKeep, nSize);
    m_nFrameStartAbs = m_nFrameStart < 0 ? -1 : nBase + m_nFrameStart;
    m_nNalStartAbs = m_nNalStart < 0 ? -1 : nBase + m_nNalStart;
    SaveScan(nBase);
}

int CRawNalStream::ParseData(CLogicData* pData, IFrameCallBack* pSink)
{
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    m_pCallBack = pSink;
    BeginParse();

    const int nSize = pData->GetSize();
    const int64_t nBase = static_cast<int64_t>(pData->GetStreamOffset());
    int nScan = Resume(pData, nBase, nSize);
    const int nSeam = nScan;
    if (nScan < 0) {
        StartFresh();
        nScan = 0;
    }
    // The saved state serves one pass only; unless this pass saves a new one, the next starts
    // fresh.
    m_resume.bValid = false;

    const bool bScanned = Scan(pData, nScan, nSize, nSeam);
    // In the flush pass the appended code closed the last NAL unit.
    if (bScanned && m_bFlushing && m_nPendingCount > 0 && m_nNalStart == nSize - 4)
        Deliver(pData, m_nNalStart, m_nPendingBits == 3 ? PARSE_STATE_OK : PARSE_STATE_BAD_TRAILER);
    EndParse();

    // Nothing is carried over a flush: the state is reset and the whole buffer, appended code
    // included, is consumed.
    if (m_bFlushing) {
        StartFresh();
        return pData->Consume(nSize);
    }
    if (m_nFrameStart >= 0 && nSize - m_nFrameStart > kMaxPendingBytes) {
        // No end in sight: give the bytes up and look for the next start code.
        DropFrame();
    }
    // Without a pending frame, the last three bytes may begin a start code.
    const int nKeep =
        m_nFrameStart >= 0 ? std::max(m_nFrameStart - m_nKeepBefore, 0) : std::max(nSize - 3, 0);
    // Bytes before nKeep are dropped. A frame start of 500 with m_nKeepBefore at 4 keeps
    // everything from 496 on.
    const int nResult = pData->Consume(nKeep);
    // Positions are worth saving only if the scan completed and the buffer really moved.
    if (bScanned && nResult == PARSER_OK)
        SaveForResume(pData, nBase, nSize, nKeep);
    return nResult;
}

int CRawNalStream::Flush(CLogicData* pData, IFrameCallBack* pSink)
{
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    static const uint8_t kCode[4] = {0, 0, 0, 1};
    std::memcpy(m_abyFlushCode, kCode, sizeof(kCode));
    // If the code cannot be appended, no last pass runs and the buffered bytes stay, yet the
    // result is still PARSER_OK.
    if (pData->SetData(m_abyFlushCode, sizeof(m_abyFlushCode)) != PARSER_OK)
        return PARSER_OK;
    // The flag makes ParseData deliver the last pending picture, marked good only if its structure
    // bits are complete.
    m_bFlushing = true;
    ParseData(pData, pSink);
    m_bFlushing = false;
    EndOfData(pData);
    return PARSER_OK;
}

} // namespace StreamParser
} // namespace Kavro
