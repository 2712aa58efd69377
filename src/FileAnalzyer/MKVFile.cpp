#include "FileAnalzyer/MKVFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "ESParse/MPEG2ESParser.h"
#include "FileAnalzyer/MP4/Mp4Box.h"
#include "FileAnalzyer/StatedInfo.h"
#include "FileAnalzyer/TrackDecodeTimes.h"
#include "StreamAnalzyer/MediaHelper.h"
#include "StreamAnalzyer/QJAV/QJAVDecodeClock.h"
#include "StreamAnalzyer/SPLog.h"
#include "Utils/RateFraction.h"

namespace Kavro {
namespace StreamParser {

namespace {

const uint8_t kStartCode[4] = {0, 0, 0, 1};
const uint32_t kIdDateUtc = 0x4461;

// Time-code units (cluster time plus block time, both from the file) at nScale
// ns each in 90 kHz ticks, held at the int64 range.
int64_t UnitsToTicks(__int128 nUnits, uint64_t nScale)
{
    const __int128 nMul = static_cast<__int128>(nScale) * 9;
    const __int128 nAbs = nUnits < 0 ? -nUnits : nUnits;
    // Past this the ticks leave the int64 range, and the product could leave __int128's.
    const __int128 nLimit = static_cast<__int128>(INT64_MAX) * 100000;
    if (nMul != 0 && nAbs > nLimit / nMul)
        return nUnits < 0 ? INT64_MIN : INT64_MAX;
    const __int128 nTicks = nAbs * nMul / 100000;
    return static_cast<int64_t>(nUnits < 0 ? -nTicks : nTicks);
}

// Appends nCount parameter sets, each behind a 16-bit length, from *pnPos of
// a decoder configuration record in start-code form; false when one runs
// past the record (what came before it stays).
bool AppendParameterSets(const std::vector<uint8_t>& config, size_t nCount, size_t* pnPos,
                         std::vector<uint8_t>& out)
{
    const size_t nLen = config.size();
    size_t& nPos = *pnPos;
    for (size_t i = 0; i < nCount; ++i) {
        if (nPos + 2 > nLen)
            return false;
        const size_t nNal = ReadBE16(config.data() + nPos);
        if (nNal > nLen - nPos - 2)
            return false;
        out.insert(out.end(), kStartCode, kStartCode + 4);
        out.insert(out.end(), config.begin() + static_cast<std::ptrdiff_t>(nPos + 2),
                   config.begin() + static_cast<std::ptrdiff_t>(nPos + 2 + nNal));
        nPos += 2 + nNal;
    }
    return true;
}

// The parameter sets of an AVCDecoderConfigurationRecord in start-code form;
// sets that run past the record are left out.
std::vector<uint8_t> AvcConfigToStartCodes(const std::vector<uint8_t>& config)
{
    std::vector<uint8_t> out;
    const size_t nLen = config.size();
    if (nLen < 7)
        return out;
    size_t nPos = 5;
    for (int nList = 0; nList < 2 && nPos < nLen; ++nList) {
        const int nCount = nList == 0 ? config[nPos] & 0x1F : config[nPos];
        ++nPos;
        if (!AppendParameterSets(config, size_t(nCount), &nPos, out))
            return out;
    }
    return out;
}

// The picture kind of an H.264 block in length-prefixed form: 0 key (an SPS
// or an IDR slice before the first slice of another kind), 1 other slice,
// -1 no slice at all. *pbSps: an SPS comes before the first slice.
int H264BlockKind(const uint8_t* p, uint32_t nLen, bool* pbSps)
{
    *pbSps = false;
    uint32_t nPos = 0;
    while (nLen - nPos > 4) {
        const uint32_t nNal = ReadBE32(p + nPos);
        if (nNal == 0 || nNal > nLen - nPos - 4)
            break;
        const int nType = p[nPos + 4] & 0x1F;
        if (nType == 7)
            *pbSps = true;
        else if (nType == 5)
            return 0;
        else if (nType == 1)
            return *pbSps ? 0 : 1;
        nPos += 4 + nNal;
    }
    return *pbSps ? 0 : -1;
}

// The parameter sets of an HEVCDecoderConfigurationRecord in start-code
// form; sets that run past the record are left out.
std::vector<uint8_t> HevcConfigToStartCodes(const std::vector<uint8_t>& config)
{
    std::vector<uint8_t> out;
    const size_t nLen = config.size();
    if (nLen < 23)
        return out;
    const int nArrays = config[22];
    size_t nPos = 23;
    for (int a = 0; a < nArrays; ++a) {
        if (nPos + 3 > nLen)
            return out;
        const size_t nCount = ReadBE16(config.data() + nPos + 1);
        nPos += 3;
        if (!AppendParameterSets(config, nCount, &nPos, out))
            return out;
    }
    return out;
}

// As H264BlockKind for H.265: key on a parameter set or a random-access
// picture (types 16 to 23) before another slice; *pbParams: a VPS or SPS
// comes before the first slice.
int H265BlockKind(const uint8_t* p, uint32_t nLen, bool* pbParams)
{
    *pbParams = false;
    uint32_t nPos = 0;
    while (nLen - nPos > 5) {
        const uint32_t nNal = ReadBE32(p + nPos);
        if (nNal == 0 || nNal > nLen - nPos - 4)
            break;
        const int nType = (p[nPos + 4] >> 1) & 0x3F;
        if (nType == 32 || nType == 33)
            *pbParams = true;
        else if (nType >= 16 && nType <= 23)
            return 0;
        else if (nType <= 9)
            return *pbParams ? 0 : 1;
        nPos += 4 + nNal;
    }
    return *pbParams ? 0 : -1;
}

// The deepest reorder count that the sequence parameter sets in front of the
// first slice state, -1 for none: units behind 4-byte lengths, or with
// bStartCodes behind start codes.
int StatedDepthOfUnits(bool bHevc, const uint8_t* p, size_t nLen, bool bStartCodes)
{
    int nDepth = -1;
    size_t nPos = 0;
    while (nPos < nLen) {
        size_t nUnit = 0, nEnd = 0;
        if (bStartCodes) {
            const uint8_t kCode[3] = {0, 0, 1};
            const uint8_t* pCode = std::search(p + nPos, p + nLen, kCode, kCode + 3);
            if (pCode == p + nLen)
                break;
            nUnit = static_cast<size_t>(pCode - p) + 3;
            const uint8_t* pNext = std::search(p + nUnit, p + nLen, kCode, kCode + 3);
            nEnd = static_cast<size_t>(pNext - p);
            // The zero byte of a 4-byte start code belongs to it.
            while (pNext != p + nLen && nEnd > nUnit && p[nEnd - 1] == 0)
                --nEnd;
            nPos = static_cast<size_t>(pNext - p);
        } else {
            if (nLen - nPos < 4)
                break;
            const uint32_t nNal = ReadBE32(p + nPos);
            if (nNal == 0 || nNal > nLen - nPos - 4)
                break;
            nUnit = nPos + 4;
            nEnd = nUnit + nNal;
            nPos = nEnd;
        }
        if (nEnd <= nUnit)
            continue;
        const int nType = bHevc ? (p[nUnit] >> 1) & 0x3F : p[nUnit] & 0x1F;
        if (bHevc ? nType < 32 : nType >= 1 && nType <= 5)
            break;
        nDepth = std::max(nDepth, CQJAVDecodeClock::StatedDepth(bHevc, p + nUnit, nEnd - nUnit));
    }
    return nDepth;
}

// The picture rate a track's DefaultDuration (ns a frame) states, 0/0 for
// none or one under a picture a second. The duration is rounded to the ns:
// whole rates and those of NTSC (n/1001) are recognised exactly.
RateFraction RateOfDuration(uint64_t nNs)
{
    const uint64_t kSecond = 1000000000;
    if (nNs == 0 || nNs > kSecond)
        return RateFraction();
    const auto near = [nNs](uint64_t nNum, uint64_t nDen) {
        // nNs within a ns of nDen / nNum seconds
        const uint64_t nNeed = kSecond * nDen;
        const uint64_t nHave = nNs * nNum;
        return (nHave > nNeed ? nHave - nNeed : nNeed - nHave) <= nNum;
    };
    const uint64_t nWhole = (kSecond + nNs / 2) / nNs;
    if (near(nWhole, 1))
        return RateFraction::Of(nWhole, 1);
    const uint64_t nNtsc = (kSecond * 1001 + nNs / 2) / nNs;
    if (near(nNtsc, 1001))
        return RateFraction::Of(nNtsc, 1001);
    return RateFraction::Of(kSecond, nNs);
}

// An MPEG-4 block holds an I-VOP: the coding type behind the first VOP start
// code (a GOV or configuration header may come first); without one, the
// byte behind the block's first start code.
bool IsMpeg4KeyBlock(const uint8_t* p, uint32_t nLen)
{
    for (uint32_t i = 0; i + 4 < nLen; ++i) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0xB6)
            return (p[i + 4] & 0xC0) == 0;
    }
    return nLen > 4 && (p[4] & 0xC0) == 0;
}

} // namespace

