#include "StreamAnalzyer/RawH265Stream.h"

#include <algorithm>
#include <cstring>

#include "StreamAnalzyer/SPLog.h"

namespace Kavro {
namespace StreamParser {

namespace {

const uint32_t kStartCode4 = 0x00000001u;

} // namespace

CRawH265Stream::CRawH265Stream() = default;

CRawH265Stream::~CRawH265Stream() = default;

int CRawH265Stream::GetStreamType()
{
    return STREAM_TYPE_RAW_H265;
}

bool CRawH265Stream::IsStartCode(uint32_t nCode)
{
    if (nCode != kStartCode4 && (nCode >> 8) != 0x000001u)
        return false;
    m_nStartCode = nCode;
    return true;
}

bool CRawH265Stream::IsSyncCode(uint32_t nCode)
{
    return (nCode & 0x00FFFFFFu) == 0x000001u;
}

void CRawH265Stream::CheckFrame(CLogicData* /*pData*/, int /*nStart*/, FrameInfo* /*pFrame*/) {}

bool CRawH265Stream::BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    if (pData == nullptr || pFrame == nullptr || pFrame->nFrameLen <= 0)
        return false;
    uint8_t* pBytes = pData->GetData(nStart, pFrame->nFrameLen);
    if (pBytes == nullptr)
        return false;
    pFrame->nFrameType = FRAME_TYPE_VIDEO;
    pFrame->nDeinterlace = 2;
    pFrame->nStreamType = STREAM_TYPE_RAW_H265;
    pFrame->nEncodeType = m_esParser.GetEncodeType();
    pFrame->pFrame = pBytes;
    pFrame->pFrameBody = pBytes;
    pFrame->nFrameBodyLen = pFrame->nFrameLen;
    pFrame->nSequence = ++m_frameHelper.m_nVideoCount;
    // A damaged NAL unit ends the ES parser's reading of the frame; the frame
    // is still delivered, marked, with what was read before it.
    if (m_esParser.Parse(pBytes, static_cast<uint32_t>(pFrame->nFrameLen), pFrame) != 0)
        pFrame->nParseState = PARSE_STATE_BAD_TRAILER;
    m_frameHelper.FillVideoInfo(pFrame);
    return true;
}

void CRawH265Stream::BeginParse()
{
    m_times.BeginPass();
}

void CRawH265Stream::DeliverFrame(CLogicData* pData, int nStart, int nEnd)
{
    FrameInfo stFrame;
    std::memset(&stFrame, 0, sizeof(stFrame));
    stFrame.nFrameLen = nEnd - nStart;
    if (!BuildFrame(pData, nStart, &stFrame))
        return; // the bytes could not be obtained: the frame is lost
    pData->SetFramePos(nStart, nStart);
    m_times.PutInOrder(&stFrame, stFrame.pFrame, stFrame.nFrameLen, pData, CallBackOf(this));
}

int CRawH265Stream::ParseData(CLogicData* pData, IFrameCallBack* pSink)
{
    return RunPass(pData, pSink, false);
}

int CRawH265Stream::Flush(CLogicData* pData, IFrameCallBack* pSink)
{
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    // No new bytes: the kept ones become the whole buffer and the pass treats
    // their end as the end of the last NAL unit.
    if (pData->SetData(&m_byNoInput, 0) != PARSER_OK)
        return PARSER_OK;
    RunPass(pData, pSink, true);
    m_times.Drain(pData, CallBackOf(this));
    return PARSER_OK;
}

bool CRawH265Stream::Resume(CLogicData* pData, int64_t nBase, int nSize, ScanState* pState)
{
    const int nScan = m_resume.Resume(pData, nBase, nSize);
    if (nScan < 0)
        return false;
    pState->nScan = nScan;
    pState->nFrameStart = m_nFrameStartAbs < 0 ? -1 : static_cast<int>(m_nFrameStartAbs - nBase);
    pState->bPicture = m_bPicturePending;
    pState->nLastCode = static_cast<int>(std::max<int64_t>(m_nLastCodeAbs - nBase, -1));
    // The window as a scan from the start would hold it: the bytes before
    // the resume point that follow the last start code.
    for (int k = std::max(pState->nScan - 3, pState->nLastCode + 1); k < pState->nScan; ++k)
        pState->nCode = (pState->nCode << 8) | pData->GetByte(k);
    return true;
}

void CRawH265Stream::SaveForResume(CLogicData* pData, int64_t nBase, int nKeep,
                                   const ScanState& state)
{
    m_resume.Save(pData, nBase, nKeep, state.nScan);
    m_nFrameStartAbs = state.nFrameStart < 0 ? -1 : nBase + state.nFrameStart;
    m_bPicturePending = state.bPicture;
    m_nLastCodeAbs = nBase + state.nLastCode;
}

int CRawH265Stream::RunPass(CLogicData* pData, IFrameCallBack* pSink, bool bEndOfData)
{
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    m_pCallBack = pSink;
    BeginParse();

    const int nSize = pData->GetSize();
    const int64_t nBase = static_cast<int64_t>(pData->GetStreamOffset());
    ScanState st;
    if (!Resume(pData, nBase, nSize, &st))
        st = ScanState();
    m_resume.bValid = false;

    int i = st.nScan;
    for (; i < nSize; ++i) {
        st.nCode = (st.nCode << 8) | pData->GetByte(i);
        if (!IsStartCode(st.nCode))
            continue;
        const int nNalStart = i - 3;
        const int nHeader = m_nStartCode == kStartCode4 ? i + 1 : i;
        if (st.nFrameStart < 0)
            st.nFrameStart = nNalStart;
        // The type, and for a slice the first byte of its header, must be
        // buffered before the unit can be judged: the scan takes the code up
        // again when more bytes are there.
        if (nHeader >= nSize)
            break;
        const int nType = (pData->GetByte(nHeader) & 0x7E) >> 1;
        if (CH265ESParser::IsSliceNalu(nType)) {
            if (st.bPicture) {
                if (nHeader + 2 >= nSize)
                    break;
                // first_slice_segment_in_pic_flag: a new picture begins here.
                if (pData->GetByte(nHeader + 2) >= 0x80) {
                    DeliverFrame(pData, st.nFrameStart, nNalStart);
                    st.nFrameStart = nNalStart;
                }
            }
            st.bPicture = true;
        } else if (CH265ESParser::BeginsAccessUnit(nType) && st.bPicture) {
            DeliverFrame(pData, st.nFrameStart, nNalStart);
            st.nFrameStart = nNalStart;
            st.bPicture = false;
        }
        // The window starts afresh behind the header byte, which cannot
        // begin another code.
        st.nCode = 0xFFFFFFFFu;
        st.nLastCode = nHeader;
        i = nHeader;
    }
    if (i < nSize) {
        // Stopped at a code whose unit cannot be judged yet: the next pass
        // reads the code again, with the window it had before it.
        st.nScan = i - 3;
        st.nCode = 0xFFFFFFFFu;
        for (int k = std::max(st.nScan - 3, st.nLastCode + 1); k < st.nScan; ++k)
            st.nCode = (st.nCode << 8) | pData->GetByte(k);
    } else {
        st.nScan = nSize;
    }
    EndParse();

    if (bEndOfData) {
        if (st.bPicture && st.nFrameStart >= 0) {
            // The end of the data ends the last NAL unit and its picture (a
            // unit whose header was cut off stays with it).
            DeliverFrame(pData, st.nFrameStart, nSize);
            return pData->Consume(nSize);
        }
        return pData->Consume(std::max(st.nFrameStart < 0 ? nSize - 3 : st.nFrameStart - 3, 0));
    }
    if (st.nFrameStart >= 0 && nSize - st.nFrameStart > kMaxFrameLen) {
        // No end in sight: give the bytes up and look for the next start code.
        SP_LOG(SP_LOG_ERROR, "frame of more than %d bytes dropped\n",
               static_cast<int>(kMaxFrameLen));
        return pData->Consume(std::max(nSize - 3, 0));
    }
    // No start code yet: only the bytes that may begin one are kept.
    const int nKeep = std::max(st.nFrameStart < 0 ? nSize - 3 : st.nFrameStart - 3, 0);
    const int nResult = pData->Consume(nKeep);
    if (nResult == PARSER_OK)
        SaveForResume(pData, nBase, nKeep, st);
    return nResult;
}

} // namespace StreamParser
} // namespace Kavro
