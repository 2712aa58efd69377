/*
 * Searches for the end of a video picture by sliding a four-byte window over the buffered bytes,
 * and keeps the search state between passes so long frames are not rescanned. FindEnd yields an
 * end position that TakeVideoFrame turns into a frame, or a negative result that NoEndAnswer
 * translates for the parse loop. Regions given up are remembered and answered by GivenUpAgain
 * without another search.
 */
#include "StreamAnalzyer/RawMpegStream.h"

#include <algorithm>

namespace Kavro {
namespace StreamParser {

CRawMpegStream::CRawMpegStream() : m_bFlushing(false), m_abyFlush{0, 0, 0, 0} {}

CRawMpegStream::~CRawMpegStream() = default;

int CRawMpegStream::FlushWith(CLogicData* pData, IFrameCallBack* pSink, const uint8_t* pCode,
                              int nLen)
{
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    // m_abyFlush holds four bytes, so nLen must not exceed 4.
    std::copy(pCode, pCode + nLen, m_abyFlush);
    if (pData->SetData(m_abyFlush, nLen) != PARSER_OK)
        return PARSER_OK;
    m_bFlushing = true;
    ParseData(pData, pSink);
    m_bFlushing = false;
    // A search saved during the flush pass would refer to bytes that are dropped next.
    m_scan.bValid = false;
    // Nothing after the end of data can complete what is left.
    pData->Consume(pData->GetSize());
    return PARSER_OK;
}

int CRawMpegStream::GivenUpAgain(CLogicData* pData, int nStart) const
{
    if (m_bFlushing || !m_dead.Contains(pData, nStart))
        return 0;
    return pData->GetSize() - nStart <= kMaxPendingBytes ? kNoEndYet : kGivenUp;
}

int CRawMpegStream::FindEnd(CLogicData* pData, int nStart, int nFrom, bool bPicture,
                            uint32_t nPictureCode, bool bToDataEnd)
{
    const int nSize = pData->GetSize();
    int nPos = nFrom;
    uint32_t nCode = 0xFFFFFFFFu;
    // On a resumed search the saved window and picture flag replace the starting values, so a code
    // split between two passes is still recognised.
    const int nResume = m_scan.Resume(pData, nStart, nFrom);
    if (nResume >= 0) {
        nPos = nResume;
        nCode = m_scan.nCode;
        bPicture = m_scan.bPicture;
    }
    for (; nPos < nSize; ++nPos) {
        nCode = (nCode << 8) | pData->GetByte(nPos);
        // Tested before bPicture is set below, so a picture code cannot end its own frame. With
        // the code's last byte at 503, the frame ends at 500.
        if (bPicture && IsSyncCode(nCode)) {
            m_scan.bValid = false;
            return nPos - 3;
        }
        if (nCode == nPictureCode)
            bPicture = true;
    }
    if (bToDataEnd && m_bFlushing && bPicture) {
        m_scan.bValid = false;
        return nSize; // end of data: the last picture runs to it
    }
    m_scan.Save(pData, nStart, nSize, nCode, bPicture);
    if (!m_bFlushing && nSize - nStart > kMaxPendingBytes) {
        m_dead.Set(pData, nStart);
        m_scan.bValid = false;
        return kGivenUp;
    }
    return kNoEndYet;
}

bool CRawMpegStream::NoEndAnswer(int nResult, FrameInfo* pFrame)
{
    if (nResult != kGivenUp)
        return false;
    pFrame->nFrameLen = 0; // given up: the scan moves on
    return true;
}

uint8_t* CRawMpegStream::TakeVideoFrame(CLogicData* pData, int nStart, int nEnd, int nStreamType,
                                        FrameInfo* pFrame)
{
    pFrame->nFrameLen = nEnd - nStart;
    uint8_t* pBytes = pData->GetData(nStart, pFrame->nFrameLen);
    if (pBytes == nullptr)
        return nullptr;
    // Counted only once the bytes are available, so a failed attempt leaves no gap in the
    // numbering.
    pFrame->nSequence = ++m_nVideoCount;
    pFrame->nDeinterlace = 2;
    pFrame->nStreamType = nStreamType;
    pFrame->pFrame = pFrame->pFrameBody = pBytes;
    pFrame->nFrameBodyLen = pFrame->nFrameLen;
    return pBytes;
}

} // namespace StreamParser
} // namespace Kavro