CMKVFile::CMKVFile()
    : m_nFileSize(0), m_nSegmentPos(0), m_nSegmentDataPos(0), m_nTracksPos(0), m_bTracksRead(false),
      m_bInfoRead(false), m_nTimecodeScale(1000000), m_nVideoCount(0), m_nAudioCount(0),
      m_nFrameRate(0), m_nMaxFrame(0), m_nIFrameCount(0), m_nWalkError(0)
{
}

CMKVFile::~CMKVFile() {}

bool CMKVFile::IsLevel1Id(uint32_t nId)
{
    switch (nId) {
    case MKV_ID_SEEKHEAD:
    case MKV_ID_INFO:
    case MKV_ID_CLUSTER:
    case MKV_ID_TRACKS:
    case MKV_ID_CUES:
    case MKV_ID_ATTACHMENTS:
    case MKV_ID_CHAPTERS:
    case MKV_ID_TAGS:
        return true;
    default:
        return false;
    }
}

int CMKVFile::ParseFileRange(CSPSmartPtr<IFileManipulate>*, IIndexCallBack*, int64_t, int64_t)
{
    return PARSER_OK;
}

bool CMKVFile::ReadAtCursor(uint64_t nPos, void* pBuffer, size_t n)
{
    return m_pCursor->Seek(nPos) &&
           m_pCursor->Read(pBuffer, static_cast<int64_t>(n)) == static_cast<int64_t>(n);
}

bool CMKVFile::ReadHead(uint64_t nPos, EbmlElement* pElement)
{
    uint8_t ab[20];
    if (nPos >= m_nFileSize || !m_pCursor->Seek(nPos))
        return false;
    const int64_t nRead = m_pCursor->Read(ab, sizeof(ab));
    return nRead > 0 && ReadEbmlElement(ab, static_cast<size_t>(nRead), pElement);
}

int CMKVFile::ParseFile(CSPSmartPtr<IFileManipulate>* pFile, IIndexCallBack* pSink)
{
    if (pFile == nullptr || !*pFile)
        return PARSER_ERR_PARAM;
    m_nProgress = 0;
    m_pIndexSink = pSink;
    {
        CSPSmartPtr<IFileManipulate> reopened =
            CreateFileManip((*pFile)->GetFileName().c_str(), FILE_MANIP_READ);
        std::lock_guard<std::mutex> guard(m_ownFileLock);
        m_ownFile = reopened;
        if (!m_ownFile || !m_ownFile->IsOpen()) {
            m_nProgress = 100;
            return PARSER_ERR_FILE_OPEN;
        }
    }
    const int64_t nSize = (*pFile)->GetSize();
    m_nFileSize = nSize > 0 ? static_cast<uint64_t>(nSize) : 0;
    if (!m_pCursor) {
        m_pCursor.reset(new (std::nothrow) CFileCursor(*pFile));
        if (!m_pCursor) {
            m_nProgress = 100;
            return PARSER_ERR_NO_MEMORY;
        }
    }
    m_nWalkError = 0;
    const int64_t nEbml = FindEbmlHeader();
    if (nEbml < 0) {
        m_nProgress = 100;
        return PARSER_ERR_FILE_EMPTY;
    }
    const uint64_t nHeaderLen = ParseEbmlHeader(static_cast<uint64_t>(nEbml));
    const uint64_t nSegment = ParseSegment(static_cast<uint64_t>(nEbml) + nHeaderLen);
    // The sound that went on from another track past the chosen one's end.
    if (!m_soundRanks.empty() && !m_bStop && m_nWalkError == 0) {
        m_nFollowError = PARSER_OK;
        m_soundFollow.Flush([this](HeldAudioPacket& held) { DeliverHeld(held); });
        if (m_nFollowError != PARSER_OK)
            m_nWalkError = m_nFollowError;
    }
    if (!m_bStop) {
        const int nDerived = DeriveDecodeTimes();
        if (m_nWalkError == 0)
            m_nWalkError = nDerived;
    }
    ParseStatistics statistics;
    GetStatistics(&statistics);
    m_statistics = statistics;
    if (m_pIndexSink != nullptr)
        m_pIndexSink->OnFinish(&statistics);
    m_nProgress = 100;
    if (m_nWalkError != 0)
        return m_nWalkError;
    // Damage passed over: what was read is whole, but the file is not.
    if (m_nDamagedSpans > 0)
        return PARSER_ERR_FILE_FORMAT;
    return static_cast<uint64_t>(nEbml) + nHeaderLen + nSegment == m_nFileSize
               ? PARSER_OK
               : PARSER_ERR_FILE_FORMAT;
}

