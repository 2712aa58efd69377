#include "StreamAnalzyer/RawMPEG2Stream.h"

namespace Kavro {
namespace StreamParser {

namespace {
const uint32_t kPictureStart = 0x100;
const uint32_t kSequenceHeader = 0x1B3;
const uint32_t kGroupStart = 0x1B8;

bool IsFrameCode(uint32_t nCode)
{
    return nCode == kPictureStart || nCode == kSequenceHeader || nCode == kGroupStart;
}
} // namespace

CRawMPEG2Stream::CRawMPEG2Stream() = default;

CRawMPEG2Stream::~CRawMPEG2Stream() = default;

int CRawMPEG2Stream::GetStreamType()
{
    return STREAM_TYPE_RAW_MPEG2;
}

bool CRawMPEG2Stream::IsStartCode(uint32_t nCode)
{
    return IsFrameCode(nCode);
}

bool CRawMPEG2Stream::IsSyncCode(uint32_t nCode)
{
    return IsFrameCode(nCode);
}

void CRawMPEG2Stream::CheckFrame(CLogicData* /*pData*/, int /*nStart*/, FrameInfo* /*pFrame*/) {}

int CRawMPEG2Stream::Flush(CLogicData* pData, IFrameCallBack* pSink)
{
    // One more pass over the kept bytes alone; the frame waiting for its end
    // code then runs to the end of the data.
    return FlushWith(pData, pSink, nullptr, 0);
}

bool CRawMPEG2Stream::BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    if (pData->GetSize() - nStart < kMinFrameBytes && !m_bFlushing)
        return false;
    pFrame->nFrameType = FRAME_TYPE_VIDEO;
    pFrame->nFrameSubType = FRAME_SUBTYPE_I;
    pFrame->nEncodeType = ENCODE_VIDEO_MPEG2;

    if (const int nNoEnd = GivenUpAgain(pData, nStart))
        return NoEndAnswer(nNoEnd, pFrame);
    // The frame ends at the first frame code behind its picture start code.
    const int nEnd = FindEnd(pData, nStart, nStart, false, kPictureStart, true);
    if (nEnd < 0)
        return NoEndAnswer(nEnd, pFrame);
    uint8_t* pBytes = TakeVideoFrame(pData, nStart, nEnd, STREAM_TYPE_RAW_MPEG2, pFrame);
    if (pBytes == nullptr)
        return false;
    if (m_esParser.Parse(pBytes, static_cast<uint32_t>(pFrame->nFrameLen), pFrame) != 0)
        pFrame->nParseState = PARSE_STATE_MPEG2_REFUSED;
    FillVideoInfo(pFrame);
    m_times.StampInOrder(pFrame, pBytes, pFrame->nFrameLen);
    return true;
}

} // namespace StreamParser
} // namespace Kavro
