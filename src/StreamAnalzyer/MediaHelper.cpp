/*
 * Converts times to and from local calendar fields, tells codecs by format tag or start code,
 * reads PES headers and stamps, and rewrites NAL lengths as start codes. Stamps are 33-bit counts
 * of a 90 kHz clock that wraps; CPtsTimeLine puts them on a 64-bit line and CPtsRateEstimator
 * derives a frame rate from them. Both classes carry state from call to call, so values go in as
 * they arrive. The free functions keep nothing between calls.
 */
#include "StreamAnalzyer/MediaHelper.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace Kavro {
namespace StreamParser {

namespace {

// Seconds from 1904-01-01 to 1970-01-01.
const uint32_t kMp4EpochOffset = 2082844800u;

FrameDateTime* breakDown(FrameDateTime* pDateTime, int64_t nTime)
{
    if (!pDateTime)
        return nullptr;
    memset(pDateTime, 0, sizeof *pDateTime);
    time_t t = static_cast<time_t>(nTime);
    struct tm tmLocal;
    // The comparison catches a time_t too narrow for the value. In that case, or when localtime_r
    // fails, the caller gets the structure back with its fields zero.
    if (static_cast<int64_t>(t) != nTime || !localtime_r(&t, &tmLocal))
        return pDateTime;
    pDateTime->nYear = tmLocal.tm_year + 1900;
    pDateTime->nMonth = tmLocal.tm_mon + 1;
    pDateTime->nDay = tmLocal.tm_mday;
    pDateTime->nHour = tmLocal.tm_hour;
    pDateTime->nMinute = tmLocal.tm_min;
    pDateTime->nSecond = tmLocal.tm_sec;
    return pDateTime;
}

// Reads three bytes unchecked, so each caller bounds its position first.
bool isStartCode(const uint8_t* p)
{
    return p[0] == 0 && p[1] == 0 && p[2] == 1;
}

// The 33-bit PTS from bytes 9..13; each part only when the marker bit that
// closes its group is set. The caller makes sure 14 bytes are there.
uint64_t readPts(const uint8_t* p)
{
    uint64_t pts = 0;
    if (p[9] & 1)
        pts |= static_cast<uint64_t>((p[9] >> 1) & 0x07) << 30;
    // Byte 10 supplies bits 29 to 22 and byte 11 bits 21 to 15, its marker bit masked off. For
    // example, bytes 21 00 05 BF 21 (hex) give 65536 here and 24448 + 16 below, 90000 in all,
    // which is one second.
    if (p[11] & 1)
        pts |= static_cast<uint64_t>(p[10]) << 22 | static_cast<uint64_t>(p[11] & 0xFE) << 14;
    if (p[13] & 1)
        pts |= static_cast<uint64_t>(p[12]) << 7 | static_cast<uint64_t>(p[13] >> 1);
    return pts;
}

const uint64_t kPtsRange = 1ULL << 33;
// Clock references come at most 0.1 s apart; a longer step is no usual one.
const uint64_t kMaxReferenceStep = 9000;

// The two top bits of byte 7 flag PTS and DTS: 2 is a PTS alone, 3 is both. The value 1, a DTS
// without a PTS, counts as no stamp.
bool hasPts(const uint8_t* p)
{
    return (p[7] >> 6) >= 2;
}

} // namespace

// Changes ASCII letters only and does not stop at a terminator, so nLen must lie within the
// buffer.
void StrToUpper(char* pText, int nLen)
{
    if (!pText)
        return;
    for (int i = 0; i < nLen; ++i) {
        if (pText[i] >= 'a' && pText[i] <= 'z')
            pText[i] = static_cast<char>(pText[i] - 'a' + 'A');
    }
}

std::string GetFileExtension(const char* pszPath)
{
    if (!pszPath)
        return std::string();
    const char* pDot = strrchr(pszPath, '.');
    return pDot ? std::string(pDot) : std::string();
}

int IsG711Name(const char* pText, int nLen)
{
    if (!pText || nLen < 4)
        return 0;
    if ((pText[0] == 'G' || pText[0] == 'g') && memcmp(pText + 1, "711", 3) == 0)
        return ENCODE_AUDIO_G711A;
    return 0;
}

FrameDateTime* Mp4TimeToDateTime(FrameDateTime* pDateTime, uint32_t nSeconds)
{
    // Smaller counts would lie before 1970 on the 1904 scale, so they are taken as seconds from
    // 1970 already: 2082844800 becomes 0, while 2082844799 stays as it is.
    if (nSeconds > kMp4EpochOffset - 1)
        nSeconds -= kMp4EpochOffset;
    return breakDown(pDateTime, nSeconds);
}

FrameDateTime* TimeToDateTime(FrameDateTime* pDateTime, int64_t nTime)
{
    return breakDown(pDateTime, nTime);
}

FrameDateTime* PackedTimeToDateTime(FrameDateTime* pDateTime, const uint32_t* pPacked)
{
    if (!pDateTime)
        return nullptr;
    memset(pDateTime, 0, sizeof *pDateTime);
    if (!pPacked)
        return pDateTime;
    uint32_t v = *pPacked;
    // Fields from the top bit down: 6 bits of year from 2000, 4 month, 5 day, 5 hour, 6 minute, 6
    // second. 0x60DEC7AD is 2024-03-15 12:30:45. Nothing is range-checked, so a month of 0 or 15
    // passes through.
    pDateTime->nYear = 2000 + static_cast<int32_t>(v >> 26);
    pDateTime->nMonth = static_cast<int32_t>((v >> 22) & 0x0F);
    pDateTime->nDay = static_cast<int32_t>((v >> 17) & 0x1F);
    pDateTime->nHour = static_cast<int32_t>((v >> 12) & 0x1F);
    pDateTime->nMinute = static_cast<int32_t>((v >> 6) & 0x3F);
    pDateTime->nSecond = static_cast<int32_t>(v & 0x3F);
    return pDateTime;
}

int64_t DateTimeToTime(const FrameDateTime* pDateTime)
{
    if (!pDateTime)
        return -1;
    struct tm tmLocal;
    memset(&tmLocal, 0, sizeof tmLocal);
    // Keep the offsets from 1900 and from month 1 in range.
    if (pDateTime->nYear < INT32_MIN + 1900 || pDateTime->nMonth == INT32_MIN)
        return -1;
    tmLocal.tm_year = pDateTime->nYear - 1900;
    tmLocal.tm_mon = pDateTime->nMonth - 1;
    tmLocal.tm_mday = pDateTime->nDay;
    tmLocal.tm_hour = pDateTime->nHour;
    tmLocal.tm_min = pDateTime->nMinute;
    tmLocal.tm_sec = pDateTime->nSecond;
    tmLocal.tm_isdst = 0;
    // mktime reads the fields in the local zone and carries values out of range over, so day 32
    // runs into the next month.
    time_t t = mktime(&tmLocal);
    return t == static_cast<time_t>(-1) ? -1 : static_cast<int64_t>(t);
}

EncodeType WaveFormatToEncodeType(int nFormatTag)
{
    switch (nFormatTag) {
    case 1:
        return ENCODE_AUDIO_PCM16;
    case 2:
    case 17:
        return ENCODE_AUDIO_ADPCM;
    case 6:
        return ENCODE_AUDIO_G711A;
    case 7:
        return ENCODE_AUDIO_G711U_ASF;
    case 20:
        return ENCODE_AUDIO_WAVE20;
    case 64:
        return ENCODE_AUDIO_WAVE64;
    case 68:
        return ENCODE_AUDIO_WAVE68;
    case 80: // MPEG-1 Layer I or II
        return ENCODE_AUDIO_MPEG;
    case 85:
        return ENCODE_AUDIO_MP3;
    case 101:
        return ENCODE_AUDIO_MAKER92;
    case 176:
    case 384:
        return ENCODE_AUDIO_AAC;
    case 16897:
        return ENCODE_AUDIO_AMR;
    default:
        return ENCODE_UNKNOWN;
    }
}

// The first start code that names a codec decides: 0 MPEG-4, 1 H.264, 2 H.265, 3 MPEG-1/2, -1
// none. Codes that fit no test are passed over, such as 0x68, an H.264 picture parameter set.
int ProbeVideoCodec(const uint8_t* pData, int nLen)
{
    if (!pData || nLen <= 3)
        return -1;
    for (int i = 0; i + 4 <= nLen; ++i) {
        if (!isStartCode(pData + i))
            continue;
        uint8_t b = pData[i + 3];
        if (b == 0xB0 || b == 0xB6)
            return 0;
        if (b == 0xB8 || b == 0xB3 || b == 0xB5)
            return 3;
        // Tested ahead of H.265, so a byte that fits both, such as 0x41, counts as H.264. 0x67
        // gives type 7 here; 0x42 gives 2, falls through and is H.265 type 33 below.
        if ((b & 0x1F) == 7 || (b & 0x1F) == 1)
            return 1;
        int nHevcType = (b >> 1) & 0x3F;
        // The shift and mask drop the top bit, so without the 0x80 test a byte such as 0xC0 would
        // pass as type 32.
        if (b < 0x80 && nHevcType >= 32 && nHevcType <= 34)
            return 2;
    }
    return -1;
}

namespace {

bool hasH264Nal(const uint8_t* pData, int nLen, int nType)
{
    if (!pData)
        return false;
    // The bound asks for at least one byte behind the NAL header: in 5 bytes only offset 0 is
    // tried. A four-byte start code is found too, at its second zero.
    for (int i = 0; i < nLen - 4; ++i) {
        if (isStartCode(pData + i) && (pData[i + 3] & 0x1F) == nType)
            return true;
    }
    return false;
}

bool startsWithH264Nal(const uint8_t* pData, int nLen, int nType)
{
    // The pattern is looked for at offset 1, where a four-byte start code has it, which puts the
    // NAL header at byte 4. Data that opens with a three-byte code does not match.
    return pData && nLen >= 5 && isStartCode(pData + 1) && (pData[4] & 0x1F) == nType;
}

bool startsWithCode(const uint8_t* pData, int nLen, uint8_t byCode)
{
    return pData && nLen >= 4 && isStartCode(pData) && pData[3] == byCode;
}

} // namespace

bool HasH264Sps(const uint8_t* pData, int nLen)
{
    return hasH264Nal(pData, nLen, 7);
}
bool HasH264Slice(const uint8_t* pData, int nLen)
{
    return hasH264Nal(pData, nLen, 1);
}
bool StartsWithH264Sps(const uint8_t* pData, int nLen)
{
    return startsWithH264Nal(pData, nLen, 7);
}
bool StartsWithH264Slice(const uint8_t* pData, int nLen)
{
    return startsWithH264Nal(pData, nLen, 1);
}
bool StartsWithMpeg4Vos(const uint8_t* pData, int nLen)
{
    return startsWithCode(pData, nLen, 0xB0);
}
bool StartsWithMpeg4Vop(const uint8_t* pData, int nLen)
{
    return startsWithCode(pData, nLen, 0xB6);
}

int ParsePESHeader(const uint8_t* pPacket, int nAvail, PESHeaderInfo* pInfo)
{
    if (!pPacket || !pInfo)
        return PARSER_ERR_OTHER;
    if (nAvail < 12 || !isStartCode(pPacket))
        return PARSER_ERR_PARAM;
    memcpy(&pInfo->dwStartCode, pPacket, 4);
    int nPesLen = pPacket[4] << 8 | pPacket[5];
    int nHeaderDataLen = pPacket[8];
    // The header length is not compared with nAvail, so the header may run on past this piece and
    // the caller has to check before skipping it.
    pInfo->nHeaderLen = nHeaderDataLen + 9;
    // A length of 0 leaves the packet's size open, so both lengths are 0 and must not be read as
    // an empty payload.
    if (nPesLen == 0) {
        pInfo->nPESLen = 0;
        pInfo->nPayloadLen = 0;
    } else {
        pInfo->nPESLen = nPesLen + 6;
        // The length field counts from byte 6, so it includes 3 fixed bytes and the header data.
        // With 200 and 5 bytes of header data, the header is 14, the payload 192 and the packet
        // 206.
        int nPayload = nPesLen - nHeaderDataLen - 3;
        pInfo->nPayloadLen = nPayload > 0 ? nPayload : 0;
    }
    // The PTS ends at byte 13: a 12- or 13-byte piece has no whole PTS.
    pInfo->bHasPTS = (hasPts(pPacket) && nAvail >= 14) ? 1 : 0;
    pInfo->nPTS = pInfo->bHasPTS ? readPts(pPacket) : 0;
    return PARSER_OK;
}

// Returns the packet's declared size even when less is there, and 0 when the length field cannot
// be read. The payload points into the caller's buffer and covers only what has arrived: a
// 206-byte packet with a 14-byte header and 100 bytes present gives 86 bytes and returns 206.
int GetPESPayload(const uint8_t* pPacket, int nAvail, PESPayload* pPayload)
{
    if (pPayload) {
        pPayload->pData = nullptr;
        pPayload->nLen = 0;
    }
    if (!pPacket || !pPayload || nAvail < 6)
        return 0;
    int nWhole = (pPacket[4] << 8 | pPacket[5]) + 6;
    if (nAvail < 9)
        return nWhole;
    int nHeader = pPacket[8] + 9;
    if (nHeader > nAvail)
        return nWhole;
    int nEnd = nWhole <= nAvail ? nWhole : nAvail;
    int nLen = nEnd - nHeader;
    pPayload->pData = const_cast<uint8_t*>(pPacket) + nHeader;
    pPayload->nLen = (nLen < 0 || nLen > 65536) ? 0 : nLen;
    return nWhole;
}

int GetPESFrameRate(const uint8_t* pPacket, int nAvail, uint64_t* pPrevPTS)
{
    if (!pPacket || !pPrevPTS || nAvail < 14 || !hasPts(pPacket))
        return -1;
    uint64_t pts = readPts(pPacket);
    // 0 stands for no earlier stamp, so the caller starts with 0 and the first stamp only sets the
    // base.
    if (*pPrevPTS == 0) {
        *pPrevPTS = pts;
        return -1;
    }
    if (pts == *pPrevPTS)
        return -1;
    int64_t nDiff = static_cast<int64_t>(pts) - static_cast<int64_t>(*pPrevPTS);
    *pPrevPTS = pts;
    // Whole division: a step of 3600 gives 25, 3003 gives 29. A step back gives 0, yet has already
    // become the new base.
    return nDiff > 0 ? static_cast<int>(90000 / nDiff) : 0;
}

// Finds where a stamp lies on the line without moving it. A difference of more than half the range
// means the wrap lies between: with the last value 8589934000, a stamp of 500 gets side 1 and
// lands 1092 ticks later, not far back.
int64_t CPtsTimeLine::Place(uint64_t nPTS33, int* pnSide) const
{
    const int64_t nValue = static_cast<int64_t>(nPTS33) + m_nOffset;
    const int64_t nRange = static_cast<int64_t>(kPtsRange);
    *pnSide = 0;
    if (nPTS33 < m_nLast && m_nLast - nPTS33 > kPtsRange / 2)
        *pnSide = 1;
    else if (nPTS33 > m_nLast && nPTS33 - m_nLast > kPtsRange / 2)
        *pnSide = -1;
    return nValue + *pnSide * nRange;
}

int64_t CPtsTimeLine::Extend(uint64_t nPTS33)
{
    nPTS33 &= kPtsRange - 1;
    if (!m_bStarted) {
        m_bStarted = true;
        m_nLast = nPTS33;
        return static_cast<int64_t>(nPTS33) + m_nOffset;
    }
    int nSide = 0;
    const int64_t nPlaced = Place(nPTS33, &nSide);
    // Storing this value as m_nLast would pair a stamp from before the wrap with the offset from
    // after it, and the next stamp would count a second wrap.
    if (nSide < 0)
        return nPlaced; // a late value: the line stays
    if (nSide > 0)
        m_nOffset += static_cast<int64_t>(kPtsRange);
    m_nLast = nPTS33;
    return nPlaced;
}

int32_t CPtsTimeLine::ExtendMs(uint64_t nPTS33)
{
    // 90 ticks make a millisecond. A late stamp from before the wrap can be negative and is held
    // at 0; the upper limit is reached after about 24 days, while the 64-bit line runs on.
    const int64_t nMs = Extend(nPTS33) / 90;
    return static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(nMs, INT32_MAX)));
}