int64_t CMKVFile::FindEbmlHeader()
{
    try {
        m_readBuffer.resize(kHeaderRead);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    uint64_t nPos = 0;
    while (!m_bStop && nPos < m_nFileSize) {
        if (!m_pCursor->Seek(nPos))
            return -1;
        const int64_t nRead = m_pCursor->Read(m_readBuffer.data(), kHeaderRead);
        if (nRead < 4)
            return -1;
        for (int64_t i = 0; i + 4 <= nRead; ++i) {
            if (ReadBE32(m_readBuffer.data() + i) == MKV_ID_EBML)
                return static_cast<int64_t>(nPos) + i;
        }
        // The windows overlap so that an id split between two is seen.
        nPos += static_cast<uint64_t>(nRead - 3);
    }
    return -1;
}

uint64_t CMKVFile::ParseEbmlHeader(uint64_t nPos)
{
    EbmlElement head;
    if (!ReadHead(nPos, &head) || head.bUnknownSize)
        return 0;
    const uint64_t nLen = static_cast<uint64_t>(head.nHeadLen) + head.nSize;
    if (head.nSize <= kHeaderRead &&
        ReadAtCursor(nPos + head.nHeadLen, m_readBuffer.data(), head.nSize))
        m_ebmlHeader.Parse(m_readBuffer.data(), static_cast<size_t>(head.nSize));
    return nLen;
}

uint64_t CMKVFile::ParseSegment(uint64_t nPos)
{
    m_nSegmentPos = nPos;
    EbmlElement head;
    if (!ReadHead(nPos, &head) || head.nId != MKV_ID_SEGMENT)
        return 0;
    const uint64_t nData = nPos + static_cast<uint64_t>(head.nHeadLen);
    // A Segment of unknown size runs to the end of the file.
    const uint64_t nContent =
        head.bUnknownSize ? (m_nFileSize > nData ? m_nFileSize - nData : 0) : head.nSize;
    return static_cast<uint64_t>(head.nHeadLen) + WalkSegment(nData, nContent);
}

uint64_t CMKVFile::WalkSegment(uint64_t nStart, uint64_t nLength)
{
    m_nSegmentDataPos = nStart;
    const uint64_t nEnd = nStart + nLength;
    uint64_t nPos = nStart;
    EbmlElement e;
    // Every step moves forward by at least an element head.
    while (nPos < nEnd && !m_bStop && ReadHead(nPos, &e)) {
        uint64_t nElement = static_cast<uint64_t>(e.nHeadLen) + e.nSize;
        if (e.bUnknownSize && e.nId != MKV_ID_CLUSTER)
            break;
        if (e.bUnknownSize || nElement > nEnd - nPos)
            nElement = nEnd - nPos;
        switch (e.nId) {
        case MKV_ID_SEEKHEAD:
            ParseSeekHead(nPos, nElement, nEnd);
            break;
        case MKV_ID_INFO:
            ParseInfo(nPos, nElement);
            break;
        case MKV_ID_TRACKS:
            if (!m_bTracksRead)
                ParseTracks(nPos);
            break;
        case MKV_ID_CLUSTER: {
            const int64_t nTaken = ParseCluster(nPos, e, nEnd);
            if (nTaken < 0) {
                m_nWalkError = static_cast<int>(-nTaken);
                return nPos - nStart;
            }
            nElement = static_cast<uint64_t>(nTaken);
            break;
        }
        default:
            break;
        }
        nPos += nElement;
    }
    return nPos - nStart;
}

void CMKVFile::ParseSeekHead(uint64_t nPos, uint64_t nLen, uint64_t nEnd)
{
    if (nLen > kHeaderRead || !ReadAtCursor(nPos, m_readBuffer.data(), nLen))
        return;
    EbmlElement head;
    if (!ReadEbmlElement(m_readBuffer.data(), nLen, &head))
        return;
    const size_t nHead = static_cast<size_t>(head.nHeadLen);
    m_seekHead.Parse(m_readBuffer.data() + nHead,
                     static_cast<size_t>(std::min<uint64_t>(head.nSize, nLen - nHead)));
    // Tracks and Info that the SeekHead names are read where they are; the
    // walk itself goes on behind the SeekHead and passes over them later.
    const int64_t nTracks = m_seekHead.FindPosition(MKV_ID_TRACKS);
    if (!m_bTracksRead && nTracks >= 0 &&
        m_nSegmentDataPos + static_cast<uint64_t>(nTracks) < nEnd) {
        m_nTracksPos = m_nSegmentDataPos + static_cast<uint64_t>(nTracks);
        ParseTracks(m_nTracksPos);
    }
    const int64_t nInfo = m_seekHead.FindPosition(MKV_ID_INFO);
    EbmlElement info;
    if (!m_bInfoRead && nInfo >= 0 && m_nSegmentDataPos + static_cast<uint64_t>(nInfo) < nEnd &&
        ReadHead(m_nSegmentDataPos + static_cast<uint64_t>(nInfo), &info) &&
        info.nId == MKV_ID_INFO && !info.bUnknownSize)
        ParseInfo(m_nSegmentDataPos + static_cast<uint64_t>(nInfo), info.nHeadLen + info.nSize);
}

void CMKVFile::ParseInfo(uint64_t nPos, uint64_t nLen)
{
    if (m_bInfoRead || nLen > kHeaderRead || !ReadAtCursor(nPos, m_readBuffer.data(), nLen))
        return;
    EbmlElement head;
    if (!ReadEbmlElement(m_readBuffer.data(), nLen, &head) || head.nId != MKV_ID_INFO)
        return;
    m_bInfoRead = true;
    size_t nAt = static_cast<size_t>(head.nHeadLen);
    const size_t nContentEnd =
        nAt + static_cast<size_t>(std::min<uint64_t>(head.nSize, nLen - nAt));
    EbmlElement e;
    while (nAt < nContentEnd && ReadEbmlElement(m_readBuffer.data() + nAt, nContentEnd - nAt, &e)) {
        const size_t nSize =
            static_cast<size_t>(std::min<uint64_t>(e.nSize, nContentEnd - nAt - e.nHeadLen));
        if (e.nId == MKV_ID_TIMECODESCALE && nSize >= 1 && nSize <= 8) {
            const uint64_t nScale = ReadEbmlUInt(m_readBuffer.data() + nAt + e.nHeadLen, nSize);
            if (nScale != 0)
                m_nTimecodeScale = nScale;
        } else if (e.nId == kIdDateUtc && nSize == 8) {
            // A signed count of nanoseconds from 2001-01-01.
            const uint64_t nDate = ReadEbmlUInt(m_readBuffer.data() + nAt + e.nHeadLen, nSize);
            m_stated.nRecordedUs = MkvDateToUs(static_cast<int64_t>(nDate));
        }
        nAt += static_cast<size_t>(e.nHeadLen) + nSize;
    }
}

void CMKVFile::NoteTrackStatements()
{
    // The tracks chosen for delivery speak for the output; one of a codec
    // the reader does not know states nothing.
    const MKVTrackInfo video = m_tracks.GetTrack(m_nVideoTrack);
    if (m_nVideoTrack != 0 && video.nEncodeType != 0) {
        CMKVTrackObject::ShownSize(video, &m_stated.nDisplayWidth, &m_stated.nDisplayHeight);
        m_stated.nRotation = video.nRotation;
        m_stated.nMirror = video.nMirror;
        CMKVTrackObject::TrackLanguage(video, m_stated.szVideoLanguage);
    }
    const MKVTrackInfo audio = m_tracks.GetTrack(m_nAudioTrack);
    if (m_nAudioTrack != 0 && audio.nEncodeType != 0)
        CMKVTrackObject::TrackLanguage(audio, m_stated.szAudioLanguage);
}

void CMKVFile::GetSourceInfo(SourceInfo* pInfo) const
{
    CopyStatedInfo(m_stated, pInfo);
    pInfo->nOtherVideoTracks = m_nOtherVideo;
    pInfo->nOtherAudioTracks = m_nOtherAudio;
}

void CMKVFile::ParseTracks(uint64_t nPos)
{
    EbmlElement head;
    if (!ReadHead(nPos, &head) || head.nId != MKV_ID_TRACKS || head.bUnknownSize)
        return;
    m_bTracksRead = true;
    m_nTracksPos = nPos;
    const uint64_t nLen = static_cast<uint64_t>(head.nHeadLen) + head.nSize;
    if (nLen > kMaxTracksElement || nPos > m_nFileSize || nLen > m_nFileSize - nPos)
        return;
    std::vector<uint8_t> element;
    try {
        element.resize(static_cast<size_t>(nLen));
    } catch (const std::bad_alloc&) {
        return;
    }
    const size_t nRead = ReadAtCursor(nPos, element.data(), element.size()) ? element.size() : 0;
    if (nRead == 0)
        return;
    std::lock_guard<std::mutex> guard(m_ownFileLock);
    m_tracks.ParseTracks(element.data(), element.size());
    for (const MKVTrackInfo& track : m_tracks.GetTracks()) {
        TrackCodec& codec = m_codecs[track.nTrackNumber];
        codec.privateData = m_tracks.GetCodecPrivate(track.nTrackNumber);
        codec.header.clear();
        if (track.nEncodeType == ENCODE_VIDEO_H264)
            codec.header = AvcConfigToStartCodes(codec.privateData);
        else if (track.nEncodeType == ENCODE_VIDEO_H265)
            codec.header = HevcConfigToStartCodes(codec.privateData);
        else if (track.nEncodeType == ENCODE_VIDEO_MPEG4 ||
                 track.nEncodeType == ENCODE_VIDEO_MPEG2)
            codec.header = codec.privateData;
        if (track.nEncodeType == ENCODE_VIDEO_H264 || track.nEncodeType == ENCODE_VIDEO_H265)
            codec.nStatedDepth =
                StatedDepthOfUnits(track.nEncodeType == ENCODE_VIDEO_H265, codec.header.data(),
                                   codec.header.size(), true);
    }
    ChooseTracks();
    NoteTrackStatements();
}

void CMKVFile::ChooseTracks()
{
    auto delivered = [](int nEncodeType) { return !BuildsNoFrames(nEncodeType); };
    m_nVideoTrack = m_tracks.ChooseTrack(FRAME_TYPE_VIDEO, delivered);
    m_nAudioTrack = m_tracks.ChooseTrack(FRAME_TYPE_AUDIO, delivered);
    m_nOtherVideo = m_tracks.CountTracks(FRAME_TYPE_VIDEO) - (m_nVideoTrack != 0 ? 1 : 0);
    m_nOtherAudio = m_tracks.CountTracks(FRAME_TYPE_AUDIO) - (m_nAudioTrack != 0 ? 1 : 0);
    // The sound may go on from another enabled audio track the reader
    // delivers, in the order of the entries.
    m_soundRanks.clear();
    if (m_nAudioTrack == 0 || BuildsNoFrames(m_tracks.GetTrack(m_nAudioTrack).nEncodeType))
        return;
    m_soundRanks[m_nAudioTrack] = 0;
    for (const MKVTrackInfo& track : m_tracks.GetTracks()) {
        if (track.nTrackType == FRAME_TYPE_AUDIO && track.bEnabled &&
            !BuildsNoFrames(track.nEncodeType) && m_soundRanks.size() < CSoundFollow::kMaxStreams)
            m_soundRanks.emplace(track.nTrackNumber, static_cast<int32_t>(m_soundRanks.size()));
    }
    if (m_soundRanks.size() < 2)
        m_soundRanks.clear();
    // The chosen track is expected from the start.
    m_soundFollow.SetExpectedRank(0);
}

bool CMKVFile::StoredToCodec(const MKVTrackInfo& track, uint8_t** ppBlock, uint32_t* pnLen,
                             std::vector<uint8_t>* pBuffer)
{
    if (track.nCompression == MKV_COMP_NONE)
        return true;
    // Restored frames are held to the size of a Cluster child the reader takes.
    if (!m_tracks.RestoreFrame(track.nTrackNumber, *ppBlock, *pnLen, kMaxCluster, pBuffer))
        return false;
    static uint8_t byNone = 0;
    *ppBlock = pBuffer->empty() ? &byNone : pBuffer->data();
    *pnLen = static_cast<uint32_t>(pBuffer->size());
    return true;
}

bool CMKVFile::BuildFrame(uint32_t nTrack, int nEncodeType, uint8_t* pBlock, uint32_t nLen,
                          FrameInfo* pFrame, std::vector<uint8_t>* pOut)
{
    pOut->clear();
    auto it = m_codecs.find(nTrack);
    static const std::vector<uint8_t> kNone;
    const std::vector<uint8_t>& header = it != m_codecs.end() ? it->second.header : kNone;
    const std::vector<uint8_t>& privateData = it != m_codecs.end() ? it->second.privateData : kNone;
    bool bKey = false;
    bool bWithHeader = false; // the parameter sets go in front
    bool bBPicture = false;
    switch (nEncodeType) {
    case ENCODE_VIDEO_H264: {
        bool bSps = false;
        const int nKind = H264BlockKind(pBlock, nLen, &bSps);
        if (nKind < 0)
            return false;
        bKey = nKind == 0;
        bWithHeader = bKey && !bSps;
        ConvertNalLengthToStartCode(pBlock, pBlock + nLen);
        break;
    }
    case ENCODE_VIDEO_H265: {
        bool bParams = false;
        const int nKind = H265BlockKind(pBlock, nLen, &bParams);
        if (nKind < 0)
            return false;
        bKey = nKind == 0;
        bWithHeader = bKey && !bParams;
        ConvertNalLengthToStartCode(pBlock, pBlock + nLen);
        break;
    }
    case ENCODE_VIDEO_MPEG4:
        bKey = IsMpeg4KeyBlock(pBlock, nLen);
        // (Without a CodecPrivate there is nothing to put in front.)
        bWithHeader = bKey && !header.empty() &&
                      (nLen < header.size() || memcmp(pBlock, header.data(), header.size()) != 0);
        break;
    case ENCODE_VIDEO_MPEG2: {
        // The CodecPrivate's sequence header goes in front of an I picture
        // without one of its own.
        const int nKind = CMPEG2ESParser().GetSubType(pBlock, nLen);
        if (nKind < 0)
            return false;
        bKey = nKind == FRAME_SUBTYPE_I;
        bWithHeader = bKey && !CMPEG2ESParser::HasSequenceHeader(pBlock, nLen);
        bBPicture = nKind == FRAME_SUBTYPE_B;
        break;
    }
    case ENCODE_VIDEO_MJPEG:
        // Every picture stands on its own.
        pFrame->nFrameSubType = FRAME_SUBTYPE_JPEG;
        pOut->assign(pBlock, pBlock + nLen);
        return true;
    case ENCODE_AUDIO_AAC: {
        if (m_tracks.GetTrack(nTrack).bAdtsFrames) {
            pOut->assign(pBlock, pBlock + nLen);
            return true;
        }
        uint8_t abyAdts[7];
        if (BuildAdtsHeader(privateData.data(), static_cast<int>(privateData.size()),
                            static_cast<int>(nLen), abyAdts) != 0)
            return true;
        pOut->assign(abyAdts, abyAdts + 7);
        pOut->insert(pOut->end(), pBlock, pBlock + nLen);
        return true;
    }
    case ENCODE_AUDIO_PCM16:
        if (m_tracks.GetTrack(nTrack).nBitDepth == 24) {
            // Little-endian 24-bit samples: the two high bytes of each.
            pOut->reserve(nLen / 3 * 2);
            for (uint32_t i = 0; i + 3 <= nLen; i += 3)
                pOut->insert(pOut->end(), pBlock + i + 1, pBlock + i + 3);
            return true;
        }
        pOut->assign(pBlock, pBlock + nLen);
        return true;
    case ENCODE_AUDIO_G711A:
    case ENCODE_AUDIO_G711U:
    case ENCODE_AUDIO_MPEG:
    case ENCODE_AUDIO_MP3:
    case ENCODE_AUDIO_AC3:
    case ENCODE_AUDIO_PCM8:
        // Frames that stand on their own as stored.
        pOut->assign(pBlock, pBlock + nLen);
        return true;
    default:
        // A codec the reader does not know: nothing it could deliver.
        return false;
    }
    pFrame->nFrameSubType = bKey ? FRAME_SUBTYPE_I : bBPicture ? FRAME_SUBTYPE_B : FRAME_SUBTYPE_P;
    if (bWithHeader)
        pOut->assign(header.begin(), header.end());
    pOut->insert(pOut->end(), pBlock, pBlock + nLen);
    return true;
}

int64_t CMKVFile::ParseCluster(uint64_t nPos, const EbmlElement& head, uint64_t nEnd)
{
    if (m_nFileSize == 0) {
        m_nProgress = 100;
        return static_cast<int64_t>(head.nHeadLen);
    }
    const uint64_t nHead = static_cast<uint64_t>(head.nHeadLen);
    if (nHead >= nEnd - nPos)
        return static_cast<int64_t>(nEnd - nPos);
    const uint64_t nDeclaredEnd =
        head.bUnknownSize || head.nSize > nEnd - nPos - nHead ? nEnd : nPos + nHead + head.nSize;
    // The end of the file bounds the Cluster too, whatever the sizes say: no
    // child past it is given a window.
    const uint64_t nContentEnd = std::min(m_nFileSize, nDeclaredEnd);
    // The Cluster is read in windows, so that its size (unknown or large)
    // never decides what is held in memory; a child larger than a window
    // gets a window of its own size up to kMaxCluster.
    uint64_t nAt = nPos + nHead;
    bool bFirst = true;
    bool bDamaged = false;
    while (nAt < nContentEnd && !m_bStop) {
        const uint64_t nPercent = nAt * 100 / m_nFileSize;
        m_nProgress = static_cast<int32_t>(nPercent > 99 ? 99 : nPercent);
        uint64_t nWant = std::min<uint64_t>(nContentEnd - nAt, kClusterRead);
        EbmlElement child;
        const bool bHead = ReadHead(nAt, &child);
        // An element of the Segment's level ends the Cluster, whatever its
        // size said (one that runs over the next Cluster).
        if (bHead && (IsLevel1Id(child.nId) || IsTopLevelId(child.nId)))
            break;
        if (bHead && !child.bUnknownSize) {
            const uint64_t nChild = static_cast<uint64_t>(child.nHeadLen) + child.nSize;
            if (nChild > nContentEnd - nAt) {
                // A child that runs past its Cluster but not past the file
                // is a damaged size: the reading goes on at the next Cluster.
                if (nChild <= m_nFileSize - nAt) {
                    bDamaged = true;
                    break;
                }
                // Cut by the end of the file: the Cluster is taken to its
                // stated end, so that a short file is reported.
                nAt = nDeclaredEnd;
                break;
            }
            if (nChild > kMaxCluster) {
                SP_LOG(SP_LOG_WARN, "Cluster child of %llu bytes at %llu passed over\n",
                       static_cast<unsigned long long>(nChild),
                       static_cast<unsigned long long>(nAt));
                nAt += nChild;
                continue;
            }
            nWant = std::max(nWant, nChild);
        }
        try {
            if (m_readBuffer.size() < nWant)
                m_readBuffer.resize(static_cast<size_t>(nWant));
        } catch (const std::bad_alloc&) {
            return -PARSER_ERR_NO_MEMORY;
        }
        if (!m_pCursor->Seek(nAt))
            break;
        const int64_t nRead = m_pCursor->Read(m_readBuffer.data(), static_cast<int64_t>(nWant));
        if (nRead <= 0)
            break;
        bool bEnded = false, bDamagedHere = false;
        const size_t nTaken = m_cluster.Parse(m_readBuffer.data(), static_cast<size_t>(nRead),
                                              head.bUnknownSize, !bFirst, &bEnded, &bDamagedHere);
        bFirst = false;
        const int nResult = IndexRecords(nAt, m_readBuffer.data());
        if (nResult != PARSER_OK)
            return -nResult;
        nAt += nTaken;
        if (bDamagedHere) {
            bDamaged = true;
            break;
        }
        if (bEnded || nTaken == 0)
            break;
    }
    if (bDamaged) {
        // As players do: every block before the damage is kept, and the
        // reading goes on at the next Cluster behind it.
        const uint64_t nNext = FindNextCluster(nAt + 1, nEnd);
        SP_LOG(SP_LOG_WARN, "damaged Cluster element at %llu: %llu bytes passed over\n",
               static_cast<unsigned long long>(nAt), static_cast<unsigned long long>(nNext - nAt));
        ++m_nDamagedSpans;
        nAt = nNext;
    }
    return static_cast<int64_t>(nAt - nPos);
}

uint64_t CMKVFile::FindNextCluster(uint64_t nFrom, uint64_t nEnd)
{
    // One pass over the bytes in windows that overlap by the id's length
    // less one: linear in what is searched, a window of memory.
    const uint8_t kId[4] = {0x1F, 0x43, 0xB6, 0x75};
    nEnd = std::min(nEnd, m_nFileSize);
    uint64_t nPos = nFrom;
    while (nPos < nEnd && nEnd - nPos >= 4 && !m_bStop) {
        const uint64_t nPercent = nPos * 100 / m_nFileSize;
        m_nProgress = static_cast<int32_t>(nPercent > 99 ? 99 : nPercent);
        const uint64_t nWant = std::min<uint64_t>(nEnd - nPos, m_readBuffer.size());
        if (nWant < 4 || !m_pCursor->Seek(nPos))
            break;
        const int64_t nRead = m_pCursor->Read(m_readBuffer.data(), static_cast<int64_t>(nWant));
        if (nRead < 4)
            break;
        const uint8_t* p = m_readBuffer.data();
        const uint8_t* pFound = std::search(p, p + nRead, kId, kId + 4);
        if (pFound != p + nRead)
            return nPos + static_cast<uint64_t>(pFound - p);
        nPos += static_cast<uint64_t>(nRead - 3);
    }
    return nEnd;
}

int CMKVFile::IndexRecords(uint64_t nBase, uint8_t* pContent)
{
    const int64_t nClusterTime = m_cluster.GetTimecode();
    for (const MKVBlockRecord& record : m_cluster.GetRecords()) {
        if (m_bStop)
            break;
        IndexInfo stIndex;
        FrameInfo stFrame;
        memset(&stIndex, 0, sizeof(stIndex));
        memset(&stFrame, 0, sizeof(stFrame));
        const MKVTrackInfo track = m_tracks.GetTrack(record.nTrackNumber);
        stFrame.nStreamType = STREAM_TYPE_MKV;
        stFrame.nEncodeType = track.nEncodeType;
        stFrame.nFrameType = track.nTrackType;
        stIndex.nFrameOffset = nBase + record.nFrameOffset;
        stIndex.nBodyOffset = stIndex.nFrameOffset;
        if (track.nTrackType == FRAME_TYPE_VIDEO) {
            stFrame.nWidth = track.nPixelWidth;
            stFrame.nHeight = track.nPixelHeight;
            // The rate the track states, else 25 as before any was read.
            const RateFraction rate = RateOfDuration(track.nDefaultDuration);
            stFrame.nFrameRateNum = rate.nNum;
            stFrame.nFrameRateDen = rate.nDen;
            stFrame.nFrameRate = rate.Known() ? rate.Rounded() : 25;
            m_nFrameRate = stFrame.nFrameRate;
        } else if (track.nTrackType == FRAME_TYPE_AUDIO) {
            stFrame.nChannels = track.nChannels;
            stFrame.nBitsPerSample = track.nBitDepth == 24 ? 16 : track.nBitDepth;
            stFrame.nSampleRate = static_cast<int32_t>(track.dSamplingFrequency);
        }
        // Blocks of a codec the reader does not know are left out, and said
        // so once per track.
        if (BuildsNoFrames(track.nEncodeType)) {
            ++m_nLeftOutBlocks;
            if (m_leftOutTracks.insert(record.nTrackNumber).second)
                SP_LOG(SP_LOG_WARN, "track %u: codec not known, its frames are not delivered\n",
                       static_cast<unsigned>(record.nTrackNumber));
            continue;
        }
        // Of the other tracks of a kind only the audio the sound may go on
        // from is looked at.
        const bool bFollowed = m_soundRanks.count(record.nTrackNumber) != 0;
        if ((track.nTrackType == FRAME_TYPE_VIDEO && record.nTrackNumber != m_nVideoTrack) ||
            (track.nTrackType == FRAME_TYPE_AUDIO && record.nTrackNumber != m_nAudioTrack &&
             !bFollowed))
            continue;
        // The frame as its codec reads it; one that cannot be restored from
        // its compression is damaged and left out.
        uint8_t* pBlock = pContent + record.nFrameOffset;
        uint32_t nBlockLen = record.nFrameSize;
        if (!StoredToCodec(track, &pBlock, &nBlockLen, &m_restored)) {
            if (m_nDamagedFrames++ == 0)
                SP_LOG(SP_LOG_WARN, "track %u: a frame at %llu does not restore, left out\n",
                       static_cast<unsigned>(record.nTrackNumber),
                       static_cast<unsigned long long>(stIndex.nFrameOffset));
            continue;
        }
        // The block's time in 90 kHz ticks; a laced frame is its block's time
        // plus the frames before it in the lace.
        int64_t nPts = UnitsToTicks(static_cast<__int128>(nClusterTime) + record.nRelativeTimecode,
                                    m_nTimecodeScale);
        if (record.nLaceIndex > 0 && track.nTrackType == FRAME_TYPE_AUDIO) {
            MKVBlockRecord restored = record;
            restored.nFrameSize = nBlockLen;
            const int64_t nOffset = LaceOffsetTicks(track, restored, pBlock);
            nPts = nPts > INT64_MAX - nOffset ? INT64_MAX : nPts + nOffset; // nOffset >= 0
        }
        stFrame.nTimeFlags = FRAME_TIME_PTS;
        stFrame.nPts = nPts;
        const __int128 nWide = nPts;
        const int64_t nMs =
            static_cast<int64_t>(nWide >= 0 ? (nWide + 45) / 90 : -((-nWide + 45) / 90));
        stFrame.nTimeStamp =
            static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, nMs)));
        // Sets in the stream may state a deeper reordering than the CodecPrivate's.
        if (track.nEncodeType == ENCODE_VIDEO_H264 || track.nEncodeType == ENCODE_VIDEO_H265) {
            const int nDepth = StatedDepthOfUnits(track.nEncodeType == ENCODE_VIDEO_H265, pBlock,
                                                  nBlockLen, false);
            if (nDepth >= 0) {
                std::lock_guard<std::mutex> guard(m_ownFileLock);
                int& nStated = m_codecs[record.nTrackNumber].nStatedDepth;
                nStated = std::max(nStated, nDepth);
            }
        }
        // A video block without a picture is not indexed.
        if (!BuildFrame(record.nTrackNumber, track.nEncodeType, pBlock, nBlockLen, &stFrame,
                        &m_frameBuffer))
            continue;
        // The entry carries the frame as ReadFrame rebuilds it; codecs without
        // a rebuild (unknown ones) give no bytes and lengths 0.
        if (!m_frameBuffer.empty()) {
            stFrame.pFrame = m_frameBuffer.data();
            stFrame.pFrameBody = m_frameBuffer.data();
            stFrame.nFrameLen = static_cast<int32_t>(m_frameBuffer.size());
            stFrame.nFrameBodyLen = stFrame.nFrameLen;
        }
        const int nResult =
            bFollowed ? FollowSound(stIndex, &stFrame, record, track, pBlock, nBlockLen)
                      : AddFrame(&stIndex, &stFrame, record.nTrackNumber, record.nFrameSize);
        if (nResult != PARSER_OK)
            return nResult;
    }
    return PARSER_OK;
}

