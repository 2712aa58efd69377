#include "StreamAnalzyer/RawMPEG2Stream.h"

namespace Kavro {
namespace StreamParser {

namespace {
const uint32_t kPictureStart = 0x100;
const uint32_t kSequenceHeader = 0x1B3;
const uint32_t kGroupStart = 0x1B8;
}  // namespace

CRawMPEG2Stream::CRawMPEG2Stream() : m_bFlushing(false), m_abyFlush{0, 0, 0, 0} {}

CRawMPEG2Stream::~CRawMPEG2Stream() = default;

int CRawMPEG2Stream::GetStreamType()
{
    return STREAM_TYPE_RAW_MPEG2;
}

bool CRawMPEG2Stream::IsStartCode(uint32_t nCode)
{
    return nCode == kPictureStart || nCode == kSequenceHeader || nCode == kGroupStart;
}

bool CRawMPEG2Stream::IsSyncCode(uint32_t nCode)
{
    return nCode == kPictureStart || nCode == kSequenceHeader || nCode == kGroupStart;
}

void CRawMPEG2Stream::CheckFrame(CLogicData* /*pData*/, int /*nStart*/, FrameInfo* /*pFrame*/) {}

int CRawMPEG2Stream::Flush(CLogicData* pData, IFrameCallBack* pSink)
{
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    // One more pass over the kept bytes alone; the frame waiting for its end
    // code then runs to the end of the data.
    if (pData->SetData(m_abyFlush, 0) != PARSER_OK)
        return PARSER_OK;
    m_bFlushing = true;
    ParseData(pData, pSink);
    m_bFlushing = false;
    m_scan.bValid = false;
    pData->Consume(pData->GetSize());
    return PARSER_OK;
}

bool CRawMPEG2Stream::BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    const int nSize = pData->GetSize();
    if (nSize - nStart < kMinFrameBytes && !m_bFlushing)
        return false;
    pFrame->nFrameType = FRAME_TYPE_VIDEO;
    pFrame->nFrameSubType = FRAME_SUBTYPE_I;
    pFrame->nEncodeType = ENCODE_VIDEO_MPEG2;

    // The frame ends at the first frame code behind its picture start code.
    if (!m_bFlushing && m_dead.Contains(pData, nStart)) {
        if (nSize - nStart <= kMaxPendingBytes)
            return false;
        pFrame->nFrameLen = 0;  // given up: the scan moves on
        return true;
    }
    int nPos = nStart;
    uint32_t nCode = 0xFFFFFFFFu;
    bool bPicture = false;
    const int nResume = m_scan.Resume(pData, nStart, nStart);
    if (nResume >= 0) {
        nPos = nResume;
        nCode = m_scan.nCode;
        bPicture = m_scan.bPicture;
    }
    int nEnd = -1;
    for (; nPos < nSize; ++nPos) {
        nCode = (nCode << 8) | pData->GetByte(nPos);
        if (bPicture && IsSyncCode(nCode)) {
            nEnd = nPos - 3;
            break;
        }
        if (nCode == kPictureStart)
            bPicture = true;
    }
    if (nEnd < 0) {
        if (!m_bFlushing || !bPicture) {
            m_scan.Save(pData, nStart, nSize, nCode, bPicture);
            if (!m_bFlushing && nSize - nStart > kMaxPendingBytes) {
                m_dead.Set(pData, nStart);
                m_scan.bValid = false;
                pFrame->nFrameLen = 0;  // given up: the scan moves on
                return true;
            }
            return false;
        }
        nEnd = nSize;  // end of data: the last picture runs to it
    }
    m_scan.bValid = false;

    pFrame->nFrameLen = nEnd - nStart;
    uint8_t* pBytes = pData->GetData(nStart, pFrame->nFrameLen);
    if (pBytes == nullptr)
        return false;
    pFrame->nSequence = ++m_nVideoCount;
    pFrame->nDeinterlace = 2;
    pFrame->nStreamType = STREAM_TYPE_RAW_MPEG2;
    pFrame->pFrame = pFrame->pFrameBody = pBytes;
    pFrame->nFrameBodyLen = pFrame->nFrameLen;
    if (m_esParser.Parse(pBytes, static_cast<uint32_t>(pFrame->nFrameLen), pFrame) != 0)
        pFrame->nParseState = PARSE_STATE_MPEG2_REFUSED;
    FillVideoInfo(pFrame);
    return true;
}

}  // namespace StreamParser
}  // namespace Kavro
