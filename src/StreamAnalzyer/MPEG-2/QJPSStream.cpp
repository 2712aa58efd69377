/*
 * Cuts a byte stream into packs at the code 0x000001BA and delivers one frame per pack. ParseData
 * finds the pack bounds, DeliverPack hands each finished pack to ParsePack, and that walks the
 * packets with NextQJPSPacket, collecting audio and video payloads in m_frameBuffer. Descriptors
 * from a PS map and the last stamps are kept in members, so later packs without a map still get
 * their format and date-time. A pack is complete once the next start code arrives; until then it
 * stays in the input, and Flush supplies a start code to close the last one.
 */
#include "StreamAnalzyer/MPEG-2/QJPSStream.h"

#include <algorithm>
#include <cstring>

#include "StreamAnalzyer/MediaHelper.h"
#include "StreamAnalzyer/SPLog.h"

namespace Kavro {
namespace StreamParser {

namespace {

enum {
    kCodeSystemHeader = 0x1BB,
    kCodePSMap = 0x1BC,
    kCodePrivate1 = 0x1BD,
    kCodePadding = 0x1BE,
    kCodePrivate2 = 0x1BF,
    kCodeAudio = 0x1C0,
    kCodeVideo = 0x1E0,
    kPESHeaderLen = 9, // up to and including PES_header_data_length
};

using PSMapBytes::ReadBE16;

// Audio and video count under their first stream id alone (0xC0 and 0xE0). The pack header's 0xBA
// is not listed either, so the search passes over it byte by byte.
bool IsWalkedId(uint8_t byId)
{
    return (byId >= 0xBB && byId <= 0xBF) || byId == 0xC0 || byId == 0xE0;
}

bool IsLeapYear(int nYear)
{
    return (nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0;
}

int DaysInMonth(int nYear, int nMonth)
{
    switch (nMonth) {
    case 4:
    case 6:
    case 9:
    case 11:
        return 30;
    case 2:
        return IsLeapYear(nYear) ? 29 : 28;
    default:
        return 31;
    }
}

} // namespace

// Finds the next listed packet at or after nFrom; false means there is none. A damaged packet is
// still returned, with bDamaged set and perhaps no payload, so that the caller can step past it by
// nPos + nLen and go on.
bool NextQJPSPacket(const uint8_t* pPack, int nPackLen, int nFrom, QJPSPacket* pPacket)
{
    if (pPack == nullptr || pPacket == nullptr)
        return false;
    for (int i = std::max(nFrom, 0); i + 4 <= nPackLen; ++i) {
        if (pPack[i] != 0 || pPack[i + 1] != 0 || pPack[i + 2] != 1 || !IsWalkedId(pPack[i + 3]))
            continue;
        const uint8_t* p = pPack + i;
        const int nLeft = nPackLen - i;
        pPacket->nCode = 0x100u | p[3];
        pPacket->nPos = i;
        pPacket->pPayload = nullptr;
        pPacket->nPayloadLen = 0;
        pPacket->bDamaged = false;
        // Without a full length field the packet takes all that is left, which ends the walk.
        if (nLeft < 6) {
            pPacket->nLen = nLeft;
            pPacket->bDamaged = true;
            return true;
        }
        // The length field counts the bytes after itself, hence the 6 for start code and field. A
        // packet that claims more than the pack holds is cut at the pack's end and marked damaged.
        const int nTotal = ReadBE16(p + 4) + 6;
        pPacket->nLen = std::min(nTotal, nLeft);
        pPacket->bDamaged = nTotal > nLeft;
        if (pPacket->nCode != kCodeAudio && pPacket->nCode != kCodeVideo)
            return true;
        // p[8] may be read only when 9 bytes are there. A length field of 0 gives nLen 6 and ends
        // here.
        if (pPacket->nLen < kPESHeaderLen) {
            pPacket->bDamaged = true;
            return true;
        }
        const int nStart = kPESHeaderLen + p[8];
        // With a length field of 20 and p[8] = 5, nTotal is 26, the payload starts at 14 and 12
        // bytes are declared. If the pack has only 18 bytes left, nLen is 18 and the payload is
        // cut to 4.
        const int nDeclared = nTotal - 6 - 3 - p[8];
        if (nDeclared < 0 || nStart > pPacket->nLen) {
            pPacket->bDamaged = true;
            return true;
        }
        pPacket->pPayload = p + nStart;
        pPacket->nPayloadLen = std::min(nDeclared, pPacket->nLen - nStart);
        return true;
    }
    return false;
}

CQJPSStream::CQJPSStream()
    : m_bNextI(0), m_bPackFound(0), m_nPackStart(0), m_nNextPackStart(0), m_nPrevAudioTime(0),
      m_nPrevVideoTime(0), m_nAudioTime(0), m_nVideoTime(0), m_bAudioTimed(false),
      m_bVideoTimed(false), m_nResumeOffset(0), m_nResumePos(0), m_bBufferFailed(false)
{
    memset(&m_stVideoInfo, 0, sizeof(m_stVideoInfo));
    memset(&m_stAudioInfo, 0, sizeof(m_stAudioInfo));
    memset(&m_stVideoDateTime, 0, sizeof(m_stVideoDateTime));
    memset(&m_stAudioDateTime, 0, sizeof(m_stAudioDateTime));
    static const uint8_t kFlushCode[4] = {0x00, 0x00, 0x01, 0xBA};
    memcpy(m_abyFlushCode, kFlushCode, sizeof(m_abyFlushCode));
}

CQJPSStream::~CQJPSStream() = default;

int CQJPSStream::GetStreamType()
{
    return STREAM_TYPE_QJPS;
}

bool CQJPSStream::IsStartCode(uint32_t nCode)
{
    if (nCode != kPackStartCode)
        return false;
    m_nStartCode = nCode;
    return true;
}

bool CQJPSStream::IsSyncCode(uint32_t /*nCode*/)
{
    return true;
}

bool CQJPSStream::BuildFrame(CLogicData* /*pData*/, int /*nStart*/, FrameInfo* /*pFrame*/)
{
    return true;
}

void CQJPSStream::CheckFrame(CLogicData* /*pData*/, int /*nStart*/, FrameInfo* /*pFrame*/) {}

// Delivers the packs that end within the data and leaves an unfinished one at the front of the
// input for the next call. Clearing m_blocks first ends the life of the frame bodies handed out by
// the previous call.
int CQJPSStream::ParseData(CLogicData* pData, IFrameCallBack* pSink)
{
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    m_blocks.Clear();
    m_pCallBack = pSink;
    const int nSize = pData->GetSize();

    m_bPackFound = 0;
    int nScan = 0;
    // The saved scan position is used only if the data still begins at the waiting pack: same
    // stream offset, enough bytes and a pack start code in front. Otherwise the scan starts over
    // at 0. m_nResumePos is at least 4 when set, so the four byte reads are in range.
    if (m_nResumePos > 0 && pData->GetStreamOffset() == m_nResumeOffset && nSize >= m_nResumePos &&
        pData->GetByte(0) == 0 && pData->GetByte(1) == 0 && pData->GetByte(2) == 1 &&
        pData->GetByte(3) == 0xBA) {
        m_bPackFound = 1;
        m_nPackStart = 0;
        nScan = m_nResumePos;
    }
    m_nResumePos = 0;

    // Two pack start codes cannot overlap, so the register never needs to
    // restart; its initial value matches no code before four bytes are in.
    uint32_t nCode = 0xFFFFFFFFu;
    for (int i = nScan; i < nSize; ++i) {
        nCode = (nCode << 8) | pData->GetByte(i);
        if (nCode != kPackStartCode)
            continue;
        const int nCodeStart = i - 3;
        if (!m_bPackFound) {
            m_bPackFound = 1;
            m_nPackStart = nCodeStart;
            continue;
        }
        // A start code both ends the pack before it and begins the next one.
        m_nNextPackStart = nCodeStart;
        DeliverPack(pData, m_nPackStart, m_nNextPackStart);
        m_nPackStart = m_nNextPackStart;
    }

    // A pack may wait for its end only up to this size, or the input would grow without limit.
    // After the drop, scanning goes on for the next start code.
    if (m_bPackFound && nSize - m_nPackStart > kMaxPackLen) {
        SP_LOG(SP_LOG_ERROR, "Pack at %llu has no end within %d bytes, dropped.\n",
               static_cast<unsigned long long>(pData->GetStreamOffset() +
                                               static_cast<uint64_t>(m_nPackStart)),
               static_cast<int>(kMaxPackLen));
        m_bPackFound = 0;
    }
    if (m_bPackFound) {
        // This is the offset the pack will have once the bytes before it are consumed, so it is
        // worked out before Consume.
        m_nResumeOffset = pData->GetStreamOffset() + static_cast<uint64_t>(m_nPackStart);
        // The last three bytes may be the beginning of a start code and are scanned again: a pack
        // waiting with 1000 bytes resumes at 997. The minimum of 4 keeps the pack's own start code
        // from being taken as its end.
        m_nResumePos = std::max(nSize - m_nPackStart - 3, 4);
        pData->Consume(m_nPackStart);
    } else {
        // With no pack open, up to three bytes are kept, as a start code may be split between two
        // inputs.
        pData->Consume(nSize > 3 ? nSize - 3 : 0);
    }
    m_bPackFound = 0;
    return PARSER_OK;
}

void CQJPSStream::DeliverPack(CLogicData* pData, int nStart, int nEnd)
{
    const int nLen = nEnd - nStart;
    uint8_t* pPack = pData->GetData(nStart, nLen);
    if (pPack == nullptr) {
        SP_LOG(SP_LOG_ERROR, "Pack of %d bytes not readable, MAYBE malloc failed!\n", nLen);
        return;
    }
    FrameInfo stFrame;
    memset(&stFrame, 0, sizeof(stFrame));
    if (ParsePack(pPack, nLen, &stFrame) == 0) {
        // ParsePack leaves pFrame and nFrameLen on the payload copy. They are changed here to the
        // whole pack, while pFrameBody stays on the payloads.
        stFrame.pFrame = pPack;
        stFrame.nFrameLen = nLen;
        pData->SetFramePos(nStart, nStart);
        CallBackFrame(&stFrame);
    }
    m_frameBuffer.Clear();
}

// Adds a pack start code to the input so that ParseData sees the end of the waiting pack and
// delivers it.
int CQJPSStream::Flush(CLogicData* pData, IFrameCallBack* pSink)
{
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    if (pData->SetData(m_abyFlushCode, sizeof(m_abyFlushCode)) != PARSER_OK)
        return PARSER_OK;
    ParseData(pData, pSink);
    // The code only closed the last pack: it starts none, so a further flush
    // or input delivers no empty pack.
    pData->Consume(pData->GetSize());
    m_nResumePos = 0;
    return PARSER_OK;
}

// Fills the frame from one pack. Damage is reported through nParseState while the result stays 0,
// so a damaged pack is still delivered; -1 is for null or empty arguments. When a pack mixes audio
// and video, the last such packet decides the frame type, and the body holds the payloads of both
// in pack order.
int CQJPSStream::ParsePack(const uint8_t* pPack, int nLen, FrameInfo* pFrame)
{
    if (pPack == nullptr || nLen < 1 || pFrame == nullptr)
        return -1;
    m_frameBuffer.Clear();
    m_bBufferFailed = false;
    bool bDamaged = false;
    QJPSPacket stPacket;
    int nPos = 0;
    while (NextQJPSPacket(pPack, nLen, nPos, &stPacket)) {
        bDamaged = bDamaged || stPacket.bDamaged;
        switch (stPacket.nCode) {
        case kCodePSMap:
            ParsePSMap(pPack + stPacket.nPos, stPacket.nLen);
            break;
        case kCodeAudio:
            pFrame->nFrameType = FRAME_TYPE_AUDIO;
            OnAudioPES(stPacket, pPack);
            break;
        case kCodeVideo:
            pFrame->nFrameType = FRAME_TYPE_VIDEO;
            OnVideoPES(stPacket, pPack);
            break;
        default:
            break;
        }
        nPos = stPacket.nPos + stPacket.nLen;
    }

    pFrame->nStreamType = STREAM_TYPE_QJPS;
    if (pFrame->nFrameType == FRAME_TYPE_VIDEO) {
        pFrame->nEncodeType = CodeToEncodeType(m_stVideoInfo.wCodec);
        pFrame->nSequence = ++m_nVideoCount;
        pFrame->nDeinterlace = 2;
        // A map seen since the last video or audio marks this picture as a key frame. A pack with
        // map and video gives I, and a following pack with video alone gives P.
        pFrame->nFrameSubType = m_bNextI ? FRAME_SUBTYPE_I : FRAME_SUBTYPE_P;
        m_bNextI = 0;
        pFrame->nWidth = m_stVideoInfo.wWidth;
        pFrame->nHeight = m_stVideoInfo.wHeight;
        // Whole-number division: 30000/1001 gives 29. A zero denominator, as before the first map,
        // gives 25.
        pFrame->nFrameRate = m_stVideoInfo.wFrameRateDen != 0
                                 ? m_stVideoInfo.wFrameRateNum / m_stVideoInfo.wFrameRateDen
                                 : 25;
        // The time counts at 45 kHz, half the PTS clock, so 45 units are one millisecond.
        pFrame->nTimeStamp = static_cast<int32_t>(m_nVideoTime / 45);
        // Needs the subtype set above, since a key frame restarts the time step.
        AdvanceDateTime(pFrame);
        FillVideoInfo(pFrame);
    } else if (pFrame->nFrameType == FRAME_TYPE_AUDIO) {
        pFrame->nEncodeType = m_stAudioInfo.wEncodeType;
        pFrame->nSampleRate = static_cast<int32_t>(m_stAudioInfo.dwSampleRate);
        pFrame->nBitsPerSample = m_stAudioInfo.wBitsPerSample;
        pFrame->nChannels = m_stAudioInfo.wChannels;
        pFrame->nSequence = ++m_nAudioCount;
        pFrame->nTimeStamp = static_cast<int32_t>(m_nAudioTime / 45);
        AdvanceDateTime(pFrame);
    }

    const int nBody = m_frameBuffer.GetSize();
    // m_frameBuffer is cleared again for the next pack, so the body goes into m_blocks, which
    // lasts until the next ParseData.
    uint8_t* pBody = nBody > 0 ? m_blocks.AddBlock(m_frameBuffer.GetData(), nBody) : nullptr;
    if (pBody == nullptr && nBody > 0) {
        SP_LOG(SP_LOG_ERROR, "Frame copy of %d bytes failed, MAYBE malloc failed!\n", nBody);
        bDamaged = true;
    }
    pFrame->pFrameBody = pFrame->pFrame = pBody;
    pFrame->nFrameBodyLen = pFrame->nFrameLen = pBody != nullptr ? nBody : 0;
    pFrame->nParseState =
        bDamaged || m_bBufferFailed ? PARSE_STATE_BAD_INNER_BLOCK : PARSE_STATE_OK;
    return 0;
}

// Reads the audio and video descriptors from a PS map. Values from an earlier map stay in force
// when this one is cut short or lacks an entry.
void CQJPSStream::ParsePSMap(const uint8_t* pMap, int nLen)
{
    // Whatever the map holds, it announces a key frame.
    m_bNextI = 1;
    if (pMap == nullptr || nLen < 10)
        return;
    // The two lengths chain the layout: with 6 bytes of program info, the length of the stream
    // table is at 16 and its first entry at 18.
    const int nESMapLenPos = 10 + ReadBE16(pMap + 8);
    if (nESMapLenPos + 2 > nLen)
        return;
    const int nFirst = nESMapLenPos + 2;
    const int nEnd = std::min(nFirst + ReadBE16(pMap + nESMapLenPos), nLen);
    // An entry is stream type, stream id, a 2-byte info length and that many descriptor bytes. One
    // that runs past the table's end stops the walk before its bytes are read.
    for (int i = nFirst; i + 4 <= nEnd;) {
        const uint8_t byStreamId = pMap[i + 1];
        const int nInfoLen = ReadBE16(pMap + i + 2);
        if (i + 4 + nInfoLen > nEnd)
            break;
        const uint8_t* pDescriptor = pMap + i + 4;
        if (byStreamId == 0xE0 && nInfoLen >= kQJESDescriptorLen) {
            ReadQJVideoDescriptor(pDescriptor, &m_stVideoInfo);
            // Sets the date-time anew from the map; AdvanceDateTime then moves it on frame by
            // frame.
            PackedTimeToDateTime(&m_stVideoDateTime, &m_stVideoInfo.dwDateTime);
        } else if (byStreamId == 0xC0 && nInfoLen >= kQJESDescriptorLen) {
            ReadQJAudioDescriptor(pDescriptor, &m_stAudioInfo);
            PackedTimeToDateTime(&m_stAudioDateTime, &m_stAudioInfo.dwDateTime);
        }
        i += 4 + nInfoLen;
    }
}

void CQJPSStream::OnVideoPES(const QJPSPacket& packet, const uint8_t* pPack)
{
    TakePES(packet, pPack, &m_nVideoTime);
}

void CQJPSStream::OnAudioPES(const QJPSPacket& packet, const uint8_t* pPack)
{
    // Sound after a map cancels the key frame mark, so in a pack ordered map, audio, video the
    // picture counts as P.
    m_bNextI = 0;
    TakePES(packet, pPack, &m_nAudioTime);
}

// Takes the stamp and the payload of one packet. A packet without a readable stamp leaves *pnTime
// at the last known time, and one without payload can still give a stamp.
void CQJPSStream::TakePES(const QJPSPacket& packet, const uint8_t* pPack, uint32_t* pnTime)
{
    const uint8_t* pPES = pPack + packet.nPos;
    if (packet.nLen >= kPESHeaderLen)
        ReadHalfPTS(pPES[7], pPES + kPESHeaderLen,
                    std::min<int>(pPES[8], packet.nLen - kPESHeaderLen), pnTime);
    if (packet.pPayload != nullptr && packet.nPayloadLen > 0 &&
        m_frameBuffer.Append(packet.pPayload, packet.nPayloadLen) != PARSER_OK)
        m_bBufferFailed = true;
}

// Reads the 33-bit PTS without its lowest bit, so that it fits in 32 bits. The fields 21 00 05 BF
// 21 (hex) hold PTS 90000: 2 << 14, 191 << 6 and 33 >> 2 add up to 45000, which is 1000 ms.
void CQJPSStream::ReadHalfPTS(uint8_t byFlags, const uint8_t* pFields, int nHeaderLen,
                              uint32_t* pnTime)
{
    if (pFields == nullptr || pnTime == nullptr)
        return;
    const int nPtsDts = byFlags >> 6;
    // A PTS alone needs 5 header bytes, PTS with DTS 10. With other flags or fewer bytes *pnTime
    // is left as it was.
    if (!((nPtsDts == 2 && nHeaderLen > 4) || (nPtsDts == 3 && nHeaderLen >= 10)))
        return;
    uint32_t nTime = 0;
    // The low bit of bytes 0, 2 and 4 is a marker; where it is clear, that part of the time counts
    // as zero.
    if (pFields[0] & 1)
        nTime |= (static_cast<uint32_t>(pFields[0] & 0x0E) << 28) |
                 (static_cast<uint32_t>(pFields[1]) << 21);
    if (pFields[2] & 1)
        nTime |= (static_cast<uint32_t>(pFields[2] >> 1) << 14) |
                 (static_cast<uint32_t>(pFields[3]) << 6);
    if (pFields[4] & 1)
        nTime |= static_cast<uint32_t>(pFields[4] >> 2);
    *pnTime = nTime;
}

// Moves the stream's running date-time on by the time since its previous frame and stamps the
// frame with it. Video and audio keep separate clocks.
void CQJPSStream::AdvanceDateTime(FrameInfo* pFrame)
{
    uint32_t* pnPrev;
    uint32_t nTime;
    FrameDateTime* pDateTime;
    if (pFrame->nFrameType == FRAME_TYPE_VIDEO) {
        // A key frame follows a map, which may just have set the date-time, so its step is made 0.
        // The first picture has no earlier time to count from and gets 0 too.
        if (pFrame->nFrameSubType == FRAME_SUBTYPE_I || !m_bVideoTimed)
            m_nPrevVideoTime = m_nVideoTime;
        m_bVideoTimed = true;
        pnPrev = &m_nPrevVideoTime;
        nTime = m_nVideoTime;
        pDateTime = &m_stVideoDateTime;
    } else if (pFrame->nFrameType == FRAME_TYPE_AUDIO) {
        if (!m_bAudioTimed)
            m_nPrevAudioTime = m_nAudioTime;
        m_bAudioTimed = true;
        pnPrev = &m_nPrevAudioTime;
        nTime = m_nAudioTime;
        pDateTime = &m_stAudioDateTime;
    } else {
        return;
    }
    // Unsigned: a time that wrapped past 2^32 still gives the step.
    const uint32_t nStep = nTime - *pnPrev;
    // From 45000 to 46800 the step is 1800, which adds 40 ms.
    pDateTime->nMilliSecond += static_cast<int32_t>(nStep / 45);
    NormalizeDateTime(pDateTime);
    pFrame->stDateTime = *pDateTime;
    *pnPrev = nTime;
}

// Carries overflow upward from milliseconds, so the order of the steps matters. 28 February 2023
// 23:59:59.980 plus 40 ms arrives as 1020 ms, goes through second 60, minute 60 and hour 24 to day
// 29, and ends as 1 March 00:00:00.020.
void CQJPSStream::NormalizeDateTime(FrameDateTime* pDateTime)
{
    if (pDateTime == nullptr)
        return;
    if (pDateTime->nMilliSecond >= 1000) {
        pDateTime->nSecond += pDateTime->nMilliSecond / 1000;
        pDateTime->nMilliSecond %= 1000;
    }
    if (pDateTime->nSecond >= 60) {
        pDateTime->nMinute += pDateTime->nSecond / 60;
        pDateTime->nSecond %= 60;
    }
    if (pDateTime->nMinute >= 60) {
        pDateTime->nHour += pDateTime->nMinute / 60;
        pDateTime->nMinute %= 60;
    }
    if (pDateTime->nHour >= 24) {
        pDateTime->nDay += pDateTime->nHour / 24;
        pDateTime->nHour %= 24;
    }
    // The month check leaves a date with month 0 alone, as it stands before any map was read.
    if (pDateTime->nMonth >= 1 && pDateTime->nMonth <= 12 &&
        pDateTime->nDay > DaysInMonth(pDateTime->nYear, pDateTime->nMonth)) {
        pDateTime->nDay = 1;
        if (++pDateTime->nMonth > 12) {
            pDateTime->nMonth = 1;
            ++pDateTime->nYear;
        }
    }
}

// Translates the codec number of the video descriptor. 2 and 8 map to separate H.264 types.
// Unlisted numbers, including the 0 held before the first map, give ENCODE_UNKNOWN.
int CQJPSStream::CodeToEncodeType(int nCode)
{
    switch (nCode) {
    case 1:
        return ENCODE_VIDEO_MPEG4;
    case 2:
        return ENCODE_VIDEO_H264_ALT;
    case 5:
        return ENCODE_VIDEO_MJPEG;
    case 8:
        return ENCODE_VIDEO_H264;
    case 11:
        return ENCODE_VIDEO_SVAC;
    case 12:
        return ENCODE_VIDEO_H265;
    default:
        return ENCODE_UNKNOWN;
    }
}

} // namespace StreamParser
} // namespace Kavro
