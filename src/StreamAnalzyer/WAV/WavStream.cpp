/*
 * Turns a WAV byte stream, fed piece by piece, into timed audio frames for a callback. ParseData
 * drives a stage machine that first decides between a walk over the chunks and a plain search for
 * the "data" code, then cuts the samples into frames. Each stage consumes only what it has
 * finished with, so a header or frame cut by the end of the buffer is met again on the next call.
 * The byte count kept by Deliver gives both the time stamps and the point where the data chunk
 * ends, and Flush sends out the remainder.
 */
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
    // Each byte is widened before its shift, because p[3] << 24 on a plain int would reach the
    // sign bit from 0x80 on.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

const int kFormatPcm = 1;
const int kFormatALaw = 6;
const int kFormatMuLaw = 7;
const int kFormatImaAdpcm = 17;

} // namespace

CWavStream::CWavStream()
    : m_wFormatTag(0), m_wChannels(0), m_nSampleRate(0), m_nByteRate(0), m_wBlockAlign(0),
      m_wBitsPerSample(0), m_eStage(kStageRiff), m_bFormatRead(false), m_nFrameSize(kFrameSize),
      m_nSkip(0), m_nDataLength(UINT64_MAX), m_nDelivered(0), m_nFrameCount(0), m_byNoInput(0)
{
}

CWavStream::~CWavStream() = default;

void CWavStream::ReadFormat(const uint8_t* p)
{
    m_wFormatTag = ReadLE16(p);
    m_wChannels = ReadLE16(p + 2);
    m_nSampleRate = ReadLE32(p + 4);
    m_nByteRate = ReadLE32(p + 8);
    m_wBlockAlign = ReadLE16(p + 12);
    m_wBitsPerSample = ReadLE16(p + 14);
    // One ADPCM block per frame; a block align of 0 would make no progress.
    if (m_wFormatTag == kFormatImaAdpcm && m_wBlockAlign != 0)
        m_nFrameSize = m_wBlockAlign;
    m_bFormatRead = true;
}

bool CWavStream::FindLegacyData(CLogicData* pData, int* pnPos, int* pnResult)
{
    const int nSize = pData->GetSize();
    if (!m_bFormatRead) {
        // Offset 20 is 12 bytes of RIFF header plus 8 of chunk header. It holds only while the
        // buffer begins at the start of the stream, so m_bFormatRead keeps later calls, made after
        // bytes were consumed, from reading the format again.
        const uint8_t* p = pData->GetData(20, 16);
        if (p == nullptr) {
            *pnResult = pData->Consume(0);
            return false;
        }
        ReadFormat(p);
    }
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
        *pnResult = pData->Consume(std::max(0, nSize - 3));
        return false;
    }
    const uint8_t* pSizeField = pData->GetData(nFound + 4, 4);
    // Consumes up to the code but not the code itself, so the next search finds it at position 0.
    if (pSizeField == nullptr) {
        pData->Consume(nFound);
        *pnResult = PARSER_ERR_INDEX_RANGE;
        return false;
    }
    const uint32_t nLength = ReadLE32(pSizeField);
    m_nDataLength = nLength == 0 || nLength == 0xFFFFFFFFu ? UINT64_MAX : nLength;
    *pnPos = nFound + 8;
    return true;
}

