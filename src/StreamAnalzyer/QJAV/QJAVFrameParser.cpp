#include "StreamAnalzyer/QJAV/QJAVFrameParser.h"

#include <cstring>

#include "StreamAnalzyer/MediaHelper.h"

namespace Kavro {
namespace StreamParser {

CQJAVFrameParser::CQJAVFrameParser(const QJAVDialect& dialect)
    : m_nLastVideoSeq(-1), m_dialect(dialect), m_bEndOfData(false), m_byNoInput(0)
{
    std::memset(&m_stLastIFrame, 0, sizeof(m_stLastIFrame));
    std::memset(&m_stExt, 0, sizeof(m_stExt));
}

CQJAVFrameParser::~CQJAVFrameParser() = default;

int CQJAVFrameParser::ParseData(CLogicData* pData, IFrameCallBack* pSink)
{
    m_copies.Clear();
    return CStreamParseBase::ParseData(pData, pSink);
}

int CQJAVFrameParser::GetStreamType()
{
    return m_dialect.nStreamType;
}

int CQJAVFrameParser::Flush(CLogicData* pData, IFrameCallBack* pSink)
{
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    // No new bytes: what the last pass kept becomes the whole buffer.
    if (pData->SetData(&m_byNoInput, 0) != PARSER_OK)
        return PARSER_OK;
    m_bEndOfData = true;
    const int nResult = ParseData(pData, pSink);
    m_bEndOfData = false;
    return nResult;
}

int CQJAVFrameParser::SetKey(int nKeyType, const uint8_t* pKey, int nKeyLen)
{
    if (nKeyType == 1 && m_aes.SetKey(pKey, nKeyLen))
        return PARSER_OK;
    return PARSER_ERR_PARAM;
}

bool CQJAVFrameParser::IsStartCode(uint32_t nCode)
{
    if (!IsSyncCode(nCode))
        return false;
    m_nStartCode = nCode;
    return true;
}

bool CQJAVFrameParser::IsSyncCode(uint32_t nCode)
{
    return nCode == m_dialect.nFrameCode || nCode == m_dialect.nTrailerCode;
}

void CQJAVFrameParser::SetFrameLength(int nStart, uint32_t nCode, int nCodeLastPos,
                                      FrameInfo* pFrame)
{
    if (nCode == m_dialect.nFrameCode)
        CStreamParseBase::SetFrameLength(nStart, nCode, nCodeLastPos, pFrame);
    else if (nCode == m_dialect.nTrailerCode)
        pFrame->nFrameLen = nCodeLastPos - nStart + 5; // the frame ends behind the trailer's length
}

bool CQJAVFrameParser::FindFrameEnd(CLogicData* /*pData*/, int /*nStart*/, FrameInfo* /*pFrame*/)
{
    return true;
}

bool CQJAVFrameParser::BadHeader(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    pFrame->nParseState = PARSE_STATE_BAD_HEADER;
    pFrame->nFrameLen = 4;
    pFrame->pFrame = pFrame->pFrameBody = pData->GetData(nStart, 4);
    pFrame->nFrameBodyLen = 0;
    return true;
}

bool CQJAVFrameParser::NeedMore(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    if (!m_bEndOfData)
        return false;
    return BadHeader(pData, nStart, pFrame);
}

bool CQJAVFrameParser::BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    if (m_nStartCode == m_dialect.nTrailerCode) {
        // A trailer where a frame should begin.
        pFrame->nParseState = PARSE_STATE_LONE_TRAILER;
        pFrame->nFrameLen = 4;
        pFrame->pFrame = pFrame->pFrameBody = pData->GetData(nStart, 4);
        return true;
    }
    if (m_nStartCode != m_dialect.nFrameCode)
        return false;

