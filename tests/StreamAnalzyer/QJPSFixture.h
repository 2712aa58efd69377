// Test fixture writer of the maker's PS files (packs, PS maps with the maker's
// 20-byte descriptors, PES packets) around real H.264 access units and G.711
// blocks, plus the sinks that collect what the parser delivers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QJAVFixture.h"
#include "StreamAnalzyer/FrameInfo.h"
#include "StreamAnalzyer/LogicData.h"
#include "StreamAnalzyer/StreamParseBase.h"
#include "StreamAnalzyer/StreamParser.h"

namespace KavroTest {
namespace QJPS {

typedef std::vector<uint8_t> Bytes;

// ---- byte builders, from the layouts of ISO/IEC 13818-1 and the maker's descriptors

// MPEG-2 pack header with the SCR base, then nStuffing bytes 0xFF.
Bytes PackHeader(uint64_t nScr, int nStuffing = 0);
// A system header announcing one audio and one video stream.
Bytes SystemHeader();
// The five PTS bytes with the given 4-bit prefix (2 = PTS only).
Bytes PTSField(uint64_t nPTS, int nPrefix = 2);
// One PES packet: PTS when bHasPTS, nStuffing header bytes behind it.
Bytes PESPacket(uint8_t byStreamId, const Bytes& payload, bool bHasPTS, uint64_t nPTS,
                int nStuffing = 0);

struct VideoDescriptor {
    int nCode = 8; // the maker's video codec code
    int nWidth = 320;
    int nHeight = 240;
    int nRateNum = 250;
    int nRateDen = 10;
    uint32_t nDateTime = 0; // packed
};
struct AudioDescriptor {
    int nEncodeType = 14;
    uint32_t nSampleRate = 8000;
    int nBits = 8;
    int nChannels = 1;
    uint32_t nDateTime = 0;
};
Bytes QJESVideo(const VideoDescriptor& d); // 20 bytes
Bytes QJESAudio(const AudioDescriptor& d);

struct MapEntry {
    uint8_t byStreamType;
    uint8_t byStreamId;
    Bytes descriptors;
};
// program_stream_info_length 0, the entries, CRC_32 as four zero bytes.
// nESMapLenDelta is added to the true elementary_stream_map_length.
Bytes PSMap(const std::vector<MapEntry>& entries, int nESMapLenDelta = 0);
// The maker's map: video entry (0x1B, 0xE0) and, with bAudio, an audio entry
// (0x90, 0xC0), each with its descriptor.
Bytes MakerPSMap(const VideoDescriptor& video, const AudioDescriptor& audio, bool bAudio = true);

void Append(Bytes* pTo, const Bytes& more);

// ---- whole files

struct FileOptions {
    uint64_t nFirstPTS = 900000; // 10 s, even
    int nChunk = 4000;           // video payload bytes per PES packet
    bool bAudio = true;          // one audio pack behind each picture
    bool bSystemHeader = true;   // in front of every PS map
};

// What one pack should yield.
struct ExpectedFrame {
    size_t nOffset = 0;
    size_t nLen = 0;
    int nType = 0; // FrameType
    bool bKey = false;
    uint64_t nPTS = 0;
    Bytes payload;
};

struct QJPSFile {
    Bytes bytes;
    std::vector<ExpectedFrame> frames;
};

// The packed date-time the descriptors of a key frame carry: 2021-06-15
// 10:20:30 plus the whole seconds (below 30) since the first picture.
uint32_t KeyDateTime(int nSeconds);

// One pack per frame: pictures 40 ms apart from nFirstPTS, a system header
// and the maker's PS map in each key frame's pack, a 40 ms audio block behind
// each picture with the picture's PTS; pack stuffing varies from 0 to 7.
QJPSFile BuildQJPSFile(const std::vector<AccessUnit>& video, const std::vector<Bytes>& audio,
                       const FileOptions& options = FileOptions());

// The 100 access units and 8 kHz A-law blocks of the shared sources.
std::vector<AccessUnit> SourceAccessUnits(std::string* pPath = nullptr);
std::vector<Bytes> SourceAudioBlocks();

// ---- collecting what the parser delivers

struct Delivered {
    Kavro::StreamParser::FrameInfo info;
    Bytes body;
    Bytes whole;
    uint64_t nFrameOffset = 0;
};

// Copies every record; counts records whose pointers do not match their
// lengths (a body pointer without length or the reverse, no pack bytes).
class CDeliveredSink : public Kavro::StreamParser::IFrameCallBack {
public:
    explicit CDeliveredSink(Kavro::StreamParser::CLogicData* pData = nullptr) : m_pData(pData) {}
    int OnFrame(Kavro::StreamParser::FrameInfo* pFrame) override;
    std::vector<Delivered> frames;
    int nBadPointers = 0;

private:
    Kavro::StreamParser::CLogicData* m_pData;
};

// Feeds the bytes to the parser in pieces through a CLogicData, as the file
// parse base does, then flushes when asked.
std::vector<Delivered> ParsePieces(Kavro::StreamParser::IStreamAnalzyer* pParser,
                                   const Bytes& bytes, size_t nPiece, bool bFlush = true,
                                   int* pnBadPointers = nullptr);

// ---- file mode through the C interface

struct ApiEntry {
    Kavro::StreamParser::IndexInfo index;
    Kavro::StreamParser::FrameInfo info;
};

struct ApiCollector;

// Lives until the handle is destroyed: the indexing thread reports into it.
struct ApiFileResult {
    ApiFileResult() = default;
    ~ApiFileResult();
    ApiFileResult(const ApiFileResult&) = delete;
    ApiFileResult& operator=(const ApiFileResult&) = delete;

    int hParser = 0;
    bool bEnded = false;
    std::vector<ApiEntry> entries; // as the index callback reported them
    std::shared_ptr<ApiCollector> pCollector;
};

// Opens the file with ParserCreateFileByType(31, ...) and waits (up to 60 s)
// for the end of indexing. The caller destroys the handle before the result.
void IndexThroughApi(const std::string& path, ApiFileResult* pResult);

} // namespace QJPS
} // namespace KavroTest
