// Small helpers shared by the demultiplexers: date-time conversions, byte
// swaps, codec probes, PES header readers, MPEG audio and ADTS frame counting,
// the ADTS header writer, and NAL length prefixes to start codes.
#pragma once
#include <cstdint>
#include <string>

#include "StreamAnalzyer/FrameInfo.h"

namespace Kavro {
namespace StreamParser {

class CLogicData;

// Text
void StrToUpper(char* pText, int nLen);
// From the last '.' to the end, dot included; "" without a dot or for null.
std::string GetFileExtension(const char* pszPath);
// 14 (G.711 A-law) when the text begins with "G711" or "g711", else 0.
int IsG711Name(const char* pText, int nLen);

// Date and time, broken down in local time (millisecond 0); every field is 0
// when the time cannot be broken down.
// Seconds since 1904 when above 2082844799, else seconds since 1970.
FrameDateTime* Mp4TimeToDateTime(FrameDateTime* pDateTime, uint32_t nSeconds);
FrameDateTime* TimeToDateTime(FrameDateTime* pDateTime, int64_t nTime);
// The recording format's 32-bit date-time: year-2000 in bits 26..31, month
// 22..25, day 17..21, hour 12..16, minute 6..11, second 0..5.
FrameDateTime* PackedTimeToDateTime(FrameDateTime* pDateTime, const uint32_t* pPacked);
// Local date-time (no daylight saving) to seconds since 1970; -1 when it
// cannot be represented. Milliseconds are ignored.
int64_t DateTimeToTime(const FrameDateTime* pDateTime);

// Byte order
inline uint16_t SwapBytes16(uint16_t v)
{
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}
inline uint32_t SwapBytes32(uint32_t v)
{
    return __builtin_bswap32(v);
}
inline uint64_t SwapBytes64(uint64_t v)
{
    return __builtin_bswap64(v);
}

// WAVE format tag (ASF, AVI audio) to the audio EncodeType; 0 when not known.
EncodeType WaveFormatToEncodeType(int nFormatTag);

// Video codec from the first start code that tells: 0 MPEG-4, 1 H.264,
// 2 H.265, 3 MPEG-2, -1 none.
int ProbeVideoCodec(const uint8_t* pData, int nLen);
// The same over every byte a parse buffer holds.
int ProbeVideoCodecInBuffer(CLogicData* pData);

bool HasH264Sps(const uint8_t* pData, int nLen);
bool HasH264Slice(const uint8_t* pData, int nLen);        // non-IDR slice (type 1)
bool StartsWithH264Sps(const uint8_t* pData, int nLen);   // xx 00 00 01 <type 7>
bool StartsWithH264Slice(const uint8_t* pData, int nLen); // xx 00 00 01 <type 1>
bool StartsWithMpeg4Vos(const uint8_t* pData, int nLen);  // 00 00 01 B0
bool StartsWithMpeg4Vop(const uint8_t* pData, int nLen);  // 00 00 01 B6

// PES packet header (ISO/IEC 13818-1).
struct PESHeaderInfo {
    uint32_t dwStartCode; // bytes 0..3 as stored (prefix and stream id)
    int32_t nPESLen;      // PES_packet_length + 6; 0 for an unbounded packet
    int32_t nPayloadLen;  // PES_packet_length - PES_header_data_length - 3 (never negative)
    int32_t nHeaderLen;   // PES_header_data_length + 9
    uint8_t bHasPTS;      // the header carries a whole PTS
    uint64_t nPTS;        // all 33 bits of the PTS, 0 without one
};

struct PESPayload {
    uint8_t* pData;
    int32_t nLen;
};

// 16 for a null packet or record; 6 for fewer than 12 bytes or no 00 00 01
// prefix; else 0.
int ParsePESHeader(const uint8_t* pPacket, int nAvail, PESHeaderInfo* pInfo);
// Payload of the packet, clipped to the available bytes (length 0 when it
// would exceed 65536 or the header does not fit); returns PES_packet_length + 6.
int GetPESPayload(const uint8_t* pPacket, int nAvail, PESPayload* pPayload);
// 90000 / PTS step against *pPrevPTS (which is updated); -1 without a PTS, for
// the first PTS or a repeated one; 0 when the PTS went back.
int GetPESFrameRate(const uint8_t* pPacket, int nAvail, uint64_t* pPrevPTS);

// Turns 33-bit PTS values into a time line that keeps increasing across the
// 2^33 wrap (about 26.5 hours). A value more than half the range behind the
// last one is taken as wrapped forward; one more than half the range ahead as
// a late value from before a wrap (a B picture, or sound that starts just
// before a first picture stamped near 0), which does not move the line and
// lands before its neighbours, below 0 when no wrap was passed yet.
class CPtsTimeLine {
public:
    CPtsTimeLine() { Reset(); }
    int64_t Extend(uint64_t nPTS33);
    // Milliseconds of Extend's value, clipped to 0 and the 32-bit time stamp.
    int32_t ExtendMs(uint64_t nPTS33);
    // A clock reference (PCR base) of the streams on the line. One marked as
    // a discontinuity that lies more than a second ahead of the previous
    // reference starts a new time base: the line goes on from the previous
    // reference plus its usual step instead of keeping the jump.
    void TakeReference(uint64_t nPcr33, bool bDiscontinuity);
    void Reset()
    {
        m_bStarted = false;
        m_nLast = 0;
        m_nOffset = 0;
        m_bRef = false;
        m_nRef = 0;
        m_nRefStep = 0;
    }

private:
    // Where a value lands without moving the line; *pnSide 1 when it passed
    // the wrap, -1 when it comes from before it, else 0.
    int64_t Place(uint64_t nPTS33, int* pnSide) const;

