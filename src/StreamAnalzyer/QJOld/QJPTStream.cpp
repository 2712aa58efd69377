/*
 * Builds a FrameInfo for each block it is handed, choosing the video or the audio path by
 * m_nStartCode. A video block is measured from its 8-byte header and cut out by TakeBlock, after
 * which ParseMpeg4Payload reads the picture kind, size, rate and time from the body. Missing bytes
 * end in Truncated, and the two sequence counters advance only after a block was taken
 * successfully.
 */
#include "StreamAnalzyer/QJOld/QJPTStream.h"

#include <algorithm>
#include <climits>

#include "StreamAnalzyer/MediaHelper.h"
#include "StreamAnalzyer/QJOld/QJOldCommon.h"

namespace Kavro {
namespace StreamParser {

using namespace QJOld;

namespace {

const uint32_t kVolCode = 0x120;
const uint32_t kUserDataCode = 0x1B2;
const uint32_t kGovCode = 0x1B3;
// Bytes of the body the MPEG-4 header reader looks at.
const int kHeaderProbeLen = 100;

} // namespace

CQJPTStream::CQJPTStream() = default;

CQJPTStream::~CQJPTStream() = default;

int CQJPTStream::GetStreamType()
{
    return kStreamQJPT;
}

bool CQJPTStream::IsBlockCode(uint32_t nCode) const
{
    return nCode == kCodeQJPT || nCode == kCodeAudio;
}

bool CQJPTStream::BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    if (m_nStartCode == kCodeQJPT)
        return BuildVideoFrame(pData, nStart, pFrame);
    if (m_nStartCode == kCodeAudio)
        return BuildAudioFrame(pData, nStart, pFrame);
    return false;
}

bool CQJPTStream::BuildVideoFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    pFrame->nFrameType = FRAME_TYPE_VIDEO;
    pFrame->nEncodeType = ENCODE_VIDEO_MPEG4;
    pFrame->nStreamType = kStreamQJPT;
    pFrame->nDeinterlace = 2;
    const uint8_t* pHeader = pData->GetData(nStart, kHeaderLen);
    if (pHeader == nullptr)
        return Truncated(pFrame);
    const int32_t nBodyLen = static_cast<int32_t>(LE32(pHeader + 4));
    // The header is subtracted from the capacity, not added to the length, so a huge length cannot
    // overflow. Length bytes F0 FF FF FF read as -16 and fail the first test.
    if (nBodyLen < 0 || nBodyLen > pData->GetCapacity() - kHeaderLen) {
        // A length no picture can have: the block runs to the next sync code.
        pFrame->nParseState = PARSE_STATE_BAD_HEADER;
        return true;
    }
    bool bShort = false;
    // bShort separates the two null results: missing bytes go to Truncated, anything else rejects
    // the block with false.
    if (TakeBlock(pData, nStart, kHeaderLen, nBodyLen, m_bEndOfData, pFrame, &bShort) == nullptr)
        return bShort && Truncated(pFrame);
    ParseMpeg4Payload(pFrame->pFrameBody, nBodyLen, pFrame);
    FillVideoInfo(pFrame);
    pFrame->nSequence = ++m_nVideoCount;
    return true;
}

void CQJPTStream::ParseMpeg4Payload(const uint8_t* pBody, int nLen, FrameInfo* pFrame)
{
    // Only sub-type 0 leads on to the header scan; an empty body counts as a P picture.
    if (pBody == nullptr || nLen <= 0 ||
        m_esParser.GetSubType(pBody, static_cast<uint32_t>(nLen)) != 0) {
        pFrame->nFrameSubType = FRAME_SUBTYPE_P;
        return;
    }
    pFrame->nFrameSubType = FRAME_SUBTYPE_I;
    const int nProbe = std::min(nLen, kHeaderProbeLen);
    if (m_esParser.Parse(pBody, static_cast<uint32_t>(nProbe), pFrame) < 0) {
        pFrame->nWidth = 352;
        pFrame->nHeight = 288;
    }

    uint8_t byVolFlag = 0;
    uint32_t nCode = kCodeAllOnes;
    for (int i = 0; i < nLen; ++i) {
        // The last four bytes are kept as one big-endian code, so i stands on the final byte of a
        // code when it matches.
        nCode = (nCode << 8) | pBody[i];
        if (nCode == kVolCode) {
            if (i + 1 < nLen)
                m_esParser.ParseVOLFrameRate(pBody + i + 1, nLen - i - 1, pFrame, &byVolFlag);
        } else if (nCode == kUserDataCode && byVolFlag == 0) {
            if (i + 7 >= nLen)
                break;
            const uint8_t byRate = pBody[i + 7];
            // Rates up to 100 are taken as they are, 255 means 1, and the rest become 25: 30 stays
            // 30, 120 gives 25.
            pFrame->nFrameRate = byRate > 100 ? (byRate == 255 ? 1 : 25) : byRate;
            i += 7;
            nCode = kCodeAllOnes;
        } else if (nCode == kGovCode) {
            if (i + 3 >= nLen)
                break;
            const uint8_t b1 = pBody[i + 1];
            const uint8_t b2 = pBody[i + 2];
            const uint8_t b3 = pBody[i + 3];
            // Five bits of hour, six of minute, a skipped bit, six of second: 54 B5 00 gives
            // 10:37:20.
            pFrame->stDateTime.nHour = b1 >> 3;
            pFrame->stDateTime.nMinute = ((b1 & 7) << 3) | (b2 >> 5);
            pFrame->stDateTime.nSecond = ((b2 & 15) << 2) | (b3 >> 6);
            const int64_t nTime = DateTimeToTime(&pFrame->stDateTime);
            pFrame->nTimeStamp =
                nTime >= INT32_MIN && nTime <= INT32_MAX ? static_cast<int32_t>(nTime) : -1;
            // Stepping over the used bytes and resetting nCode keeps them from forming part of a
            // later code.
            i += 3;
            nCode = kCodeAllOnes;
        }
    }
}

bool CQJPTStream::BuildAudioFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    pFrame->nFrameType = FRAME_TYPE_AUDIO;
    pFrame->nStreamType = kStreamQJPTAudio;
    if (!BuildAudioRecord(pData, nStart, kShortAudioHeader, m_bEndOfData, pFrame))
        return Truncated(pFrame);
    pFrame->nSequence = ++m_nAudioCount;
    return true;
}

} // namespace StreamParser
} // namespace Kavro
