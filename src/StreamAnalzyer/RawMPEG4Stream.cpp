#include "StreamAnalzyer/RawMPEG4Stream.h"

#include <algorithm>

#include "StreamAnalzyer/MediaHelper.h"

namespace Kavro {
namespace StreamParser {

namespace {

const uint32_t kVideoObjectFirst = 0x100;
const uint32_t kVideoObjectSecond = 0x101;
const uint32_t kVideoObjectLayer = 0x120;
const uint32_t kVisualObjectSequence = 0x1B0;
const uint32_t kUserData = 0x1B2;
const uint32_t kGroupOfVop = 0x1B3;
const uint32_t kVop = 0x1B6;
const uint32_t kAudio = 0x1F0;

// Bytes behind a VOL start code that ParseVOLFrameRate looks at.
const int kVolRateBytes = 11;

bool IsFrameCode(uint32_t nCode)
{
    return nCode == kVideoObjectFirst || nCode == kVideoObjectSecond || nCode == kVisualObjectSequence ||
           nCode == kVop || nCode == kAudio;
}

int UserDataRate(uint8_t byValue)
{
    if (byValue == 255)
        return 1;
    if (byValue > 100 || byValue < 1)
        return 25;
    return byValue;
}

}  // namespace

CRawMPEG4Stream::CRawMPEG4Stream() : m_nWidth(0), m_nHeight(0), m_nFrameRate(0) {}

CRawMPEG4Stream::~CRawMPEG4Stream() = default;

int CRawMPEG4Stream::GetStreamType()
{
    return STREAM_TYPE_RAW_MPEG4;
}

int CRawMPEG4Stream::SampleRateOfIndex(int nIndex)
{
    static const int kRates[14] = {8000,  4000,  8000,  11025, 16000,  20000,  22050,
                                   32000, 44100, 48000, 96000, 128000, 192000, 64000};
    return nIndex >= 0 && nIndex <= 13 ? kRates[nIndex] : 8000;
}

bool CRawMPEG4Stream::IsStartCode(uint32_t nCode)
{
    if (!IsFrameCode(nCode))
        return false;
    m_nStartCode = nCode;
    return true;
}

bool CRawMPEG4Stream::IsSyncCode(uint32_t nCode)
{
    return IsFrameCode(nCode);
}

int CRawMPEG4Stream::Flush(CLogicData* pData, IFrameCallBack* pSink)
{
    // The appended code ends the last video frame.
    static const uint8_t kCode[4] = {0, 0, 1, 0xF0};
    return FlushWith(pData, pSink, kCode, sizeof(kCode));
}

bool CRawMPEG4Stream::BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    if (m_nStartCode == kAudio)
        return BuildAudioFrame(pData, nStart, pFrame);
    if (m_nStartCode == kVideoObjectFirst || m_nStartCode == kVideoObjectSecond ||
        m_nStartCode == kVisualObjectSequence || m_nStartCode == kVop)
        return BuildVideoFrame(pData, nStart, pFrame);
    return false;
}

void CRawMPEG4Stream::CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    if (m_nStartCode != kAudio)
        return;
    if (!CheckAudioFrameEnd(pData, nStart, pFrame)) {
        pFrame->nParseState = PARSE_STATE_BAD_HEADER;
        pFrame->nFrameLen = 4;
    }
}