int CMKVFile::AddFrame(IndexInfo* pIndex, FrameInfo* pFrame, uint32_t nTrack, uint32_t nRawLen)
{
    if (pFrame->nFrameType == FRAME_TYPE_VIDEO) {
        pFrame->nSequence = ++m_nVideoCount;
        if (pFrame->nFrameSubType == FRAME_SUBTYPE_I && pFrame->nFrameLen > 0)
            ++m_nIFrameCount;
        m_nMaxFrame = std::max(m_nMaxFrame, pFrame->nFrameBodyLen);
    } else if (pFrame->nFrameType == FRAME_TYPE_AUDIO) {
        pFrame->nSequence = ++m_nAudioCount;
    }
    {
        // (A frame held back by the sound follower has its reference already.)
        std::lock_guard<std::mutex> guard(m_ownFileLock);
        if (m_blockRefs.empty() || m_blockRefs.back().nOffset < pIndex->nFrameOffset)
            m_blockRefs.push_back({pIndex->nFrameOffset, nRawLen, nTrack});
    }
    return AddIndexEntry(pIndex, pFrame);
}

int CMKVFile::FollowSound(const IndexInfo& stIndex, FrameInfo* pFrame, const MKVBlockRecord& record,
                          const MKVTrackInfo& track, const uint8_t* pBlock, uint32_t nBlockLen)
{
    // Frames may go to the index after later ones: their blocks are known
    // by offset in file order now.
    {
        std::lock_guard<std::mutex> guard(m_ownFileLock);
        if (m_blockRefs.empty() || m_blockRefs.back().nOffset < stIndex.nFrameOffset) {
            try {
                m_blockRefs.push_back(
                    {stIndex.nFrameOffset, record.nFrameSize, record.nTrackNumber});
            } catch (const std::bad_alloc&) {
                return PARSER_ERR_NO_MEMORY;
            }
        }
    }
    CSoundFollow::Packet packet;
    packet.nStream = static_cast<int32_t>(record.nTrackNumber);
    packet.nRank = m_soundRanks[record.nTrackNumber];
    packet.bTimed = true;
    packet.nStartMs = pFrame->nTimeStamp;
    // One frame's length, as a lace steps it.
    MKVBlockRecord one = record;
    one.nLaceIndex = 1;
    one.nFrameSize = nBlockLen;
    packet.nDurationMs = LaceOffsetTicks(track, one, pBlock) / 90;
    m_nFollowError = PARSER_OK;
    const CSoundFollow::Verdict verdict = m_soundFollow.Put(
        packet, record.nTrackNumber == m_nAudioTrack,
        [&]() {
            // Without its bytes: a block may be large, and many are held.
            return HeldAudioPacket::InFile(*pFrame, stIndex.nFrameOffset);
        },
        [this](HeldAudioPacket& held) { DeliverHeld(held); });
    if (m_nFollowError != PARSER_OK)
        return m_nFollowError;
    if (verdict != CSoundFollow::kPass)
        return PARSER_OK;
    IndexInfo stEntry = stIndex;
    return AddFrame(&stEntry, pFrame, record.nTrackNumber, record.nFrameSize);
}

