/*
 * Measures a video frame by looking for the code behind it, as BuildFrame takes no length from the
 * header. While no such code is found, BuildFrame returns false, unless the end of the data has
 * been reached. A skip code or a scan that runs too far gives a bad frame.
 */
#include "vendor/ZwsjStream.h"

#include <new>

namespace Kavro {
namespace StreamParser {

namespace {

bool IsZwsjHeader(uint32_t nCode)
{
    // The last byte is masked off, so 0x4A565301 and 0x4A5653FF both count as headers.
    return (nCode & 0xFFFFFF00u) == 0x4A565300u;
}

bool EndsZwsjFrame(uint32_t nCode)
{
    return IsZwsjHeader(nCode) || nCode == CZwsjStream::kSkipCode;
}

} // namespace

int CZwsjStream::GetStreamType()
{
    return STREAM_TYPE_ZWSJ;
}

int CZwsjStream::Flush(CLogicData* pData, IFrameCallBack* pSink)
{
    return FlushPass(pData, pSink);
}

bool CZwsjStream::IsStartCode(uint32_t nCode)
{
    return IsZwsjHeader(nCode);
}

bool CZwsjStream::IsSyncCode(uint32_t nCode)
{
    return IsZwsjHeader(nCode);
}

bool CZwsjStream::BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    if (pData->GetData(nStart, kHeaderLen) == nullptr)
        return false;
    pFrame->nStreamType = STREAM_TYPE_ZWSJ;
    int nCodeLastPos = 0;
    uint32_t nCode = 0;
    int64_t nFrameLen = 0;
    switch (ScanForEnd(pData, nStart, nStart + kHeaderLen, &EndsZwsjFrame, &nCodeLastPos, &nCode)) {
    case SYNC_FOUND:
        if (nCode == kSkipCode) {
            MarkBad(pFrame);
            return true;
        }
        // The scan reports the code's last byte: a frame at 100 with the next code on bytes 600 to
        // 603 gives 603 - 100 - 3 = 500, of which 492 are payload.
        nFrameLen = static_cast<int64_t>(nCodeLastPos) - nStart - 3;
        break;
    case SYNC_TOO_FAR:
        MarkBad(pFrame);
        return true;
    default:
        if (!m_bEndOfData)
            return false;
        nFrameLen = pData->GetSize() - nStart;
        break;
    }
    if (TakeFrame(pData, nStart, nFrameLen, kHeaderLen, nFrameLen - kHeaderLen, pFrame) != BYTES_OK)
        return true;
    pFrame->nFrameType = FRAME_TYPE_VIDEO;
    // The counter moves on after TakeFrame has accepted the frame, so a bad one uses up no number.
    pFrame->nSequence = static_cast<int32_t>(m_nVideoCounter++);
    DescribeVideo(pFrame);
    return true;
}

void CZwsjStream::CheckFrame(CLogicData* /*pData*/, int /*nStart*/, FrameInfo* /*pFrame*/) {}

CZwsjFile::CZwsjFile()
{
    m_pStreamParser = new (std::nothrow) CZwsjStream();
}

} // namespace StreamParser
} // namespace Kavro
