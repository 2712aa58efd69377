#include "StreamAnalzyer/QJOld/NewStream.h"

#include "StreamAnalzyer/MediaHelper.h"
#include "StreamAnalzyer/QJOld/QJOldCommon.h"

namespace Kavro {
namespace StreamParser {

using namespace QJOld;

namespace {

// Frame sizes that keep scan mode 0 (interlaced PAL and NTSC sizes).
bool KeepsScanModeZero(int nWidth, int nHeight)
{
    return (nWidth == 704 || nWidth == 352) && (nHeight == 576 || nHeight == 480);
}

} // namespace

CNewStream::CNewStream(int nKind) : m_nKind(nKind) {}

CNewStream::~CNewStream() = default;

int CNewStream::GetStreamType()
{
    return kStreamNew;
}

bool CNewStream::IsBlockCode(uint32_t nCode) const
{
    return (nCode >= kCodeFA && nCode <= kCodeFD) || nCode == kCodeAudio || nCode == kCodeData;
}

bool CNewStream::IsIFrameCode(uint32_t nCode) const
{
    if (m_nKind == kKindSwapped)
        return nCode == kCodeFC || nCode == kCodeFA;
    return nCode == kCodeFD || nCode == kCodeFB;
}

int CNewStream::DataHeaderLength(int nDataKind)
{
    switch (nDataKind) {
    case 1:
    case 2:
    case 7:
        return 12;
    case 4:
    case 6:
        return 17;
    case 5:
        return 16;
    // An unlisted kind counts as having no header, so BuildDataFrame makes the whole block, code
    // included, its body.
    default:
        return 0;
    }
}

bool CNewStream::BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    pFrame->nStreamType = GetStreamType();
    switch (m_nStartCode) {
    case kCodeAudio:
        return BuildAudioFrame(pData, nStart, pFrame);
    case kCodeData:
        return BuildDataFrame(pData, nStart, pFrame);
    case kCodeFA:
    case kCodeFB:
    case kCodeFC:
    case kCodeFD:
        return BuildVideoFrame(pData, nStart, IsIFrameCode(m_nStartCode), pFrame);
    default:
        return false;
    }
}

bool CNewStream::BuildVideoFrame(CLogicData* pData, int nStart, bool bIFrame, FrameInfo* pFrame)
{
    const bool bLong = m_nKind == kKindLong;
    const int nHeaderLen = bIFrame ? (bLong ? 20 : 16) : (bLong ? 12 : 8);
    pFrame->nFrameType = FRAME_TYPE_VIDEO;
    pFrame->nFrameSubType = bIFrame ? FRAME_SUBTYPE_I : FRAME_SUBTYPE_P;

    const int64_t nAvail = static_cast<int64_t>(pData->GetSize()) - nStart;
    // The I-frame header must be readable with the four bytes behind it.
    const int nHeaderNeed = bIFrame ? nHeaderLen + 4 : nHeaderLen;
    if (nAvail < nHeaderNeed && !(m_bEndOfData && nAvail >= nHeaderLen))
        return Truncated(pFrame);
    const uint8_t* pHeader = pData->GetData(nStart, nHeaderLen);
    if (pHeader == nullptr)
        return Truncated(pFrame);
    const int nBodyLen = static_cast<int>(LE32(pHeader + (bIFrame ? 12 : 4)) & 0xFFFFFF);
    // A body larger than the buffer could not arrive whole, so waiting for it would stall the
    // stream; the frame is reported as damaged instead.
    if (nBodyLen > pData->GetCapacity()) {
        pFrame->nParseState = PARSE_STATE_BAD_HEADER;
        return true;
    }
    bool bShort = false;
    const uint8_t* pBytes =
        TakeBlock(pData, nStart, nHeaderLen, nBodyLen, m_bEndOfData, pFrame, &bShort);
    if (pBytes == nullptr)
        return bShort && Truncated(pFrame);

    if (!bIFrame) {
        pFrame->stDateTime = m_stLastIFrame.stDateTime;
        FillVideoInfo(pFrame);
        return true;
    }
    pFrame->nCodecSubType = pBytes[4] & 0x0F;
    // Byte 5 packs two values: 0x59 gives rate 25 from the low five bits and scan mode 2 from the
    // top three.
    pFrame->nFrameRate = pBytes[5] & 0x1F;
    pFrame->nDeinterlace = pBytes[5] >> 5;
    pFrame->nWidth = pBytes[6] * 8;
    pFrame->nHeight = pBytes[7] * 8;
    const uint32_t nPacked = LE32(pBytes + 8);
    PackedTimeToDateTime(&pFrame->stDateTime, &nPacked);
    if (nHeaderLen == 16) {
        // Recorders of this layout wrote shifted years.
        if (pFrame->stDateTime.nYear >= 2050)
            pFrame->stDateTime.nYear -= 42;
        // Tested after the first shift, so both can apply: 2055 becomes 2013 and stays, 2063
        // becomes 2021 and then 2005.
        if (pFrame->stDateTime.nYear >= 2020)
            pFrame->stDateTime.nYear -= 16;
    }
    const bool bH264 = m_nStartCode == kCodeFD || m_nStartCode == kCodeFC;
    pFrame->nEncodeType = bH264 ? ENCODE_VIDEO_H264 : ENCODE_VIDEO_MPEG4;
    // Scan mode 0 survives only for the interlaced sizes, so 1280 x 720 gets 2. The H.264 test
    // comes afterwards because codec sub type 2 ends with mode 1 whatever was set here.
    if (pFrame->nDeinterlace == 0 && !KeepsScanModeZero(pFrame->nWidth, pFrame->nHeight))
        pFrame->nDeinterlace = 2;
    if (bH264 && pFrame->nCodecSubType == 2)
        pFrame->nDeinterlace = 1;
    FillVideoInfo(pFrame);
    return true;
}

bool CNewStream::BuildAudioFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    if (!BuildAudioRecord(pData, nStart, kShortAudioHeader, m_bEndOfData, pFrame)) {
        // A failed record is left unfilled, so the type is set here before the frame may go out as
        // damaged in the last pass.
        pFrame->nFrameType = FRAME_TYPE_AUDIO;
        return Truncated(pFrame);
    }
    pFrame->stDateTime = m_stLastIFrame.stDateTime;
    return true;
}