void CMKVFile::DeliverHeld(HeldAudioPacket& held)
{
    if (m_nFollowError != PARSER_OK)
        return;
    IndexInfo stIndex = held.IndexAtOffset();
    FrameInfo stFrame = held.stFrame;
    {
        // The frame rebuilt from its block, as ReadFrame does.
        std::lock_guard<std::mutex> guard(m_ownFileLock);
        auto it = std::lower_bound(
            m_blockRefs.begin(), m_blockRefs.end(), held.nOffset,
            [](const BlockRef& ref, uint64_t nOffset) { return ref.nOffset < nOffset; });
        if (it == m_blockRefs.end() || it->nOffset != held.nOffset || !m_ownFile)
            return;
        const BlockRef ref = *it;
        try {
            m_rawBlock.resize(ref.nRawLen);
        } catch (const std::bad_alloc&) {
            m_nFollowError = PARSER_ERR_NO_MEMORY;
            return;
        }
        // A block the file no longer yields is not indexed.
        if (ref.nRawLen == 0 || !m_ownFile->Seek(static_cast<int64_t>(ref.nOffset), 0) ||
            m_ownFile->Read(m_rawBlock.data(), ref.nRawLen) != static_cast<int64_t>(ref.nRawLen))
            return;
        uint8_t* pBlock = m_rawBlock.data();
        uint32_t nBlockLen = ref.nRawLen;
        if (!StoredToCodec(m_tracks.GetTrack(ref.nTrack), &pBlock, &nBlockLen, &m_heldRestored) ||
            !BuildFrame(ref.nTrack, stFrame.nEncodeType, pBlock, nBlockLen, &stFrame, &m_heldFrame))
            return;
    }
    if (!m_heldFrame.empty()) {
        stFrame.pFrame = m_heldFrame.data();
        stFrame.pFrameBody = m_heldFrame.data();
        stFrame.nFrameLen = static_cast<int32_t>(m_heldFrame.size());
        stFrame.nFrameBodyLen = stFrame.nFrameLen;
    }
    m_nFollowError = AddFrame(&stIndex, &stFrame, 0, 0);
}

