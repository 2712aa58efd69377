#include "StreamAnalzyer/AVIStream/AVIStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ESParse/H264ESParser.h"
#include "ESParse/H265ESParser.h"
#include "ESParse/MPEG2ESParser.h"
#include "ESParse/MPEG4ESParser.h"
#include "ESParse/StartCodeScan.h"
#include "StreamAnalzyer/MediaHelper.h"
#include "StreamAnalzyer/SPLog.h"
#include "Utils/RateFraction.h"

namespace Kavro {
namespace StreamParser {

namespace {

constexpr uint32_t Code(const char (&s)[5])
{
    return (static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8) | static_cast<uint8_t>(s[3]);
}

uint32_t ReadBE32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

uint32_t ReadLE32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t ReadLE16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

bool IsDigit(uint32_t c)
{
    return c >= '0' && c <= '9';
}

// The last two characters of a chunk code: 1 "db", 2 "dc", 3 "wb", 0 other.
int ChunkSuffix(uint32_t nCode)
{
    switch (nCode & 0xFFFF) {
    case ('d' << 8) | 'b':
        return 1;
    case ('d' << 8) | 'c':
        return 2;
    case ('w' << 8) | 'b':
        return 3;
    default:
        return 0;
    }
}

// Offsets inside AVISTREAMHEADER and the stored formats.
enum {
    kStrhScale = 20,
    kStrhRate = 24,
    kStrhStart = 28,
    kStrhSampleSize = 44,
    kBihWidth = 4,
    kBihHeight = 8,
    kBihCompression = 16,
    kWfxTag = 0,
    kWfxChannels = 2,
    kWfxSamplesPerSec = 4,
    kWfxAvgBytesPerSec = 8,
    kWfxBitsPerSample = 14,
};

struct FourCCRow {
    const char* pszName;
    int nEncodeType;
};

// MPEG-1 video ("MPG1") is read as the MPEG-2 it is a subset of.
const FourCCRow kVideoFourCCs[] = {
    {"XVID", 1},  {"DIVX", 1},  {"FMP4", 1},  {"M4S2", 1},  {"N264", 1},  {"H264", 2},
    {"X264", 2},  {"AVC1", 2},  {"MJPG", 3},  {"JPEG", 3},  {"MJP2", 6},  {"MP43", 39},
    {"DIV3", 39}, {"MP42", 38}, {"WMV1", 40}, {"WMV2", 41}, {"HEV1", 12}, {"HVC1", 12},
    {"H265", 12}, {"HEVC", 12}, {"MPG2", 9},  {"MPEG", 9},  {"MPG1", 9},
};

int LookUpFourCC(const char* pName, bool bWithAvc1)
{
    for (const FourCCRow& row : kVideoFourCCs) {
        if (!bWithAvc1 && std::strcmp(row.pszName, "AVC1") == 0)
            continue;
        if (std::memcmp(row.pszName, pName, 4) == 0)
            return row.nEncodeType;
    }
    return 0;
}

// nCount times nNum / nDen, rounded down, without overflow for the counts
// and 49-bit numerators the clocks use.
uint64_t ScaledCount(uint64_t nCount, uint64_t nNum, uint64_t nDen)
{
    return nCount * (nNum / nDen) + nCount * (nNum % nDen) / nDen;
}

// A video chunk code ("##dc", "##db").
bool IsVideoChunk(uint32_t nCode)
{
    const int nSuffix = ChunkSuffix(nCode);
    return IsDigit(nCode >> 24) && IsDigit((nCode >> 16) & 0xFF) && (nSuffix == 1 || nSuffix == 2);
}

// True when "indx" occurs in [pFrom, pEnd).
bool HasSuperIndex(const uint8_t* pFrom, const uint8_t* pEnd)
{
    if (pFrom == nullptr || pEnd - pFrom < 4)
        return false;
    for (const uint8_t* p = pFrom; p + 4 <= pEnd; ++p) {
        if (std::memcmp(p, "indx", 4) == 0)
            return true;
    }
    return false;
}

} // namespace

CAVIStream::CAVIStream()
    : m_nVideoEncodeType(0), m_nAudioEncodeType(0), m_nChunkKind(0), m_nVideoSubType(-1),
      m_nFrameRate(0), m_bHeaderLocated(false), m_bEndReached(false), m_bAudioHeader(false),
      m_nVideoSequence(1), m_nAudioSequence(1), m_nOpenDML(0), m_nVideoFrames(0), m_nAudioBlocks(0),
      m_nAudioClockMs(0), m_nPendingSkip(0), m_bCheckBehindIndex(false), m_nMovieEnd(0),
      m_nCutLen(0), m_nScanFrom(0), m_bFlushing(false), m_pESParser(nullptr)
{
    std::memset(m_aStreams, 0, sizeof(m_aStreams));
    std::memset(&m_stLastKeyFrame, 0, sizeof(m_stLastKeyFrame));
}

CAVIStream::~CAVIStream()
{
    delete m_pESParser;
    m_blocks.Clear();
}

// ------------------------------------------------------------ chunk codes

bool CAVIStream::IsStartCode(uint32_t nCode)
{
    if (!IsDigit(nCode >> 24) || !IsDigit((nCode >> 16) & 0xFF))
        return false;
    switch (ChunkSuffix(nCode)) {
    case 1:
        m_nChunkKind = FRAME_TYPE_VIDEO;
        m_nVideoSubType = 0;
        return true;
    case 2:
        m_nChunkKind = FRAME_TYPE_VIDEO;
        m_nVideoSubType = 1;
        return true;
    case 3:
        m_nChunkKind = FRAME_TYPE_AUDIO;
        return true;
    default:
        return false;
    }
}

bool CAVIStream::IsSyncCode(uint32_t nCode)
{
    // "RIFF" and "LIST" open the next segment or chunk group: a chunk that
    // ends there is whole.
    if (nCode == Code("idx1") || nCode == Code("JUNK") || nCode == Code("ix00") ||
        nCode == Code("ix01") || nCode == Code("RIFF") || nCode == Code("LIST"))
        return true;
    // Both digits of the stream number, as a chunk code has them: payload
    // bytes such as an encoder's option text ("8x8dct") end no chunk.
    return IsDigit(nCode >> 24) && IsDigit((nCode >> 16) & 0xFF) && ChunkSuffix(nCode) != 0;
}

int64_t CAVIStream::GetChunkSize(CLogicData* pData, int nStart)
{
    const uint8_t* p = pData->GetData(nStart + 4, 4);
    if (p == nullptr)
        return -1;
    return static_cast<int64_t>(ReadLE32(p)) + 8;
}

// ------------------------------------------------------------ header

bool CAVIStream::LocateHeader(CLogicData* pData)
{
    const int nSize = pData->GetSize();
    // Codes that start before m_nHeaderFrom were looked at by the last search.
    const int nFirst = std::min(std::max(m_nHeaderFrom, 0), nSize);
    uint32_t nCode = 0xFFFFFFFFu;
    for (int i = nFirst; i < nSize; ++i) {
        ++m_nHeaderSearchBytes;
        nCode = (nCode << 8) | pData->GetByte(i);
        if (i - 3 < nFirst)
            continue;
        const int s = i - 3;
        // A header that is not whole yet is looked at again from its start.
        m_nHeaderFrom = s;
        if (nCode == Code("RIFF")) {
            if (nSize - s < 24)
                return false;
            const int64_t nList = static_cast<int64_t>(ReadLE32(pData->GetData(s + 16, 4))) + 8;
            if (nList <= kMaxChunkSize) {
                if (nList > nSize - (s + 12))
                    return false;
                ParseHeaderList(pData->GetData(s + 12, static_cast<int>(nList)),
                                static_cast<int>(nList));
                m_nScanFrom = s + 12 + static_cast<int>(nList);
            } else {
                m_nScanFrom = s + 12;
            }
            // A header list too large to be true is not read: the frames
            // are still found by their chunk codes.
            m_bHeaderLocated = true;
            return true;
        }
        if (nCode == Code("LIST")) {
            if (nSize - s < 12)
                return false;
            if (ReadBE32(pData->GetData(s + 8, 4)) == Code("hdrl")) {
                const int64_t nList = GetChunkSize(pData, s);
                if (nList <= kMaxChunkSize) {
                    if (nList > nSize - s)
                        return false;
                    ParseHeaderList(pData->GetData(s, static_cast<int>(nList)),
                                    static_cast<int>(nList));
                    m_nScanFrom = s + static_cast<int>(nList);
                } else {
                    m_nScanFrom = s + 12;
                }
                m_bHeaderLocated = true;
                return true;
            }
            continue;
        }
        if (IsStartCode(nCode)) {
            m_nScanFrom = s;
            m_bHeaderLocated = true;
            return true;
        }
    }
    // Only a code cut by the end can still start here.
    m_nHeaderFrom = std::max(nFirst, nSize - 3);
    return false;
}

void CAVIStream::ParseHeaderList(const uint8_t* pList, int nLen)
{
    // "LIST" size "hdrl", then the 56-byte "avih" chunk; the stream lists follow.
    if (pList == nullptr || nLen < 76)
        return;
    if (ReadBE32(pList + 12) == Code("avih"))
        m_nMicroSecPerFrame = ReadLE32(pList + 20);
    const int64_t nDeclared = static_cast<int64_t>(ReadLE32(pList + 4)) - 68;
    const int nWalk = static_cast<int>(std::min<int64_t>(nDeclared, nLen - 76));
    if (nWalk > 0)
        ParseStreamLists(pList + 76, nWalk, pList + nLen);
}

int CAVIStream::ParseStreamLists(const uint8_t* pData, int nLen, const uint8_t* pHeaderEnd)
{
    int64_t nPos = 0;
    while (nPos + 8 <= nLen) {
        const uint8_t* pChunk = pData + nPos;
        const uint32_t nId = ReadBE32(pChunk);
        const int64_t nChunkLen = static_cast<int64_t>(ReadLE32(pChunk + 4)) + 8;
        if (nChunkLen > nLen - nPos)
            break; // runs past the header: the walk ends
        if (nId == Code("LIST") && nChunkLen >= 20 + 56 && ReadBE32(pChunk + 12) == Code("strh")) {
            const int64_t nStrhLen = ReadLE32(pChunk + 16);
            const uint8_t* pStrh = pChunk + 20;
            const uint32_t nType = ReadBE32(pStrh);
            const int64_t f = 20 + nStrhLen + (nStrhLen & 1) + 8; // data of the "strf" chunk
            // The format's own size, bounded by the stream list.
            const int64_t nStrfLen =
                f <= nChunkLen ? std::min<int64_t>(ReadLE32(pChunk + f - 4), nChunkLen - f) : -1;
            if (nStrhLen >= 56 && nType == Code("vids") && nStrfLen >= 40) {
                std::memcpy(m_aStreams[FRAME_TYPE_VIDEO].abyStreamHeader, pStrh, 56);
                m_aStreams[FRAME_TYPE_VIDEO].nStreamNumber = 0;
                uint64_t nScale = 0;
                uint64_t nRate = 0;
                m_nFrameRate =
                    VideoRate(&nScale, &nRate) ? static_cast<int32_t>(nRate / nScale) : 0;
                m_nVideoStart = StreamStart(FRAME_TYPE_VIDEO);
                std::memcpy(m_aStreams[FRAME_TYPE_VIDEO].abyFormat, pChunk + f, 40);
                m_nVideoEncodeType = GetVideoEncodeType(ReadBE32(pChunk + f + kBihCompression));
                // Behind the BITMAPINFOHEADER (its biSize counts it): an MP4
                // copy keeps its decoder configuration record there, and its
                // chunks hold length-prefixed units.
                const int64_t nBih = ReadLE32(pChunk + f);
                const int64_t nExtra = (nBih > 40 && nBih < nStrfLen ? nBih : nStrfLen) - 40;
                const uint8_t* pExtra = pChunk + f + 40;
                if ((m_nVideoEncodeType == ENCODE_VIDEO_H264_ALT ||
                     m_nVideoEncodeType == ENCODE_VIDEO_H265) &&
                    CNalLengthConverter::IsConfigRecord(pExtra, static_cast<int>(nExtra)) &&
                    !m_nalUnits.SetConfig(pExtra, static_cast<int>(nExtra),
                                          m_nVideoEncodeType == ENCODE_VIDEO_H265))
                    SP_LOG(SP_LOG_ERROR, "Damaged decoder configuration record.\n");
                if (HasSuperIndex(pChunk + f + 40, pHeaderEnd))
                    m_nOpenDML = 1;
            } else if (nStrhLen >= 56 && nType == Code("auds") && nStrfLen >= 16) {
                std::memcpy(m_aStreams[FRAME_TYPE_AUDIO].abyStreamHeader, pStrh, 56);
                m_aStreams[FRAME_TYPE_AUDIO].nStreamNumber = 1;
                std::memset(m_aStreams[FRAME_TYPE_AUDIO].abyFormat, 0, 40);
                // A plain 16-byte WAVEFORMAT has no cbSize: it counts as 0.
                std::memcpy(m_aStreams[FRAME_TYPE_AUDIO].abyFormat, pChunk + f,
                            nStrfLen >= 18 ? 18 : 16);
                m_nAudioEncodeType = GetAudioEncodeType(ReadLE16(pChunk + f + kWfxTag));
                m_bAudioHeader = true;
                m_nAudioStart = StreamStart(FRAME_TYPE_AUDIO);
                const int64_t nCbSize =
                    nStrfLen >= 18 ? std::min<int64_t>(ReadLE16(pChunk + f + 16), nStrfLen - 18)
                                   : 0;
                m_codecData.assign(pChunk + f + 18, pChunk + f + 18 + nCbSize);
                if (HasSuperIndex(pChunk + f + 18 + nCbSize, pHeaderEnd))
                    m_nOpenDML = 1;
            }
        } else if (nId != Code("LIST") && nId != Code("JUNK")) {
            return -1;
        }
        nPos += nChunkLen + (nChunkLen & 1);
    }
    return 0;
}

// ------------------------------------------------------------ codec tables

int CAVIStream::GetVideoEncodeType(uint32_t nFourCC, bool bLog)
{
    char szName[4];
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((nFourCC >> (24 - 8 * i)) & 0xFF);
        szName[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    const int nType = LookUpFourCC(szName, true);
    if (nType == 0 && bLog)
        SP_LOG(SP_LOG_ERROR, "Unknow compression name.\n");
    return nType;
}

int CAVIStream::GetEncodeTypeByName(char* pText, int nLen)
{
    if (pText == nullptr || nLen < 4)
        return 0;
    StrToUpper(pText, 4);
    return LookUpFourCC(pText, false);
}

int CAVIStream::GetAudioEncodeType(int nFormatTag)
{
    static const int kTable[][2] = {{1, 16},  {2, 13},  {6, 14},  {7, 22}, {20, 25},
                                    {80, 31}, {85, 33}, {64, 11}, {68, 8}, {255, 26}};
    for (const auto& row : kTable) {
        if (row[0] == nFormatTag)
            return row[1];
    }
    return 0;
}

uint32_t CAVIStream::StreamHeaderField(int nFrameType, int nOffset) const
{
    return ReadLE32(m_aStreams[nFrameType].abyStreamHeader + nOffset);
}

uint16_t CAVIStream::FormatWord(int nFrameType, int nOffset) const
{
    return ReadLE16(m_aStreams[nFrameType].abyFormat + nOffset);
}

uint32_t CAVIStream::FormatDword(int nFrameType, int nOffset) const
{
    return ReadLE32(m_aStreams[nFrameType].abyFormat + nOffset);
}

// ------------------------------------------------------------ frames

bool CAVIStream::CreateESParser(const uint8_t* pPayload, int nLen)
{
    if (m_pESParser != nullptr)
        return true;
    int nType = m_nVideoEncodeType;
    if (nType == ENCODE_UNKNOWN) {
        switch (ProbeVideoCodec(pPayload, nLen)) {
        case 0:
            nType = ENCODE_VIDEO_MPEG4;
            break;
        case 1:
            nType = ENCODE_VIDEO_H264_ALT;
            break;
        case 2:
            nType = ENCODE_VIDEO_H265;
            break;
        case 3:
            nType = ENCODE_VIDEO_MPEG2;
            break;
        default:
            return false;
        }
    }
    switch (nType) {
    case ENCODE_VIDEO_MPEG4:
        m_pESParser = new (std::nothrow) CMPEG4ESParser();
        break;
    case ENCODE_VIDEO_H264_ALT:
        m_pESParser = new (std::nothrow) CH264ESParser();
        break;
    case ENCODE_VIDEO_H265:
        m_pESParser = new (std::nothrow) CH265ESParser();
        break;
    case ENCODE_VIDEO_MPEG2:
        m_pESParser = new (std::nothrow) CMPEG2ESParser();
        break;
    default:
        return false;
    }
    if (m_pESParser != nullptr)
        m_nVideoEncodeType = nType;
    return m_pESParser != nullptr;
}

void CAVIStream::KeepKeyFrameInfo(FrameInfo* pFrame)
{
    if (pFrame->nFrameSubType == FRAME_SUBTYPE_I) {
        m_stLastKeyFrame = *pFrame;
        m_bKeySeen = true;
        return;
    }
    // Before the first key frame a picture keeps what its own chunk says:
    // decoding may start at one that is none (an H.264 recovery point, an
    // H.265 CRA behind trailing pictures), and the converter finds it.
    if (!m_bKeySeen)
        return;
    pFrame->nEncodeType = m_stLastKeyFrame.nEncodeType;
    pFrame->nDeinterlace = m_stLastKeyFrame.nDeinterlace;
    pFrame->nWidth = m_stLastKeyFrame.nWidth;
    pFrame->nHeight = m_stLastKeyFrame.nHeight;
    pFrame->nCodecSubType = m_stLastKeyFrame.nCodecSubType;
    pFrame->nFrameRate = m_stLastKeyFrame.nFrameRate;
    pFrame->nFrameRateNum = m_stLastKeyFrame.nFrameRateNum;
    pFrame->nFrameRateDen = m_stLastKeyFrame.nFrameRateDen;
}

bool CAVIStream::RepairVideoLayer(const uint8_t* pBody, int nLen, std::vector<uint8_t>* pOut) const
{
    if (m_nVideoEncodeType != ENCODE_VIDEO_MPEG4)
        return false;
    // The pictures a second: the chunk rate over the chunks of a picture.
    uint64_t nScale = 1;
    uint64_t nRate = 25;
    if (!VideoRate(&nScale, &nRate))
        FallbackChunkTime(&nScale, &nRate);
    const uint64_t nPerSecond =
        (nRate + nScale / 2) / nScale / static_cast<uint64_t>(std::max(m_nPictureSlots, 1));
    return CMPEG4ESParser::RepairZeroResolution(
        pBody, nLen,
        static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(nPerSecond, 1), 0xFFFF)), pOut);
}

bool CAVIStream::VideoRate(uint64_t* pnScale, uint64_t* pnRate) const
{
    const uint64_t nScale = StreamHeaderField(FRAME_TYPE_VIDEO, kStrhScale);
    const uint64_t nRate = StreamHeaderField(FRAME_TYPE_VIDEO, kStrhRate);
    // From a thousand chunks a second to one an hour; a rate beyond (a zero
    // or a damaged field) gives no usable time.
    if (nScale == 0 || nRate == 0 || nScale * 1000 < nRate || nScale > nRate * 3600)
        return false;
    *pnScale = nScale;
    *pnRate = nRate;
    return true;
}

void CAVIStream::FallbackChunkTime(uint64_t* pnScale, uint64_t* pnRate) const
{
    // The main header counts the chunks as they are laid: a writer that
    // doubles the rate for B pictures, with an empty chunk behind each, states
    // half a picture there.
    const uint64_t nMicroSeconds = m_nMicroSecPerFrame;
    if (nMicroSeconds >= 1000 && nMicroSeconds <= uint64_t(3600) * 1000000) {
        *pnScale = nMicroSeconds;
        *pnRate = 1000000;
    } else {
        *pnScale = 1;
        *pnRate = 25;
    }
}

uint64_t CAVIStream::StreamStart(int nFrameType) const
{
    // The stream's first chunk comes dwStart units of dwScale/dwRate after
    // the file's start (a sound delayed against the pictures, the reorder
    // delay of B pictures). A start beyond a day is a damaged field: the
    // clocks would leave their range, and it is ignored.
    const uint64_t nStart = StreamHeaderField(nFrameType, kStrhStart);
    const uint64_t nScale = StreamHeaderField(nFrameType, kStrhScale);
    const uint64_t nRate = StreamHeaderField(nFrameType, kStrhRate);
    if (nStart == 0 || nScale == 0 || nRate == 0)
        return 0;
    if (ScaledCount(nStart, nScale, nRate) > kMaxStartSeconds) {
        SP_LOG(SP_LOG_ERROR, "Stream start out of range, ignored.\n");
        return 0;
    }
    return nStart;
}

uint64_t CAVIStream::StartTime(int nFrameType, uint64_t nPerSecond) const
{
    const uint64_t nScale = StreamHeaderField(nFrameType, kStrhScale);
    const uint64_t nRate = StreamHeaderField(nFrameType, kStrhRate);
    const uint64_t nStart = nFrameType == FRAME_TYPE_VIDEO ? m_nVideoStart : m_nAudioStart;
    if (nStart == 0 || nScale == 0 || nRate == 0)
        return 0;
    return ScaledCount(nStart, nScale * nPerSecond, nRate);
}

void CAVIStream::NextVideoTime(FrameInfo* pFrame)
{
    uint64_t nScale = 1;
    uint64_t nRate = 25;
    uint64_t nMs = 0;
    uint64_t nTicks = 0;
    if (VideoRate(&nScale, &nRate)) {
        // Counted from the start in the stream's own fraction: no drift.
        const uint64_t nChunk = m_nVideoStart + m_nVideoFrames;
        nMs = ScaledCount(nChunk, nScale * 1000, nRate);
        nTicks = ScaledCount(nChunk, nScale * 90000, nRate);
    } else {
        // The start still counts in the header's own units (a 90 kHz clock
        // is a rate no chunk time has, yet its start is a time); only the
        // chunks go at the fallback rate.
        FallbackChunkTime(&nScale, &nRate);
        nMs = StartTime(FRAME_TYPE_VIDEO, 1000) + ScaledCount(m_nVideoFrames, nScale * 1000, nRate);
        nTicks =
            StartTime(FRAME_TYPE_VIDEO, 90000) + ScaledCount(m_nVideoFrames, nScale * 90000, nRate);
    }
    pFrame->nTimeStamp = static_cast<int32_t>(static_cast<uint32_t>(nMs));
    // AVI stores no times: the frame's place in the stream (behind the
    // stream's start) is its time.
    pFrame->nTimeFlags = FRAME_TIME_PTS | FRAME_TIME_DTS;
    pFrame->nPts = pFrame->nDts = static_cast<int64_t>(nTicks);
    // That is the decode time: H.264 and H.265 pictures are shown as their
    // picture order count says, one picture lasting its chunks' time.
    // (set at delivery, see DeliverFrame).
    const uint64_t nSlots = m_nPictureSlots > 0 ? static_cast<uint64_t>(m_nPictureSlots) : 1;
    m_nPictureDuration = static_cast<int64_t>(ScaledCount(nSlots, nScale * 90000, nRate));
    ++m_nVideoFrames;
}

bool CAVIStream::LookBehind(CLogicData* pData, int nEnd, ChunksBehind* pBehind)
{
    // Bounded look: the chunks of a few pictures' time.
    enum { kMaxChunks = 64, kMaxLook = 1024 * 1024 };
    *pBehind = ChunksBehind();
    int64_t p = nEnd;
    for (int k = 0; k < kMaxChunks && p - nEnd <= kMaxLook; ++k) {
        const uint8_t* pHead = pData->GetData(static_cast<int>(p), 8);
        if (pHead == nullptr)
            return m_bFlushing;
        const uint32_t nCode = ReadBE32(pHead);
        if (!IsSyncCode(nCode)) {
            if (pHead[0] != 0 || !IsSyncCode(ReadBE32(pHead + 1)))
                break; // damaged: what was found holds
            ++p;       // a pad byte
            continue;
        }
        const uint32_t nSize = ReadLE32(pHead + 4);
        if (nCode == Code("LIST") || nCode == Code("RIFF")) {
            p += 12; // the group's chunks follow its type
            continue;
        }
        if (IsVideoChunk(nCode)) {
            if (nSize != 0) {
                pBehind->bPicture = nSize <= kMaxChunkSize;
                break;
            }
            ++pBehind->nEmpty;
        } else if (nCode == Code("idx1") || nSize > kMaxChunkSize) {
            break;
        }
        p += 8 + static_cast<int64_t>(nSize) + (nSize & 1);
    }
    return true;
}

int CAVIStream::PictureSlotsAt(CLogicData* pData, int nEnd)
{
    ChunksBehind behind;
    return LookBehind(pData, nEnd, &behind) ? behind.nEmpty + 1 : 0;
}

int CAVIStream::NextUnitsAt(const uint8_t* pBody, int nLen, bool bHevc)
{
    int nCut = nLen;
    bool bPicture = false;
    // Codes with a header byte behind them: the search ends a byte early.
    const int nLimit = nLen - 1;
    for (int c = FindStartCode3(pBody, 0, nLimit); c >= 0;
         c = FindStartCode3(pBody, c + 3, nLimit)) {
        const uint8_t nHeader = pBody[c + 3];
        const int nType = bHevc ? (nHeader >> 1) & 0x3F : nHeader & 0x1F;
        const bool bSlice = bHevc ? CH265ESParser::IsSliceNalu(nType) : nType >= 1 && nType <= 5;
        // H.265 VPS, SPS, PPS, delimiter, prefix SEI; H.264 SEI, SPS, PPS,
        // delimiter: behind a slice they can only open the next access unit.
        const bool bOpensNext =
            bHevc ? (nType >= 32 && nType <= 35) || nType == 39 : nType >= 6 && nType <= 9;
        if (bSlice) {
            bPicture = true;
            nCut = nLen;
        } else if (!bPicture || !bOpensNext) {
            nCut = nLen;
        } else if (nCut == nLen) {
            // The zero byte of a four-byte start code goes with its unit.
            nCut = pBody[c - 1] == 0 ? c - 1 : c;
        }
    }
    return nCut;
}

bool CAVIStream::MoveUnits(CLogicData* pData, int nChunkEnd, FrameInfo* pFrame)
{
    const bool bHevc = m_nVideoEncodeType == ENCODE_VIDEO_H265;
    if (!m_bMoveUnits || (!bHevc && m_nVideoEncodeType != ENCODE_VIDEO_H264_ALT))
        return true;
    const uint8_t* pBody = pFrame->pFrameBody;
    const int nLen = pFrame->nFrameBodyLen;
    int nCut = NextUnitsAt(pBody, nLen, bHevc);
    if (nCut < nLen) {
        ChunksBehind behind;
        if (nLen - nCut > kMaxHeldUnits)
            nCut = nLen;
        else if (!LookBehind(pData, nChunkEnd, &behind))
            return false;
        else if (!behind.bPicture)
            nCut = nLen; // nothing follows to take them
    }
    if (m_heldUnits.empty() && nCut == nLen)
        return true; // a chunk laid out as an access unit: as it is
    m_scratch.assign(m_heldUnits.begin(), m_heldUnits.end());
    m_scratch.insert(m_scratch.end(), pBody, pBody + nCut);
    uint8_t* pCopy = m_blocks.AddBlock(m_scratch.data(), static_cast<int>(m_scratch.size()));
    if (pCopy == nullptr) {
        SP_LOG(SP_LOG_ERROR, "No memory to move units into their access unit.\n");
        m_heldUnits.clear();
        return true;
    }
    m_heldUnits.assign(pBody + nCut, pBody + nLen);
    pFrame->pFrameBody = pCopy;
    pFrame->nFrameBodyLen = static_cast<int>(m_scratch.size());
    return true;
}

void CAVIStream::TakeAudioInfo(FrameInfo* pFrame, int nBodyLen)
{
    if (!m_bAudioHeader) {
        // Movie data without a header: the recorders' default.
        pFrame->nEncodeType = ENCODE_AUDIO_PCM16;
        pFrame->nSampleRate = 8000;
        pFrame->nChannels = 1;
        pFrame->nBitsPerSample = 16;
    } else {
        pFrame->nSampleRate =
            static_cast<int32_t>(FormatDword(FRAME_TYPE_AUDIO, kWfxSamplesPerSec));
        pFrame->nChannels = FormatWord(FRAME_TYPE_AUDIO, kWfxChannels);
        pFrame->nBitRate =
            static_cast<int32_t>(FormatDword(FRAME_TYPE_AUDIO, kWfxAvgBytesPerSec) * 8u);
        // The sample width the format names; a rate per channel only when it
        // names none.
        int nBits = FormatWord(FRAME_TYPE_AUDIO, kWfxBitsPerSample);
        if (nBits == 0 && pFrame->nBitRate != 0 && pFrame->nSampleRate != 0)
            nBits = static_cast<int>(static_cast<uint32_t>(pFrame->nBitRate) /
                                     static_cast<uint32_t>(pFrame->nSampleRate) /
                                     static_cast<uint32_t>(std::max(pFrame->nChannels, 1)));
        pFrame->nBitsPerSample = nBits > 63 ? 16 : nBits;
    }

    // Time from the stream's own scale and rate: one block per chunk, or
    // the chunk's bytes over the sample size for constant-rate audio.
    const uint64_t nScale = StreamHeaderField(FRAME_TYPE_AUDIO, kStrhScale);
    const uint64_t nRate = StreamHeaderField(FRAME_TYPE_AUDIO, kStrhRate);
    const uint64_t nSampleSize = StreamHeaderField(FRAME_TYPE_AUDIO, kStrhSampleSize);
    pFrame->nTimeFlags = FRAME_TIME_PTS;
    if (m_bAudioHeader && nScale != 0 && nRate != 0) {
        const uint64_t nBlock = m_nAudioStart + m_nAudioBlocks;
        pFrame->nTimeStamp =
            static_cast<int32_t>(static_cast<uint32_t>(ScaledCount(nBlock, nScale * 1000, nRate)));
        pFrame->nPts = pFrame->nDts =
            static_cast<int64_t>(ScaledCount(nBlock, nScale * 90000, nRate));
        m_nAudioBlocks += nSampleSize != 0 ? static_cast<uint64_t>(nBodyLen) / nSampleSize : 1;
    } else {
        pFrame->nTimeStamp = static_cast<int32_t>(m_nAudioClockMs);
        pFrame->nPts = pFrame->nDts = m_nAudioClockMs * 90;
        m_nAudioClockMs += GetAudioFrameDuration(pFrame);
    }
}

bool CAVIStream::BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    if (m_bEndReached)
        return false;
    const int nAvail = pData->GetSize() - nStart;
    if (nAvail < 8)
        return false;
    const int64_t nChunkLen = GetChunkSize(pData, nStart); // size + 8
    pFrame->nDeinterlace = 2;
    pFrame->nStreamType = STREAM_TYPE_AVI;
    pFrame->nFrameType = m_nChunkKind;
    pFrame->nFrameSubType = m_nChunkKind == FRAME_TYPE_VIDEO ? m_nVideoSubType : FRAME_SUBTYPE_I;
    if (nChunkLen - 8 < 1 || nChunkLen > kMaxChunkSize) {
        // Empty, or a size no chunk has: the chunk runs to the next code.
        pFrame->nFrameBodyLen = 0;
        pFrame->nFrameLen = 8;
        pFrame->pFrame = pFrame->pFrameBody = pData->GetData(nStart, 8);
        pFrame->nParseState = PARSE_STATE_BAD_HEADER;
        return true;
    }
    const int n = static_cast<int>(nChunkLen - 8);
    pFrame->nFrameBodyLen = n;
    pFrame->nFrameLen = n + 8;
    // The chunk and five more bytes, so that the next code can be checked.
    if (static_cast<int64_t>(nAvail) < nChunkLen + 5) {
        if (!m_bFlushing)
            return false;
        // No more bytes come (behind the data is the flush's empty chunk): a
        // chunk that runs past the data has a damaged size and ends at the
        // next code. Its picture keeps its place on the clock, so that the
        // frames behind keep their times.
        pFrame->nFrameBodyLen = 0;
        pFrame->nFrameLen = 8;
        pFrame->pFrame = pFrame->pFrameBody = pData->GetData(nStart, 8);
        pFrame->nParseState = PARSE_STATE_BAD_HEADER;
        if (pFrame->nFrameType == FRAME_TYPE_VIDEO) {
            NextVideoTime(pFrame);
            pFrame->nSequence = m_nVideoSequence++;
        }
        return true;
    }
    pFrame->pFrame = pData->GetData(nStart, n + 8);
    if (pFrame->pFrame == nullptr) {
        pFrame->nParseState = PARSE_STATE_BAD_HEADER;
        return true;
    }
    pFrame->pFrameBody = pFrame->pFrame + 8;
    const uint8_t* pBody = pFrame->pFrameBody;