bool CNewStream::BuildDataFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    pFrame->nFrameType = FRAME_TYPE_DATA;
    const int nSize = pData->GetSize();
    if (nSize - nStart <= 16)
        return Truncated(pFrame);
    // The block has no length: it runs to the next sync code (a full window
    // behind its own code). Without one within the limit it is cut there as
    // a damaged frame is.
    int nEnd = -1;
    int nCodeLastPos = 0;
    uint32_t nCode = 0;
    switch (ScanToSyncCode(pData, nStart, &nCodeLastPos, &nCode)) {
    case SYNC_FOUND:
        // nCodeLastPos is the last byte of the next code, so a code ending at byte 103 begins at
        // 100 and the block ends there.
        nEnd = nCodeLastPos - 3;
        break;
    case SYNC_TOO_FAR:
        nEnd = nStart + kMaxPendingBytes;
        pFrame->nParseState = PARSE_STATE_BAD_HEADER;
        break;
    default:
        if (!m_bEndOfData)
            return false;
        nEnd = nSize;
        break;
    }
    const int nFrameLen = nEnd - nStart;
    const int nHeaderLen = DataHeaderLength(pData->GetByte(nStart + 4));
    uint8_t* pBytes = pData->GetData(nStart, nFrameLen);
    if (pBytes == nullptr)
        return false;
    pFrame->pFrame = pBytes;
    pFrame->nFrameLen = nFrameLen;
    if (nHeaderLen > nFrameLen) {
        // Shorter than its own header.
        pFrame->nParseState = PARSE_STATE_BAD_HEADER;
        pFrame->pFrameBody = pBytes;
        pFrame->nFrameBodyLen = nFrameLen;
        return true;
    }
    pFrame->pFrameBody = pBytes + nHeaderLen;
    pFrame->nFrameBodyLen = nFrameLen - nHeaderLen;
    return true;
}

void CNewStream::CallBackFrame(FrameInfo* pFrame)
{
    switch (pFrame->nFrameType) {
    case FRAME_TYPE_VIDEO:
        // The check stands before the counter, so a dropped frame leaves no gap in the numbers.
        if (pFrame->nWidth != 0 && pFrame->nHeight == 0)
            return;
        if (pFrame->nWidth != 0)
            pFrame->nSequence = ++m_nVideoCount;
        break;
    case FRAME_TYPE_AUDIO:
        pFrame->nSequence = ++m_nAudioCount;
        break;
    case FRAME_TYPE_DATA:
        pFrame->nSequence = ++m_nOtherCount;
        break;
    default:
        break;
    }
    CStreamParseBase::CallBackFrame(pFrame);
}

} // namespace StreamParser
} // namespace Kavro
