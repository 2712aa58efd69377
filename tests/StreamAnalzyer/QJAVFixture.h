// Test fixture writer of QJAV/WXAV frames (header, items, payload, trailer,
// checks, encryption) and streams built around real elementary streams made
// by ffmpeg, plus a sink that parses a stream in pieces and keeps copies, and
// the file-mode helpers (index sink, indexing and reading a file back).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FileAnalzyer/IFileAnalzyer.h"
#include "StreamAnalzyer/FrameInfo.h"
#include "StreamAnalzyer/LogicData.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace KavroTest {

typedef std::vector<uint8_t> Bytes;

enum class FrameMagic { QJAV, WXAV };

// The header's packed local date-time.
uint32_t PackDateTime(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond);

// Reference checks, written from their definitions (not the parser's code).
uint32_t RefCrc32(const uint8_t* pData, size_t nLen);
uint32_t RefWordSum(const uint8_t* pData, size_t nLen);
uint8_t RefByteXor(const uint8_t* pData, size_t nLen);

// Extension items.
Bytes ItemPictureSize(int nWidth, int nHeight,
                      int nScanCode = 0);        // 0x80, or 0x82 when 0x80 cannot hold it
Bytes ItemVideoCodec(int nCode, int nFrameRate); // 0x81
Bytes ItemAudio(int nChannels, int nCodec, int nRateIndex);          // 0x83
Bytes ItemPayloadCheck(int nKind, const Bytes& payload);             // 0x88 over the stored payload
Bytes ItemEncrypted(int nKindByte, uint16_t wOffset, uint32_t nLen); // 0x95

struct FrameParts {
    FrameMagic eMagic = FrameMagic::QJAV;
    uint8_t byType = 0xFD;
    uint8_t bySubType = 0;
    uint32_t nSequence = 1;
    uint32_t nDateTime = 0;
    uint16_t wTimeStamp = 0;
    Bytes ext;
    Bytes payload;
};

// Header (checksum computed), extension, payload, trailer.
Bytes BuildFrame(const FrameParts& parts);
// Recomputes byte 23 after a test edited the header.
void FixHeaderSum(uint8_t* pFrame);
// Byte offset of the payload in a built frame.
size_t PayloadOffset(const Bytes& frame);

// AES-ECB of the whole 16-byte blocks of [nOffset, nOffset + nLen) cut at
// the end of the bytes, in place.
void EncryptRegion(Bytes* pData, size_t nOffset, size_t nLen, const uint8_t* pKey, int nKeyLen);

// Elementary streams: 100 H.264 access units (320x240, 25 fps, an AUD in
// front of each, key frames every 30) and 4 s of 8 kHz A-law or mu-law.
std::string MakeH264Source();
std::string MakeAlawSource();
std::string MakeMulawSource();

struct AccessUnit {
    Bytes bytes;
    bool bKey; // holds an IDR slice
};
// Cuts at every access unit delimiter.
std::vector<AccessUnit> SplitH264AccessUnits(const Bytes& es);
// 40 ms blocks of 8-bit samples at 8 kHz.
std::vector<Bytes> SplitAudioBlocks(const Bytes& samples);

struct AVStreamOptions {
    FrameMagic eMagic = FrameMagic::QJAV;
    int nAudioCodec = 14;          // the audio item's codec byte
    int nCheckKind = 2;            // item 0x88 kind; -1 = no item
    const uint8_t* pKey = nullptr; // encrypts every payload when set
    int nKeyLen = 0;
    uint16_t wEncryptOffset = 0;
    uint32_t nEncryptLen = 0xFFFFFFFFu;
};

struct AVStream {
    Bytes bytes;
    std::vector<size_t> frameStarts;  // offset of every frame
    std::vector<Bytes> clearPayloads; // every frame's payload before encryption
};

// Video and audio frames interleaved (one audio block behind each picture),
// both counters from 1, time stamps 40 ms apart, date-time from
// 2021-06-15 10:20:30 on; I frames carry size, codec (8) and rate items.
AVStream BuildAVStream(const std::vector<AccessUnit>& video, const std::vector<Bytes>& audio,
                       const AVStreamOptions& options);