// Frames must be delivered in stream order: the time comes from m_nDelivered as it stood before
// this frame, and only then is nLen added.
void CWavStream::Deliver(CLogicData* pData, int nPos, int nLen, IFrameCallBack* pSink)
{
    uint8_t* pBytes = pData->GetData(nPos, nLen);
    if (pBytes == nullptr)
        return;
    // Encode type by what the samples are: PCM of 8 or 16 bits, G.711 and
    // IMA ADPCM are named; any other data goes out as unknown audio.
    int nEncodeType = ENCODE_UNKNOWN;
    if (m_wFormatTag == kFormatPcm && m_wBitsPerSample == 16)
        nEncodeType = ENCODE_AUDIO_PCM16;
    else if (m_wFormatTag == kFormatPcm && m_wBitsPerSample == 8)
        nEncodeType = ENCODE_AUDIO_PCM8;
    else if (m_wFormatTag == kFormatALaw)
        nEncodeType = ENCODE_AUDIO_G711A;
    else if (m_wFormatTag == kFormatMuLaw)
        nEncodeType = ENCODE_AUDIO_G711U;
    else if (m_wFormatTag == kFormatImaAdpcm)
        nEncodeType = ENCODE_AUDIO_IMA_ADPCM;
    FrameInfo stFrame;
    // Zeroed so that nTimeFlags stays 0 when no time can be worked out below.
    std::memset(&stFrame, 0, sizeof(stFrame));
    stFrame.nFrameType = FRAME_TYPE_AUDIO;
    stFrame.nStreamType = STREAM_TYPE_WAV;
    stFrame.nEncodeType = nEncodeType;
    stFrame.nChannels = m_wChannels;
    stFrame.nSampleRate = static_cast<int32_t>(m_nSampleRate);
    // A known type with another width in its header, such as the 4 bits of IMA ADPCM, is reported
    // as 16; unknown data keeps the header's value.
    stFrame.nBitsPerSample = nEncodeType == ENCODE_UNKNOWN                       ? m_wBitsPerSample
                             : (m_wBitsPerSample == 8 || m_wBitsPerSample == 16) ? m_wBitsPerSample
                                                                                 : 16;
    // The time of the first sample, counted from the data's start where the
    // samples have a fixed size.
    uint64_t nSamples = UINT64_MAX;
    if (m_wBlockAlign != 0 && nEncodeType != ENCODE_UNKNOWN) {
        // In 16-bit mono at 8000 Hz the second frame starts after 4096 bytes, which is 4096 / 2 =
        // 2048 samples and a time of 2048 * 90000 / 8000 = 23040.
        nSamples = m_nDelivered / m_wBlockAlign;
        if (nEncodeType == ENCODE_AUDIO_IMA_ADPCM) {
            const uint64_t nChannels = m_wChannels != 0 ? m_wChannels : 1;
            // Each block opens with 4 bytes per channel that carry one sample, and every further
            // byte holds two: a mono block of 256 bytes gives (256 - 4) * 2 + 1 = 505. A block no
            // larger than its headers gives 0 and hence no time.
            const uint64_t nPerBlock = m_wBlockAlign > 4 * nChannels
                                           ? (m_wBlockAlign - 4 * nChannels) * 2 / nChannels + 1
                                           : 0;
            nSamples =
                m_nFrameSize == m_wBlockAlign && nPerBlock != 0 ? nSamples * nPerBlock : UINT64_MAX;
        }
    }
    if (nSamples != UINT64_MAX && m_nSampleRate != 0) {
        stFrame.nTimeFlags = FRAME_TIME_PTS;
        stFrame.nPts =
            static_cast<int64_t>(static_cast<unsigned __int128>(nSamples) * 90000 / m_nSampleRate);
        stFrame.nDts = stFrame.nPts;
    }
    stFrame.nSequence = ++m_nFrameCount;
    stFrame.pFrame = stFrame.pFrameBody = pBytes;
    stFrame.nFrameLen = stFrame.nFrameBodyLen = nLen;
    m_nDelivered += static_cast<uint64_t>(nLen);
    pData->SetFramePos(nPos, nPos);
    pSink->OnFrame(&stFrame);
}