// Follows the clock references so that an announced forward jump does not tear a gap into the
// line. Without a discontinuity flag the line stays put and only the usual step is learned.
void CPtsTimeLine::TakeReference(uint64_t nPcr33, bool bDiscontinuity)
{
    nPcr33 &= kPtsRange - 1;
    // Steps as the 33-bit clock counts them, across its wrap.
    const uint64_t nAhead = m_bRef ? (nPcr33 - m_nRef) & (kPtsRange - 1) : 0;
    // Only a step ahead of more than a second counts; a step back shows as half the range or more
    // and is left to Extend.
    const bool bJump = m_bRef && nAhead > 90000 && nAhead < kPtsRange / 2;
    if (bDiscontinuity && bJump && m_bStarted) {
        // The old reference's place on the line, and the new one just after it.
        int nSide = 0;
        const int64_t nAt = Place(m_nRef, &nSide) + m_nRefStep;
        m_nLast = nPcr33;
        // The new reference lands one usual step behind the old one. With offset 0, an old
        // reference of 1000000, a step of 3000 and a new one of 50000000, the offset becomes
        // -48997000, so a stamp of 50000900 lands at 1003900.
        m_nOffset = nAt - static_cast<int64_t>(nPcr33);
    } else if (m_bRef && !bDiscontinuity && nAhead > 0 && nAhead <= kMaxReferenceStep) {
        m_nRefStep = static_cast<int64_t>(nAhead);
    }
    m_bRef = true;
    m_nRef = nPcr33;
}