bool CRawMPEG4Stream::BuildVideoFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    const int nSize = pData->GetSize();
    const int nAvail = nSize - nStart;
    if (nAvail < kMinFrameBytes && !m_bFlushing)
        return false;
    if (const int nNoEnd = GivenUpAgain(pData, nStart))
        return NoEndAnswer(nNoEnd, pFrame);
    pFrame->nFrameType = FRAME_TYPE_VIDEO;
    pFrame->nFrameSubType = FRAME_SUBTYPE_I;
    pFrame->nEncodeType = ENCODE_VIDEO_MPEG4;

    const int nHeadLen = std::min(nAvail, static_cast<int>(kMinFrameBytes));
    const uint8_t* pHead = pData->GetData(nStart, nHeadLen);
    if (pHead == nullptr)
        return false;
    if (m_esParser.Parse(pHead, static_cast<uint32_t>(nHeadLen), pFrame) == 0) {
        m_nWidth = pFrame->nWidth;
        m_nHeight = pFrame->nHeight;
    }

    // Headers up to the VOP (or the first 100 bytes). A field whose bytes
    // are not buffered yet waits for them; at the end of data it is left out.
    uint8_t byVolFlag = 0;
    bool bVop = false;
    uint32_t nCode = 0xFFFFFFFFu;
    int nPos = nStart;
    for (; nPos < nSize && !bVop && nPos - nStart <= kMinFrameBytes - 1; ++nPos) {
        nCode = (nCode << 8) | pData->GetByte(nPos);
        int nSkip = 0;
        if (nCode == kVideoObjectLayer) {
            const int nLen = std::min(kVolRateBytes, nSize - 1 - nPos);
            if (nLen < kVolRateBytes && !m_bFlushing)
                return false;
            if (const uint8_t* p = nLen > 0 ? pData->GetData(nPos + 1, nLen) : nullptr)
                m_esParser.ParseVOLFrameRate(p, nLen, pFrame, &byVolFlag);
        } else if (nCode == kUserData && byVolFlag == 0) {
            nSkip = 7;
            if (nPos + nSkip >= nSize) {
                if (!m_bFlushing)
                    return false;
                break;
            }
            pFrame->nFrameRate = UserDataRate(pData->GetByte(nPos + 7));
        } else if (nCode == kGroupOfVop) {
            nSkip = 3;
            if (nPos + nSkip >= nSize) {
                if (!m_bFlushing)
                    return false;
                break;
            }
            const uint8_t b0 = pData->GetByte(nPos + 1);
            const uint8_t b1 = pData->GetByte(nPos + 2);
            const uint8_t b2 = pData->GetByte(nPos + 3);
            pFrame->stDateTime.nHour = b0 >> 3;
            pFrame->stDateTime.nMinute = ((b0 & 0x07) << 3) | (b1 >> 5);
            pFrame->stDateTime.nSecond = ((b1 & 0x0F) << 2) | (b2 >> 6);  // behind a marker bit
            const int64_t nTime = DateTimeToTime(&pFrame->stDateTime);
            pFrame->nTimeStamp = nTime >= INT32_MIN && nTime <= INT32_MAX ? static_cast<int32_t>(nTime) : -1;
        } else if (nCode == kVop) {
            nSkip = 2;
            if (nPos + 1 >= nSize) {
                if (!m_bFlushing)
                    return false;
                break;
            }
            switch (pData->GetByte(nPos + 1) >> 6) {
            case 0:
                pFrame->nFrameSubType = FRAME_SUBTYPE_I;
                break;
            case 2:
                pFrame->nFrameSubType = FRAME_SUBTYPE_B;
                break;
            default:
                pFrame->nFrameSubType = FRAME_SUBTYPE_P;
                break;
            }
            bVop = true;
        }
        if (nSkip != 0) {
            nPos += nSkip;
            nCode = 0xFFFFFFFFu;
        }
    }

    // The first frame code behind the headers ends the frame (no picture
    // code is waited for).
    const int nEnd = FindEnd(pData, nStart, nPos, true, kVop, false);
    if (nEnd < 0)
        return NoEndAnswer(nEnd, pFrame);
    if (TakeVideoFrame(pData, nStart, nEnd, STREAM_TYPE_RAW_MPEG4, pFrame) == nullptr)
        return false;
    pFrame->nWidth = m_nWidth;
    pFrame->nHeight = m_nHeight;
    // A frame without a layer header (or rate) keeps the last known rate.
    if (pFrame->nFrameRate != 0)
        m_nFrameRate = pFrame->nFrameRate;
    else
        pFrame->nFrameRate = m_nFrameRate;
    FillVideoInfo(pFrame);
    return true;
}

bool CRawMPEG4Stream::BuildAudioFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    return BuildAudioBlock(pData, nStart, pFrame, kAudioHeaderLen);
}

bool CRawMPEG4Stream::BuildAudioBlock(CLogicData* pData, int nStart, FrameInfo* pFrame, int nHeaderLen)
{
    const int nAvail = pData->GetSize() - nStart;
    if (nAvail < nHeaderLen)
        return false;
    const int nPayload = pData->GetByte(nStart + 6) | (pData->GetByte(nStart + 7) << 8);
    if (nAvail < nPayload + nHeaderLen + 4)
        return false;
    const uint8_t byCodec = pData->GetByte(nStart + 4);
    uint8_t* pBytes = pData->GetData(nStart, nPayload + nHeaderLen);
    if (pBytes == nullptr)
        return false;
    pFrame->nFrameType = FRAME_TYPE_AUDIO;
    pFrame->nStreamType = STREAM_TYPE_OLD_KIND_LAST;
    pFrame->nFrameBodyLen = nPayload;
    pFrame->nFrameLen = nPayload + nHeaderLen;
    pFrame->nSampleRate = SampleRateOfIndex(pData->GetByte(nStart + 5));
    pFrame->nEncodeType = byCodec;
    pFrame->nChannels = 1;
    pFrame->nSequence = ++m_nAudioCount;
    pFrame->nBitsPerSample = (byCodec == ENCODE_AUDIO_PCM8 || byCodec == ENCODE_AUDIO_MAKER48) ? 8 : 16;
    pFrame->pFrame = pBytes;
    pFrame->pFrameBody = pBytes + nHeaderLen;
    return true;
}

bool CRawMPEG4Stream::CheckAudioFrameEnd(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    const int nPos = nStart + pFrame->nFrameLen;
    if (nPos + 4 > pData->GetSize())
        return false;
    const uint32_t nCode = static_cast<uint32_t>(pData->GetByte(nPos)) << 24 | pData->GetByte(nPos + 1) << 16 |
                           pData->GetByte(nPos + 2) << 8 | pData->GetByte(nPos + 3);
    return IsSyncCode(nCode);
}

// ------------------------------------------------------- CRawMPEG4StreamEx

CRawMPEG4StreamEx::CRawMPEG4StreamEx() = default;

CRawMPEG4StreamEx::~CRawMPEG4StreamEx() = default;

bool CRawMPEG4StreamEx::BuildAudioFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    return BuildAudioBlock(pData, nStart, pFrame, kAudioHeaderLenEx);
}

bool CRawMPEG4StreamEx::CheckAudioFrameEnd(CLogicData* /*pData*/, int /*nStart*/, FrameInfo* /*pFrame*/)
{
    return true;
}

}  // namespace StreamParser
}  // namespace Kavro