uint32_t AVStreamBaseDateTime();

// One delivered record with copies of what its pointers showed.
struct ParsedFrame {
    Kavro::StreamParser::FrameInfo info;
    Bytes body;
    Bytes whole;
    Bytes ext9C, extB0, extB1;
};

// Copies every record it receives and checks that the pointers stay inside
// the frame's bytes.
class CCollectSink : public Kavro::StreamParser::IFrameCallBack {
public:
    int OnFrame(Kavro::StreamParser::FrameInfo* pFrame) override;
    std::vector<ParsedFrame> frames;
    int nBadPointers = 0;
};

// Feeds a copy of the bytes to the parser in pieces of nPiece bytes through a
// CLogicData, as the stream analyser does, then flushes when asked.
std::vector<ParsedFrame> ParseInPieces(Kavro::StreamParser::IStreamAnalzyer* pParser,
                                       const Bytes& bytes, int nPiece, bool bFlush = true,
                                       int* pnBadPointers = nullptr);

// The same through the C interface: a detecting stream handle, the key set
// when given. Empty when no handle could be made.
std::vector<ParsedFrame> ParseThroughApi(const Bytes& bytes, int nPiece,
                                         const uint8_t* pKey = nullptr, int nKeyLen = 0);

// Writes bytes to a file in the media folder; returns its path.
std::string WriteTempFile(const std::string& name, const Bytes& bytes);
// ffmpeg's per-frame MD5 lines of a raw H.264 file ("" on failure).
std::string FrameMd5(const std::string& path);

// Records of one frame type and state 0.
std::vector<const ParsedFrame*> SelectFrames(const std::vector<ParsedFrame>& frames,
                                             int nFrameType);

// Runs the whole-stream checks shared by QJAV and WXAV: 100 video records with
// the source's key flags, sizes, rate, codec and times; audio at 8000 Hz; the
// joined video payloads decode to the source's frames.
void CheckAVStreamResult(const std::vector<ParsedFrame>& frames, int nStreamType,
                         int nAudioEncodeType, const std::string& h264Path);

// An index sink that keeps the statistics OnFinish reports and counts the calls.
class CStatisticsSink : public Kavro::StreamParser::IIndexCallBack {
public:
    int OnIndex(Kavro::StreamParser::IndexInfo*, Kavro::StreamParser::FrameInfo*) override
    {
        return 0;
    }
    int OnFinish(Kavro::StreamParser::ParseStatistics* pStatistics) override
    {
        ++nFinishCalls;
        statistics = *pStatistics;
        return 0;
    }
    int nFinishCalls = 0;
    Kavro::StreamParser::ParseStatistics statistics = {};
};

// ParseFile of the file opened for reading (expected to open) into the sink.
int IndexFile(Kavro::StreamParser::IFileAnalzyer* pParser, const std::string& path,
              Kavro::StreamParser::IIndexCallBack* pSink);

// File mode: indexes the file with the parser, then reads every entry back.
struct FileParseResult {
    int nResult = -1; // of ParseFile
    int nFinishCalls = 0;
    Kavro::StreamParser::ParseStatistics statistics = {};
    std::vector<Kavro::StreamParser::IndexInfo> indexes;
    std::vector<ParsedFrame> frames; // read back by GetFrameByIndex
};
FileParseResult ParseFileAndReadBack(Kavro::StreamParser::IFileAnalzyer* pParser,
                                     const std::string& path);

// A few frames that use every kind of item, an encrypted region (key
// 00 01 .. 0F), an inner "TEXT" block and a data frame; no ffmpeg needed.
Bytes BuildItemRichStream(FrameMagic eMagic);
extern const uint8_t kTestKey16[16];

// Parses the bytes cut short at many points and with random bytes changed,
// with and without a key: every run must end (sanitizers watch the reads) and
// deliver only records whose pointers stay inside their frame.
void CheckSurvivesDamage(const std::function<Kavro::StreamParser::IStreamAnalzyer*()>& make,
                         const Bytes& bytes);

} // namespace KavroTest