    if (pFrame->nFrameType == FRAME_TYPE_VIDEO) {
        if (m_nPictureSlots == 0) {
            // Waits for the chunks behind the first picture (unless no more come).
            const int nSlots = PictureSlotsAt(pData, nStart + n + 8 + (n & 1));
            if (nSlots == 0)
                return false;
            m_nPictureSlots = nSlots;
        }
        int nBody = n;
        if (m_nalUnits.IsActive()) {
            m_scratch.clear();
            if (m_nalUnits.Convert(pBody, n, &m_scratch) == CNalLengthConverter::kCut)
                SP_LOG(SP_LOG_ERROR, "NAL unit length past the chunk.\n");
            uint8_t* pCopy =
                m_scratch.empty()
                    ? nullptr
                    : m_blocks.AddBlock(m_scratch.data(), static_cast<int>(m_scratch.size()));
            if (pCopy != nullptr) {
                pBody = pFrame->pFrameBody = pCopy;
                nBody = pFrame->nFrameBodyLen = static_cast<int>(m_scratch.size());
            }
        }
        if (m_nVideoEncodeType == ENCODE_VIDEO_MJPEG)
            pFrame->nFrameSubType = FRAME_SUBTYPE_JPEG;
        if (m_pESParser == nullptr && m_nVideoEncodeType != ENCODE_VIDEO_MJPEG)
            CreateESParser(pBody, nBody);
        if (!MoveUnits(pData, nStart + n + 8 + (n & 1), pFrame))
            return false;
        pBody = pFrame->pFrameBody;
        nBody = pFrame->nFrameBodyLen;
        // The chunks one picture lasts: the fewest between two pictures so far.
        if (m_bAnyPicture && m_nVideoFrames > m_nLastPictureSlot &&
            m_nVideoFrames - m_nLastPictureSlot < static_cast<uint64_t>(m_nPictureSlots))
            m_nPictureSlots = static_cast<int32_t>(m_nVideoFrames - m_nLastPictureSlot);
        m_nLastPictureSlot = m_nVideoFrames;
        m_bAnyPicture = true;
        if (RepairVideoLayer(pBody, nBody, &m_scratch)) {
            uint8_t* pCopy =
                m_blocks.AddBlock(m_scratch.data(), static_cast<int>(m_scratch.size()));
            if (pCopy != nullptr)
                pBody = pFrame->pFrameBody = pCopy;
        }
        const int nBihWidth = static_cast<int32_t>(FormatDword(FRAME_TYPE_VIDEO, kBihWidth));
        const int nBihHeight =
            std::abs(static_cast<int32_t>(FormatDword(FRAME_TYPE_VIDEO, kBihHeight)));
        pFrame->nEncodeType = m_nVideoEncodeType;
        if (m_pESParser == nullptr) {
            pFrame->nFrameSubType = FRAME_SUBTYPE_I;
            pFrame->nWidth = nBihWidth;
            pFrame->nHeight = nBihHeight;
        } else {
            pFrame->nFrameSubType = m_pESParser->GetSubType(pBody, static_cast<uint32_t>(nBody));
            m_pESParser->Parse(pBody, static_cast<uint32_t>(nBody), pFrame);
            if ((pFrame->nFrameSubType == FRAME_SUBTYPE_I || !m_bKeySeen) &&
                (pFrame->nWidth == 0 || pFrame->nHeight == 0)) {
                pFrame->nWidth = nBihWidth;
                pFrame->nHeight = nBihHeight;
            }
        }
        pFrame->nFrameRate = m_nFrameRate / std::max(m_nPictureSlots, 1);
        // The exact rate: the stream's chunks a second over the chunks of one picture.
        uint64_t nScale = 0;
        uint64_t nRate = 0;
        if (VideoRate(&nScale, &nRate)) {
            const RateFraction rate = RateFraction::Of(
                nRate, nScale * static_cast<uint64_t>(std::max(m_nPictureSlots, 1)));
            if (rate.Known()) {
                pFrame->nFrameRateNum = rate.nNum;
                pFrame->nFrameRateDen = rate.nDen;
            }
        }
        NextVideoTime(pFrame);
        pFrame->nSequence = m_nVideoSequence++;
        KeepKeyFrameInfo(pFrame);
    } else if (pFrame->nFrameType == FRAME_TYPE_AUDIO) {
        pFrame->nEncodeType = m_nAudioEncodeType;
        if (pFrame->nEncodeType == ENCODE_AUDIO_AAC) {
            uint8_t abyAdts[7];
            if (m_codecData.empty()) {
                SP_LOG(SP_LOG_ERROR, "No Codec Data for aac!\n");
            } else if (BuildAdtsHeader(m_codecData.data(), static_cast<int>(m_codecData.size()), n,
                                       abyAdts) == 0) {
                m_scratch.assign(abyAdts, abyAdts + 7);
                m_scratch.insert(m_scratch.end(), pBody, pBody + n);
                uint8_t* pCopy = m_blocks.AddBlock(m_scratch.data(), n + 7);
                if (pCopy != nullptr) {
                    pFrame->pFrameBody = pCopy;
                    pFrame->nFrameBodyLen = n + 7;
                }
            }
        }
        TakeAudioInfo(pFrame, n);
        pFrame->nSequence = m_nAudioSequence++;
    }
    return true;
}