uint32_t CMKVFile::TrackAt(uint64_t nOffset)
{
    std::lock_guard<std::mutex> guard(m_ownFileLock);
    const auto it = std::lower_bound(
        m_blockRefs.begin(), m_blockRefs.end(), nOffset,
        [](const BlockRef& ref, uint64_t n) { return ref.nOffset < n; });
    return it != m_blockRefs.end() && it->nOffset == nOffset ? it->nTrack : 0;
}

int CMKVFile::DeriveDecodeTimes()
{
    for (const MKVTrackInfo& track : m_tracks.GetTracks()) {
        // Codecs whose pictures may be shown in another order than stored.
        if (track.nTrackType != FRAME_TYPE_VIDEO ||
            (track.nEncodeType != ENCODE_VIDEO_H264 && track.nEncodeType != ENCODE_VIDEO_H265 &&
             track.nEncodeType != ENCODE_VIDEO_MPEG2 && track.nEncodeType != ENCODE_VIDEO_MPEG4))
            continue;
        int nStated = -1;
        {
            std::lock_guard<std::mutex> guard(m_ownFileLock);
            const auto it = m_codecs.find(track.nTrackNumber);
            if (it != m_codecs.end())
                nStated = it->second.nStatedDepth;
        }
        const uint32_t nTrack = track.nTrackNumber;
        const int nResult = DeriveTrackDecodeTimes(
            &m_index,
            [this, nTrack](const IndexInfo& stIndex, const FrameInfo& stFrame) {
                return stFrame.nFrameType == FRAME_TYPE_VIDEO &&
                       TrackAt(stIndex.nFrameOffset) == nTrack;
            },
            nStated);
        if (nResult != PARSER_OK)
            return nResult;
    }
    return PARSER_OK;
}

