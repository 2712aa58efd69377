// Test fixture writers of the other makers' formats (Hik private and PS
// streams, SSAV, Liyuan, Star), built from their byte layouts around real
// H.264 access units and A-law blocks made by ffmpeg.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "StreamAnalzyer/FrameInfo.h"
#include "StreamAnalzyer/QJAVFixture.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace KavroTest {
namespace Vendor {

// Little-endian and big-endian appenders.
void PutLE16(Bytes* p, uint32_t v);
void PutLE32(Bytes* p, uint32_t v);
void PutBE16(Bytes* p, uint32_t v);
void PutBE32(Bytes* p, uint32_t v);
void Append(Bytes* p, const Bytes& more);

// The first nCount access units (320x240, key frame first) and A-law blocks
// (320 bytes, 40 ms at 8 kHz) of the shared sources.
std::vector<AccessUnit> SourceVideo(size_t nCount);
std::vector<Bytes> SourceAudio(size_t nCount);

// ---- Hik private stream

struct HikFileHeaderFields {
    uint16_t wStandard = 0x1001;
    uint16_t wAudioCodec = 0x7111;
    uint16_t wChannels = 1;
    uint16_t wBits = 16;
    uint32_t nSampleRate = 8000;
    uint32_t nVersion = 0;
    uint32_t nResolution = 0;
};
Bytes HikFileHeader(const HikFileHeaderFields& f = HikFileHeaderFields());
// "IMKH" media header.
Bytes HikMediaHeader(uint16_t wSystemFormat, uint16_t wVideoCodec = 1,
                     uint16_t wAudioCodec = 0x7111, uint8_t byChannels = 1, uint8_t byBits = 16,
                     uint32_t nSampleRate = 8000, uint32_t nBitRate = 64000);
// The group header's packed date-time.
uint32_t HikPackedTime(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond);

struct HikBlock {
    uint16_t wType;
    uint32_t nFlags;
    Bytes data;
};
// Group header (u32 at 4 is 0) and its blocks; the header counts them unless
// nCount is given.
Bytes HikGroup(uint32_t nKind, uint32_t nResolution, uint32_t nRate, uint32_t nDateTime,
               const std::vector<HikBlock>& blocks, int nCount = -1);

// Group i: the picture (0x1003 for key frames, else 0x1004; flag 0x20 on
// even groups) and the audio block; 2021-06-15 10:20:(30 + i).
struct HikStream {
    Bytes bytes;
    std::vector<size_t> groupStarts;
};
HikStream BuildHikPrivate(const std::vector<AccessUnit>& video, const std::vector<Bytes>& audio,
                          bool bFileHeader);

// ---- Hik PS stream

// Pack header with 6 stuffing bytes whose last four carry the sequence number.
Bytes HikPsPack(uint64_t nScr, uint32_t nSequence);
// Map: program descriptors 0x40 (date-time) and 0x42 (size, frame period),
// an H.264 entry and an A-law entry with descriptor 0x43 (8000 Hz, 64000 bit/s).
struct HikPsMapFields {
    int nYear = 2021, nMonth = 6, nDay = 15, nHour = 10, nMinute = 20, nSecond = 30,
        nMilliSecond = 0;
    int nWidth = 320, nHeight = 240;
    uint32_t nFramePeriod = 3600;
};
Bytes HikPsMap(const HikPsMapFields& f = HikPsMapFields());
// PES packet with PTS, the header's last byte being byFlags (0xFC: first and
// last packet of a frame).
Bytes HikPsPES(uint8_t byStreamId, const Bytes& payload, uint64_t nPts, uint8_t byFlags = 0xFC,
               uint8_t byPriority = 0x08);

struct HikPsStream {
    Bytes bytes;                   // media header and every unit
    std::vector<Bytes> videoUnits; // per picture: pack (+ map for key frames) + PES
    std::vector<Bytes> audioUnits; // per audio block: pack + PES
};
// Pictures 40 ms apart from PTS 90000, a map in front of key frames, one
// audio pack behind each picture.
HikPsStream BuildHikPs(const std::vector<AccessUnit>& video, const std::vector<Bytes>& audio,
                       const HikPsMapFields& map = HikPsMapFields());

// ---- SSAV

Bytes SsavBlock(uint8_t byKind, const Bytes& data);
// A kind-1 block with the media header, then the stream in blocks of nChunk bytes.
Bytes BuildSsav(const Bytes& mediaHeader, const Bytes& stream, size_t nChunk);

// ---- Liyuan

// Payload of NAL units with their length bytes in front of each start code,
// laid out as the format stores them; *pExpected gets what unpacking yields.
Bytes LiyuanPayload(const Bytes& accessUnit, Bytes* pExpected);
Bytes LiyuanFrame(uint8_t byKind, const Bytes& payload, bool bTrailer = true);

// ---- Star

struct StarEntry {
    const char* fourCC;
    uint16_t wKind;
    uint32_t nTime;
    Bytes frame;
    uint16_t wWidth = 320, wHeight = 240;
};
Bytes StarGroup(uint32_t nBaseTime, const std::vector<StarEntry>& entries);

// ---- parsing helpers

// Feeds the bytes in pieces (then flushes) and returns copies of the records.
std::vector<ParsedFrame> Parse(Kavro::StreamParser::IStreamAnalzyer* pParser, const Bytes& bytes,
                               int nPiece);

// Feeds the bytes in pieces to a detecting handle of the C interface (then
// flushes); *pnType gets the stream type it settled on.
std::vector<ParsedFrame> ParseDetected(const Bytes& bytes, int nPiece, int* pnType);

// Cuts the bytes at many points and changes bytes near every occurrence of
// the markers and at random places; every run must end (the sanitizers watch
// the reads) with records whose pointers stay inside their bytes.
void CheckSurvivesDamage(const std::function<Kavro::StreamParser::IStreamAnalzyer*()>& make,
                         const Bytes& bytes, const std::vector<std::string>& markers);

} // namespace Vendor
} // namespace KavroTest