bool CAVIStream::EndsAtCode(CLogicData* pData, int nPos)
{
    const uint8_t* pA = pData->GetData(nPos, 4);
    const uint8_t* pB = pData->GetData(nPos + 1, 4);
    if (pA == nullptr || pB == nullptr)
        return false;
    const uint32_t a = ReadBE32(pA);
    const uint32_t b = ReadBE32(pB);
    return (a == 0 && b == 0) || IsSyncCode(a) || IsSyncCode(b);
}

bool CAVIStream::ChainHolds(CLogicData* pData, int nPos, int nEnd)
{
    // Payload that happens to hold a chunk code (or a copy of index bytes)
    // breaks within a step or two; real chunks keep leading to the next one.
    enum { kSteps = 8 };
    int64_t p = nPos;
    for (int nStep = 0; nStep < kSteps && p < nEnd; ++nStep) {
        const uint8_t* pHead = pData->GetData(static_cast<int>(p), 4);
        if (pHead == nullptr)
            return true; // the rest is not buffered: nothing contradicts it
        uint32_t nCode = ReadBE32(pHead);
        if (!IsSyncCode(nCode)) {
            // A pad byte in front of the code.
            const uint8_t* pNext = pData->GetData(static_cast<int>(p) + 1, 4);
            if (pHead[0] != 0 || pNext == nullptr || !IsSyncCode(ReadBE32(pNext)))
                return false;
            ++p;
            nCode = ReadBE32(pNext);
        }
        const int64_t nLen = GetChunkSize(pData, static_cast<int>(p));
        if (nLen < 0)
            return true;
        if (nLen > kMaxChunkSize)
            return false;
        // A list's chunks follow its type.
        p += nCode == Code("LIST") || nCode == Code("RIFF") ? 12 : nLen + (nLen & 1);
    }
    return true;
}