void CMKVFile::GetUndeliveredTracks(int* pnVideo, int* pnAudio) const
{
    // Only the track chosen of a kind counts: the others are left out by choice.
    *pnVideo = m_nVideoTrack != 0 && m_leftOutTracks.count(m_nVideoTrack) != 0 ? 1 : 0;
    *pnAudio = m_nAudioTrack != 0 && m_leftOutTracks.count(m_nAudioTrack) != 0 ? 1 : 0;
}

bool CMKVFile::BuildsNoFrames(int nEncodeType)
{
    switch (nEncodeType) {
    case ENCODE_VIDEO_H264:
    case ENCODE_VIDEO_H265:
    case ENCODE_VIDEO_MPEG4:
    case ENCODE_VIDEO_MPEG2:
    case ENCODE_VIDEO_MJPEG:
    case ENCODE_AUDIO_AAC:
    case ENCODE_AUDIO_G711A:
    case ENCODE_AUDIO_G711U:
    case ENCODE_AUDIO_MPEG:
    case ENCODE_AUDIO_MP3:
    case ENCODE_AUDIO_AC3:
    case ENCODE_AUDIO_PCM8:
    case ENCODE_AUDIO_PCM16:
        return false;
    default:
        return true;
    }
}

int64_t CMKVFile::LaceOffsetTicks(const MKVTrackInfo& track, const MKVBlockRecord& record,
                                  const uint8_t* pFrame) const
{
    // Samples per frame of the codec; PCM counts its bytes.
    int64_t nSamples = 0;
    switch (track.nEncodeType) {
    case ENCODE_AUDIO_AAC:
        nSamples = 1024;
        break;
    case ENCODE_AUDIO_MPEG:
    case ENCODE_AUDIO_MP3:
        // As the frame's header says (576 in Layer III of MPEG-2 and 2.5);
        // 1152 when it has none. The frames of a lace share a version and layer.
        if (record.nFrameSize >= 4 && pFrame[0] == 0xFF && (pFrame[1] & 0xE0) == 0xE0)
            nSamples = MpegAudioSamplesPerFrame((pFrame[1] >> 3) & 3, (pFrame[1] >> 1) & 3);
        if (nSamples == 0)
            nSamples = 1152;
        break;
    case ENCODE_AUDIO_AC3:
        nSamples = 1536;
        break;
    case ENCODE_AUDIO_PCM8:
    case ENCODE_AUDIO_PCM16:
    case ENCODE_AUDIO_G711A:
    case ENCODE_AUDIO_G711U: {
        // (G.711 takes a byte a sample whatever depth the track states.)
        const bool bG711 =
            track.nEncodeType == ENCODE_AUDIO_G711A || track.nEncodeType == ENCODE_AUDIO_G711U;
        const int64_t nFrameBytes =
            static_cast<int64_t>(track.nChannels > 0 ? track.nChannels : 1) *
            (!bG711 && track.nBitDepth >= 8 ? track.nBitDepth / 8 : 1);
        nSamples = record.nFrameSize / nFrameBytes; // all frames of a PCM lace share a size
        break;
    }
    default:
        return 0;
    }
    const double dRate = track.dSamplingFrequency;
    if (dRate <= 0.0)
        return 0;
    // A rate from the file may be tiny; the offset is held below the int64 range.
    const double dTicks = static_cast<double>(record.nLaceIndex) * nSamples * 90000.0 / dRate;
    return dTicks < 9.0e18 ? static_cast<int64_t>(std::llround(dTicks)) : INT64_MAX;
}