    const int nAvail = pData->GetSize() - nStart;
    if (nAvail < QJAV_MIN_BUFFERED && !m_bEndOfData)
        return false;
    const uint8_t* pHeader = pData->GetData(nStart, QJAV_HEADER_LEN);
    if (pHeader == nullptr)
        return NeedMore(pData, nStart, pFrame);
    QJAVFrameHeader stHeader;
    std::memcpy(&stHeader, pHeader, sizeof(stHeader));
    const int nTotalLen = stHeader.nTotalLen;
    const int nExtLen = stHeader.byExtLen;
    if (!CheckHeaderSum(pHeader) || nTotalLen < 1 || nTotalLen > QJAV_MAX_FRAME_LEN ||
        nTotalLen < QJAV_MIN_FRAME_LEN + nExtLen)
        return BadHeader(pData, nStart, pFrame);
    if (nAvail < nTotalLen)
        return NeedMore(pData, nStart, pFrame);
    uint8_t* pBytes = pData->GetData(nStart, nTotalLen);
    if (pBytes == nullptr)
        return NeedMore(pData, nStart, pFrame);
    if (m_dialect.bTrailerInBuild &&
        !CheckTrailer(pBytes + nTotalLen - QJAV_TRAILER_LEN, m_dialect.nTrailerCode, nTotalLen))
        return BadHeader(pData, nStart, pFrame);

    SetFrameKind(pFrame, stHeader.byFrameType, stHeader.bySubType);
    pFrame->nSequence = static_cast<int32_t>(stHeader.nSequence);
    pFrame->nTimeStamp = stHeader.wTimeStamp;
    PackedTimeToDateTime(&pFrame->stDateTime, &stHeader.nDateTime);
    pFrame->stDateTime.nMilliSecond = 0;
    ParseExtension(m_dialect, pBytes + QJAV_HEADER_LEN, nExtLen, pFrame, &m_stExt, &m_copies);
    pFrame->nStreamType = m_stExt.bHas94 ? STREAM_TYPE_QJAV_EXT94 : m_dialect.nStreamType;

    pFrame->nFrameLen = nTotalLen;
    pFrame->pFrame = pBytes;
    pFrame->pFrameBody = pBytes + QJAV_HEADER_LEN + nExtLen;
    pFrame->nFrameBodyLen = nTotalLen - nExtLen - QJAV_MIN_FRAME_LEN;

    FillFromIFrame(&m_stLastIFrame, pFrame);
    if (m_stExt.bHas89)
        pFrame->nEncryptLen = static_cast<uint32_t>(pFrame->nFrameBodyLen);
    if (m_stExt.bHas95 && pFrame->nEncryptType == 1 && pFrame->nEncryptLen != 0)
        Kavro::StreamParser::DecryptPayload(&m_aes, pFrame);
    return true;
}

void CQJAVFrameParser::CheckSequence(FrameInfo* pFrame)
{
    if (pFrame->nFrameType != FRAME_TYPE_VIDEO || pFrame->byStreamCount != 0)
        return;
    const uint32_t nSeq = static_cast<uint32_t>(pFrame->nSequence);
    const uint32_t nLast = static_cast<uint32_t>(m_nLastVideoSeq);
    if (m_nLastVideoSeq == -1 || nSeq == nLast + 1) {
        m_nLastVideoSeq = static_cast<int32_t>(nSeq);
        return;
    }
    if (nSeq == nLast)
        return;
    m_nLastVideoSeq = static_cast<int32_t>(nSeq);

    FrameInfo stLost;
    std::memset(&stLost, 0, sizeof(stLost));
    stLost.nFrameType = pFrame->nFrameType;
    stLost.nSequence = static_cast<int32_t>(nSeq - 1);
    stLost.nParseState = PARSE_STATE_LOST_FRAMES;
    CallBackFrame(&stLost);
}

void CQJAVFrameParser::CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    CheckSequence(pFrame);

