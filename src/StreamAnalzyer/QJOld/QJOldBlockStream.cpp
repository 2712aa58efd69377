/*
 * Supplies the rules shared by the block parsers: which codes start or end a block, what must
 * stand behind it, and how a damaged or cut one is closed. Derived parsers name their codes
 * through IsBlockCode. m_bEndOfData, raised only during the pass in Flush, turns waiting for more
 * bytes into taking what is there.
 */
#include "StreamAnalzyer/QJOld/QJOldBlockStream.h"

#include "StreamAnalzyer/QJOld/QJOldCommon.h"

namespace Kavro {
namespace StreamParser {

using namespace QJOld;

CQJOldBlockStream::CQJOldBlockStream() : m_bEndOfData(false), m_byNoInput(0) {}

CQJOldBlockStream::~CQJOldBlockStream() = default;

int CQJOldBlockStream::Flush(CLogicData* pData, IFrameCallBack* pSink)
{
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    if (pData->SetData(&m_byNoInput, 0) != PARSER_OK)
        return PARSER_OK;
    // Lowered again after the pass, so that data fed later waits for its following code as usual.
    m_bEndOfData = true;
    ParseData(pData, pSink);
    m_bEndOfData = false;
    pData->Consume(pData->GetSize());
    return PARSER_OK;
}

bool CQJOldBlockStream::IsStartCode(uint32_t nCode)
{
    if (!IsBlockCode(nCode))
        return false;
    // Recorded for the builders of the derived class, which choose by it; IsSyncCode asks
    // IsBlockCode directly, so looking ahead does not overwrite it.
    m_nStartCode = nCode;
    return true;
}

bool CQJOldBlockStream::IsSyncCode(uint32_t nCode)
{
    return IsBlockCode(nCode) || nCode == kCodeAllOnes;
}

bool CQJOldBlockStream::IsFollowedBySync(CLogicData* pData, int nStart, const FrameInfo* pFrame)
{
    const auto isSync = [this](uint32_t nCode) { return IsSyncCode(nCode); };
    return IsFollowedBy(pData, static_cast<int64_t>(nStart) + pFrame->nFrameLen, m_bEndOfData,
                        isSync);
}

void CQJOldBlockStream::CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    if (!IsFollowedBySync(pData, nStart, pFrame))
        pFrame->nParseState = PARSE_STATE_BAD_HEADER;
}

bool CQJOldBlockStream::FindFrameEnd(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    if (!CStreamParseBase::FindFrameEnd(pData, nStart, pFrame)) {
        if (!m_bEndOfData)
            return false;
        pFrame->nFrameLen = pData->GetSize() - nStart;
    }
    // The header is not trusted: the body is the whole block.
    pFrame->nFrameBodyLen = pFrame->nFrameLen;
    return true;
}

bool CQJOldBlockStream::Truncated(FrameInfo* pFrame)
{
    if (!m_bEndOfData)
        return false;
    pFrame->nParseState = PARSE_STATE_BAD_HEADER;
    return true;
}

} // namespace StreamParser
} // namespace Kavro