int CAVIStream::FindCutInside(CLogicData* pData, int nStart, int nEnd)
{
    uint32_t nCode = 0xFFFFFFFFu;
    for (int i = nStart + 4; i < nEnd + 3; ++i) {
        nCode = (nCode << 8) | pData->GetByte(i);
        const int c = i - 3;
        if (c < nStart + 4 || c >= nEnd)
            continue;
        if (IsSyncCode(nCode) && ChainHolds(pData, c, nEnd))
            return c;
    }
    return -1;
}

void CAVIStream::CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    m_nCutLen = 0;
    const int e = nStart + pFrame->nFrameLen;
    if (pData->GetData(e + 1, 4) == nullptr || EndsAtCode(pData, e))
        return;
    // No chunk follows: either the size is damaged and a chunk inside starts
    // the next ones, or the bytes behind are; then the size holds and the
    // scan goes on from its end.
    const int nCut = FindCutInside(pData, nStart, e);
    if (nCut < 0)
        return;
    pFrame->nParseState = PARSE_STATE_BAD_HEADER;
    m_nCutLen = nCut - nStart;
}

// ------------------------------------------------------------ parse loop

int CAVIStream::ParseData(CLogicData* pData, IFrameCallBack* pSink)
{
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    m_blocks.Clear();
    m_pictureTimes.BeginPass();
    int nSize = pData->GetSize();

    // Bytes of a skipped index that the last pass did not have yet.
    int nFrom = 0;
    if (m_nPendingSkip > 0) {
        nFrom = static_cast<int>(std::min<int64_t>(m_nPendingSkip, nSize));
        m_nPendingSkip -= nFrom;
        if (m_nPendingSkip > 0)
            return pData->Consume(nSize);
    }

    if (!m_bHeaderLocated) {
        m_nScanFrom = 0;
        if (!LocateHeader(pData)) {
            // Only what the next search needs stays, so that it starts where
            // this one ended: a header still incomplete (up to the largest
            // one taken on trust) or the bytes a code may straddle.
            int nKeepFrom = m_nHeaderFrom;
            if (nSize - nKeepFrom > kMaxChunkSize + 64)
                nKeepFrom = nSize - 3;
            m_nHeaderFrom = 0;
            return pData->Consume(nKeepFrom);
        }
        nFrom = std::max(nFrom, m_nScanFrom);
    }

    // Behind a legacy index: 1 a chunk follows (the data goes on), 0 none
    // (the data ends), -1 the bytes are still to come.
    const auto BehindIndex = [&](int nPos) {
        const uint8_t* pA = pData->GetData(nPos, 4);
        const uint8_t* pB = pData->GetData(nPos + 1, 4);
        if (pA == nullptr || pB == nullptr)
            return m_bFlushing ? 0 : -1;
        return IsSyncCode(ReadBE32(pA)) || IsSyncCode(ReadBE32(pB)) ? 1 : 0;
    };
    if (m_bCheckBehindIndex && !m_bEndReached) {
        const int nBehind = BehindIndex(nFrom);
        if (nBehind < 0)
            return pData->Consume(nFrom);
        m_bCheckBehindIndex = false;
        m_bEndReached = nBehind == 0;
    }
    if (m_bEndReached)
        return pData->Consume(nSize);

    m_pCallBack = pSink;
    BeginParse();
    uint32_t nCode = 0xFFFFFFFFu;
    int nWindowStart = nFrom;
    const auto SkipTo = [&](int nPos) {
        nWindowStart = nPos;
        nCode = 0xFFFFFFFFu;
        return nPos - 1;
    };
    for (int i = nFrom; i < nSize; ++i) {
        nCode = (nCode << 8) | pData->GetByte(i);
        if (i - 3 < nWindowStart)
            continue;
        const int s = i - 3;
        const uint64_t nAt = pData->GetStreamOffset() + static_cast<uint64_t>(s);

        if (nCode == Code("LIST")) {
            // The movie list's size says where the movie data ends.
            const uint8_t* pHead = pData->GetData(s + 4, 8);
            if (pHead == nullptr) {
                if (m_bFlushing)
                    continue;
                EndParse();
                return pData->Consume(s);
            }
            if (ReadBE32(pHead + 4) == Code("movi")) {
                const uint32_t nListSize = ReadLE32(pHead);
                m_nMovieEnd = nListSize >= 4 ? nAt + 8 + nListSize : 0;
                i = SkipTo(s + 12);
            }
            continue;
        }

        const bool bInMovie = m_nMovieEnd != 0 && nAt < m_nMovieEnd;
        if (nCode == Code("idx1") && !bInMovie && m_nOpenDML == 0) {
            // The legacy index behind the movie list ends the data; without a
            // movie list it does so unless a chunk follows it.
            if (m_nMovieEnd != 0) {
                m_bEndReached = true;
                break;
            }
            const int64_t nChunkLen = GetChunkSize(pData, s);
            if (nChunkLen < 0) {
                if (m_bFlushing) {
                    m_bEndReached = true;
                    break;
                }
                EndParse();
                return pData->Consume(s);
            }
            const int64_t nEnd = s + nChunkLen;
            m_bCheckBehindIndex = true;
            if (nEnd > nSize) {
                m_nPendingSkip = nEnd - nSize;
                EndParse();
                return pData->Consume(nSize);
            }
            const int nBehind = BehindIndex(static_cast<int>(nEnd));
            if (nBehind < 0) {
                EndParse();
                return pData->Consume(static_cast<int>(nEnd));
            }
            m_bCheckBehindIndex = false;
            if (nBehind == 0) {
                m_bEndReached = true;
                break;
            }
            i = SkipTo(static_cast<int>(nEnd));
            continue;
        }
        if (nCode == Code("ix00") || nCode == Code("ix01") || nCode == Code("JUNK") ||
            nCode == Code("idx1")) {
            // Skipped whole when a chunk follows it; a size that runs past
            // the data or meets no chunk code is damaged, and the chunks
            // under it are read.
            const int64_t nChunkLen = GetChunkSize(pData, s);
            if (nChunkLen < 0) {
                if (m_bFlushing)
                    continue;
                EndParse();
                return pData->Consume(s);
            }
            if (nChunkLen > kMaxChunkSize)
                continue; // not a real chunk header
            if (nChunkLen + 5 > nSize - s) {
                if (m_bFlushing)
                    continue;
                EndParse();
                return pData->Consume(s);
            }
            if (!EndsAtCode(pData, s + static_cast<int>(nChunkLen)))
                continue;
            i = SkipTo(s + static_cast<int>(nChunkLen));
            continue;
        }
        if (!IsStartCode(nCode))
            continue;

        // An empty video chunk is a dropped frame: it holds its frame's
        // place on the clock, so the frames behind keep their times.
        if (m_nChunkKind == FRAME_TYPE_VIDEO && GetChunkSize(pData, s) == 8) {
            FrameInfo stSkipped;
            std::memset(&stSkipped, 0, sizeof(stSkipped));
            NextVideoTime(&stSkipped);
            i = SkipTo(s + 8);
            continue;
        }
        FrameInfo stFrame;
        std::memset(&stFrame, 0, sizeof(stFrame));
        m_nCutLen = 0;
        if (!BuildFrame(pData, s, &stFrame)) {
            EndParse();
            return pData->Consume(s);
        }
        if (stFrame.nParseState == PARSE_STATE_OK)
            CheckFrame(pData, s, &stFrame);
        if (stFrame.nParseState == PARSE_STATE_BAD_HEADER) {
            if (m_nCutLen > 0) {
                stFrame.nFrameLen = m_nCutLen;
            } else if (!FindFrameEnd(pData, s, &stFrame)) {
                EndParse();
                return pData->Consume(s);
            }
            stFrame.pFrame = stFrame.pFrameBody = pData->GetData(s, stFrame.nFrameLen);
            if (stFrame.pFrame == nullptr) {
                EndParse();
                return pData->Consume(s);
            }
            stFrame.nFrameBodyLen = std::max(0, std::min(stFrame.nFrameBodyLen, stFrame.nFrameLen));
        }
        if (stFrame.nFrameLen < 1 || stFrame.nFrameLen > nSize - s) {
            EndParse();
            return pData->Consume(s);
        }
        int64_t nBodyOffset = 8;
        if (stFrame.nParseState != PARSE_STATE_OK)
            nBodyOffset = 0;
        pData->SetFramePos(s + nBodyOffset, s);
        DeliverFrame(pData, &stFrame);
        // Copies of frames the sink is done with go back for reuse: a pass
        // whose chunks expand (sets in front of every picture) holds one.
        if (pSink->FramesTaken()) {
            m_blocks.Clear();
            m_pictureTimes.BeginPass();
        }
        i = SkipTo(s + stFrame.nFrameLen);
    }
    EndParse();
    if (m_bEndReached)
        return pData->Consume(nSize);
    return pData->Consume(std::max(nSize - 4, nWindowStart));
}

