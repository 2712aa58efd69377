/*
 * Takes an MPEG-2 program stream apart and hands finished frames to the sink. InputData appends to
 * an input buffer, and Process cuts it into pack headers, maps and PES packets. What the headers
 * say gathers in m_stCur, while PES payloads gather in the frame buffer. H.264 and H.265 frames
 * are held back with a copy of their header state in m_stSaved, until the next packet shows
 * whether they go on. BuildFrameInfo turns that state into a FrameInfo, and the sink is called
 * from within InputData.
 */
#include "vendor/MPEG2PSDemux.h"

#include <cstring>
#include <new>

#include "ESParse/H264ESParser.h"
#include "StreamAnalzyer/MediaHelper.h"
#include "vendor/HikPsStream.h"

namespace Kavro {
namespace StreamParser {

namespace {

// Maps the stream type from the program map to an encode type. ParseMap compares the result with
// 0, so ENCODE_UNKNOWN has to be 0 for foreign types to fall through.
int VideoEncodeType(int nStreamType)
{
    switch (nStreamType) {
    case 0x02:
        return ENCODE_VIDEO_MPEG2;
    case 0x10:
        return ENCODE_VIDEO_MPEG4;
    case 0x1B:
        return ENCODE_VIDEO_H264;
    case 0x24:
        return ENCODE_VIDEO_H265;
    case 0xB0:
        return ENCODE_VIDEO_MAKER129;
    default:
        return ENCODE_UNKNOWN;
    }
}

int AudioEncodeType(int nStreamType)
{
    switch (nStreamType) {
    case 0x03:
    case 0x04:
        return ENCODE_AUDIO_MPEG;
    case 0x0F:
        return ENCODE_AUDIO_AAC;
    case 0x90:
        return ENCODE_AUDIO_G711A;
    case 0x91:
        return ENCODE_AUDIO_G711U;
    case 0x92:
        return ENCODE_AUDIO_MAKER92;
    case 0x93:
        return ENCODE_AUDIO_WAVE20;
    case 0x99:
        return ENCODE_AUDIO_WAVE68;
    case 0x81:
        return ENCODE_AUDIO_AC3;
    default:
        return ENCODE_UNKNOWN;
    }
}

bool IsLeapYear(int nYear)
{
    // 2000 is a leap year through the last test, 2100 is none.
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

uint32_t ReadBE32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

} // namespace

CMPEG2PSDemux::CMPEG2PSDemux(CHikPsStream* pSink)
    : m_pSink(pSink), m_nVideoEncodeType(0), m_nReadPos(0), m_nFill(0), m_nFrameFill(0),
      m_bPending(false), m_nBCounter(0), m_nLastPtsHalf(0), m_bMediaInfo(false), m_nInputKind(0)
{
    std::memset(&m_stFrame, 0, sizeof(m_stFrame));
    std::memset(&m_stCur, 0, sizeof(m_stCur));
    std::memset(&m_stSaved, 0, sizeof(m_stSaved));
    std::memset(m_abyMediaInfo, 0, sizeof(m_abyMediaInfo));
    Init();
}

CMPEG2PSDemux::~CMPEG2PSDemux() = default;

// Ends with both buffers or with neither. The result is kOk in either case; a failed allocation
// shows up as kNoBuffers from InputData.
uint32_t CMPEG2PSDemux::Init()
{
    FreeBuffers();
    m_pInput.reset(new (std::nothrow) uint8_t[kInputSize]);
    m_pFrameBuf.reset(new (std::nothrow) uint8_t[kFrameSize]);
    if (!m_pInput || !m_pFrameBuf)
        FreeBuffers();
    return kOk;
}

uint32_t CMPEG2PSDemux::FreeBuffers()
{
    m_pInput.reset();
    m_pFrameBuf.reset();
    m_nReadPos = m_nFill = m_nFrameFill = 0;
    return kOk;
}

uint32_t CMPEG2PSDemux::SetSink(CHikPsStream* pSink)
{
    m_pSink = pSink;
    return kOk;
}

// The caller must supply as many bytes as m_abyMediaInfo holds. From then on its audio values take
// the place of those in the stream's descriptors.
uint32_t CMPEG2PSDemux::SetMediaInfo(const uint8_t* pMediaInfo)
{
    if (pMediaInfo == nullptr)
        return kMissingArgument;
    std::memcpy(m_abyMediaInfo, pMediaInfo, sizeof(m_abyMediaInfo));
    m_bMediaInfo = true;
    return kOk;
}

// Clearing m_stCur also clears nMapSeen, so PES packets are passed over until a new map arrives.
// The buffers, the sink and the media info stay.
uint32_t CMPEG2PSDemux::Reset()
{
    m_nReadPos = m_nFill = m_nFrameFill = 0;
    std::memset(&m_stCur, 0, sizeof(m_stCur));
    std::memset(&m_stSaved, 0, sizeof(m_stSaved));
    m_bPending = false;
    m_nBCounter = 0;
    m_nLastPtsHalf = 0;
    return kOk;
}

uint32_t CMPEG2PSDemux::InputData(int nInputKind, const uint8_t* pData, uint32_t nLen)
{
    if (!m_pInput || !m_pFrameBuf)
        return kNoBuffers;
    // A chunk is taken whole or not at all. The sum is made in 64 bits, so a huge nLen cannot wrap
    // past the test.
    if (static_cast<uint64_t>(m_nFill) + nLen > kInputSize)
        return kBufferFull;
    if (pData == nullptr || nLen == 0)
        return kMissingArgument;
    std::memcpy(m_pInput.get() + m_nFill, pData, nLen);
    m_nFill += nLen;
    m_nInputKind = nInputKind;
    Process();
    return kOk;
}

// Moves the read position to the next pack header, 00 00 01 BA, as parsing can start afresh there.
// Callers step one byte ahead first, or the unit just refused would be found again.
void CMPEG2PSDemux::Resync()
{
    const uint8_t* p = m_pInput.get();
    for (uint32_t i = m_nReadPos; i + 4 <= m_nFill; ++i) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0xBA) {
            m_nReadPos = i;
            return;
        }
    }
    // The last three bytes stay, because they may be the beginning of a pack header's code that
    // the next input completes.
    if (m_nFill - m_nReadPos > 3)
        m_nReadPos = m_nFill - 3;
}

// ParseUnit returns the bytes it used or a negative code: -1 for more input needed, -2 for a
// damaged unit, -3 for no start code. Only -2 throws away the payload gathered so far.
void CMPEG2PSDemux::Process()
{
    for (;;) {
        const int nResult = ParseUnit(m_pInput.get() + m_nReadPos, m_nFill - m_nReadPos);
        if (nResult == -3) {
            ++m_nReadPos;
            Resync();
        } else if (nResult == -2) {
            m_bPending = false;
            m_nFrameFill = 0;
            ++m_nReadPos;
            Resync();
        } else if (nResult == -1) {
            // For input kind 1 the end of the buffered units ends the frame, so what was gathered
            // goes out at once.
            if (m_nInputKind == 1) {
                OutputFrame(m_stCur);
                m_bPending = false;
            }
            break;
        } else {
            m_nReadPos += static_cast<uint32_t>(nResult);
        }
    }
    // The unread rest moves to the front, since InputData appends at m_nFill and needs the room
    // behind it.
    if (m_nReadPos != 0) {
        std::memmove(m_pInput.get(), m_pInput.get() + m_nReadPos, m_nFill - m_nReadPos);
        m_nFill -= m_nReadPos;
        m_nReadPos = 0;
    }
}

int CMPEG2PSDemux::ParseUnit(const uint8_t* p, uint32_t n)
{
    if (n < 4)
        return -1;
    if (p[0] != 0 || p[1] != 0 || p[2] != 1)
        return -3;
    switch (p[3]) {
    case 0xBA:
        return ParsePackHeader(p, n);
    case 0xBC:
        return ParseMap(p, n);
    case 0xBD:
    case 0xBF:
    case 0xC0:
    case 0xE0:
        // Before the first map the codecs are unknown, so the packet is only stepped over by its
        // length, like units of other kinds.
        if (m_stCur.nMapSeen != 0)
            return ParsePES(p, n);
        break;
    default:
        break;
    }
    if (n < 6)
        return -1;
    // The length field counts the bytes behind it: 0x0010 makes a unit of 16 + 6 = 22 bytes.
    const uint32_t nTotal = ((static_cast<uint32_t>(p[4]) << 8) | p[5]) + 6;
    return n < nTotal ? -1 : static_cast<int>(nTotal);
}

int CMPEG2PSDemux::ParsePackHeader(const uint8_t* p, uint32_t n)
{
    if (n < 14)
        return -1;
    // The bits 01 at the top mark an MPEG-2 pack header.
    if ((p[4] & 0xC0) != 0x40)
        return -2;
    // The low three bits count stuffing bytes, so the header takes 14 to 21 bytes.
    const uint32_t nLen = (p[13] & 7u) + 14;
    if (n < nLen)
        return -1;
    // SCR base / 2: bits 32..1 of the 33-bit value.
    const uint64_t nScr =
        (static_cast<uint64_t>(p[4] & 0x38) << 27) | (static_cast<uint64_t>(p[4] & 0x03) << 28) |
        (static_cast<uint64_t>(p[5]) << 20) | (static_cast<uint64_t>(p[6] & 0xF8) << 12) |
        (static_cast<uint64_t>(p[6] & 0x03) << 13) | (static_cast<uint64_t>(p[7]) << 5) |
        (static_cast<uint64_t>(p[8] & 0xF8) >> 3);
    // Halving makes the 33-bit clock fit 32 bits, in steps of 1/45000 second.
    m_stCur.nScrHalf = static_cast<uint32_t>(nScr >> 1);
    // With exactly six stuffing bytes the last four carry the sequence number. Other pack headers
    // leave the earlier number in place.
    if (nLen == 20)
        m_stCur.nPackSequence = ReadBE32(p + 16);
    m_stCur.nUnitKind = 1;
    return static_cast<int>(nLen);
}

// Reads one descriptor into m_stCur. nLen includes the tag and length bytes, and a descriptor too
// short for its fields is ignored, leaving the earlier values.
void CMPEG2PSDemux::ParseDescriptor(const uint8_t* d, int nLen)
{
    switch (d[0]) {
    case 0x40:
        if (nLen < 12)
            return;
        // The fields run on across byte borders. With d[7] = 0x5C and d[8] = 0xB8 the month is 5,
        // the day (0xB8 + 1) & 0x1F = 25 and the hour 0x2E & 0x1F = 14.
        m_stCur.stDateTime.nYear = d[6] + 2000;
        m_stCur.stDateTime.nMonth = d[7] >> 4;
        m_stCur.stDateTime.nDay = ((d[7] << 1) + (d[8] >> 7)) & 0x1F;
        m_stCur.stDateTime.nHour = (d[8] >> 2) & 0x1F;
        m_stCur.stDateTime.nMinute = ((d[8] << 4) + (d[9] >> 4)) & 0x3F;
        m_stCur.stDateTime.nSecond = ((d[9] << 2) + (d[10] >> 6)) & 0x3F;
        // The recorders' own mask; stored files may rely on it.
        m_stCur.stDateTime.nMilliSecond = ((d[10] << 5) + (d[11] >> 3)) & 0x2FF;
        m_stCur.nTimeBits = d[11] & 7;
        break;
    case 0x41:
        if (nLen < 20)
            return;
        std::memcpy(m_stCur.abyDeviceId, d + 4, 16);
        break;
    case 0x42:
        if (nLen < 16)
            return;
        m_stCur.nVideoValue = (d[2] << 8) | d[3];
        m_stCur.nVideoYear = (d[4] >> 1) + 2000;
        m_stCur.nVideoMonth = (((d[4] & 1) << 3) | (d[5] >> 5)) & 15;
        m_stCur.nVideoDay = d[5] & 31;
        m_stCur.nWidth = (d[6] << 8) | d[7];
        m_stCur.nHeight = (d[8] << 8) | d[9];
        m_stCur.nInterlace = d[10] >> 7;
        m_stCur.nBCount = (d[10] >> 5) & 3;
        m_stCur.anVideoBits[0] = (d[10] >> 3) & 1;
        m_stCur.anVideoBits[1] = d[10] & 7;
        m_stCur.anVideoBits[2] = d[11] >> 5;
        // A 23-bit period in 1/90000 second: the bytes 0x00 0x1C 0x20 give 3584 + 16 = 3600, which
        // BuildFrameInfo turns into 25 frames a second.
        m_stCur.nFramePeriod = (static_cast<uint32_t>(d[13]) << 15) +
                               (static_cast<uint32_t>(d[14]) << 7) +
                               (static_cast<uint32_t>(d[15]) >> 1);
        m_stCur.nVideoLastBit = d[15] & 1;
        // A video descriptor drops the earlier clip, so a clip descriptor counts only when it
        // comes after it.
        m_stCur.nClipPresent = m_stCur.nClipValue1 = m_stCur.nClipValue2 = 0;
        m_stCur.nClipWidth = m_stCur.nClipHeight = 0;
        break;
    case 0x43:
        if (nLen < 11)
            return;
        m_stCur.nAudioValue = (d[2] << 8) | d[3];
        m_stCur.nAudioBit = d[4] & 1;
        // A 22-bit number: the bytes 0x00 0x7D 0x00 give 125 * 64 = 8000.
        m_stCur.nSampleRate =
            (static_cast<uint32_t>(d[5]) << 14) + (static_cast<uint32_t>(d[6]) << 6) + (d[7] >> 2);
        m_stCur.nBitRate =
            (static_cast<uint32_t>(d[8]) << 14) + (static_cast<uint32_t>(d[9]) << 6) + (d[10] >> 2);
        break;
    case 0x44: {
        if (nLen < 10)
            return;
        m_stCur.nClipPresent = 1;
        m_stCur.nClipValue1 = (d[2] << 8) | d[3];
        m_stCur.nClipValue2 = ((d[4] & 0x7F) << 7) + (d[5] >> 1);
        const int nW = (d[6] << 8) | d[7];
        const int nH = (d[8] << 8) | d[9];
        // A clip width of 0, or one not below the picture's, means the full width; the height goes
        // the same way.
        m_stCur.nClipWidth = (nW == 0 || nW >= m_stCur.nWidth) ? m_stCur.nWidth : nW;
        m_stCur.nClipHeight = (nH == 0 || nH >= m_stCur.nHeight) ? m_stCur.nHeight : nH;
        break;
    }
    default:
        break;
    }
}

// Walks a list of tag, length and data. False means an entry reaches past the list's end; an empty
// list is fine.
bool CMPEG2PSDemux::ParseDescriptors(const uint8_t* p, int nLen)
{
    int s = 0;
    while (s < nLen) {
        if (nLen - s < 2 || nLen - s < p[s + 1] + 2)
            return false;
        ParseDescriptor(p + s, p[s + 1] + 2);
        s += p[s + 1] + 2;
    }
    return true;
}

int CMPEG2PSDemux::ParseMap(const uint8_t* p, uint32_t n)
{
    if (n < 6)
        return -1;
    const int nTotal = ((p[4] << 8) | p[5]) + 6;
    if (n < static_cast<uint32_t>(nTotal))
        return -1;
    // Sixteen bytes is the smallest map: a 6-byte start, 2 flag bytes, two 2-byte lengths and the
    // 4-byte CRC.
    if (nTotal - 6 > kMaxMapLen || nTotal < 16)
        return -2;
    const int nInfoLen = (p[8] << 8) | p[9];
    if (nInfoLen > nTotal - 16)
        return -2;
    if (!ParseDescriptors(p + 10, nInfoLen))
        return -2;
    const int nMapLen = (p[10 + nInfoLen] << 8) | p[11 + nInfoLen];
    if (nMapLen > nTotal - 12 - nInfoLen)
        return -2;
    // The stream entries begin behind the descriptors and both length fields: without descriptors
    // at offset 12. The loop stops before the CRC.
    int nOff = nInfoLen + 12;
    while (nOff < nTotal - 4) {
        if (nOff + 4 > nTotal)
            return -2;
        const int nType = p[nOff];
        const int nVideo = VideoEncodeType(nType);
        if (nVideo != 0) {
            m_stCur.nVideoStreamType = nType;
            m_stCur.nStreamFlags |= 1;
        } else if (nType != 0x81 && AudioEncodeType(nType) != 0) {
            // Type 0x81 does not get here although AudioEncodeType knows it, so it sets neither
            // the audio type nor the flag.
            m_stCur.nAudioStreamType = nType;
            m_stCur.nStreamFlags |= 2;
        } else if (nType == 0xBD || nType == 0xBF) {
            m_stCur.nPrivateStreamType = nType;
            m_stCur.nStreamFlags |= 4;
        }
        const int nEntryInfo = (p[nOff + 2] << 8) | p[nOff + 3];
        if (nEntryInfo > nTotal - nOff - 4)
            return -2;
        if (!ParseDescriptors(p + nOff + 4, nEntryInfo))
            return -2;
        nOff += 4 + nEntryInfo;
    }
    m_stCur.nMapSeen = 1;
    m_stCur.nUnitKind = 3;
    return nTotal;
}

// Adds one PES packet's payload to the frame being gathered, and sends that frame out or holds it
// back when the packet is its last. Nothing is touched until the whole packet is in the buffer.
int CMPEG2PSDemux::ParsePES(const uint8_t* p, uint32_t n)
{
    if (n < 6)
        return -1;
    const uint32_t nTotal = ((static_cast<uint32_t>(p[4]) << 8) | p[5]) + 6;
    if (n < nTotal)
        return -1;
    if (nTotal < 9)
        return -2;
    const uint8_t byId = p[3];
    if (byId == 0xE0) {
        // A video packet with this bit clear belongs to a B frame; with it set, the kind from the
        // pack header or map stands.
        if ((p[6] & 0x08) == 0)
            m_stCur.nUnitKind = 0;
    } else if (byId == 0xC0) {
        m_stCur.nUnitKind = 4;
    } else if (m_nInputKind != 1) {
        m_stCur.nUnitKind = 5;
    }
    const uint32_t nHeaderLen = p[8];
    if (nTotal < nHeaderLen + 9)
        return -2;
    m_stCur.nScrambling = (p[6] >> 4) & 3;
    if ((p[7] & 0xC0) != 0 && nHeaderLen >= 5) {
        // This is the 33-bit PTS halved, like the pack clock. The bytes 21 00 05 BF 21 hold 90000
        // and give 32768 + 12224 + 8 = 45000, which is 1000 ms. A packet without a PTS keeps the
        // one before.
        m_stCur.nPtsHalf =
            (static_cast<uint32_t>(p[9] & 0x0E) << 28) + (static_cast<uint32_t>(p[10]) << 21) +
            (static_cast<uint32_t>(p[11] & 0xFE) << 13) + (static_cast<uint32_t>(p[12]) << 6) +
            (static_cast<uint32_t>(p[13] & 0xFC) >> 2);
    }
    // The last header byte tells a packet's place in its frame: bit 1 clear for the first, bit 0
    // clear for the last. With an empty header this is the length byte itself, 0, so the packet is
    // both.
    const uint8_t byFlags = p[8 + nHeaderLen];
    const bool bFirst = (byFlags & 2) == 0;
    const bool bLast = (byFlags & 1) == 0;
    if (bFirst && m_bPending) {
        m_bPending = false;
        // The same kind and PTS mean that the held frame goes on, so its payload stays and this
        // packet is added to it. Otherwise the held frame goes out before the new payload is
        // copied in.
        if (m_nInputKind != 1 &&
            (m_stCur.nUnitKind != m_stSaved.nUnitKind || m_stCur.nPtsHalf != m_stSaved.nPtsHalf))
            OutputFrame(m_stSaved);
    }
    const uint32_t nPayload = nTotal - nHeaderLen - 9;
    // A payload that does not fit is left out whole, so the copy stays within the frame buffer.
    if (static_cast<uint64_t>(m_nFrameFill) + nPayload <= kFrameSize) {
        std::memcpy(m_pFrameBuf.get() + m_nFrameFill, p + 9 + nHeaderLen, nPayload);
        m_nFrameFill += nPayload;
    }
    if (!bLast)
        return static_cast<int>(nTotal);
    UpdateClock();
    const int nKind = m_stCur.nUnitKind;
    const bool bVideo = nKind == 3 || nKind == 1 || nKind == 0;
    if ((bVideo && (m_stCur.nVideoStreamType == 0x1B || m_stCur.nVideoStreamType == 0x24)) ||
        m_nInputKind == 1) {
        // The copy is needed because the next pack header or map overwrites m_stCur before this
        // frame goes out.
        m_stSaved = m_stCur;
        m_bPending = true;
    } else {
        OutputFrame(m_stCur);
    }
    return static_cast<int>(nTotal);
}

void CMPEG2PSDemux::UpdateClock()
{
    if (m_stCur.nUnitKind == 3) {
        m_nLastPtsHalf = m_stCur.nPtsHalf;
        return;
    }
    if (m_stCur.nUnitKind != 1)
        return;
    const uint32_t nPts = m_stCur.nPtsHalf;
    const uint32_t d =
        nPts >= m_nLastPtsHalf ? nPts - m_nLastPtsHalf : (0xFFFFFFFFu - m_nLastPtsHalf) + nPts + 2;
    m_nLastPtsHalf = nPts;
    FrameDateTime& t = m_stCur.stDateTime;
    // Half PTS steps are 1/45 ms: a difference of 1800 adds 40 ms. A time of 59.980 seconds
    // becomes 60.020, which is carried on as second 0, 20 ms and one more minute.
    int64_t nMs = static_cast<int64_t>(t.nMilliSecond) + d / 45;
    int64_t nSecond = t.nSecond + nMs / 1000;
    t.nMilliSecond = static_cast<int>(nMs % 1000);
    int64_t nMinute = t.nMinute + nSecond / 60;
    t.nSecond = static_cast<int>(nSecond % 60);
    int64_t nHour = t.nHour + nMinute / 60;
    t.nMinute = static_cast<int>(nMinute % 60);
    int64_t nDays = nHour / 24;
    t.nHour = static_cast<int>(nHour % 24);
    // Goes day by day, so that month lengths and leap years count: 28 February 2023 becomes 1
    // March.
    for (; nDays > 0; --nDays) {
        if (++t.nDay > DaysInMonth(t.nYear, t.nMonth)) {
            t.nDay = 1;
            if (++t.nMonth > 12) {
                t.nMonth = 1;
                ++t.nYear;
            }
        }
    }
}

// The fill level goes back to 0 even when no frame is made. The frame points into the buffer that
// the next payload overwrites, so the sink must use or copy the bytes during the call.
void CMPEG2PSDemux::OutputFrame(const PsUnitInfo& stInfo)
{
    // Units that carried no payload (a pack header alone) make no frame.
    if (m_nFrameFill != 0 && BuildFrameInfo(stInfo) == kOk && m_pSink != nullptr)
        m_pSink->OnDemuxFrame(&m_stFrame);
    m_nFrameFill = 0;
}

uint32_t CMPEG2PSDemux::BuildFrameInfo(const PsUnitInfo& stInfo)
{
    FrameInfo& f = m_stFrame;
    std::memset(&f, 0, sizeof(f));
    f.pFrameBody = f.pFrame = m_pFrameBuf.get();
    f.nFrameBodyLen = f.nFrameLen = static_cast<int32_t>(m_nFrameFill);
    f.nSequence = static_cast<int32_t>(stInfo.nPackSequence);
    // Half PTS steps divided by 45 are milliseconds.
    f.nTimeStamp = static_cast<int32_t>(stInfo.nPtsHalf / 45);
    f.nWidth = stInfo.nWidth;
    f.nHeight = stInfo.nHeight;
    f.stDateTime = stInfo.stDateTime;
    f.nDeinterlace = stInfo.nInterlace == 0 ? 2 : 0;
    f.nStreamType = STREAM_TYPE_HIK_PS;
    f.nBFrameCount = static_cast<uint8_t>(stInfo.nBCount);
    switch (stInfo.nUnitKind) {
    case 3:
        f.nFrameType = FRAME_TYPE_VIDEO;
        f.nFrameSubType = FRAME_SUBTYPE_I;
        f.nEncodeType = VideoEncodeType(stInfo.nVideoStreamType);
        m_nBCounter = 0;
        break;
    case 1:
        f.nFrameType = FRAME_TYPE_VIDEO;
        f.nFrameSubType = FRAME_SUBTYPE_P;
        f.nEncodeType = VideoEncodeType(stInfo.nVideoStreamType);
        // When the stream announces B frames, a P frame opens the count at 1, and the B frames
        // behind it take their numbers from it.
        m_nBCounter = stInfo.nBCount != 0 ? 1 : 0;
        break;
    case 0:
        if (m_nBCounter == 0)
            return kBWithoutP;
        f.nFrameType = FRAME_TYPE_VIDEO;
        f.nFrameSubType = FRAME_SUBTYPE_B;
        f.nEncodeType = VideoEncodeType(stInfo.nVideoStreamType);
        // With nBCount 2 the first B frame gets the pack sequence plus 1 and the second plus 2.
        // The count then reaches 3 and returns to 0, so a further B frame is refused until the
        // next P frame.
        f.nSequence = static_cast<int32_t>(stInfo.nPackSequence + m_nBCounter);
        if (++m_nBCounter >= static_cast<uint32_t>(stInfo.nBCount) + 1)
            m_nBCounter = 0;
        break;
    case 4:
        f.nFrameType = FRAME_TYPE_AUDIO;
        f.nEncodeType = AudioEncodeType(stInfo.nAudioStreamType);
        f.nSequence = -1;
        m_nBCounter = 0;
        if (m_bMediaInfo) {
            // Little-endian, like the other multi-byte value readers for this block would need:
            // the sample rate fills bytes 16 to 19, behind channels and bits per sample.
            f.nSampleRate = static_cast<int32_t>(m_abyMediaInfo[16] | (m_abyMediaInfo[17] << 8) |
                                                 (m_abyMediaInfo[18] << 16) |
                                                 (static_cast<uint32_t>(m_abyMediaInfo[19]) << 24));
            f.nBitsPerSample = m_abyMediaInfo[15];
            f.nChannels = m_abyMediaInfo[14];
            f.nBitRate = static_cast<int32_t>(stInfo.nBitRate);
        } else {
            f.nSampleRate = static_cast<int32_t>(stInfo.nSampleRate);
            f.nBitRate = static_cast<int32_t>(stInfo.nBitRate);
            // A rate of 0 must not be divided by. Otherwise 64000 bits a second at 8000 samples
            // give 8 bits per sample.
            if (stInfo.nSampleRate != 0)
                f.nBitsPerSample = static_cast<int32_t>(stInfo.nBitRate / stInfo.nSampleRate);
            f.nChannels = 1;
        }
        break;
    case 5:
        f.nFrameType = FRAME_TYPE_DATA;
        f.nSequence = -1;
        m_nBCounter = 0;
        break;
    default:
        return kNoFrame;
    }
    if (f.nFrameType == FRAME_TYPE_VIDEO)
        m_nVideoEncodeType = f.nEncodeType;
    if (f.nEncodeType == ENCODE_VIDEO_H264 && f.nFrameType == FRAME_TYPE_VIDEO)
        f.nDeinterlace = 2;
    // A period from the stream comes first; the elementary stream parser serves only when there is
    // none in this range.
    if (stInfo.nFramePeriod != 0 && stInfo.nFramePeriod <= 0x15F900) {
        f.nFrameRate = static_cast<int32_t>(90000 / stInfo.nFramePeriod);
    } else if (!m_pESParser) {
        // The frame that gets here only creates the parser and keeps a frame rate of 0. Later
        // frames are read through it.
        if (m_nVideoEncodeType == 2 || m_nVideoEncodeType == 4 || m_nVideoEncodeType == 8) {
            m_pESParser.reset(new (std::nothrow) CH264ESParser());
        } else if (m_nVideoEncodeType == 0 && ProbeVideoCodec(f.pFrame, f.nFrameLen) == 1) {
            m_nVideoEncodeType = 2;
            m_pESParser.reset(new (std::nothrow) CH264ESParser());
        }
    } else if (f.nFrameLen > 0) {
        // Parsing into a scratch frame keeps the fields set above; only the frame rate is taken
        // over.
        FrameInfo stScratch;
        std::memset(&stScratch, 0, sizeof(stScratch));
        m_pESParser->Parse(f.pFrame, static_cast<uint32_t>(f.nFrameLen), &stScratch);
        f.nFrameRate = stScratch.nFrameRate;
    }
    return kOk;
}

} // namespace StreamParser
} // namespace Kavro