void CPtsRateEstimator::Add(uint64_t nPTS)
{
    m_anPTS[m_nNext] = nPTS;
    // Once the window is full, the next value overwrites the oldest.
    m_nNext = (m_nNext + 1) % kWindow;
    if (m_nCount < kWindow)
        ++m_nCount;
}

int CPtsRateEstimator::GetRate() const
{
    uint64_t nMin = 0;
    // Every pair is compared because stamps may arrive out of display order: 0, 10800, 3600, 7200
    // still show a step of 3600. Equal stamps are ignored.
    for (int i = 0; i < m_nCount; ++i) {
        for (int j = i + 1; j < m_nCount; ++j) {
            const uint64_t a = m_anPTS[i];
            const uint64_t b = m_anPTS[j];
            const uint64_t d = a > b ? a - b : b - a;
            if (d != 0 && (nMin == 0 || d < nMin))
                nMin = d;
        }
    }
    if (nMin == 0)
        return 0;
    // Works in tenths to round to the nearest whole rate: 3003 gives 299 tenths, then 304 / 10 =
    // 30.
    return static_cast<int>((90000 * 10 / nMin + 5) / 10);
}

// Returns the offset of the four bytes before the code, where the size field stands. The
// comparison uses memory order, so nCode must hold its characters as they lie in the data.
int FindFourCC(uint32_t nCode, const uint8_t* pData, int nLen)
{
    if (!pData)
        return -1;
    // A match closer than 4 bytes to the start has no size field in front.
    for (int i = 4; i < nLen - 3; ++i) {
        uint32_t v;
        memcpy(&v, pData + i, 4);
        if (v == nCode)
            return i - 4;
    }
    return -1;
}

// Works in place, since a length field and a start code both take four bytes. Returns the first
// byte not converted, which is pEnd when all of it was. Run it once only: a start code read as a
// length means 1.
uint8_t* ConvertNalLengthToStartCode(uint8_t* pBegin, uint8_t* pEnd)
{
    if (!pBegin || !pEnd || pEnd < pBegin)
        return pBegin;
    uint8_t* p = pBegin;
    while (pEnd - p >= 4) {
        uint32_t nLen = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                        static_cast<uint32_t>(p[2]) << 8 | p[3];
        // A unit that is empty or runs past pEnd stops the walk with its length field intact.
        if ((nLen & 0x80000000u) || nLen == 0 ||
            static_cast<uint64_t>(pEnd - p) < uint64_t(nLen) + 4)
            break;
        p[0] = 0;
        p[1] = 0;
        p[2] = 0;
        p[3] = 1;
        p += nLen + 4;
    }
    return p;
}

} // namespace StreamParser
} // namespace Kavro
