#include "StreamAnalzyer/WAV/WavStream.h"

#include <algorithm>
#include <cstring>

namespace Kavro {
namespace StreamParser {

namespace {

uint16_t ReadLE16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t ReadLE32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

const int kFormatPcm = 1;
const int kFormatImaAdpcm = 17;

} // namespace

CWavStream::CWavStream()
    : m_nFmtSize(0), m_wFormatTag(0), m_wChannels(0), m_nSampleRate(0), m_nByteRate(0),
      m_wBlockAlign(0), m_wBitsPerSample(0), m_bFormatRead(false), m_bDataFound(false),
      m_nDataStart(0), m_nFrameSize(kFrameSize), m_nDataLength(0xFFFFFFFFu), m_nDelivered(0),
      m_nFrameCount(0)
{
}

CWavStream::~CWavStream() = default;

int CWavStream::ParseData(CLogicData* pData, IFrameCallBack* pSink)
{
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    const int nSize = pData->GetSize();
    if (!m_bFormatRead) {
        const uint8_t* p = pData->GetData(16, 20);
        if (p == nullptr)
            return pData->Consume(0);
        m_nFmtSize = ReadLE32(p);
        m_wFormatTag = ReadLE16(p + 4);
        m_wChannels = ReadLE16(p + 6);
        m_nSampleRate = ReadLE32(p + 8);
        m_nByteRate = ReadLE32(p + 12);
        m_wBlockAlign = ReadLE16(p + 16);
        m_wBitsPerSample = ReadLE16(p + 18);
        // One ADPCM block per frame; a block align of 0 would make no progress.
        if (m_wFormatTag == kFormatImaAdpcm && m_wBlockAlign != 0)
            m_nFrameSize = m_wBlockAlign;
        m_bFormatRead = true;
    }

    int q = 0;
    if (!m_bDataFound) {
        int nFound = -1;
        for (int i = 0; i + 4 <= nSize; ++i) {
            if (pData->GetByte(i) == 'd' && pData->GetByte(i + 1) == 'a' &&
                pData->GetByte(i + 2) == 't' && pData->GetByte(i + 3) == 'a') {
                nFound = i;
                break;
            }
        }
        if (nFound < 0) {
            // The format is read: only a code cut at the end matters now.
            return pData->Consume(std::max(0, nSize - 3));
        }
        const uint8_t* pSizeField = pData->GetData(nFound + 4, 4);
        if (pSizeField == nullptr) {
            pData->Consume(nFound);
            return PARSER_ERR_INDEX_RANGE;
        }
        m_nDataLength = ReadLE32(pSizeField);
        m_nDataStart = nFound + 8;
        m_bDataFound = true;
        q = m_nDataStart;
    }

    // Encode type by what the samples are: only PCM of 8 or 16 bits and IMA
    // ADPCM are named; any other data goes out as unknown audio.
    int nEncodeType = ENCODE_UNKNOWN;
    if (m_wFormatTag == kFormatPcm && m_wBitsPerSample == 16)
        nEncodeType = ENCODE_AUDIO_PCM16;
    else if (m_wFormatTag == kFormatPcm && m_wBitsPerSample == 8)
        nEncodeType = ENCODE_AUDIO_PCM8;
    else if (m_wFormatTag == kFormatImaAdpcm)
        nEncodeType = ENCODE_AUDIO_IMA_ADPCM;

    while (q < nSize) {
        const uint32_t nLeft = m_nDataLength - m_nDelivered;
        const int nFrameLen =
            static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(m_nFrameSize), nLeft));
        if (nFrameLen == 0)
            return pData->Consume(nSize); // the data chunk is over; what follows is not parsed
        if (nSize - q < nFrameLen)
            return pData->Consume(q);
        uint8_t* pBytes = pData->GetData(q, nFrameLen);
        if (pBytes == nullptr)
            return pData->Consume(q);
        FrameInfo stFrame;
        std::memset(&stFrame, 0, sizeof(stFrame));
        stFrame.nFrameType = FRAME_TYPE_AUDIO;
        stFrame.nStreamType = STREAM_TYPE_WAV;
        stFrame.nEncodeType = nEncodeType;
        stFrame.nChannels = m_wChannels;
        stFrame.nSampleRate = static_cast<int32_t>(m_nSampleRate);
        stFrame.nBitsPerSample = nEncodeType == ENCODE_UNKNOWN ? m_wBitsPerSample
                                 : (m_wBitsPerSample == 8 || m_wBitsPerSample == 16)
                                     ? m_wBitsPerSample
                                     : 16;
        stFrame.nSequence = ++m_nFrameCount;
        stFrame.pFrame = stFrame.pFrameBody = pBytes;
        stFrame.nFrameLen = stFrame.nFrameBodyLen = nFrameLen;
        m_nDelivered += static_cast<uint32_t>(nFrameLen);
        pData->SetFramePos(q, q);
        pSink->OnFrame(&stFrame);
        q += nFrameLen;
    }
    return pData->Consume(nSize);
}

} // namespace StreamParser
} // namespace Kavro