int CMKVFile::ReadFrame(IndexInfo* pIndex, FrameInfo* pFrame)
{
    if (pIndex == nullptr || pFrame == nullptr)
        return PARSER_ERR_NO_MEMORY;
    IndexInfo stIndex;
    FrameInfo stFrame;
    if (m_index.GetIndex(pIndex->nIndex, &stIndex, &stFrame) != PARSER_OK)
        return PARSER_ERR_NO_MEMORY;
    std::lock_guard<std::mutex> guard(m_ownFileLock);
    m_blocks.Clear();
    auto it = std::lower_bound(
        m_blockRefs.begin(), m_blockRefs.end(), stIndex.nFrameOffset,
        [](const BlockRef& ref, uint64_t nOffset) { return ref.nOffset < nOffset; });
    if (it == m_blockRefs.end() || it->nOffset != stIndex.nFrameOffset || !m_ownFile)
        return PARSER_ERR_NO_MEMORY;
    const BlockRef ref = *it;
    try {
        m_rawBlock.resize(ref.nRawLen);
    } catch (const std::bad_alloc&) {
        return PARSER_ERR_NO_MEMORY;
    }
    if (ref.nRawLen > 0 &&
        (!m_ownFile->Seek(static_cast<int64_t>(ref.nOffset), 0) ||
         m_ownFile->Read(m_rawBlock.data(), ref.nRawLen) != static_cast<int64_t>(ref.nRawLen)))
        return PARSER_ERR_NO_MEMORY;
    uint8_t* pBlock = m_rawBlock.data();
    uint32_t nBlockLen = ref.nRawLen;
    if (!StoredToCodec(m_tracks.GetTrack(ref.nTrack), &pBlock, &nBlockLen, &m_readRestored) ||
        !BuildFrame(ref.nTrack, stFrame.nEncodeType, pBlock, nBlockLen, &stFrame, &m_readFrame))
        return PARSER_ERR_NO_MEMORY;
    if (!m_readFrame.empty()) {
        uint8_t* pCopy =
            m_blocks.AddBlock(m_readFrame.data(), static_cast<int>(m_readFrame.size()));
        if (pCopy == nullptr)
            return PARSER_ERR_NO_MEMORY;
        stFrame.pFrame = pCopy;
        stFrame.pFrameBody = pCopy;
        stFrame.nFrameLen = static_cast<int32_t>(m_readFrame.size());
        stFrame.nFrameBodyLen = stFrame.nFrameLen;
    }
    *pIndex = stIndex;
    *pFrame = stFrame;
    return PARSER_OK;
}

int CMKVFile::GetStatistics(ParseStatistics* pStatistics) const
{
    if (pStatistics == nullptr)
        return -1;
    memset(pStatistics, 0, sizeof(*pStatistics));
    pStatistics->nFileSize = static_cast<uint32_t>(m_nFileSize);
    pStatistics->nDuration =
        m_nFrameRate != 0 ? static_cast<uint32_t>(m_nVideoCount / m_nFrameRate) : 0;
    pStatistics->nVideoCount = static_cast<uint32_t>(m_nVideoCount);
    pStatistics->nAudioCount = static_cast<uint32_t>(m_nAudioCount);
    pStatistics->nFrameCount = pStatistics->nVideoCount + pStatistics->nAudioCount;
    pStatistics->nKeyFrameCount = static_cast<uint32_t>(m_nIFrameCount);
    pStatistics->nMaxFrameLen = static_cast<uint32_t>(m_nMaxFrame);
    return 0;
}

} // namespace StreamParser
} // namespace Kavro