    bool m_bStarted;
    uint64_t m_nLast;  // last 33-bit value that moved the line
    int64_t m_nOffset; // added to the values: wraps passed and new time bases
    bool m_bRef;
    uint64_t m_nRef;    // last clock reference, 33-bit
    int64_t m_nRefStep; // ticks between the last two references, 0 unknown
};

// Frame rate from time stamps that may arrive in decode order (B pictures):
// the smallest positive step between any two of the last kWindow PTS values
// is the step of presentation order.
class CPtsRateEstimator {
public:
    enum { kWindow = 16 };
    CPtsRateEstimator() : m_nCount(0), m_nNext(0) {}
    // A PTS on the extended time line (CPtsTimeLine).
    void Add(uint64_t nPTS);
    // Rounded 90000 / smallest step; 0 before two different values were seen.
    int GetRate() const;

private:
    uint64_t m_anPTS[kWindow];
    int m_nCount;
    int m_nNext;
};

// MPEG audio. Version bits 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1; layer bits 1 III,
// 2 II, 3 I. Reserved values give 0.
int MpegAudioSamplesPerFrame(int nVersionBits, int nLayerBits);
// Version code 1, 2 or 25 (MPEG-2.5), layer number 1..3: kbit/s of Layer II.
int MpegAudioBitRate(int nVersion, int nLayer, int nBitRateIndex);
// Frames from offset 0 until a header does not fit or is not a Layer II one.
int CountMpegAudioFrames(const uint8_t* pData, int nLen, int nSampleRate);
// ADTS frames (FF F1 headers) from offset 0.
int CountAdtsFrames(const uint8_t* pData, int nLen);
// Milliseconds an audio frame lasts, from its type, body and sample rate.
int GetAudioFrameDuration(const FrameInfo* pFrame);
// Its time stamp plus its duration (held at the 32-bit limit): the time of
// the audio that follows it without a PTS of its own.
int32_t GetAudioFrameEnd(const FrameInfo* pFrame);

// 7-byte ADTS header (AAC LC, no CRC) for a raw AAC payload; -1 for null
// arguments, fewer than 2 config bytes or a payload the header cannot describe.
int BuildAdtsHeader(const uint8_t* pAsc, int nAscLen, int nPayloadLen, uint8_t* pOut);

// Offset of the box size in front of the first box type nCode (four
// characters in storage order, read as a native 32-bit value), or -1.
int FindFourCC(uint32_t nCode, const uint8_t* pData, int nLen);

// Rewrites big-endian 32-bit NAL length prefixes as 00 00 00 01 in place;
// returns where it stopped (pEnd when every unit was converted).
uint8_t* ConvertNalLengthToStartCode(uint8_t* pBegin, uint8_t* pEnd);

} // namespace StreamParser
} // namespace Kavro