int CWavStream::ParseData(CLogicData* pData, IFrameCallBack* pSink)
{
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    const int nSize = pData->GetSize();
    int q = 0;
    while (m_eStage != kStageData) {
        // A skipped chunk can be longer than the buffer, so the rest is carried in m_nSkip from
        // call to call, and no chunk header is read until it reaches 0.
        if (m_nSkip > 0) {
            const int nTake = static_cast<int>(std::min<uint64_t>(m_nSkip, uint64_t(nSize - q)));
            q += nTake;
            m_nSkip -= static_cast<uint64_t>(nTake);
            if (m_nSkip > 0)
                return pData->Consume(q);
            continue;
        }
        if (m_eStage == kStageRiff) {
            const uint8_t* p = pData->GetData(q, 12);
            if (p == nullptr)
                return pData->Consume(q);
            // On a mismatch q stays where it is, so the legacy search covers these same 12 bytes
            // too.
            if (std::memcmp(p, "RIFF", 4) == 0 && std::memcmp(p + 8, "WAVE", 4) == 0) {
                q += 12;
                m_eStage = kStageChunks;
            } else {
                m_eStage = kStageLegacy;
            }
            continue;
        }
        if (m_eStage == kStageLegacy) {
            int nResult = 0;
            if (!FindLegacyData(pData, &q, &nResult))
                return nResult;
            m_eStage = kStageData;
            break;
        }
        const uint8_t* pHead = pData->GetData(q, 8);
        if (pHead == nullptr) {
            pData->Consume(q);
            return PARSER_ERR_INDEX_RANGE;
        }
        const uint32_t nChunk = ReadLE32(pHead + 4);
        if (std::memcmp(pHead, "data", 4) == 0) {
            m_nDataLength = nChunk == 0 || nChunk == 0xFFFFFFFFu ? UINT64_MAX : nChunk;
            q += 8;
            m_eStage = kStageData;
            break;
        }
        // The 16 format bytes must be buffered together with the chunk header; until they are, q
        // stays at the start of the chunk. A "fmt " chunk of under 16 bytes is passed over like an
        // unknown one.
        if (std::memcmp(pHead, "fmt ", 4) == 0 && nChunk >= 16) {
            const uint8_t* pFormat = pData->GetData(q + 8, 16);
            if (pFormat == nullptr) {
                pData->Consume(q);
                return PARSER_ERR_INDEX_RANGE;
            }
            ReadFormat(pFormat);
        }
        // Chunks are padded to an even size.
        q += 8;
        // A chunk of 7 bytes occupies 8. The 64-bit sum keeps 0xFFFFFFFF + 1 from wrapping to 0.
        m_nSkip = static_cast<uint64_t>(nChunk) + (nChunk & 1);
    }

    while (q < nSize) {
        // Frame lengths are capped by nLeft, so this difference cannot drop below zero. A PCM data
        // chunk of 10000 bytes gives frames of 4096, 4096 and 1808.
        const uint64_t nLeft = m_nDataLength - m_nDelivered;
        const int nFrameLen =
            static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(m_nFrameSize), nLeft));
        if (nFrameLen == 0)
            return pData->Consume(nSize); // the data chunk is over; what follows is not parsed
        if (nSize - q < nFrameLen)
            return pData->Consume(q);
        Deliver(pData, q, nFrameLen, pSink);
        q += nFrameLen;
    }
    return pData->Consume(nSize);
}

int CWavStream::Flush(CLogicData* pData, IFrameCallBack* pSink)
{
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    // Before the data stage no sample has been located, so there is nothing to deliver.
    if (m_eStage != kStageData)
        return PARSER_OK;
    // An empty piece makes the kept tail readable.
    if (pData->SetData(&m_byNoInput, 0) != PARSER_OK)
        return PARSER_OK;
    const int nSize = pData->GetSize();
    const uint64_t nLeft = m_nDataLength - m_nDelivered;
    // The cap keeps bytes that lie behind the data chunk out of the last frame.
    const int nLen = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(nSize), nLeft));
    if (nLen > 0)
        Deliver(pData, 0, nLen, pSink);
    return pData->Consume(nSize);
}

} // namespace StreamParser
} // namespace Kavro
