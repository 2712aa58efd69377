#include "vendor/MdvrxStream.h"

#include <cstring>
#include <new>

namespace Kavro {
namespace StreamParser {

namespace {

bool IsMdvrxBlock(uint32_t nCode)
{
    return nCode == CMdvrxStream::kICode || nCode == CMdvrxStream::kPCode ||
           nCode == CMdvrxStream::kAudioCode;
}

} // namespace

CMdvrxStream::CMdvrxStream() : m_nPicture(0) {}

int CMdvrxStream::GetStreamType()
{
    return STREAM_TYPE_MDVRX;
}

int CMdvrxStream::Flush(CLogicData* pData, IFrameCallBack* pSink)
{
    return FlushPass(pData, pSink);
}

bool CMdvrxStream::IsStartCode(uint32_t nCode)
{
    if (nCode == kICode) {
        m_nPicture = 0;
        return true;
    }
    if (nCode == kPCode) {
        m_nPicture = 1;
        return true;
    }
    // The audio code ends a frame but starts none, and m_nPicture keeps its value.
    return false;
}

bool CMdvrxStream::IsSyncCode(uint32_t nCode)
{
    return IsMdvrxBlock(nCode);
}

bool CMdvrxStream::HasListChunk(const uint8_t* pBytes, int nCount)
{
    if (pBytes == nullptr)
        return false;
    for (int i = 0; i + 4 <= nCount; ++i)
        if (std::memcmp(pBytes + i, "LIST", 4) == 0)
            return true;
    return false;
}

bool CMdvrxStream::BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    const int nHeaderLen = m_nPicture == 0 ? kIHeaderLen : kPHeaderLen;
    // At the end of the data a short last P frame needs only its own header.
    const uint8_t* pHeader = pData->GetData(nStart, m_bEndOfData ? nHeaderLen : kIHeaderLen);
    if (pHeader == nullptr)
        return false;
    pFrame->nStreamType = STREAM_TYPE_MDVRX;
    const bool bH264Tag = std::memcmp(pHeader + 4, "H264", 4) == 0;
    int nCodeLastPos = 0;
    uint32_t nCode = 0;
    int64_t nFrameLen = 0;
    switch (
        ScanForEnd(pData, nStart, nStart + kEndSearchFrom, &IsMdvrxBlock, &nCodeLastPos, &nCode)) {
    case SYNC_FOUND:
        // The scan reports the code's last byte: with nStart 0 and a code at 5000 to 5003 the
        // length is 5003 - 3 = 5000.
        nFrameLen = static_cast<int64_t>(nCodeLastPos) - nStart - 3;
        break;
    case SYNC_TOO_FAR:
        MarkBad(pFrame);
        return true;
    default:
        // Without a following code the frame's end is unknown until Flush declares the data
        // complete.
        if (!m_bEndOfData)
            return false;
        nFrameLen = pData->GetSize() - nStart;
        break;
    }
    // A frame ending inside its header has a negative payload: damaged.
    if (TakeFrame(pData, nStart, nFrameLen, nHeaderLen, nFrameLen - nHeaderLen, pFrame) != BYTES_OK)
        return true;
    pFrame->nFrameType = FRAME_TYPE_VIDEO;
    pFrame->nFrameSubType = m_nPicture == 0 ? FRAME_SUBTYPE_I : FRAME_SUBTYPE_P;
    pFrame->nSequence = static_cast<int32_t>(m_nVideoCounter++);
    // Must come before DescribeVideo, which probes the payload only while no parser exists.
    if (bH264Tag)
        UseH264();
    DescribeVideo(pFrame);
    return true;
}

// Nothing to check: BuildFrame already ended the frame at a block code or at the end of the data.
void CMdvrxStream::CheckFrame(CLogicData* /*pData*/, int /*nStart*/, FrameInfo* /*pFrame*/) {}

CMdvrxFile::CMdvrxFile()
{
    m_pStreamParser = new (std::nothrow) CMdvrxStream();
}

} // namespace StreamParser
} // namespace Kavro
