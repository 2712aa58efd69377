#include "package/AsfPacket.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "package/AdtsHeader.h"
#include "package/AudioFrame.h"
#include "package/AviIndex.h"
#include "package/PackTime.h"
#include "package/PackUtils.h"
#include "package/ParamSets.h"

namespace Kavro {
namespace StreamPackage {

namespace {

// Audio stamps this far (ms) from the samples counted are a gap; a G.711
// stamp later than the count by more than half its frame (kMinAudioJitterMs
// at least) is sound lost, whose gap stays.
const int64_t kAudioGapMs = 100;
const int64_t kMinAudioJitterMs = 10;

const PackageCodecEntry kVideoCodecs[] = {
    {4, 0, 0, 0, {0, 0, 0, 0}}, {1, 0, 0, 0, {0, 0, 0, 0}}, {3, 0, 0, 0, {0, 0, 0, 0}}};
const PackageCodecEntry kAudioCodecs[] = {{14, 0, 0, 0, {0, 0, 0, 0}},
                                          {22, 0, 0, 0, {0, 0, 0, 0}},
                                          {26, 0, 0, 0, {0, 0, 0, 0}},
                                          {16, 0, 0, 0, {0, 0, 0, 0}},
                                          {10, 0, 0, 0, {0, 0, 0, 0}}};
const PackageCodecEntry kVideoEncodeTypes[] = {
    {2, 0, 0, 0, {0, 0, 0, 0}}, {1, 0, 0, 0, {0, 0, 0, 0}}, {3, 0, 0, 0, {0, 0, 0, 0}}};
const PackageCodecEntry kAudioEncodeTypes[] = {{28, 0, 0, 0, {0, 0, 0, 0}},
                                               {31, 0, 0, 0, {0, 0, 0, 0}},
                                               {33, 0, 0, 0, {0, 0, 0, 0}},
                                               {30, 0, 0, 0, {0, 0, 0, 0}},
                                               {24, 0, 0, 0, {0, 0, 0, 0}}};

// 100-ns units between 1601-01-01 and 1970-01-01.
const uint64_t kEpochDelta = 116444736000000000ull;

bool IsKey(const PackageFrame& frame)
{
    int t = frame.nFrameSubType;
    return t == 0 || t == 8 || t == 18 || t == 20;
}

// The MPEG-4 visual configuration headers of a key frame, up to the first
// VOP. Returns false when there is none or no VOP follows.
bool FindConfig(const uint8_t* p, size_t nLen, size_t* pnStart, size_t* pnLen)
{
    int nStart = 0, nLength = -1;
    if (FindMpeg4VisualConfig(p, nLen, &nStart, &nLength) < 0 || nLength < 0)
        return false;
    *pnStart = static_cast<size_t>(nStart);
    *pnLen = static_cast<size_t>(nLength);
    return true;
}

uint32_t VideoFourCC(int nEncodeType)
{
    switch (nEncodeType) {
    case 1:
        return AviFourCC("M4S2");
    case 3:
        return AviFourCC("MJPG");
    case 9:
        return AviFourCC("mpg2");
    default:
        return AviFourCC("H264");
    }
}

} // namespace

CAsfPacket::CAsfPacket(int nType, const PackageCreateParam* pParam)
    : CPackage(nType, pParam), m_buffer(*this),
      m_interleave(nType == PACKAGE_TYPE_ASF_STREAM ? CTimeInterleave::kLiveStallUnits
                                                    : CTimeInterleave::kStallUnits)
{
    m_buffer.Reserve(kOutputBufferSize);
}

CAsfPacket::~CAsfPacket() = default;

int CAsfPacket::Open()
{
    return PACKAGE_OK;
}

int CAsfPacket::Start(const PackageStreamInfo*, int)
{
    return PACKAGE_OK;
}

int CAsfPacket::Close()
{
    m_index.clear();
    return PACKAGE_OK;
}

bool CAsfPacket::IsFrameSupported(const PackageFrame* pFrame)
{
    if (!pFrame)
        return false;
    int t = pFrame->nEncodeType;
    if (pFrame->nFrameType == PACKAGE_FRAME_VIDEO)
        return t == 4 || t == 2 || t == 1 || t == 3 || t == 9;
    if (pFrame->nFrameType == PACKAGE_FRAME_AUDIO)
        return t == 14 || t == 22 || t == 26 || t == 16 || t == 10;
    return false;
}

int CAsfPacket::GetCodecList(int nKind, const PackageCodecEntry** ppList, int* pnCount)
{
    return AnswerCodecList(nKind, kVideoCodecs, 3, kAudioCodecs, 5, ppList, pnCount);
}

int CAsfPacket::GetEncodeTypeList(int nKind, const PackageCodecEntry** ppList, int* pnCount)
{
    return AnswerCodecList(nKind, kVideoEncodeTypes, 3, kAudioEncodeTypes, 5, ppList, pnCount);
}

int CAsfPacket::InputFrame(const PackageFrame* pFrame, int)
{
    if (!pFrame || !pFrame->pData || pFrame->nDataLen == 0)
        return PACKAGE_ERR_ARGUMENT;
    if (!IsFrameSupported(pFrame))
        return PACKAGE_ERR_FRAME;
    if (pFrame->nFrameType == PACKAGE_FRAME_VIDEO)
        return PackVideo(*pFrame);
    return PackAudio(pFrame);
}

uint32_t CAsfPacket::VideoFrameMs() const
{
    return m_rate.Known() ? static_cast<uint32_t>(std::max<int64_t>(m_rate.TimeOf(1, 1000), 1))
                          : 40u;
}

bool CAsfPacket::ReserveFor(uint32_t nLen, bool bWithHeader)
{
    const uint32_t nCapacity = Asf::PayloadCapacity(true); // the smaller of the two
    uint64_t nPackets = (uint64_t(nLen) + nCapacity - 1) / nCapacity;
    return m_buffer.Reserve(
        static_cast<size_t>(nPackets * Asf::kPacketSize + (bWithHeader ? kHeadSize : 0)));
}

uint64_t CAsfPacket::OutputTime(int64_t nTicks) const
{
    const int64_t n = nTicks - m_nTimeBase;
    if (n <= 0)
        return 0;
    const uint64_t nMax = uint64_t(0xFFFFFFF0u) * 10000;
    const uint64_t u = static_cast<uint64_t>(n);
    const uint64_t nTime = u / 9 * 1000 + u % 9 * 1000 / 9;
    return nTime > nMax ? nMax : nTime;
}

uint32_t CAsfPacket::SendTime(uint32_t nMs)
{
    if (nMs > m_nSendTime)
        m_nSendTime = nMs;
    return m_nSendTime;
}

void CAsfPacket::Output(size_t nLen)
{
    m_nPosition += Emit(m_buffer.Data(), static_cast<uint32_t>(nLen), m_nPosition);
}

void CAsfPacket::DeclareVideo(const PackageFrame& frame)
{
    m_bVideoDeclared = true;
    m_video.nFourCC = VideoFourCC(frame.nEncodeType);
    m_video.nWidth = frame.nWidth;
    m_video.nHeight = frame.nHeight;
    // In 100 ns units, exact to the unit for the 1001-divided rates.
    const RateFraction rate = StatedFrameRate(frame);
    m_extended.nAvgTimePerFrame =
        rate.Known() ? (10000000ull * rate.nDen + rate.nNum / 2) / rate.nNum : 0;
    m_extended.bTiming = true;
}

void CAsfPacket::DeclareAudio(const PackageFrame* pFrame)
{
    m_bAudioDeclared = true;
    int nTag = EncodeTypeToWaveFormat(pFrame->nEncodeType);
    m_nAudioFormatTag = nTag;
    uint16_t nChannels = static_cast<uint16_t>(pFrame->nChannels > 0 ? pFrame->nChannels : 1);
    uint16_t nBits =
        static_cast<uint16_t>(pFrame->nBitsPerSample > 0 ? pFrame->nBitsPerSample : 16);
    if (nTag == 6 || nTag == 7)
        nBits = 8; // G.711 is 8 bits a sample whatever the source said
    if (nTag == 255)
        nBits = 16;
    m_audio.nFormatTag = static_cast<uint16_t>(nTag);
    m_audio.nChannels = nChannels;
    m_audio.nSampleRate =
        static_cast<uint32_t>(pFrame->nSamplesPerSec > 0 ? pFrame->nSamplesPerSec : 8000);
    m_audio.nBitsPerSample = nBits;
    m_audio.nAvgBytesPerSec = m_audio.nSampleRate * nChannels * nBits / 8;
    if (nTag == 255)
        m_audio.nBlockAlign = 768;
    else
        m_audio.nBlockAlign = static_cast<uint16_t>(nChannels * nBits / 8);
    AdtsHeader adts;
    if (nTag == 255 && ReadAdtsHeader(pFrame->pData, pFrame->nDataLen, &adts)) {
        AdtsToAudioSpecificConfig(adts, m_audio.abyConfig);
        if (adts.nSampleRate > 0)
            m_audio.nSampleRate = static_cast<uint32_t>(adts.nSampleRate);
    }
}

size_t CAsfPacket::WriteHeader(uint8_t* p) const
{
    uint8_t* q = p;
    size_t nStreams = (m_bVideoDeclared ? 1 : 0) + (m_bAudioDeclared ? 1 : 0);
    q += Asf::PutGuid(q, "75B22630-668E-11CF-A6D9-00AA0062CE6C");
    q += PutLE64(q, kHeaderSize, 0);
    q += PutLE32(q, static_cast<uint32_t>(2 + nStreams));
    q += PutU8(q, 1);
    q += PutU8(q, 2);
    Asf::FileProperties props = m_fileProps;
    if (IsStream()) {
        props.nFileSize = props.nCreationDate = props.nPackets = props.nPlayDuration =
            props.nSendDuration = 1;
        props.nFlags = 3; // broadcast, seekable
    }
    q += props.Write(q);
    size_t nExtension = kHeaderSize - 30 - Asf::FileProperties::kSize;
    if (m_bVideoDeclared) {
        q += m_video.Write(q);
        nExtension -= m_video.Size();
    }
    if (m_bAudioDeclared) {
        q += m_audio.Write(q);
        nExtension -= Asf::AudioStreamProperties::kSize;
    }
    Asf::HeaderExtension ext;
    ext.nSize = nExtension;
    ext.pExtended = m_bVideoDeclared ? &m_extended : nullptr;
    q += ext.Write(q);
    q += m_data.Write(q);
    return static_cast<size_t>(q - p);
}

size_t CAsfPacket::Packetise(uint8_t* p, const uint8_t* pData, uint32_t nLen, Asf::PayloadInfo info)
{
    const uint32_t nCapacity = Asf::PayloadCapacity(info.bTiming);
    info.nObjectSize = nLen;
    size_t nOut = 0;
    for (uint32_t nOffset = 0; nOffset < nLen; nOffset += nCapacity) {
        info.nOffset = nOffset;
        uint32_t nChunk = std::min<uint32_t>(nCapacity, nLen - nOffset);
        nOut += Asf::WritePacket(p + nOut, info, pData + nOffset, nChunk);
    }
    uint32_t nPackets = static_cast<uint32_t>(nOut / Asf::kPacketSize);
    m_fileProps.nPackets += nPackets;
    m_data.nPackets += nPackets;
    return nOut;
}

int CAsfPacket::Queue(const PackageFrame& frame, const CFrameClock::Times& times)
{
    PendingFrame pending;
    pending.frame = frame;
    pending.times = times;
    pending.data.assign(frame.pData, frame.pData + frame.nDataLen);
    m_nPendingBytes += frame.nDataLen;
    m_pending.push_back(std::move(pending));
    const bool bFull = m_nPendingBytes >= kMaxPendingBytes ||
                       (IsStream() ? m_pending.size() >= kMaxPendingFrames
                                   : m_pending.size() >= kMaxLeadFrames ||
                                         times.nDts - m_pending.front().times.nDts >= kMaxLead);
    if (bFull)
        return BuildHeaderAndFlush();
    return PACKAGE_OK;
}

uint64_t CAsfPacket::CreationDate() const
{
    // 100 ns units since 1601: the recording's date where the source gives
    // one, else the conversion's.
    if (m_nRecordedUs > 0)
        return uint64_t(m_nRecordedUs) * 10u + kEpochDelta;
    return uint64_t(GetTime1970()) * 10000000ull + kEpochDelta;
}

int CAsfPacket::SetSourceInfo(const PackageSourceInfo& info)
{
    // A date the 64-bit file time cannot hold is not written.
    m_nRecordedUs =
        info.nRecordedUs > 0 && uint64_t(info.nRecordedUs) < (UINT64_MAX - kEpochDelta) / 10u
            ? info.nRecordedUs
            : 0;
    // A header already out is written again at the finish.
    if (m_bHeaderBuilt)
        m_fileProps.nCreationDate = CreationDate();
    return PACKAGE_OK;
}

int CAsfPacket::BuildHeaderAndFlush()
{
    if (!m_buffer.Reserve(kHeadSize))
        return PACKAGE_ERR_MEMORY;
    m_bHeaderBuilt = true;
    m_fileProps.nCreationDate = CreationDate();
    Output(WriteHeader(m_buffer.Data()));
    // The pictures that waited go after the sound that the header declared
    // where it starts before them.
    if (m_bAudioDeclared)
        m_interleave.Expect(CTimeInterleave::kAudio);
    int nResult = PACKAGE_OK;
    while (!m_pending.empty()) {
        PendingFrame& pending = m_pending.front();
        pending.frame.pData = pending.data.data();
        int n = WriteVideo(pending.frame, pending.times);
        if (n != PACKAGE_OK)
            nResult = n;
        m_pending.pop_front();
    }
    m_nPendingBytes = 0;
    return nResult;
}

int CAsfPacket::PackVideo(PackageFrame frame)
{
    bool bKey = IsKey(frame);
    if (bKey) {
        m_nVideoEncodeType = frame.nEncodeType;
        m_rate = StatedFrameRate(frame);
        m_nFrameRate = m_rate.Rounded();
        size_t nStart = 0, nConfig = 0;
        if (frame.nEncodeType == 1 && FindConfig(frame.pData, frame.nDataLen, &nStart, &nConfig) &&
            nConfig <= Asf::VideoStreamProperties::kMaxCodecData) {
            if (!m_bVideoDeclared) {
                memcpy(m_video.abyCodecData, frame.pData + nStart, nConfig);
                m_video.nCodecDataLen = static_cast<uint32_t>(nConfig);
            }
            frame.pData += nStart + nConfig;
            frame.nDataLen -= static_cast<uint32_t>(nStart + nConfig);
        }
        if (!m_bVideoDeclared)
            DeclareVideo(frame);
    }
    if (!m_bVideoDeclared) {
        Emit(m_buffer.Data(), 0, m_nPosition); // nothing before the first key frame
        return PACKAGE_ERR_FRAME;
    }
    const bool bFirst = !m_clock.HasFrames(PACKAGE_FRAME_VIDEO);
    // Without clocks the ms stamps place the frames; a repeated one is a
    // frame on, and the frames after it keep their own times.
    const CFrameClock::Times times = m_clock.Next(&frame, 0);
    if (bFirst) {
        m_bTimed = (frame.nTimeFlags & PACKAGE_TIME_PTS) != 0;
        m_nFirstVideoStamp = frame.nTimeStamp;
        m_nFirstVideoPts = times.nPts;
        m_nTimeBase = times.nDts;
    }
    // The stream waits for the audio that declares its format; the file
    // holds its first pictures a while for the sound, which may start
    // before them.
    if (!m_bHeaderBuilt)
        return Queue(frame, times);
    return WriteVideo(frame, times);
}

int CAsfPacket::WriteVideo(const PackageFrame& frame, const CFrameClock::Times& times)
{
    try {
        m_videoObjects.push_back({IsKey(frame), times});
    } catch (const std::bad_alloc&) {
        return PACKAGE_ERR_MEMORY;
    }
    const int64_t nDecodeMs = Asf::MsTime(OutputTime(times.nDts));
    return m_interleave.Push(CTimeInterleave::kVideo, nDecodeMs, frame.pData, frame.nDataLen, 0,
                             ObjectWriter())
               ? PACKAGE_OK
               : PACKAGE_ERR_MEMORY;
}

CTimeInterleave::Writer CAsfPacket::ObjectWriter()
{
    return [this](int nKind, const uint8_t* pData, size_t nLen, int64_t nTag) {
        return nKind == CTimeInterleave::kVideo
                   ? WriteVideoObject(pData, static_cast<uint32_t>(nLen))
                   : WriteAudioObject(pData, static_cast<uint32_t>(nLen), uint32_t(nTag));
    };
}

bool CAsfPacket::WriteVideoObject(const uint8_t* pData, uint32_t nDataLen)
{
    if (m_videoObjects.empty())
        return false;
    const VideoObject object = m_videoObjects.front();
    m_videoObjects.pop_front();
    const CFrameClock::Times& times = object.times;
    if (!ReserveFor(nDataLen, false))
        return false;
    // Objects are stored in decode order, each with its presentation time:
    // B frames, late stamps and gaps keep their place. The decode time
    // orders the packets' send times and the index.
    const uint64_t nTime = OutputTime(times.nPts);
    const uint32_t nMs = Asf::MsTime(nTime);
    const uint32_t nDecodeMs = Asf::MsTime(OutputTime(times.nDts));
    const bool bKey = object.bKey;
    if (bKey) {
        const uint32_t nCapacity = Asf::PayloadCapacity(true);
        m_nKeyFirstPacket = static_cast<uint32_t>(m_data.nPackets);
        m_nKeyPacketCount = (nDataLen + nCapacity - 1) / nCapacity;
    }
    Asf::PayloadInfo info = {static_cast<uint8_t>(bKey ? 0x81 : 0x01),
                             static_cast<uint8_t>(m_nVideoObject),
                             0,
                             0,
                             nTime,
                             SendTime(nDecodeMs),
                             true,
                             VideoFrameMs()};
    size_t nLen = Packetise(m_buffer.Data(), pData, nDataLen, info);
    ++m_nVideoObject;
    if (!IsStream() && nDecodeMs > uint64_t(m_index.size()) * 1000)
        m_index.push_back({m_nKeyFirstPacket,
                           static_cast<uint16_t>(std::min<uint32_t>(m_nKeyPacketCount, 0xFFFF))});
    if (nMs > m_nVideoEnd)
        m_nVideoEnd = nMs;
    // The last frame lasts one frame interval, so the duration covers it.
    UpdatePlayDuration();
    Output(nLen);
    return true;
}

void CAsfPacket::UpdatePlayDuration()
{
    const uint64_t nVideoEnd = m_nVideoObject > 1 ? uint64_t(m_nVideoEnd) + VideoFrameMs() : 0;
    m_fileProps.nPlayDuration = std::max<uint64_t>(nVideoEnd, m_nSoundEnd) * 10000;
    m_fileProps.nSendDuration = m_fileProps.nPlayDuration;
}

bool CAsfPacket::WriteAudioObject(const uint8_t* pData, uint32_t nDataLen, uint32_t nMs)
{
    if (!ReserveFor(nDataLen, false))
        return false;
    Asf::PayloadInfo info = {0x82,
                             static_cast<uint8_t>(m_nAudioObject),
                             0,
                             0,
                             uint64_t(nMs) * 10000,
                             SendTime(nMs),
                             false,
                             0};
    size_t nLen = Packetise(m_buffer.Data(), pData, nDataLen, info);
    ++m_nAudioObject;
    Output(nLen);
    return true;
}

uint32_t CAsfPacket::AudioUnits(const PackageFrame* pFrame) const
{
    if (m_nAudioFormatTag == 255)
        return 1024u * static_cast<uint32_t>(CountAdtsFrames(pFrame->pData, pFrame->nDataLen));
    return pFrame->nDataLen;
}

uint32_t CAsfPacket::AudioUnitsPerSecond() const
{
    return m_nAudioFormatTag == 255 ? m_audio.nSampleRate : m_audio.nAvgBytesPerSec;
}

int CAsfPacket::PackAudio(const PackageFrame* pFrame)
{
    // Audio of a codec the file cannot declare is refused, not dropped unsaid.
    int nTag = EncodeTypeToWaveFormat(pFrame->nEncodeType);
    if (nTag == 0)
        return PACKAGE_ERR_FRAME;
    // Audio is written only beside video; say that it was not taken.
    if (!m_bVideoDeclared)
        return PACKAGE_ERR_FRAME;
    if (m_bHeaderBuilt && !m_bAudioDeclared && IsStream())
        return PACKAGE_ERR_FRAME; // the header went out without audio
    if (m_bAudioDeclared && nTag != m_nAudioFormatTag)
        return PACKAGE_ERR_FRAME; // the stream was declared with another codec
    if (!ReserveFor(pFrame->nDataLen, false))
        return PACKAGE_ERR_MEMORY;
    const bool bClocked = m_bTimed && (pFrame->nTimeFlags & PACKAGE_TIME_PTS);
    const int64_t nTicks = bClocked ? GetAudioFrameTicks(pFrame) : 0;
    const int64_t nPts = bClocked ? m_clock.Next(pFrame, nTicks).nPts : 0;
    if (!m_bAudioDeclared)
        DeclareAudio(pFrame);
    if (!m_bHeaderBuilt) {
        // The first sound may start before the first picture: the file then
        // starts with that sound, and the pictures keep their distance to it.
        // Of a longer lead the file starts with the first sound within
        // kMaxSoundLead; the sound before it has nothing to go beside.
        if (bClocked && nPts < m_nTimeBase) {
            if (m_nTimeBase - nPts > kMaxSoundLead)
                return PACKAGE_OK;
            m_nTimeBase = nPts;
        }
        int nResult = BuildHeaderAndFlush();
        if (nResult != PACKAGE_OK)
            return nResult;
    }
    // Time stamps that advance place the frame; otherwise the samples before
    // it do, counted exactly from the last placed frame. Frames with their
    // own clocks are placed by the samples counted from the last anchor, and
    // their stamp anchors anew only where it leaves the count (a gap).
    uint32_t nRate = AudioUnitsPerSecond();
    if (bClocked) {
        const int64_t nAt = nPts - m_nTimeBase;
        // Sound that ends before the file's start (it came after the first
        // pictures) has nothing to go beside; were it placed at 0, the sound
        // after it would be late.
        if (m_nAudioFrames == 0 && nAt <= -nTicks)
            return PACKAGE_OK;
        int64_t nStamp = nAt / 90;
        if (nStamp < 0)
            nStamp = 0;
        if (m_nAudioFrames > 0)
            m_nAudioUnitsSince += m_nPrevAudioUnits;
        int64_t nCounted = int64_t(m_nAudioAnchor) +
                           (nRate ? int64_t((m_nAudioUnitsSince * 1000 + nRate - 1) / nRate) : 0);
        const bool bG711 = nTag == 6 || nTag == 7;
        const int64_t nJitterMs =
            bG711 && nTicks > 0 ? std::clamp<int64_t>(nTicks / 180, kMinAudioJitterMs, kAudioGapMs)
                                : kAudioGapMs;
        if (m_nAudioFrames == 0 || nStamp > nCounted + nJitterMs ||
            nStamp + kAudioGapMs < nCounted) {
            m_nAudioAnchor = nStamp > 0xFFFFFFF0 ? 0xFFFFFFF0u : static_cast<uint32_t>(nStamp);
            m_nAudioUnitsSince = 0;
            nCounted = m_nAudioAnchor;
        }
        // Rounded up, so that a frame never starts inside the one before.
        m_nAudioTime = nCounted < int64_t(m_nAudioTime) && m_nAudioFrames > 0
                           ? m_nAudioTime
                           : static_cast<uint32_t>(nCounted);
    } else {
        if (m_nAudioFrames == 0) {
            // From the first picture's presentation time (after its decode
            // time where B frames follow it).
            m_nAudioAnchor =
                Asf::MsTime(OutputTime(m_nFirstVideoPts)) +
                (pFrame->nTimeStamp > m_nFirstVideoStamp ? pFrame->nTimeStamp - m_nFirstVideoStamp
                                                         : 0);
            m_nAudioUnitsSince = 0;
        } else if (pFrame->nTimeStamp > m_nPrevAudioStamp) {
            m_nAudioAnchor = m_nAudioTime + (pFrame->nTimeStamp - m_nPrevAudioStamp);
            m_nAudioUnitsSince = 0;
        } else {
            m_nAudioUnitsSince += m_nPrevAudioUnits;
        }
        m_nAudioTime =
            m_nAudioAnchor + static_cast<uint32_t>(nRate ? m_nAudioUnitsSince * 1000 / nRate : 0);
    }
    m_nPrevAudioStamp = pFrame->nTimeStamp;
    m_nPrevAudioUnits = AudioUnits(pFrame);
    ++m_nAudioFrames;
    // Sound that outlasts the pictures is played to its end: readers stop
    // at the play duration.
    const uint64_t nSoundEnd =
        uint64_t(m_nAudioTime) + (nRate ? uint64_t(m_nPrevAudioUnits) * 1000 / nRate : 0);
    if (nSoundEnd > m_nSoundEnd) {
        m_nSoundEnd = static_cast<uint32_t>(std::min<uint64_t>(nSoundEnd, 0xFFFFFFFFu));
        UpdatePlayDuration();
    }
    return m_interleave.Push(CTimeInterleave::kAudio, m_nAudioTime, pFrame->pData, pFrame->nDataLen,
                             m_nAudioTime, ObjectWriter())
               ? PACKAGE_OK
               : PACKAGE_ERR_MEMORY;
}

int CAsfPacket::Finish(int, int)
{
    if (IsStream()) {
        if (!m_bHeaderBuilt && !m_pending.empty() && BuildHeaderAndFlush() != PACKAGE_OK)
            return PACKAGE_ERR_MEMORY;
        return m_interleave.Flush(ObjectWriter()) ? PACKAGE_OK : PACKAGE_ERR_MEMORY;
    }
    if (!m_bHeaderBuilt) {
        if (m_pending.empty())
            return PACKAGE_OK;
        int nResult = BuildHeaderAndFlush();
        if (nResult != PACKAGE_OK)
            return nResult;
    }
    if (!m_interleave.Flush(ObjectWriter()))
        return PACKAGE_ERR_MEMORY;
    Asf::SimpleIndexHeader index;
    index.nEntries = static_cast<uint32_t>(m_index.size());
    size_t nIndexLen =
        Asf::SimpleIndexHeader::kSize + m_index.size() * Asf::SimpleIndexHeader::kEntrySize;
    if (!m_buffer.Reserve(std::max<size_t>(nIndexLen, kHeadSize)))
        return PACKAGE_ERR_MEMORY;
    uint8_t* p = m_buffer.Data();
    size_t nPos = index.Write(p);
    for (const auto& e : m_index) {
        nPos += PutLE32(p + nPos, e.nPacket);
        nPos += PutLE16(p + nPos, e.nCount);
    }
    Output(nPos);
    m_fileProps.nFileSize = m_nPosition;
    Emit(p, static_cast<uint32_t>(WriteHeader(p)), 0);
    return PACKAGE_OK;
}

} // namespace StreamPackage
} // namespace Kavro
