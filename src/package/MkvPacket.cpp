/*
 * Writes a Matroska file of one H.264 or MPEG-4 video track and one AAC track through positioned
 * output calls. Start lays down a head with fixed offsets, in which sizes and positions are still
 * zero; InputFrame appends blocks to the current Cluster; Finish writes the track entries and the
 * Cues and fills in the SeekHead and the Segment size. What Finish needs is gathered on the way:
 * parameter sets, audio configuration, the Cluster list and a cue for each key picture. Blocks
 * follow the frames' stamps when the first key picture has one, else a nominal rate. The output
 * must allow writing at earlier positions.
 */
#include "package/MkvPacket.h"

#include <cstring>
#include <ctime>

#include "package/AudioFrame.h"
#include "package/NalUnits.h"
#include "package/PackTime.h"
#include "package/PackUtils.h"

namespace Kavro {
namespace StreamPackage {

namespace {

const PackageCodecEntry kVideoCodecs[] = {{4, 0, 0, 0, {}}, {1, 0, 0, 0, {}}};
const PackageCodecEntry kAudioCodecs[] = {{26, 0, 0, 0, {}}};
const PackageCodecEntry kVideoEncodeTypes[] = {{2, 0, 0, 0, {}}, {1, 0, 0, 0, {}}};
const PackageCodecEntry kAudioEncodeTypes[] = {{33, 0, 0, 0, {}}};

const uint32_t kIdSeekHead = 0x114D9B74, kIdInfo = 0x1549A966, kIdTracks = 0x1654AE6B,
               kIdCues = 0x1C53BB6B, kIdCluster = 0x1F43B675, kIdSegment = 0x18538067;
const int kDefaultFrameRate = 25; // when the stream gives none
// A block's size counts four bytes besides the payload: track number, 16-bit time and flags.
// 0x0FFFFFFE is the largest size EncodeVint can express in four bytes.
const uint32_t kMaxBlockPayload = 0x0FFFFFFE - 4;

bool IsKeySubType(int nSub)
{
    return nSub == 0 || nSub == 18 || nSub == 20;
}
// Both types go through ConvertAvc and may follow each other within one track.
bool IsAvc(int nEncodeType)
{
    return nEncodeType == 2 || nEncodeType == 4;
}

// Appends big-endian EBML pieces to a byte vector.
class CEbml {
public:
    // Keeps a reference to the vector, so callers can mix its calls with their own push_back on
    // the same bytes.
    explicit CEbml(std::vector<uint8_t>* pOut) : m_out(*pOut) {}
    void Id(uint32_t nId)
    {
        // An EBML ID carries its length in its leading bits, so it is written as it stands in as
        // many bytes as it has: 0xA3 in one, 0x4286 in two.
        int n = nId > 0xFFFFFF ? 4 : nId > 0xFFFF ? 3 : nId > 0xFF ? 2 : 1;
        Uint(nId, n);
    }
    void Uint(uint64_t nValue, int nBytes)
    {
        for (int i = nBytes - 1; i >= 0; --i)
            m_out.push_back(static_cast<uint8_t>(nValue >> (8 * i)));
    }
    void Size8(uint64_t nValue)
    {
        // A size in the eight-byte form whatever its value, so that it can be overwritten later
        // without moving what follows.
        m_out.push_back(0x01);
        Uint(nValue, 7);
    }
    void Vint(uint32_t nValue)
    {
        uint8_t buf[4];
        int n = EncodeVint(nValue, buf);
        m_out.insert(m_out.end(), buf, buf + n);
    }
    // Unsigned element of a fixed width (widened when the value needs it).
    void UintElement(uint32_t nId, uint64_t nValue, int nBytes)
    {
        // The value 300 asked for in one byte is written in two. An element that sits inside a
        // size fixed beforehand must therefore get a value that fits its width.
        while (nBytes < 8 && (nValue >> (8 * nBytes)) != 0)
            ++nBytes;
        Id(nId);
        m_out.push_back(static_cast<uint8_t>(0x80 | nBytes));
        Uint(nValue, nBytes);
    }
    void Bytes(uint32_t nId, const void* pData, size_t nLen)
    {
        Id(nId);
        Vint(static_cast<uint32_t>(nLen));
        Raw(pData, nLen);
    }
    void Raw(const void* pData, size_t nLen)
    {
        const uint8_t* p = static_cast<const uint8_t*>(pData);
        m_out.insert(m_out.end(), p, p + nLen);
    }
    size_t Size() const { return m_out.size(); }

private:
    std::vector<uint8_t>& m_out;
};

} // namespace

// Puts a length marker bit before the value: 126 becomes FE and 200 becomes 40 C8. The limits
// leave out the all-ones value of each length, which EBML reserves for an unknown size, so 127
// takes two bytes (40 7F). pOut needs room for four bytes; a value too large gives 0 and writes
// nothing.
int EncodeVint(uint32_t nValue, uint8_t* pOut)
{
    if (nValue < 0x7F) {
        pOut[0] = static_cast<uint8_t>(0x80 | nValue);
        return 1;
    }
    if (nValue < 0x3FFF) {
        PutBE16(pOut, 0x4000 | nValue);
        return 2;
    }
    if (nValue < 0x1FFFFF) {
        PutBE24(pOut, 0x200000 | nValue);
        return 3;
    }
    if (nValue < 0x0FFFFFFF) {
        PutBE32(pOut, 0x10000000 | nValue);
        return 4;
    }
    return 0;
}

CMkvPacket::CMkvPacket(int nType, const PackageCreateParam* pParam) : CPackage(nType, pParam) {}

CMkvPacket::~CMkvPacket() = default;

bool CMkvPacket::IsFrameSupported(const PackageFrame* pFrame)
{
    if (!pFrame)
        return false;
    if (pFrame->nFrameType == PACKAGE_FRAME_VIDEO)
        return pFrame->nEncodeType == 2 || pFrame->nEncodeType == 4 || pFrame->nEncodeType == 1;
    return pFrame->nFrameType == PACKAGE_FRAME_AUDIO && pFrame->nEncodeType == 26;
}

int CMkvPacket::GetCodecList(int nKind, const PackageCodecEntry** ppList, int* pnCount)
{
    return AnswerCodecList(nKind, kVideoCodecs, 2, kAudioCodecs, 1, ppList, pnCount);
}

int CMkvPacket::GetEncodeTypeList(int nKind, const PackageCodecEntry** ppList, int* pnCount)
{
    return AnswerCodecList(nKind, kVideoEncodeTypes, 2, kAudioEncodeTypes, 1, ppList, pnCount);
}

int CMkvPacket::Open()
{
    m_bOpen = true;
    return PACKAGE_OK;
}

// nPosition counts from the start of the file and may lie before bytes already sent, as sizes and
// positions are filled in later.
void CMkvPacket::Write(uint64_t nPosition, const uint8_t* pData, size_t nLen)
{
    Emit(pData, static_cast<uint32_t>(nLen), nPosition, 0);
}

// The offsets used in Finish follow from the lengths here. The Segment's size is at byte 51 (47
// bytes of EBML header and a 4-byte ID) and its data start at 59. Counted from there, the SeekHead
// is at 0, Info at 500 and Tracks at 562. A change in length of any element moves those after it.
int CMkvPacket::Start(const PackageStreamInfo*, int)
{
    CSGAutoMutexLock lock(m_mutex);
    std::vector<uint8_t> head;
    CEbml e(&head);
    // EBML header.
    e.Id(0x1A45DFA3);
    // Five number elements would not do: the 35 is six of 4 bytes and the 11-byte document type.
    e.Size8(35);
    e.UintElement(0x4286, 1, 1);
    e.UintElement(0x42F7, 1, 1);
    e.UintElement(0x42F2, 4, 1);
    e.UintElement(0x42F3, 8, 1);
    e.Bytes(0x4282, "matroska", 8);
    e.UintElement(0x4287, 4, 1);
    e.UintElement(0x4285, 2, 1);
    // Segment with its size filled in at the end.
    e.Id(kIdSegment);
    e.Size8(0);
    // SeekHead (positions at the end) and the Void that pads it to 500 bytes.
    e.Id(kIdSeekHead);
    // 0xB3 is a one-byte size of 51: three entries of 17 bytes, each a 3-byte head and two 7-byte
    // elements. Finish overwrites them from byte 5 on.
    head.push_back(0xB3);
    for (uint32_t nId : {kIdInfo, kIdTracks, kIdCues}) {
        e.Id(0x4DBB);
        head.push_back(0x8E);
        e.Id(0x53AB);
        head.push_back(0x84);
        e.Uint(nId, 4);
        e.UintElement(0x53AC, 0, 4);
    }
    e.Id(0xEC);
    // 56 bytes of SeekHead, 9 of Void head and 435 of filling make the 500.
    e.Size8(435);
    head.resize(head.size() + 435, 0);
    // Info.
    e.Id(kIdInfo);
    // Scale 7 bytes, date 11 and two strings of 16 each.
    e.Size8(50);
    e.UintElement(0x2AD7B1, 1000000, 3);
    // Nanoseconds since 2001-01-01 00:00:00 UTC.
    e.Id(0x4461);
    head.push_back(0x88);
    // Remembered because Finish may replace the date; the head is written at position 0, so this
    // is also its place in the file.
    m_nDatePos = head.size();
    e.Uint(DateUtc(), 8);
    e.Bytes(0x4D80, "Lavf55.33.100", 13);
    e.Bytes(0x5741, "Lavf55.33.100", 13);
    // Tracks ID; its size and body are written at the end.
    e.Id(kIdTracks);
    Write(0, head.data(), head.size());
    m_clusters.clear();
    m_cues.clear();
    m_bStarted = true;
    return PACKAGE_OK;
}

// A date before 2001 gives a negative count, kept in two's complement as the signed EBML date
// needs it.
uint64_t CMkvPacket::DateUtc() const
{
    // Nanoseconds since 2001-01-01 00:00:00 UTC: the recording's where the
    // source gives it, else the writing's.
    const int64_t kEpochUs = 978307200LL * 1000000;
    const int64_t nUs =
        m_nRecordedUs > 0 ? m_nRecordedUs : GetTime1970() * 1000000;
    return static_cast<uint64_t>((nUs - kEpochUs) * 1000);
}

// May be called before or after Start. A time out of range counts as none, so the date is then
// that of writing.
int CMkvPacket::SetSourceInfo(const PackageSourceInfo& info)
{
    CSGAutoMutexLock lock(m_mutex);
    // Up to the year 2262, where 64-bit nanoseconds end.
    m_nRecordedUs =
        info.nRecordedUs > 0 && info.nRecordedUs < INT64_MAX / 1000 ? info.nRecordedUs : 0;
    return PACKAGE_OK;
}

int CMkvPacket::InputFrame(const PackageFrame* pFrame, int)
{
    if (!pFrame || !pFrame->pData || pFrame->nDataLen == 0)
        return PACKAGE_ERR_ARGUMENT;
    if (!IsFrameSupported(pFrame))
        return PACKAGE_ERR_FRAME;
    if (!m_bStarted)
        return PACKAGE_ERR_ARGUMENT;
    // A block's size must fit the four-byte EBML size.
    if (pFrame->nDataLen > kMaxBlockPayload)
        return PACKAGE_ERR_ARGUMENT;
    CSGAutoMutexLock lock(m_mutex);
    return pFrame->nFrameType == PACKAGE_FRAME_VIDEO ? InputVideo(pFrame) : InputAudio(pFrame);
}

// Replaces start codes by four-byte lengths: a unit of 5 bytes becomes 00 00 00 05 and its bytes.
// Types 7 and 8 are the sequence and picture parameter sets; the last one seen of each goes into
// the codec data in Finish.
void CMkvPacket::ConvertAvc(const uint8_t* pData, size_t nLen)
{
    // The caller's frame is read-only: the length-prefixed form is built here.
    m_payload.Reset();
    CNalUnitReader reader(pData, nLen);
    NalUnitSpan unit;
    while (reader.Next(&unit)) {
        size_t nUnit = unit.nEnd - unit.nPayload;
        if (nUnit == 0)
            continue;
        uint8_t prefix[4];
        PutBE32(prefix, static_cast<uint32_t>(nUnit));
        m_payload.Append(prefix, 4);
        m_payload.Append(pData + unit.nPayload, static_cast<uint32_t>(nUnit));
        int nType = pData[unit.nPayload] & 0x1F;
        // The configuration record gives each set a 16-bit length.
        if ((nType == 7 || nType == 8) && nUnit <= 0xFFFF) {
            std::vector<uint8_t>& dst = nType == 7 ? m_sps : m_pps;
            dst.assign(pData + unit.nPayload, pData + unit.nEnd);
        }
    }
}

// Starts a Cluster right behind the previous one, whose length is an 18-byte head (ID 4, size 8,
// time element 6) and its blocks. A negative time means nominal timing: the Cluster's index in
// seconds, so the third one starts at 2000 ms. The push_back may move the list, so references to a
// Cluster must be taken afterwards.
void CMkvPacket::BeginCluster(int64_t nTime)
{
    Cluster c;
    c.nStart = m_clusters.empty() ? kSegmentData + kClustersOffset
                                  : m_clusters.back().nStart + 18 + m_clusters.back().nBlocks;
    c.nTime = nTime >= 0 ? static_cast<uint32_t>(nTime > 0xFFFFFFFF ? 0xFFFFFFFF : nTime)
                         : static_cast<uint32_t>(m_clusters.size() * 1000);
    c.nBlocks = 0;
    m_clusters.push_back(c);
    std::vector<uint8_t> head;
    CEbml e(&head);
    e.Id(kIdCluster);
    // Just the time element so far; WriteBlock raises the size.
    e.Size8(6);
    e.Id(0xE7);
    head.push_back(0x84);
    e.Uint(c.nTime, 4);
    Write(c.nStart, head.data(), head.size());
}

// Needs an open Cluster. A 1000-byte payload gets a 7-byte head (ID 1, size 2, track 1, time 2,
// flags 1), so nBlocks grows by 1007.
void CMkvPacket::WriteBlock(int nTrack, int16_t nRelTime, uint8_t byFlags, const uint8_t* pData,
                            size_t nLen)
{
    Cluster& c = m_clusters.back();
    std::vector<uint8_t> head;
    CEbml e(&head);
    e.Id(0xA3);
    e.Vint(static_cast<uint32_t>(nLen + 4));
    head.push_back(static_cast<uint8_t>(0x80 | nTrack));
    e.Uint(static_cast<uint16_t>(nRelTime), 2);
    head.push_back(byFlags);
    uint64_t nPos = c.nStart + 18 + c.nBlocks;
    Write(nPos, head.data(), head.size());
    Write(nPos + head.size(), pData, nLen);
    c.nBlocks += head.size() + nLen;
    std::vector<uint8_t> size;
    CEbml s(&size);
    // Corrected after each block, so the Cluster's size matches its content at any time. The 6 is
    // the time element, and the size field lies behind the 4-byte ID.
    s.Size8(6 + c.nBlocks);
    Write(c.nStart + 4, size.data(), size.size());
}

// Frames that cannot be used are dropped with PACKAGE_OK, so the caller's stream goes on.
int CMkvPacket::InputVideo(const PackageFrame* pFrame)
{
    const uint8_t* pData = pFrame->pData;
    size_t nLen = pFrame->nDataLen;
    const int nSub = pFrame->nFrameSubType;
    if (IsAvc(pFrame->nEncodeType)) {
        ConvertAvc(pData, nLen);
        pData = m_payload.Data();
        nLen = static_cast<size_t>(m_payload.Length());
    }
    if (!m_bVideoSetUp) {
        if (!IsKeySubType(nSub))
            return PACKAGE_OK; // nothing before the first key frame
        if (pFrame->nEncodeType == 1) {
            // The configuration headers (VOS/VO up to the first VOL or VOP start) become the codec data.
            size_t nBegin = nLen, nEnd = nLen;
            // The bound is written as i + 3 < nLen because nLen - 3 would wrap for a payload
            // shorter than three bytes. nBegin equal to nLen means no start was found yet.
            for (size_t i = 0; i + 3 < nLen; ++i) {
                if (pData[i] || pData[i + 1] || pData[i + 2] != 1)
                    continue;
                uint8_t code = pData[i + 3];
                if (nBegin == nLen && (code == 0xB0 || code == 0xB5))
                    nBegin = i;
                else if (nBegin != nLen && (code == 0xB3 || code == 0xB6)) {
                    nEnd = i;
                    break;
                }
            }
            // The headers move to the codec data and are cut from this first picture; without both
            // ends the payload stays whole.
            if (nBegin < nEnd && nEnd < nLen) {
                m_mpeg4Config.assign(pData + nBegin, pData + nEnd);
                pData += nEnd;
                nLen -= nEnd;
            }
        }
        m_bVideoSetUp = true;
        m_bTimed = (pFrame->nTimeFlags & PACKAGE_TIME_PTS) != 0;
        m_nVideoEncodeType = pFrame->nEncodeType;
        const int32_t nRate = UsableFrameRate(pFrame->nFrameRate);
        // Never 0 after this, as the rate is a divisor below and in WriteTrackEntries.
        m_nFrameRate = nRate > 0 ? nRate : kDefaultFrameRate;
        m_nWidth = pFrame->nWidth;
        m_nHeight = pFrame->nHeight;
    }
    if (pFrame->nEncodeType != m_nVideoEncodeType &&
        !(IsAvc(pFrame->nEncodeType) && IsAvc(m_nVideoEncodeType)))
        return PACKAGE_OK;
    if (nSub != 0 && nSub != 1 && nSub != 2 && nSub != 18 && nSub != 19 && nSub != 20)
        return PACKAGE_OK;
    if (nLen == 0)
        return PACKAGE_OK;

    if (m_bTimed && (pFrame->nTimeFlags & PACKAGE_TIME_PTS)) {
        // Next moves the clock on, so it comes after the checks that drop frames and runs once per
        // written picture.
        CFrameClock::Times t = m_clock.Next(pFrame, 0);
        if (m_nVideoCount == 0)
            m_nTimeBase = t.nDts;
        // Ticks of 90 kHz to milliseconds, counted from the first picture's decode time. With a
        // Cluster at 1000, a picture decoded at 1480 and shown at 1560 gets the relative time 560.
        const int64_t nDecode = (t.nDts - m_nTimeBase) / 90;
        const int64_t nShow = (t.nPts - m_nTimeBase) / 90;
        // A Cluster per second of decode time; blocks in it at their
        // presentation time (B frames before the pictures they follow).
        if (m_clusters.empty() || nDecode - int64_t(m_clusters.back().nTime) >= 1000)
            BeginCluster(nDecode);
        const Cluster& c = m_clusters.back();
        int64_t nRel = nShow - int64_t(c.nTime);
        // A block holds its time as signed 16 bits, so a picture further than about 32.7 s from
        // its Cluster's time is held at the limit.
        nRel = nRel < INT16_MIN ? INT16_MIN : nRel > INT16_MAX ? INT16_MAX : nRel;
        if (IsKeySubType(nSub)) {
            // Taken after the limit, so that the cue names the same time as the block. The cue
            // must also be stored before WriteBlock, while 6 + nBlocks is still the offset where
            // this block will begin.
            m_nLastKeyTime = static_cast<uint32_t>(c.nTime + nRel);
            m_cues.push_back({c.nStart - kSegmentData, m_nLastKeyTime, 6 + c.nBlocks});
        }
        WriteBlock(1, static_cast<int16_t>(nRel), IsKeySubType(nSub) ? 0x80 : 0x00, pData, nLen);
        ++m_nVideoCount;
        return PACKAGE_OK;
    }
    // Nominal timing: a Cluster per second of frames at the stream's rate.
    const uint64_t nRate = static_cast<uint64_t>(m_nFrameRate);
    // True for the first picture too, so there is a Cluster before back() is called.
    if (m_nVideoCount % nRate == 0)
        BeginCluster();
    const Cluster& c = m_clusters.back();
    const uint64_t nIndex = m_clusters.size() - 1;
    // At 25 pictures a second picture 30 lies in Cluster 1 (1000 ms) with the relative time (30 -
    // 25) * 1000 / 25 = 200.
    const uint64_t nRel = (m_nVideoCount - nIndex * nRate) * 1000 / nRate;
    if (IsKeySubType(nSub)) {
        m_nLastKeyTime = static_cast<uint32_t>(c.nTime + nRel);
        m_cues.push_back({c.nStart - kSegmentData, m_nLastKeyTime, 6 + c.nBlocks});
    }
    // Only key frames are marked as such: B frames are not places to start.
    WriteBlock(1, static_cast<int16_t>(nRel), IsKeySubType(nSub) ? 0x80 : 0x00, pData, nLen);
    ++m_nVideoCount;
    return PACKAGE_OK;
}

int CMkvPacket::InputAudio(const PackageFrame* pFrame)
{
    // Sound joins the Cluster that video opened, so sound that comes before the first picture is
    // dropped.
    if (!m_bVideoSetUp || m_clusters.empty())
        return PACKAGE_OK;
    const uint8_t* pData = pFrame->pData;
    size_t nLen = pFrame->nDataLen;
    const bool bAdts = nLen >= 7 && pData[0] == 0xFF && (pData[1] & 0xF0) == 0xF0;
    if (!m_bAudioSetUp) {
        if (!bAdts)
            return PACKAGE_OK; // the codec data comes from the ADTS header
        int nObject = (pData[2] >> 6) + 1;
        int nRateIndex = (pData[2] >> 2) & 0x0F;
        int nChannels = ((pData[2] & 1) << 2) | (pData[3] >> 6);
        // The two-byte AAC configuration: 5 bits object type, 4 bits rate index, 4 bits channels.
        // AAC LC at 44100 Hz in stereo gives 2, 4 and 2, that is 0x1210.
        PutBE16(m_abyAudioConfig,
                static_cast<uint32_t>(nObject << 11 | nRateIndex << 7 | nChannels << 3));
        m_nChannels = pFrame->nChannels;
        m_nBitsPerSample = pFrame->nBitsPerSample > 16 ? 16 : pFrame->nBitsPerSample;
        m_nSampleRate = pFrame->nSamplesPerSec;
        m_nAudioEncodeType = pFrame->nEncodeType;
        m_bAudioSetUp = true;
    }
    if (pFrame->nEncodeType != m_nAudioEncodeType)
        return PACKAGE_OK;
    ++m_nAudioCount;
    const Cluster& c = m_clusters.back();
    int64_t nRel;
    // Sound uses the same clock and time base as video, which keeps the two in step. Without
    // stamps the first frame takes the last key picture's time, and later ones count 1024 samples
    // a frame: frame 44 at 44100 Hz comes at 43 * 1024000 / 44100 = 998 ms. A rate of 0 never
    // reaches that division.
    if (m_bTimed && (pFrame->nTimeFlags & PACKAGE_TIME_PTS))
        nRel = (m_clock.Next(pFrame, GetAudioFrameTicks(pFrame)).nPts - m_nTimeBase) / 90 -
               int64_t(c.nTime);
    else if (m_nAudioCount == 1 || m_nSampleRate <= 0)
        nRel = int64_t(m_nLastKeyTime) - int64_t(c.nTime);
    else
        nRel = int64_t((m_nAudioCount - 1) * 1024000 / uint64_t(m_nSampleRate)) - int64_t(c.nTime);
    if (nRel < INT16_MIN)
        nRel = INT16_MIN;
    if (nRel > INT16_MAX)
        nRel = INT16_MAX;
    if (bAdts) {
        size_t nHeader =
            (pData[1] & 0x01) ? 7 : 9; // a CRC follows the header when protection is on
        // The 13-bit frame length includes the header: bytes 80 2E 7F give 368 + 3 = 371, so 364
        // bytes remain behind a 7-byte header. The header is cut only when this length fits the
        // payload.
        size_t nFrameLen = size_t(pData[3] & 3) << 11 | size_t(pData[4]) << 3 | pData[5] >> 5;
        if (nFrameLen > nHeader && nFrameLen <= nLen) {
            pData += nHeader;
            nLen = nFrameLen - nHeader;
        }
    }
    WriteBlock(2, static_cast<int16_t>(nRel), 0x80, pData, nLen);
    return PACKAGE_OK;
}

// Called at the end, when the parameter sets and the audio configuration are known. Each body is
// built first because its size goes before it.
void CMkvPacket::WriteTrackEntries(std::vector<uint8_t>* pOut) const
{
    CEbml e(pOut);
    if (m_bVideoSetUp) {
        std::vector<uint8_t> body;
        CEbml b(&body);
        b.UintElement(0xD7, 1, 1);
        b.UintElement(0x73C5, 1, 1);
        b.UintElement(0x83, 1, 1);
        const char* pCodec = m_nVideoEncodeType == 1 ? "V_MPEG4/ISO/ASP" : "V_MPEG4/ISO/AVC";
        b.Bytes(0x86, pCodec, 16); // with its terminating zero
        // Nanoseconds per picture: 40000000 at 25.
        b.UintElement(0x23E383, 1000000000u / uint32_t(m_nFrameRate), 4);
        b.Bytes(0x22B59C, "und", 3);
        if (m_nVideoEncodeType == 1) {
            b.Bytes(0x63A2, m_mpeg4Config.data(), m_mpeg4Config.size());
        } else {
            // Version, three bytes for profile, compatibility and level, then 0xFF, whose low two
            // bits announce the four-byte lengths ConvertAvc writes, and 0xE1 for one sequence
            // parameter set.
            std::vector<uint8_t> avcc = {1, 0, 0, 0, 0xFF, 0xE1};
            if (m_sps.size() >= 4) {
                avcc[1] = m_sps[1];
                avcc[2] = m_sps[2];
                avcc[3] = m_sps[3];
            }
            avcc.push_back(static_cast<uint8_t>(m_sps.size() >> 8));
            avcc.push_back(static_cast<uint8_t>(m_sps.size()));
            avcc.insert(avcc.end(), m_sps.begin(), m_sps.end());
            avcc.push_back(1);
            avcc.push_back(static_cast<uint8_t>(m_pps.size() >> 8));
            avcc.push_back(static_cast<uint8_t>(m_pps.size()));
            avcc.insert(avcc.end(), m_pps.begin(), m_pps.end());
            b.Bytes(0x63A2, avcc.data(), avcc.size());
        }
        b.Id(0xE0);
        // A fixed size of 8: two elements of 4 bytes. The casts to 16 bits keep UintElement from
        // widening them.
        body.push_back(0x88);
        b.UintElement(0xB0, static_cast<uint16_t>(m_nWidth), 2);
        b.UintElement(0xBA, static_cast<uint16_t>(m_nHeight), 2);
        e.Id(0xAE);
        e.Size8(body.size());
        e.Raw(body.data(), body.size());
    }
    if (m_bAudioSetUp) {
        std::vector<uint8_t> body;
        CEbml b(&body);
        b.UintElement(0xD7, 2, 1);
        b.UintElement(0x73C5, 2, 1);
        b.UintElement(0x9C, 0, 1);
        b.UintElement(0x83, 2, 1);
        b.Bytes(0x86, "A_AAC", 5);
        b.Bytes(0x22B59C, "und", 3);
        b.Bytes(0x63A2, m_abyAudioConfig, 2);
        b.Id(0xE1);
        // A fixed size of 17: the rate 10, the channels 3 and the bit depth 4; the 8-bit casts
        // keep the last two at that.
        body.push_back(0x91);
        double dRate = m_nSampleRate;
        uint64_t nBits;
        // Takes the bits of the double as a number, so that Uint can write them in big-endian
        // order.
        memcpy(&nBits, &dRate, 8);
        b.Id(0xB5);
        body.push_back(0x88);
        b.Uint(nBits, 8);
        b.UintElement(0x9F, static_cast<uint8_t>(m_nChannels), 1);
        b.UintElement(0x6264, static_cast<uint8_t>(m_nBitsPerSample), 1);
        e.Id(0xAE);
        e.Size8(body.size());
        e.Raw(body.data(), body.size());
    }
}

// Needs both Open and Start to have been called.
int CMkvPacket::Finish(int, int)
{
    CSGAutoMutexLock lock(m_mutex);
    if (!m_bOpen || !m_bStarted)
        return PACKAGE_ERR_ARGUMENT;
    const uint64_t S = kSegmentData;
    if (m_nRecordedUs > 0) {
        // The date the source gives may come after the head was written.
        uint8_t abyDate[8];
        const uint64_t nDate = DateUtc();
        for (int i = 0; i < 8; ++i)
            abyDate[i] = static_cast<uint8_t>(nDate >> (56 - 8 * i));
        Write(m_nDatePos, abyDate, sizeof(abyDate));
    }
    std::vector<uint8_t> tracks;
    WriteTrackEntries(&tracks);
    const uint64_t n = tracks.size();
    // Entries too large for the room kept before the Clusters (long
    // parameter sets) go behind the Cues: the room becomes a Void and the
    // SeekHead points at the Tracks where they are.
    const bool bTracksAtEnd = n > kTracksArea;
    if (bTracksAtEnd) {
        std::vector<uint8_t> room;
        CEbml v(&room);
        v.Id(0xEC);
        // The Void covers everything from the Tracks ID that Start wrote up to the first Cluster;
        // its own head takes 9 bytes.
        v.Size8(kClustersOffset - 562 - 9);
        room.resize(kClustersOffset - 562, 0);
        Write(S + 562, room.data(), room.size());
    } else {
        std::vector<uint8_t> size;
        CEbml e(&size);
        e.Size8(n);
        Write(S + 566, size.data(), size.size());
        // The vector still begins with the Tracks size written just above; the Void is added
        // behind it and copied from byte 8 on. Entries, Void head and filling together make
        // kTracksArea + 9 bytes for any n.
        e.Id(0xEC);
        e.Size8(kTracksArea - n);
        size.resize(size.size() + (kTracksArea - n), 0);
        tracks.insert(tracks.end(), size.begin() + 8, size.end());
        Write(S + 574, tracks.data(), tracks.size());
    }
    uint64_t nClusters = 0;
    // The same lengths BeginCluster adds up, so the Cues start where the last Cluster ends.
    for (const Cluster& c : m_clusters)
        nClusters += 18 + c.nBlocks;
    const uint64_t nCuesPos = S + kClustersOffset + nClusters;
    std::vector<uint8_t> points = CuePoints();
    std::vector<uint8_t> cues;
    CEbml c(&cues);
    c.Id(kIdCues);
    c.Size8(points.size());
    const uint64_t nEndTracksPos = nCuesPos + cues.size() + points.size();

    std::vector<uint8_t> seek;
    CEbml s(&seek);
    // Matroska counts these positions from the start of the Segment's data, not of the file.
    const uint64_t aPositions[3] = {500, bTracksAtEnd ? nEndTracksPos - S : 562,
                                    kClustersOffset + nClusters};
    const uint32_t aIds[3] = {kIdInfo, kIdTracks, kIdCues};
    for (int i = 0; i < 3; ++i) {
        s.Id(0x4DBB);
        seek.push_back(0x8E);
        s.Id(0x53AB);
        seek.push_back(0x84);
        s.Uint(aIds[i], 4);
        s.Id(0x53AC);
        seek.push_back(0x84);
        // Written in exactly four bytes, without UintElement, as the entries must keep the 51
        // bytes reserved in Start.
        s.Uint(static_cast<uint32_t>(aPositions[i]), 4);
    }
    Write(S + 5, seek.data(), seek.size());

    // The Cues may be large: written in pieces the output call can carry.
    Write(nCuesPos, cues.data(), cues.size());
    for (size_t nAt = 0; nAt < points.size(); nAt += 1u << 20) {
        size_t nPiece = points.size() - nAt < (1u << 20) ? points.size() - nAt : (1u << 20);
        Write(nCuesPos + cues.size() + nAt, points.data() + nAt, nPiece);
    }
    uint64_t nEnd = nEndTracksPos;
    if (bTracksAtEnd) {
        std::vector<uint8_t> element;
        CEbml t(&element);
        t.Id(kIdTracks);
        t.Size8(n);
        element.insert(element.end(), tracks.begin(), tracks.end());
        Write(nEndTracksPos, element.data(), element.size());
        nEnd += element.size();
    }
    std::vector<uint8_t> segment;
    CEbml g(&segment);
    // Covers all that follows the size field, including Tracks placed at the end, so it needs the
    // final nEnd.
    g.Size8(nEnd - S);
    Write(51, segment.data(), segment.size());
    return PACKAGE_OK;
}

// Builds each entry from the inside out, since every element's size precedes its content. The
// Cluster position counts from the Segment's data and the relative one from the Cluster's data.
// Without key pictures the result is empty.
std::vector<uint8_t> CMkvPacket::CuePoints() const
{
    std::vector<uint8_t> points;
    CEbml p(&points);
    for (const CuePoint& cue : m_cues) {
        std::vector<uint8_t> pos;
        CEbml q(&pos);
        q.UintElement(0xF7, 1, 1);
        q.UintElement(0xF1, cue.nClusterPos, 4);
        q.UintElement(0xF0, cue.nRelative, 2);
        std::vector<uint8_t> point;
        CEbml r(&point);
        r.UintElement(0xB3, cue.nTime, 4);
        r.Id(0xB7);
        r.Vint(static_cast<uint32_t>(pos.size()));
        r.Raw(pos.data(), pos.size());
        p.Id(0xBB);
        p.Vint(static_cast<uint32_t>(point.size()));
        p.Raw(point.data(), point.size());
    }
    return points;
}

} // namespace StreamPackage
} // namespace Kavro
