#include "StreamAnalzyer/StreamParseBase.h"

#include <algorithm>
#include <cstring>

#include "StreamAnalzyer/SPLog.h"

namespace Kavro {
namespace StreamParser {

// ------------------------------------------------- IStreamAnalzyer defaults

bool IStreamAnalzyer::GetParam(const Kavro::Infra::flex_string& /*name*/, int64_t* /*pValue*/)
{
    return true;
}

bool IStreamAnalzyer::SetParam(const Kavro::Infra::flex_string& /*name*/, int /*nValue*/,
                               int /*nExtra*/)
{
    return true;
}

int IStreamAnalzyer::Init()
{
    return PARSER_OK;
}

int IStreamAnalzyer::Flush(CLogicData* /*pData*/, IFrameCallBack* /*pSink*/)
{
    return PARSER_OK;
}

int IStreamAnalzyer::SetKey(int /*nKeyType*/, const uint8_t* /*pKey*/, int /*nKeyLen*/)
{
    return PARSER_OK;
}

// ---------------------------------------------------------- CStreamParseBase

CStreamParseBase::CStreamParseBase() : m_pCallBack(nullptr), m_nStartCode(0) {}

CStreamParseBase::~CStreamParseBase() = default;

int CStreamParseBase::SetKey(int /*nKeyType*/, const uint8_t* /*pKey*/, int /*nKeyLen*/)
{
    return PARSER_OK;
}

void CStreamParseBase::CallBackFrame(FrameInfo* pFrame)
{
    if (m_pCallBack != nullptr)
        m_pCallBack->OnFrame(pFrame);
}

void CStreamParseBase::BeginParse() {}

void CStreamParseBase::EndParse() {}

void CStreamParseBase::SetFrameLength(int nStart, uint32_t /*nCode*/, int nCodeLastPos,
                                      FrameInfo* pFrame)
{
    pFrame->nFrameLen = nCodeLastPos - nStart - 3;
}

CStreamParseBase::SyncScan CStreamParseBase::ScanToSyncCode(CLogicData* pData, int nStart,
                                                            int* pnCodeLastPos, uint32_t* pnCode)
{
    // A code that begins kMaxPendingBytes behind nStart ends at nLimit - 1.
    const int64_t nLimit = static_cast<int64_t>(nStart) + kMaxPendingBytes + 4;
    const int nEnd = static_cast<int>(std::min<int64_t>(pData->GetSize(), nLimit));
    int j = nStart + 4;
    uint32_t nCode = 0xFFFFFFFFu;
    const int nResume = m_endScan.Resume(pData, nStart, j);
    if (nResume >= 0 && nResume <= nEnd) {
        j = nResume;
        nCode = m_endScan.nCode;
    }
    const bool bScanned = j < nEnd;
    for (; j < nEnd; ++j) {
        nCode = (nCode << 8) | pData->GetByte(j);
        // A code counts only once four bytes behind nStart + 3 are in the window.
        if (j >= nStart + 7 && IsSyncCode(nCode)) {
            m_endScan.bValid = false;
            *pnCodeLastPos = j;
            *pnCode = nCode;
            return SYNC_FOUND;
        }
    }
    m_endScan.Save(pData, nStart, nEnd, nCode, false);
    if (nEnd < nLimit)
        return SYNC_NOT_YET;
    if (bScanned) {
        SP_LOG(SP_LOG_WARN, "no sync code within %d bytes of the frame at offset %llu: cut there\n",
               static_cast<int>(kMaxPendingBytes),
               static_cast<unsigned long long>(pData->GetStreamOffset() +
                                               static_cast<uint64_t>(nStart)));
    }
    return SYNC_TOO_FAR;
}

bool CStreamParseBase::FindFrameEnd(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    int nCodeLastPos = 0;
    uint32_t nCode = 0;
    switch (ScanToSyncCode(pData, nStart, &nCodeLastPos, &nCode)) {
    case SYNC_FOUND:
        SetFrameLength(nStart, nCode, nCodeLastPos, pFrame);
        return true;
    case SYNC_TOO_FAR:
        pFrame->nFrameLen = kMaxPendingBytes;
        return true;
    default:
        return false;
    }
}

// Logical position of the body: the frame start plus the body's distance
// into the frame when the body lies inside the frame's bytes.
static int64_t bodyPosition(const FrameInfo& frame, int nStart)
{
    if (frame.pFrame == nullptr || frame.pFrameBody == nullptr)
        return nStart;
    const uintptr_t nFrame = reinterpret_cast<uintptr_t>(frame.pFrame);
    const uintptr_t nBody = reinterpret_cast<uintptr_t>(frame.pFrameBody);
    if (nBody < nFrame || nBody - nFrame > static_cast<uintptr_t>(std::max(frame.nFrameLen, 0)))
        return nStart;
    return nStart + static_cast<int64_t>(nBody - nFrame);
}

int CStreamParseBase::ParseData(CLogicData* pData, IFrameCallBack* pSink)
{
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    m_pCallBack = pSink;
    BeginParse();

    const int nSize = pData->GetSize();
    uint32_t nCode = 0xFFFFFFFFu;
    int nWindowStart = 0; // first byte the current window may use
    for (int i = 0; i < nSize; ++i) {
        nCode = (nCode << 8) | pData->GetByte(i);
        if (i - 3 < nWindowStart || !IsStartCode(nCode))
            continue;

        const int nStart = i - 3;
        FrameInfo stFrame;
        std::memset(&stFrame, 0, sizeof(stFrame));
        if (!BuildFrame(pData, nStart, &stFrame)) {
            EndParse();
            return pData->Consume(nStart);
        }
        if (stFrame.nParseState == PARSE_STATE_OK)
            CheckFrame(pData, nStart, &stFrame);
        if (stFrame.nParseState == PARSE_STATE_BAD_HEADER) {
            if (!FindFrameEnd(pData, nStart, &stFrame)) {
                EndParse();
                return pData->Consume(nStart);
            }
            m_endScan.bValid = false;
            stFrame.pFrame = stFrame.pFrameBody = pData->GetData(nStart, stFrame.nFrameLen);
            // The body now starts at the frame: a body length BuildFrame left
            // must not reach past the frame's bytes.
            if (stFrame.pFrameBody == nullptr || stFrame.nFrameBodyLen < 0)
                stFrame.nFrameBodyLen = 0;
            else if (stFrame.nFrameBodyLen > stFrame.nFrameLen)
                stFrame.nFrameBodyLen = stFrame.nFrameLen;
        }
        if (stFrame.nFrameLen < 1) {
            // The loop could not advance: skip the code's first byte instead.
            SP_LOG(SP_LOG_ERROR, "frame length %d at %d refused\n", stFrame.nFrameLen, nStart);
            nCode = 0xFFFFFFFFu;
            nWindowStart = nStart + 1;
            i = nStart;
            continue;
        }
        if (stFrame.nFrameLen > nSize - nStart) {
            // Not all of the frame is buffered yet.
            EndParse();
            return pData->Consume(nStart);
        }

        pData->SetFramePos(bodyPosition(stFrame, nStart), nStart);
        CallBackFrame(&stFrame);
        nCode = 0xFFFFFFFFu;
        nWindowStart = nStart + stFrame.nFrameLen;
        i = nWindowStart - 1;
    }
    EndParse();
    // Keep the last window's bytes (fresh window next pass), never bytes of a
    // delivered frame; fewer than four buffered bytes are all kept.
    return pData->Consume(std::max(nSize - 4, nWindowStart));
}

} // namespace StreamParser
} // namespace Kavro