void CAVIStream::DeliverFrame(CLogicData* pData, FrameInfo* pFrame)
{
    if (pFrame->nFrameType != FRAME_TYPE_VIDEO) {
        CallBackFrame(pFrame);
        return;
    }
    m_pictureTimes.Put(pFrame, pFrame->pFrameBody, pFrame->nFrameBodyLen, m_nPictureDuration, false,
                       pData, CallBackOf(this));
}

int CAVIStream::Flush(CLogicData* pData, IFrameCallBack* pSink)
{
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    // What is left is read once more knowing that no byte follows, behind
    // it an empty "JUNK" chunk where the last chunk ends: the chunks behind
    // one whose size runs past the data are not lost with it.
    static const uint8_t kEnd[8] = {'J', 'U', 'N', 'K', 0, 0, 0, 0};
    std::memcpy(m_abyFlushEnd, kEnd, sizeof(kEnd));
    if (m_bHeaderLocated && !m_bEndReached &&
        pData->SetData(m_abyFlushEnd, sizeof(m_abyFlushEnd)) == PARSER_OK) {
        m_bFlushing = true;
        ParseData(pData, pSink);
        m_bFlushing = false;
    }
    m_pCallBack = pSink;
    m_pictureTimes.Drain(pData, CallBackOf(this));
    pData->Consume(pData->GetSize());
    return PARSER_OK;
}

} // namespace StreamParser
} // namespace Kavro