    const uint8_t* pHeader = pData->GetData(nStart, QJAV_HEADER_LEN);
    if (pHeader == nullptr)
        return;
    const int nTotalLen = pFrame->nFrameLen;
    const uint8_t* pTrailer =
        nTotalLen >= QJAV_MIN_FRAME_LEN
            ? pData->GetData(nStart + nTotalLen - QJAV_TRAILER_LEN, QJAV_TRAILER_LEN)
            : nullptr;
    const uint32_t nTrailerCode = pTrailer == nullptr
                                      ? 0
                                      : (static_cast<uint32_t>(pTrailer[0]) << 24) |
                                            (pTrailer[1] << 16) | (pTrailer[2] << 8) | pTrailer[3];
    if (nTrailerCode != m_dialect.nTrailerCode) {
        // The whole claimed length is given up; the body covers all of it.
        pFrame->nParseState = PARSE_STATE_BAD_HEADER;
        pFrame->nFrameBodyLen = nTotalLen > 0 ? nTotalLen : 0;
        return;
    }
    if (!CheckHeaderSum(pHeader)) {
        pFrame->nParseState = PARSE_STATE_HEADER_CHECKSUM;
        return;
    }
    if (!CheckTrailer(pTrailer, m_dialect.nTrailerCode, nTotalLen)) {
        pFrame->nParseState = PARSE_STATE_BAD_TRAILER;
        return;
    }
    if (m_stExt.bHas88 && pFrame->nEncryptType == 0 &&
        !CheckPayloadSum(m_stExt, pFrame->pFrameBody, pFrame->nFrameBodyLen)) {
        pFrame->nParseState = PARSE_STATE_BODY_CHECKSUM;
        return;
    }
    if (pHeader[5] == 6 && !ParseInnerBlock(pFrame))
        pFrame->nParseState = PARSE_STATE_BAD_INNER_BLOCK;
}

int CQJAVFrameParser::ParseOneFrame(IndexInfo* pIndex, FrameInfo* pFrame)
{
    if (pIndex == nullptr || pFrame == nullptr || pFrame->pFrame == nullptr)
        return PARSER_ERR_PARAM;
    const int nLen = pFrame->nFrameLen;
    if (nLen < QJAV_HEADER_LEN)
        return PARSER_ERR_PARAM;
    uint8_t* pBytes = pFrame->pFrame;
    QJAVFrameHeader stHeader;
    std::memcpy(&stHeader, pBytes, sizeof(stHeader));
    const uint32_t nMagic =
        (static_cast<uint32_t>(pBytes[0]) << 24) | (pBytes[1] << 16) | (pBytes[2] << 8) | pBytes[3];
    const int nExtLen = stHeader.byExtLen;
    if (nMagic != m_dialect.nFrameCode || nLen - QJAV_HEADER_LEN < nExtLen)
        return PARSER_ERR_PARAM;
    const int64_t nRoom = static_cast<int64_t>(nLen) - QJAV_HEADER_LEN - nExtLen;
    int64_t nBodyLen = nRoom - QJAV_TRAILER_LEN;
    if (stHeader.nTotalLen != nLen) {
        const int64_t nClaimed =
            static_cast<int64_t>(stHeader.nTotalLen) - nExtLen - QJAV_MIN_FRAME_LEN;
        nBodyLen = nClaimed < nRoom ? nClaimed : nRoom;
    }
    // A length that leaves no room for the trailer (or claims less than
    // nothing) is a damaged frame, never a body reaching past the bytes.
    if (nBodyLen < 0)
        return PARSER_ERR_PARAM;

    m_copies.Clear();
    SetFrameKind(pFrame, stHeader.byFrameType, stHeader.bySubType);
    ParseExtension(m_dialect, pBytes + QJAV_HEADER_LEN, nExtLen, pFrame, &m_stExt, &m_copies);
    pFrame->pFrameBody = pBytes + QJAV_HEADER_LEN + nExtLen;
    pFrame->nFrameBodyLen = static_cast<int32_t>(nBodyLen);
    return PARSER_OK;
}

bool CQJAVFrameParser::DecryptPayload(FrameInfo* pFrame)
{
    return Kavro::StreamParser::DecryptPayload(&m_aes, pFrame);
}

} // namespace StreamParser
} // namespace Kavro
