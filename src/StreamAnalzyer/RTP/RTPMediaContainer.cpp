#include "StreamAnalzyer/RTP/RTPMediaContainer.h"

#include <cstring>

namespace Kavro {
namespace StreamParser {

namespace {

const uint8_t kStartCode[4] = {0, 0, 0, 1};

uint16_t ReadBE16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t ReadBE32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

} // namespace

// ------------------------------------------------------------ base

CRTPMediaContainer::CRTPMediaContainer()
    : m_bPerPacket(0), m_nExtensionLen(0), m_nPaddingLen(0), m_nPayloadOffset(0), m_nPayloadLen(0),
      m_nSequence(0), m_nPrevSequence(0), m_bLost(0), m_pSink(nullptr), m_nFrameCount(0),
      m_nTimeStamp(0), m_nSampleRate(0), m_nChannelCount(0), m_nChannelId(0), m_nDeinterlace(0),
      m_nFrameRate(0), m_bDiscard(0)
{
}

CRTPMediaContainer::~CRTPMediaContainer() = default;

void CRTPMediaContainer::InputPacket(const uint8_t* pPacket, int nLen)
{
    if (m_pBuffer)
        Append(pPacket, nLen);
}

bool CRTPMediaContainer::OutputFrame(int /*nSampleRate*/, int /*nChannels*/)
{
    return true;
}

bool CRTPMediaContainer::EndFrame()
{
    return true;
}

void CRTPMediaContainer::SetChannels(int /*nChannels*/) {}

int CRTPMediaContainer::GetChannels()
{
    return 0;
}

bool CRTPMediaContainer::ParseRTPHeader(const uint8_t* p, int nLen)
{
    if (p == nullptr || nLen < 12 || (p[0] >> 6) != 2)
        return false;
    const int nCsrc = p[0] & 0x0F;
    m_nExtensionLen = 0;
    if ((p[0] & 0x10) != 0) {
        const int nAt = 12 + 4 * nCsrc;
        if (nLen < nAt + 4)
            return false;
        m_nExtensionLen = 4 + 4 * ReadBE16(p + nAt + 2);
    }
    m_nPaddingLen = (p[0] & 0x20) != 0 ? p[nLen - 1] : 0;
    m_nTimeStamp = ReadBE32(p + 4);
    m_nPayloadOffset = 12 + 4 * nCsrc + m_nExtensionLen;
    m_nPayloadLen = nLen - m_nPayloadOffset - m_nPaddingLen;
    if (m_nPayloadLen <= 0)
        return false;
    m_nPrevSequence = m_nSequence;
    m_nSequence = ReadBE16(p + 2);
    if (m_bDiscard != 0 && m_nPrevSequence != 0 && ((m_nSequence - m_nPrevSequence) & 0xFFFF) != 1)
        m_bLost = 1;
    return true;
}

void CRTPMediaContainer::NewBuffer()
{
    if (m_pBuffer)
        m_pBuffer->clear();
    else
        m_pBuffer.reset(new std::vector<uint8_t>());
    OnBufferEmptied();
}

void CRTPMediaContainer::DropBuffer()
{
    m_pBuffer.reset();
    OnBufferEmptied();
}

void CRTPMediaContainer::Append(const void* pData, int nLen)
{
    if (nLen <= 0)
        return;
    if (!m_pBuffer)
        m_pBuffer.reset(new std::vector<uint8_t>());
    if (static_cast<int64_t>(m_pBuffer->size()) + nLen > kMaxFrameBytes) {
        m_pBuffer->clear();
        OnBufferEmptied();
    }
    if (nLen <= kMaxFrameBytes) {
        const uint8_t* p = static_cast<const uint8_t*>(pData);
        m_pBuffer->insert(m_pBuffer->end(), p, p + nLen);
    }
}

bool CRTPMediaContainer::StartPacket(const uint8_t* pPacket, int nLen, bool* pbNewBuffer)
{
    if (!ParseRTPHeader(pPacket, nLen)) {
        DropBuffer();
        return false;
    }
    if (*pbNewBuffer) {
        NewBuffer();
        *pbNewBuffer = false;
    }
    return true;
}

bool CRTPMediaContainer::DropForLoss()
{
    if (m_bDiscard == 0 || m_bLost == 0)
        return false;
    m_bLost = 0;
    DropBuffer();
    return true;
}

void CRTPMediaContainer::Deliver(FrameInfo* pFrame)
{
    pFrame->nStreamType = STREAM_TYPE_RTP;
    pFrame->pFrameBody = pFrame->pFrame = m_pBuffer ? m_pBuffer->data() : nullptr;
    pFrame->nFrameBodyLen = pFrame->nFrameLen = m_pBuffer ? static_cast<int>(m_pBuffer->size()) : 0;
    pFrame->byStreamIndex = static_cast<uint8_t>(m_nChannelId);
    if (m_pSink != nullptr)
        m_pSink->OnFrame(pFrame);
}

// ------------------------------------------------------------ MPEG-4

void CRTPVideoMpeg4Container::InputPacket(const uint8_t* pPacket, int nLen)
{
    if (!StartPacket(pPacket, nLen, &m_bNewBuffer))
        return;
    Append(Payload(pPacket), m_nPayloadLen);
}

bool CRTPVideoMpeg4Container::EndFrame()
{
    if (!m_pBuffer)
        return true;
    ++m_nFrameCount;
    if (!DropForLoss() && !m_pBuffer->empty()) {
        FrameInfo stFrame;
        std::memset(&stFrame, 0, sizeof(stFrame));
        const uint8_t* pData = m_pBuffer->data();
        const uint32_t nLen = static_cast<uint32_t>(m_pBuffer->size());
        stFrame.nFrameType = FRAME_TYPE_VIDEO;
        m_parser.Parse(pData, nLen, &stFrame);
        stFrame.nFrameSubType = m_parser.GetSubType(pData, nLen);
        stFrame.nEncodeType = m_parser.GetEncodeType();
        stFrame.nSequence = m_nFrameCount;
        stFrame.nDeinterlace = m_nDeinterlace;
        Deliver(&stFrame);
    }
    m_bNewBuffer = true;
    return true;
}

// ------------------------------------------------------------ H.264

void CRTPVideoH264Container::AppendNal(const uint8_t* pNal, int nLen)
{
    const int nType = pNal[0] & 0x1F;
    if (nType == 1 || nType == 5)
        m_bPictureSeen = true;
    Append(kStartCode, 4);
    Append(pNal, nLen);
}

void CRTPVideoH264Container::InputPacket(const uint8_t* pPacket, int nLen)
{
    if (!StartPacket(pPacket, nLen, &m_bNewBuffer))
        return;
    const uint8_t* pPayload = Payload(pPacket);
    const int nPayloadLen = m_nPayloadLen;
    const int nType = pPayload[0] & 0x1F;
    if (nType == 28) {
        // FU-A: indicator and header, then the fragment.
        if (nPayloadLen < 2)
            return;
        if ((pPayload[1] & 0x80) != 0) {
            const uint8_t byNal = static_cast<uint8_t>((pPayload[0] & 0xE0) | (pPayload[1] & 0x1F));
            if ((byNal & 0x1F) == 1 || (byNal & 0x1F) == 5)
                m_bPictureSeen = true;
            Append(kStartCode, 4);
            Append(&byNal, 1);
        }
        Append(pPayload + 2, nPayloadLen - 2);
    } else if (nType == 24) {
        // STAP-A: 16-bit sizes, each followed by one NAL unit.
        int nPos = 1;
        while (nPos + 2 <= nPayloadLen) {
            const int nUnit = ReadBE16(pPayload + nPos);
            nPos += 2;
            if (nUnit < 1 || nUnit > nPayloadLen - nPos)
                break;
            AppendNal(pPayload + nPos, nUnit);
            nPos += nUnit;
        }
    } else {
        AppendNal(pPayload, nPayloadLen);
    }
}

bool CRTPVideoH264Container::EndFrame()
{
    if (!m_bPictureSeen)
        return true;
    ++m_nFrameCount;
    if (!DropForLoss() && m_pBuffer && !m_pBuffer->empty()) {
        if (!m_bHaveFirst) {
            m_nFirstTimeStamp = m_nTimeStamp;
            m_bHaveFirst = true;
        }
        FrameInfo stFrame;
        std::memset(&stFrame, 0, sizeof(stFrame));
        const uint8_t* pData = m_pBuffer->data();
        const uint32_t nLen = static_cast<uint32_t>(m_pBuffer->size());
        m_parser.Parse(pData, nLen, &stFrame);
        stFrame.nFrameType = FRAME_TYPE_VIDEO;
        stFrame.nFrameSubType = m_parser.GetSubType(pData, nLen);
        stFrame.nEncodeType = m_parser.GetEncodeType();
        stFrame.nSequence = m_nFrameCount;
        stFrame.nTimeStamp = static_cast<int32_t>((m_nTimeStamp - m_nFirstTimeStamp) / 90);
        stFrame.nDeinterlace = m_nDeinterlace;
        Deliver(&stFrame);
    }
    m_bPictureSeen = false;
    m_bNewBuffer = true;
    return true;
}

// ------------------------------------------------------------ JPEG

void CRTPVideoJpegContainer::InputPacket(const uint8_t* pPacket, int nLen)
{
    if (!StartPacket(pPacket, nLen, &m_bNewBuffer))
        return;
    Append(Payload(pPacket), m_nPayloadLen);
}

bool CRTPVideoJpegContainer::FindFrameSize(const uint8_t* p, int nLen, int* pnWidth, int* pnHeight,
                                           int* pnResume)
{
    int i = *pnResume;
    while (i < nLen) {
        *pnResume = i;
        while (i < nLen && p[i] != 0xFF)
            ++i;
        if (i + 1 >= nLen) {
            *pnResume = i;
            return false;
        }
        const uint8_t byMarker = p[i + 1];
        if (byMarker == 0xD8 || byMarker == 0xD9) {
            i += 2;
        } else if (byMarker == 0xFF) {
            ++i; // fill byte
        } else if (byMarker == 0xC0) {
            if (i + 9 > nLen) {
                *pnResume = i;
                return false;
            }
            *pnHeight = ReadBE16(p + i + 5);
            *pnWidth = ReadBE16(p + i + 7);
            return true;
        } else {
            if (i + 4 > nLen) {
                *pnResume = i;
                return false;
            }
            i += ReadBE16(p + i + 2) + 2;
        }
    }
    // A segment reached past the bytes: the walk goes on there.
    *pnResume = i;
    return false;
}

bool CRTPVideoJpegContainer::EndFrame()
{
    if (!m_pBuffer)
        return true;
    int nWidth = 0;
    int nHeight = 0;
    if (!FindFrameSize(m_pBuffer->data(), static_cast<int>(m_pBuffer->size()), &nWidth, &nHeight,
                       &m_nWalkPos))
        return true; // the bytes wait for the rest of the picture
    FrameInfo stFrame;
    std::memset(&stFrame, 0, sizeof(stFrame));
    stFrame.nFrameType = FRAME_TYPE_VIDEO;
    stFrame.nFrameSubType = FRAME_SUBTYPE_JPEG;
    stFrame.nEncodeType = ENCODE_VIDEO_MJPEG;
    stFrame.nWidth = nWidth;
    stFrame.nHeight = nHeight;
    stFrame.nDeinterlace = m_nDeinterlace;
    stFrame.nFrameRate = m_nFrameRate;
    Deliver(&stFrame);
    m_bNewBuffer = true;
    return true;
}

// ------------------------------------------------------------ audio

CRTPAudioContainer::CRTPAudioContainer(int nEncodeType) : m_nEncodeType(nEncodeType)
{
    m_bPerPacket = 1;
}

int CRTPAudioContainer::SampleRateToIndex(int nSampleRate)
{
    static const int kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                   22050, 16000, 12000, 11025, 8000,  7350};
    for (int i = 0; i < 13; ++i) {
        if (kRates[i] == nSampleRate)
            return i;
    }
    return 11;
}

void CRTPAudioContainer::InputPacket(const uint8_t* pPacket, int nLen)
{
    if (!StartPacket(pPacket, nLen, &m_bNewBuffer))
        return;
    const uint8_t* pPayload = Payload(pPacket);
    const int nPayloadLen = m_nPayloadLen;
    if (m_nEncodeType == ENCODE_AUDIO_AAC) {
        // RFC 3640 AU-header section (16-bit headers: 13-bit size, 3-bit
        // index), then the access units; each gets its ADTS header.
        if (nPayloadLen < 4)
            return;
        const int nHeaderBits = ReadBE16(pPayload);
        const int nHeaderBytes = (nHeaderBits + 7) / 8;
        int nData = 2 + nHeaderBytes;
        if (nHeaderBits < 16 || nData > nPayloadLen)
            return;
        for (int h = 0; h + 2 <= nHeaderBytes; h += 2) {
            const int nUnit = ReadBE16(pPayload + 2 + h) >> 3;
            if (nUnit < 1 || nUnit > nPayloadLen - nData || nUnit + 7 > 0x1FFF)
                break;
            const int nFrameLen = nUnit + 7;
            const uint8_t abyAdts[7] = {
                0xFF,
                0xF1,
                static_cast<uint8_t>(0x40 | (SampleRateToIndex(m_nSampleRate) << 2) |
                                     ((GetChannels() >> 2) & 1)),
                static_cast<uint8_t>(((GetChannels() & 3) << 6) | ((nFrameLen >> 11) & 3)),
                static_cast<uint8_t>((nFrameLen >> 3) & 0xFF),
                static_cast<uint8_t>(((nFrameLen & 7) << 5) | 0x1F),
                0xFC,
            };
            Append(abyAdts, 7);
            Append(pPayload + nData, nUnit);
            nData += nUnit;
        }
    } else if (m_nEncodeType == ENCODE_AUDIO_MPEG) {
        if (nPayloadLen > 4)
            Append(pPayload + 4, nPayloadLen - 4);
    } else {
        Append(pPayload, nPayloadLen);
    }
}

bool CRTPAudioContainer::OutputFrame(int nSampleRate, int nChannels)
{
    if (!m_pBuffer)
        return true;
    ++m_nFrameCount;
    if (!DropForLoss() && !m_pBuffer->empty()) {
        if (!m_bHaveFirst) {
            m_nFirstTimeStamp = m_nTimeStamp;
            m_bHaveFirst = true;
        }
        FrameInfo stFrame;
        std::memset(&stFrame, 0, sizeof(stFrame));
        stFrame.nFrameType = FRAME_TYPE_AUDIO;
        stFrame.nEncodeType = m_nEncodeType;
        stFrame.byStreamCount = static_cast<uint8_t>(m_nChannelCount);
        stFrame.nChannels = nChannels;
        stFrame.nSampleRate = nSampleRate;
        stFrame.nSequence = m_nFrameCount;
        const uint64_t nTicks = static_cast<uint32_t>(m_nTimeStamp - m_nFirstTimeStamp);
        stFrame.nTimeStamp =
            nSampleRate > 0
                ? static_cast<int32_t>(nTicks * 1000 / static_cast<uint64_t>(nSampleRate))
                : 0;
        Deliver(&stFrame);
    }
    m_bNewBuffer = true;
    return true;
}

// ------------------------------------------------------------ others

void CRTPOthersContainer::InputPacket(const uint8_t* pPacket, int nLen)
{
    if (!StartPacket(pPacket, nLen, &m_bNewBuffer))
        return;
    Append(Payload(pPacket), m_nPayloadLen);
}

bool CRTPOthersContainer::EndFrame()
{
    if (!m_pBuffer)
        return true;
    ++m_nFrameCount;
    if (!DropForLoss() && !m_pBuffer->empty()) {
        FrameInfo stFrame;
        std::memset(&stFrame, 0, sizeof(stFrame));
        stFrame.nFrameType = FRAME_TYPE_DATA;
        stFrame.nSequence = m_nFrameCount;
        Deliver(&stFrame);
    }
    m_bNewBuffer = true;
    return true;
}

} // namespace StreamParser
} // namespace Kavro
