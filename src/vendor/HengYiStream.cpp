/*
 * Settles on a file header once, then cuts the stream into audio and video frames. ParseData holds
 * back the generic scan until FindFileHeader has met a file header or a first frame header.
 * BuildFrame later takes the audio sample rate and a video frame rate from the stored header,
 * which stays all zero if the stream began without one.
 */
#include "vendor/HengYiStream.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Kavro {
namespace StreamParser {

CHengYiStream::CHengYiStream() : m_bySettled(0), m_nVideoCount(1), m_nAudioCount(1)
{
    std::memset(m_abyFileHeader, 0, sizeof(m_abyFileHeader));
}

int CHengYiStream::GetStreamType()
{
    return STREAM_TYPE_HENGYI;
}

bool CHengYiStream::IsStartCode(uint32_t nCode)
{
    return nCode == kCode;
}

bool CHengYiStream::IsSyncCode(uint32_t nCode)
{
    return nCode == kCode;
}

int CHengYiStream::ParseData(CLogicData* pData, IFrameCallBack* pSink)
{
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    if (m_bySettled == 0 && !FindFileHeader(pData))
        return PARSER_OK;
    return CStreamParseBase::ParseData(pData, pSink);
}

bool CHengYiStream::FindFileHeader(CLogicData* pData)
{
    const int nSize = pData->GetSize();
    uint32_t nCode = 0xFFFFFFFFu;
    for (int i = 0; i < nSize; ++i) {
        nCode = (nCode << 8) | pData->GetByte(i);
        if (i < 3)
            continue;
        if (nCode == kFileCode) {
            const uint8_t* p = pData->GetData(i - 3, kFileHeaderLen);
            if (p == nullptr) {
                // The code is here but its 19 bytes are not: dropping what lies before it puts the
                // header at the front for the next call.
                pData->Consume(i - 3);
                return false;
            }
            std::memcpy(m_abyFileHeader, p, kFileHeaderLen);
            m_bySettled = 1;
            return true;
        }
        if (nCode == kCode) {
            // Frames without a file header also settle the search, so a later file header is not
            // looked for.
            m_bySettled = 1;
            return true;
        }
    }
    EndParse();
    // The last three bytes may begin a code: of 10 bytes, 7 go and 3 stay.
    pData->Consume(std::max(0, nSize - 3));
    return false;
}

bool CHengYiStream::BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    const uint8_t* pHeader = pData->GetData(nStart, kHeaderLen);
    if (pHeader == nullptr)
        return false;
    pFrame->nStreamType = STREAM_TYPE_HENGYI;
    const uint8_t byKind = pHeader[4];
    if (byKind != 1 && byKind != 2 && byKind != 8) {
        MarkBad(pFrame);
        return true;
    }
    // The length counts from offset 18, inside the 22-byte header. A field of 100 gives a frame of
    // 118 bytes with a payload of 96.
    const int64_t nFrameLen = static_cast<int64_t>(SmallReadU32LE(pHeader + 14)) + 18;
    // A rest shorter than the header's own remainder is damage.
    switch (TakeFrame(pData, nStart, nFrameLen, kHeaderLen, nFrameLen - kHeaderLen, pFrame)) {
    case BYTES_WAIT:
        return false;
    case BYTES_BAD:
        return true;
    default:
        break;
    }
    if (byKind == 8) {
        pFrame->nFrameType = FRAME_TYPE_AUDIO;
        pFrame->nSampleRate = GetFileSampleRate();
        pFrame->nChannels = 1;
        pFrame->nBitsPerSample = 16;
        pFrame->nSequence = static_cast<int32_t>(m_nAudioCount++);
        return true;
    }
    pFrame->nFrameType = FRAME_TYPE_VIDEO;
    pFrame->nSequence = static_cast<int32_t>(m_nVideoCount++);
    ChooseCodec(pFrame->pFrameBody, pFrame->nFrameBodyLen);
    ParsePayload(pFrame);
    // Runs after ParsePayload so that the file header's rate wins; a rate of 0 leaves the frame as
    // it was.
    if (GetFileFrameRate() != 0)
        pFrame->nFrameRate = GetFileFrameRate();
    pFrame->nDeinterlace = 2;
    FillKeyFrame(pFrame);
    return true;
}

void CHengYiStream::CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    NextCodeCheck(pData, nStart, pFrame);
}

CHengYiFile::CHengYiFile()
{
    m_pStreamParser = new (std::nothrow) CHengYiStream();
}

} // namespace StreamParser
} // namespace Kavro
